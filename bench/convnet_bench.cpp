// process of the typical ConvNet (16 channels, dilations 1 to 512 twice, Tanh),
// with and without batch normalisation, beside the standard WaveNet, with the
// multiply-adds per second of each.

#include "builders/convnet.h"
#include "realtime.h"
#include "standard_wavenet.h"

namespace
{

// Multiply-adds per frame: every tap weight and head weight once.
double convnet_macs()
{
  return 2.0 * 16 + 19 * 2.0 * 16 * 16 + 16;
}

void BM_ConvNet(benchmark::State& state)
{
  const bool batchnorm = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  zyl_bench::run_model(
    state, zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(batchnorm), 3, 0.6), frames);
  state.counters["MMAC_per_s"] = benchmark::Counter(convnet_macs() * 1e-6 * static_cast<double>(frames) *
                                                      static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvNet)->ArgNames({"batchnorm", "block"})->ArgsProduct({{0, 1}, {32, 64, 512}});

} // namespace
