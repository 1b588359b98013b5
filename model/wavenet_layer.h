#pragma once
// One residual layer of a WaveNet layer array, its parameter records, the FiLM
// conditioning stage and the gating and blending activations.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <Eigen/Dense>

#include "model/activations.h"
#include "model/conv1d.h"
#include "model/dsp.h"

namespace zyl
{
namespace wavenet
{

enum class GatingMode : int
{
  NONE = 0,
  GATED = 1,
  BLENDED = 2
};

struct Layer1x1Params
{
  bool active = true;
  int groups = 1;
};

struct Head1x1Params
{
  bool active = false;
  int out_channels = 0;
  int groups = 1;
};

struct _FiLMParams
{
  bool active = false;
  bool shift = false;
  int groups = 1;
};

// Everything one layer needs. The layer array cuts one of these per layer out
// of its LayerArrayParams.
struct LayerParams
{
  int condition_size = 0;
  int channels = 0;
  int bottleneck = 0;
  int kernel_size = 0;
  int dilation = 1;
  activations::ActivationConfig activation_config{};
  GatingMode gating_mode = GatingMode::NONE;
  int groups_input = 1;
  int groups_input_mixin = 1;
  Layer1x1Params layer1x1_params{};
  Head1x1Params head1x1_params{};
  activations::ActivationConfig secondary_activation_config{};
  _FiLMParams conv_pre_film{};
  _FiLMParams conv_post_film{};
  _FiLMParams input_mixin_pre_film{};
  _FiLMParams input_mixin_post_film{};
  _FiLMParams activation_pre_film{};
  _FiLMParams activation_post_film{};
  _FiLMParams layer1x1_post_film{};
  _FiLMParams head1x1_post_film{};
};

// Lower bounds on the sizes of a layer that the convolutions rely on: a count
// below 1 or a negative dilation would size or index their matrices wrongly.
struct SizeCheck
{
  std::string name;
  long long value;
  long long minimum;
};
using SizeChecks = std::vector<SizeCheck>;

// The checks of one layer record.
SizeChecks layer_size_checks(const LayerParams& params);
// The checks of the 1x1 and FiLM settings (only active ones), in record order.
void append_shared_size_checks(SizeChecks& checks, const Layer1x1Params& layer1x1, const Head1x1Params& head1x1,
                               const std::array<const _FiLMParams*, 8>& films);
// "<name> must be >= <minimum> (got <value>)" for the first failed check, or empty.
std::string find_size_error(const SizeChecks& checks);

// Floats that the pointwise convolution's set_weights_ reads.
std::size_t conv1x1_weight_count(const Conv1x1& conv);

} // namespace wavenet

// Feature-wise linear modulation: the signal times a scale, plus optionally a
// shift, both computed from the condition by one pointwise convolution.
//
// Threading: built, given weights and sized on the loading thread; Process and
// Process_ run on the audio thread, allocate nothing and touch only the leading
// num_frames columns.
class FiLM
{
public:
  using ConstView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;
  using View = Eigen::Ref<Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

  FiLM(int condition_size, int input_dim, bool shift, int groups);

  void set_weights_(std::vector<float>::iterator& weights);
  void SetMaxBufferSize(int max_buffer_size);

  // modulated = input * scale (+ shift), leading num_frames columns.
  void Process(const ConstView& input, const ConstView& condition, int num_frames);
  // In place: the modulated signal is copied back into `input`.
  void Process_(View input, const ConstView& condition, int num_frames);

  int input_dim() const { return input_dim_; }
  std::size_t num_weights() const { return wavenet::conv1x1_weight_count(scale_shift_conv); }
  const Eigen::MatrixXf& GetOutput() const { return modulated; }

private:
  Conv1x1 scale_shift_conv;
  Eigen::MatrixXf modulated;
  bool shift;
  int input_dim_;
};

namespace gating_activations
{

// Columns are processed in chunks of this many through small buffers, so that
// each activation is one call per chunk rather than one per column.
inline constexpr int kGatingChunk = 16;

// Whether an Eigen expression type is float storage, column-major with
// contiguous columns, whose data() and outerStride() describe it.
template <typename T>
constexpr bool is_plain_storage()
{
  using Plain = std::remove_cv_t<std::remove_reference_t<T>>;
  return (Plain::Flags & Eigen::DirectAccessBit) && !(Plain::Flags & Eigen::RowMajorBit) &&
         Plain::InnerStrideAtCompileTime == 1 && std::is_same_v<typename Plain::Scalar, float>;
}

// out = secondary(gate half) * primary(input half), for inputs of 2B rows.
//
// Threading: apply runs on the audio thread and allocates nothing; the object
// is used by one layer only (its buffers are scratch).
class GatingActivation
{
public:
  GatingActivation(std::shared_ptr<activations::Activation> input_activation,
                   std::shared_ptr<activations::Activation> secondary_activation, int num_channels);

  // `output` has B rows and the input's column count; it may be the top B rows
  // of the input itself (each chunk is read whole before it is written).
  template <typename InputT, typename OutputT>
  void apply(const Eigen::MatrixBase<InputT>& input, OutputT& output)
  {
    if constexpr (is_plain_storage<InputT>() && is_plain_storage<OutputT>())
    {
      _apply_columns(input.derived().data(), static_cast<long>(input.derived().outerStride()), output.data(),
             static_cast<long>(output.outerStride()), static_cast<long>(input.cols()));
      return;
    }
    const long cols = input.cols();
    for (long start = 0; start < cols; start += kGatingChunk)
    {
      const long width = std::min<long>(kGatingChunk, cols - start);
      input_buffer.leftCols(width) = input.block(0, start, num_channels, width);
      gate_buffer.leftCols(width) = input.block(num_channels, start, num_channels, width);
      if (width < kGatingChunk)
        clear_spare_columns(width);
      // Whole-buffer form: per-row behaviour (PReLU's slopes) matches a
      // column-by-column evaluation; spare columns are zeros, never stale
      // values that repeated activation could drive into subnormals.
      input_activation->apply(input_buffer);
      secondary_activation->apply(gate_buffer);
      output.middleCols(start, width) = gate_buffer.leftCols(width).cwiseProduct(input_buffer.leftCols(width));
    }
  }

private:
  void clear_spare_columns(long width)
  {
    input_buffer.rightCols(kGatingChunk - width).setZero();
    gate_buffer.rightCols(kGatingChunk - width).setZero();
  }
  // The same steps on column-major floats, with contiguous copies and
  // vectorised products.
  void _apply_columns(const float* input, long input_stride, float* output, long output_stride, long cols);

  std::shared_ptr<activations::Activation> input_activation;
  std::shared_ptr<activations::Activation> secondary_activation;
  int num_channels;
  Eigen::MatrixXf input_buffer;
  Eigen::MatrixXf gate_buffer;
};

// out = (1 - alpha) * a + primary(a) * alpha, alpha = secondary(blend half).
//
// Threading: as GatingActivation.
class BlendingActivation
{
public:
  BlendingActivation(std::shared_ptr<activations::Activation> input_activation,
                     std::shared_ptr<activations::Activation> secondary_activation, int num_channels);

  template <typename InputT, typename OutputT>
  void apply(const Eigen::MatrixBase<InputT>& input, OutputT& output)
  {
    if constexpr (is_plain_storage<InputT>() && is_plain_storage<OutputT>())
    {
      _apply_columns(input.derived().data(), static_cast<long>(input.derived().outerStride()), output.data(),
             static_cast<long>(output.outerStride()), static_cast<long>(input.cols()));
      return;
    }
    const long cols = input.cols();
    for (long start = 0; start < cols; start += kGatingChunk)
    {
      const long width = std::min<long>(kGatingChunk, cols - start);
      input_buffer.leftCols(width) = input.block(0, start, num_channels, width);
      activated_buffer.leftCols(width) = input_buffer.leftCols(width);
      blend_buffer.leftCols(width) = input.block(num_channels, start, num_channels, width);
      if (width < kGatingChunk)
      {
        activated_buffer.rightCols(kGatingChunk - width).setZero();
        blend_buffer.rightCols(kGatingChunk - width).setZero();
      }
      input_activation->apply(activated_buffer);
      secondary_activation->apply(blend_buffer);
      output.middleCols(start, width) =
        ((1.0f - blend_buffer.leftCols(width).array()) * input_buffer.leftCols(width).array() +
         activated_buffer.leftCols(width).array() * blend_buffer.leftCols(width).array())
          .matrix();
    }
  }

private:
  void _apply_columns(const float* input, long input_stride, float* output, long output_stride, long cols);

  std::shared_ptr<activations::Activation> input_activation;
  std::shared_ptr<activations::Activation> secondary_activation;
  int num_channels;
  Eigen::MatrixXf input_buffer;
  Eigen::MatrixXf activated_buffer;
  Eigen::MatrixXf blend_buffer;
};

} // namespace gating_activations

namespace wavenet
{
namespace detail
{

// Dilated convolution of the input plus a pointwise mixin of the condition,
// activated (plainly, gated or blended), projected back to the residual width
// and to the head, with up to eight FiLM stages along the way.
//
// Threading: constructed, given weights and sized on the loading thread
// (SetMaxBufferSize may run again between blocks); Process runs on the audio
// thread, allocates nothing and touches only the leading num_frames columns.
class Layer
{
public:
  explicit Layer(const LayerParams& params);
  Layer(Layer&&) = default;
  Layer& operator=(Layer&&) = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  void set_weights_(std::vector<float>::iterator& weights);
  void SetMaxBufferSize(int max_buffer_size);
  // input: C rows; condition: K rows; both at least num_frames columns.
  void Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames);

  const Eigen::MatrixXf& GetOutputNextLayer() const { return output_next_layer; }
  // z itself in mode none without head1x1, else output_head.
  const Eigen::MatrixXf& GetOutputHead() const { return head_output_is_z ? z : output_head; }
  int get_head_rows() const { return head1x1 ? static_cast<int>(head1x1->get_out_channels()) : bottleneck; }

  // The parts the array and the model drive directly.
  Conv1D& get_conv() { return conv; }
  const Conv1D& get_conv() const { return conv; }
  int get_channels() const { return channels; }
  std::size_t num_weights() const;

private:
  Conv1D conv;
  Conv1x1 input_mixin;
  std::unique_ptr<Conv1x1> layer1x1;
  std::unique_ptr<Conv1x1> head1x1;
  Eigen::MatrixXf z;
  Eigen::MatrixXf output_next_layer;
  Eigen::MatrixXf output_head;
  std::shared_ptr<activations::Activation> activation;
  GatingMode gating_mode;
  int bottleneck;
  bool head_output_is_z = false;
  std::unique_ptr<gating_activations::GatingActivation> gating;
  std::unique_ptr<gating_activations::BlendingActivation> blending;
  std::unique_ptr<FiLM> conv_pre_film;
  std::unique_ptr<FiLM> conv_post_film;
  std::unique_ptr<FiLM> input_mixin_pre_film;
  std::unique_ptr<FiLM> input_mixin_post_film;
  std::unique_ptr<FiLM> activation_pre_film;
  std::unique_ptr<FiLM> activation_post_film;
  std::unique_ptr<FiLM> layer1x1_post_film;
  std::unique_ptr<FiLM> head1x1_post_film;

  int channels;
};

} // namespace detail
} // namespace wavenet
} // namespace zyl
