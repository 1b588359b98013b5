#pragma once
// The standard-size WaveNet the benchmarks measure (builders/wavenet.h): two
// layer arrays of ten layers (16 then 8 channels), kernel 3, dilations 1 to
// 512, Tanh, head sizes 8 then 1. The gated form doubles each layer's
// convolution and mixin rows and gates them with a Sigmoid.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "builders/signals.h"
#include "builders/wavenet.h"
#include "model/dispatch.h"
#include "model/get_dsp.h"
#include "realtime.h"

namespace zyl_bench
{

// ZYL_BENCH_KERNELS=baseline, avx2 or avx512 runs every kernel (products,
// sums, activations) with that set instead of the best the CPU has, to see
// what a CPU without the wider sets gets (the model benchmarks then run that
// set alone).
inline bool use_kernel_set_from_environment()
{
  const char* name = std::getenv("ZYL_BENCH_KERNELS");
  if (name == nullptr || *name == '\0')
    return false;
  try
  {
    zyl::dispatch::use_kernel_set(zyl::dispatch::kernel_set_from_name(name));
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "ZYL_BENCH_KERNELS: %s\n", e.what());
    std::exit(2);
  }
  return true;
}
inline const bool kKernelSetFromEnvironment = use_kernel_set_from_environment();

enum class WaveNetForm
{
  Plain,
  Gated
};

// A complete model object as a model file holds it.
inline nlohmann::json standard_wavenet_json(WaveNetForm form)
{
  return zyl_builders::wavenet::standard_model_file(form == WaveNetForm::Gated);
}

// process of a model built through the loader from its model object, block
// after block of the given size (by default state.range(0)).
inline void run_model(benchmark::State& state, const nlohmann::json& file, int frames)
{
  auto model = zyl::get_dsp(file);
  model->Reset(kSampleRate, frames);
  // A second of input, played block after block, so every block sees new audio.
  const std::vector<float> signal = zyl_builders::partials(48000);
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

inline void run_model(benchmark::State& state, const nlohmann::json& file)
{
  run_model(state, file, static_cast<int>(state.range(0)));
}

} // namespace zyl_bench
