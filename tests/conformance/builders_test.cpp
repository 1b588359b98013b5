// The shared builders (builders/) write what the runtime reads: their weight
// counts are the runtime's, and their seeded files load and play. (The
// composites' builders write no weights of their own.)

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"
#include "model/convnet.h"
#include "model/get_dsp.h"
#include "model/lstm.h"
#include "support/model_runner.h"

namespace
{
using zyl_builders::json;

// Loads the file, plays a short ramp and gives the output's largest magnitude.
double play(const json& file)
{
  // Reset at 48 kHz with blocks of up to 64, then 256 frames of a sine advancing 0.05 rad per
  // sample on each input channel, played as four 64-frame blocks. Any non-finite sample returns
  // NaN, and NaN fails every EXPECT_GT against 0.
  auto model = zyl::get_dsp(file);
  model->Reset(48000.0, 64);
  zyl_test::Signal input(static_cast<std::size_t>(model->in_channels), std::vector<double>(256));
  for (auto& channel : input)
    for (std::size_t t = 0; t < channel.size(); ++t)
      channel[t] = std::sin(0.05 * static_cast<double>(t));
  const auto output = zyl_test::run_in_blocks(*model, input, {64});
  for (const auto& channel : output)
    for (double v : channel)
      if (!std::isfinite(v))
        return NAN;
  return zyl_test::max_abs(output);
}

// Drops the last entry of the weights array. Each test expects loading the shortened file to
// throw, which shows the loader needs exactly the builder's count.
json with_one_weight_fewer(json file)
{
  file["weights"].erase(file["weights"].size() - 1);
  return file;
}

TEST(Builders, LinearCountsFollowTheChannelRouting)
{
  namespace b = zyl_builders::linear;
  // The expected counts depend on how channels are routed, not just on their number: one input to
  // three outputs with bias expects 18, three inputs to one output expects 16, and two to two
  // expects only 6.
  const struct
  {
    int taps, in, out;
    bool bias;
    std::size_t count;
  } cases[] = {{16, 1, 1, false, 16}, {16, 1, 1, true, 17}, {5, 2, 2, true, 6},
               {5, 1, 3, true, 18},   {5, 3, 1, true, 16}, {5, 1, 2, false, 10}};
  for (const auto& c : cases)
  {
    b::Model m;
    m.receptive_field = c.taps;
    m.in_channels = c.in;
    m.out_channels = c.out;
    m.bias = c.bias;
    SCOPED_TRACE(b::config(m).dump());
    EXPECT_EQ(b::weight_count(m), c.count);
    EXPECT_GT(play(b::model_file(m, 1)), 0.0);
    EXPECT_THROW(zyl::get_dsp(with_one_weight_fewer(b::model_file(m, 1))), std::runtime_error);
  }
}

TEST(Builders, ConvNetCountsAreTheRuntimes)
{
  namespace b = zyl_builders::convnet;
  EXPECT_EQ(b::weight_count(b::Model{}), 1649u);
  // Four shapes: defaults, defaults with batch normalisation, 4 channels in 2 groups with 2 inputs
  // and 3 outputs, and that grouped shape with batch normalisation and the single dilation 3.
  std::vector<b::Model> shapes(4);
  shapes[1].batchnorm = true;
  shapes[2].channels = 4;
  shapes[2].groups = 2;
  shapes[2].in_channels = 2;
  shapes[2].out_channels = 3;
  shapes[3] = shapes[2];
  shapes[3].batchnorm = true;
  shapes[3].dilations = {3};
  for (const auto& m : shapes)
  {
    SCOPED_TRACE(b::config(m).dump());
    EXPECT_EQ(static_cast<double>(b::weight_count(m)),
              zyl::convnet::ConvNet::weights_needed(m.in_channels, m.out_channels, m.channels, m.dilations,
                                                    m.batchnorm, m.groups));
    // Seeded batch normalisations have positive variances: the output is finite.
    EXPECT_GT(play(b::model_file(m, 2)), 0.0);
    EXPECT_THROW(zyl::get_dsp(with_one_weight_fewer(b::model_file(m, 2))), std::runtime_error);
  }
}

TEST(Builders, LstmCountsAreTheRuntimes)
{
  namespace b = zyl_builders::lstm;
  EXPECT_EQ(b::weight_count(b::Model{}), 1201u);
  b::Model two;
  two.num_layers = 2;
  two.hidden_size = 8;
  // Two layers of 8 hidden units need 905 weights, against 1201 for the defaults.
  EXPECT_EQ(b::weight_count(two), 905u);
  b::Model wide = two;
  wide.input_size = 3;
  wide.in_channels = 2;
  wide.out_channels = 2;
  // wide keeps the two-layer shape but has 3 inputs and 2 channels in and out.
  for (const auto& m : {b::Model{}, two, wide})
  {
    SCOPED_TRACE(b::config(m).dump());
    EXPECT_EQ(static_cast<double>(b::weight_count(m)),
              zyl::lstm::LSTM::weights_needed(m.out_channels, m.num_layers, m.input_size, m.hidden_size));
    EXPECT_GT(play(b::model_file(m, 3, 0.5)), 0.0);
    EXPECT_THROW(zyl::get_dsp(with_one_weight_fewer(b::model_file(m, 3))), std::runtime_error);
  }
}

// The reference comparisons check the WaveNet builder's count for the forms
// the reference plays; these are the config forms only the builder writes.
TEST(Builders, WaveNetCountsAreTheRuntimes)
{
  namespace b = zyl_builders::wavenet;
  EXPECT_EQ(b::weight_count(b::Model{}), 41u);

  // Each named shape changes only the first array or the head from the defaults; the name shows in
  // any failure through SCOPED_TRACE.
  std::vector<std::pair<const char*, b::Model>> shapes(6);
  shapes[0].first = "defaults";
  shapes[1].first = "the older gated key";
  shapes[1].second.arrays[0].gated = true;
  shapes[1].second.arrays[0].bottleneck = 1;
  shapes[2].first = "kernel list, head object and explicit 1x1 keys";
  {
    auto& a = shapes[2].second.arrays[0];
    a.kernel_sizes = {3, 2};
    a.kernel_size_list = true;
    a.head_object = true;
    a.head_bias = true;
    a.layer1x1_key = true;
    a.head1x1_key = true;
  }
  shapes[3].first = "one gating mode for every layer";
  shapes[3].second.arrays[0].gating = {b::Gating::Blended};
  shapes[3].second.arrays[0].one_gating_mode = true;
  shapes[4].first = "a condition model, whose weights are its own";
  {
    b::Model condition;
    condition.arrays[0].head_size = 2;
    auto& m = shapes[4].second;
    m.arrays[0].condition_size = 2;
    // The condition model is a whole file of its own, built with a head size of 2 to match
    // condition_size.
    m.condition_dsp = b::model_file(condition, 7, 0.5);
  }
  shapes[5].first = "a post-stack head without its in_channels key";
  shapes[5].second.arrays[0].head_size = 3;
  shapes[5].second.head = b::Head{4, 1, {2, 1}, "ReLU", false};

  for (const auto& [name, m] : shapes)
  {
    SCOPED_TRACE(name);
    EXPECT_GT(play(b::model_file(m, 4, 0.5)), 0.0);
    // The two files differ from the playable one only in the last argument, -1 and 1, and loading
    // each must throw.
    EXPECT_THROW(zyl::get_dsp(b::seeded_model_file(m, 4, 0.5, {}, 0, -1)), std::runtime_error);
    EXPECT_THROW(zyl::get_dsp(b::seeded_model_file(m, 4, 0.5, {}, 0, 1)), std::runtime_error);
  }
}

} // namespace
