#pragma once
// Dilated causal 1-D convolution: output frame t = sum over taps k of
// weight[k] x input(t - dilation x (K - 1 - k)) + bias, in dense, grouped and
// depthwise forms, with its own input history so blocks follow each other.
//
// Threading: owned by one layer of one model. set_size_ and set_weights_ run on
// the loading thread; SetMaxBufferSize sizes and clears the history and output
// (loading thread or a model's Reset); Process runs once per block on the audio
// thread and allocates nothing.

#include <vector>

#include <Eigen/Dense>

#include "model/ring_buffer.h"

namespace zyl
{

class Conv1D
{
public:
  using InputView = RingBuffer::InputView;

  Conv1D() = default;

  // Throws std::invalid_argument for groups below 1, kernel_size below 1, a
  // negative dilation or negative channel counts; std::runtime_error when a
  // channel count is not divisible by groups (input tested first);
  // std::length_error when dilation x (kernel_size - 1) exceeds 2147483647.
  void set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation, int groups = 1);
  // Reads the weights from the shared read position and advances it: per group,
  // output row, input column, tap (depthwise: per channel, tap), then the bias.
  void set_weights_(std::vector<float>::iterator& weights);
  // Note the order of dilation and do_bias, which differs from set_size_.
  void set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation, bool do_bias, int groups,
                             std::vector<float>::iterator& weights);

  // Sizes the history and output for blocks of up to max_buffer_size frames and
  // clears both.
  void SetMaxBufferSize(int max_buffer_size);

  // One block: the result is in the first num_frames columns of GetOutput().
  void Process(const InputView& input, int num_frames);
  // The same, and in the same pass sum = GetOutput() + addend over the first
  // num_frames columns (sum and addend have the output's row count); the
  // additions are those of adding the matrices afterwards.
  void Process(const InputView& input, int num_frames, const InputView& addend, Eigen::MatrixXf& sum);

  // Stateless form: writes columns j_start .. j_start + ncols - 1 of output from
  // the input columns i_start - dilation x (K - 1 - k) onward for each tap k.
  void process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output, long i_start, long ncols, long j_start) const;

  // The prewarm cache: keep the newest history column after a settled prewarm,
  // and later fill the whole history with it instead of prewarming again.
  void CacheStateAsPrewarmed();
  void PrewarmFromCache();
  bool HasPrewarmCache() const { return has_prewarm_cache; }

  const Eigen::MatrixXf& GetOutput() const { return output; }
  Eigen::MatrixXf& GetOutput() { return output; }

  int get_in_channels() const;
  int get_out_channels() const;
  int get_kernel_size() const
  {
    return static_cast<int>(is_depthwise ? depthwise_weight.size() : weight.size());
  }
  int get_dilation() const { return dilation; }
  int get_num_groups() const { return numGroups; }
  bool get_is_depthwise() const { return is_depthwise; }
  // The number of floats set_weights_ reads (64-bit: the product can exceed an int).
  long get_num_weights() const;

  const std::vector<Eigen::MatrixXf>& get_weight() const { return weight; }
  const std::vector<Eigen::VectorXf>& get_depthwise_weight() const { return depthwise_weight; }
  const Eigen::VectorXf& get_bias() const { return bias; }
  const RingBuffer& get_input_buffer() const { return input_buffer; }
  const Eigen::VectorXf& get_prewarm_sample() const { return prewarm_sample; }
  int get_max_buffer_size() const { return max_buffer_size; }

private:
  std::vector<Eigen::MatrixXf> weight;
  std::vector<Eigen::VectorXf> depthwise_weight;
  bool is_depthwise = false;
  int channels = 0;
  Eigen::VectorXf bias;
  int dilation = 1;
  int numGroups = 1;
  RingBuffer input_buffer;
  Eigen::VectorXf prewarm_sample;
  bool has_prewarm_cache = false;
  Eigen::MatrixXf output;
  int max_buffer_size = 0;
  void _process_block(const InputView& input, int num_frames, const InputView* addend, Eigen::MatrixXf* sum);

  // The dense and grouped taps in the order the small-matrix product reads
  // them, refreshed whenever `weight` changes (set_size_, set_weights_).
  std::vector<float> packed_weight;
  // Per-tap input pointers for the product, filled on every block; sized in set_size_.
  std::vector<const float*> tap_inputs;
};

} // namespace zyl
