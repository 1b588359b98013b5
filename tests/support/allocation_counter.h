#pragma once
// Counts heap allocations made by the calling code while a scope is open, to
// prove that audio-thread code allocates nothing. Every malloc-family call is
// seen (Eigen allocates with malloc, not operator new). Not available under
// AddressSanitizer, which owns malloc itself; tests then skip.

namespace zyl_test
{

bool allocation_counting_available();

class ScopedAllocationCount
{
public:
  ScopedAllocationCount();
  ~ScopedAllocationCount();
  ScopedAllocationCount(const ScopedAllocationCount&) = delete;
  ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;

  // Allocations since the scope opened.
  long count() const;

private:
  long start_;
};

} // namespace zyl_test
