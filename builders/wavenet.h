#pragma once
// "WaveNet" model files from a small description of each layer array: the
// config JSON in any of the forms the parser reads (the older keys included),
// the weight count worked out from the layers' shapes, and the standard-size
// models that the benchmarks and real-time tests play.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace wavenet
{

// The eight points of a layer where a FiLM may sit, in the layer's weight order.
enum FilmPoint
{
  ConvPre,
  ConvPost,
  MixinPre,
  MixinPost,
  ActivationPre,
  ActivationPost,
  Layer1x1Post,
  Head1x1Post,
  kFilmPoints
};

inline const char* film_key(int point)
{
  static const char* const keys[kFilmPoints] = {"conv_pre_film",         "conv_post_film",
                                                "input_mixin_pre_film",  "input_mixin_post_film",
                                                "activation_pre_film",   "activation_post_film",
                                                "layer1x1_post_film",    "head1x1_post_film"};
  return keys[point];
}

struct Film
{
  bool active = false;
  bool shift = true;
  int groups = 1;
};

enum class Gating
{
  None,
  Gated,
  Blended
};

inline const char* gating_name(Gating g)
{
  return g == Gating::None ? "none" : g == Gating::Gated ? "gated" : "blended";
}

struct LayerArray
{
  int input_size = 1;
  int condition_size = 1;
  int channels = 2;
  int bottleneck = 0; // 0: as channels, and the key is left out
  std::vector<int> kernel_sizes{2, 2};
  bool kernel_size_list = false; // "kernel_sizes" even when every layer has the same kernel
  std::vector<int> dilations{1, 2};
  // One activation for every layer (a name or an object), or a list, one per layer.
  json activation = "Tanh";
  // Gating per layer; empty writes no "gating_mode" key. one_gating_mode
  // writes one string for all layers (they must agree).
  std::vector<Gating> gating;
  bool one_gating_mode = false;
  // The older boolean "gated" key instead, when not null.
  json gated = nullptr;
  // Written when not null: one activation or a list.
  json secondary_activation = nullptr;
  // The head rechannel. The older "head_size"/"head_bias" keys are written
  // unless head_object is set or the kernel or dilation needs the object.
  int head_size = 1;
  int head_kernel = 1;
  int head_dilation = 1;
  bool head_bias = false;
  bool head_object = false;
  int groups_input = 1;
  int groups_input_mixin = 1;
  // "layer1x1" is written when layer1x1_key is set or it is not the default
  // (active, one group).
  bool layer1x1_active = true;
  int layer1x1_groups = 1;
  bool layer1x1_key = false;
  // "head1x1" is written when active or head1x1_key is set.
  bool head1x1_active = false;
  int head1x1_out = 0; // 0: as channels
  int head1x1_groups = 1;
  bool head1x1_key = false;
  std::array<Film, kFilmPoints> films{};

  std::size_t layers() const { return dilations.size(); }
  int bottleneck_rows() const { return bottleneck > 0 ? bottleneck : channels; }
  int head1x1_rows() const { return head1x1_out > 0 ? head1x1_out : channels; }
  // The rows the array's head accumulator sums (and its head rechannel reads).
  int head_rows() const { return head1x1_active ? head1x1_rows() : bottleneck_rows(); }
  Gating gating_of(std::size_t layer) const
  {
    if (!gating.empty())
      return gating.size() == 1 ? gating[0] : gating[layer];
    return gated.is_boolean() && gated.get<bool>() ? Gating::Gated : Gating::None;
  }
  bool head_needs_object() const { return head_object || head_kernel != 1 || head_dilation != 1; }
};

struct Head
{
  int channels = 2;
  int out_channels = 1;
  std::vector<int> kernel_sizes{1};
  json activation = "ReLU";
  bool in_channels_key = true; // writes "in_channels" (the last array's head size)
};

struct Model
{
  int in_channels = 1;
  std::vector<LayerArray> arrays{LayerArray{}};
  std::optional<Head> head;
  // A complete model object (model_file of any builder), or null.
  json condition_dsp = nullptr;
  // The "head_scale" of the config; the model plays the last weight instead.
  double head_scale = 0.5;
};

inline std::size_t conv_weights(int in, int out, int kernel, int groups, bool bias)
{
  return static_cast<std::size_t>(in) * static_cast<std::size_t>(out) * static_cast<std::size_t>(kernel) /
           static_cast<std::size_t>(groups) +
         (bias ? static_cast<std::size_t>(out) : 0);
}

// The floats of one layer array, in the order the model reads them: the
// rechannel, each layer's convolution, mixin, 1x1s and FiLMs, the head rechannel.
inline std::size_t weight_count(const LayerArray& a)
{
  const int C = a.channels;
  const int B = a.bottleneck_rows();
  const int K = a.condition_size;
  std::size_t count = conv_weights(a.input_size, C, 1, 1, false);
  for (std::size_t i = 0; i < a.layers(); ++i)
  {
    const int G = a.gating_of(i) == Gating::None ? B : 2 * B;
    count += conv_weights(C, G, a.kernel_sizes[i], a.groups_input, true);
    count += conv_weights(K, G, 1, a.groups_input_mixin, false);
    if (a.layer1x1_active)
      count += conv_weights(B, C, 1, a.layer1x1_groups, true);
    if (a.head1x1_active)
      count += conv_weights(B, a.head1x1_rows(), 1, a.head1x1_groups, true);
    const int dims[kFilmPoints] = {C, G, K, G, G, B, C, a.head1x1_rows()};
    for (int f = 0; f < kFilmPoints; ++f)
    {
      const Film& film = a.films[static_cast<std::size_t>(f)];
      if (!film.active || (f == Layer1x1Post && !a.layer1x1_active) || (f == Head1x1Post && !a.head1x1_active))
        continue;
      count += conv_weights(K, (film.shift ? 2 : 1) * dims[f], 1, film.groups, true);
    }
  }
  count += conv_weights(a.head_rows(), a.head_size, a.head_kernel, 1, a.head_bias);
  return count;
}

// Every weight of the model, the head scale (the last one) included.
inline std::size_t weight_count(const Model& m)
{
  std::size_t count = 0;
  for (const auto& a : m.arrays)
    count += weight_count(a);
  if (m.head)
  {
    int in = m.arrays.back().head_size;
    for (std::size_t i = 0; i < m.head->kernel_sizes.size(); ++i)
    {
      const int out = i + 1 == m.head->kernel_sizes.size() ? m.head->out_channels : m.head->channels;
      count += conv_weights(in, out, m.head->kernel_sizes[i], 1, true);
      in = out;
    }
  }
  return count + 1;
}

inline json array_config(const LayerArray& a)
{
  json j = {{"input_size", a.input_size}, {"condition_size", a.condition_size}, {"channels", a.channels},
            {"dilations", a.dilations},   {"activation", a.activation}};
  if (a.bottleneck > 0)
    j["bottleneck"] = a.bottleneck;
  bool same_kernel = true;
  for (int k : a.kernel_sizes)
    same_kernel = same_kernel && k == a.kernel_sizes[0];
  if (a.kernel_size_list || !same_kernel || a.kernel_sizes.empty())
    j["kernel_sizes"] = a.kernel_sizes;
  else
    j["kernel_size"] = a.kernel_sizes[0];
  if (a.one_gating_mode && !a.gating.empty())
    j["gating_mode"] = gating_name(a.gating[0]);
  else if (!a.gating.empty())
  {
    json modes = json::array();
    for (Gating g : a.gating)
      modes.push_back(gating_name(g));
    j["gating_mode"] = modes;
  }
  if (!a.gated.is_null())
    j["gated"] = a.gated;
  if (!a.secondary_activation.is_null())
    j["secondary_activation"] = a.secondary_activation;
  if (a.head_needs_object())
  {
    j["head"] = {{"out_channels", a.head_size}, {"kernel_size", a.head_kernel}, {"bias", a.head_bias}};
    if (a.head_dilation != 1)
      j["head"]["head_dilation"] = a.head_dilation;
  }
  else
  {
    j["head_size"] = a.head_size;
    j["head_bias"] = a.head_bias;
  }
  if (a.groups_input != 1)
    j["groups_input"] = a.groups_input;
  if (a.groups_input_mixin != 1)
    j["groups_input_mixin"] = a.groups_input_mixin;
  if (a.layer1x1_key || !a.layer1x1_active || a.layer1x1_groups != 1)
    j["layer1x1"] = {{"active", a.layer1x1_active}, {"groups", a.layer1x1_groups}};
  if (a.head1x1_active || a.head1x1_key)
    j["head1x1"] = {{"active", a.head1x1_active}, {"out_channels", a.head1x1_rows()}, {"groups", a.head1x1_groups}};
  for (int f = 0; f < kFilmPoints; ++f)
  {
    const Film& film = a.films[static_cast<std::size_t>(f)];
    if (film.active)
      j[film_key(f)] = {{"shift", film.shift}, {"groups", film.groups}};
  }
  return j;
}

inline json config(const Model& m)
{
  json layers = json::array();
  for (const auto& a : m.arrays)
    layers.push_back(array_config(a));
  json c = {{"layers", layers}, {"head_scale", m.head_scale}};
  if (m.in_channels != 1)
    c["in_channels"] = m.in_channels;
  if (m.head)
  {
    json head = {{"channels", m.head->channels},
                 {"out_channels", m.head->out_channels},
                 {"kernel_sizes", m.head->kernel_sizes},
                 {"activation", m.head->activation}};
    if (m.head->in_channels_key)
      head["in_channels"] = m.arrays.back().head_size;
    c["head"] = head;
  }
  if (!m.condition_dsp.is_null())
    c["condition_dsp"] = m.condition_dsp;
  return c;
}

// The model file with the given weights (weight_count of them, the head scale last).
inline json model_file(const Model& m, const std::vector<double>& weights, const FileOptions& options = {})
{
  return zyl_builders::model_file("WaveNet", config(m), weights, options);
}

// The model file with seeded weights in [-scale / 2, scale / 2), the last one
// the config's head scale. extra_weights (negative: fewer) makes files one step
// from loading.
inline json seeded_model_file(const Model& m, std::uint32_t seed, double scale = 1.0, const FileOptions& options = {},
                              int decimals = 0, std::ptrdiff_t extra_weights = 0)
{
  const auto count = static_cast<std::ptrdiff_t>(weight_count(m)) + extra_weights;
  std::vector<double> weights = seeded_weights(static_cast<std::size_t>(count < 0 ? 0 : count), seed, scale, decimals);
  if (!weights.empty())
    weights.back() = m.head_scale;
  return model_file(m, weights, options);
}

// The seeded model file in the call form every builder shares.
inline json model_file(const Model& m, std::uint32_t seed, double scale = 1.0, const FileOptions& options = {},
                       int decimals = 0)
{
  return seeded_model_file(m, seed, scale, options, decimals);
}

// A layer array of ten layers, kernel 3, dilations 1 to 512, Tanh, of the
// given width: the arrays of a typical full-quality model.
inline LayerArray standard_array(int input_size, int channels, int head_size, bool head_bias, bool gated)
{
  LayerArray a;
  a.input_size = input_size;
  a.channels = channels;
  a.head_size = head_size;
  a.head_bias = head_bias;
  a.dilations.clear();
  for (int d = 1; d <= 512; d *= 2)
    a.dilations.push_back(d);
  a.kernel_sizes.assign(a.dilations.size(), 3);
  if (gated)
  {
    a.gating = {Gating::Gated};
    a.one_gating_mode = true;
  }
  return a;
}

// The standard WaveNet: two arrays of ten layers (16 then 8 channels, head
// sizes 8 then 1), about 13,000 weights. The gated form gates every layer with a
// Sigmoid, doubling each layer's convolution and mixin rows.
inline Model standard_model(bool gated = false)
{
  Model m;
  m.arrays = {standard_array(1, 16, 8, false, gated), standard_array(16, 8, 1, true, gated)};
  m.head_scale = 0.02;
  return m;
}

// The standard WaveNet's model file with seeded weights small enough that the
// activations work in their curved range, not saturated.
inline json standard_model_file(bool gated = false, std::uint32_t seed = 1)
{
  return seeded_model_file(standard_model(gated), seed, 0.3);
}

} // namespace wavenet
} // namespace zyl_builders
