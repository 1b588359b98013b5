#pragma once
// "ConvNet" model files: a stack of kernel-2 dilated convolutions, each with a
// bias or a batch normalisation, then a dense head. The seeded form gives every
// batch normalisation a positive variance and a small epsilon, so that the
// model plays.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace convnet
{

struct Model
{
  int channels = 16;
  std::vector<int> dilations{1, 2, 4, 8};
  bool batchnorm = false;
  json activation = "Tanh";
  // Written when not 1.
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;
};

// The floats of block i: its kernel-2 convolution (taps; a bias per channel
// without batch normalisation), then with it the means, variances, weights
// and biases of every channel and one epsilon.
inline std::size_t block_weight_count(const Model& m, std::size_t i)
{
  const auto C = static_cast<std::size_t>(m.channels);
  const auto in = static_cast<std::size_t>(i == 0 ? m.in_channels : m.channels);
  return 2 * C * in / static_cast<std::size_t>(m.groups) + (m.batchnorm ? 4 * C + 1 : C);
}

// The blocks in order, then the head: out_channels rows of channels weights,
// then out_channels biases. The runtime wants exactly this many.
inline std::size_t weight_count(const Model& m)
{
  std::size_t count = static_cast<std::size_t>(m.out_channels) * (static_cast<std::size_t>(m.channels) + 1);
  for (std::size_t i = 0; i < m.dilations.size(); ++i)
    count += block_weight_count(m, i);
  return count;
}

inline json config(const Model& m)
{
  json c = {{"channels", m.channels},
            {"dilations", m.dilations},
            {"batchnorm", m.batchnorm},
            {"activation", m.activation}};
  put_unless_default(c, "groups", m.groups);
  put_unless_default(c, "in_channels", m.in_channels);
  put_unless_default(c, "out_channels", m.out_channels);
  return c;
}

inline json model_file(const Model& m, const std::vector<double>& weights, const FileOptions& options = {})
{
  return zyl_builders::model_file("ConvNet", config(m), weights, options);
}

// Seeded weights in [-scale / 2, scale / 2); every batch normalisation's
// variances 1 + |seeded| and its epsilon 1e-5.
inline json model_file(const Model& m, std::uint32_t seed, double scale = 1.0, const FileOptions& options = {},
                       int decimals = 0)
{
  std::vector<double> weights = seeded_weights(weight_count(m), seed, scale, decimals);
  const auto C = static_cast<std::size_t>(m.channels);
  std::size_t position = 0;
  for (std::size_t i = 0; i < m.dilations.size(); ++i)
  {
    position += block_weight_count(m, i);
    if (!m.batchnorm)
      continue;
    const std::size_t norm = position - (4 * C + 1); // means, variances, weights, biases, epsilon
    for (std::size_t c = 0; c < C; ++c)
      weights[norm + C + c] = round_weight(1.0 + std::fabs(weights[norm + C + c]), decimals);
    weights[norm + 4 * C] = 1e-5;
  }
  return model_file(m, weights, options);
}

// The typical ConvNet: 16 channels, dilations 1 to 512 twice, Tanh.
inline Model standard_model(bool batchnorm = false)
{
  Model m;
  m.dilations.clear();
  for (int round = 0; round < 2; ++round)
    for (int d = 1; d <= 512; d *= 2)
      m.dilations.push_back(d);
  m.batchnorm = batchnorm;
  return m;
}

} // namespace convnet
} // namespace zyl_builders
