// Every model of the table (models.cpp) through the same checks, at the
// sample rates hosts use and at block sizes from 1 to the maximum: the output
// does not depend on how the signal is cut into blocks; a model reset again
// plays like a fresh one; process after Reset allocates, frees and locks
// nothing; no NaN, infinity or subnormal leaves the model; prewarm leaves the
// state that the same count of silent samples leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "builders/signals.h"
#include "conformance/models.h"
#include "model/get_dsp.h"
#include "support/audio_thread.h"
#include "support/model_runner.h"
#include "support/temp_dir.h"

namespace
{
using zyl_conformance::BlockSplit;
using zyl_conformance::ModelRow;

using zyl_test::Signal;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr int kMaxBlock = 1024;
constexpr int kBlockSizes[] = {1, 7, 64, kMaxBlock};
// Enough for several maximum blocks and an odd remainder.
constexpr std::size_t kFrames = 2 * kMaxBlock + 301;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

class Conformance : public ::testing::TestWithParam<ModelRow>
{
protected:
  void SetUp() override
  {
    const ModelRow& row = GetParam();
    if (row.large && kSanitized)
      GTEST_SKIP() << "a large model, left out of the sanitizer builds";
    path_ = dir_.write("model" + std::string(row.extension), row.contents());
  }

  // A fresh model, not reset.
  std::unique_ptr<zyl::DSP> load(bool prewarm = true) const
  {
    zyl::DspLoadOptions options;
    options.prewarm_on_reset = prewarm;
    return zyl::get_dsp(path_, options);
  }

  // The same mono signal on every input channel, each a little quieter and
  // later than the one before, so that channels differ.
  static Signal inputs(const zyl::DSP& model, const std::vector<float>& mono)
  {
    Signal s(static_cast<std::size_t>(model.in_channels), std::vector<double>(mono.size(), 0.0));
    for (std::size_t c = 0; c < s.size(); ++c)
      for (std::size_t t = c * 3; t < mono.size(); ++t)
        s[c][t] = (1.0 - 0.25 * static_cast<double>(c)) * mono[t - c * 3];
    return s;
  }

  static Signal play(zyl::DSP& model, const Signal& input, const std::vector<int>& blocks)
  {
    return zyl_test::run_in_blocks(model, input, blocks);
  }

  static Signal silence(const zyl::DSP& model, std::size_t frames)
  {
    return Signal(static_cast<std::size_t>(model.in_channels), std::vector<double>(frames, 0.0));
  }

  // The first frame where the two differ by more than the tolerance, as text;
  // empty when they agree.
  static std::string difference(const Signal& actual, const Signal& expected, double tolerance)
  {
    if (actual.size() != expected.size())
      return "channel counts differ";
    for (std::size_t c = 0; c < actual.size(); ++c)
      for (std::size_t t = 0; t < actual[c].size(); ++t)
      {
        const double a = actual[c][t], e = expected[c][t];
        const bool same = tolerance == 0.0 ? (a == e || (std::isnan(a) && std::isnan(e)))
                                           : std::fabs(a - e) <= tolerance;
        if (!same)
        {
          char text[160];
          std::snprintf(text, sizeof(text), "channel %zu frame %zu: %.9g instead of %.9g (%.3g apart)", c, t, a, e,
                        std::fabs(a - e));
          return text;
        }
      }
    return {};
  }

  // What the row allows between two block splits of the same signal.
  static double split_tolerance(const Signal& reference)
  {
    return GetParam().split == BlockSplit::Exact ? 0.0 : 1e-5 * (1.0 + zyl_test::max_abs(reference));
  }

  zyl_test::TempDir dir_;
  std::filesystem::path path_;
};

std::vector<float> test_material(double rate)
{
  return zyl_builders::pluck(rate, static_cast<double>(kFrames) / rate);
}

TEST_P(Conformance, OutputDoesNotDependOnTheBlockSizes)
{
  for (double rate : kRates)
  {
    SCOPED_TRACE("at " + std::to_string(static_cast<int>(rate)) + " Hz");
    auto reference_model = load();
    reference_model->Reset(rate, kMaxBlock);
    const Signal input = inputs(*reference_model, test_material(rate));
    const Signal reference = play(*reference_model, input, {kMaxBlock});
    ASSERT_GT(zyl_test::max_abs(reference), 0.0) << "the model is silent: the check would prove nothing";
    const double tolerance = split_tolerance(reference);

    for (int block : kBlockSizes)
    {
      // Sized for exactly these blocks.
      auto model = load();
      model->Reset(rate, block);
      EXPECT_EQ(difference(play(*model, input, {block}), reference, tolerance), "") << "blocks of " << block;
    }
    // Sized for the maximum, blocks of every length up to it.
    auto model = load();
    model->Reset(rate, kMaxBlock);
    EXPECT_EQ(difference(play(*model, input, {5, kMaxBlock, 1, 64, 17, 1000, 2, 129, 7}), reference, tolerance), "")
      << "mixed blocks";
  }
}

TEST_P(Conformance, ResetAgainPlaysLikeAFreshModel)
{
  for (double rate : kRates)
  {
    SCOPED_TRACE("at " + std::to_string(static_cast<int>(rate)) + " Hz");
    auto fresh = load();
    fresh->Reset(rate, kMaxBlock);
    const Signal input = inputs(*fresh, test_material(rate));
    const Signal expected = play(*fresh, input, {64});
    // A model whose state never settles exactly (an LSTM's) keeps a trace of
    // what it played before Reset, within the row's settle tolerance.
    const double tolerance = std::max(GetParam().settle_tolerance, split_tolerance(expected));

    // Reset twice in a row.
    auto twice = load();
    twice->Reset(rate, kMaxBlock);
    twice->Reset(rate, kMaxBlock);
    EXPECT_EQ(difference(play(*twice, input, {64}), expected, 0.0), "") << "reset twice";

    // Reset after playing, at another rate and block size, then at this one.
    auto used = load();
    used->Reset(rate, kMaxBlock);
    play(*used, inputs(*used, zyl_builders::noise(kFrames, 3, 0.8f)), {kMaxBlock});
    used->Reset(rate == 48000.0 ? 96000.0 : 48000.0, 64);
    play(*used, inputs(*used, zyl_builders::noise(500, 4, 0.8f)), {64});
    used->Reset(rate, kMaxBlock);
    EXPECT_EQ(difference(play(*used, input, {64}), expected, tolerance), "") << "reset after playing";
  }
}

TEST_P(Conformance, ProcessAfterResetAllocatesFreesAndLocksNothing)
{
  ZYL_SKIP_WITHOUT_AUDIO_THREAD_CHECKS();
  auto model = load();
  const Signal input = inputs(*model, zyl_builders::noise(kMaxBlock, 5, 0.5f));
  Signal output(static_cast<std::size_t>(model->out_channels), std::vector<double>(kMaxBlock, 0.0));
  std::vector<double*> in_ptrs, out_ptrs;
  Signal in = input;
  for (auto& row : in)
    in_ptrs.push_back(row.data());
  for (auto& row : output)
    out_ptrs.push_back(row.data());
  for (double rate : {48000.0, 192000.0})
    for (int reset = 1; reset <= 2; ++reset)
    {
      model->Reset(rate, kMaxBlock);
      zyl_test::AudioThreadScope audio;
      for (int n : {kMaxBlock, 1, 7, 64, 0, 129, 1000, kMaxBlock, 33})
        model->process(in_ptrs.data(), out_ptrs.data(), n);
      EXPECT_EQ(audio.violations(), "") << "at " << rate << " Hz after Reset " << reset;
    }
}

TEST_P(Conformance, OutputIsFiniteAndNeverSubnormal)
{
  for (double rate : kRates)
  {
    const std::size_t frames = kFrames;
    const struct
    {
      const char* name;
      std::vector<float> signal;
    } materials[] = {
      {"silence", std::vector<float>(frames, 0.0f)},
      {"plucked strings", test_material(rate)},
      {"full-scale square wave", zyl_builders::square(frames, rate, 110.0)},
      // A loud burst, then silence long enough for the model's state to decay.
      {"silence after a loud burst", zyl_builders::bursts(frames, 300, frames)},
    };
    for (const auto& material : materials)
    {
      SCOPED_TRACE(std::string(material.name) + " at " + std::to_string(static_cast<int>(rate)) + " Hz");
      auto model = load();
      model->Reset(rate, 64);
      const Signal out = play(*model, inputs(*model, material.signal), {64});
      int bad = 0;
      for (std::size_t c = 0; c < out.size() && bad < 3; ++c)
        for (std::size_t t = 0; t < out[c].size() && bad < 3; ++t)
        {
          // Subnormal as the host's floats would hold it, or as a double.
          const double v = out[c][t];
          if (!std::isfinite(v) || (v != 0.0 && std::fabs(v) < FLT_MIN))
          {
            ADD_FAILURE() << "channel " << c << " frame " << t << ": " << v;
            ++bad;
          }
        }
    }
  }
}

TEST_P(Conformance, PrewarmLeavesTheStateOfItsCountOfSilence)
{
  constexpr int kBlock = 64;
  for (double rate : kRates)
  {
    SCOPED_TRACE("at " + std::to_string(static_cast<int>(rate)) + " Hz");
    auto prewarmed = load(true);
    const int count = prewarmed->GetPrewarmSamples();
    ASSERT_GE(count, 0);
    prewarmed->Reset(rate, kBlock);
    const Signal input = inputs(*prewarmed, test_material(rate));
    const Signal expected = play(*prewarmed, input, {kBlock});

    // Prewarm runs whole blocks of silence: ceil(count / block) of them.
    const std::size_t warm = (static_cast<std::size_t>(count) + kBlock - 1) / kBlock * kBlock;
    auto fed = load(false);
    fed->Reset(rate, kBlock);
    play(*fed, silence(*fed, warm), {kBlock});
    const double tolerance = split_tolerance(expected);
    EXPECT_EQ(difference(play(*fed, input, {kBlock}), expected, tolerance), "")
      << "after " << warm << " silent samples";

    // The count is enough: far more silence leaves the same state.
    auto settled = load(false);
    settled->Reset(rate, kBlock);
    play(*settled, silence(*settled, warm + 8 * 4096), {kBlock});
    EXPECT_EQ(difference(play(*settled, input, {kBlock}), expected,
                         std::max(tolerance, GetParam().settle_tolerance)),
              "")
      << "after " << warm + 8 * 4096 << " silent samples";
  }
}

INSTANTIATE_TEST_SUITE_P(Models, Conformance, ::testing::ValuesIn(zyl_conformance::model_rows()),
                         [](const ::testing::TestParamInfo<ModelRow>& info) { return info.param.name; });

} // namespace
