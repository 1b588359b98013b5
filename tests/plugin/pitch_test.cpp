// The tuner's pitch estimate on signals played through the processor.

#include "plugin_support.h"

#include <cmath>
#include <functional>
#include <thread>

namespace
{
using plugin_test::noise;
using plugin_test::processInBlocks;
using plugin_test::ProcessorFixture;
using plugin_test::setParameter;
using plugin_test::sine;

double cents(double estimate, double frequency)
{
  return 1200.0 * std::log2(estimate / frequency);
}

// A plucked-string-like spectrum: harmonics falling off as 1/k.
std::vector<float> harmonicTone(double frequency, double sampleRate, int length)
{
  std::vector<float> s(static_cast<size_t>(length), 0.0f);
  for (int k = 1; k <= 6; ++k)
  {
    const auto h = sine(frequency * k, 0.3 / k, sampleRate, length);
    for (size_t i = 0; i < s.size(); ++i)
      s[i] += h[i];
  }
  return s;
}

struct ToneCase
{
  const char* name;
  double frequency;
  double sampleRate;
  bool harmonics;
};

class PitchTest : public ProcessorFixture, public ::testing::WithParamInterface<ToneCase>
{
};

TEST_P(PitchTest, SustainedToneIsFoundWithinOneCent)
{
  const auto& c = GetParam();
  processor->prepareToPlay(c.sampleRate, 512);
  const int n = 3 * 4096;
  const auto x = c.harmonics ? harmonicTone(c.frequency, c.sampleRate, n) : sine(c.frequency, 0.5, c.sampleRate, n);
  processInBlocks(*processor, x, x, 512);
  const float estimate = processor->analysePitchHz();
  ASSERT_GT(estimate, 0.0f);
  EXPECT_NEAR(cents(estimate, c.frequency), 0.0, 1.0) << estimate << " Hz";
}

// The open strings of a guitar in standard tuning, and up to 1 kHz.
INSTANTIATE_TEST_SUITE_P(
  Tones, PitchTest,
  ::testing::Values(ToneCase{"LowE", 82.41, 48000.0, false}, ToneCase{"A", 110.0, 48000.0, false},
                    ToneCase{"D", 146.83, 48000.0, false}, ToneCase{"G", 196.0, 48000.0, false},
                    ToneCase{"B", 246.94, 48000.0, false}, ToneCase{"HighE", 329.63, 48000.0, false},
                    ToneCase{"A440", 440.0, 48000.0, false}, ToneCase{"E5", 659.26, 48000.0, false},
                    ToneCase{"OneKilohertz", 1000.0, 48000.0, false},
                    ToneCase{"LowEAt44k", 82.41, 44100.0, false}, ToneCase{"OneKilohertzAt44k", 1000.0, 44100.0, false},
                    ToneCase{"OneKilohertzAt96k", 1000.0, 96000.0, false},
                    ToneCase{"LowEWithHarmonics", 82.41, 48000.0, true},
                    ToneCase{"GWithHarmonics", 196.0, 48000.0, true},
                    ToneCase{"A440WithHarmonics", 440.0, 48000.0, true}),
  [](const auto& info) { return std::string(info.param.name); });

struct NoPitchCase
{
  const char* name;
  std::function<std::vector<float>()> signal;
};

class NoPitchTest : public ProcessorFixture, public ::testing::WithParamInterface<NoPitchCase>
{
};

TEST_P(NoPitchTest, GivesZero)
{
  processor->prepareToPlay(48000.0, 512);
  const auto x = GetParam().signal();
  processInBlocks(*processor, x, x, 512);
  EXPECT_EQ(processor->analysePitchHz(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
  Signals, NoPitchTest,
  ::testing::Values(NoPitchCase{"Silence", [] { return std::vector<float>(8192, 0.0f); }},
                    NoPitchCase{"WhiteNoise", [] { return noise(0.3, 8192); }},
                    // rms 0.0035: below the level the tuner listens to.
                    NoPitchCase{"TooQuiet", [] { return sine(220.0, 0.005, 48000.0, 8192); }},
                    // A note that ended more than a window ago.
                    NoPitchCase{"AfterTheNote",
                                []
                                {
                                  auto x = sine(220.0, 0.5, 48000.0, 8192);
                                  x.resize(8192 + 4096, 0.0f);
                                  return x;
                                }}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorFixture, PitchBeforePreparationIsZero)
{
  EXPECT_EQ(processor->analysePitchHz(), 0.0f);
}

TEST_F(ProcessorFixture, TonesOutsideTheSearchRangeAreNotFoundAtTheirOwnPeriod)
{
  for (const double frequency : {40.0, 1500.0})
  {
    SCOPED_TRACE(frequency);
    processor->prepareToPlay(48000.0, 512);
    const auto x = sine(frequency, 0.5, 48000.0, 8192);
    processInBlocks(*processor, x, x, 512);
    const float estimate = processor->analysePitchHz();
    if (estimate > 0.0f)
    {
      EXPECT_GT(std::abs(cents(estimate, frequency)), 50.0) << estimate;
    }
  }
}

// The ring holds the gained input before the gate and the mute: the tuner
// hears the string while the output is muted and the input gain is down.
TEST_F(ProcessorFixture, PitchIsFoundWhileMutedAndGated)
{
  setParameter(*processor, "tunerOn", 1.0f);
  setParameter(*processor, "gate", -12.0f);
  setParameter(*processor, "input", -12.0f);
  processor->prepareToPlay(48000.0, 256);
  const auto x = sine(110.0, 0.5, 48000.0, 8192);
  const auto out = processInBlocks(*processor, x, x, 256);
  EXPECT_LT(out.getMagnitude(0, 4096, 4096), 1e-6f);
  EXPECT_NEAR(cents(processor->analysePitchHz(), 110.0), 0.0, 1.0);
}

// The window is copied while the audio thread goes on writing into the ring:
// every estimate is of one continuous window, and few copies are given up.
TEST_F(ProcessorFixture, PitchWhileTheAudioThreadWrites)
{
  processor->prepareToPlay(48000.0, 32);
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio(
    [&]
    {
      juce::MidiBuffer midi;
      juce::AudioBuffer<float> buffer(2, 32);
      long t = 0;
      while (!done)
      {
        for (int i = 0; i < 32; ++i, ++t)
        {
          const float x = 0.5f * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * 196.0 *
                                                             static_cast<double>(t) / 48000.0));
          buffer.setSample(0, i, x);
          buffer.setSample(1, i, x);
        }
        processor->processBlock(buffer, midi);
        ++blocks;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
  while (blocks < 400)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int found = 0;
  for (int i = 0; i < 40; ++i)
  {
    const float estimate = processor->analysePitchHz();
    if (estimate > 0.0f)
    {
      ++found;
      EXPECT_NEAR(cents(estimate, 196.0), 0.0, 1.0) << estimate;
    }
  }
  done = true;
  audio.join();
  EXPECT_GE(found, 36);
}

// The host's set-up thread prepares at another rate while the editor's timer
// analyses: the rate is read whole, so an estimate is of the tone at one rate
// or the other (ThreadSanitizer runs this suite and flags a torn read).
TEST_F(ProcessorFixture, PitchWhileTheHostPreparesAtAnotherRate)
{
  const double rates[] = {48000.0, 44100.0};
  processor->prepareToPlay(rates[0], 512);
  std::atomic<bool> done{false};
  std::thread host(
    [&]
    {
      juce::MidiBuffer midi;
      for (int round = 0; round < 40; ++round)
      {
        const double rate = rates[round % 2];
        processor->prepareToPlay(rate, 512);
        const auto tone = sine(110.0, 0.5, rate, 512 * 10);
        processInBlocks(*processor, tone, tone, 512);
      }
      done = true;
    });
  int analysed = 0;
  while (!done)
  {
    const float estimate = processor->analysePitchHz();
    // Near 110 Hz (a window played at one rate may be analysed at the other,
    // or hold the silence a prepare left), or none.
    EXPECT_TRUE(estimate == 0.0f || (estimate > 90.0f && estimate < 135.0f)) << estimate;
    ++analysed;
  }
  host.join();
  EXPECT_GT(analysed, 0);
}

} // namespace
