#pragma once
// "LSTM" model files: a stack of LSTM layers, each with its initial hidden and
// cell state in the weights, then a dense head.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace lstm
{

struct Model
{
  int num_layers = 1;
  // The first layer's inputs; the runtime wants at least in_channels.
  int input_size = 1;
  int hidden_size = 16;
  // Written when not 1.
  int in_channels = 1;
  int out_channels = 1;
};

// Layer l, with I inputs (input_size for the first, hidden_size after) and H
// = hidden_size: 4H rows of I + H gate weights, 4H gate biases, H initial
// hidden and H initial cell values.
inline std::size_t layer_weight_count(const Model& m, int layer)
{
  const auto H = static_cast<std::size_t>(m.hidden_size);
  const auto I = static_cast<std::size_t>(layer == 0 ? m.input_size : m.hidden_size);
  return 4 * H * (I + H) + 6 * H;
}

// The layers, then the head: out_channels rows of hidden_size weights and
// out_channels biases.
inline std::size_t weight_count(const Model& m)
{
  std::size_t count = static_cast<std::size_t>(m.out_channels) * (static_cast<std::size_t>(m.hidden_size) + 1);
  for (int l = 0; l < m.num_layers; ++l)
    count += layer_weight_count(m, l);
  return count;
}

inline json config(const Model& m)
{
  json c = {{"num_layers", m.num_layers}, {"input_size", m.input_size}, {"hidden_size", m.hidden_size}};
  put_unless_default(c, "in_channels", m.in_channels);
  put_unless_default(c, "out_channels", m.out_channels);
  return c;
}

inline json model_file(const Model& m, const std::vector<double>& weights, const FileOptions& options = {})
{
  return zyl_builders::model_file("LSTM", config(m), weights, options);
}

// Seeded weights (initial states included) in [-scale / 2, scale / 2).
inline json model_file(const Model& m, std::uint32_t seed, double scale = 1.0, const FileOptions& options = {},
                       int decimals = 0)
{
  return model_file(m, seeded_weights(weight_count(m), seed, scale, decimals), options);
}

// One unit whose cell grows by `step` a sample whatever the input (the gates'
// biases saturate them, every weight but the head's is zero): its output is
// `head` times the tanh of the cell, a model that leaves a sound range only
// after it has played for a while.
inline json growing_cell_model_file(double step, double head, const FileOptions& options = {})
{
  Model m;
  m.hidden_size = 1;
  std::vector<double> w(weight_count(m), 0.0);
  // Gate rows i, f, g, o of [input, hidden] weights, then their biases; the
  // initial hidden and cell states; the head's weight.
  w[8] = 30.0;
  w[9] = 30.0;
  w[10] = step;
  w[11] = 30.0;
  w[14] = head;
  return model_file(m, w, options);
}

} // namespace lstm
} // namespace zyl_builders
