#pragma once
// The example overdrive: a "WaveNet" model file with hand-chosen weights, no
// training involved. One layer array with one two-channel layer:
//
//   channel 0 (drive): tanh(24 * tilt(x) + 0.2), where tilt(x) = x[t] - 0.25 x[t-4]
//     - 0.2 x[t-8] - 0.2 x[t-12] keeps the lows tight and pushes the mids and
//     highs into the clipper; the bias makes the clipping slightly asymmetric.
//   channel 1 (clean): tanh(0.25 x), nearly linear, blended back for body.
//
// The head rechannel low-passes the clipped channel with the binomial filter
// [1 4 6 4 1] / 16 (about -3 dB at 6 kHz at 48 kHz), adds the clean channel and
// removes the DC that the asymmetry bias leaves; the head scale sets the level.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/wavenet.h"

namespace zyl_tools
{

inline nlohmann::json overdrive_model_json()
{
  const double bias = 0.2;
  // tanh(0.2), so that silence gives silence.
  const double dc = 0.197375320224904;

  std::vector<double> weights;
  const auto add = [&weights](std::initializer_list<double> values) { weights.insert(weights.end(), values); };

  // Rechannel, 1 -> 2, no bias: both channels take the input.
  add({1.0, 1.0});
  // Dilated convolution, 2 -> 2, 4 taps (oldest first), dilation 4, bias.
  // Row 0 (drive): 24 x tilt from channel 0, then nothing from channel 1.
  add({-4.8, -4.8, -6.0, 24.0});
  add({0.0, 0.0, 0.0, 0.0});
  // Row 1 (clean): nothing from channel 0, then the current sample of channel 1.
  add({0.0, 0.0, 0.0, 0.0});
  add({0.0, 0.0, 0.0, 0.25});
  add({bias, 0.0});
  // Input mixin, 1 -> 2, no bias: the condition adds nothing.
  add({0.0, 0.0});
  // Head rechannel, 2 -> 1, 5 taps, bias: low-passed drive plus the clean channel.
  add({0.0625, 0.25, 0.375, 0.25, 0.0625});
  add({0.0, 0.0, 0.0, 0.0, 1.2});
  add({-dc});
  // Head scale: the output level.
  add({0.5});

  namespace wb = zyl_builders::wavenet;
  wb::LayerArray array;
  array.channels = 2;
  array.bottleneck = 2;
  array.kernel_sizes = {4};
  array.dilations = {4};
  array.gating = {wb::Gating::None};
  array.one_gating_mode = true;
  array.layer1x1_active = false;
  array.head_size = 1;
  array.head_kernel = 5;
  array.head_bias = true;
  wb::Model model;
  model.arrays = {array};
  model.head_scale = 0.5;
  zyl_builders::FileOptions options;
  options.metadata = {{"name", "ZYL example overdrive"}};
  return wb::model_file(model, weights, options);
}

// The file's text: the JSON with two-space indentation and a final newline.
inline std::string overdrive_model_text()
{
  return overdrive_model_json().dump(2) + "\n";
}

} // namespace zyl_tools
