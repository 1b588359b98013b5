// The recurrent and convolutional architectures in the processor: each loads
// from a file, plays through the signal chain, and a model with other channel
// counts than one in, one out is refused with the processor's message.

#include "plugin_support.h"

#include <cmath>
#include <functional>
#include <string>

#include "builders/convnet.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/convnet.h"
#include "model/lstm.h"
#include "model/model.h"

namespace
{
using json = nlohmann::json;
using plugin_test::ProcessorFixture;

// A one-layer WaveNet whose condition is a two-channel LSTM of the input.
json wavenet_with_lstm_condition()
{
  zyl_builders::lstm::Spec condition;
  condition.hidden_size = 8;
  condition.out_channels = 2;
  zyl_builders::wavenet::LayerArray array;
  array.condition_size = 2;
  array.channels = 4;
  array.head_size = 1;
  zyl_builders::wavenet::Model wavenet;
  wavenet.arrays = {array};
  wavenet.condition_dsp = zyl_builders::lstm::model_file(condition, 5);
  return zyl_builders::wavenet::seeded_model_file(wavenet, 6);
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
                 [] { return zyl_builders::lstm::model_file({}, 1); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::lstm::LSTM*>(m) != nullptr; }},
    PlaybackCase{"TwoLayerLstm",
                 []
                 {
                   zyl_builders::lstm::Spec s;
                   s.num_layers = 2;
                   s.hidden_size = 12;
                   return zyl_builders::lstm::model_file(s, 2);
                 },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::lstm::LSTM*>(m) != nullptr; }},
    PlaybackCase{"ConvNet",
                 [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::typical(false), 3); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::convnet::ConvNet*>(m) != nullptr; }},
    PlaybackCase{"ConvNetWithBatchNorm",
                 [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::typical(true), 4); },
                 [](zyl::DSP* m) { return dynamic_cast<zyl::convnet::ConvNet*>(m) != nullptr; }},
    PlaybackCase{"WaveNetWithLstmCondition", wavenet_with_lstm_condition,
                 [](zyl::DSP* m) { return dynamic_cast<zyl::wavenet::WaveNet*>(m) != nullptr; }}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorFixture, TwoOutputLstmIsRefusedAndThePreviousModelStays)
{
  const auto previous = writeText("previous.zyl", zyl_builders::lstm::model_file({}, 7).dump());
  ASSERT_TRUE(processor->loadModel(previous));
  const auto kept = std::atomic_load(&processor->loadedModel);

  zyl_builders::lstm::Spec two_outputs;
  two_outputs.out_channels = 2;
  const auto refused = writeText("stereo out.zyl", zyl_builders::lstm::model_file(two_outputs, 8).dump());
  EXPECT_FALSE(processor->loadModel(refused));
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), kept);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.modelFile, previous);
  EXPECT_TRUE(state.lastError.contains("stereo out.zyl]: it has 1 input and 2 output channels; only models with one "
                                       "input and one output channel can be played."))
    << state.lastError;
}

} // namespace
