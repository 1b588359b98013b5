#pragma once
// "Linear" model files: impulse responses, one per channel lane, and their
// optional output biases; the weight count follows the channel routing (one
// response for equal channel counts, else one per lane of the wider side).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace linear
{

struct Model
{
  int receptive_field = 16;
  bool bias = false;
  // Written when not 1.
  int in_channels = 1;
  int out_channels = 1;
  // "auto", "direct", "fft" or another word the parser reads; empty leaves the
  // key out (the automatic choice by tap count).
  std::string implementation;
};

// The impulse responses the model reads: 1 for equal channel counts, else one
// per lane of the wider side (the runtime refuses any other pair).
inline std::size_t responses(const Model& m)
{
  return m.in_channels == m.out_channels ? 1u : static_cast<std::size_t>(std::max(m.in_channels, m.out_channels));
}

// One shared bias for equal channel counts, else one per output.
inline std::size_t bias_count(const Model& m)
{
  if (!m.bias)
    return 0;
  return m.in_channels == m.out_channels ? 1u : static_cast<std::size_t>(m.out_channels);
}

// Every response's taps in time order, then the biases.
inline std::size_t weight_count(const Model& m)
{
  return static_cast<std::size_t>(m.receptive_field) * responses(m) + bias_count(m);
}

inline json config(const Model& m)
{
  json c = {{"receptive_field", m.receptive_field}, {"bias", m.bias}};
  put_unless_default(c, "in_channels", m.in_channels);
  put_unless_default(c, "out_channels", m.out_channels);
  if (!m.implementation.empty())
    c["implementation"] = m.implementation;
  return c;
}

inline json model_file(const Model& m, const std::vector<double>& weights, const FileOptions& options = {})
{
  return zyl_builders::model_file("Linear", config(m), weights, options);
}

// Seeded taps in [-scale / 2, scale / 2), each response decaying over its
// length as a room or a cabinet does, and seeded biases.
inline json model_file(const Model& m, std::uint32_t seed, double scale = 1.0, const FileOptions& options = {},
                       int decimals = 0)
{
  std::vector<double> weights = seeded_weights(weight_count(m), seed, scale, decimals);
  const std::size_t taps = static_cast<std::size_t>(m.receptive_field);
  for (std::size_t r = 0; r < responses(m); ++r)
    for (std::size_t k = 0; k < taps; ++k)
    {
      double& w = weights[r * taps + k];
      w = round_weight(w * (1.0 - static_cast<double>(k) / static_cast<double>(taps)), decimals);
    }
  return model_file(m, weights, options);
}

} // namespace linear
} // namespace zyl_builders
