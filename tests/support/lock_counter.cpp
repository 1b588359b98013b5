#include "support/lock_counter.h"

#include <pthread.h>

// The C library's own entry points are reached through their versioned
// aliases, whose version names are those of x86-64 glibc. Under the
// sanitizers, whose runtimes put their own lock functions in front, those
// aliases do not resolve, so nothing is replaced there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYL_TEST_COUNT_LOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYL_TEST_COUNT_LOCKS 0
#endif
#endif
#if !defined(ZYL_TEST_COUNT_LOCKS) && defined(__GLIBC__) && defined(__x86_64__)
#define ZYL_TEST_COUNT_LOCKS 1
#endif
#ifndef ZYL_TEST_COUNT_LOCKS
#define ZYL_TEST_COUNT_LOCKS 0
#endif

namespace
{
// Trivially initialised, so reading them inside a lock call takes no lock.
thread_local long tLocks = 0;
thread_local long tOtherLocks = 0;
thread_local bool tCounting = false;
thread_local const void* tAllowed = nullptr;
thread_local const void* tFirst = nullptr;

inline void note_lock(const void* lock)
{
  if (!tCounting)
    return;
  ++tLocks;
  if (lock != tAllowed)
    ++tOtherLocks;
  if (tFirst == nullptr)
    tFirst = lock;
}
} // namespace

#if ZYL_TEST_COUNT_LOCKS
// Defining the public names in the executable puts these in front of every
// caller; glibc also exports its implementations under older aliases, which
// these forward to.
__asm__(".symver zyl_libc_mutex_lock,__pthread_mutex_lock@GLIBC_2.2.5");
__asm__(".symver zyl_libc_mutex_trylock,__pthread_mutex_trylock@GLIBC_2.2.5");
__asm__(".symver zyl_libc_rwlock_rdlock,__pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__(".symver zyl_libc_rwlock_wrlock,__pthread_rwlock_wrlock@GLIBC_2.2.5");

extern "C" {
int zyl_libc_mutex_lock(pthread_mutex_t* mutex);
int zyl_libc_mutex_trylock(pthread_mutex_t* mutex);
int zyl_libc_rwlock_rdlock(pthread_rwlock_t* lock);
int zyl_libc_rwlock_wrlock(pthread_rwlock_t* lock);

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
  note_lock(mutex);
  return zyl_libc_mutex_lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
  note_lock(mutex);
  return zyl_libc_mutex_trylock(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
  note_lock(lock);
  return zyl_libc_rwlock_rdlock(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
  note_lock(lock);
  return zyl_libc_rwlock_wrlock(lock);
}
}
#endif

namespace zyl_test
{

bool lock_counting_available()
{
  return ZYL_TEST_COUNT_LOCKS != 0;
}

ScopedLockCounter::ScopedLockCounter(const void* allowed)
: start_(tLocks)
, others_start_(tOtherLocks)
, was_counting_(tCounting)
, previous_allowed_(tAllowed)
, previous_first_(tFirst)
{
  tAllowed = allowed;
  tFirst = nullptr;
  tCounting = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
  tCounting = was_counting_;
  tAllowed = previous_allowed_;
  if (previous_first_ != nullptr)
    tFirst = previous_first_;
}

long ScopedLockCounter::count() const
{
  return tLocks - start_;
}

long ScopedLockCounter::others() const
{
  return tOtherLocks - others_start_;
}

const void* ScopedLockCounter::first_lock() const
{
  return tFirst;
}

} // namespace zyl_test
