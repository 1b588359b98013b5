#pragma once
// The standard-size WaveNet the benchmarks measure: two layer arrays of ten
// layers (16 then 8 channels), kernel 3, dilations 1 to 512, Tanh, head sizes 8
// then 1. The gated form doubles each layer's convolution and mixin rows and
// gates them with a Sigmoid. Weights are seeded random values small enough
// that the activations work in their curved range, not saturated.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/get_dsp.h"
#include "model/util.h"
#include "realtime.h"

namespace zyl_bench
{

// ZYL_BENCH_KERNELS=baseline, avx2 or avx512 runs the products and sums with
// that kernel set instead of the best the CPU has (the activations keep
// theirs), to see what a CPU without the wider sets gets.
inline bool use_kernel_set_from_environment()
{
  const char* name = std::getenv("ZYL_BENCH_KERNELS");
  if (name == nullptr || *name == '\0')
    return false;
  using zyl::util::KernelSet;
  const KernelSet set = std::strcmp(name, "baseline") == 0 ? KernelSet::Baseline
                        : std::strcmp(name, "avx2") == 0   ? KernelSet::Avx2
                                                           : KernelSet::Avx512;
  if (std::strcmp(name, "avx512") != 0 && set == KernelSet::Avx512)
  {
    std::fprintf(stderr, "ZYL_BENCH_KERNELS: unknown kernel set %s (baseline, avx2, avx512)\n", name);
    std::exit(2);
  }
  if (!zyl::util::kernel_set_available(set))
  {
    std::fprintf(stderr, "ZYL_BENCH_KERNELS: this CPU cannot run the %s kernels\n", name);
    std::exit(2);
  }
  zyl::util::use_kernel_set(set);
  return true;
}
inline const bool kKernelSetFromEnvironment = use_kernel_set_from_environment();

enum class WaveNetForm
{
  Plain,
  Gated
};

inline nlohmann::json standard_array_config(int input_size, int channels, int head_size, bool head_bias,
                                            WaveNetForm form)
{
  std::vector<int> dilations;
  for (int d = 1; d <= 512; d *= 2)
    dilations.push_back(d);
  nlohmann::json array = {{"input_size", input_size}, {"condition_size", 1}, {"channels", channels},
                          {"head_size", head_size},   {"head_bias", head_bias}, {"kernel_size", 3},
                          {"dilations", dilations},   {"activation", "Tanh"}};
  if (form == WaveNetForm::Gated)
    array["gating_mode"] = "gated";
  return array;
}

// Floats of one array, in the order the model reads them.
inline std::size_t standard_array_weights(int input_size, int channels, int head_size, bool head_bias,
                                          WaveNetForm form)
{
  const std::size_t C = static_cast<std::size_t>(channels);
  const std::size_t G = form == WaveNetForm::Gated ? 2 * C : C;
  const std::size_t layer = (G * C * 3 + G) + G + (C * C + C);
  return static_cast<std::size_t>(input_size) * C + 10 * layer + C * static_cast<std::size_t>(head_size) +
         (head_bias ? static_cast<std::size_t>(head_size) : 0);
}

// A complete model object as a model file holds it.
inline nlohmann::json standard_wavenet_json(WaveNetForm form)
{
  const nlohmann::json config = {
    {"layers", {standard_array_config(1, 16, 8, false, form), standard_array_config(16, 8, 1, true, form)}},
    {"head_scale", 0.02},
  };
  const std::size_t count =
    standard_array_weights(1, 16, 8, false, form) + standard_array_weights(16, 8, 1, true, form) + 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.15f, 0.15f);
  std::vector<float> weights(count);
  for (float& w : weights)
    w = dist(rng);
  weights.back() = 0.02f; // the head scale
  return {{"version", "0.7.0"}, {"architecture", "WaveNet"}, {"config", config},
          {"weights", weights},  {"sample_rate", 48000}};
}

// A guitar-like test signal: two partials with a slow swell, about -14 dBFS peak.
inline std::vector<float> test_signal(std::size_t frames)
{
  std::vector<float> signal(frames);
  for (std::size_t i = 0; i < frames; ++i)
  {
    const double t = static_cast<double>(i);
    const double swell = 0.6 + 0.4 * std::sin(2.0 * 3.141592653589793 * t / 24000.0);
    signal[i] = static_cast<float>(swell * (0.15 * std::sin(0.0229 * t) + 0.05 * std::sin(0.1607 * t)));
  }
  return signal;
}

// process of the standard WaveNet, built through the loader, block after block.
inline void run_standard_wavenet(benchmark::State& state, WaveNetForm form)
{
  const int frames = static_cast<int>(state.range(0));
  auto model = zyl::get_dsp(standard_wavenet_json(form));
  model->Reset(kSampleRate, frames);
  // A second of input, played block after block, so every block sees new audio.
  const std::vector<float> signal = test_signal(48000);
  const int blocks = static_cast<int>(signal.size()) / frames;
  const auto length = static_cast<std::size_t>(frames);
  std::vector<std::vector<double>> in(static_cast<std::size_t>(blocks), std::vector<double>(length));
  for (std::size_t b = 0; b < in.size(); ++b)
    for (std::size_t i = 0; i < length; ++i)
      in[b][i] = signal[b * length + i];
  std::vector<double> out(length);
  double* outputs[] = {out.data()};
  int block = 0;
  for (auto _ : state)
  {
    double* inputs[] = {in[static_cast<std::size_t>(block)].data()};
    model->process(inputs, outputs, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    block = block + 1 == blocks ? 0 : block + 1;
  }
  reportRealTime(state, frames);
}

} // namespace zyl_bench
