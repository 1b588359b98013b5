#pragma once
// "ConvNet" model files: the config, the weight count worked out from the
// blocks' shapes, seeded weights in the file's order (with batch
// normalisations whose variances are positive), and the typical model the
// benchmarks play.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace convnet
{

struct Spec
{
  int channels = 16;
  std::vector<int> dilations{1, 2, 4, 8};
  bool batchnorm = false;
  json activation = "Tanh";
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;
};

// 16 channels, dilations 1 to 512 twice, Tanh.
inline Spec typical(bool batchnorm)
{
  Spec s;
  s.dilations.clear();
  for (int round = 0; round < 2; ++round)
    for (int d = 1; d <= 512; d *= 2)
      s.dilations.push_back(d);
  s.batchnorm = batchnorm;
  return s;
}

inline json config(const Spec& s)
{
  json c{{"channels", s.channels}, {"dilations", s.dilations}, {"batchnorm", s.batchnorm}, {"activation", s.activation}};
  if (s.groups != 1)
    c["groups"] = s.groups;
  if (s.in_channels != 1)
    c["in_channels"] = s.in_channels;
  if (s.out_channels != 1)
    c["out_channels"] = s.out_channels;
  return c;
}

// The taps of block b (input channels in_channels for the first block,
// channels after it): 2 x channels x in / groups.
inline std::size_t tap_count(const Spec& s, std::size_t block)
{
  const std::size_t in = static_cast<std::size_t>(block == 0 ? s.in_channels : s.channels);
  return 2 * static_cast<std::size_t>(s.channels) * in / static_cast<std::size_t>(s.groups);
}

// Per block its taps, then channels biases, or 4 x channels + 1 batch
// normalisation floats (means, variances, weights, biases, epsilon); then the
// head, out x channels weights and out biases.
inline std::size_t weight_count(const Spec& s)
{
  const std::size_t C = static_cast<std::size_t>(s.channels);
  std::size_t count = static_cast<std::size_t>(s.out_channels) * (C + 1);
  for (std::size_t b = 0; b < s.dilations.size(); ++b)
    count += tap_count(s, b) + (s.batchnorm ? 4 * C + 1 : C);
  return count;
}

// Uniform in [-scale / 2, scale / 2), except each batch normalisation's
// variances, 1 plus the magnitude drawn, and its epsilon, 1e-5.
inline std::vector<double> weights(const Spec& s, std::uint32_t seed = 1, double scale = 0.6, int decimals = 0)
{
  std::vector<double> w = seeded_weights(weight_count(s), seed, scale, decimals);
  if (!s.batchnorm)
    return w;
  const std::size_t C = static_cast<std::size_t>(s.channels);
  std::size_t p = 0;
  for (std::size_t b = 0; b < s.dilations.size(); ++b)
  {
    p += tap_count(s, b);
    for (std::size_t c = 0; c < C; ++c)
      w[p + C + c] = 1.0 + std::fabs(w[p + C + c]);
    w[p + 4 * C] = 1e-5;
    p += 4 * C + 1;
  }
  return w;
}

inline json model_file(const Spec& s, std::uint32_t seed = 1, const FileOptions& options = {})
{
  return zyl_builders::model_file("ConvNet", config(s), weights(s, seed), options);
}

// Multiply-adds per frame: every tap and head weight once.
inline double multiply_adds_per_frame(const Spec& s)
{
  double count = static_cast<double>(s.out_channels) * s.channels;
  for (std::size_t b = 0; b < s.dilations.size(); ++b)
    count += static_cast<double>(tap_count(s, b));
  return count;
}

} // namespace convnet
} // namespace zyl_builders
