// process of the typical ConvNet (16 channels, dilations 1 to 512 twice, Tanh),
// with and without batch normalisation, beside the standard WaveNet, with the
// multiply-adds per second of each.

#include <cmath>
#include <random>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/convnet.h"
#include "model/get_dsp.h"
#include "realtime.h"
#include "standard_wavenet.h"

namespace
{

std::vector<int> typical_dilations()
{
  std::vector<int> dilations;
  for (int round = 0; round < 2; ++round)
    for (int d = 1; d <= 512; d *= 2)
      dilations.push_back(d);
  return dilations;
}

nlohmann::json typical_convnet(bool batchnorm)
{
  const std::vector<int> dilations = typical_dilations();
  const double count = zyl::convnet::ConvNet::weights_needed(1, 1, 16, dilations, batchnorm, 1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> dist(-0.3f, 0.3f);
  std::vector<float> weights(static_cast<std::size_t>(count));
  for (float& w : weights)
    w = dist(rng);
  if (batchnorm)
  {
    // Positive variances and a small epsilon after each block's taps.
    std::size_t p = 0;
    for (std::size_t b = 0; b < dilations.size(); ++b)
    {
      p += b == 0 ? 2 * 16 : 2 * 16 * 16;
      for (std::size_t c = 0; c < 16; ++c)
        weights[p + 16 + c] = 1.0f + std::abs(weights[p + 16 + c]);
      weights[p + 64] = 1e-5f;
      p += 65;
    }
  }
  return {{"version", "0.7.0"},
          {"architecture", "ConvNet"},
          {"config", {{"channels", 16}, {"dilations", dilations}, {"batchnorm", batchnorm}, {"activation", "Tanh"}}},
          {"weights", weights},
          {"sample_rate", 48000}};
}

// Multiply-adds per frame: every tap weight and head weight once.
double convnet_macs()
{
  return 2.0 * 16 + 19 * 2.0 * 16 * 16 + 16;
}

void BM_ConvNet(benchmark::State& state)
{
  const bool batchnorm = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  zyl_bench::run_model(state, typical_convnet(batchnorm), frames);
  state.counters["MMAC_per_s"] = benchmark::Counter(convnet_macs() * 1e-6 * static_cast<double>(frames) *
                                                      static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvNet)->ArgNames({"batchnorm", "block"})->ArgsProduct({{0, 1}, {32, 64, 512}});

} // namespace
