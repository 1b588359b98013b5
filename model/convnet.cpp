#include "model/convnet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/config_keys.h"
#include "model/json_number.h"
#include "model/model_limits.h"
#include "model/util.h"

namespace zyl
{
namespace convnet
{
namespace
{
using json = nlohmann::json;

[[noreturn]] void fail(const std::string& message)
{
  throw std::runtime_error("ConvNet: " + message);
}

[[noreturn]] void fail_plain(const std::string& message)
{
  throw std::runtime_error(message);
}

[[noreturn]] void too_large(const std::string& what, double value, long long limit)
{
  throw_is_more_than_maximum("ConvNet: " + what + " (" + number_text(value) + ")", static_cast<double>(limit));
}

// A block's fixed cost per sample beyond its multiply-adds, and that of each
// of its channels (the activation, the norm and the copies between the
// steps), as the multiply-adds of the same time: a wide block of one input
// takes far longer than its few multiply-adds.
constexpr double kBlockStepWork = 300.0;
constexpr double kChannelWork = 40.0;

// Batch normalisation folded into a scale and an offset (the sum in float, the
// root and the quotient in double, as trained models expect).
struct FoldedNorm
{
  float scale;
  float offset;
};

FoldedNorm fold_norm(float mean, float variance, float weight, float bias, float epsilon)
{
  const float spread = variance + epsilon;
  const double exact = static_cast<double>(weight) / std::sqrt(static_cast<double>(spread));
  // Beyond the float range the cast itself would be undefined.
  const float infinity = std::numeric_limits<float>::infinity();
  const bool beyond = std::fabs(exact) > std::numeric_limits<float>::max();
  const float scale = beyond ? std::copysign(infinity, weight) : static_cast<float>(exact);
  return {scale, bias - mean * scale};
}

// A variance plus epsilon of zero or less (or tiny against the weight) would
// scale every sample to infinity or NaN.
void check_folded_norm(const FoldedNorm& folded, const std::string& where, int channel, const float* mean,
                       const float* variance, const float* weight, const float* bias, float epsilon)
{
  const std::string of = "ConvNet: the batch norm of " + where + "channel " + std::to_string(channel);
  if (!std::isfinite(folded.scale))
    fail_plain(of + " has a scale that is not finite (weight " + number_text(weight[channel]) +
               " over the square root of variance " + number_text(variance[channel]) + " plus epsilon " +
               number_text(epsilon) + ")");
  if (!std::isfinite(folded.offset))
    fail_plain(of + " has an offset that is not finite (bias " + number_text(bias[channel]) + " minus mean " +
               number_text(mean[channel]) + " times the scale " + number_text(folded.scale) + ")");
}

// Floats the layers hold: each block's two taps as dense matrices unless
// depthwise, its bias or folded norm, the head.
double held_floats(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, int groups)
{
  const double C = channels;
  double storage = static_cast<double>(out_channels) * (C + 1.0);
  for (std::size_t i = 0; i < dilations.size(); ++i)
  {
    const double in = i == 0 ? in_channels : channels;
    const bool depthwise = in == C && C == groups;
    storage += (depthwise ? 2.0 * C : 2.0 * in * C) + 2.0 * C;
  }
  return storage;
}

// Each held float is one multiply-add per sample; a block adds the work of
// its channels and its step.
double per_sample_work_of(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                          int groups)
{
  const double per_block = kBlockStepWork + kChannelWork * channels;
  return held_floats(in_channels, out_channels, channels, dilations, groups) +
         static_cast<double>(dilations.size()) * per_block;
}

// The floats of every block's batch norm, checked in the order they are read.
void check_batch_norms(int in_channels, int channels, const std::vector<int>& dilations, int groups,
                       const std::vector<float>& weights)
{
  std::size_t position = 0;
  for (std::size_t i = 0; i < dilations.size(); ++i)
  {
    const std::size_t in = i == 0 ? static_cast<std::size_t>(in_channels) : static_cast<std::size_t>(channels);
    const auto C = static_cast<std::size_t>(channels);
    position += 2 * C * in / static_cast<std::size_t>(groups);
    const float* mean = weights.data() + position;
    const float* variance = mean + C;
    const float* weight = variance + C;
    const float* bias = weight + C;
    const float epsilon = bias[C];
    for (int c = 0; c < channels; ++c)
      check_folded_norm(fold_norm(mean[c], variance[c], weight[c], bias[c], epsilon),
                        "block " + std::to_string(i) + ", ", c, mean, variance, weight, bias, epsilon);
    position += 4 * C + 1;
  }
}

// Every check that needs no allocation, before the input histories are sized:
// the receptive field (the largest dilation) comes back for the base.
int checked_receptive_field(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                            bool batchnorm, int groups, const std::vector<float>& weights)
{
  const std::size_t weight_count = weights.size();
  // The base's own check, first as it would be.
  if (in_channels < 1 || out_channels < 1)
    throw std::runtime_error("Channel counts must be positive");
  if (dilations.empty())
    fail("dilations must not be empty");
  if (groups < 1)
    fail("groups must be at least 1 (got " + std::to_string(groups) + ")");
  for (std::size_t i = 0; i < dilations.size(); ++i)
    if (dilations[i] < 0)
      fail("dilation " + std::to_string(i) + " is negative (" + std::to_string(dilations[i]) + ")");
  for (int count : {in_channels, out_channels, channels})
    if (count > kMaxChannels)
      too_large("a channel count", count, kMaxChannels);
  // The divisibility messages of the convolution layer, first block first.
  util::check_channel_groups("Conv1D", in_channels, channels, groups);
  util::check_channel_groups("Conv1D", channels, channels, groups);

  double span = 1.0;
  for (int d : dilations)
    span += d;
  if (span > static_cast<double>(kMaxReceptiveField))
    too_large("1 plus the sum of the dilations", span, kMaxReceptiveField);

  const double storage = held_floats(in_channels, out_channels, channels, dilations, groups);
  if (storage > static_cast<double>(kMaxWeightStorage))
    too_large("the floats its layers would hold", storage, kMaxWeightStorage);

  const double needed = ConvNet::weights_needed(in_channels, out_channels, channels, dilations, batchnorm, groups);
  if (needed > static_cast<double>(weight_count))
    throw_too_few_weights("ConvNet", needed, weight_count);
  if (batchnorm)
    check_batch_norms(in_channels, channels, dilations, groups, weights);
  const double work = per_sample_work_of(in_channels, out_channels, channels, dilations, groups);
  check_sample_work("ConvNet", work);
  check_prewarm_work("ConvNet", span, work);
  return *std::max_element(dilations.begin(), dilations.end());
}

const ConfigParserRegistration registration("ConvNet", create_config);
} // namespace

// ---------------------------------------------------------------------------
// Batch normalisation

BatchNorm::BatchNorm(int dim, std::vector<float>::iterator& weights)
{
  const auto mean = weights;
  const auto variance = mean + dim;
  const auto weight = variance + dim;
  const auto bias = weight + dim;
  const float epsilon = *(bias + dim);
  for (int c = 0; c < dim; ++c)
    check_folded_norm(fold_norm(mean[c], variance[c], weight[c], bias[c], epsilon), "", c, &*mean, &*variance,
                      &*weight, &*bias, epsilon);
  scale.resize(dim);
  offset.resize(dim);
  for (int c = 0; c < dim; ++c)
  {
    const FoldedNorm folded = fold_norm(mean[c], variance[c], weight[c], bias[c], epsilon);
    scale(c) = folded.scale;
    offset(c) = folded.offset;
  }
  weights += 4L * dim + 1;
}

void BatchNorm::process_(Eigen::MatrixXf& x, long i_start, long i_end) const
{
  const long rows = x.rows();
  const float* s = scale.data();
  const float* o = offset.data();
  for (long t = i_start; t < i_end; ++t)
  {
    float* column = x.data() + t * rows;
    for (long c = 0; c < rows; ++c)
      column[c] = column[c] * s[c] + o[c];
  }
}

// ---------------------------------------------------------------------------
// Block

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                                const activations::ActivationConfig& activation_config, int groups,
                                std::vector<float>::iterator& weights)
{
  use_norm = batchnorm;
  conv.set_size_(in_channels, out_channels, 2, !batchnorm, dilation, groups);
  conv.set_weights_(weights);
  if (batchnorm)
    norm = BatchNorm(out_channels, weights);
  activation = activations::Activation::get_activation(activation_config);
  if (!activation)
    fail("unknown activation");
}

void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
  conv.SetMaxBufferSize(max_buffer_size);
}

void ConvNetBlock::Process(const Conv1D::InputView& input, int num_frames)
{
  conv.Process(input, num_frames);
  Eigen::MatrixXf& out = conv.GetOutput();
  if (use_norm)
    norm.process_(out, 0, num_frames);
  activation->apply(out.leftCols(num_frames));
}

Eigen::Block<Eigen::MatrixXf> ConvNetBlock::GetOutput(int num_frames)
{
  Eigen::MatrixXf& out = conv.GetOutput();
  return out.block(0, 0, out.rows(), num_frames);
}

// ---------------------------------------------------------------------------
// Head

_Head::_Head(int in_channels, int out_channels, std::vector<float>::iterator& weights)
: weights(out_channels, in_channels)
, biases(out_channels)
{
  for (long k = 0; k < out_channels; ++k)
    for (long c = 0; c < in_channels; ++c)
      this->weights(k, c) = *weights++;
  for (long k = 0; k < out_channels; ++k)
    biases(k) = *weights++;
}

void _Head::process_(const Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>& input,
                     Eigen::MatrixXf& output, long i_start, long i_end) const
{
  // In a fixed order, so that a frame's result does not depend on the block.
  const long channels = weights.cols();
  for (long t = i_start; t < i_end; ++t)
  {
    const float* x = input.data() + t * input.outerStride();
    for (long k = 0; k < weights.rows(); ++k)
    {
      float sum = 0.0f;
      for (long c = 0; c < channels; ++c)
        sum = sum + weights(k, c) * x[c];
      output(k, t - i_start) = sum + biases(k);
    }
  }
}

// ---------------------------------------------------------------------------
// Model

double ConvNet::weights_needed(int in_channels, int out_channels, int channels, const std::vector<int>& dilations,
                               bool batchnorm, int groups)
{
  const double C = channels;
  double total = static_cast<double>(out_channels) * (C + 1.0);
  for (std::size_t i = 0; i < dilations.size(); ++i)
  {
    const double in = i == 0 ? in_channels : channels;
    total += 2.0 * C * in / groups + (batchnorm ? 4.0 * C + 1.0 : C);
  }
  return total;
}

ConvNet::ConvNet(int in_channels_, int out_channels_, int channels, const std::vector<int>& dilations,
                 bool batchnorm, const activations::ActivationConfig& activation, std::vector<float>& weights,
                 double expected_sample_rate_, int groups)
: Buffer(in_channels_, out_channels_,
         checked_receptive_field(in_channels_, out_channels_, channels, dilations, batchnorm, groups, weights),
         expected_sample_rate_)
{
  auto it = weights.begin();
  blocks.resize(dilations.size());
  for (std::size_t i = 0; i < dilations.size(); ++i)
    blocks[i].set_weights_(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation, groups, it);
  head = _Head(channels, out_channels, it);
  if (it != weights.end())
    throw std::runtime_error("Didn't touch all the weights when initializing ConvNet");
  prewarm_sample_count = 1;
  for (int d : dilations)
    prewarm_sample_count += d;
  multiply_adds_per_sample = per_sample_work_of(in_channels, out_channels, channels, dilations, groups);
  section_inputs.resize(static_cast<std::size_t>(in_channels));
  section_outputs.resize(static_cast<std::size_t>(out_channels));
}

void ConvNet::SetMaxBufferSize(int max_buffer_size_)
{
  DSP::SetMaxBufferSize(max_buffer_size_);
  // Blocks run in sections of at most kSectionFrames, so nothing below needs
  // more room than one section.
  const int section = std::min(max_buffer_size_, kSectionFrames);
  for (ConvNetBlock& block : blocks)
    block.SetMaxBufferSize(section);
  block_input.setZero(in_channels, section);
  head_output.setZero(out_channels, section);
  // Histories long enough for a section now, so that no block grows them
  // (their content before the current section is never read: the
  // convolutions keep their own histories).
  const std::int64_t need = receptive_field + 32 * static_cast<std::int64_t>(section);
  if (!input_buffers.empty() && static_cast<std::int64_t>(input_buffers[0].size()) < need)
  {
    std::int64_t length = 2;
    while (length < need)
      length *= 2;
    _set_receptive_field(receptive_field, length);
  }
  for (auto& out : output_buffers)
    out.reserve(static_cast<std::size_t>(section));
}

void ConvNet::process(double** input, double** output, int num_frames)
{
  if (num_frames <= 0)
    return;
  // Never sized is the caller's error; sized here rather than writing past
  // empty buffers.
  if (max_buffer_size < 1)
    SetMaxBufferSize(std::min(num_frames, kSectionFrames));
  const int section = std::min(max_buffer_size, kSectionFrames);
  if (num_frames <= section)
  {
    _process_section(input, output, num_frames);
    return;
  }
  // Longer blocks (including one beyond the prepared size) as consecutive
  // sections; a frame's result does not depend on how the block is cut.
  for (int start = 0; start < num_frames; start += section)
  {
    for (int c = 0; c < in_channels; ++c)
      section_inputs[static_cast<std::size_t>(c)] = input[c] + start;
    for (int c = 0; c < out_channels; ++c)
      section_outputs[static_cast<std::size_t>(c)] = output[c] + start;
    _process_section(section_inputs.data(), section_outputs.data(), std::min(section, num_frames - start));
  }
}

void ConvNet::_process_section(double** input, double** output, int num_frames)
{
  _update_buffers_(input, num_frames);
  for (int c = 0; c < in_channels; ++c)
  {
    const float* history = input_buffers[static_cast<std::size_t>(c)].data() + input_buffer_offset;
    for (int t = 0; t < num_frames; ++t)
      block_input(c, t) = history[t];
  }
  blocks.front().Process(block_input.leftCols(num_frames), num_frames);
  for (std::size_t i = 1; i < blocks.size(); ++i)
    blocks[i].Process(blocks[i - 1].GetOutput(num_frames), num_frames);
  head.process_(blocks.back().GetOutput(num_frames), head_output, 0, num_frames);
  for (int k = 0; k < out_channels; ++k)
    for (int t = 0; t < num_frames; ++t)
      output[k][t] = static_cast<double>(head_output(k, t));
  _advance_input_buffer_(num_frames);
}

// ---------------------------------------------------------------------------
// Configuration

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, weights,
                                   expected_sample_rate, groups);
}

ConvNetConfig parse_config_json(const json& config)
{
  const auto required = [&config](const char* key) -> const json&
  { return required_config_key(config, key, "ConvNet"); };
  ConvNetConfig result;
  result.channels = json_to_int(required("channels"), "ConvNet config: channels");
  result.dilations = json_to_int_vector(required("dilations"), "ConvNet config: dilations");
  result.batchnorm = required("batchnorm").get<bool>();
  result.activation = activations::ActivationConfig::from_json(required("activation"));
  result.groups = json_value_int(config, "groups", 1, "ConvNet config: groups");
  result.in_channels = json_value_int(config, "in_channels", 1, "ConvNet config: in_channels");
  result.out_channels = json_value_int(config, "out_channels", 1, "ConvNet config: out_channels");
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double)
{
  return std::make_unique<ConvNetConfig>(parse_config_json(config));
}

} // namespace convnet
} // namespace zyl
