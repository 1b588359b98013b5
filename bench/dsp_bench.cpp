#include <vector>

#include "model/dsp.h"
#include "realtime.h"

namespace
{

// The base identity model: the floor cost of driving any model block by block.
void BM_BaseProcess(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  zyl::DSP model(1, 1, 48000.0);
  model.Reset(48000.0, frames);
  std::vector<double> in(frames, 0.25), out(frames);
  double* inputs[] = {in.data()};
  double* outputs[] = {out.data()};
  for (auto _ : state)
  {
    model.process(inputs, outputs, frames);
    benchmark::DoNotOptimize(out.data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_BaseProcess)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
