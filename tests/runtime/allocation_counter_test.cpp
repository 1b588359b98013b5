// The malloc interposer behind zyl_test::ScopedAllocationCount, and its check.
// glibc lets the executable define the malloc family; each definition counts
// and forwards to glibc's own implementation.

#include "support/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer no counting is compiled in: the malloc definitions below are left out,
// and allocation_counting_available returns false, so tests that need it skip.
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#endif
#endif
#if !defined(ZYL_TEST_COUNT_ALLOCATIONS) && defined(__GLIBC__)
// Counting is on only with glibc, whose __libc_* entry points the definitions below forward to.
#define ZYL_TEST_COUNT_ALLOCATIONS 1
#endif
#if !defined(ZYL_TEST_COUNT_ALLOCATIONS)
#define ZYL_TEST_COUNT_ALLOCATIONS 0
#endif

namespace
{
// Grows only while at least one scope is open, and is never reset. Each scope works from its own
// snapshot instead.
std::atomic<long> g_allocations{0};
// Number of live ScopedAllocationCount objects. Nested scopes keep counting on until the last one
// closes.
std::atomic<int> g_open_scopes{0};

void note_allocation()
{
  // Relaxed ordering is enough, as only the counter values matter. Allocations made while no scope
  // is open are not counted.
  if (g_open_scopes.load(std::memory_order_relaxed) > 0)
    g_allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if ZYL_TEST_COUNT_ALLOCATIONS
extern "C"
{
  // Calling glibc's own implementations directly keeps these definitions from recursing into
  // themselves.
  void* __libc_malloc(std::size_t size);
  void* __libc_calloc(std::size_t count, std::size_t size);
  void* __libc_realloc(void* pointer, std::size_t size);
  void* __libc_memalign(std::size_t alignment, std::size_t size);
  void __libc_free(void* pointer);

  void* malloc(std::size_t size)
  {
    note_allocation();
    return __libc_malloc(size);
  }
  void* calloc(std::size_t count, std::size_t size)
  {
    note_allocation();
    return __libc_calloc(count, size);
  }
  void* realloc(void* pointer, std::size_t size)
  {
    // Every realloc call counts as one allocation, whatever its size or pointer.
    note_allocation();
    return __libc_realloc(pointer, size);
  }
  void* memalign(std::size_t alignment, std::size_t size)
  {
    note_allocation();
    return __libc_memalign(alignment, size);
  }
  void* aligned_alloc(std::size_t alignment, std::size_t size)
  {
    note_allocation();
    // aligned_alloc and posix_memalign both forward to __libc_memalign.
    return __libc_memalign(alignment, size);
  }
  int posix_memalign(void** out, std::size_t alignment, std::size_t size)
  {
    note_allocation();
    void* pointer = __libc_memalign(alignment, size);
    // On failure *out is left untouched and 12, ENOMEM, is returned in place of errno.
    if (pointer == nullptr)
      return 12; // ENOMEM
    *out = pointer;
    return 0;
  }
  void free(void* pointer)
  {
    // Frees only forward and are never counted.
    __libc_free(pointer);
  }
}
#endif

namespace zyl_test
{

bool allocation_counting_available()
{
  return ZYL_TEST_COUNT_ALLOCATIONS != 0;
}

ScopedAllocationCount::ScopedAllocationCount()
: start_(g_allocations.load())
{
  g_open_scopes.fetch_add(1);
}

ScopedAllocationCount::~ScopedAllocationCount()
{
  g_open_scopes.fetch_sub(1);
}

long ScopedAllocationCount::count() const
{
  return g_allocations.load() - start_;
}

} // namespace zyl_test

namespace
{

TEST(AllocationCounter, SeesMallocAndNew)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  // Through volatile pointers, so the compiler cannot drop the allocations.
  static void* volatile raw = nullptr;
  static std::vector<int>* volatile vector = nullptr;
  zyl_test::ScopedAllocationCount scope;
  EXPECT_EQ(scope.count(), 0);
  raw = std::malloc(16);
  EXPECT_EQ(scope.count(), 1);
  std::free(raw);
  vector = new std::vector<int>(100);
  // At least 3: the malloc, plus the vector object and its 100 ints, given that operator new
  // reaches malloc.
  EXPECT_GE(scope.count(), 3);
  delete vector;
}

} // namespace
