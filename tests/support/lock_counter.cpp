#include "support/lock_counter.h"

#include <pthread.h>

// The C library's own entry points are reached through their versioned
// aliases, whose version names are those of x86-64 glibc.
#if defined(__GLIBC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ZYL_TEST_COUNT_LOCKS 1
#else
#define ZYL_TEST_COUNT_LOCKS 0
#endif

namespace
{
// Trivially initialised, so reading them inside a lock call takes no lock.
thread_local long tLocks = 0;
thread_local bool tCounting = false;

inline void note_lock()
{
  if (tCounting)
    ++tLocks;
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
  note_lock();
  return zyl_libc_mutex_lock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
  note_lock();
  return zyl_libc_mutex_trylock(mutex);
}

int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
{
  note_lock();
  return zyl_libc_rwlock_rdlock(lock);
}

int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
{
  note_lock();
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

ScopedLockCounter::ScopedLockCounter()
: start_(tLocks)
, was_counting_(tCounting)
{
  tCounting = true;
}

ScopedLockCounter::~ScopedLockCounter()
{
  tCounting = was_counting_;
}

long ScopedLockCounter::count() const
{
  return tLocks - start_;
}

} // namespace zyl_test
