/*
 * Implements the model base class's block processing, reset and prewarm path, the float input
 * history that Buffer models keep, a per-thread prewarm default, and the pointwise convolution.
 * Reset records the rate, sizes buffers through the virtual SetMaxBufferSize, then optionally
 * prewarm feeds silence through the virtual process in whole blocks. Each block, _update_buffers_
 * grows, rewinds and fills Buffer's histories, with input_buffer_offset marking where the block
 * lands. Conv1x1 keeps its weights either dense (zeros outside the group blocks) or as one scale
 * per channel, repacks them after every change, and tries the small-matrix product before falling
 * back to Eigen.
 */
#include "model/dsp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/model_limits.h"
#include "model/util.h"

namespace zyl
{
namespace
{
// Each thread has its own default, read by every DSP constructor, so a scope opened on one thread
// leaves models built on other threads alone.
thread_local bool gPrewarmOnResetDefault = true;
} // namespace

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
: expected_sample_rate(expected_sample_rate_)
, prewarm_on_reset(gPrewarmOnResetDefault)
, in_channels(in_channels_)
, out_channels(out_channels_)
{
  if (in_channels < 1 || out_channels < 1)
    throw std::runtime_error("Channel counts must be positive");
}

void DSP::process(double** input, double** output, int num_frames)
{
  const int shared = std::min(in_channels, out_channels);
  // An empty or negative block writes nothing and reads no channel pointer.
  if (num_frames <= 0)
    return;
  // Frame by frame, so input and output may be the same arrays.
  for (int c = 0; c < shared; ++c)
    for (int i = 0; i < num_frames; ++i)
      output[c][i] = input[c][i];
  for (int c = shared; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, 0.0);
}

void DSP::Reset(double sample_rate, int max_buffer_size_)
{
  // Validated before any field changes, so a rejected size leaves the sample rate and flags as
  // they were.
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("Reset: maximum buffer size must not be negative (got " +
                                std::to_string(max_buffer_size_) + ")");
  has_external_sample_rate = true;
  external_sample_rate = sample_rate;
  // Virtual, so the architecture sizes its own buffers here, before prewarm runs process with
  // blocks of that size.
  SetMaxBufferSize(max_buffer_size_);
  if (prewarm_on_reset)
    prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm)
{
  prewarm_on_reset = prewarm;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("SetMaxBufferSize: maximum buffer size must not be negative (got " +
                                std::to_string(max_buffer_size_) + ")");
  max_buffer_size = max_buffer_size_;
}

void DSP::prewarm()
{
  // A model never given a size prewarms in 4096-frame blocks; the call is virtual, so the model's
  // buffers are sized for them too.
  if (max_buffer_size == 0)
    SetMaxBufferSize(4096);
  const int prewarm_samples = GetPrewarmSamples();
  if (prewarm_samples <= 0)
    return;
  // Keeps the step at least 1 so the loop always advances. Example: 10000 prewarm samples with
  // blocks of 4096 run 3 blocks, 12288 frames, rounding up to whole blocks.
  const int block = std::max(max_buffer_size, 1);

  std::vector<std::vector<double>> inputs(in_channels, std::vector<double>(block, 0.0));
  std::vector<std::vector<double>> outputs(out_channels, std::vector<double>(block, 0.0));
  std::vector<double*> input_pointers(in_channels);
  std::vector<double*> output_pointers(out_channels);
  for (int c = 0; c < in_channels; ++c)
    input_pointers[c] = inputs[c].data();
  for (int c = 0; c < out_channels; ++c)
    output_pointers[c] = outputs[c].data();

  // 64-bit count: a prewarm length near INT_MAX with large blocks must not wrap.
  for (std::int64_t processed = 0; processed < prewarm_samples; processed += block)
    process(input_pointers.data(), output_pointers.data(), block);
}

void DSP::ResetAndPrewarm(double sample_rate, int max_buffer_size_)
{
  const bool saved = prewarm_on_reset;
  SetPrewarmOnReset(true);
  try
  {
    // The flag is restored on both the normal and the throwing path, so a failed Reset does not
    // leave prewarming forced on.
    Reset(sample_rate, max_buffer_size_);
  }
  catch (...)
  {
    SetPrewarmOnReset(saved);
    throw;
  }
  SetPrewarmOnReset(saved);
}

void DSP::SetLoudness(double value)
{
  loudness = value;
  has_loudness = true;
}

double DSP::GetLoudness() const
{
  if (!has_loudness)
    throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return loudness;
}

void DSP::SetInputLevel(double value)
{
  // Stored as float, so the getter returns the value at float precision.
  input_level = static_cast<float>(value);
  has_input_level = true;
}

void DSP::SetOutputLevel(double value)
{
  output_level = static_cast<float>(value);
  has_output_level = true;
}

// ---------------------------------------------------------------------------
// Input history

namespace
{
// Histories are indexed with int offsets, so every length must fit one.
void check_history_length(std::int64_t length, const char* what)
{
  if (length > kMaxHistoryLength)
    throw std::length_error(std::string("Buffer: ") + what + " of " + std::to_string(length) +
                            " samples exceeds the maximum of " +
                            std::to_string(kMaxHistoryLength));
}
} // namespace

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
: DSP(in_channels_, out_channels_, expected_sample_rate_)
{
  _set_receptive_field(receptive_field_);
}

void Buffer::_set_receptive_field(int receptive_field_)
{
  // Computed in 64 bits so that a large receptive field is rejected by the length check instead of
  // overflowing. Example: receptive_field 100 gives 3200 floats per channel.
  _set_receptive_field(receptive_field_, 32 * static_cast<std::int64_t>(receptive_field_));
}

void Buffer::_set_receptive_field(int receptive_field_, std::int64_t input_buffer_size)
{
  check_history_length(input_buffer_size, "input history");
  receptive_field = receptive_field_;
  input_buffers.resize(static_cast<std::size_t>(in_channels));
  for (auto& history : input_buffers)
    history.assign(static_cast<std::size_t>(input_buffer_size), 0.0f);
  output_buffers.resize(static_cast<std::size_t>(out_channels));
  // Starting at receptive_field leaves that many zeros before the first frame, so the first
  // block's lookback reads silence.
  input_buffer_offset = receptive_field;
}

void Buffer::_reset_input_buffer()
{
  input_buffer_offset = receptive_field;
}

void Buffer::_advance_input_buffer_(int num_frames)
{
  input_buffer_offset += num_frames;
}

void Buffer::_update_buffers_(double** input, int num_frames)
{
  // Example: receptive_field 100 and 512 frames need 16484 samples; the loop below rounds that up
  // to the power of two 32768.
  const std::int64_t need = receptive_field + 32 * static_cast<std::int64_t>(num_frames);
  check_history_length(need, "input history needed");
  std::int64_t length = 2;
  while (length < need)
    length *= 2;
  bool grow = false;
  for (const auto& history : input_buffers)
    grow = grow || static_cast<std::int64_t>(history.size()) < need;
  if (grow)
  {
    // Checked again because rounding up to a power of two can pass the limit even when need does
    // not. Only histories shorter than need are replaced, and their old samples are lost.
    check_history_length(length, "input history");
    for (auto& history : input_buffers)
      if (static_cast<std::int64_t>(history.size()) < need)
        history.assign(static_cast<std::size_t>(length), 0.0f);
  }

  // Rewinds when the block would run past the end. Example: with 3200 samples, receptive_field 100
  // and 100-frame blocks, the offset reaches 3200 after 31 blocks, so the 32nd block rewinds
  // first.
  if (!input_buffers.empty() &&
      static_cast<std::int64_t>(input_buffers[0].size()) < static_cast<std::int64_t>(input_buffer_offset) + num_frames)
    _rewind_buffers_();

  for (int c = 0; num_frames > 0 && c < in_channels; ++c)
  {
    float* history = input_buffers[static_cast<std::size_t>(c)].data() + input_buffer_offset;
    const double* in = input[c];
    for (int t = 0; t < num_frames; ++t)
      history[t] = static_cast<float>(in[t]);
  }
  // Each block clears the scratch to exactly num_frames zeros per output channel; a negative count
  // gives empty vectors.
  for (auto& out : output_buffers)
    out.assign(static_cast<std::size_t>(std::max(num_frames, 0)), 0.0f);
}

void Buffer::_rewind_buffers_()
{
  // With no receptive field there is no tail to keep; only the offset is reset.
  if (receptive_field >= 1)
    for (auto& history : input_buffers)
      // The source lies after the destination, so a forward copy is correct
      // even where the ranges overlap.
      std::copy(history.begin() + (input_buffer_offset - receptive_field), history.begin() + input_buffer_offset,
                history.begin());
  input_buffer_offset = receptive_field;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value)
: previous_(gPrewarmOnResetDefault)
{
  // The previous value is kept per object, so nested scopes unwind in reverse order.
  gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
  gPrewarmOnResetDefault = previous_;
}

// ---------------------------------------------------------------------------
// Pointwise convolution

Conv1x1::Conv1x1(int in_channels_, int out_channels_, bool bias_, int groups)
{
  util::check_channel_groups("Conv1x1", in_channels_, out_channels_, groups);
  numGroups = groups;
  do_bias = bias_;
  // Example: 8 in, 8 out, 8 groups is depthwise; 8 in, 16 out, 8 groups stays a dense matrix with
  // 8 diagonal blocks.
  is_depthwise = in_channels_ == groups && in_channels_ == out_channels_;
  if (is_depthwise)
  {
    channels = in_channels_;
    depthwise_weight.setZero(channels);
  }
  else
    weight.setZero(out_channels_, in_channels_);
  if (do_bias)
    bias.setZero(out_channels_);
  // Packed at once, so a layer processed before set_weights_ uses the zero weights consistently.
  _pack_weights();
}

void Conv1x1::_pack_weights()
{
  if (is_depthwise)
  {
    // The depthwise path multiplies by the diagonal directly and never reads the packed weights.
    packed_weight.clear();
    return;
  }
  const float* w = weight.data();
  util::pack_product_weights(&w, 1, static_cast<int>(weight.rows()), static_cast<int>(weight.cols()), packed_weight);
}

void Conv1x1::set_weights_(std::vector<float>::iterator& weights)
{
  if (is_depthwise)
  {
    for (int c = 0; c < channels; ++c)
      depthwise_weight(c) = *(weights++);
  }
  else
  {
    // Entries outside the diagonal blocks are never read and stay zero, so the
    // dense product computes the grouped form too.
    const Eigen::Index group_in = weight.cols() / numGroups;
    const Eigen::Index group_out = weight.rows() / numGroups;
    for (Eigen::Index g = 0; g < numGroups; ++g)
      for (Eigen::Index r = 0; r < group_out; ++r)
        for (Eigen::Index k = 0; k < group_in; ++k)
          weight(g * group_out + r, g * group_in + k) = *(weights++);
  }
  if (do_bias)
    for (Eigen::Index i = 0; i < bias.size(); ++i)
      bias(i) = *(weights++);
  // The small product reads only the packed copy, so it must be refreshed after every change to
  // the weights.
  _pack_weights();
}

void Conv1x1::SetMaxBufferSize(int max_buffer_size)
{
  if (max_buffer_size < 0)
    throw std::invalid_argument("Conv1x1: max_buffer_size must not be negative (got " +
                                std::to_string(max_buffer_size) + ")");
  output.resize(get_out_channels(), max_buffer_size);
}

void Conv1x1::process_(const InputView& input, int num_frames)
{
  _process_block(input, num_frames, nullptr, nullptr);
}

void Conv1x1::process_(const InputView& input, int num_frames, const InputView& addend, Eigen::MatrixXf& sum)
{
  _process_block(input, num_frames, &addend, &sum);
}

void Conv1x1::_process_block(const InputView& input, int num_frames, const InputView* addend, Eigen::MatrixXf* sum)
{
  // num_frames must not exceed the column count that SetMaxBufferSize gave the output.
  auto out = output.leftCols(num_frames);
  if (is_depthwise)
    out.noalias() = depthwise_weight.asDiagonal() * input.topLeftCorner(channels, num_frames);
  else
  {
    const float* x = input.data();
    util::ProductSum product_sum;
    // Gives the small product the addend and sum with their strides, so it writes the sum in the
    // same pass as the output.
    if (sum)
      product_sum = {addend->data(), static_cast<long>(addend->outerStride()), sum->data(),
                     static_cast<long>(sum->rows())};
    // A true return means the bias and sum it was handed are already done, so the steps below are
    // skipped; a false one falls through to Eigen.
    if (util::small_product(packed_weight.data(), &x, 1, static_cast<int>(weight.rows()),
                            static_cast<int>(weight.cols()), static_cast<long>(input.outerStride()),
                            do_bias ? bias.data() : nullptr, output.data(), static_cast<long>(output.rows()),
                            num_frames, sum ? &product_sum : nullptr))
      return;
    out.noalias() = weight * input.leftCols(num_frames);
  }
  if (do_bias)
    out.colwise() += bias;
  if (sum)
    sum->leftCols(num_frames).noalias() = out + addend->topLeftCorner(out.rows(), num_frames);
}

Eigen::MatrixXf Conv1x1::process(const Eigen::MatrixXf& input, int num_frames) const
{
  // Allocates a new matrix on each call, unlike process_.
  Eigen::MatrixXf result(get_out_channels(), num_frames);
  if (is_depthwise)
    result.noalias() = depthwise_weight.asDiagonal() * input.topLeftCorner(channels, num_frames);
  else
    result.noalias() = weight * input.leftCols(num_frames);
  if (do_bias)
    result.colwise() += bias;
  return result;
}

} // namespace zyl
