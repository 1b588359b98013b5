// The whole chain through the built bundle: a saved state naming the example
// model and a cabinet, with every knob away from its default, restored by the
// command-line host; its render must be what the processor gives when run
// directly on the same input in the same blocks.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "plugin/PluginProcessor.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace
{

// Single-quotes each argument into one shell command and merges stderr into stdout. All host text
// is appended to output, which is never cleared, so later calls add to earlier ones. Returns the
// host's exit code, or -1 when popen fails or the host did not exit normally.
int runHost(const std::vector<std::string>& args, std::string& output)
{
  std::string command = "'" ZYL_VST3_HOST "'";
  for (const auto& arg : args)
    command += " '" + arg + "'";
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
    output.append(chunk, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives an empty buffer when no registered format can read the file; otherwise it reads every
// channel and sample.
juce::AudioBuffer<float> readWav(const std::string& path)
{
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(juce::File(path)));
  if (reader == nullptr)
    return {};
  juce::AudioBuffer<float> audio(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
  reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
  return audio;
}

// The parameters go both to the host as --set id=value and into the processor's state XML. The
// block size drives both renders. muted swaps the energy check for a silence check.
struct ChainCase
{
  const char* name;
  std::vector<std::pair<const char*, float>> parameters;
  int block;
  bool muted = false;
};

class FullChainTest : public ::testing::TestWithParam<ChainCase>
{
protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }

  zyl_test::TempDir dir;
  juce::ScopedJuceInitialiser_GUI juce;
};

TEST_P(FullChainTest, BundleRendersWhatTheProcessorGives)
{
  const auto& c = GetParam();
  const std::string model = ZYL_EXAMPLES_DIR "/overdrive.zyl";

  // A cabinet-like response: a decaying, seeded noise burst.
  std::vector<float> ir(3000);
  // A linear congruential generator. seed >> 8 keeps 24 bits, and dividing by 8388608 (2^23) gives
  // 0 to 2, shifted to -1 to 1. The envelope exp(-0.003 i) is about 0.05 by sample 1000.
  std::uint32_t seed = 99;
  for (size_t i = 0; i < ir.size(); ++i)
  {
    seed = seed * 1664525u + 1013904223u;
    ir[i] = std::exp(-0.003f * static_cast<float>(i)) * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
  }
  // Mono, 48 kHz, 32-bit.
  zyl_test::writeWav(dir.path() / "cab.wav", {1, 48000, 32}, ir);

  std::string output;
  // The host writes two seconds of test signal to render through both paths.
  ASSERT_EQ(runHost({"signal", "--out", path("in.wav"), "--seconds", "2"}, output), 0) << output;
  std::vector<std::string> args = {"render", ZYL_VST3_BUNDLE, "--in", path("in.wav"), "--model", model,
                                   "--ir", path("cab.wav"), "--block", std::to_string(c.block),
                                   "--out", path("out.wav")};
  for (const auto& [id, value] : c.parameters)
  {
    args.push_back("--set");
    args.push_back(std::string(id) + "=" + juce::String(value).toStdString());
  }
  ASSERT_EQ(runHost(args, output), 0) << output;
  // Output holds the text of both host runs. Finding these lines shows the render restored the
  // model and cabinet named in the state.
  ASSERT_NE(output.find("restored model=" + model + "\n"), std::string::npos) << output;
  ASSERT_NE(output.find("restored ir=" + path("cab.wav") + "\n"), std::string::npos) << output;

  const auto input = readWav(path("in.wav"));
  const auto rendered = readWav(path("out.wav"));
  ASSERT_EQ(rendered.getNumChannels(), 2);
  ASSERT_EQ(rendered.getNumSamples(), input.getNumSamples());

  // The same state restored into the processor itself, then the same blocks.
  ZYLPlayerProcessor processor;
  {
    juce::MemoryBlock state;
    // Starts from the processor's own default state and edits only the paths and the chosen
    // parameter values, so the rest matches the host's state.
    processor.getStateInformation(state);
    auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
    xml->setAttribute("modelPath", model);
    xml->setAttribute("irPath", path("cab.wav"));
    for (const auto& [id, value] : c.parameters)
      xml->getChildByAttribute("id", id)->setAttribute("value", value);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary(*xml, edited);
    processor.setStateInformation(edited.getData(), static_cast<int>(edited.getSize()));
  }
  ASSERT_TRUE(processor.modelLoaded);
  ASSERT_TRUE(processor.irLoaded);
  // Prepared only after the state is restored, with the same block size the host used.
  processor.prepareToPlay(48000.0, c.block);

  juce::MidiBuffer midi;
  const int n = input.getNumSamples();
  double differenceSquares = 0.0;
  double signalSquares = 0.0;
  float worst = 0.0f;
  for (int start = 0; start < n; start += c.block)
  {
    const int length = std::min(c.block, n - start);
    juce::AudioBuffer<float> block(2, length);
    // Only channel 0 of the input is used, fed to both channels of each block.
    block.copyFrom(0, 0, input, 0, start, length);
    block.copyFrom(1, 0, input, 0, start, length);
    processor.processBlock(block, midi);
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < length; ++i)
      {
        const float expected = block.getSample(ch, i);
        const float got = rendered.getSample(ch, start + i);
        ASSERT_TRUE(std::isfinite(got)) << "sample " << start + i;
        worst = std::max(worst, std::abs(got - expected));
        differenceSquares += static_cast<double>(got - expected) * (got - expected);
        signalSquares += static_cast<double>(expected) * expected;
      }
  }
  // The largest absolute sample difference must stay below 1e-5.
  EXPECT_LT(worst, 1e-5f);
  // The check below starts at sample 4800, which is 100 ms at 48 kHz, well past the ramp. It skips
  // the energy ratio, whose signal sum would be near zero.
  if (c.muted)
  {
    // Silent once the 5 ms ramp is over.
    EXPECT_LT(rendered.getMagnitude(0, 4800, n - 4800), 1e-6f);
  }
  else
  {
    // The sums cover both channels, hence 2n samples. An RMS above 1e-3 keeps the ratio below from
    // passing on near-silence.
    const double rms = std::sqrt(signalSquares / (2.0 * n));
    EXPECT_GT(rms, 1e-3);
    // Below -100 dB means difference energy under 1e-10 of signal energy. The 1e-30 keeps the log
    // finite when the two renders are identical.
    EXPECT_LT(10.0 * std::log10(differenceSquares / signalSquares + 1e-30), -100.0);
  }
}

// Knobs away from their defaults, the gate closing on the tails, the tuner
// muting the output, and blocks of two sizes.
INSTANTIATE_TEST_SUITE_P(
  States, FullChainTest,
  ::testing::Values(ChainCase{"EveryKnobMoved",
                              {{"input", 4.0f},
                               {"gate", -45.0f},
                               {"bass", 3.0f},
                               {"mid", -2.5f},
                               {"treble", 4.0f},
                               {"presence", -3.0f},
                               {"output", -5.0f}},
                              512},
                    ChainCase{"OddBlocks", {{"input", -6.0f}, {"bass", -8.0f}, {"presence", 6.5f}}, 333},
                    ChainCase{"CabinetOff", {{"cabOn", 0.0f}, {"treble", -10.0f}}, 512},
                    ChainCase{"TunerMutes", {{"tunerOn", 1.0f}}, 256, true}),
  [](const auto& info) { return std::string(info.param.name); });

} // namespace
