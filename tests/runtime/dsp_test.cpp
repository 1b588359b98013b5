/*
 * Tests the zyl::DSP base class: constructor checks, a pass-through process, Reset with
 * prewarming, buffer sizing, the loudness and level accessors, and the per-thread default set by
 * ScopedPrewarmOnResetDefault. ProbeModel overrides process and SetMaxBufferSize to record every
 * block length and every requested size. It still forwards the size to the base, so the tests can
 * see in what order and with what arguments Reset, prewarm and ResetAndPrewarm drive the virtual
 * operations.
 */
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "model/dsp.h"

namespace
{

// Records how the base class drives the virtual operations.
class ProbeModel : public zyl::DSP
{
public:
  ProbeModel(int in = 1, int out = 1, int prewarmSamples = 0)
  : zyl::DSP(in, out, 48000.0)
  , prewarmSamples_(prewarmSamples)
  {
  }

  // Records each block's frame count, then checks that every input sample is zero unless
  // checkSilence is off.
  void process(double** input, double** output, int num_frames) override
  {
    blocks.push_back(num_frames);
    if (!checkSilence)
      return;
    bool silent = true;
    for (int c = 0; c < in_channels; ++c)
      for (int i = 0; i < num_frames; ++i)
        silent = silent && input[c][i] == 0.0;
    allInputSilent = allInputSilent && silent;
    (void)output;
  }
  int GetPrewarmSamples() override { return prewarmSamples_; }
  // Forwards to the base after recording, so max_buffer_size still follows each call.
  void SetMaxBufferSize(int size) override
  {
    sizes.push_back(size);
    zyl::DSP::SetMaxBufferSize(size);
  }

  std::vector<int> blocks;
  std::vector<int> sizes;
  bool allInputSilent = true;
  bool checkSilence = true;

private:
  int prewarmSamples_;
};

TEST(DSP, ChannelCountsMustBePositive)
{
  // A zero or negative count on either side throws.
  for (const auto& counts : {std::pair{0, 1}, std::pair{1, -1}, std::pair{-3, 0}})
  {
    try
    {
      zyl::DSP model(counts.first, counts.second, -1.0);
      ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "Channel counts must be positive");
    }
  }
}

TEST(DSP, InitialState)
{
  zyl::DSP model(1, 2, -1.0);
  EXPECT_EQ(model.expected_sample_rate, -1.0);
  EXPECT_FALSE(model.has_external_sample_rate);
  EXPECT_EQ(model.external_sample_rate, -1.0);
  EXPECT_EQ(model.max_buffer_size, 0);
  EXPECT_TRUE(model.GetPrewarmOnReset());
  EXPECT_EQ(model.GetPrewarmSamples(), 0);
  EXPECT_FALSE(model.SupportsArbitrarySampleRate());
}

TEST(DSP, BaseProcessCopiesSharedChannelsAndZeroesTheRest)
{
  std::vector<double> a{1, 2, 3}, b{4, 5, 6}, outA(3, 9.0), outB(3, 9.0);
  double* in2[] = {a.data(), b.data()};
  double* out1[] = {outA.data()};
  // With two inputs and one output, only the first input is copied.
  zyl::DSP(2, 1, -1.0).process(in2, out1, 3);
  EXPECT_EQ(outA, (std::vector<double>{1, 2, 3}));

  double* in1[] = {b.data()};
  double* out2[] = {outA.data(), outB.data()};
  // With one input and two outputs, the extra output is zeroed.
  zyl::DSP(1, 2, -1.0).process(in1, out2, 3);
  EXPECT_EQ(outA, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(outB, (std::vector<double>{0, 0, 0}));

  std::vector<double> untouched(3, 7.0);
  double* outU[] = {untouched.data(), untouched.data()};
  // Zero frames leave the outputs as they were.
  zyl::DSP(1, 2, -1.0).process(in1, outU, 0);
  EXPECT_EQ(untouched, (std::vector<double>{7, 7, 7}));

  // In place.
  double* inPlace[] = {a.data()};
  zyl::DSP(1, 1, -1.0).process(inPlace, inPlace, 3);
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
}

TEST(DSP, PrewarmRunsWholeBlocksOfSilence)
{
  // Prewarm runs whole blocks of maxBuffer until prewarmSamples are covered, for example 130
  // samples at 64 gives three blocks. 1 sample still runs one full block, and zero or negative
  // counts run none.
  const struct
  {
    int prewarmSamples;
    int maxBuffer;
    std::vector<int> blocks;
  } cases[] = {
    {5000, 4096, {4096, 4096}}, {4096, 4096, {4096}}, {1, 4096, {4096}},
    {0, 4096, {}},              {-5, 64, {}},         {130, 64, {64, 64, 64}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.prewarmSamples);
    ProbeModel model(2, 1, c.prewarmSamples);
    model.Reset(48000.0, c.maxBuffer);
    EXPECT_EQ(model.blocks, c.blocks);
    EXPECT_TRUE(model.allInputSilent);
    // Reset records the host rate as external_sample_rate whether or not prewarm runs.
    EXPECT_TRUE(model.has_external_sample_rate);
    EXPECT_EQ(model.external_sample_rate, 48000.0);
  }
}

TEST(DSP, PrewarmSizesANeverSizedModelFor4096)
{
  // prewarm on a model never sized asks for 4096 frames, even with no prewarm samples.
  ProbeModel unsizedNoPrewarm(1, 1, 0);
  unsizedNoPrewarm.prewarm();
  EXPECT_EQ(unsizedNoPrewarm.sizes, std::vector<int>{4096});

  ProbeModel zeroReset(1, 1, 10);
  // Reset with size 0 sizes the model to 0, then prewarm resizes it to 4096 and covers 10 samples
  // with one block.
  zeroReset.Reset(48000.0, 0);
  EXPECT_EQ(zeroReset.sizes, (std::vector<int>{0, 4096}));
  EXPECT_EQ(zeroReset.max_buffer_size, 4096);
  EXPECT_EQ(zeroReset.blocks, std::vector<int>{4096});
}

TEST(DSP, PrewarmOffSizesAndProcessesNothing)
{
  ProbeModel model(1, 1, 5000);
  // With prewarm off, Reset still sizes the buffer but processes nothing.
  model.SetPrewarmOnReset(false);
  model.Reset(44100.0, 256);
  EXPECT_EQ(model.max_buffer_size, 256);
  EXPECT_TRUE(model.blocks.empty());
}

TEST(DSP, PrewarmCountNearIntMaxEnds)
{
  // A 32-bit running count of 2^20-frame blocks passes INT_MAX and wraps.
  ProbeModel model(1, 1, INT_MAX);
  // Scanning is skipped, as these blocks hold about two billion samples.
  model.checkSilence = false;
  model.SetPrewarmOnReset(false);
  model.Reset(48000.0, 1 << 20);
  model.prewarm();
  // INT_MAX is 2^31 - 1, so 2^20-frame blocks need 2048 to cover it, and the loop must stop there.
  EXPECT_EQ(model.blocks.size(), 2048u);
}

TEST(DSP, NegativeMaximumBufferSizeIsRejected)
{
  ProbeModel model(1, 1, 10);
  model.Reset(48000.0, 64);
  // Negative sizes throw and leave the earlier size of 64.
  EXPECT_THROW(model.Reset(48000.0, -1), std::invalid_argument);
  EXPECT_THROW(model.SetMaxBufferSize(-64), std::invalid_argument);
  EXPECT_EQ(model.max_buffer_size, 64);
}

class ThrowingResetModel : public ProbeModel
{
public:
  // Throws from the sizing step so ResetAndPrewarm fails partway.
  void SetMaxBufferSize(int) override { throw std::runtime_error("cannot size"); }
};

TEST(DSP, ResetAndPrewarmForcesPrewarmOnceAndRestoresTheFlag)
{
  ProbeModel model(1, 1, 100);
  model.SetPrewarmOnReset(false);
  // 100 samples at 64 frames take two blocks even though the flag was off; the flag is restored
  // afterwards, and on the throwing path as well.
  model.ResetAndPrewarm(48000.0, 64);
  EXPECT_EQ(model.blocks, (std::vector<int>{64, 64}));
  EXPECT_FALSE(model.GetPrewarmOnReset());

  ThrowingResetModel throwing;
  throwing.SetPrewarmOnReset(false);
  EXPECT_THROW(throwing.ResetAndPrewarm(48000.0, 64), std::runtime_error);
  EXPECT_FALSE(throwing.GetPrewarmOnReset());
}

TEST(DSP, LoudnessAndLevels)
{
  zyl::DSP model(1, 1, -1.0);
  try
  {
    // Loudness that was never set throws instead of returning a default.
    model.GetLoudness();
    FAIL();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Asked for loudness of a model that doesn't know how loud it is!");
  }
  EXPECT_EQ(model.GetInputLevel(), 0.0);
  EXPECT_FALSE(model.HasInputLevel());
  model.SetLoudness(-18.5);
  model.SetInputLevel(12.3);
  model.SetOutputLevel(-4.0);
  EXPECT_EQ(model.GetLoudness(), -18.5);
  // The input level is stored as a float, so 12.3 reads back as 12.300000190734863.
  EXPECT_EQ(model.GetInputLevel(), 12.300000190734863);
  EXPECT_TRUE(model.HasInputLevel());
  EXPECT_EQ(model.GetOutputLevel(), -4.0);
  EXPECT_TRUE(model.HasOutputLevel());
}

TEST(ScopedPrewarmOnResetDefault, IsPerThreadAndNests)
{
  {
    // The override nests and restores on scope exit, and a new thread still sees the default of
    // true.
    const zyl::ScopedPrewarmOnResetDefault off(false);
    EXPECT_FALSE(zyl::DSP(1, 1, -1.0).GetPrewarmOnReset());
    {
      const zyl::ScopedPrewarmOnResetDefault on(true);
      EXPECT_TRUE(zyl::DSP(1, 1, -1.0).GetPrewarmOnReset());
    }
    EXPECT_FALSE(zyl::DSP(1, 1, -1.0).GetPrewarmOnReset());

    bool otherThread = false;
    std::thread([&] { otherThread = zyl::DSP(1, 1, -1.0).GetPrewarmOnReset(); }).join();
    EXPECT_TRUE(otherThread);
  }
  EXPECT_TRUE(zyl::DSP(1, 1, -1.0).GetPrewarmOnReset());
}

} // namespace
