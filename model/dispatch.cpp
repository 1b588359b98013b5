#include "model/dispatch.h"

#include <stdexcept>

namespace zyl
{
namespace dispatch
{
namespace
{

KernelSet detect()
{
#if ZYL_X86_KERNELS
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
    return KernelSet::Baseline;
  return __builtin_cpu_supports("avx512f") ? KernelSet::Avx512 : KernelSet::Avx2;
#else
  return KernelSet::Baseline;
#endif
}

struct Choice
{
  KernelSet best;
  KernelSet current;
};

// Detected on first use, so that a kernel called from another unit's static
// initialiser, or a benchmark choosing its set there, finds the choice made.
Choice& choice()
{
  static Choice c{detect(), detect()};
  return c;
}

} // namespace

KernelSet best_kernel_set()
{
  return choice().best;
}

bool kernel_set_available(KernelSet set)
{
  return static_cast<int>(set) >= 0 && static_cast<int>(set) <= static_cast<int>(choice().best);
}

KernelSet current_kernel_set()
{
  return choice().current;
}

void use_kernel_set(KernelSet set)
{
  if (!kernel_set_available(set))
    throw std::invalid_argument(std::string("use_kernel_set: this CPU cannot run the ") + kernel_set_name(set) +
                                " kernels");
  choice().current = set;
}

const char* kernel_set_name(KernelSet set)
{
  switch (set)
  {
    case KernelSet::Baseline: return "baseline";
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
  }
  return "unknown";
}

KernelSet kernel_set_from_name(const std::string& name)
{
  for (KernelSet set : kKernelSets)
    if (name == kernel_set_name(set))
      return set;
  throw std::invalid_argument("unknown kernel set \"" + name + "\" (baseline, avx2, avx512)");
}

} // namespace dispatch
} // namespace zyl
