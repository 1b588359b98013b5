// The "ConvNet" architecture: configuration, weight order and counts, batch
// normalisation folding, the model against a reference written from the
// formulas, block-size independence, and its limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/convnet.h"
#include "model/convnet.h"
#include "model/get_dsp.h"
#include "support/alloc_counter.h"
#include "support/error_text.h"
#include "support/model_runner.h"

namespace
{
using json = nlohmann::json;
using zyl::activations::ActivationConfig;
using zyl::convnet::ConvNet;
using zyl_test::Signal;

// A fixed seed makes every run draw the same values, within [-0.5, 0.5).
std::vector<float> random_weights(std::size_t count, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> w(count);
  for (float& v : w)
    v = dist(rng);
  return w;
}

Signal test_signal(int channels, int frames, unsigned seed)
{
  return zyl_test::uniform_noise(channels, frames, seed, 0.9);
}

// One model's constructor arguments, with the activation kept as a name so both the model and the
// reference's activate can use it.
struct Shape
{
  int in, out, channels;
  std::vector<int> dilations;
  bool batchnorm;
  std::string activation;
  int groups;
};

std::size_t needed(const Shape& s)
{
  // The count comes from the model class itself, so every list built here has the length the
  // constructor demands.
  return static_cast<std::size_t>(
    ConvNet::weights_needed(s.in, s.out, s.channels, s.dilations, s.batchnorm, s.groups));
}

// Batch-normalisation floats that keep the variance positive: the variances
// are replaced by values in [0.5, 1.5).
std::vector<float> shape_weights(const Shape& s, unsigned seed)
{
  std::vector<float> w = random_weights(needed(s), seed);
  if (!s.batchnorm)
    return w;
  // Per block: 2 x channels x in / groups kernel-2 weights, then channels each of mean, variance,
  // weight and bias, then one epsilon; p steps over the convolution weights first. For 16 channels
  // from 1 input that is 32 weights and 65 normalisation floats.
  std::size_t p = 0;
  for (std::size_t b = 0; b < s.dilations.size(); ++b)
  {
    const int in = b == 0 ? s.in : s.channels;
    p += static_cast<std::size_t>(2 * s.channels * in / s.groups);
    for (int c = 0; c < s.channels; ++c)
      w[p + static_cast<std::size_t>(s.channels + c)] += 1.0f;
    w[p + static_cast<std::size_t>(4 * s.channels)] = 1e-3f; // epsilon
    p += static_cast<std::size_t>(4 * s.channels + 1);
  }
  return w;
}

// Without prewarming in Reset, so that the histories start silent as the
// reference's do.
std::unique_ptr<ConvNet> make(const Shape& s, std::vector<float> weights, double rate = 48000.0)
{
  auto model = std::make_unique<ConvNet>(s.in, s.out, s.channels, s.dilations, s.batchnorm,
                                         ActivationConfig::from_json(s.activation), weights, rate, s.groups);
  model->SetPrewarmOnReset(false);
  return model;
}

// ---------------------------------------------------------------------------
// A ConvNet from the formulas: weights in file order, sums in double.

double activate(const std::string& name, double x)
{
  // Names match the activation strings of the test shapes; any other name throws, so a shape
  // without a reference fails loudly.
  if (name == "Tanh")
    return std::tanh(x);
  if (name == "ReLU")
    return std::max(x, 0.0);
  if (name == "Sigmoid")
    return 1.0 / (1.0 + std::exp(-x));
  if (name == "Hardtanh")
    return std::clamp(x, -1.0, 1.0);
  throw std::logic_error("no reference for " + name);
}

Signal reference(const Shape& s, const std::vector<float>& w, const Signal& input)
{
  // Each block is a two-tap dilated convolution over the previous block's output, then a bias or
  // folded batch normalisation, then the activation; a dense head of out x channels weights and
  // out biases follows the last block.
  const std::size_t frames = input[0].size();
  std::size_t p = 0;
  // x[c][t]: the current block's input signal.
  std::vector<std::vector<double>> x(input.begin(), input.end());
  for (std::size_t b = 0; b < s.dilations.size(); ++b)
  {
    const int in = b == 0 ? s.in : s.channels;
    const int C = s.channels;
    const int G = s.groups;
    const int I = in / G, O = C / G;
    const long d = s.dilations[b];
    // taps[k][r][j] with tap 0 the older frame.
    std::vector<std::vector<std::vector<double>>> taps(2, std::vector<std::vector<double>>(
                                                            static_cast<std::size_t>(C), std::vector<double>(in, 0.0)));
    // File order is group, output row, input, tap, with tap innermost.
    for (int g = 0; g < G; ++g)
      for (int r = 0; r < O; ++r)
        for (int j = 0; j < I; ++j)
          for (int k = 0; k < 2; ++k)
            taps[k][g * O + r][g * I + j] = w[p++];
    std::vector<double> bias(static_cast<std::size_t>(C), 0.0), scale(C, 1.0), offset(C, 0.0);
    if (!s.batchnorm)
      for (int c = 0; c < C; ++c)
        bias[c] = w[p++];
    else
    {
      // Normalisation floats come as mean, variance, weight, bias, epsilon, folded into scale =
      // weight / sqrt(variance + epsilon) and offset = bias - mean x scale.
      const std::size_t m = p, v = p + C, wt = p + 2 * C, bs = p + 3 * C;
      const double eps = w[p + 4 * C];
      for (int c = 0; c < C; ++c)
      {
        scale[c] = w[wt + c] / std::sqrt(static_cast<double>(w[v + c]) + eps);
        offset[c] = w[bs + c] - w[m + c] * scale[c];
      }
      p += static_cast<std::size_t>(4 * C + 1);
    }
    std::vector<std::vector<double>> y(static_cast<std::size_t>(C), std::vector<double>(frames));
    for (int r = 0; r < C; ++r)
      for (std::size_t t = 0; t < frames; ++t)
      {
        double sum = bias[r];
        for (int j = 0; j < in; ++j)
        {
          // Frames before the start read as zero; dilation 0 makes both taps read the current
          // frame.
          const double older = static_cast<long>(t) - d >= 0 ? x[j][t - d] : 0.0;
          sum += taps[0][r][j] * older + taps[1][r][j] * x[j][t];
        }
        y[r][t] = activate(s.activation, sum * scale[r] + offset[r]);
      }
    x = y;
  }
  Signal out(static_cast<std::size_t>(s.out), std::vector<double>(frames));
  for (int k = 0; k < s.out; ++k)
    for (std::size_t t = 0; t < frames; ++t)
    {
      // Head biases follow all out x channels head weights.
      double sum = w[p + static_cast<std::size_t>(s.out * s.channels + k)];
      for (int c = 0; c < s.channels; ++c)
        sum += w[p + static_cast<std::size_t>(k * s.channels + c)] * x[c][t];
      out[k][t] = sum;
    }
  return out;
}

// ---------------------------------------------------------------------------
// Configuration

TEST(ConvNetConfig, ReadsKeysWithDefaults)
{
  const auto c = zyl::convnet::parse_config_json(
    {{"channels", 8.9}, {"dilations", {1, 2}}, {"batchnorm", false}, {"activation", "Tanh"}});
  // 8.9 is read as 8; groups and both channel counts default to 1.
  EXPECT_EQ(c.channels, 8);
  EXPECT_EQ(c.dilations, (std::vector<int>{1, 2}));
  EXPECT_FALSE(c.batchnorm);
  EXPECT_EQ(c.activation.type, zyl::activations::ActivationType::Tanh);
  EXPECT_EQ(c.groups, 1);
  EXPECT_EQ(c.in_channels, 1);
  EXPECT_EQ(c.out_channels, 1);
}

TEST(ConvNetConfig, RejectsBadConfigurations)
{
  const json base = {{"channels", 4}, {"dilations", {1, 2}}, {"batchnorm", true}, {"activation", "Tanh"}};
  struct Case
  {
    std::string name;
    std::function<void(json&)> edit;
    std::string message;
  };
  // Each case edits one key of a valid base and expects a substring of the error; mistyped values
  // surface as the JSON library's type errors, and activation names are case-sensitive.
  const std::vector<Case> cases = {
    {"no channels", [](json& c) { c.erase("channels"); }, "ConvNet config: missing required key 'channels'"},
    {"no dilations", [](json& c) { c.erase("dilations"); }, "missing required key 'dilations'"},
    {"no batchnorm", [](json& c) { c.erase("batchnorm"); }, "missing required key 'batchnorm'"},
    {"no activation", [](json& c) { c.erase("activation"); }, "missing required key 'activation'"},
    {"batchnorm as 1", [](json& c) { c["batchnorm"] = 1; }, "[json.exception.type_error.302]"},
    {"dilations not a list", [](json& c) { c["dilations"] = 3; }, "[json.exception.type_error.302]"},
    {"a dilation a string", [](json& c) { c["dilations"] = {1, "2"}; }, "[json.exception.type_error.302]"},
    {"groups a string", [](json& c) { c["groups"] = "2"; }, "[json.exception.type_error.302]"},
    {"unknown activation", [](json& c) { c["activation"] = "tanh"; }, "Unknown activation type: tanh"},
    {"config a list", [](json& c) { c = json::array(); }, "[json.exception.type_error.305]"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    json config = base;
    c.edit(config);
    const std::string error = zyl_test::error_of([&] { zyl::convnet::parse_config_json(config); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// ---------------------------------------------------------------------------
// Construction

TEST(ConvNetModel, WeightCountsAndPrewarmOfTheWorkedExamples)
{
  Shape plain{1, 1, 16, {1, 2, 4, 8}, false, "Tanh", 1};
  // First block 2 x 16 + 16 biases = 48, three 16-channel blocks of 2 x 16 x 16 + 16 = 528, head
  // 16 + 1: 48 + 1584 + 17 = 1649. Prewarm is 1 plus the dilation sum, 1 + 15 = 16.
  EXPECT_EQ(needed(plain), 1649u);
  EXPECT_EQ(make(plain, std::vector<float>(1649, 0.01f))->GetPrewarmSamples(), 16);
  Shape normed = plain;
  normed.batchnorm = true;
  // Batch normalisation swaps each block's 16 biases for 65 floats, 49 more per block: 1649 + 4 x
  // 49 = 1845.
  EXPECT_EQ(needed(normed), 1845u);
  EXPECT_NO_THROW(make(normed, shape_weights(normed, 1)));
  // Whatever the rate.
  Shape single{1, 1, 2, {3}, false, "Tanh", 1};
  // 1 + 3 = 4, the same at 96 kHz.
  EXPECT_EQ(make(single, std::vector<float>(needed(single), 0.1f), 96000.0)->GetPrewarmSamples(), 4);
}

TEST(ConvNetModel, RejectsWhatItCannotBuild)
{
  struct Case
  {
    std::string name;
    Shape shape;
    long weight_delta; // weights given minus weights needed
    std::string message;
  };
  const std::vector<Case> cases = {
    {"no dilations", {1, 1, 4, {}, false, "Tanh", 1}, 0, "ConvNet: dilations must not be empty"},
    {"groups 0", {1, 1, 4, {1}, false, "Tanh", 0}, 0, "ConvNet: groups must be at least 1 (got 0)"},
    {"groups -2", {1, 1, 4, {1}, false, "Tanh", -2}, 0, "groups must be at least 1 (got -2)"},
    {"negative dilation", {1, 1, 4, {1, -2}, false, "Tanh", 1}, 0, "dilation 1 is negative (-2)"},
    {"no inputs", {0, 1, 4, {1}, false, "Tanh", 1}, 0, "Channel counts must be positive"},
    {"groups 2, one input", {1, 1, 4, {1}, false, "Tanh", 2}, 0, "in_channels (1) must be divisible by numGroups (2)"},
    {"groups 2, three channels", {2, 1, 3, {1}, false, "Tanh", 2}, 0,
     "out_channels (3) must be divisible by numGroups (2)"},
    {"one weight short", {1, 1, 16, {1, 2, 4, 8}, false, "Tanh", 1}, -1,
     "ConvNet: the model needs 1649 weights, but 1648 were provided"},
    {"one weight more", {1, 1, 16, {1, 2, 4, 8}, false, "Tanh", 1}, 1,
     "Didn't touch all the weights when initializing ConvNet"},
    {"too many channels", {1, 1, 5000, {1}, false, "Tanh", 1}, 0, "more than the supported maximum of 4096"},
    {"absurd dilation", {1, 1, 2, {1000000000}, false, "Tanh", 1}, 0,
     "1 plus the sum of the dilations (1000000001) is more than the supported maximum of 131072"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Cases with no dilations or groups below 1 skip weights_needed and pass 8 weights.
    const double count = c.shape.groups > 0 && !c.shape.dilations.empty() ? static_cast<double>(needed(c.shape)) : 8;
    std::vector<float> weights(static_cast<std::size_t>(std::max(0.0, count + c.weight_delta)), 0.1f);
    const std::string error = zyl_test::error_of([&] { make(c.shape, weights); });
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(ConvNetModel, BatchNormFoldsIntoScaleAndOffset)
{
  std::vector<float> floats = {1.0f, 3.0f, 2.0f, 0.5f, 1.0f}; // mean, variance, weight, bias, epsilon
  auto it = floats.begin();
  const zyl::convnet::BatchNorm norm(1, it);
  EXPECT_EQ(it, floats.end());
  // Scale 2 / sqrt(3 + 1) = 1 and offset 0.5 - 1 x 1 = -0.5.
  EXPECT_EQ(norm.get_scale()(0), 1.0f);
  EXPECT_EQ(norm.get_offset()(0), -0.5f);

  // One channel passing the current frame (taps 0 and 1), the norm above,
  // Hardtanh, a unit head: the output is hardtanh(x - 0.5).
  std::vector<float> weights = {0.0f, 1.0f, 1.0f, 3.0f, 2.0f, 0.5f, 1.0f, 1.0f, 0.0f};
  // Taps (0, 1), the five normalisation floats, head weight 1 and head bias 0: nine floats.
  ConvNet model(1, 1, 1, {1}, true, ActivationConfig::from_json("Hardtanh"), weights, -1.0, 1);
  model.SetPrewarmOnReset(false);
  model.Reset(48000.0, 8);
  const Signal input = {{0.2, 1.0, 3.0, -1.0}};
  const Signal out = zyl_test::run_in_blocks(model, input, {4});
  // x - 0.5 gives -0.3, 0.5, 2.5 and -1.5; Hardtanh clips the last two to 1 and -1.
  const double expected[] = {-0.3, 0.5, 1.0, -1.0};
  for (int t = 0; t < 4; ++t)
    EXPECT_FLOAT_EQ(static_cast<float>(out[0][t]), static_cast<float>(expected[t])) << t;
}

// ---------------------------------------------------------------------------
// Processing

const std::vector<Shape>& reference_shapes()
{
  // Shapes cover dense and grouped blocks, eight groups of one channel each, a dilation of 0,
  // batch normalisation and four activations.
  static const std::vector<Shape> shapes = {
    {1, 1, 16, {1, 2, 4, 8}, false, "Tanh", 1},
    {1, 1, 16, {1, 2, 4, 8, 16, 1}, true, "Tanh", 1},
    {2, 2, 4, {1, 3}, false, "ReLU", 2},
    {1, 1, 3, {2, 1, 5}, true, "Sigmoid", 1},
    {8, 1, 8, {1, 2}, false, "Hardtanh", 8},
    {4, 3, 12, {0, 7}, true, "Tanh", 4},
  };
  return shapes;
}

TEST(ConvNetModel, MatchesTheReference)
{
  unsigned seed = 10;
  for (const Shape& s : reference_shapes())
  {
    SCOPED_TRACE("channels " + std::to_string(s.channels) + " blocks " + std::to_string(s.dilations.size()));
    const auto weights = shape_weights(s, seed++);
    auto model = make(s, weights);
    model->Reset(48000.0, 256);
    const Signal input = test_signal(s.in, 1500, seed++);
    // Blocks of 1 and 17 frames next to 256 and 100 put block edges at many offsets.
    const Signal got = zyl_test::run_in_blocks(*model, input, {256, 100, 1, 17});
    // Float processing is compared with double sums, hence the tolerance.
    EXPECT_LT(zyl_test::max_abs_diff(got, reference(s, weights, input)), 2e-5);
  }
}

TEST(ConvNetModel, OutputDoesNotDependOnTheBlockSplit)
{
  // Row counts that are multiples of 4 take the layers' fixed-order products.
  Shape s{1, 1, 16, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, true, "Tanh", 1};
  const auto weights = shape_weights(s, 3);
  const Signal input = test_signal(1, 6000, 4);
  auto whole = make(s, weights);
  whole->Reset(48000.0, 512);
  auto split = make(s, weights);
  split->Reset(48000.0, 512);
  const Signal a = zyl_test::run_in_blocks(*whole, input, {512});
  const Signal b = zyl_test::run_in_blocks(*split, input, {1, 511, 37, 128, 129, 300});
  // Exact equality: a different split must not change a single bit.
  EXPECT_EQ(zyl_test::max_abs_diff(a, b), 0.0);

  // A block longer than the prepared size is cut into sections: the same output.
  auto small = make(s, weights);
  small->Reset(48000.0, 64);
  // A single 6000-frame block against a 64-frame preparation.
  EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*small, input, {6000}), a), 0.0);
}

TEST(ConvNetModel, ResetClearsTheHistories)
{
  const Shape& s = reference_shapes()[1];
  const auto weights = shape_weights(s, 5);
  const Signal input = test_signal(1, 700, 6);
  auto used = make(s, weights);
  used->Reset(48000.0, 128);
  zyl_test::run_in_blocks(*used, input, {128});
  used->Reset(48000.0, 128);
  auto fresh = make(s, weights);
  fresh->Reset(48000.0, 128);
  // A reset model must match a fresh one bit for bit.
  EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*used, input, {128}),
                                    zyl_test::run_in_blocks(*fresh, input, {128})),
            0.0);
}

TEST(ConvNetModel, ProcessAllocatesNothing)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting needs glibc's malloc";
  Shape s{2, 2, 16, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, true, "Tanh", 1};
  auto model = make(s, shape_weights(s, 7));
  model->Reset(48000.0, 512);
  std::vector<double> in0(4096, 0.1), in1(4096, -0.2), out0(4096), out1(4096);
  double* inputs[] = {in0.data(), in1.data()};
  double* outputs[] = {out0.data(), out1.data()};
  // Only allocations from here on are counted, after all setup.
  zyl_test::ScopedAllocationCounter counter;
  // 40 blocks of 512 pass several rewinds of the histories; the longest
  // block is beyond the prepared size.
  for (int i = 0; i < 40; ++i)
    model->process(inputs, outputs, 512);
  for (int n : {1, 7, 300, 4096})
    model->process(inputs, outputs, n);
  EXPECT_EQ(counter.count(), 0);
}

TEST(ConvNetLoading, LoadsThroughTheRegistry)
{
  // 16 channels, dilations 1, 2, 4 and 8, no batch normalisation; no declared rate.
  zyl_builders::convnet::Model m;
  m.activation = {{"type", "LeakyReLU"}, {"negative_slope", 0.2}};
  zyl_builders::FileOptions no_rate;
  no_rate.sample_rate = std::nullopt;
  auto model = zyl::get_dsp(zyl_builders::convnet::model_file(m, 9, 1.0, no_rate));
  ASSERT_NE(dynamic_cast<ConvNet*>(model.get()), nullptr);
  // 1 plus the dilations 1 + 2 + 4 + 8.
  EXPECT_EQ(model->GetPrewarmSamples(), 16);
  // With no declared rate the model reports -1.0.
  EXPECT_EQ(model->expected_sample_rate, -1.0);
  model->Reset(48000.0, 64);
  const Signal out = zyl_test::run_in_blocks(*model, test_signal(1, 256, 10), {64});
  // A nonzero output shows the loaded model produces sound.
  EXPECT_GT(zyl_test::max_abs(out), 0.0);
}

} // namespace
