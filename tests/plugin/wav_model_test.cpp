// A WAV impulse response loaded where a model is expected.

#include <memory>
#include <string>
#include <vector>

#include "builders/wav.h"
#include "model/linear.h"
#include "plugin_support.h"

namespace plugin_test
{
namespace
{

namespace wav = zyl_builders::wav;

// Fixture that adds two helpers: one writes a float WAV into the test directory, the other reads
// the processor's current model as a zyl::Linear.
class WavModelFixture : public ProcessorFixture
{
protected:
  // Samples are written as 32-bit float. interleaved holds one value per channel for each frame,
  // so {0.5, -0.5, 0.25, -0.25} with two channels is two stereo frames.
  juce::File writeWav(const std::string& name, int channels, const std::vector<float>& interleaved,
                      std::uint32_t rate = 48000)
  {
    wav::Format f;
    f.channels = channels;
    f.sample_rate = rate;
    f.bits = 32;
    f.is_float = true;
    dir.write(name, wav::file_bytes(f, interleaved));
    return file(name);
  }

  static zyl::Linear* linearModel(ZYLPlayerProcessor& p)
  {
    // Reads the published pointer with std::atomic_load. The dynamic_cast gives null when no model
    // is loaded or when the model is not a zyl::Linear.
    return dynamic_cast<zyl::Linear*>(std::atomic_load(&p.loadedModel).get());
  }
};

// The chain after the model is linear and time-invariant, so a response that
// delays by one sample gives the output of the identity response one sample later.
TEST_F(WavModelFixture, PlaysAsTheModel)
{
  ZYLPlayerProcessor identity;
  ASSERT_TRUE(identity.loadModel(writeWav("identity.wav", 1, {1.0f})));
  // The response {0, 1} delays by one sample. The model name the test expects is the file name
  // without its extension.
  ASSERT_TRUE(processor->loadModel(writeWav("delay.wav", 1, {0.0f, 1.0f})));
  ASSERT_NE(linearModel(*processor), nullptr);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  EXPECT_EQ(processor->getLoadState().modelName, "delay");

  identity.prepareToPlay(48000.0, 64);
  processor->prepareToPlay(48000.0, 64);
  std::vector<float> signal(300);
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  const auto direct = processInBlocks(identity, signal, signal, 64);
  const auto delayed = processInBlocks(*processor, signal, signal, 64);
  // Guards against a silent chain, where the sample comparison below would pass trivially.
  ASSERT_GT(direct.getMagnitude(0, 0, direct.getNumSamples()), 0.05f);
  // Starts at 1 because sample 0 of the delayed output has no earlier direct sample to match.
  for (int i = 1; i < static_cast<int>(signal.size()); ++i)
    ASSERT_NEAR(delayed.getSample(0, i), direct.getSample(0, i - 1), 1e-6f) << i;

  // The response follows the host's rate.
  processor->prepareToPlay(96000.0, 64);
  // Preparing again at 96 kHz must rebuild the response for the new rate. The test pins the
  // prewarm count the model reports at that rate.
  EXPECT_EQ(linearModel(*processor)->GetPrewarmSamples(), 4);
}

TEST_F(WavModelFixture, StereoResponseIsRefusedAndThePreviousModelStays)
{
  ASSERT_TRUE(processor->loadModel(writeWav("mono.wav", 1, {0.5f, 0.25f})));
  const auto before = std::atomic_load(&processor->loadedModel);
  const auto stereo = writeWav("stereo.wav", 2, {0.5f, -0.5f, 0.25f, -0.25f});
  // A refused load must also leave the earlier model in place. That model is compared by pointer
  // identity, not by value.
  EXPECT_FALSE(processor->loadModel(stereo));
  EXPECT_EQ(processor->getLoadState().lastError,
            "Could not load model [" + stereo.getFullPathName() +
              "]: it has 1 input and 2 output channels; only models with one input and one output channel can be "
              "played.");
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), before);
}

TEST_F(WavModelFixture, UnreadableResponseGivesTheReadersReason)
{
  const auto broken = file("broken.wav");
  // The header starts with RIFX instead of RIFF, so the WAV reader fails at once. Its message is
  // carried into lastError behind the file path.
  dir.write("broken.wav", "RIFX0000WAVE");
  EXPECT_FALSE(processor->loadModel(broken));
  EXPECT_EQ(processor->getLoadState().lastError,
            "Could not load WAV impulse response [" + broken.getFullPathName() + "]: expected RIFF/WAVE");
}

} // namespace
} // namespace plugin_test
