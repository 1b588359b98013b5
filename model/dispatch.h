#pragma once
// CPU detection and the choice of kernel set, in one place for every kernel of
// the runtime that has instruction-set forms (the layers' products, sums and
// copies, the activations, and any later kernel): each such kernel asks
// current_kernel_set() which of its forms to run.
//
// The build targets plain x86-64, so the baseline set needs only SSE2; the AVX2
// set needs AVX2 and FMA; the AVX-512 set needs AVX-512F as well (and is a
// superset of AVX2: kernels without a 512-bit form run their AVX2 form there).
// The best set the CPU has is chosen the first time anything asks.
//
// Threading: the choice is read without a lock by every kernel call, on any
// thread. use_kernel_set (and ScopedKernelSet) change it for the whole process
// and are meant for tests and benchmarks, called while no model runs.

#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
// The kernels' instruction-set forms are compiled with these target
// attributes, in the same units as their callers, and only called after
// current_kernel_set() said the CPU has them.
#define ZYL_X86_KERNELS 1
#define ZYL_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define ZYL_TARGET_AVX512 __attribute__((target("avx512f,avx2,fma")))
#else
#define ZYL_X86_KERNELS 0
#endif

namespace zyl
{
namespace dispatch
{

enum class KernelSet
{
  Baseline = 0,
  Avx2 = 1,
  Avx512 = 2
};

// Every kernel set, narrowest first.
inline constexpr KernelSet kKernelSets[] = {KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512};

// The widest set this CPU runs (Baseline off x86-64).
KernelSet best_kernel_set();
bool kernel_set_available(KernelSet set);

// The set every kernel runs now: the best one unless a test or benchmark chose another.
KernelSet current_kernel_set();

// Switches every later kernel call in the process. Not synchronised: call it
// while no model runs. Throws std::invalid_argument for a set the CPU lacks.
void use_kernel_set(KernelSet set);

// "baseline", "avx2", "avx512"; kernel_set_from_name throws
// std::invalid_argument for any other name.
const char* kernel_set_name(KernelSet set);
KernelSet kernel_set_from_name(const std::string& name);

// Runs a scope with one kernel set and restores the previous one on exit.
// Throws (changing nothing) for a set the CPU lacks.
class ScopedKernelSet
{
public:
  explicit ScopedKernelSet(KernelSet set)
  : previous_(current_kernel_set())
  {
    use_kernel_set(set);
  }
  ~ScopedKernelSet() { use_kernel_set(previous_); }
  ScopedKernelSet(const ScopedKernelSet&) = delete;
  ScopedKernelSet& operator=(const ScopedKernelSet&) = delete;

private:
  KernelSet previous_;
};

} // namespace dispatch
} // namespace zyl
