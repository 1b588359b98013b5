/*
 * Builds and runs the "LSTM" model, a stack of LSTM cells feeding a dense head. Before anything is
 * sized, the constructor checks sizes, storage, weight count and per-sample work, with the size
 * arithmetic in double. It then reads the weights in file order through one shared iterator, each
 * cell's first and the head's last. The cells and the model pack their weights into aligned,
 * padded buffers and describe them to the kernels as LstmLayer and LstmModel structs of raw
 * pointers, which process and _process_sample pass on with the current kernel set.
 */
#include "model/lstm.h"
#include "model/dispatch.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model/activations.h"
#include "model/config_keys.h"
#include "model/json_number.h"

namespace zyl
{
namespace lstm
{
namespace
{
using json = nlohmann::json;

[[noreturn]] void fail(const std::string& message)
{
  throw std::runtime_error("LSTM: " + message);
}

// Advances the shared read position past what it copies, so consecutive reads take consecutive
// weights; the caller must leave at least count floats.
void read_into(float* destination, long count, std::vector<float>::const_iterator& weights)
{
  std::copy(weights, weights + count, destination);
  weights += count;
}

int prewarm_samples_for(double expected_sample_rate)
{
  // Half a second at the declared rate, truncated; at least 1 (no rate, or a
  // rate below 2 Hz), at most half a second at 768 kHz.
  const double half = 0.5 * expected_sample_rate;
  // A NaN rate fails this comparison and gives 1 as well; 48000 Hz gives 24000.
  if (!(half >= 1.0))
    return 1;
  if (half >= static_cast<double>(kMaxLstmPrewarmSamples))
    return kMaxLstmPrewarmSamples;
  return static_cast<int>(half);
}

// Costs beside the products, as the multiply-adds of the same time on the
// build machine: a layer's step, and with hidden units the calls of its gate
// functions, whatever its size (a stack of tiny layers takes far longer than
// its products), then the gate functions of each padded hidden unit (three
// sigmoids and two tanh, in double precision).
constexpr double kLayerStepWork = 80.0;
constexpr double kGateCallWork = 1700.0;
constexpr double kGateFunctionWork = 200.0;
// Packed weights that outgrow a core's cache (1 MB, shared with the rest)
// wait on memory: their products take up to three times as long, rising from
// 768 KB to 1.5 MB of weights.
constexpr double kCachedFloats = 196608.0;
// With 294912 packed floats the excess over 196608 is half of that, so products cost twice as
// much; from 393216 floats on they cost three times as much.
constexpr double kUncachedProductFactor = 3.0;

void check_size(const char* what, int value)
{
  // Only the upper bound is checked here; negative sizes are rejected before these calls.
  if (value > kMaxChannels)
    throw_is_more_than_maximum(std::string("LSTM: ") + what + " (" + std::to_string(value) + ")", kMaxChannels);
}

// Registers the parser while this file's statics are initialized.
const ConfigParserRegistration registration("LSTM", create_config);
} // namespace

// ---------------------------------------------------------------------------
// Cell

LSTMCell::LSTMCell(int input_size_, int hidden_size_, std::vector<float>::const_iterator& weights)
: input_size(input_size_)
, hidden_size(hidden_size_)
, gate_weights(4L * hidden_size_, static_cast<long>(input_size_) + hidden_size_)
, gate_biases(4L * hidden_size_)
{
  const int hp = detail::padded_hidden_size(hidden_size);
  // Filled row by row as the file stores them, into Eigen's column-major storage, which pack_layer
  // reads column by column.
  for (long r = 0; r < gate_weights.rows(); ++r)
    for (long j = 0; j < gate_weights.cols(); ++j)
      gate_weights(r, j) = *weights++;
  read_into(gate_biases.data(), gate_biases.size(), weights);
  // The states are hp long and zero-filled; the file gives only the first hidden_size entries of
  // each.
  hidden_state = detail::AlignedFloats(static_cast<std::size_t>(hp));
  cell_state = detail::AlignedFloats(static_cast<std::size_t>(hp));
  read_into(hidden_state.data(), hidden_size, weights);
  read_into(cell_state.data(), hidden_size, weights);

  packed_weights = detail::AlignedFloats(static_cast<std::size_t>(gate_weights.cols()) * 4 * hp);
  packed_biases = detail::AlignedFloats(4 * static_cast<std::size_t>(hp));
  detail::pack_layer(gate_weights.data(), gate_biases.data(), input_size, hidden_size, packed_weights.data(),
                     packed_biases.data());
  scratch = detail::AlignedFloats(detail::scratch_floats(hp));
}

void LSTMCell::process_(const float* x)
{
  // The kernel set and the fast-tanh flag are read on every step, so a change takes effect at the
  // next one.
  detail::layer_step(dispatch::current_kernel_set(), activations::Activation::using_fast_tanh, kernel_layer(), x,
                     scratch.data());
}

Eigen::Map<const Eigen::VectorXf> LSTMCell::get_hidden_state() const
{
  return Eigen::Map<const Eigen::VectorXf>(hidden_state.data(), hidden_size);
}

Eigen::Map<const Eigen::VectorXf> LSTMCell::get_cell_state() const
{
  return Eigen::Map<const Eigen::VectorXf>(cell_state.data(), hidden_size);
}

detail::LstmLayer LSTMCell::kernel_layer()
{
  // Raw pointers into this cell's buffers; they stay valid only as long as those buffers are not
  // reassigned.
  detail::LstmLayer layer;
  layer.input_size = input_size;
  layer.hidden_size = hidden_size;
  layer.hidden_padded = detail::padded_hidden_size(hidden_size);
  layer.weights = packed_weights.data();
  layer.biases = packed_biases.data();
  layer.hidden = hidden_state.data();
  layer.cell = cell_state.data();
  return layer;
}

// ---------------------------------------------------------------------------
// Model

double LSTM::weights_needed(int out_channels, int num_layers, int input_size, int hidden_size)
{
  // With one output, one layer, input 1 and H 2: the head takes 3 (2 weights and 1 bias) and the
  // layer 4 x 2 x 3 + 12 = 36 (24 weights, 8 biases, 2 hidden and 2 cell values), 39 in all.
  const double H = hidden_size;
  double total = static_cast<double>(out_channels) * (H + 1.0);
  // Counting at most kMaxLstmLayers + 1 layers keeps the loop short for huge counts; the
  // constructor rejects such counts before it uses these sums.
  for (int l = 0; l < num_layers && l <= kMaxLstmLayers; ++l)
  {
    const double I = l == 0 ? input_size : H;
    total += 4.0 * H * (I + H) + 6.0 * H;
  }
  return total;
}

double LSTM::floats_held(int out_channels, int num_layers, int input_size, int hidden_size)
{
  const double H = std::max(hidden_size, 0);
  const double P = detail::padded_hidden_size(std::max(hidden_size, 0));
  const double scratch = static_cast<double>(detail::scratch_floats(static_cast<int>(P)));
  // The head as read (H per output) and packed (P per output), its biases, the input vector (at
  // least 1), the output vector and the model's scratch.
  double total = out_channels * (H + P + 1.0) + std::max(input_size, 1) + out_channels + scratch;
  for (int l = 0; l < num_layers && l <= kMaxLstmLayers; ++l)
  {
    const double I = std::max(l == 0 ? input_size : hidden_size, 0);
    // As read (4H x (I + H) and 4H), packed (4P per column and 4P), the states.
    total += 4.0 * H * (I + H + 1.0) + 4.0 * P * (I + H + 1.0) + 2.0 * P + scratch;
  }
  return total;
}

double LSTM::work_per_sample(int out_channels, int num_layers, int input_size, int hidden_size)
{
  const double H = std::max(hidden_size, 0);
  const double P = detail::padded_hidden_size(std::max(hidden_size, 0));
  const int layers = std::min(std::max(num_layers, 0), kMaxLstmLayers + 1);
  double products = out_channels * (P + 1.0);
  double packed = 0.0;
  double steps = 0.0;
  for (int l = 0; l < layers; ++l)
  {
    const double I = std::max(l == 0 ? input_size : hidden_size, 0);
    packed += 4.0 * P * (I + H + 1.0);
    // Each layer step costs kLayerStepWork; a layer with hidden units adds one gate-call cost and
    // kGateFunctionWork per padded unit.
    steps += kLayerStepWork + (P > 0.0 ? kGateCallWork + kGateFunctionWork * P : 0.0);
  }
  const double uncached = std::clamp((packed - kCachedFloats) / kCachedFloats, 0.0, 1.0);
  return (products + packed) * (1.0 + (kUncachedProductFactor - 1.0) * uncached) + steps;
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size_, int hidden_size_,
           const std::vector<float>& weights, double expected_sample_rate_)
: DSP(in_channels_, out_channels_, expected_sample_rate_)
, input_size(input_size_)
, hidden_size(hidden_size_)
, prewarm_samples(prewarm_samples_for(expected_sample_rate_))
{
  // The checks run in this order, and all of them come before any buffer is sized.
  if (!std::isfinite(expected_sample_rate))
  {
    std::ostringstream message;
    message << "the declared sample rate (" << expected_sample_rate << ") is not finite";
    fail(message.str());
  }
  if (input_size < 0 || hidden_size < 0)
    fail("input_size (" + std::to_string(input_size) + ") and hidden_size (" + std::to_string(hidden_size) +
         ") must not be negative");
  // The input vector has input_size entries, of which process writes in_channels.
  if (in_channels > input_size)
    fail("in_channels (" + std::to_string(in_channels) + ") must not exceed input_size (" +
         std::to_string(input_size) + ")");
  if (num_layers > kMaxLstmLayers)
    throw_more_than_maximum("LSTM: " + std::to_string(num_layers) + " layers", kMaxLstmLayers);
  check_size("input_size", input_size);
  check_size("hidden_size", hidden_size);
  check_size("out_channels", out_channels);
  const double held = floats_held(out_channels, num_layers, input_size, hidden_size);
  if (held > static_cast<double>(kMaxWeightStorage))
    throw_more_than_maximum("LSTM: the layers would hold " + number_text(held) + " floats", kMaxWeightStorage);
  const double needed = weights_needed(out_channels, num_layers, input_size, hidden_size);
  // Only too few weights fail; extra floats after the head are left unread.
  if (needed > static_cast<double>(weights.size()))
    throw_too_few_weights("LSTM", needed, weights.size());
  multiply_adds_per_sample = work_per_sample(out_channels, num_layers, input_size, hidden_size);
  check_sample_work("LSTM", multiply_adds_per_sample);
  check_prewarm_work("LSTM", prewarm_samples, multiply_adds_per_sample);

  auto it = weights.cbegin();
  // A negative layer count builds no cells, so the model passes its input through.
  const int layers = std::max(num_layers, 0);
  cells.reserve(static_cast<std::size_t>(layers));
  for (int l = 0; l < layers; ++l)
    cells.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, it);

  // The head weights follow the last layer's data row by row, then come one bias per output.
  head_weights.resize(out_channels, hidden_size);
  for (long k = 0; k < head_weights.rows(); ++k)
    for (long j = 0; j < head_weights.cols(); ++j)
      head_weights(k, j) = *it++;
  head_biases.resize(out_channels);
  read_into(head_biases.data(), out_channels, it);

  const int hp = detail::padded_hidden_size(hidden_size);
  packed_head_weights = detail::AlignedFloats(static_cast<std::size_t>(out_channels) * hp);
  // Output row k starts at k x hp; entries from hidden_size to hp - 1 stay zero, like the padded
  // hidden entries they meet.
  for (long k = 0; k < out_channels; ++k)
    for (long j = 0; j < hidden_size; ++j)
      packed_head_weights.data()[k * hp + j] = head_weights(k, j);

  // Entries past in_channels are never written and stay zero.
  input_vector = detail::AlignedFloats(static_cast<std::size_t>(std::max(input_size, 1)));
  output_vector = detail::AlignedFloats(static_cast<std::size_t>(out_channels));
  scratch = detail::AlignedFloats(detail::scratch_floats(hp));

  // Built only once every cell exists; kernel_model.layers then points into kernel_layers, which
  // is not resized after this.
  for (LSTMCell& cell : cells)
    kernel_layers.push_back(cell.kernel_layer());
  kernel_model.in_channels = in_channels;
  kernel_model.out_channels = out_channels;
  kernel_model.num_layers = static_cast<int>(cells.size());
  kernel_model.layers = kernel_layers.data();
  kernel_model.head_padded = hp;
  kernel_model.head_weights = packed_head_weights.data();
  kernel_model.head_biases = head_biases.data();
  kernel_model.input = input_vector.data();
  kernel_model.output = output_vector.data();
  kernel_model.scratch = scratch.data();
}

void LSTM::process(double** input, double** output, int num_frames)
{
  if (num_frames <= 0)
    return;
  if (cells.empty())
  {
    // Without layers the input passes through (narrowed to float, as every
    // sample is), and further outputs are silent.
    const int shared = std::min(in_channels, out_channels);
    // input_vector has at least in_channels entries, since in_channels was checked not to exceed
    // input_size. With one input and two outputs, output 0 copies the input and output 1 is zero.
    float* x = input_vector.data();
    for (int t = 0; t < num_frames; ++t)
    {
      for (int c = 0; c < in_channels; ++c)
        x[c] = static_cast<float>(input[c][t]);
      for (int k = 0; k < out_channels; ++k)
        output[k][t] = k < shared ? static_cast<double>(x[k]) : 0.0;
    }
    return;
  }
  detail::process_block(dispatch::current_kernel_set(), activations::Activation::using_fast_tanh, kernel_model, input,
                        output, num_frames);
}

// Reads input_vector as the caller filled it and leaves the result in output_vector.
void LSTM::_process_sample()
{
  if (cells.empty())
  {
    const int shared = std::min(in_channels, out_channels);
    for (int k = 0; k < out_channels; ++k)
      output_vector.data()[k] = k < shared ? input_vector.data()[k] : 0.0f;
    return;
  }
  detail::process_sample(dispatch::current_kernel_set(), activations::Activation::using_fast_tanh, kernel_model);
}

// ---------------------------------------------------------------------------
// Configuration

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  // The weights are passed on by reference; the model copies what it reads into its own matrices.
  return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                expected_sample_rate);
}

LSTMConfig parse_config_json(const json& config)
{
  // Required keys go through required_config_key, which names a missing key; the optional keys
  // default to 1.
  const auto required = [&config](const char* key)
  { return json_to_int(required_config_key(config, key, "LSTM"), std::string("LSTM config: ") + key); };
  LSTMConfig result;
  result.num_layers = required("num_layers");
  result.input_size = required("input_size");
  result.hidden_size = required("hidden_size");
  result.in_channels = json_value_int(config, "in_channels", 1, "LSTM config: in_channels");
  result.out_channels = json_value_int(config, "out_channels", 1, "LSTM config: out_channels");
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double)
{
  return std::make_unique<LSTMConfig>(parse_config_json(config));
}

} // namespace lstm
} // namespace zyl
