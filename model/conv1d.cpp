/*
 * Computes a dilated causal convolution block by block, keeping its own input history in a ring
 * buffer so consecutive blocks join up. set_size_ validates the sizes and shapes zeroed taps.
 * set_weights_ fills them from the shared weight stream and repacks them. SetMaxBufferSize must
 * run before Process to size the history and output. Process writes each block into the history,
 * tries the packed small-matrix product for dense and grouped layers, otherwise sums per-tap Eigen
 * products, then advances the history; process_ computes the same sum statelessly over a caller's
 * matrix.
 */
#include "model/conv1d.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/util.h"

namespace zyl
{
namespace
{
// The taps in the order of the small-matrix product.
void pack_taps(const std::vector<Eigen::MatrixXf>& weight, int in_channels, int out_channels,
               std::vector<float>& packed)
{
  // One pointer per tap matrix, in tap order; for a depthwise layer `weight` is empty, so zero
  // taps are passed to the packer.
  std::vector<const float*> taps;
  for (const Eigen::MatrixXf& w : weight)
    taps.push_back(w.data());
  util::pack_product_weights(taps.data(), static_cast<int>(taps.size()), out_channels, in_channels, packed);
}
} // namespace

void Conv1D::set_size_(int in_channels, int out_channels, int kernel_size, bool do_bias, int dilation_, int groups)
{
  util::check_channel_groups("Conv1D", in_channels, out_channels, groups);
  // A kernel of no taps or a negative dilation would put the history's look-back
  // outside its storage.
  if (kernel_size < 1)
    throw std::invalid_argument("Conv1D: kernel_size must be at least 1 (got " + std::to_string(kernel_size) + ")");
  if (dilation_ < 0)
    throw std::invalid_argument("Conv1D: dilation must not be negative (got " + std::to_string(dilation_) + ")");
  // Computed in 64 bits so the product cannot wrap: dilation 1073741824 with kernel_size 3 gives
  // 2147483648, one past the int maximum, and throws.
  const std::int64_t lookback = static_cast<std::int64_t>(dilation_) * (kernel_size - 1);
  if (lookback > std::numeric_limits<int>::max())
    throw std::length_error("Conv1D: dilation x (kernel_size - 1) = " + std::to_string(lookback) +
                            " exceeds 2147483647 (dilation " + std::to_string(dilation_) + ", kernel_size " +
                            std::to_string(kernel_size) + ")");

  numGroups = groups;
  dilation = dilation_;
  // Depthwise only when each channel is its own group: 16 in, 16 out, 16 groups stores a
  // 16-element vector per tap instead of a 16x16 matrix; other grouped layers keep full matrices
  // whose entries outside the group blocks stay zero.
  is_depthwise = in_channels == groups && in_channels == out_channels;
  if (is_depthwise)
  {
    channels = in_channels;
    depthwise_weight.assign(static_cast<std::size_t>(kernel_size), Eigen::VectorXf::Zero(channels));
    weight.clear();
  }
  else
  {
    // `channels` is used only by the depthwise paths; dense channel counts come from the matrix
    // shapes.
    channels = 0;
    weight.assign(static_cast<std::size_t>(kernel_size), Eigen::MatrixXf::Zero(out_channels, in_channels));
    depthwise_weight.clear();
  }
  if (do_bias)
    bias.setZero(out_channels);
  else
    bias.resize(0);
  prewarm_sample.setZero(in_channels);
  // New sizes make any cached prewarm column stale.
  has_prewarm_cache = false;
  // Sized here so that Process only overwrites the pointers and never allocates.
  tap_inputs.assign(static_cast<std::size_t>(kernel_size), nullptr);
  pack_taps(weight, get_in_channels(), get_out_channels(), packed_weight);
}

void Conv1D::set_weights_(std::vector<float>::iterator& weights)
{
  has_prewarm_cache = false;
  const long kernel_size = get_kernel_size();
  if (is_depthwise)
  {
    for (int c = 0; c < channels; ++c)
      for (long k = 0; k < kernel_size; ++k)
        depthwise_weight[static_cast<std::size_t>(k)](c) = *(weights++);
  }
  else if (kernel_size > 0)
  {
    // With 8 in, 4 out and 2 groups, group_in is 4 and group_out is 2, so group 1 fills rows 2..3
    // and columns 4..7.
    const long group_in = get_in_channels() / numGroups;
    const long group_out = get_out_channels() / numGroups;
    for (long g = 0; g < numGroups; ++g)
      for (long r = 0; r < group_out; ++r)
        for (long j = 0; j < group_in; ++j)
          for (long k = 0; k < kernel_size; ++k)
            weight[static_cast<std::size_t>(k)](g * group_out + r, g * group_in + j) = *(weights++);
  }
  // The bias follows all the taps; when do_bias was false it is empty and nothing is read.
  for (Eigen::Index i = 0; i < bias.size(); ++i)
    bias(i) = *(weights++);
  // The packed copy must be rebuilt after every weight change, or Process would use the old taps.
  pack_taps(weight, get_in_channels(), get_out_channels(), packed_weight);
}

void Conv1D::set_size_and_weights_(int in_channels, int out_channels, int kernel_size, int dilation_, bool do_bias,
                                   int groups, std::vector<float>::iterator& weights)
{
  set_size_(in_channels, out_channels, kernel_size, do_bias, dilation_, groups);
  set_weights_(weights);
}

void Conv1D::SetMaxBufferSize(int max_buffer_size_)
{
  const long kernel_size = get_kernel_size();
  // set_size_ has checked that this fits an int.
  input_buffer.SetMaxLookback(kernel_size > 0 ? static_cast<int>(static_cast<std::int64_t>(dilation) * (kernel_size - 1))
                                              : 0);
  input_buffer.Reset(get_in_channels(), max_buffer_size_);
  output.setZero(get_out_channels(), max_buffer_size_);
  max_buffer_size = max_buffer_size_;
}

void Conv1D::Process(const InputView& input, int num_frames)
{
  _process_block(input, num_frames, nullptr, nullptr);
}

void Conv1D::Process(const InputView& input, int num_frames, const InputView& addend, Eigen::MatrixXf& sum)
{
  _process_block(input, num_frames, &addend, &sum);
}

void Conv1D::_process_block(const InputView& input, int num_frames, const InputView* addend, Eigen::MatrixXf* sum)
{
  input_buffer.Write(input, num_frames);
  const long kernel_size = get_kernel_size();
  if (!is_depthwise)
  {
    for (long k = 0; k < kernel_size; ++k)
      tap_inputs[static_cast<std::size_t>(k)] =
        input_buffer.Read(num_frames, static_cast<long>(dilation) * (kernel_size - 1 - k)).data();
    util::ProductSum product_sum;
    if (sum)
      product_sum = {addend->data(), static_cast<long>(addend->outerStride()), sum->data(),
                     static_cast<long>(sum->rows())};
    const long input_stride = static_cast<long>(input_buffer.GetStorage().rows());
    // When the packed product declines, control falls through to the general path below, which
    // recomputes the whole block; Advance then runs there instead.
    if (util::small_product(packed_weight.data(), tap_inputs.data(), static_cast<int>(kernel_size), get_out_channels(),
                            get_in_channels(), input_stride, bias.size() > 0 ? bias.data() : nullptr, output.data(),
                            static_cast<long>(output.rows()), num_frames, sum ? &product_sum : nullptr))
    {
      input_buffer.Advance(num_frames);
      return;
    }
  }
  // The general path; depthwise layers always take it.
  auto out = output.leftCols(num_frames);
  out.setZero();
  for (long k = 0; k < kernel_size; ++k)
  {
    const auto window = input_buffer.Read(num_frames, static_cast<long>(dilation) * (kernel_size - 1 - k));
    if (is_depthwise)
      out.noalias() += depthwise_weight[static_cast<std::size_t>(k)].asDiagonal() * window;
    else
      out.noalias() += weight[static_cast<std::size_t>(k)] * window;
  }
  if (bias.size() > 0)
    out.colwise() += bias;
  // Advance only after every tap has read its window, since each offset is measured from the
  // current write position.
  input_buffer.Advance(num_frames);
  if (sum)
    sum->leftCols(num_frames).noalias() = out + addend->topLeftCorner(out.rows(), num_frames);
}

void Conv1D::process_(const Eigen::MatrixXf& input, Eigen::MatrixXf& output_, long i_start, long ncols,
                      long j_start) const
{
  auto out = output_.middleCols(j_start, ncols);
  out.setZero();
  const long kernel_size = get_kernel_size();
  for (long k = 0; k < kernel_size; ++k)
  {
    // The caller must supply i_start of at least dilation x (K - 1), or the first window starts
    // before column 0.
    const auto window = input.middleCols(i_start - static_cast<long>(dilation) * (kernel_size - 1 - k), ncols);
    if (is_depthwise)
      out.noalias() += depthwise_weight[static_cast<std::size_t>(k)].asDiagonal() * window;
    else
      out.noalias() += weight[static_cast<std::size_t>(k)] * window;
  }
  if (bias.size() > 0)
    out.colwise() += bias;
}

void Conv1D::CacheStateAsPrewarmed()
{
  // Keeps only the newest column; PrewarmFromCache later repeats it across the whole history.
  input_buffer.CacheLastWrittenSample(prewarm_sample);
  has_prewarm_cache = true;
}

void Conv1D::PrewarmFromCache()
{
  input_buffer.FillWithSample(prewarm_sample);
}

int Conv1D::get_in_channels() const
{
  if (is_depthwise)
    return channels;
  return weight.empty() ? 0 : static_cast<int>(weight.front().cols());
}

int Conv1D::get_out_channels() const
{
  if (is_depthwise)
    return channels;
  return weight.empty() ? 0 : static_cast<int>(weight.front().rows());
}

long Conv1D::get_num_weights() const
{
  const long bias_count = static_cast<long>(bias.size());
  const long kernel_size = get_kernel_size();
  if (is_depthwise)
    return kernel_size * channels + bias_count;
  // 8 in, 4 out, kernel 2 and 2 groups give 8 x 4 x 2 / 2 = 32, the same count as set_weights_
  // reads in 2 groups x 2 rows x 4 columns x 2 taps.
  return static_cast<long>(get_in_channels()) * get_out_channels() * kernel_size / numGroups + bias_count;
}

} // namespace zyl
