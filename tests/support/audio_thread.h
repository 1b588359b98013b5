#pragma once
// The audio thread's contract, checked around a piece of code: no allocation,
// no free and no lock (a mutex or read-write lock of the C library, the C++
// library's included), except one named lock that the caller allows (the one
// inside the atomic load of the plug-in's model pointer). Counts only the
// calling thread. The counters replace malloc, free and the lock functions in
// the test executable (support/alloc_counter.cpp, support/lock_counter.cpp)
// and are not available under the sanitizers, whose runtimes own them.

#include <string>

#include "support/alloc_counter.h"
#include "support/lock_counter.h"

namespace zyl_test
{

inline bool audio_thread_checks_available()
{
  return allocation_counting_available() && lock_counting_available();
}

// Skips the calling test where the counters do not work.
#define ZYL_SKIP_WITHOUT_AUDIO_THREAD_CHECKS()                                                                        \
  do                                                                                                                 \
  {                                                                                                                  \
    if (!zyl_test::audio_thread_checks_available())                                                                 \
      GTEST_SKIP() << "allocation or lock counting is not available in this build (sanitizers)";                    \
  } while (false)

class AudioThreadScope
{
public:
  explicit AudioThreadScope(const void* allowed_lock = nullptr)
  : locks_(allowed_lock)
  {
  }

  long allocations() const { return allocations_.count(); }
  long frees() const { return allocations_.frees(); }
  // Acquisitions of every lock but the allowed one.
  long locks() const { return locks_.others(); }
  // Acquisitions of every lock, the allowed one included.
  long all_locks() const { return locks_.count(); }

  // Empty while the scope kept the contract; otherwise what it broke, such as
  // "2 allocations, 1 free".
  std::string violations() const
  {
    std::string text;
    const auto note = [&text](long n, const char* one, const char* many)
    {
      if (n == 0)
        return;
      if (!text.empty())
        text += ", ";
      text += std::to_string(n) + " " + (n == 1 ? one : many);
    };
    note(allocations(), "allocation", "allocations");
    note(frees(), "free", "frees");
    note(locks(), "lock", "locks");
    return text;
  }

private:
  ScopedAllocationCounter allocations_;
  ScopedLockCounter locks_;
};

} // namespace zyl_test
