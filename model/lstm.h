#pragma once
// The "LSTM" architecture: long short-term memory layers run one sample at a
// time, followed by a dense output head.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "model/dsp.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"
#include "model/lstm_kernels.h"

namespace zyl
{
namespace lstm
{

// One LSTM layer for an input of I values and a hidden state of H values.
//
// Threading: built on the loading thread; process_ runs on the audio thread
// and allocates nothing.
class LSTMCell
{
public:
  // Reads, from the shared read position, the 4H x (I + H) gate weights row by
  // row (gate order i, f, g, o; per row the I input weights, then the H hidden
  // weights), the 4H biases, the initial hidden state and the initial cell
  // state. The caller has made sure that enough weights remain.
  LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights);
  LSTMCell(LSTMCell&&) = default;
  LSTMCell& operator=(LSTMCell&&) = default;

  // One step on the first I entries of x.
  void process_(const float* x);

  int get_input_size() const { return input_size; }
  int get_hidden_size() const { return hidden_size; }
  const Eigen::MatrixXf& get_gate_weights() const { return gate_weights; }
  const Eigen::VectorXf& get_gate_biases() const { return gate_biases; }
  // The state, H entries each, in the cell's kernel buffers.
  Eigen::Map<const Eigen::VectorXf> get_hidden_state() const;
  Eigen::Map<const Eigen::VectorXf> get_cell_state() const;

  // The cell's weights and state as the kernels see them.
  detail::LstmLayer kernel_layer();

private:
  int input_size;
  int hidden_size;
  // As read from the model file; the kernels run on the packed copy below.
  Eigen::MatrixXf gate_weights;
  Eigen::VectorXf gate_biases;
  detail::AlignedFloats packed_weights;
  detail::AlignedFloats packed_biases;
  detail::AlignedFloats hidden_state;
  detail::AlignedFloats cell_state;
  detail::AlignedFloats scratch;
};

// Threading: constructed on the loading thread; Reset (inherited: it only
// prewarms) there too or from the owner's reset while no block runs; process
// runs on the audio thread, takes blocks of any length and allocates nothing.
class LSTM : public DSP
{
public:
  // Throws std::runtime_error for in_channels above input_size (entries of the
  // input vector would never be written), negative sizes, a declared sample
  // rate that is not finite, or fewer weights than the model reads;
  // std::length_error, before anything is sized, for more layers than
  // kMaxLstmLayers, a size beyond kMaxChannels, more floats held than
  // kMaxWeightStorage, more work a sample than kMaxSampleWork or a prewarm of
  // more than kMaxPrewarmWork (model_limits.h).
  // Floats after the head's last bias are ignored.
  LSTM(int in_channels, int out_channels, int num_layers, int input_size, int hidden_size,
       const std::vector<float>& weights, double expected_sample_rate);
  ~LSTM() override = default;

  void process(double** input, double** output, int num_frames) override;
  // Half a second at the declared sample rate, at most
  // kMaxLstmPrewarmSamples; 1 without a declared rate.
  int GetPrewarmSamples() override { return prewarm_samples; }

  // One sample: the layers and the head from input_vector to output_vector.
  void _process_sample();

  const std::vector<LSTMCell>& get_cells() const { return cells; }
  const Eigen::MatrixXf& get_head_weights() const { return head_weights; }
  const Eigen::VectorXf& get_head_biases() const { return head_biases; }

  // The weights a model of these sizes reads (in double: the products of sizes
  // from a file can overflow any integer).
  static double weights_needed(int out_channels, int num_layers, int input_size, int hidden_size);
  // The floats a model of these sizes holds (the weights as read and packed
  // for the kernels, states and scratch), and the work one sample takes: its
  // multiply-adds (padded as the kernels run them) and the layers' steps and
  // gate functions, counted as the multiply-adds of the same time.
  static double floats_held(int out_channels, int num_layers, int input_size, int hidden_size);
  static double work_per_sample(int out_channels, int num_layers, int input_size, int hidden_size);

private:
  Eigen::MatrixXf head_weights;
  Eigen::VectorXf head_biases;
  std::vector<LSTMCell> cells;
  int input_size;
  int hidden_size;
  int prewarm_samples;
  detail::AlignedFloats input_vector;
  detail::AlignedFloats output_vector;
  detail::AlignedFloats packed_head_weights;
  detail::AlignedFloats scratch;
  std::vector<detail::LstmLayer> kernel_layers;
  detail::LstmModel kernel_model;
};

class LSTMConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

  int num_layers = 0;
  int input_size = 0;
  int hidden_size = 0;
  int in_channels = 1;
  int out_channels = 1;
};

// Reads "num_layers", "input_size", "hidden_size" (required) and "in_channels",
// "out_channels" (default 1). A missing required key fails naming it.
LSTMConfig parse_config_json(const nlohmann::json& config);

// The parser registered as "LSTM"; the rate is not used.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace lstm
} // namespace zyl
