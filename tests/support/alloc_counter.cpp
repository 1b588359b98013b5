#include "support/alloc_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(ZYL_TEST_COUNT_ALLOCATIONS) && defined(__GLIBC__)
#define ZYL_TEST_COUNT_ALLOCATIONS 1
#endif
#ifndef ZYL_TEST_COUNT_ALLOCATIONS
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#endif

namespace
{
// Trivially initialised, so reading them from malloc allocates nothing.
thread_local long tAllocations = 0;
thread_local long tFrees = 0;
thread_local bool tCounting = false;
// Allocations on this thread before the one that fails; negative for none.
thread_local long tFailCountdown = -1;
thread_local bool tFailedOne = false;
// Only allocations made through operator new count towards the failure, and
// whether the one being made is one.
thread_local bool tFailOnlyThroughNew = false;
thread_local bool tThroughNew = false;

// Blocks allocated and not yet freed, across all threads.
std::atomic<long> gLiveBlocks{0};

inline void note_allocation()
{
  if (tCounting)
    ++tAllocations;
}

// Whether this allocation is the one made to fail.
inline bool fails_now()
{
  if (tFailCountdown < 0 || (tFailOnlyThroughNew && !tThroughNew))
    return false;
  if (tFailCountdown-- > 0)
    return false;
  tFailedOne = true;
  return true;
}

// free(nullptr) does nothing and is not counted.
inline void note_free(const void* pointer)
{
  if (tCounting && pointer != nullptr)
    ++tFrees;
}

inline void* note_block(void* pointer)
{
  if (pointer != nullptr)
    gLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  return pointer;
}
} // namespace

#if ZYL_TEST_COUNT_ALLOCATIONS
// glibc allows the program to replace malloc; these forward to its own
// allocator, so every pointer stays valid for every other entry point.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size)
{
  note_allocation();
  if (fails_now())
  {
    errno = ENOMEM;
    return nullptr;
  }
  return note_block(__libc_malloc(size));
}

void* calloc(std::size_t count, std::size_t size)
{
  note_allocation();
  if (fails_now())
  {
    errno = ENOMEM;
    return nullptr;
  }
  return note_block(__libc_calloc(count, size));
}

void* realloc(void* pointer, std::size_t size)
{
  note_allocation();
  // A failed realloc leaves the block as it was.
  if (size != 0 && fails_now())
  {
    errno = ENOMEM;
    return nullptr;
  }
  void* moved = __libc_realloc(pointer, size);
  // A new block from no block; glibc frees the block for a size of 0.
  if (pointer == nullptr)
    note_block(moved);
  else if (size == 0)
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  return moved;
}

void* memalign(std::size_t alignment, std::size_t size)
{
  note_allocation();
  if (fails_now())
  {
    errno = ENOMEM;
    return nullptr;
  }
  return note_block(__libc_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
  note_allocation();
  if (fails_now())
  {
    errno = ENOMEM;
    return nullptr;
  }
  return note_block(__libc_memalign(alignment, size));
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
  note_allocation();
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
    return EINVAL;
  if (fails_now())
    return ENOMEM;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr)
    return ENOMEM;
  *result = note_block(pointer);
  return 0;
}

void free(void* pointer)
{
  note_free(pointer);
  if (pointer != nullptr)
    gLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(pointer);
}
}

// As the library's own, which take their memory from malloc and
// aligned_alloc (so its operator delete frees the blocks), marking the
// allocation as one made through operator new.
void* operator new(std::size_t size)
{
  tThroughNew = true;
  void* pointer = std::malloc(size == 0 ? 1 : size);
  tThroughNew = false;
  if (pointer == nullptr)
    throw std::bad_alloc();
  return pointer;
}

void* operator new(std::size_t size, std::align_val_t alignment)
{
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment.
  const std::size_t rounded = ((size == 0 ? 1 : size) + align - 1) / align * align;
  tThroughNew = true;
  void* pointer = std::aligned_alloc(align, rounded);
  tThroughNew = false;
  if (pointer == nullptr)
    throw std::bad_alloc();
  return pointer;
}
#endif

namespace zyl_test
{

bool allocation_counting_available()
{
  return ZYL_TEST_COUNT_ALLOCATIONS != 0;
}

ScopedAllocationCounter::ScopedAllocationCounter()
: start_(tAllocations)
, frees_start_(tFrees)
, was_counting_(tCounting)
{
  tCounting = true;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
  tCounting = was_counting_;
}

long live_allocations()
{
  return gLiveBlocks.load(std::memory_order_relaxed);
}

long ScopedAllocationCounter::count() const
{
  return tAllocations - start_;
}

long ScopedAllocationCounter::frees() const
{
  return tFrees - frees_start_;
}

ScopedAllocationFailure::ScopedAllocationFailure(long nth, FailedAllocations which)
: previous_countdown_(tFailCountdown)
, previous_only_through_new_(tFailOnlyThroughNew)
{
  tFailedOne = false;
  tFailOnlyThroughNew = which == FailedAllocations::throughOperatorNew;
  tFailCountdown = nth - 1;
}

ScopedAllocationFailure::~ScopedAllocationFailure()
{
  tFailCountdown = previous_countdown_;
  tFailOnlyThroughNew = previous_only_through_new_;
}

bool ScopedAllocationFailure::failed() const
{
  return tFailedOne;
}

} // namespace zyl_test
