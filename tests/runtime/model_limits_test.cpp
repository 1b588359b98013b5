// The bounds of model/model_limits.h that the LSTM, the ConvNet's batch norm and
// the prewarm of nested models meet: files of a few hundred bytes that would
// take gigabytes or keep the loader busy for seconds fail with a message
// before anything is sized (each fixture would take far longer than the test
// if it were built), and real models still load.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/convnet.h"
#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/linear.h"
#include "model/model_limits.h"
#include "model/sequential.h"
#include "model/lstm.h"
#include "support/error_text.h"

namespace
{
using json = nlohmann::json;
using zyl::lstm::LSTM;

zyl_builders::FileOptions at_rate(std::optional<double> rate)
{
  zyl_builders::FileOptions options;
  options.sample_rate = rate;
  return options;
}

// An LSTM file with only the weights the sizes read (none beyond the head
// for hidden_size 0), or the few given.
json lstm_file(int layers, long long input_size, int hidden, std::optional<double> rate = 48000.0,
               std::optional<std::size_t> weights = std::nullopt)
{
  zyl_builders::lstm::Model m;
  m.num_layers = layers;
  m.hidden_size = hidden;
  const bool small = input_size <= zyl::kMaxChannels && hidden <= zyl::kMaxChannels;
  m.input_size = small ? static_cast<int>(input_size) : 1;
  const std::size_t count = weights ? *weights : small ? zyl_builders::lstm::weight_count(m) : 4;
  json file = zyl_builders::lstm::model_file(m, std::vector<double>(count, 0.01), at_rate(rate));
  file["config"]["input_size"] = input_size;
  return file;
}

// The smallest one-layer hidden size whose prewarm of `samples` samples, times
// `factor` (more samples, more models alike), is over the bound.
int hidden_over_the_bound(double samples, double factor)
{
  int hidden = 1;
  while (samples * factor * LSTM::work_per_sample(1, 1, 1, hidden) <= zyl::kMaxPrewarmWork)
    ++hidden;
  return hidden;
}

std::string over_the_bound(const std::string& architecture)
{
  return architecture + ": prewarm would take ";
}

const std::string kWorkMaximum = "more than the supported maximum of " + zyl::number_text(zyl::kMaxPrewarmWork);

struct LoadCase
{
  std::string name;
  std::function<json()> file;
  std::string message_start; // empty: the model loads and prewarms
  std::string message_end = "";
};

void expect_cases(const std::vector<LoadCase>& cases)
{
  for (const LoadCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const json file = c.file();
    std::string error = "(no exception)";
    try
    {
      auto model = zyl::get_dsp(file);
      model->Reset(48000.0, 512);
    }
    catch (const std::exception& e)
    {
      error = e.what();
    }
    if (c.message_start.empty())
    {
      EXPECT_EQ(error, "(no exception)");
      continue;
    }
    EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << error;
    if (!c.message_end.empty())
    {
      EXPECT_EQ(error.substr(error.size() - std::min(error.size(), c.message_end.size())), c.message_end) << error;
    }
  }
}

// ---------------------------------------------------------------------------
// LSTM sizes

TEST(ModelLimits, LstmSizesAreBoundedBeforeAnythingIsSized)
{
  const std::string sizes = " is more than the supported maximum of 4096";
  expect_cases({
    {"input_size of 2^31 - 1 without hidden units", [] { return lstm_file(1, 2147483647, 0); },
     "LSTM: input_size (2147483647)" + sizes},
    {"input_size of 3e8", [] { return lstm_file(1, 300000000, 1); }, "LSTM: input_size (300000000)" + sizes},
    {"input_size one beyond", [] { return lstm_file(1, 4097, 0); }, "LSTM: input_size (4097)" + sizes},
    {"hidden_size one beyond", [] { return lstm_file(1, 1, 4097, std::nullopt, 8); },
     "LSTM: hidden_size (4097)" + sizes},
    {"out_channels beyond",
     []
     {
       json file = lstm_file(1, 1, 0);
       file["config"]["out_channels"] = 100000;
       return file;
     },
     "LSTM: out_channels (100000)" + sizes},
    {"sizes at the limit holding too many floats", [] { return lstm_file(2, 4096, 4096, std::nullopt, 8); },
     "LSTM: the layers would hold ", ", more than the supported maximum of 67108864"},
    {"the same as an inactive submodel of a container",
     []
     {
       return zyl_builders::container::model_file(
         {{0.5, lstm_file(1, 2147483647, 0)}, {1.0, lstm_file(1, 1, 4)}});
     },
     "LSTM: input_size (2147483647)" + sizes},
    {"input_size at the limit without hidden units", [] { return lstm_file(1, 4096, 0); }, ""},
  });
}

// ---------------------------------------------------------------------------
// Work

// The smallest one-layer hidden size whose work a sample is over the bound
// (declaring no rate, so the prewarm is one sample).
int hidden_over_the_sample_bound()
{
  int hidden = 1;
  while (LSTM::work_per_sample(1, 1, 1, hidden) <= zyl::kMaxSampleWork)
    ++hidden;
  return hidden;
}

// One array of one layer of one channel with a kernel of `taps` taps: a few
// thousand weights whose taps each cost as much as a wide layer's.
json narrow_wavenet(int taps)
{
  zyl_builders::wavenet::Model m;
  m.arrays[0].channels = 1;
  m.arrays[0].kernel_sizes = {taps};
  m.arrays[0].dilations = {1};
  return zyl_builders::wavenet::model_file(m, std::vector<double>(zyl_builders::wavenet::weight_count(m), 0.01),
                                           at_rate(std::nullopt));
}

double narrow_wavenet_work(int taps)
{
  const zyl::ScopedPrewarmOnResetDefault no_prewarm(false);
  try
  {
    return zyl::get_dsp(narrow_wavenet(taps))->multiply_adds_per_sample;
  }
  catch (const std::length_error&)
  {
    return zyl::kMaxSampleWork + 1.0;
  }
}

// The smallest such kernel over the bound on a sample's work.
int narrow_taps_over_the_sample_bound()
{
  int low = 2, high = 2;
  while (narrow_wavenet_work(high) <= zyl::kMaxSampleWork)
    high *= 2;
  while (high - low > 1)
  {
    const int mid = (low + high) / 2;
    (narrow_wavenet_work(mid) <= zyl::kMaxSampleWork ? low : high) = mid;
  }
  return high;
}

const std::string kSampleMaximum = "more than the supported maximum of " + zyl::number_text(zyl::kMaxSampleWork);

TEST(ModelLimits, LstmLayersAreBounded)
{
  expect_cases({
    {"one layer beyond", [] { return lstm_file(zyl::kMaxLstmLayers + 1, 1, 0); },
     "LSTM: 33 layers, more than the supported maximum of 32"},
    {"thousands of layers", [] { return lstm_file(4096, 1, 1, 768000.0); },
     "LSTM: 4096 layers, more than the supported maximum of 32"},
    {"the most layers", [] { return lstm_file(zyl::kMaxLstmLayers, 1, 1, std::nullopt); }, ""},
  });
}

TEST(ModelLimits, PrewarmWorkIsBoundedOverNestedModels)
{
  const int chain_hidden = hidden_over_the_bound(768000.0, 2.0);
  // A WaveNet looking back about 100 thousand samples around a condition LSTM
  // that prewarms 24000 samples on its own.
  const auto wavenet_around = [](const json& condition)
  {
    zyl_builders::wavenet::Model m;
    m.arrays[0].dilations = {65536, 40000};
    m.condition_dsp = condition;
    return zyl_builders::wavenet::model_file(m, std::vector<double>(zyl_builders::wavenet::weight_count(m), 0.1));
  };
  const int condition_hidden = hidden_over_the_bound(24000.0 + 105537.0, 1.0);
  expect_cases({
    {"the most layers of one unit at 768 kHz", [] { return lstm_file(zyl::kMaxLstmLayers, 1, 1, 768000.0); },
     over_the_bound("LSTM"), kWorkMaximum},
    {"a rate beyond 768 kHz prewarms no longer", [] { return lstm_file(zyl::kMaxLstmLayers, 1, 1, 1e12); },
     over_the_bound("LSTM"), kWorkMaximum},
    {"one wide layer at 48 kHz", [] { return lstm_file(1, 1, hidden_over_the_bound(24000.0, 1.0)); },
     over_the_bound("LSTM"), kWorkMaximum},
    {"two LSTMs each inside the bound, chained",
     [chain_hidden]
     {
       return zyl_builders::sequential::model_file(
         {lstm_file(1, 1, chain_hidden, 768000.0), lstm_file(1, 1, chain_hidden, 768000.0)}, at_rate(768000.0));
     },
     over_the_bound("Sequential"), kWorkMaximum},
    {"a chain nested in a chain",
     [chain_hidden]
     {
       const json inner =
         zyl_builders::sequential::model_file({lstm_file(1, 1, chain_hidden, 768000.0)}, at_rate(std::nullopt));
       return zyl_builders::sequential::model_file({inner, lstm_file(1, 1, chain_hidden, 768000.0)},
                                                   at_rate(std::nullopt));
     },
     over_the_bound("Sequential"), kWorkMaximum},
    {"a condition LSTM inside the bound, in a WaveNet that prewarms longer",
     [&] { return wavenet_around(lstm_file(1, 1, condition_hidden)); }, over_the_bound("WaveNet"), kWorkMaximum},
    {"a container's inactive submodel over the bound",
     []
     {
       return zyl_builders::container::model_file(
         {{0.5, lstm_file(zyl::kMaxLstmLayers, 1, 1, 768000.0)}, {1.0, lstm_file(1, 1, 4)}});
     },
     over_the_bound("LSTM"), kWorkMaximum},
  });
  // Inside the bound on their own.
  EXPECT_LE(384000.0 * LSTM::work_per_sample(1, 1, 1, chain_hidden), zyl::kMaxPrewarmWork);
  EXPECT_LE(24000.0 * LSTM::work_per_sample(1, 1, 1, condition_hidden), zyl::kMaxPrewarmWork);
}

// A model that cannot play a block in real time on one core is refused
// however short its prewarm: without a declared rate an LSTM prewarms one
// sample, and a WaveNet of one channel looks back no further than its kernel.
TEST(ModelLimits, WorkOfASampleIsBounded)
{
  const int hidden = hidden_over_the_sample_bound();
  const int taps = narrow_taps_over_the_sample_bound();
  EXPECT_LT(taps, 5000); // a file of a few kilobytes
  expect_cases({
    {"an LSTM too wide, without a rate", [hidden] { return lstm_file(1, 1, hidden, std::nullopt); },
     "LSTM: a sample would take ", kSampleMaximum},
    {"a WaveNet layer of one channel and a long kernel", [taps] { return narrow_wavenet(taps); },
     "WaveNet: a sample would take ", kSampleMaximum},
    {"two such WaveNets each inside the bound, chained",
     [taps]
     {
       return zyl_builders::sequential::model_file({narrow_wavenet(taps / 2 + 1), narrow_wavenet(taps / 2 + 1)},
                                                   at_rate(std::nullopt));
     },
     "Sequential: a sample would take ", kSampleMaximum},
  });
  // Just inside, built without a reset (the benchmark BM_Load times them).
  EXPECT_NO_THROW(zyl::get_dsp(lstm_file(1, 1, hidden - 8, std::nullopt)));
  EXPECT_NO_THROW(zyl::get_dsp(narrow_wavenet(taps - 1)));
}

// A direct convolution asked for by name runs every tap of every sample: the
// longest whose work fits loads, one tap more is refused, and so is a Reset
// whose rate would resample it beyond; the model then plays on as it was.
TEST(ModelLimits, DirectConvolutionWorkIsBounded)
{
  using zyl::Linear;
  using zyl::LinearImplementation;
  const auto direct = [](int taps, double rate)
  { return Linear(1, 1, taps, false, std::vector<float>(static_cast<std::size_t>(taps)), rate,
                  LinearImplementation::Direct); };
  const std::string too_slow = "Linear: a sample would take ";
  EXPECT_EQ(zyl_test::error_of([&] { direct(93624, 48000.0); }), "(no exception)");
  EXPECT_EQ(zyl_test::error_of([&] { direct(93625, 48000.0); }).rfind(too_slow, 0), 0u);
  EXPECT_EQ(zyl_test::error_of([] {
              Linear(1, 1, 93625, false, std::vector<float>(93625), 48000.0, LinearImplementation::Auto);
            }),
            "(no exception)");

  Linear short_one = direct(1000, 1000.0);
  short_one.Reset(48000.0, 64);
  const std::string error = zyl_test::error_of([&] { short_one.Reset(768000.0, 64); });
  EXPECT_EQ(error.rfind(too_slow, 0), 0u) << error;
  EXPECT_EQ(short_one.GetPrewarmSamples(), 48000);
}

TEST(ModelLimits, ConvNetPrewarmWorkIsBounded)
{
  // One wide block looking back the longest span a ConvNet may: its channels
  // cost far more than their few multiply-adds, and the weights are few
  // enough for a small file.
  const auto wide_block = [](int channels)
  {
    zyl_builders::convnet::Model m;
    m.channels = channels;
    m.dilations = {131071};
    return zyl_builders::convnet::model_file(m, std::vector<double>(zyl_builders::convnet::weight_count(m), 0.0));
  };
  expect_cases({{"4096 channels over the longest span", [&] { return wide_block(4096); },
                 "ConvNet: a sample would take ", kSampleMaximum},
                {"1024 channels over the longest span", [&] { return wide_block(1024); }, over_the_bound("ConvNet"),
                 kWorkMaximum},
                {"418 channels over the longest span", [&] { return wide_block(418); }, over_the_bound("ConvNet"),
                 kWorkMaximum}});
  EXPECT_NO_THROW(zyl::get_dsp(wide_block(417)));
}

// A response's taps, and so a chain's prewarm through it, follow the host's
// rate: a chain that prewarms within the bound at 48 kHz is refused at 96 kHz
// by its Reset, before it prewarms, and resets again at a rate it fits.
TEST(ModelLimits, ChainPrewarmIsBoundedAgainAtEachRate)
{
  zyl_builders::linear::Model response;
  response.receptive_field = 3000;
  zyl_builders::FileOptions at_1k;
  at_1k.sample_rate = 1000.0;
  const json chain = zyl_builders::sequential::model_file(
    {lstm_file(1, 1, 32, std::nullopt), zyl_builders::linear::model_file(response, 5, 0.01, at_1k)},
    at_rate(std::nullopt));
  std::unique_ptr<zyl::DSP> model;
  {
    const zyl::ScopedPrewarmOnResetDefault no_prewarm(false);
    model = zyl::get_dsp(chain);
  }
  EXPECT_NO_THROW(model->Reset(48000.0, 512));
  const std::string error = zyl_test::error_of([&] { model->Reset(96000.0, 512); });
  EXPECT_EQ(error.rfind(over_the_bound("Sequential"), 0), 0u) << error;
  EXPECT_NO_THROW(model->Reset(44100.0, 512));
}

// A container's share of a chain's work is the response it plays at the
// host's rate, not at the rate it was built for: a chain of containers around
// direct convolutions trained at 1 kHz is refused at 48 kHz, where each has 48
// times its taps, though one alone fits.
TEST(ModelLimits, ContainersInAChainCountTheResponseAtTheHostsRate)
{
  zyl_builders::linear::Model response;
  response.receptive_field = 390;
  response.implementation = "direct";
  zyl_builders::FileOptions at_1k;
  at_1k.sample_rate = 1000.0;
  const json contained =
    zyl_builders::container::model_file({{1.0, zyl_builders::linear::model_file(response, 5, 0.01, at_1k)}}, at_1k);
  const zyl::ScopedPrewarmOnResetDefault no_prewarm(false);
  auto one = zyl::get_dsp(contained);
  one->Reset(48000.0, 512);
  const int count = static_cast<int>(zyl::kMaxSampleWork / one->multiply_adds_per_sample) + 1;
  ASSERT_LT(count, 64);
  auto chain = zyl::get_dsp(zyl_builders::sequential::model_file(std::vector<json>(count, contained), at_1k));
  EXPECT_NO_THROW(chain->Reset(1000.0, 512));
  const std::string error = zyl_test::error_of([&] { chain->Reset(48000.0, 512); });
  EXPECT_EQ(error.rfind("Sequential: ", 0), 0u) << error;
  EXPECT_NE(error.find("more than the supported maximum"), std::string::npos) << error;
}

// A chain past its bounds at a new rate stops at the first child that takes
// it there (here the first: at 768 kHz its prewarm alone costs too much): the
// rest keep their sizes (and memory) for the old rate.
TEST(ModelLimits, ChainOverItsBoundsStopsBeforeResizingTheRest)
{
  zyl_builders::linear::Model response;
  response.receptive_field = 1024;
  zyl_builders::FileOptions at_1k;
  at_1k.sample_rate = 1000.0;
  const json child = zyl_builders::linear::model_file(response, 5, 0.01, at_1k);
  const zyl::ScopedPrewarmOnResetDefault no_prewarm(false);
  auto model = zyl::get_dsp(zyl_builders::sequential::model_file({child, child, child}, at_1k));
  model->Reset(48000.0, 512);
  const auto& children = dynamic_cast<zyl::sequential::SequentialModel&>(*model).get_models();
  const int last_at_48k = children.back()->GetPrewarmSamples();
  const std::string error = zyl_test::error_of([&] { model->Reset(768000.0, 512); });
  EXPECT_EQ(error.rfind("Sequential: ", 0), 0u) << error;
  EXPECT_NE(error.find("more than the supported maximum"), std::string::npos) << error;
  EXPECT_EQ(children.back()->GetPrewarmSamples(), last_at_48k);
  EXPECT_NO_THROW(model->Reset(48000.0, 512));
}

// Real models load and prewarm as before; the largest LSTMs whose prewarm
// fits the bound at 44.1, 48 and 96 kHz pass it (built without prewarming
// here: the benchmark BM_Load times them).
TEST(ModelLimits, RealModelsLoad)
{
  const auto impulse_response = [](int taps)
  {
    zyl_builders::linear::Model m;
    m.receptive_field = taps;
    return zyl_builders::linear::model_file(m, 5, 0.01);
  };
  expect_cases({
    {"LSTM of 16 units at 48 kHz", [] { return lstm_file(1, 1, 16); }, ""},
    {"two LSTM layers of 16 units at 44.1 kHz", [] { return lstm_file(2, 1, 16, 44100.0); }, ""},
    {"the standard WaveNet", [] { return zyl_builders::wavenet::standard_model_file(false); }, ""},
    {"a ConvNet with batch norm",
     [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(true), 3, 0.6); }, ""},
    {"a 240000-tap impulse response", [&] { return impulse_response(240000); }, ""},
    {"the standard WaveNet, then a cabinet",
     [&]
     {
       return zyl_builders::sequential::model_file(
         {zyl_builders::wavenet::standard_model_file(false), impulse_response(48000)});
     },
     ""},
    {"a condition LSTM in a WaveNet",
     []
     {
       zyl_builders::wavenet::Model m;
       m.condition_dsp = lstm_file(1, 1, 16);
       return zyl_builders::wavenet::model_file(m, std::vector<double>(zyl_builders::wavenet::weight_count(m), 0.1));
     },
     ""},
  });

  struct Shape
  {
    int layers, hidden;
    double rate;
  };
  for (const Shape& s : {Shape{1, 135, 48000.0}, Shape{1, 88, 96000.0}, Shape{1, 141, 44100.0},
                         Shape{2, 72, 48000.0}, Shape{2, 48, 96000.0}, Shape{3, 56, 48000.0}})
  {
    SCOPED_TRACE(std::to_string(s.layers) + " x " + std::to_string(s.hidden) + " at " + std::to_string(s.rate));
    const auto needed = static_cast<std::size_t>(LSTM::weights_needed(1, s.layers, 1, s.hidden));
    EXPECT_NO_THROW(LSTM(1, 1, s.layers, 1, s.hidden, std::vector<float>(needed, 0.01f), s.rate));
  }
}

// ---------------------------------------------------------------------------
// ConvNet batch norm

TEST(ModelLimits, ConvNetBatchNormWithoutAFiniteScaleIsRefused)
{
  const float max = std::numeric_limits<float>::max();
  struct Case
  {
    std::string name;
    float mean, variance, weight, bias, epsilon;
    std::string message; // empty: the model loads
  };
  const std::string channel = "ConvNet: the batch norm of block 0, channel 1 has ";
  const std::vector<Case> cases = {
    {"zero variance and epsilon", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
     channel + "a scale that is not finite (weight 1 over the square root of variance 0 plus epsilon 0)"},
    {"negative variance", 0.0f, -2.0f, 1.0f, 0.0f, 1e-5f, channel + "a scale that is not finite"},
    {"variance cancelling epsilon", 0.0f, -0.25f, 1.0f, 0.0f, 0.25f, channel + "a scale that is not finite"},
    {"a scale beyond the float range", 0.0f, 1e-30f, 1e30f, 0.0f, 0.0f, channel + "a scale that is not finite"},
    {"an offset beyond the float range", max, 0.25f, 1.0f, 0.0f, 0.0f,
     channel + "an offset that is not finite (bias 0 minus mean"},
    {"zero weight over zero variance", 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, channel + "a scale that is not finite"},
    {"a tiny positive variance", 0.0f, 1e-30f, 1.0f, 0.0f, 0.0f, ""},
  };
  // Two channels, one block; channel 0 is sound, channel 1 gets the case.
  zyl_builders::convnet::Model m;
  m.channels = 2;
  m.dilations = {1};
  m.batchnorm = true;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<double> weights(zyl_builders::convnet::weight_count(m), 0.5);
    const std::size_t norm = 4; // after the block's 2 x 2 taps
    weights[norm + 1] = c.mean;
    weights[norm + 2 + 1] = c.variance;
    weights[norm + 4 + 1] = c.weight;
    weights[norm + 6 + 1] = c.bias;
    weights[norm + 8] = c.epsilon;
    const json file = zyl_builders::convnet::model_file(m, weights);
    const std::string error = zyl_test::error_of(
      [&]
      {
        auto model = zyl::get_dsp(file);
        model->Reset(48000.0, 64);
      });
    if (c.message.empty())
      EXPECT_EQ(error, "(no exception)");
    else
      EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }

  // The norm on its own refuses the same.
  std::vector<float> floats = {0.0f, -1.0f, 1.0f, 0.0f, 0.0f};
  auto it = floats.begin();
  EXPECT_EQ(zyl_test::error_of([&] { zyl::convnet::BatchNorm norm(1, it); }).rfind(
              "ConvNet: the batch norm of channel 0 has a scale that is not finite", 0),
            0u);
}

} // namespace
