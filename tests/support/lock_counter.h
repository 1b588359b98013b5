#pragma once
// Counts the mutex and read-write lock acquisitions (blocking or not) made on
// the calling thread while a scope is open. The test executable forwards
// pthread's lock entry points to the C library after counting; locks taken
// through them by the C++ library (std::mutex, the lock behind atomic
// shared-pointer operations) and by the framework are counted. Spin locks built
// on atomics are not locks of the C library and are not seen.

namespace zyl_test
{

bool lock_counting_available();

class ScopedLockCounter
{
public:
  ScopedLockCounter();
  ~ScopedLockCounter();
  ScopedLockCounter(const ScopedLockCounter&) = delete;
  ScopedLockCounter& operator=(const ScopedLockCounter&) = delete;

  // Acquisitions on this thread since construction.
  long count() const;

private:
  long start_;
  bool was_counting_;
};

} // namespace zyl_test
