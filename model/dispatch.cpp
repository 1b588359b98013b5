#include "model/dispatch.h"

#include <cstddef>
#include <stdexcept>

namespace zyl
{
namespace dispatch
{
namespace
{

// Calls visit(name, length) for each name of a comma-separated list, until it
// returns false; false then.
template <typename Visit>
constexpr bool each_feature(const char* list, Visit visit)
{
  for (const char* start = list;;)
  {
    const char* end = start;
    while (*end != '\0' && *end != ',')
      ++end;
    if (!visit(start, static_cast<std::size_t>(end - start)))
      return false;
    if (*end == '\0')
      return true;
    start = end + 1;
  }
}

#if ZYL_X86_KERNELS
// Every extension a kernel set's list may name, with the CPU's answer for it
// (__builtin_cpu_supports takes only a literal, so one entry per name). It
// answers for the operating system too: the AVX and AVX-512 names need their
// register state enabled.
struct FeatureProbe
{
  const char* name;
  bool (*supported)();
};

#define ZYL_FEATURE_PROBE(name) FeatureProbe{name, [] { return __builtin_cpu_supports(name) != 0; }}
constexpr FeatureProbe kFeatureProbes[] = {
  ZYL_FEATURE_PROBE("sse3"),     ZYL_FEATURE_PROBE("ssse3"),    ZYL_FEATURE_PROBE("sse4.1"),
  ZYL_FEATURE_PROBE("sse4.2"),   ZYL_FEATURE_PROBE("popcnt"),   ZYL_FEATURE_PROBE("avx"),
  ZYL_FEATURE_PROBE("avx2"),     ZYL_FEATURE_PROBE("fma"),      ZYL_FEATURE_PROBE("bmi"),
  ZYL_FEATURE_PROBE("bmi2"),     ZYL_FEATURE_PROBE("avx512f"),  ZYL_FEATURE_PROBE("avx512dq"),
  ZYL_FEATURE_PROBE("avx512vl"), ZYL_FEATURE_PROBE("avx512bw"), ZYL_FEATURE_PROBE("avx512cd"),
};
#undef ZYL_FEATURE_PROBE

constexpr bool same_name(const char* name, std::size_t length, const char* other)
{
  for (std::size_t i = 0; i < length; ++i)
    if (other[i] != name[i])
      return false;
  return other[length] == '\0';
}

constexpr const FeatureProbe* find_probe(const char* name, std::size_t length)
{
  for (const FeatureProbe& probe : kFeatureProbes)
    if (same_name(name, length, probe.name))
      return &probe;
  return nullptr;
}

constexpr bool every_feature_probed(const char* list)
{
  return each_feature(list, [](const char* name, std::size_t length)
                      { return length > 0 && find_probe(name, length) != nullptr; });
}

// A name the CPU could not be asked about would run its kernels unchecked.
static_assert(every_feature_probed(ZYL_AVX2_FEATURES), "ZYL_AVX2_FEATURES names an extension without a CPU probe");
static_assert(every_feature_probed(ZYL_AVX512_FEATURES), "ZYL_AVX512_FEATURES names an extension without a CPU probe");

bool has_every_feature(const char* list, const std::function<bool(const std::string&)>& cpu_has)
{
  return each_feature(list, [&](const char* name, std::size_t length)
                      { return cpu_has(std::string(name, length)); });
}
#endif

KernelSet detect()
{
  return widest_kernel_set(cpu_has_feature);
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

const char* kernel_set_features(KernelSet set)
{
#if ZYL_X86_KERNELS
  switch (set)
  {
    case KernelSet::Baseline: return "";
    case KernelSet::Avx2: return ZYL_AVX2_FEATURES;
    case KernelSet::Avx512: return ZYL_AVX512_FEATURES;
  }
#endif
  static_cast<void>(set);
  return "";
}

bool cpu_has_feature(const std::string& name)
{
#if ZYL_X86_KERNELS
  __builtin_cpu_init();
  const FeatureProbe* probe = find_probe(name.c_str(), name.size());
  return probe != nullptr && probe->supported();
#else
  static_cast<void>(name);
  return false;
#endif
}

KernelSet widest_kernel_set(const std::function<bool(const std::string&)>& cpu_has)
{
#if ZYL_X86_KERNELS
  for (KernelSet set : {KernelSet::Avx512, KernelSet::Avx2})
    if (has_every_feature(kernel_set_features(set), cpu_has))
      return set;
#else
  static_cast<void>(cpu_has);
#endif
  return KernelSet::Baseline;
}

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
