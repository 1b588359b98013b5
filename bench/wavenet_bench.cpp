#include <cmath>
#include <random>
#include <vector>

#include "model/get_dsp.h"
#include "realtime.h"

namespace
{
using json = nlohmann::json;

// The standard WaveNet: two arrays of ten layers (16 then 8 channels), kernel
// 3, dilations 1 to 512, Tanh, head sizes 8 then 1.
json standard_array(int input_size, int channels, int head_size, bool head_bias, const char* activation)
{
  std::vector<int> dilations;
  for (int d = 1; d <= 512; d *= 2)
    dilations.push_back(d);
  return {{"input_size", input_size}, {"condition_size", 1}, {"channels", channels}, {"head_size", head_size},
          {"head_bias", head_bias},   {"kernel_size", 3},    {"dilations", dilations}, {"activation", activation}};
}

std::size_t standard_array_weights(int input_size, int channels, int head_size, bool head_bias)
{
  const std::size_t C = channels;
  const std::size_t layer = (C * C * 3 + C) + C + (C * C + C);
  return input_size * C + 10 * layer + C * head_size + (head_bias ? head_size : 0);
}

std::unique_ptr<zyl::DSP> standard_wavenet(const char* activation)
{
  const json config = {
    {"layers", {standard_array(1, 16, 8, false, activation), standard_array(16, 8, 1, true, activation)}},
    {"head_scale", 0.02},
  };
  const std::size_t count = standard_array_weights(1, 16, 8, false) + standard_array_weights(16, 8, 1, true) + 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-0.15f, 0.15f);
  std::vector<float> weights(count);
  for (float& w : weights)
    w = dist(rng);
  const json model = {{"version", "0.7.0"}, {"architecture", "WaveNet"}, {"config", config},
                      {"weights", weights},  {"sample_rate", 48000}};
  return zyl::get_dsp(model);
}

void run_standard_wavenet(benchmark::State& state, const char* activation)
{
  const int frames = static_cast<int>(state.range(0));
  auto model = standard_wavenet(activation);
  model->Reset(48000.0, frames);
  std::vector<double> in(frames), out(frames);
  for (int i = 0; i < frames; ++i)
    in[i] = 0.2 * std::sin(0.03 * i) + 0.05 * std::sin(0.31 * i);
  double* inputs[] = {in.data()};
  double* outputs[] = {out.data()};
  for (auto _ : state)
  {
    model->process(inputs, outputs, frames);
    benchmark::DoNotOptimize(out.data());
  }
  zyl_bench::reportRealTime(state, frames);
}

void BM_StandardWaveNet(benchmark::State& state)
{
  run_standard_wavenet(state, "Tanh");
}
BENCHMARK(BM_StandardWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
