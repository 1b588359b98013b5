// The recurrent and convolutional architectures in the processor: each loads
// from a file, plays through the signal chain, and a model with other channel
// counts than one in, one out is refused with the processor's message.

#include "plugin_support.h"

#include <cmath>
#include <functional>
#include <string>

#include <random>
#include <vector>

#include "model/convnet.h"
#include "model/lstm.h"
#include "model/model.h"

namespace
{
using json = nlohmann::json;
using plugin_test::ProcessorFixture;

std::vector<float> seeded(std::size_t count, unsigned seed, float scale)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-scale, scale);
  std::vector<float> w(count);
  for (float& v : w)
    v = dist(rng);
  return w;
}

json model_file(const char* architecture, json config, std::vector<float> weights)
{
  return {{"version", "0.7.0"}, {"architecture", architecture}, {"config", std::move(config)},
          {"weights", std::move(weights)}, {"sample_rate", 48000}};
}

json lstm(int layers, int hidden, int out, unsigned seed)
{
  const auto count = static_cast<std::size_t>(zyl::lstm::LSTM::weights_needed(out, layers, 1, hidden));
  return model_file("LSTM", {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden}, {"out_channels", out}},
                    seeded(count, seed, 0.4f));
}

// 16 channels, dilations 1 to 512 twice, Tanh; batch normalisations with
// positive variances.
json typical_convnet(bool batchnorm, unsigned seed)
{
  std::vector<int> dilations;
  for (int round = 0; round < 2; ++round)
    for (int d = 1; d <= 512; d *= 2)
      dilations.push_back(d);
  const auto count =
    static_cast<std::size_t>(zyl::convnet::ConvNet::weights_needed(1, 1, 16, dilations, batchnorm, 1));
  std::vector<float> w = seeded(count, seed, 0.3f);
  for (std::size_t b = 0, p = 0; batchnorm && b < dilations.size(); ++b)
  {
    p += b == 0 ? 32 : 512;
    for (std::size_t c = 0; c < 16; ++c)
      w[p + 16 + c] = 1.0f + std::fabs(w[p + 16 + c]);
    w[p + 64] = 1e-5f;
    p += 65;
  }
  return model_file("ConvNet", {{"channels", 16}, {"dilations", dilations}, {"batchnorm", batchnorm},
                                {"activation", "Tanh"}},
                    w);
}

// A one-layer WaveNet (4 channels, kernel 1) whose condition is a
// two-channel LSTM of the input.
json wavenet_with_lstm_condition()
{
  const json array = {{"input_size", 1}, {"condition_size", 2}, {"channels", 4},     {"head_size", 1},
                      {"head_bias", true}, {"kernel_size", 1},  {"dilations", {1}}, {"activation", "Tanh"}};
  // rechannel 4, conv 4x4 + 4, mixin 4x2, layer1x1 4x4 + 4, head 4 + 1, head scale.
  const std::size_t count = 4 + 20 + 8 + 20 + 5 + 1;
  return model_file("WaveNet", {{"layers", {array}}, {"head_scale", 1.0}, {"condition_dsp", lstm(1, 8, 2, 5)}},
                    seeded(count, 6, 0.5f));
}

struct PlaybackCase
{
  const char* name;
  std::function<json()> model;
  std::function<bool(zyl::DSP*)> is_expected_type;
};

class ArchitecturePlayback : public ProcessorFixture, public ::testing::WithParamInterface<PlaybackCase>
{
};

TEST_P(ArchitecturePlayback, LoadsAndPlays)
{
  const auto path = writeText(std::string(GetParam().name) + ".zyl", GetParam().model().dump());
  processor->prepareToPlay(48000.0, 256);
  ASSERT_TRUE(processor->loadModel(path)) << processor->getLoadState().lastError;
  EXPECT_TRUE(GetParam().is_expected_type(std::atomic_load(&processor->loadedModel).get()));

  const auto input = plugin_test::sine(220.0, 0.3, 48000.0, 4800);
  const auto output = plugin_test::processInBlocks(*processor, input, input, 256);
  double energy = 0.0;
  for (int i = 0; i < output.getNumSamples(); ++i)
  {
    const float v = output.getSample(0, i);
    ASSERT_TRUE(std::isfinite(v)) << i;
    EXPECT_EQ(v, output.getSample(1, i));
    energy += static_cast<double>(v) * v;
  }
  EXPECT_GT(energy, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
  Models, ArchitecturePlayback,
  ::testing::Values(
    PlaybackCase{"Lstm",
                 [] { return lstm(1, 16, 1, 1); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::lstm::LSTM*>(m) != nullptr; }},
    PlaybackCase{"TwoLayerLstm",
                 [] { return lstm(2, 12, 1, 2); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::lstm::LSTM*>(m) != nullptr; }},
    PlaybackCase{"ConvNet",
                 [] { return typical_convnet(false, 3); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::convnet::ConvNet*>(m) != nullptr; }},
    PlaybackCase{"ConvNetWithBatchNorm",
                 [] { return typical_convnet(true, 4); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::convnet::ConvNet*>(m) != nullptr; }},
    PlaybackCase{"WaveNetWithLstmCondition", wavenet_with_lstm_condition,
                 [](zyl::DSP* m) { return dynamic_cast<zyl::wavenet::WaveNet*>(m) != nullptr; }}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorFixture, TwoOutputLstmIsRefusedAndThePreviousModelStays)
{
  const auto previous = writeText("previous.zyl", lstm(1, 8, 1, 7).dump());
  ASSERT_TRUE(processor->loadModel(previous));
  const auto kept = std::atomic_load(&processor->loadedModel);

  const auto refused = writeText("stereo out.zyl", lstm(1, 8, 2, 8).dump());
  EXPECT_FALSE(processor->loadModel(refused));
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), kept);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.modelFile, previous);
  EXPECT_TRUE(state.lastError.contains("stereo out.zyl]: it has 1 input and 2 output channels; only models with one "
                                       "input and one output channel can be played."))
    << state.lastError;
}

} // namespace
