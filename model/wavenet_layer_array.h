#pragma once
// A WaveNet layer array (rechannel, a stack of layers, head accumulator and
// head rechannel) and the post-stack head, with their parameter records.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "model/activations.h"
#include "model/conv1d.h"
#include "model/dsp.h"
#include "model/wavenet_layer.h"

namespace zyl
{
namespace wavenet
{

struct LayerArrayParams
{
  LayerArrayParams(int input_size, int condition_size, int head_size, int head_dilation, int head_kernel_size,
                   int channels, int bottleneck, const std::vector<int>& kernel_sizes,
                   const std::vector<int>& dilations,
                   const std::vector<activations::ActivationConfig>& activation_configs,
                   const std::vector<GatingMode>& gating_modes, bool head_bias, int groups_input,
                   int groups_input_mixin, const Layer1x1Params& layer1x1_params,
                   const Head1x1Params& head1x1_params,
                   const std::vector<activations::ActivationConfig>& secondary_activation_configs,
                   const _FiLMParams& conv_pre_film, const _FiLMParams& conv_post_film,
                   const _FiLMParams& input_mixin_pre_film, const _FiLMParams& input_mixin_post_film,
                   const _FiLMParams& activation_pre_film, const _FiLMParams& activation_post_film,
                   const _FiLMParams& layer1x1_post_film, const _FiLMParams& head1x1_post_film);
  LayerArrayParams(const LayerArrayParams&) = default;
  LayerArrayParams(LayerArrayParams&&) = default;
  LayerArrayParams& operator=(const LayerArrayParams&) = default;
  LayerArrayParams& operator=(LayerArrayParams&&) = default;
  ~LayerArrayParams() = default;

  // The record of layer i.
  LayerParams layer_params(std::size_t i) const;
  // H: rows of the head accumulator and inputs of the head rechannel.
  int head_rows() const { return head1x1_params.active ? head1x1_params.out_channels : bottleneck; }

  int input_size;
  int condition_size;
  int head_size;
  int head_dilation;
  int head_kernel_size;
  int channels;
  int bottleneck;
  std::vector<int> kernel_sizes;
  std::vector<int> dilations;
  std::vector<activations::ActivationConfig> activation_configs;
  std::vector<GatingMode> gating_modes;
  bool head_bias;
  int groups_input;
  int groups_input_mixin;
  Layer1x1Params layer1x1_params;
  Head1x1Params head1x1_params;
  std::vector<activations::ActivationConfig> secondary_activation_configs;
  _FiLMParams conv_pre_film;
  _FiLMParams conv_post_film;
  _FiLMParams input_mixin_pre_film;
  _FiLMParams input_mixin_post_film;
  _FiLMParams activation_pre_film;
  _FiLMParams activation_post_film;
  _FiLMParams layer1x1_post_film;
  _FiLMParams head1x1_post_film;
};

// The first size, group count, kernel size or dilation of the record that a
// layer array could not be built with (counts below 1, a negative dilation), as
// a message after `prefix`; empty when every value is usable.
std::string find_layer_array_size_error(const LayerArrayParams& params, const std::string& prefix);
// The same for a receptive field beyond 2147483647 (receptive fields, prewarm
// counts and the convolutions' look-backs are ints). Assumes the sizes passed.
std::string find_layer_array_range_error(const LayerArrayParams& params, const std::string& prefix);

// Throws what the two checks find: std::invalid_argument for a size,
// std::length_error for the range (the parser throws its own kinds).
void check_layer_array_sizes(const LayerArrayParams& params, const std::string& prefix);

struct HeadParams
{
  int in_channels = 0;
  int channels = 0;
  int out_channels = 0;
  std::vector<int> kernel_sizes;
  activations::ActivationConfig activation{};
};

namespace detail
{

// Threading: constructed, given weights and sized on the loading thread
// (SetMaxBufferSize may run again between blocks); Process runs on the audio
// thread, allocates nothing and touches only the leading num_frames columns.
class LayerArray
{
public:
  explicit LayerArray(const LayerArrayParams& params);
  LayerArray(LayerArray&&) = default;
  LayerArray& operator=(LayerArray&&) = default;
  LayerArray(const LayerArray&) = delete;
  LayerArray& operator=(const LayerArray&) = delete;

  void set_weights_(std::vector<float>::iterator& weights);
  void SetMaxBufferSize(int max_buffer_size);

  // First array: the head accumulator starts from zeros.
  void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);
  // Later arrays: the accumulator starts from the previous array's head outputs
  // (head_rows rows).
  void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, const Eigen::MatrixXf& head_inputs,
               int num_frames);
  void ProcessInner(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);

  Eigen::MatrixXf& GetHeadOutputs() { return head_rechannel.GetOutput(); }
  const Eigen::MatrixXf& GetHeadOutputs() const { return head_rechannel.GetOutput(); }
  const Eigen::MatrixXf& GetLayerOutputs() const { return layer_outputs; }

  int get_receptive_field() const;
  int _get_channels() const;
  int get_head_rows() const { return head_rows; }
  // Floats that set_weights_ reads.
  std::size_t num_weights() const;

  bool HasCachedPrewarmState() const;
  void PrewarmFromCache();
  void CacheStateAsPrewarmed();

private:
  Conv1x1 rechannel;
  std::vector<Layer> layers;
  Eigen::MatrixXf layer_outputs;
  Eigen::MatrixXf head_accumulator;
  Conv1D head_rechannel;
  int head_rows;
};

// Stages of activation then convolution on the scaled head outputs of the last
// layer array.
//
// Threading: as LayerArray.
class Head
{
public:
  explicit Head(const HeadParams& params);

  void set_weights_(std::vector<float>::iterator& weights);
  void SetMaxBufferSize(int max_buffer_size);
  // The first activation rewrites `input` in place; the result is the last
  // convolution's output (out_channels rows).
  void process(Eigen::MatrixXf& input, int num_frames);
  const Eigen::MatrixXf& GetOutput() const { return convs.back().GetOutput(); }

  int receptive_field() const;
  int get_in_channels() const { return in_channels; }
  int get_out_channels() const { return out_channels; }
  std::size_t num_weights() const;

  bool HasCachedPrewarmState() const;
  void PrewarmFromCache();
  void CacheStateAsPrewarmed();

private:
  std::vector<Conv1D> convs;
  std::vector<std::shared_ptr<activations::Activation>> stage_activations;
  int in_channels;
  int out_channels;
};

} // namespace detail
} // namespace wavenet
} // namespace zyl
