// process of the standard WaveNet, plain and gated, built through the loader
// from a generated model object, at 48 kHz and the usual host block sizes.

#include "standard_wavenet.h"

namespace
{

void BM_StandardWaveNet(benchmark::State& state)
{
  zyl_bench::run_standard_wavenet(state, zyl_bench::WaveNetForm::Plain);
}
BENCHMARK(BM_StandardWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

void BM_GatedWaveNet(benchmark::State& state)
{
  zyl_bench::run_standard_wavenet(state, zyl_bench::WaveNetForm::Gated);
}
BENCHMARK(BM_GatedWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
