// process of the standard WaveNet, plain and gated, built through the loader
// from a generated model object, at 48 kHz and the usual host block sizes.

#include <vector>

#include "model/get_dsp.h"
#include "realtime.h"
#include "standard_wavenet.h"

namespace
{

void run_standard_wavenet(benchmark::State& state, zyl_bench::WaveNetForm form)
{
  const int frames = static_cast<int>(state.range(0));
  auto model = zyl::get_dsp(zyl_bench::standard_wavenet_json(form));
  model->Reset(zyl_bench::kSampleRate, frames);
  // A second of input, played block after block, so every block sees new audio.
  const std::vector<float> signal = zyl_bench::test_signal(48000);
  const int blocks = static_cast<int>(signal.size()) / frames;
  std::vector<std::vector<double>> in(static_cast<std::size_t>(blocks), std::vector<double>(frames));
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < frames; ++i)
      in[b][i] = signal[static_cast<std::size_t>(b * frames + i)];
  std::vector<double> out(frames);
  double* outputs[] = {out.data()};
  int block = 0;
  for (auto _ : state)
  {
    double* inputs[] = {in[block].data()};
    model->process(inputs, outputs, frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    block = block + 1 == blocks ? 0 : block + 1;
  }
  zyl_bench::reportRealTime(state, frames);
}

void BM_StandardWaveNet(benchmark::State& state)
{
  run_standard_wavenet(state, zyl_bench::WaveNetForm::Plain);
}
BENCHMARK(BM_StandardWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

void BM_GatedWaveNet(benchmark::State& state)
{
  run_standard_wavenet(state, zyl_bench::WaveNetForm::Gated);
}
BENCHMARK(BM_GatedWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
