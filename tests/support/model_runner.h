#pragma once
// Test helpers that drive a model over a whole signal in blocks.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "model/dsp.h"

namespace zyl_test
{

using Signal = std::vector<std::vector<double>>;

// channels x frames of seeded noise, uniform in [-amplitude, amplitude).
inline Signal uniform_noise(int channels, int frames, unsigned seed, double amplitude)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  Signal s(static_cast<std::size_t>(channels), std::vector<double>(static_cast<std::size_t>(frames)));
  for (auto& channel : s)
    for (double& v : channel)
      v = dist(rng);
  return s;
}

// Runs the signal through the model, cutting it into blocks whose sizes cycle
// through `blocks`.
inline Signal run_in_blocks(zyl::DSP& model, const Signal& input, const std::vector<int>& blocks)
{
  const std::size_t frames = input.empty() ? 0 : input[0].size();
  Signal in = input;
  Signal out(static_cast<std::size_t>(model.out_channels), std::vector<double>(frames, 0.0));
  std::vector<double*> in_ptrs(in.size());
  std::vector<double*> out_ptrs(out.size());
  std::size_t pos = 0;
  for (std::size_t b = 0; pos < frames; ++b)
  {
    const int n = static_cast<int>(std::min<std::size_t>(blocks[b % blocks.size()], frames - pos));
    for (std::size_t c = 0; c < in.size(); ++c)
      in_ptrs[c] = in[c].data() + pos;
    for (std::size_t c = 0; c < out.size(); ++c)
      out_ptrs[c] = out[c].data() + pos;
    model.process(in_ptrs.data(), out_ptrs.data(), n);
    pos += static_cast<std::size_t>(n);
  }
  return out;
}

inline double max_abs_diff(const Signal& a, const Signal& b)
{
  if (a.size() != b.size())
    return INFINITY;
  double worst = 0.0;
  for (std::size_t c = 0; c < a.size(); ++c)
  {
    if (a[c].size() != b[c].size())
      return INFINITY;
    for (std::size_t t = 0; t < a[c].size(); ++t)
      worst = std::max(worst, std::fabs(a[c][t] - b[c][t]));
  }
  return worst;
}

inline double max_abs(const Signal& a)
{
  double m = 0.0;
  for (const auto& row : a)
    for (double v : row)
      m = std::max(m, std::fabs(v));
  return m;
}

} // namespace zyl_test
