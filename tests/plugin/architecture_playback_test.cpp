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

// Builds an LSTM model file from a default builder Model with only its layer count, hidden size
// and output channel count changed; the seed and 0.8 go to model_file unchanged.
json lstm(int layers, int hidden, int out, unsigned seed)
{
  zyl_builders::lstm::Model m;
  m.num_layers = layers;
  m.hidden_size = hidden;
  m.out_channels = out;
  return zyl_builders::lstm::model_file(m, seed, 0.8);
}

// 16 channels, dilations 1 to 512 twice, Tanh; batch normalisations with
// positive variances.
json typical_convnet(bool batchnorm, unsigned seed)
{
  return zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(batchnorm), seed, 0.6);
}

// A one-layer WaveNet (4 channels, kernel 1) whose condition is a
// two-channel LSTM of the input.
json wavenet_with_lstm_condition()
{
  zyl_builders::wavenet::Model m;
  // Only the first layer array is configured; its condition_size of 2 matches the two output
  // channels of the condition LSTM set below.
  auto& a = m.arrays[0];
  a.condition_size = 2;
  a.channels = 4;
  a.head_bias = true;
  a.kernel_sizes = {1};
  a.dilations = {1};
  // One layer, 8 hidden units, 2 outputs and seed 5, so the condition gives the two channels the
  // array expects.
  m.condition_dsp = lstm(1, 8, 2, 5);
  m.head_scale = 1.0;
  return zyl_builders::wavenet::model_file(m, 6);
}

// name gives both the model's file name and the test-name suffix; model builds the JSON only when
// the test runs; is_expected_type checks the loaded DSP's dynamic type.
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
  // Each case writes its own file, for example "Lstm.zyl".
  const auto path = writeText(std::string(GetParam().name) + ".zyl", GetParam().model().dump());
  // Prepared at 48 kHz with 256-sample blocks, the same rate and block size the playback below
  // uses.
  processor->prepareToPlay(48000.0, 256);
  ASSERT_TRUE(processor->loadModel(path)) << processor->getLoadState().lastError;
  // The loaded model is read through atomic_load of the processor's shared pointer, then checked
  // with the case's dynamic_cast.
  EXPECT_TRUE(GetParam().is_expected_type(std::atomic_load(&processor->loadedModel).get()));

  const auto input = plugin_test::sine(220.0, 0.3, 48000.0, 4800);
  const auto output = plugin_test::processInBlocks(*processor, input, input, 256);
  double energy = 0.0;
  for (int i = 0; i < output.getNumSamples(); ++i)
  {
    const float v = output.getSample(0, i);
    ASSERT_TRUE(std::isfinite(v)) << i;
    // The model's single output must reach both channels with identical values.
    EXPECT_EQ(v, output.getSample(1, i));
    energy += static_cast<double>(v) * v;
  }
  // A positive sum of squares rules out an output that is silent from start to end.
  EXPECT_GT(energy, 0.0);
}

// The name lambda turns each case into a test name such as
// Models/ArchitecturePlayback.LoadsAndPlays/Lstm.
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
  // The pointer is kept so the check below compares identity: the very same model object must
  // remain loaded after the refusal.
  const auto kept = std::atomic_load(&processor->loadedModel);

  const auto refused = writeText("stereo out.zyl", lstm(1, 8, 2, 8).dump());
  EXPECT_FALSE(processor->loadModel(refused));
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), kept);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.modelFile, previous);
  // The expected text begins with the file name and the ']' that ends it, so the space in the name
  // is checked too.
  EXPECT_TRUE(state.lastError.contains("stereo out.zyl]: it has 1 input and 2 output channels; only models with one "
                                       "input and one output channel can be played."))
    << state.lastError;
}

} // namespace
