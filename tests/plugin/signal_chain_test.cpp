// The audio path through the processor itself: gate, mono mix, tone stack,
// tuner mute, meters, long host blocks and failing models.

#include "plugin_support.h"

#include <cmath>
#include <functional>
#include <limits>

#include "support/wav_file.h"

namespace
{
using plugin_test::currentModel;
using plugin_test::noise;
using plugin_test::processInBlocks;
using plugin_test::ProcessorFixture;
using plugin_test::setParameter;
using plugin_test::sine;

// The sample rate used for every test here unless a case names another; time figures below, such
// as 4800 samples for 0.1 s, assume it.
constexpr double kRate = 48000.0;

// Root mean square of n samples, accumulated in double; the divisor is at least 1, so n = 0 gives
// 0 instead of a division by zero.
double rms(const float* x, int n)
{
  double sum = 0.0;
  for (int i = 0; i < n; ++i)
    sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / std::max(1, n));
}

// Amplitude ratio to dB: a ratio of 0.5 gives about -6.02 dB. A ratio of 0 gives minus infinity,
// so callers compare only signals that are not silent.
double decibels(double ratio)
{
  return 20.0 * std::log10(ratio);
}

// ---------------------------------------------------------------------------
// Noise gate

// The gate one sample at a time, written straight from its definition.
class GateReference
{
public:
  // Each coefficient has the one-pole form 1 - e^(-1/(tau*fs)) for a time constant tau in seconds.
  // The hold lasts 0.05 s, which is 2400 samples at 48 kHz. Every coefficient is kept in float so
  // that step() repeats the processor's single-precision arithmetic exactly.
  explicit GateReference(double fs)
  : cLp(1.0f - std::exp(static_cast<float>(-753.9822368615503 / fs)))
  , cBp(static_cast<float>(1.0 - std::exp(-43982.2971502571 / fs)))
  , cAtt(static_cast<float>(1.0 - std::exp(-1.0 / (0.00003 * fs))))
  , cRel(static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * fs))))
  , cOpen(static_cast<float>(1.0 - std::exp(-1.0 / (0.00005 * fs))))
  , cSlow(static_cast<float>(1.0 - std::exp(-1.0 / (0.025 * fs))))
  , cFast(static_cast<float>(1.0 - std::exp(-1.0 / (0.004 * fs))))
  , holdLength(static_cast<int>(0.05 * fs))
  {
  }

  // Returns the gain applied to x.
  float step(float x, float T)
  {
    // One-pole low-pass of the input. Subtracting it on the next line leaves the input's high
    // part, which a second one-pole then smooths into bp.
    lp = lp + (x - lp) * cLp;
    bp = bp + ((x - lp) - bp) * cBp;
    // The envelope follows |bp| with the attack coefficient while rising and the release
    // coefficient while falling.
    if (env < std::fabs(bp))
      env = env + (std::fabs(bp) - env) * cAtt;
    else
      env = env + (std::fabs(bp) - env) * cRel;

    // Level in dB, floored at -100. An envelope of exactly 0, as at start-up or on digital
    // silence, also gives -100 and never reaches log10(0).
    float L = -100.0f;
    if (env > 0.0f)
      L = 20.0f * std::log10(env);
    if (L <= -100.0f)
      L = -100.0f;

    // Applied when the gate would close. While hold samples remain, the gain is still above 0.9
    // and the level is above T - 26, the current gain is kept and the count drops by one.
    // Otherwise the count is cleared and the closing target v is used.
    const auto holdRule = [&](float v)
    {
      if (hold > 0 && g > 0.9f && L > T - 26.0f)
      {
        hold = hold - 1;
        return g;
      }
      hold = 0;
      return v;
    };

    float target;
    // At or above the threshold the gate aims fully open and reloads the whole hold count.
    if (L >= T)
    {
      target = 1.0f;
      hold = holdLength;
    }
    else if (L > T - 14.0f)
    {
      // Cubic fade across the 14 dB below T. For example, L = T - 7 gives base 0.5 and t = 0.125;
      // L = T - 14 gives 0.
      const float base = (L - (T - 14.0f)) / 14.0f;
      const float t = base * base * base;
      // Only a target above 0.002 counts as open and reloads the hold. Below that, the case is
      // handled like a closing gate.
      if (t > 0.002f)
      {
        target = t;
        hold = holdLength;
      }
      else
        target = holdRule(t);
    }
    else
      target = holdRule(0.0f);

    // Opening uses the fastest coefficient. Closing uses the fast one when the target is almost 0
    // or the level is more than 18 dB below T, and the slow one otherwise.
    float factor = cSlow;
    if (target > g)
      factor = cOpen;
    else if (target < 0.01f)
      factor = cFast;
    else if (L < T - 18.0f)
      factor = cFast;
    g = g + (target - g) * factor;
    return g;
  }

  const float cLp, cBp, cAtt, cRel, cOpen, cSlow, cFast;
  const int holdLength;
  // The gain starts at 1, so the gate begins open; the filter states and the envelope start at 0.
  float lp = 0.0f, bp = 0.0f, env = 0.0f, g = 1.0f;
  int hold = 0;
};

// One parameterised gate case: a name, a generator for the mono input, threshold changes keyed by
// sample index, and checks run on the reference gain trace.
struct GateCase
{
  const char* name;
  std::function<std::vector<float>()> signal;
  // Threshold from each sample index on (block boundaries of 64).
  std::vector<std::pair<int, float>> thresholds;
  // Checks the reference's gain trace for the behaviour the case is about.
  std::function<void(const std::vector<float>& gains, int hold)> expect;
};

// Joins the parts end to end in the order given.
std::vector<float> concat(std::initializer_list<std::vector<float>> parts)
{
  std::vector<float> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

class GateTest : public ProcessorFixture, public ::testing::WithParamInterface<GateCase>
{
};

// Each 64-sample block gets its threshold first and then goes through the processor as identical
// left and right channels. The reference steps once per sample with that block's threshold, and
// its gain must reproduce the output to 1e-6.
TEST_P(GateTest, FollowsThePerSampleReference)
{
  const auto& c = GetParam();
  const auto x = c.signal();
  const int n = static_cast<int>(x.size());
  const int block = 64;
  processor->prepareToPlay(kRate, block);

  GateReference reference(kRate);
  std::vector<float> gains(x.size());
  // Cases without threshold entries run the whole signal at -80 dB.
  float threshold = -80.0f;
  size_t nextChange = 0;
  juce::MidiBuffer midi;
  {
    // Both the processor and the reference run under the same denormal mode, so very small filter
    // states flush in the same way.
    juce::ScopedNoDenormals noDenormals;
    for (int start = 0; start < n; start += block)
    {
      // Applies every change whose index is at or before this block's start. A change between two
      // block starts therefore takes effect at the next block.
      while (nextChange < c.thresholds.size() && c.thresholds[nextChange].first <= start)
        threshold = c.thresholds[nextChange++].second;
      setParameter(*processor, "gate", threshold);
      // The value read back must equal the value set exactly, because the reference uses it
      // unrounded.
      ASSERT_EQ(processor->gateParam->load(), threshold);

      // The last block may be shorter than 64 samples.
      const int length = std::min(block, n - start);
      juce::AudioBuffer<float> buffer(2, length);
      buffer.copyFrom(0, 0, x.data() + start, length);
      buffer.copyFrom(1, 0, x.data() + start, length);
      processor->processBlock(buffer, midi);
      for (int i = 0; i < length; ++i)
      {
        const size_t k = static_cast<size_t>(start + i);
        gains[k] = reference.step(x[k], threshold);
        ASSERT_NEAR(buffer.getSample(0, i), x[k] * gains[k], 1e-6f) << "sample " << k;
        // Both input channels are identical, so the two output channels must match to the bit.
        ASSERT_EQ(buffer.getSample(1, i), buffer.getSample(0, i)) << "sample " << k;
      }
      // The same single-precision steps give the same gain to the bit.
      ASSERT_EQ(processor->gateGain.load(), gains[static_cast<size_t>(start + length - 1)]) << "block at " << start;
    }
  }
  c.expect(gains, reference.holdLength);
}

// 75 blocks of 64 give 4800 samples.
const int kSwitch = 75 * 64; // 0.1 s, on a block boundary

INSTANTIATE_TEST_SUITE_P(
  Cases, GateTest,
  ::testing::Values(
    GateCase{"OpenAboveTheThreshold", [] { return sine(1000.0, 0.1, kRate, 9600); }, {},
             [](const std::vector<float>& g, int)
             {
               EXPECT_GT(g.back(), 0.9999f);
               // The first samples are skipped. There the envelope is still near 0, so the level
               // sits at the -100 floor below T - 14, and the gain dips briefly before the sine
               // raises it.
               EXPECT_GT(*std::min_element(g.begin() + 10, g.end()), 0.999f);
             }},
    // About -27 dB against a threshold of -20 dB: ((L - T + 14) / 14)^3 is
    // about 0.13.
    GateCase{"PartialCubicGainBelowTheThreshold", [] { return sine(1000.0, 0.045, kRate, 24000); },
             {{0, -20.0f}},
             [](const std::vector<float>& g, int)
             {
               EXPECT_GT(g.back(), 0.08f);
               EXPECT_LT(g.back(), 0.2f);
             }},
    // A steady -45 dB; the threshold jumps from -80 to -25 dB: the level is
    // below T - 14 but above T - 26, so the open gain is held for the hold time
    // and then falls fast.
    GateCase{"HoldsTheOpenGainWhileAboveTMinus26", [] { return sine(1000.0, 0.0056, kRate, 14400); },
             {{0, -80.0f}, {kSwitch, -25.0f}},
             [](const std::vector<float>& g, int hold)
             {
               // Each sample within the hold time after the switch keeps exactly the gain of the
               // last sample before the switch.
               for (int i = kSwitch; i < kSwitch + hold; ++i)
                 ASSERT_EQ(g[static_cast<size_t>(i)], g[kSwitch - 1]) << i;
               // 480 samples, or 10 ms, after the hold ends, the fast coefficient has already
               // taken the gain below 0.2.
               EXPECT_LT(g[static_cast<size_t>(kSwitch + hold + 480)], 0.2f);
               EXPECT_LT(g.back(), 0.01f);
             }},
    // The same jump to -12 dB puts the level below T - 26: no hold.
    GateCase{"NoHoldBelowTMinus26", [] { return sine(1000.0, 0.0056, kRate, 9600); },
             {{0, -80.0f}, {kSwitch, -12.0f}},
             [](const std::vector<float>& g, int)
             {
               // Without the hold, the gain begins to fall on the very first sample after the
               // switch.
               EXPECT_LT(g[kSwitch], g[kSwitch - 1]);
               EXPECT_LT(g[kSwitch + 480], 0.2f);
             }},
    // Digital silence after a note: the gain ends at 0 and a new note opens
    // it again within a millisecond.
    GateCase{"ClosesToZeroOnSilenceAndReopens",
             []
             {
               // 0.1 s of note, 0.6 s of zeros, then 0.05 s of a second note.
               return concat({sine(220.0, 0.3, kRate, 4800), std::vector<float>(28800, 0.0f),
                              sine(220.0, 0.3, kRate, 2400)});
             },
             {},
             [](const std::vector<float>& g, int)
             {
               EXPECT_LT(g[4800 + 28800 - 1], 1e-6f);
               // 48 samples is 1 ms after the second note starts.
               EXPECT_GT(g[4800 + 28800 + 48], 0.99f);
             }}),
  [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Mono mix and the tone stack

TEST_F(ProcessorFixture, StereoWithSilentRightIsSixDecibelsBelowMono)
{
  // The left channel carries the sine and the right channel is silent. The stereo mix averages the
  // two, so it halves the level that a mono input bus delivers from the same left channel.
  const auto signal = sine(440.0, 0.25, kRate, 4800);
  const std::vector<float> silence(signal.size(), 0.0f);
  processor->prepareToPlay(kRate, 256);
  const auto stereo = processInBlocks(*processor, signal, silence, 256);

  // A second processor set up for mono input and stereo output, fed the same buffers, gives the
  // full-level reference.
  ZYLPlayerProcessor mono;
  juce::AudioProcessor::BusesLayout layout;
  layout.inputBuses.add(juce::AudioChannelSet::mono());
  layout.outputBuses.add(juce::AudioChannelSet::stereo());
  ASSERT_TRUE(mono.setBusesLayout(layout));
  mono.prepareToPlay(kRate, 256);
  const auto fromMono = processInBlocks(mono, signal, silence, 256);

  const int n = static_cast<int>(signal.size());
  // A ratio of 0.5 corresponds to the -6.02 dB expected.
  EXPECT_NEAR(decibels(rms(stereo.getReadPointer(0), n) / rms(fromMono.getReadPointer(0), n)), -6.02, 0.01);
  for (int i = 100; i < n; ++i)
    ASSERT_NEAR(stereo.getSample(1, i), 0.5f * fromMono.getSample(1, i), 1e-6f) << i;
}

class ToneStackFixture : public ProcessorFixture
{
protected:
  // Level change in dB of a steady sine through the whole chain.
  double responseDb(double frequency, double sampleRate = kRate)
  {
    processor->prepareToPlay(sampleRate, 512);
    // One second of sine at the given rate. Only its second half is measured.
    const int n = static_cast<int>(sampleRate);
    const auto x = sine(frequency, 0.1, sampleRate, n);
    const auto out = processInBlocks(*processor, x, x, 512);
    // The second half: filters settled.
    return decibels(rms(out.getReadPointer(0) + n / 2, n / 2) / rms(x.data() + n / 2, n / 2));
  }
};

TEST_F(ToneStackFixture, FlatToneStackPassesTheSignalUnchanged)
{
  // With default knobs the output equals the input to 1e-6 at each of the three rates.
  for (const double rate : {44100.0, 48000.0, 96000.0})
  {
    SCOPED_TRACE(rate);
    processor->prepareToPlay(rate, 256);
    const auto x = noise(0.5, 8192);
    const auto out = processInBlocks(*processor, x, x, 256);
    for (int i = 0; i < static_cast<int>(x.size()); ++i)
      ASSERT_NEAR(out.getSample(0, i), x[static_cast<size_t>(i)], 1e-6f) << i;
  }
}

// The tone stack is the framework's four biquads in a row, each with its own
// memory per channel: the same samples to the bit, as the knobs move between
// blocks. The signal before the tone stack comes from a twin processor whose
// tone stack is flat (which passes samples unchanged).
struct ToneStackCase
{
  const char* name;
  // Channels of the cabinet response, 0 for none.
  int cabinetChannels;
  // When true, both processors get a stereo-in, mono-out layout.
  bool monoOut;
};

class ToneStackMatchTest : public ProcessorFixture, public ::testing::WithParamInterface<ToneStackCase>
{
};

TEST_P(ToneStackMatchTest, MatchesTheFrameworksFiltersInARow)
{
  using Coefficients = juce::dsp::IIR::Coefficients<float>;
  using Duplicator = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, Coefficients>;
  const auto& c = GetParam();
  const double rate = 44100.0;

  if (c.cabinetChannels > 0)
  {
    // Left and right responses that differ.
    std::vector<float> ir;
    // Interleaved samples for each channel: a decaying sine whose frequency doubles on the second
    // channel, so a two-channel cabinet treats left and right differently.
    for (int i = 0; i < 400; ++i)
      for (int ch = 0; ch < c.cabinetChannels; ++ch)
        ir.push_back(std::exp(-0.01f * static_cast<float>(i)) * std::sin(0.2f * static_cast<float>(i * (ch + 1))));
    zyl_test::writeWav(dir.path() / "cab.wav", {c.cabinetChannels, 44100, 32}, ir);
  }
  ZYLPlayerProcessor flat;
  // Both processors get the same layout and cabinet, so their signals before the tone stack match.
  // Only the tested processor has its tone knobs moved.
  for (ZYLPlayerProcessor* p : {processor.get(), &flat})
  {
    if (c.monoOut)
    {
      juce::AudioProcessor::BusesLayout layout;
      layout.inputBuses.add(juce::AudioChannelSet::stereo());
      layout.outputBuses.add(juce::AudioChannelSet::mono());
      ASSERT_TRUE(p->setBusesLayout(layout));
    }
    if (c.cabinetChannels > 0)
    {
      ASSERT_TRUE(p->loadIR(file("cab.wav")));
    }
    p->prepareToPlay(rate, 256);
  }
  // One stereo filter per band, in the order low shelf, peak, high shelf, top shelf. Each keeps
  // its own memory per channel across blocks, as the processor's must.
  Duplicator reference[4];
  const juce::dsp::ProcessSpec spec{rate, 256, 2};
  for (auto& d : reference)
    d.prepare(spec);

  const auto left = noise(0.4, 256 * 40, 5);
  const auto right = noise(0.4, 256 * 40, 6);
  juce::MidiBuffer midi;
  bool channelsDiffered = false;
  for (int b = 0; b < 40; ++b)
  {
    // Bass steps through -6..6 dB, mid through 0..-6 dB and presence through 0, 3 and 6 dB, with
    // different periods. Treble jumps once at block 20, so the coefficients change between most
    // blocks.
    const float bass = static_cast<float>(b % 7) * 2.0f - 6.0f;
    const float mid = static_cast<float>(b % 5) * -1.5f;
    const float treble = b < 20 ? 4.0f : -9.5f;
    const float presence = static_cast<float>(b % 3) * 3.0f;
    setParameter(*processor, "bass", bass);
    setParameter(*processor, "mid", mid);
    setParameter(*processor, "treble", treble);
    setParameter(*processor, "presence", presence);
    // The cabinet goes off halfway: the channels become alike while the
    // filter memories still differ.
    const float cab = b < 20 ? 1.0f : 0.0f;
    // The cabinet switch goes to both processors, so the flat twin's output stays the exact input
    // to the tone stack.
    setParameter(*processor, "cabOn", cab);
    setParameter(flat, "cabOn", cab);
    const auto gain = [](float db) { return juce::Decibels::decibelsToGain(db); };
    *reference[0].state = *Coefficients::makeLowShelf(rate, 200.0f, 0.7f, gain(bass));
    *reference[1].state = *Coefficients::makePeakFilter(rate, 800.0f, 0.9f, gain(mid));
    *reference[2].state = *Coefficients::makeHighShelf(rate, 3200.0f, 0.7f, gain(treble));
    *reference[3].state = *Coefficients::makeHighShelf(rate, 6000.0f, 0.7f, gain(presence));

    juce::AudioBuffer<float> block(2, 256);
    block.copyFrom(0, 0, left.data() + b * 256, 256);
    block.copyFrom(1, 0, right.data() + b * 256, 256);
    // The expected block starts as a copy of the input. The flat twin processes it, and the four
    // reference filters then run over that result in place.
    juce::AudioBuffer<float> expected(block);
    processor->processBlock(block, midi);
    flat.processBlock(expected, midi);
    juce::dsp::AudioBlock<float> audio(expected);
    for (auto& d : reference)
      d.process(juce::dsp::ProcessContextReplacing<float>(audio));
    // Exact equality: any difference in coefficients, filter order or retained memory would fail
    // here.
    for (int ch = 0; ch < 2; ++ch)
      for (int i = 0; i < 256; ++i)
        ASSERT_EQ(block.getSample(ch, i), expected.getSample(ch, i))
          << "block " << b << " channel " << ch << " sample " << i;
    for (int i = 0; i < 256; ++i)
      channelsDiffered = channelsDiffered || block.getSample(0, i) != block.getSample(1, i);
  }
  // The channels differ only with a two-channel cabinet or a mono output, where the second channel
  // is cleared. A mono signal with no cabinet or a one-channel cabinet leaves both channels equal.
  EXPECT_EQ(channelsDiffered, c.cabinetChannels == 2 || c.monoOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToneStackMatchTest,
                         ::testing::Values(ToneStackCase{"MonoSignalOnBothChannels", 0, false},
                                           ToneStackCase{"StereoCabinetThenOff", 2, false},
                                           ToneStackCase{"MonoCabinet", 1, false},
                                           ToneStackCase{"MonoOutput", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The tested parameter id, its gain in dB, a probe frequency and the level change expected there
// with its tolerance.
struct BandCase
{
  const char* name;
  const char* id;
  float gainDb;
  double frequency;
  double expectedDb;
  double toleranceDb;
  double sampleRate = kRate;
};

class BandResponseTest : public ToneStackFixture, public ::testing::WithParamInterface<BandCase>
{
};

TEST_P(BandResponseTest, MovesItsRegionByTheSetGain)
{
  const auto& c = GetParam();
  // Only one band is moved per case; the other bands stay at their flat defaults.
  setParameter(*processor, c.id, c.gainDb);
  EXPECT_NEAR(responseDb(c.frequency, c.sampleRate), c.expectedDb, c.toleranceDb);
}

// Inside a band's region the level moves by its gain, at its corner by half of
// it (the shelves' and the peak's shape), and far away not at all.
INSTANTIATE_TEST_SUITE_P(
  Bands, BandResponseTest,
  ::testing::Values(BandCase{"BassBoostLow", "bass", 12.0f, 40.0, 12.0, 0.2},
                    BandCase{"BassCutLow", "bass", -12.0f, 40.0, -12.0, 0.2},
                    BandCase{"BassCorner", "bass", 12.0f, 200.0, 6.0, 0.1},
                    BandCase{"BassLeavesHighs", "bass", 12.0f, 5000.0, 0.0, 0.1},
                    BandCase{"MidBoostCentre", "mid", 12.0f, 800.0, 12.0, 0.1},
                    BandCase{"MidCutCentre", "mid", -12.0f, 800.0, -12.0, 0.1},
                    BandCase{"MidLeavesLows", "mid", 12.0f, 50.0, 0.0, 0.2},
                    BandCase{"MidLeavesHighs", "mid", -12.0f, 12000.0, 0.0, 0.2},
                    BandCase{"TrebleBoostHigh", "treble", 12.0f, 16000.0, 12.0, 0.2},
                    BandCase{"TrebleCutHigh", "treble", -12.0f, 16000.0, -12.0, 0.2},
                    BandCase{"TrebleCorner", "treble", 12.0f, 3200.0, 6.0, 0.1},
                    BandCase{"TrebleLeavesLows", "treble", 12.0f, 300.0, 0.0, 0.1},
                    BandCase{"PresenceBoostTop", "presence", 12.0f, 20000.0, 12.0, 0.2},
                    BandCase{"PresenceCutTop", "presence", -12.0f, 20000.0, -12.0, 0.2},
                    BandCase{"PresenceCorner", "presence", 12.0f, 6000.0, 6.0, 0.1},
                    BandCase{"PresenceLeavesMids", "presence", 12.0f, 1000.0, 0.0, 0.1},
                    // 44.1 kHz keeps every band where it is.
                    BandCase{"TrebleCornerAt44k", "treble", 12.0f, 3200.0, 6.0, 0.1, 44100.0},
                    BandCase{"PresenceCornerAt44k", "presence", 12.0f, 6000.0, 6.0, 0.1, 44100.0}),
  [](const auto& info) { return std::string(info.param.name); });

// A shelf at or above Nyquist is unstable: at low rates the bands stay below it
// and the output stays finite and bounded.
TEST_F(ToneStackFixture, LowSampleRatesStayStable)
{
  // Each rate is run with all four bands at +15 dB and then all at -15 dB.
  for (const double rate : {6000.0, 8000.0, 11025.0, 12000.0})
    for (const float gain : {15.0f, -15.0f})
    {
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << gain << " dB");
      for (const char* id : {"bass", "mid", "treble", "presence"})
        setParameter(*processor, id, gain);
      // Preparing after the knobs are set makes each rate build its filters from the new values.
      processor->prepareToPlay(rate, 128);
      const auto x = noise(0.3, static_cast<int>(rate));
      const auto out = processInBlocks(*processor, x, x, 128);
      // The largest magnitude seen on the left channel.
      float peak = 0.0f;
      for (int i = 0; i < out.getNumSamples(); ++i)
      {
        ASSERT_TRUE(std::isfinite(out.getSample(0, i))) << i;
        peak = std::max(peak, std::abs(out.getSample(0, i)));
      }
      // Four bands of at most 15 dB each on a 0.3 peak.
      EXPECT_LT(peak, 0.3f * 1000.0f);
    }
}

// Coefficients change with the knobs while the filters keep their memory: a
// change mid-stream gives no jump to silence and the new response settles in.
TEST_F(ToneStackFixture, BandChangeTakesEffectOnTheNextBlock)
{
  processor->prepareToPlay(kRate, 512);
  // The 800 Hz sine sits at the mid band's centre. The first half runs flat; the second half runs
  // after the mid knob moves to -12 dB.
  const auto x = sine(800.0, 0.1, kRate, 48000);
  auto first = processInBlocks(*processor, {x.begin(), x.begin() + 24000}, {x.begin(), x.begin() + 24000}, 512);
  setParameter(*processor, "mid", -12.0f);
  auto second = processInBlocks(*processor, {x.begin() + 24000, x.end()}, {x.begin() + 24000, x.end()}, 512);
  // Each half is measured over its last 12000 samples, against the matching stretch of the input,
  // which starts at 12000 and 36000 respectively.
  EXPECT_NEAR(decibels(rms(first.getReadPointer(0) + 12000, 12000) / rms(x.data() + 12000, 12000)), 0.0, 0.05);
  EXPECT_NEAR(decibels(rms(second.getReadPointer(0) + 12000, 12000) / rms(x.data() + 36000, 12000)), -12.0, 0.1);
}

// ---------------------------------------------------------------------------
// Tuner mute and meters

TEST_F(ProcessorFixture, TunerMuteRampsWithAFiveMillisecondTimeConstant)
{
  // 0.1 s parts: one before the tuner, one with it on and one after it is off again.
  const int n = 4800;
  const auto x = sine(440.0, 0.2, kRate, 3 * n);
  processor->prepareToPlay(kRate, 480);
  // A twin that never mutes gives the unmuted output, sample for sample.
  ZYLPlayerProcessor open;
  open.prepareToPlay(kRate, 480);

  const auto part = [&x](int k) { return std::vector<float>(x.begin() + k * n, x.begin() + (k + 1) * n); };
  // Both processors get the same first part, so their states are equal when the tuner switches on.
  processInBlocks(*processor, part(0), part(0), 480);
  processInBlocks(open, part(0), part(0), 480);

  setParameter(*processor, "tunerOn", 1.0f);
  const auto muted = processInBlocks(*processor, part(1), part(1), 480);
  const auto reference1 = processInBlocks(open, part(1), part(1), 480);
  setParameter(*processor, "tunerOn", 0.0f);
  const auto unmuted = processInBlocks(*processor, part(2), part(2), 480);
  const auto reference2 = processInBlocks(open, part(2), part(2), 480);

  // One-pole coefficient for 5 ms; the time constant is 240 samples at 48 kHz.
  const float c = static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * kRate)));
  // The mute factor starts fully open, and each sample is multiplied by it after one step of its
  // ramp.
  float m = 1.0f;
  for (int i = 0; i < n; ++i)
  {
    m += (0.0f - m) * c;
    ASSERT_NEAR(muted.getSample(0, i), reference1.getSample(0, i) * m, 1e-6f) << i;
    ASSERT_NEAR(muted.getSample(1, i), reference1.getSample(1, i) * m, 1e-6f) << i;
  }
  // The unmute ramp continues from where the mute ramp ended, not from exactly 0.
  for (int i = 0; i < n; ++i)
  {
    m += (1.0f - m) * c;
    ASSERT_NEAR(unmuted.getSample(0, i), reference2.getSample(0, i) * m, 1e-6f) << i;
  }
  // One time constant: e^-1 of the level is left.
  EXPECT_NEAR(std::pow(1.0f - c, 240.0f), std::exp(-1.0f), 0.005f);
  // By the last 480 samples of the muted part about 18 time constants have passed, so the level is
  // effectively 0.
  EXPECT_LT(rms(muted.getReadPointer(0) + n - 480, 480), 1e-6);
  EXPECT_NEAR(rms(unmuted.getReadPointer(0) + n - 480, 480), rms(reference2.getReadPointer(0) + n - 480, 480), 1e-4);
}

struct MeterCase
{
  const char* name;
  juce::AudioChannelSet input;
  juce::AudioChannelSet output;
  float inputDb;
  float outputDb;
};

class MeterTest : public ProcessorFixture, public ::testing::WithParamInterface<MeterCase>
{
};

TEST_P(MeterTest, PublishesThePeaksOfTheLastBlock)
{
  const auto& c = GetParam();
  juce::AudioProcessor::BusesLayout layout;
  layout.inputBuses.add(c.input);
  layout.outputBuses.add(c.output);
  ASSERT_TRUE(processor->setBusesLayout(layout));
  setParameter(*processor, "input", c.inputDb);
  setParameter(*processor, "output", c.outputDb);
  processor->prepareToPlay(kRate, 256);

  const auto x = sine(1000.0, 0.3, kRate, 2048);
  // The right channel is half the left, so a stereo input's mix differs from a mono input's.
  std::vector<float> right = x;
  for (auto& v : right)
    v *= 0.5f;
  // The first run warms up the chain. The checked block then replays the signal's first 256
  // samples.
  processInBlocks(*processor, x, right, 256);

  juce::AudioBuffer<float> buffer(2, 256);
  buffer.copyFrom(0, 0, x.data(), 256);
  buffer.copyFrom(1, 0, right.data(), 256);
  float monoPeak = 0.0f;
  const float inputGain = juce::Decibels::decibelsToGain(c.inputDb);
  const bool stereoIn = c.input == juce::AudioChannelSet::stereo();
  for (int i = 0; i < 256; ++i)
  {
    // The mix is computed in double and rounded to float, in the order the exact comparison
    // expects. A mono input uses the left channel on both sides, which gives just x times the
    // input gain.
    const double mono = (static_cast<double>(stereoIn ? right[static_cast<size_t>(i)] : x[static_cast<size_t>(i)]) +
                         x[static_cast<size_t>(i)]) *
                        0.5 * inputGain;
    monoPeak = std::max(monoPeak, std::abs(static_cast<float>(mono)));
  }
  juce::MidiBuffer midi;
  processor->processBlock(buffer, midi);

  EXPECT_EQ(processor->inputPeak.load(), monoPeak);
  const int outs = c.output.size();
  float outputPeak = 0.0f;
  for (int ch = 0; ch < outs; ++ch)
    outputPeak = std::max(outputPeak, buffer.getMagnitude(ch, 0, 256));
  EXPECT_EQ(processor->outputPeak.load(), outputPeak);
  // The output peak must be within 1% of the input peak moved by the output gain.
  EXPECT_NEAR(outputPeak, monoPeak * juce::Decibels::decibelsToGain(c.outputDb), 0.01f * monoPeak);
  if (outs == 1)
  {
    // With a mono output the buffer's second channel is cleared to zero.
    EXPECT_EQ(buffer.getMagnitude(1, 0, 256), 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Layouts, MeterTest,
  ::testing::Values(
    MeterCase{"StereoStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 0.0f, 0.0f},
    MeterCase{"GainsMoveThePeaks", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 6.0f, -10.0f},
    MeterCase{"MonoIn", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), -3.0f, 0.0f},
    MeterCase{"MonoOutClearsTheSecondChannel", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), 0.0f,
              4.0f}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorFixture, EmptyBlockPublishesNoInputAndKeepsTheGateGain)
{
  processor->prepareToPlay(kRate, 64);
  setParameter(*processor, "gate", -12.0f);
  // A sine at 0.001 amplitude is far below the -12 dB threshold, so the gate closes. A gain below
  // 0.5 can then be told apart from the open default.
  processInBlocks(*processor, sine(1000.0, 0.001, kRate, 640), sine(1000.0, 0.001, kRate, 640), 64);
  const float gain = processor->gateGain;
  ASSERT_LT(gain, 0.5f);
  juce::AudioBuffer<float> empty(2, 0);
  juce::MidiBuffer midi;
  // A block with zero samples must reset both peaks to 0 and leave the gate state untouched.
  processor->processBlock(empty, midi);
  EXPECT_EQ(processor->inputPeak.load(), 0.0f);
  EXPECT_EQ(processor->outputPeak.load(), 0.0f);
  EXPECT_EQ(processor->gateGain.load(), gain);
}

// ---------------------------------------------------------------------------
// Long host blocks and failing models

TEST_F(ProcessorFixture, LongHostBlocksGiveTheOutputOfTheirSections)
{
  const auto model = writeModel("amp.zyl", 0.7f);
  // A 300-sample response with taps at 0, 120 and 299.
  std::vector<float> ir(300, 0.0f);
  ir[0] = 1.0f;
  ir[120] = -0.4f;
  ir[299] = 0.2f;
  zyl_test::writeWav(dir.path() / "cab.wav", {}, ir);

  // A note, a quiet stretch that the gate closes on, and a second note.
  const auto left = concat({sine(196.0, 0.4, kRate, 9000), noise(0.0005, 9000, 7), sine(330.0, 0.3, kRate, 9000)});
  const auto right = concat({noise(0.05, 9000, 3), noise(0.0005, 9000, 9), sine(110.0, 0.2, kRate, 9000)});
  const int prepared = 512;
  // 2000 samples split as 512 + 512 + 512 + 464. The final host block is 1000 samples, split as
  // 512 + 488.
  const int hostBlock = 2000; // sections of 512, 512, 512 and 464

  // Both processors get the same model, cabinet, knobs and prepared size, so any output difference
  // comes only from how blocks are split.
  const auto setUp = [&](ZYLPlayerProcessor& p)
  {
    ASSERT_TRUE(p.loadModel(model));
    ASSERT_TRUE(p.loadIR(file("cab.wav")));
    setParameter(p, "gate", -50.0f);
    setParameter(p, "input", 4.0f);
    setParameter(p, "bass", 5.0f);
    setParameter(p, "mid", -4.0f);
    setParameter(p, "treble", 3.0f);
    setParameter(p, "presence", -6.0f);
    setParameter(p, "output", -3.0f);
    p.prepareToPlay(kRate, prepared);
  };

  ZYLPlayerProcessor sections;
  setUp(*processor);
  setUp(sections);

  juce::MidiBuffer midi;
  const int n = static_cast<int>(left.size());
  for (int start = 0; start < n; start += hostBlock)
  {
    // The tuner switches on for a while, between blocks as a host would.
    const float tuner = (start / hostBlock) % 9 == 4 ? 1.0f : 0.0f;
    setParameter(*processor, "tunerOn", tuner);
    setParameter(sections, "tunerOn", tuner);

    const int length = std::min(hostBlock, n - start);
    juce::AudioBuffer<float> whole(2, length);
    whole.copyFrom(0, 0, left.data() + start, length);
    whole.copyFrom(1, 0, right.data() + start, length);
    processor->processBlock(whole, midi);

    // The twin gets the host block in pieces no longer than the prepared size. Every piece must
    // match the long block's output to the bit.
    for (int s = 0; s < length; s += prepared)
    {
      const int m = std::min(prepared, length - s);
      juce::AudioBuffer<float> piece(2, m);
      piece.copyFrom(0, 0, left.data() + start + s, m);
      piece.copyFrom(1, 0, right.data() + start + s, m);
      sections.processBlock(piece, midi);
      for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < m; ++i)
          ASSERT_EQ(whole.getSample(ch, s + i), piece.getSample(ch, i)) << "channel " << ch << " sample " << start + s + i;
    }
    EXPECT_EQ(processor->gateGain.load(), sections.gateGain.load());
    EXPECT_EQ(processor->outputPeak.load(), sections.outputPeak.load());
    EXPECT_EQ(processor->inputPeak.load(), sections.inputPeak.load());
  }
  // The model still reports the prepared size as its frame limit after host blocks four times
  // longer.
  EXPECT_EQ(currentModel(*processor)->maxFrames, prepared);
  EXPECT_EQ(processor->analysePitchHz(), sections.analysePitchHz());
}

struct ThrowCase
{
  const char* name;
  // True makes the faulty model throw something that is not a standard exception.
  bool throwsInt;
  const char* message;
};

class ThrowingModelTest : public ProcessorFixture, public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(ThrowingModelTest, GivesASilentBlockAndLeavesPlayWithItsMessage)
{
  ASSERT_TRUE(processor->loadModel(
    writeModel("bad.zyl", 0.5f,
               plugin_test::faultyInPlay({{"throw_in_process", true}, {"throw_int", GetParam().throwsInt}}))));
  processor->prepareToPlay(kRate, 64);
  // A block longer than the prepared size, so the failure happens on the path that splits long
  // blocks.
  const auto x = sine(440.0, 0.3, kRate, 200); // longer than the prepared size
  juce::AudioBuffer<float> buffer(2, 200);
  buffer.copyFrom(0, 0, x.data(), 200);
  buffer.copyFrom(1, 0, x.data(), 200);
  juce::MidiBuffer midi;
  // The exception must not leave processBlock. The whole block, including the part after the
  // failing section, comes out silent.
  EXPECT_NO_THROW(processor->processBlock(buffer, midi));
  EXPECT_EQ(buffer.getMagnitude(0, 200), 0.0f);
  EXPECT_EQ(buffer.getMagnitude(1, 200), 0.0f);
  EXPECT_EQ(processor->outputPeak.load(), 0.0f);

  // The failed model is taken out of play, so later blocks run without one.
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().lastError, GetParam().message);
  // The model's name stays: it names what was loaded last.
  EXPECT_EQ(processor->getLoadState().modelName, "bad");

  // Without a model the chain plays on.
  const auto after = processInBlocks(*processor, x, x, 64);
  // Without a model, samples 100..199 of a 0.3-amplitude sine pass at more than 0.2.
  EXPECT_GT(after.getMagnitude(0, 100, 100), 0.2f);

  // A good load clears the message.
  ASSERT_TRUE(processor->loadModel(writeModel("good.zyl", 0.5f)));
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  EXPECT_TRUE(processor->modelLoaded);
}

INSTANTIATE_TEST_SUITE_P(Failures, ThrowingModelTest,
                         ::testing::Values(ThrowCase{"StandardException", false, "PluginTest: process failed"},
                                           ThrowCase{"AnythingElse", true, "The model failed while processing audio."}),
                         [](const auto& info) { return std::string(info.param.name); });

// NaN and inf, from the host or from a model, never leave the plug-in and never
// settle in the gate's or the tone stack's memory.
TEST_F(ProcessorFixture, NonFiniteSamplesBecomeSilenceAndLeaveNoTrace)
{
  processor->prepareToPlay(kRate, 64);
  auto& apvts = processor->apvts;
  // A bass boost gives the tone stack a response that is not flat, so its filter memory would
  // carry non-finite values into the next block.
  apvts.getParameter("bass")->setValueNotifyingHost(apvts.getParameter("bass")->convertTo0to1(6.0f));
  const auto x = sine(440.0, 0.3, kRate, 64);
  auto poisoned = x;
  // A NaN and a negative infinity placed inside one block.
  poisoned[5] = std::numeric_limits<float>::quiet_NaN();
  poisoned[9] = -std::numeric_limits<float>::infinity();
  const auto first = processInBlocks(*processor, poisoned, poisoned, 64);
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(std::isfinite(first.getSample(0, i))) << i;
  const auto next = processInBlocks(*processor, x, x, 64);
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(std::isfinite(next.getSample(0, i))) << i;
  // The next clean block is audible and finite, so neither the gate nor the filters kept the bad
  // values.
  EXPECT_GT(next.getMagnitude(0, 0, 64), 0.1f);

  // A model whose output is not finite leaves play with a message; its block
  // is silent, and the chain plays on without it.
  ASSERT_TRUE(processor->loadModel(writeModel("nan.zyl", 0.5f, plugin_test::faultyInPlay({{"emit_nonfinite", true}}))));
  // Prepares again after loading the faulty model, before any audio runs.
  processor->prepareToPlay(kRate, 64);
  for (int block = 0; block < 3; ++block)
  {
    const auto out = processInBlocks(*processor, x, x, 64);
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(std::isfinite(out.getSample(c, i))) << block << " " << c << " " << i;
    // The first block after the load is silent, because the model's non-finite output is replaced.
    // Later blocks play without the model.
    if (block == 0)
      EXPECT_EQ(out.getMagnitude(0, 0, 64), 0.0f);
    else
      EXPECT_GT(out.getMagnitude(0, 0, 64), 0.05f);
    EXPECT_TRUE(std::isfinite(processor->outputPeak.load()));
  }
  EXPECT_EQ(currentModel(*processor), nullptr);
  // The message must contain this phrase.
  EXPECT_NE(processor->getLoadState().lastError.indexOf("taken out of play"), -1);
}

TEST_F(ProcessorFixture, FailedModelsMessageSurvivesAnImpulseResponseLoad)
{
  ASSERT_TRUE(
    processor->loadModel(writeModel("bad.zyl", 0.5f, plugin_test::faultyInPlay({{"throw_in_process", true}}))));
  processor->prepareToPlay(kRate, 64);
  // One block runs the faulty model, which fails and sets the message before the cabinet loads.
  processInBlocks(*processor, sine(440.0, 0.3, kRate, 64), sine(440.0, 0.3, kRate, 64), 64);
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {1.0f, 0.5f});
  ASSERT_TRUE(processor->loadIR(file("cab.wav")));
  // Loading a cabinet must not replace the model's failure message.
  EXPECT_EQ(processor->getLoadState().lastError, "PluginTest: process failed");
}

} // namespace
