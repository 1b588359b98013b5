#pragma once
// "LSTM" model files: the config, the weight count worked out from the
// layers' shapes, and seeded weights in the file's order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace lstm
{

struct Spec
{
  int num_layers = 1;
  int input_size = 1;
  int hidden_size = 16;
  int in_channels = 1;
  int out_channels = 1;
};

inline json config(const Spec& s)
{
  json c{{"num_layers", s.num_layers}, {"input_size", s.input_size}, {"hidden_size", s.hidden_size}};
  // Left out at their defaults, as most files do.
  if (s.in_channels != 1)
    c["in_channels"] = s.in_channels;
  if (s.out_channels != 1)
    c["out_channels"] = s.out_channels;
  return c;
}

// Per layer: 4H x (I + H) gate weights, 4H biases, H initial hidden and H
// initial cell values; then the head, out x H weights and out biases.
inline std::size_t weight_count(const Spec& s)
{
  const std::size_t H = static_cast<std::size_t>(s.hidden_size);
  std::size_t count = static_cast<std::size_t>(s.out_channels) * (H + 1);
  for (int l = 0; l < s.num_layers; ++l)
  {
    const std::size_t I = l == 0 ? static_cast<std::size_t>(s.input_size) : H;
    count += 4 * H * (I + H) + 6 * H;
  }
  return count;
}

// Uniform in [-0.4, 0.4): the gates work in their curved range.
inline std::vector<double> weights(const Spec& s, std::uint32_t seed = 1, int decimals = 0)
{
  return seeded_weights(weight_count(s), seed, 0.8, decimals);
}

inline json model_file(const Spec& s, std::uint32_t seed = 1, const FileOptions& options = {})
{
  return zyl_builders::model_file("LSTM", config(s), weights(s, seed), options);
}

} // namespace lstm
} // namespace zyl_builders
