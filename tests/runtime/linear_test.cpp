/*
 * Tests the Linear model, FIR convolution over one or several channels with optional output
 * biases, run by a direct engine or a tiered partitioned-FFT engine. The tests cover config
 * parsing, the automatic choice by tap count, weight layouts and FFT tier layouts. They compare
 * both engines with a double-precision convolution and check the Catmull-Rom resampling on Reset.
 * They also cover which Resets are refused and that a refused one leaves the model unchanged.
 * Prewarm, buffer limits and allocation-free processing are tested too, using block runners and
 * noise from the test support code.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/linear.h"
#include "model/get_dsp.h"
#include "model/linear.h"
#include "support/alloc_counter.h"
#include "support/error_text.h"
#include "support/model_runner.h"

namespace
{

using zyl::Linear;
using zyl::LinearImplementation;
using zyl_test::Signal;

// Deterministic per seed. A nonzero decay shapes the taps with exp(-decay * i): with decay 3 /
// taps the last tap is scaled by about e^-3, or 0.05.
std::vector<float> seeded_taps(int count, unsigned seed, float decay = 0.0f)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> taps(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    taps[static_cast<std::size_t>(i)] = dist(rng) * std::exp(-decay * static_cast<float>(i));
  return taps;
}

// One seed gives the same noise of amplitude 1 on every run.
Signal seeded_signal(int channels, int frames, unsigned seed)
{
  return zyl_test::uniform_noise(channels, frames, seed, 1.0);
}

// The convolution written from its definition, in double precision over the
// float-rounded input: lane routing, biases and all.
Signal reference_convolution(const std::vector<std::vector<float>>& responses, const std::vector<float>& biases,
                             int in_channels, int out_channels, const Signal& input)
{
  // All input channels share the first channel's length.
  const std::size_t frames = input[0].size();
  Signal out(static_cast<std::size_t>(out_channels), std::vector<double>(frames));
  // Each output starts at its bias, and convolution sums are added on top.
  for (int c = 0; c < out_channels; ++c)
    std::fill(out[c].begin(), out[c].end(), biases[static_cast<std::size_t>(c)]);
  // One lane per channel of the wider side: 1 in and 2 out gives 2 lanes, each reading input 0
  // through its own response into its own output.
  const int lanes = std::max(in_channels, out_channels);
  for (int j = 0; j < lanes; ++j)
  {
    // A single response serves every lane, as with equal channel counts.
    const auto& h = responses[responses.size() == 1 ? 0 : static_cast<std::size_t>(j)];
    const auto& x = input[in_channels == 1 ? 0 : static_cast<std::size_t>(j)];
    auto& y = out[out_channels == 1 ? 0 : static_cast<std::size_t>(j)];
    for (std::size_t t = 0; t < frames; ++t)
    {
      double sum = 0.0;
      // k <= t treats everything before the first sample as zero, so the model must output from
      // its first sample with no latency.
      for (std::size_t k = 0; k < h.size() && k <= t; ++k)
        sum += static_cast<double>(h[k]) * static_cast<double>(static_cast<float>(x[t - k]));
      y[t] += sum;
    }
  }
  return out;
}

// Weights are laid out as every response in order, then the biases; the tap count comes from the
// first response and bias is on exactly when values are given.
std::unique_ptr<Linear> make_linear(int in, int out, const std::vector<std::vector<float>>& responses,
                                    const std::vector<float>& bias_values, LinearImplementation implementation,
                                    double rate = 48000.0)
{
  std::vector<float> weights;
  for (const auto& r : responses)
    weights.insert(weights.end(), r.begin(), r.end());
  weights.insert(weights.end(), bias_values.begin(), bias_values.end());
  return std::make_unique<Linear>(in, out, static_cast<int>(responses[0].size()), !bias_values.empty(), weights, rate,
                                  implementation);
}

using zyl_test::error_of;

// ---------------------------------------------------------------------------
// Configuration

TEST(LinearConfig, ImplementationWordsInAnyCase)
{
  // Matching ignores case; "legacy" and "old" name Direct, and both the hyphen and underscore
  // spellings of partitioned FFT name FFT.
  const struct
  {
    const char* word;
    LinearImplementation expected;
  } cases[] = {
    {"auto", LinearImplementation::Auto},          {"AUTO", LinearImplementation::Auto},
    {"direct", LinearImplementation::Direct},      {"LEGACY", LinearImplementation::Direct},
    {"Old", LinearImplementation::Direct},         {"FFT", LinearImplementation::FFT},
    {"Partitioned-fft", LinearImplementation::FFT}, {"partitioned_FFT", LinearImplementation::FFT},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zyl::linear::parse_implementation(c.word), c.expected) << c.word;

  // Surrounding or inner spaces are not accepted, and the refusal echoes the word as given.
  for (const char* word : {"fast", "", "fft ", "Partitioned FFT"})
    EXPECT_EQ(error_of([&] { zyl::linear::parse_implementation(word); }),
              std::string("Unsupported Linear implementation: ") + word);

  EXPECT_EQ(zyl::linear::implementation_to_string(LinearImplementation::Auto), "auto");
  EXPECT_EQ(zyl::linear::implementation_to_string(LinearImplementation::Direct), "direct");
  EXPECT_EQ(zyl::linear::implementation_to_string(LinearImplementation::FFT), "fft");
  // An enum value outside the three is refused.
  EXPECT_EQ(error_of([] { zyl::linear::implementation_to_string(static_cast<LinearImplementation>(3)); }),
            "Unsupported Linear implementation enum");
}

TEST(LinearConfig, KeysDefaultsAndErrors)
{
  // 12.9 is read through the int conversion and becomes 12; unknown keys are ignored and channel
  // counts default to 1.
  const auto parsed = zyl::linear::parse_config_json(
    nlohmann::json::parse(R"({"receptive_field": 12.9, "bias": true, "implementation": "FFT", "other": 1})"));
  EXPECT_EQ(parsed.receptive_field, 12); // cut toward zero
  EXPECT_TRUE(parsed.bias);
  EXPECT_EQ(parsed.in_channels, 1);
  EXPECT_EQ(parsed.out_channels, 1);
  EXPECT_EQ(parsed.implementation, LinearImplementation::FFT);

  // The same form with an unsigned rate value; a missing implementation means Auto.
  const auto wav_form = zyl::linear::parse_config_json(
    nlohmann::json{{"bias", false}, {"in_channels", 1}, {"out_channels", 2}, {"receptive_field", 2048u}});
  EXPECT_EQ(wav_form.out_channels, 2);
  EXPECT_EQ(wav_form.receptive_field, 2048);
  EXPECT_EQ(wav_form.implementation, LinearImplementation::Auto);

  // Each missing required key is named in the error.
  EXPECT_NE(error_of([] { zyl::linear::parse_config_json(nlohmann::json{{"bias", false}}); }).find("receptive_field"),
            std::string::npos);
  EXPECT_NE(error_of([] { zyl::linear::parse_config_json(nlohmann::json{{"receptive_field", 3}}); }).find("bias"),
            std::string::npos);
  // Values of the wrong kind: the library's type errors.
  for (const char* text : {R"({"receptive_field": 3, "bias": 1})", R"({"receptive_field": "3", "bias": true})",
                           R"({"receptive_field": 3, "bias": true, "in_channels": "2"})",
                           R"({"receptive_field": 3, "bias": true, "implementation": 2})"})
    EXPECT_THROW(zyl::linear::parse_config_json(nlohmann::json::parse(text)), nlohmann::json::type_error) << text;
  EXPECT_THROW(zyl::linear::parse_config_json(nlohmann::json::array()), nlohmann::json::type_error);
  // 3e10 does not fit an int, so the range error of the int conversion surfaces.
  EXPECT_THROW(zyl::linear::parse_config_json(nlohmann::json{{"receptive_field", 3e10}, {"bias", true}}),
               std::length_error);
}

TEST(LinearConfig, RegisteredAndBuiltThroughTheFactory)
{
  zyl_builders::linear::Model m;
  m.receptive_field = 2;
  m.bias = true;
  m.implementation = "direct";
  zyl_builders::FileOptions options;
  options.sample_rate = 44100.0;
  // Receptive field 2 plus one bias makes three weights: taps 0.5 and 0.25, bias 0.125.
  auto model = zyl::get_dsp(zyl_builders::linear::model_file(m, std::vector<double>{0.5, 0.25, 0.125}, options));
  auto* linear = dynamic_cast<Linear*>(model.get());
  ASSERT_NE(linear, nullptr);
  EXPECT_EQ(linear->get_requested_implementation(), LinearImplementation::Direct);
  EXPECT_EQ(linear->expected_sample_rate, 44100.0);
  EXPECT_EQ(linear->get_biases(), std::vector<float>{0.125f});
}

// A declared rate must be one a host runs (or none): the responses are
// resampled to the host's rate and scaled by the ratio, so 1e40 Hz plays
// non-finite samples and 2147483647 Hz a one-tap gain of 44739. A rate that
// is not positive (other than -1, none) builds, and Reset refuses it as a
// training rate.
TEST(LinearConfig, DeclaredRateWithinWhatHostsRun)
{
  const double inf = std::numeric_limits<double>::infinity();
  const std::string not_positive = "Linear training sample rate must be finite and positive, or unknown (-1)";
  const struct
  {
    std::optional<double> rate;
    const char* shown; // in the parse's refusal; empty for a rate that builds
    bool reset_refuses = false;
  } cases[] = {
    {std::nullopt, ""},
    {-1.0, ""},
    {1000.0, ""},
    {44100.5, ""},
    {768000.0, ""},
    {999.5, "999.5"},
    {768000.5, "768000.5"},
    {0.0, "", true},
    {-2.0, "", true},
    {-1e40, "", true},
    {2147483647.0, "2147483647"},
    {1e40, "1e+40"},
    {inf, "inf"},
    {-inf, "", true},
    {std::nan(""), "", true},
  };
  zyl_builders::linear::Model m;
  m.receptive_field = 1;
  for (const auto& c : cases)
  {
    zyl_builders::FileOptions options;
    options.sample_rate = c.rate;
    const auto file = zyl_builders::linear::model_file(m, std::vector<double>{1.0}, options);
    const std::string label = c.rate ? std::to_string(*c.rate) : "none";
    // A non-empty shown value marks a rate the parse refuses, with that value printed in the
    // message.
    if (*c.shown != '\0')
    {
      EXPECT_EQ(error_of([&] { zyl::get_dsp(file); }),
                std::string("Linear declared sample rate of ") + c.shown + " Hz is outside 1000 to 768000 Hz")
        << label;
      continue;
    }
    auto model = zyl::get_dsp(file);
    if (!c.reset_refuses)
    {
      // An absent rate builds as -1, the same as an explicit -1.
      EXPECT_EQ(model->expected_sample_rate, c.rate.value_or(-1.0)) << label;
      EXPECT_NO_THROW(model->Reset(48000.0, 64)) << label;
      continue;
    }
    // Rates at or below zero, other than -1, and NaN pass the parse but make Reset throw
    // invalid_argument.
    try
    {
      model->Reset(48000.0, 64);
      ADD_FAILURE() << label << ": Reset accepted the rate";
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(e.what(), not_positive) << label;
    }
  }
}

// Up to 1024 taps Auto picks Direct, above it FFT. The head is 128 samples up to 8192 taps and 64
// beyond. The largest block doubles with the tap count and is capped at 8192.
TEST(LinearConfig, DispatchTable)
{
  const struct
  {
    int taps;
    LinearImplementation implementation;
    int head;
    int max_block;
  } rows[] = {
    {0, LinearImplementation::Direct, 128, 256},       {1024, LinearImplementation::Direct, 128, 256},
    {1025, LinearImplementation::FFT, 128, 512},       {2048, LinearImplementation::FFT, 128, 512},
    {4096, LinearImplementation::FFT, 128, 1024},      {8192, LinearImplementation::FFT, 128, 2048},
    {8193, LinearImplementation::FFT, 64, 4096},       {48000, LinearImplementation::FFT, 64, 4096},
    {240000, LinearImplementation::FFT, 64, 8192},     {2147483647, LinearImplementation::FFT, 64, 8192},
  };
  for (const auto& row : rows)
  {
    EXPECT_EQ(zyl::linear::select_implementation(row.taps), row.implementation) << row.taps;
    const auto plan = zyl::linear::select_fft_plan(row.taps);
    EXPECT_EQ(plan.head_size, row.head) << row.taps;
    EXPECT_EQ(plan.max_block_size, row.max_block) << row.taps;
  }
}

// ---------------------------------------------------------------------------
// Construction

// Weights, the responses and biases they give (every bias form), or the error.
TEST(Linear, WeightLayoutsAndBiasForms)
{
  // Equal channel counts share one response and one bias for every output. Mixed counts take
  // max(in, out) responses and one bias per output. For 1 in, 2 out with bias, weights 1..8 give
  // responses {1,2,3} and {4,5,6} and biases 7 and 8. Any other count is refused.
  const struct
  {
    int in, out, taps;
    bool bias;
    int weights;
    std::vector<float> biases; // empty: refused
    std::size_t responses;
  } cases[] = {
    {1, 1, 3, false, 3, {0.0f}, 1},
    {1, 1, 3, true, 4, {4.0f}, 1},
    {2, 2, 3, true, 4, {4.0f, 4.0f}, 1},
    {2, 2, 3, false, 3, {0.0f, 0.0f}, 1},
    {1, 2, 3, true, 8, {7.0f, 8.0f}, 2},
    {1, 2, 3, false, 6, {0.0f, 0.0f}, 2},
    {2, 1, 3, true, 7, {7.0f}, 2},
    {2, 1, 3, false, 6, {0.0f}, 2},
    {1, 1, 3, true, 3, {}, 0},  // bias missing
    {1, 1, 3, false, 4, {}, 0}, // one too many
    {1, 2, 3, true, 7, {}, 0},  // one bias per output
  };
  for (const auto& c : cases)
  {
    std::vector<float> weights(static_cast<std::size_t>(c.weights));
    for (int i = 0; i < c.weights; ++i)
      weights[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    SCOPED_TRACE(testing::Message() << c.in << " in, " << c.out << " out, " << c.weights << " weights");
    if (c.biases.empty())
    {
      EXPECT_EQ(error_of([&] { Linear(c.in, c.out, c.taps, c.bias, weights, 48000.0, LinearImplementation::Auto); }),
                "Linear parameter count does not match impulse responses and output biases");
      continue;
    }
    Linear model(c.in, c.out, c.taps, c.bias, weights, 48000.0, LinearImplementation::Auto);
    EXPECT_EQ(model.get_biases(), c.biases);
    ASSERT_EQ(model.get_responses().size(), c.responses);
    for (std::size_t r = 0; r < c.responses; ++r)
      EXPECT_EQ(model.get_responses()[r], std::vector<float>(weights.begin() + 3 * r, weights.begin() + 3 * r + 3));
  }

  // Three inputs and two outputs is neither equal nor one-sided.
  EXPECT_EQ(error_of([] { Linear(3, 2, 1, false, {1, 1, 1}, 48000.0, LinearImplementation::Auto); }),
            "Linear requires equal channel counts or one input/output channel");
  EXPECT_EQ(error_of([] { Linear(0, 1, 1, false, {1}, 48000.0, LinearImplementation::Auto); }),
            "Channel counts must be positive");
  // A negative tap count fails the parameter-count check.
  EXPECT_EQ(error_of([] { Linear(1, 1, -1, false, {}, 48000.0, LinearImplementation::Auto); }),
            "Linear parameter count does not match impulse responses and output biases");
}

TEST(Linear, AutomaticChoiceFollowsTheTapCount)
{
  const struct
  {
    int taps;
    LinearImplementation requested, active;
  } cases[] = {
    {1024, LinearImplementation::Auto, LinearImplementation::Direct},
    {1025, LinearImplementation::Auto, LinearImplementation::FFT},
    {5000, LinearImplementation::Direct, LinearImplementation::Direct},
    {5, LinearImplementation::FFT, LinearImplementation::FFT},
  };
  for (const auto& c : cases)
  {
    Linear model(1, 1, c.taps, false, std::vector<float>(static_cast<std::size_t>(c.taps), 0.1f), 48000.0,
                 c.requested);
    EXPECT_EQ(model.get_active_implementation(), c.active) << c.taps;
    // FFT state exists exactly when the FFT engine is active.
    EXPECT_EQ(model.get_fft_state() != nullptr, c.active == LinearImplementation::FFT) << c.taps;
  }

  // The choice follows the resampled length: 1000 taps at 48 kHz run direct,
  // 2000 at 96 kHz the FFT path, and back.
  Linear model(1, 1, 1000, false, std::vector<float>(1000, 0.1f), 48000.0, LinearImplementation::Auto);
  // 1000 taps resampled from 48 kHz to 96 kHz become 2000, past 1024, so Auto switches to FFT;
  // returning to 48 kHz drops the FFT state.
  model.Reset(96000.0, 64);
  EXPECT_EQ(model.get_active_implementation(), LinearImplementation::FFT);
  model.Reset(48000.0, 64);
  EXPECT_EQ(model.get_active_implementation(), LinearImplementation::Direct);
  EXPECT_EQ(model.get_fft_state(), nullptr);
}

// (offset, block size, partitions) of every tier, head and ring.
TEST(Linear, TierLayouts)
{
  // After the head, each tier starts where the previous one ends, at offset plus block times
  // partitions. For 1000 taps: 128 + 3 * 128 = 512, then 512 + 2 * 256 = 1024, which covers the
  // taps. In every row the ring is four times the largest block, or four times the head when there
  // are no tiers.
  struct Tier
  {
    int offset, block, partitions;
  };
  const struct
  {
    int taps;
    int head;
    std::vector<Tier> tiers;
    int ring;
  } cases[] = {
    {5, 5, {}, 20},
    {129, 128, {{128, 128, 1}}, 512},
    {1000, 128, {{128, 128, 3}, {512, 256, 2}}, 1024},
    {1025, 128, {{128, 128, 3}, {512, 256, 2}, {1024, 512, 1}}, 2048},
    {8192, 128, {{128, 128, 3}, {512, 256, 2}, {1024, 512, 2}, {2048, 1024, 2}, {4096, 2048, 2}}, 8192},
    {48000,
     64,
     {{64, 64, 3}, {256, 128, 2}, {512, 256, 2}, {1024, 512, 2}, {2048, 1024, 2}, {4096, 2048, 2}, {8192, 4096, 10}},
     16384},
    {240000,
     64,
     {{64, 64, 3},
      {256, 128, 2},
      {512, 256, 2},
      {1024, 512, 2},
      {2048, 1024, 2},
      {4096, 2048, 2},
      {8192, 4096, 2},
      {16384, 8192, 28}},
     32768},
  };
  for (const auto& c : cases)
  {
    Linear model(1, 1, c.taps, false, std::vector<float>(static_cast<std::size_t>(c.taps), 0.0f), -1.0,
                 LinearImplementation::FFT);
    const auto* state = model.get_fft_state();
    ASSERT_NE(state, nullptr);
    SCOPED_TRACE(c.taps);
    EXPECT_EQ(state->head_size, c.head);
    EXPECT_EQ(state->ring_size, c.ring);
    ASSERT_EQ(state->tiers.size(), c.tiers.size());
    for (std::size_t t = 0; t < c.tiers.size(); ++t)
    {
      EXPECT_EQ(state->tiers[t].offset, c.tiers[t].offset) << t;
      EXPECT_EQ(state->tiers[t].block_size, c.tiers[t].block) << t;
      EXPECT_EQ(state->tiers[t].num_partitions, c.tiers[t].partitions) << t;
      // Each FFT is twice its block, with block + 1 bins.
      EXPECT_EQ(state->tiers[t].fft_size, 2 * c.tiers[t].block) << t;
      EXPECT_EQ(state->tiers[t].num_bins, c.tiers[t].block + 1) << t;
      EXPECT_EQ(state->tiers[t].is_first, t == 0) << t;
    }
  }
}

// ---------------------------------------------------------------------------
// Processing

TEST(Linear, OneUnitTapGivesTheInputInSinglePrecision)
{
  // A single unit tap must give the float-rounded input exactly, on both engines.
  for (auto implementation : {LinearImplementation::Direct, LinearImplementation::FFT})
  {
    Linear model(1, 1, 1, false, {1.0f}, 48000.0, implementation);
    model.Reset(48000.0, 16);
    const Signal input = {{0.1, 1.0 / 3.0, -1e-8, 12345.678901}};
    const Signal out = zyl_test::run_in_blocks(model, input, {3});
    for (std::size_t t = 0; t < input[0].size(); ++t)
      EXPECT_EQ(out[0][t], static_cast<double>(static_cast<float>(input[0][t])));
  }
}

TEST(Linear, ZeroTapsLeaveTheBiases)
{
  for (auto implementation : {LinearImplementation::Direct, LinearImplementation::FFT})
  {
    // No taps, one input and two outputs: the two weights are the two biases, and the FFT ring is
    // empty.
    Linear model(1, 2, 0, true, {0.5f, -0.25f}, 48000.0, implementation);
    model.Reset(48000.0, 8);
    if (implementation == LinearImplementation::FFT)
    {
      ASSERT_NE(model.get_fft_state(), nullptr);
      EXPECT_EQ(model.get_fft_state()->ring_size, 0);
    }
    const Signal out = zyl_test::run_in_blocks(model, seeded_signal(1, 20, 1), {8});
    for (double v : out[0])
      EXPECT_EQ(v, 0.5);
    for (double v : out[1])
      EXPECT_EQ(v, -0.25);
  }
}

// Direct and FFT against the convolution's definition, every routing form,
// for block sequences that cut the tiers' blocks anywhere, from the first sample.
TEST(Linear, BothImplementationsMatchTheDefinition)
{
  const struct
  {
    int in, out, taps;
    bool bias;
  } forms[] = {
    {1, 1, 5, true},      {1, 1, 129, false},  {1, 1, 1000, true}, {1, 1, 1025, false},
    {1, 1, 9000, true},   {1, 2, 700, true},   {2, 1, 1500, true}, {2, 2, 2100, true},
  };
  // Blocks of 1, mixed sizes, the full 2048 and 511 then 513 cut across the tier boundaries at
  // different points.
  const std::vector<std::vector<int>> block_sequences = {{1}, {7, 64, 1, 300}, {2048}, {511, 513}};
  const int frames = 12000;
  for (const auto& form : forms)
  {
    // As in the model: one shared response for equal counts, otherwise one per lane.
    const int responses = form.in == form.out ? 1 : std::max(form.in, form.out);
    std::vector<std::vector<float>> h;
    for (int r = 0; r < responses; ++r)
      h.push_back(seeded_taps(form.taps, 10u + static_cast<unsigned>(r), 3.0f / static_cast<float>(form.taps)));
    std::vector<float> bias_values;
    // The model gets one bias for equal counts or one per output; the expanded per-output list
    // feeds the reference.
    if (form.bias)
      for (int c = 0; c < (form.in == form.out ? 1 : form.out); ++c)
        bias_values.push_back(0.25f * static_cast<float>(c + 1));
    std::vector<float> biases(static_cast<std::size_t>(form.out), 0.0f);
    for (int c = 0; c < form.out; ++c)
      if (form.bias)
        biases[static_cast<std::size_t>(c)] = bias_values[bias_values.size() == 1 ? 0 : static_cast<std::size_t>(c)];

    const Signal input = seeded_signal(form.in, frames, 99);
    const Signal expected = reference_convolution(h, biases, form.in, form.out, input);
    for (auto implementation : {LinearImplementation::Direct, LinearImplementation::FFT})
      for (const auto& blocks : block_sequences)
      {
        auto model = make_linear(form.in, form.out, h, bias_values, implementation);
        model->Reset(48000.0, 2048);
        const Signal out = zyl_test::run_in_blocks(*model, input, blocks);
        // Single-precision rounding, relative to the output's size.
        const double tolerance = 2e-6 * (1.0 + zyl_test::max_abs(expected));
        EXPECT_LT(zyl_test::max_abs_diff(out, expected), tolerance)
          << form.in << "x" << form.out << " taps " << form.taps << " "
          << zyl::linear::implementation_to_string(implementation) << " first block " << blocks[0];
      }
  }
}

TEST(Linear, ImpulseReproducesTheResponseFromItsFirstTapOn)
{
  // Auto runs 100 taps direct and 3000 and 48000 through FFT; all must reproduce h from the first
  // sample and then fall to zero.
  for (int taps : {100, 3000, 48000})
  {
    const auto h = seeded_taps(taps, 5u);
    auto model = make_linear(1, 1, {h}, {}, LinearImplementation::Auto);
    model->Reset(48000.0, 64);
    Signal input(1, std::vector<double>(static_cast<std::size_t>(taps) + 200, 0.0));
    input[0][0] = 1.0;
    const Signal out = zyl_test::run_in_blocks(*model, input, {64});
    EXPECT_NEAR(out[0][0], h[0], 1e-6);
    double worst = 0.0;
    for (int t = 0; t < taps + 200; ++t)
      worst = std::max(worst, std::fabs(out[0][static_cast<std::size_t>(t)] - (t < taps ? h[static_cast<std::size_t>(t)] : 0.0)));
    EXPECT_LT(worst, 1e-5) << taps;
  }
}

// prewarm silences the engine: afterwards the model plays as a fresh one.
TEST(Linear, PrewarmMatchesAFreshModel)
{
  const auto h = seeded_taps(5000, 8u, 0.001f);
  const Signal input = seeded_signal(1, 9000, 4);
  for (auto implementation : {LinearImplementation::Direct, LinearImplementation::FFT})
  {
    auto fresh = make_linear(1, 1, {h}, {0.5f}, implementation);
    fresh->Reset(48000.0, 256);
    const Signal expected = zyl_test::run_in_blocks(*fresh, input, {256});

    auto used = make_linear(1, 1, {h}, {0.5f}, implementation);
    used->Reset(48000.0, 256);
    // Played on different noise with other block sizes, so prewarm has real state to clear.
    zyl_test::run_in_blocks(*used, seeded_signal(1, 3333, 5), {100});
    used->prewarm();
    // Exact equality: prewarm restores a state identical to a fresh model's.
    EXPECT_EQ(zyl_test::run_in_blocks(*used, input, {256}), expected);

    // A second Reset too.
    used->Reset(48000.0, 256);
    EXPECT_EQ(zyl_test::run_in_blocks(*used, input, {256}), expected);
  }
}

TEST(Linear, ProcessAllocatesNothing)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting unavailable in this build";
  for (int taps : {300, 48000})
  {
    auto model = make_linear(1, 2, {seeded_taps(taps, 1u), seeded_taps(taps, 2u)}, {0.1f, 0.2f},
                             LinearImplementation::Auto);
    model->Reset(44100.0, 512);
    const Signal input = seeded_signal(1, 512, 3);
    std::vector<double> in(input[0]), out0(512), out1(512);
    double* in_ptrs[] = {in.data()};
    double* out_ptrs[] = {out0.data(), out1.data()};
    zyl_test::ScopedAllocationCounter counter;
    for (int block = 0; block < 200; ++block)
      model->process(in_ptrs, out_ptrs, block % 3 == 0 ? 512 : 37);
    EXPECT_EQ(counter.count(), 0) << taps;
  }
}

// ---------------------------------------------------------------------------
// Reset and resampling

// The Catmull-Rom resampling evaluated independently: the basis-matrix form
// of the cubic through four neighbours, scaled by T / F.
std::vector<double> catmull_rom_reference(const std::vector<float>& h, double from, double to)
{
  // Output length is ceil(size * to / from), at least 1. Output i samples the input at u = i *
  // from / to, and taps outside the response count as zero. The scale from / to keeps the summed
  // gain: 301 taps from 48 to 96 kHz give 602, and even outputs land on a tap (f = 0) and are
  // halved.
  const double ratio = to / from;
  const long long n = std::max<long long>(1, static_cast<long long>(std::ceil(h.size() * ratio)));
  auto at = [&](long long i) { return i < 0 || i >= static_cast<long long>(h.size()) ? 0.0 : double(h[i]); };
  std::vector<double> out;
  for (long long i = 0; i < n; ++i)
  {
    const double u = static_cast<double>(i) * from / to;
    const long long k = static_cast<long long>(std::floor(u));
    const double f = u - static_cast<double>(k);
    const double p0 = at(k - 1), p1 = at(k), p2 = at(k + 1), p3 = at(k + 2);
    const double f2 = f * f, f3 = f2 * f;
    const double value = 0.5 * ((2 * p1) + (-p0 + p2) * f + (2 * p0 - 5 * p1 + 4 * p2 - p3) * f2 +
                                (-p0 + 3 * p1 - 3 * p2 + p3) * f3);
    out.push_back(value * from / to);
  }
  return out;
}

TEST(Linear, ResetResamplesFromTheTrainingResponses)
{
  const auto h = seeded_taps(301, 21u);
  const struct
  {
    double training, rate;
  } cases[] = {{48000, 96000}, {48000, 44100}, {44100, 48000}, {96000, 44100}, {8000, 192000}};
  for (const auto& c : cases)
  {
    auto model = make_linear(1, 1, {h}, {}, LinearImplementation::Auto, c.training);
    model->Reset(c.rate, 64);
    const auto expected = catmull_rom_reference(h, c.training, c.rate);
    const auto& got = model->get_responses()[0];
    ASSERT_EQ(got.size(), expected.size()) << c.training << " -> " << c.rate;
    // The prewarm length follows the resampled response.
    EXPECT_EQ(model->GetPrewarmSamples(), static_cast<int>(expected.size()));
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], expected[i], 1e-6 * (1.0 + std::fabs(expected[i]))) << i;
  }

  // Doubling the rate: tap 2m is half of tap m.
  auto model = make_linear(1, 1, {h}, {}, LinearImplementation::Auto, 48000.0);
  model->Reset(96000.0, 64);
  ASSERT_EQ(model->get_responses()[0].size(), 602u);
  for (std::size_t m = 0; m < h.size(); ++m)
    EXPECT_EQ(model->get_responses()[0][2 * m], h[m] * 0.5f);

  // Back at the training rate, and with an unknown training rate: unchanged.
  model->Reset(48000.0, 64);
  // Resampling always starts from the training responses, so returning to the training rate gives
  // them back unchanged.
  EXPECT_EQ(model->get_responses()[0], h);
  auto unknown = make_linear(1, 1, {h}, {}, LinearImplementation::Auto, -1.0);
  // With an unknown training rate nothing is resampled.
  unknown->Reset(96000.0, 64);
  EXPECT_EQ(unknown->get_responses()[0], h);

  // One tap at 48 kHz played at 44.1 kHz: one tap, scaled.
  auto one = make_linear(1, 1, {{0.75f}}, {}, LinearImplementation::Auto, 48000.0);
  one->Reset(44100.0, 64);
  ASSERT_EQ(one->get_responses()[0].size(), 1u);
  // ceil(1 * 44100 / 48000) = 1 tap; u = 0 falls on the tap, scaled by 48000 / 44100.
  EXPECT_FLOAT_EQ(one->get_responses()[0][0], static_cast<float>(0.75 * 48000.0 / 44100.0));
}

// Reset checks everything first: after a refused Reset the model plays on as before.
TEST(Linear, RefusedResetChangesNothing)
{
  const auto h = seeded_taps(2000, 3u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each refused Reset must leave the responses, engine, buffer size and output as they were. 2000
  // taps at 1 Hz played at 48 kHz make 96 million taps, over the limit. At 1e-305 Hz the ratio
  // 48000 / 1e-305 exceeds the double range, and the message carries no count.
  const struct
  {
    double training, rate;
    int block;
    const char* message;
  } cases[] = {
    {48000, nan, 64, "Linear processing sample rate must be finite and positive"},
    {48000, 0.0, 64, "Linear processing sample rate must be finite and positive"},
    {48000, -44100, 64, "Linear processing sample rate must be finite and positive"},
    {48000, inf, 64, "Linear processing sample rate must be finite and positive"},
    {0.0, 48000, 64, "Linear training sample rate must be finite and positive, or unknown (-1)"},
    {-2.0, 48000, 64, "Linear training sample rate must be finite and positive, or unknown (-1)"},
    {nan, 48000, 64, "Linear training sample rate must be finite and positive, or unknown (-1)"},
    {48000, 48000, -1, "Linear maximum buffer size must be non-negative"},
    {48000, 48000, 67108803, "Linear input buffer is too large"}, // 2000 + 32 x 67108803 > 2^31 - 1
    // 2000 taps at 1 Hz played at 48 kHz would be 96 million taps.
    {1.0, 48000, 64, "Resampled Linear impulse response is too large: 96000000 taps, above the limit of 2097152"},
    {1e-305, 48000, 64, "Resampled Linear impulse response is too large"},
  };
  const Signal input = seeded_signal(1, 3000, 6);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.message);
    auto model = make_linear(1, 1, {h}, {0.1f}, LinearImplementation::Auto, c.training);
    // A model of unusable training rate still plays where it was built.
    if (std::isfinite(c.training) && c.training > 0)
      model->Reset(c.training, 128);
    else
      model->SetMaxBufferSize(128);
    const Signal before = zyl_test::run_in_blocks(*model, input, {128});
    model->prewarm();
    const auto implementation = model->get_active_implementation();
    const int taps = model->GetPrewarmSamples();
    EXPECT_EQ(error_of([&] { model->Reset(c.rate, c.block); }), c.message);
    EXPECT_EQ(model->GetPrewarmSamples(), taps);
    EXPECT_EQ(model->get_active_implementation(), implementation);
    EXPECT_EQ(model->max_buffer_size, 128);
    EXPECT_EQ(zyl_test::run_in_blocks(*model, input, {128}), before);
  }
}

TEST(Linear, BufferSizes)
{
  auto model = make_linear(1, 1, {seeded_taps(10, 1u)}, {}, LinearImplementation::Auto);
  // A negative size and 67108864 both give this message.
  EXPECT_EQ(error_of([&] { model->SetMaxBufferSize(-1); }), "Linear input buffer is too large");
  EXPECT_EQ(error_of([&] { model->SetMaxBufferSize(67108864); }), "Linear input buffer is too large");

  // Reset with a block size of 0 and prewarm on: sized for 4096 frames.
  model->Reset(48000.0, 0);
  EXPECT_EQ(model->max_buffer_size, 4096);

  auto unsized = make_linear(1, 1, {seeded_taps(10, 1u)}, {}, LinearImplementation::Auto);
  // prewarm on a model never sized also sizes for 4096 frames.
  unsized->prewarm();
  EXPECT_EQ(unsized->max_buffer_size, 4096);

  // A response beyond the limit is refused at construction.
  EXPECT_EQ(error_of([] {
              // kMaxLinearTaps is 2097152, per the message.
              Linear(1, 1, zyl::kMaxLinearTaps + 1, false,
                     std::vector<float>(static_cast<std::size_t>(zyl::kMaxLinearTaps) + 1), 48000.0,
                     LinearImplementation::Auto);
            }),
            "Linear impulse response of 2097153 taps is longer than the limit of 2097152");
}

// A response handed over whole is kept, not copied: a WAV's samples reach the
// model as the loader's only copy.
TEST(Linear, KeepsTheStorageOfMovedWeights)
{
  std::vector<float> weights = seeded_taps(5000, 3u);
  const std::vector<float> taps = weights;
  const float* storage = weights.data();
  // One response without bias, so the moved weights are exactly the response; the same data
  // pointer shows the storage was kept.
  const Linear model(1, 1, 5000, false, std::move(weights), 48000.0, LinearImplementation::Auto);
  EXPECT_EQ(model.get_responses().front().data(), storage);
  EXPECT_EQ(model.get_responses().front(), taps);
}

TEST(Linear, SupportsArbitrarySampleRate)
{
  // True for a finite positive training rate, even 1 Hz; false for -1, 0 and infinity.
  for (double rate : {48000.0, 1.0})
    EXPECT_TRUE(make_linear(1, 1, {{1.0f}}, {}, LinearImplementation::Auto, rate)->SupportsArbitrarySampleRate());
  for (double rate : {-1.0, 0.0, std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(make_linear(1, 1, {{1.0f}}, {}, LinearImplementation::Auto, rate)->SupportsArbitrarySampleRate());
}

} // namespace
