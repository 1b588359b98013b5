#pragma once
// Counts heap allocations and frees made on the calling thread while a scope
// is open. Every allocation goes through malloc and its relatives, every
// release through free (operator new and delete and Eigen's aligned allocator
// included), which the test executable forwards to the C library after
// counting. Unavailable under AddressSanitizer and ThreadSanitizer, which own
// malloc themselves.

namespace zyl_test
{

bool allocation_counting_available();

// Heap blocks allocated and not yet freed, across all threads (0 when counting
// is unavailable).
long live_allocations();

class ScopedAllocationCounter
{
public:
  ScopedAllocationCounter();
  ~ScopedAllocationCounter();
  ScopedAllocationCounter(const ScopedAllocationCounter&) = delete;
  ScopedAllocationCounter& operator=(const ScopedAllocationCounter&) = delete;

  // Allocations on this thread since construction (realloc counts as one).
  long count() const;
  // Blocks given back with free (operator delete included) since construction.
  long frees() const;

private:
  long start_;
  long frees_start_;
  bool was_counting_;
};

// Which allocations ScopedAllocationFailure counts and fails.
enum class FailedAllocations
{
  // Every one, whatever its caller.
  any,
  // Only those made through operator new, which fail by throwing
  // std::bad_alloc: the framework's own containers (juce::Array and what is
  // built on it: StringArray, NamedValueSet, ValueTree) take their memory
  // from malloc and write through the null pointer it returns, so code that
  // reaches them can only be tested for the failures it can see.
  throughOperatorNew
};

// Makes the nth heap allocation on this thread from construction on (1 for
// the first) fail as the C library fails one when memory runs out: malloc
// returns null, so operator new throws std::bad_alloc. Every other allocation
// succeeds. Does nothing when counting is unavailable.
class ScopedAllocationFailure
{
public:
  explicit ScopedAllocationFailure(long nth, FailedAllocations which = FailedAllocations::any);
  ~ScopedAllocationFailure();
  ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
  ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

  // Whether the nth allocation came, and failed.
  bool failed() const;

private:
  long previous_countdown_;
  bool previous_only_through_new_;
};

} // namespace zyl_test
