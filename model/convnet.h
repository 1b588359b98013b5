#pragma once
// The "ConvNet" architecture: dilated causal convolution blocks of kernel
// size 2, each with an optional inference batch normalisation and an
// activation, then a dense head without activation.

#include <memory>
#include <vector>

#include <Eigen/Dense>
#include <nlohmann/json.hpp>

#include "model/activations.h"
#include "model/conv1d.h"
#include "model/dsp.h"
#include "model/get_dsp.h"

namespace zyl
{
namespace convnet
{

// Batch normalisation folded into x x scale + offset per channel.
class BatchNorm
{
public:
  BatchNorm() = default;
  // Reads dim means, dim variances, dim weights, dim biases and one epsilon.
  // Throws std::runtime_error, before sizing anything, when a channel's scale
  // or offset is not finite.
  BatchNorm(int dim, std::vector<float>::iterator& weights);

  // Columns i_start to i_end - 1 of x, in single precision.
  void process_(Eigen::MatrixXf& x, long i_start, long i_end) const;

  const Eigen::VectorXf& get_scale() const { return scale; }
  const Eigen::VectorXf& get_offset() const { return offset; }

private:
  Eigen::VectorXf scale;
  Eigen::VectorXf offset;
};

// Threading: set up on the loading thread; SetMaxBufferSize there or from the
// model's Reset; Process on the audio thread, without allocating.
class ConvNetBlock
{
public:
  void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                    const activations::ActivationConfig& activation, int groups,
                    std::vector<float>::iterator& weights);
  void SetMaxBufferSize(int max_buffer_size);

  // The convolution, the batch normalisation and the activation over the
  // first num_frames columns; the result is in the first num_frames columns
  // of GetOutput(). (The activated block works in place in the convolution's
  // output, which the convolution rewrites at every block.)
  void Process(const Conv1D::InputView& input, int num_frames);
  Eigen::Block<Eigen::MatrixXf> GetOutput(int num_frames);
  const Eigen::MatrixXf& output() const { return conv.GetOutput(); }

  int get_out_channels() const { return conv.get_out_channels(); }
  const Conv1D& get_conv() const { return conv; }
  const BatchNorm& get_norm() const { return norm; }

private:
  Conv1D conv;
  BatchNorm norm;
  bool use_norm = false;
  std::shared_ptr<activations::Activation> activation;
};

// The output layer: out_channels x channels weights and out_channels biases.
class _Head
{
public:
  _Head() = default;
  // Reads the weights row by row, then the biases.
  _Head(int in_channels, int out_channels, std::vector<float>::iterator& weights);

  // output(k, t - i_start) = sum over c of weights(k, c) x input(c, t), in
  // channel order, plus biases(k), for the columns i_start to i_end - 1. The
  // output must have room for them.
  void process_(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input, Eigen::MatrixXf& output,
                long i_start, long i_end) const;

  const Eigen::MatrixXf& get_weights() const { return weights; }
  const Eigen::VectorXf& get_biases() const { return biases; }

private:
  Eigen::MatrixXf weights;
  Eigen::VectorXf biases;
};

// Threading: constructed on the loading thread; Reset and SetMaxBufferSize
// there or from the owner's reset while no block runs; process on the audio
// thread, without allocating. Blocks run in sections of at most
// kSectionFrames (and at most the prepared size), so a block longer than the
// prepared size is safe too.
class ConvNet : public Buffer
{
public:
  // Throws std::runtime_error for empty dilations, a negative dilation, groups
  // below 1, indivisible channel counts (the convolution layer's messages), a
  // weight list shorter or longer than the model reads, a batch norm whose
  // scale or offset is not finite; std::length_error for sizes beyond
  // kMaxChannels, kMaxReceptiveField or kMaxWeightStorage, more work a sample
  // than kMaxSampleWork or a prewarm of more than kMaxPrewarmWork
  // (model_limits.h). All before anything is sized.
  ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
          const activations::ActivationConfig& activation, std::vector<float>& weights,
          double expected_sample_rate, int groups = 1);
  ~ConvNet() override = default;

  void process(double** input, double** output, int num_frames) override;
  int GetPrewarmSamples() override { return prewarm_sample_count; }
  void SetMaxBufferSize(int max_buffer_size) override;

  const std::vector<ConvNetBlock>& get_blocks() const { return blocks; }
  const _Head& get_head() const { return head; }

  // Sections short enough that every block's signals stay in the core's
  // caches from one block to the next.
  static constexpr int kSectionFrames = 128;

  // The weights a model of these sizes reads, in double (products of sizes
  // from a file can overflow any integer).
  static double weights_needed(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               bool batchnorm, int groups);

private:
  void _process_section(double** input, double** output, int num_frames);

  std::vector<ConvNetBlock> blocks;
  Eigen::MatrixXf block_input; // in_channels x one section: its input as floats
  Eigen::MatrixXf head_output; // out_channels x one section
  std::vector<double*> section_inputs;
  std::vector<double*> section_outputs;
  _Head head;
  int prewarm_sample_count = 0;
};

class ConvNetConfig : public ModelConfig
{
public:
  std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

  int channels = 0;
  std::vector<int> dilations;
  bool batchnorm = false;
  activations::ActivationConfig activation;
  int groups = 1;
  int in_channels = 1;
  int out_channels = 1;
};

// Reads "channels", "dilations", "batchnorm", "activation" (required) and
// "groups", "in_channels", "out_channels" (default 1). A missing required key
// fails naming it; values are checked when the model is built.
ConvNetConfig parse_config_json(const nlohmann::json& config);

// The parser registered as "ConvNet"; the rate is not used.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate);

} // namespace convnet
} // namespace zyl
