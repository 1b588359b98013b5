#pragma once
// CPU detection and the choice of kernel set, in one place for every kernel of
// the runtime that has instruction-set forms (the layers' products, sums and
// copies, the activations, and any later kernel): each such kernel asks
// current_kernel_set() which of its forms to run.
//
// The build targets plain x86-64, so the baseline set needs only SSE2. The
// AVX2 and AVX-512 sets need every extension their kernels are compiled for:
// the lists below, which make both the kernels' target attributes and the CPU
// check, so no kernel can use an instruction the check did not ask about. (The
// AVX-512 list holds the AVX2 one: kernels without a 512-bit form run their
// AVX2 form there.) The best set the CPU has is chosen the first time anything
// asks.
//
// Threading: the choice is read without a lock by every kernel call, on any
// thread. use_kernel_set (and ScopedKernelSet) change it for the whole process
// and are meant for tests and benchmarks, called while no model runs.

#include <functional>
#include <string>

#if defined(__x86_64__) && defined(__GNUC__)
// The kernels' instruction-set forms are compiled with these target
// attributes, in the same units as their callers, and only called after
// current_kernel_set() said the CPU has them. Every target attribute of kernel
// code names its extensions through ZYL_AVX2_FEATURES or ZYL_AVX512_FEATURES
// (a test reads the sources for any other); a name added to a list must be one
// that dispatch.cpp knows how to ask the CPU about, or the build fails.
#define ZYL_X86_KERNELS 1
#define ZYL_AVX2_FEATURES "avx2,fma"
#define ZYL_AVX512_FEATURES "avx512f,avx512dq,avx512vl," ZYL_AVX2_FEATURES
#define ZYL_TARGET_AVX2 __attribute__((target(ZYL_AVX2_FEATURES)))
#define ZYL_TARGET_AVX512 __attribute__((target(ZYL_AVX512_FEATURES)))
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

// The instruction-set extensions a set's kernels are compiled for, as their
// target attributes name them, comma-separated ("" for the baseline, and for
// every set off x86-64): the set runs only on a CPU that has them all.
const char* kernel_set_features(KernelSet set);

// Whether this CPU (and its operating system) supports one extension, by the
// name a target attribute gives it; false for a name the check does not know.
bool cpu_has_feature(const std::string& name);

// The widest set whose every extension cpu_has names (Baseline off x86-64):
// the choice best_kernel_set() makes with cpu_has_feature, open to tests with
// a CPU of their own.
KernelSet widest_kernel_set(const std::function<bool(const std::string&)>& cpu_has);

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
