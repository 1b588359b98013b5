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
  // `allowed` names one lock (a pthread_mutex_t or pthread_rwlock_t address)
  // whose acquisitions others() leaves out; null for none.
  explicit ScopedLockCounter(const void* allowed = nullptr);
  ~ScopedLockCounter();
  ScopedLockCounter(const ScopedLockCounter&) = delete;
  ScopedLockCounter& operator=(const ScopedLockCounter&) = delete;

  // Acquisitions on this thread since construction.
  long count() const;
  // Those of locks other than the allowed one.
  long others() const;
  // The lock of the first acquisition since construction, or null.
  const void* first_lock() const;

private:
  long start_;
  long others_start_;
  bool was_counting_;
  const void* previous_allowed_;
  const void* previous_first_;
};

} // namespace zyl_test
