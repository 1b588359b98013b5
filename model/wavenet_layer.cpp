/*
 * Builds and runs one WaveNet layer. The constructor checks every size before any member is built.
 * It then creates the dilated convolution, the input mixin, an optional layer 1x1 and head 1x1, a
 * gating or blending activation, and up to eight FiLM modulators driven by the condition input.
 * num_weights and set_weights_ visit the members in one fixed order: conv, input_mixin, layer1x1,
 * head1x1, then the FiLMs. SetMaxBufferSize must size the buffers before Process runs. Process
 * turns each block into z, activates it, and writes output_next_layer (the residual) and
 * output_head.
 */
#include "model/wavenet_layer.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/util.h"

namespace zyl
{
namespace wavenet
{
namespace
{
// Appends "<name> must be >= <minimum> (got <value>)" when value is too small
// and no earlier problem was found.
void require_at_least(std::string& error, long long value, long long minimum, const std::string& name)
{
  // Only the first failing check is kept; later ones leave error unchanged.
  if (error.empty() && value < minimum)
    error = name + " must be >= " + std::to_string(minimum) + " (got " + std::to_string(value) + ")";
}
} // namespace

// Runs the checks in their order and returns an empty string when every one passes. Example:
// channels 0 gives "channels must be >= 1 (got 0)".
std::string find_size_error(const SizeChecks& checks)
{
  std::string error;
  for (const auto& check : checks)
    require_at_least(error, check.value, check.minimum, check.name);
  return error;
}

SizeChecks layer_size_checks(const LayerParams& p)
{
  // Dilation alone may be 0; every other size must be at least 1.
  SizeChecks checks{{"condition_size", p.condition_size, 1},
                    {"channels", p.channels, 1},
                    {"bottleneck", p.bottleneck, 1},
                    {"kernel_size", p.kernel_size, 1},
                    {"dilation", p.dilation, 0},
                    {"groups_input", p.groups_input, 1},
                    {"groups_input_mixin", p.groups_input_mixin, 1}};
  // The FiLM pointers are listed in the same order as film_names in append_shared_size_checks,
  // which matches them by position.
  append_shared_size_checks(checks, p.layer1x1_params, p.head1x1_params,
                            {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                             &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                             &p.head1x1_post_film});
  return checks;
}

void append_shared_size_checks(SizeChecks& checks, const Layer1x1Params& layer1x1, const Head1x1Params& head1x1,
                               const std::array<const _FiLMParams*, 8>& films)
{
  static const char* const film_names[8] = {
    "conv_pre_film.groups",       "conv_post_film.groups",       "input_mixin_pre_film.groups",
    "input_mixin_post_film.groups", "activation_pre_film.groups", "activation_post_film.groups",
    "layer1x1_post_film.groups",  "head1x1_post_film.groups"};
  // Groups are checked only for the parts that are active.
  if (layer1x1.active)
    checks.push_back({"layer1x1.groups", layer1x1.groups, 1});
  if (head1x1.active)
  {
    checks.push_back({"head1x1.out_channels", head1x1.out_channels, 1});
    checks.push_back({"head1x1.groups", head1x1.groups, 1});
  }
  // Every entry of films is dereferenced, so none may be null; only active FiLMs add a check.
  for (std::size_t i = 0; i < films.size(); ++i)
    if (films[i]->active)
      checks.push_back({film_names[i], films[i]->groups, 1});
}

// A depthwise 1x1 has one weight per channel. Otherwise each output row sees in / groups inputs.
// Example: in 8, out 16, groups 2 and a 16-entry bias give 64 + 16 = 80.
std::size_t conv1x1_weight_count(const Conv1x1& conv)
{
  const auto in = static_cast<std::size_t>(conv.get_in_channels());
  const auto out = static_cast<std::size_t>(conv.get_out_channels());
  const auto bias = static_cast<std::size_t>(conv.get_bias().size());
  if (conv.get_is_depthwise())
    return in + bias;
  return out * in / static_cast<std::size_t>(conv.get_num_groups()) + bias;
}

} // namespace wavenet

// The convolution yields input_dim scale rows, followed by input_dim shift rows when shift is set.
FiLM::FiLM(int condition_size, int input_dim, bool shift_, int groups)
: scale_shift_conv(condition_size, (shift_ ? 2 : 1) * input_dim, true, groups)
, shift(shift_)
, input_dim_(input_dim)
{
}

void FiLM::set_weights_(std::vector<float>::iterator& weights)
{
  scale_shift_conv.set_weights_(weights);
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
  scale_shift_conv.SetMaxBufferSize(max_buffer_size);
  modulated.resize(input_dim_, max_buffer_size);
}

// Writes the result into modulated and leaves input untouched. Rows 0 to input_dim-1 of the
// convolution output are the scales, and the next input_dim rows are the shifts.
void FiLM::Process(const ConstView& input, const ConstView& condition, int num_frames)
{
  scale_shift_conv.process_(condition, num_frames);
  const Eigen::MatrixXf& scale_shift = scale_shift_conv.GetOutput();
  const auto x = input.topLeftCorner(input_dim_, num_frames).array();
  const auto scale = scale_shift.topLeftCorner(input_dim_, num_frames).array();
  if (shift)
    modulated.leftCols(num_frames).array() = x * scale + scale_shift.block(input_dim_, 0, input_dim_, num_frames).array();
  else
    modulated.leftCols(num_frames).array() = x * scale;
}

// In place: the input is read in full into modulated before it is overwritten.
void FiLM::Process_(View input, const ConstView& condition, int num_frames)
{
  Process(input, condition, num_frames);
  input.topLeftCorner(input_dim_, num_frames) = modulated.leftCols(num_frames);
}

namespace gating_activations
{

// Rows 0 to B-1 of each column are the input and rows B to 2B-1 the gate.
GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> input_activation_,
                                   std::shared_ptr<activations::Activation> secondary_activation_,
                                   int num_channels_)
: input_activation(std::move(input_activation_))
, secondary_activation(std::move(secondary_activation_))
, num_channels(num_channels_)
{
  if (num_channels < 1)
    throw std::invalid_argument("GatingActivation: number of input channels must be positive");
  // The buffers have a fixed kGatingChunk columns, so each apply works chunk by chunk and
  // allocates nothing.
  input_buffer = Eigen::MatrixXf::Zero(num_channels, kGatingChunk);
  gate_buffer = Eigen::MatrixXf::Zero(num_channels, kGatingChunk);
}

void GatingActivation::_apply_columns(const float* input, long input_stride, float* output, long output_stride,
                                      long cols)
{
  const long B = num_channels;
  for (long start = 0; start < cols; start += kGatingChunk)
  {
    const long width = std::min<long>(kGatingChunk, cols - start);
    const float* columns = input + start * input_stride;
    // Copying with stride B packs each chunk's columns contiguously, whatever the input's stride.
    util::copy_columns(input_buffer.data(), B, columns, input_stride, B, width);
    util::copy_columns(gate_buffer.data(), B, columns + B, input_stride, B, width);
    if (width < kGatingChunk)
      clear_spare_columns(width);
    input_activation->apply(input_buffer);
    secondary_activation->apply(gate_buffer);
    // Output is gate × activated input. A chunk's inputs are copied into the buffers before its
    // output is written, so the output may overlap the input's columns.
    util::multiply_columns(output + start * output_stride, output_stride, gate_buffer.data(), input_buffer.data(), B,
                           width);
  }
}

BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> input_activation_,
                                       std::shared_ptr<activations::Activation> secondary_activation_,
                                       int num_channels_)
: input_activation(std::move(input_activation_))
, secondary_activation(std::move(secondary_activation_))
, num_channels(num_channels_)
{
  // No check of its own: the layer builds it only for a bottleneck of 1 or more.
  const int rows = std::max(num_channels, 0);
  // input_buffer keeps the raw input, activated_buffer the activated input, and blend_buffer the
  // secondary activation of the upper half, used as alpha.
  input_buffer = Eigen::MatrixXf::Zero(rows, kGatingChunk);
  activated_buffer = Eigen::MatrixXf::Zero(rows, kGatingChunk);
  blend_buffer = Eigen::MatrixXf::Zero(rows, kGatingChunk);
}

void BlendingActivation::_apply_columns(const float* input, long input_stride, float* output, long output_stride,
                                        long cols)
{
  const long B = num_channels;
  for (long start = 0; start < cols; start += kGatingChunk)
  {
    const long width = std::min<long>(kGatingChunk, cols - start);
    const float* columns = input + start * input_stride;
    util::copy_columns(input_buffer.data(), B, columns, input_stride, B, width);
    util::copy_columns(activated_buffer.data(), B, columns, input_stride, B, width);
    util::copy_columns(blend_buffer.data(), B, columns + B, input_stride, B, width);
    if (width < kGatingChunk)
    {
      // The activations run over whole buffers, so the columns past width are zeroed rather than
      // left over from the previous chunk.
      activated_buffer.rightCols(kGatingChunk - width).setZero();
      blend_buffer.rightCols(kGatingChunk - width).setZero();
    }
    input_activation->apply(activated_buffer);
    secondary_activation->apply(blend_buffer);
    util::blend_columns(output + start * output_stride, output_stride, input_buffer.data(), activated_buffer.data(),
                        blend_buffer.data(), B, width);
  }
}

} // namespace gating_activations

namespace wavenet
{
namespace detail
{
namespace
{
// The leading num_frames columns of one matrix into another of the same row
// count: one contiguous run.
void copy_leading_columns(const Eigen::MatrixXf& source, Eigen::MatrixXf& destination, int num_frames)
{
  // Both matrices are column-major with the same row count, so the leading columns form one
  // contiguous run; the destination needs at least num_frames columns.
  if (num_frames > 0 && source.rows() > 0)
    std::memcpy(destination.data(), source.data(),
                sizeof(float) * static_cast<std::size_t>(source.rows()) * static_cast<std::size_t>(num_frames));
}

int gated_rows(const LayerParams& p)
{
  // Gated and blended modes need two halves. Example: bottleneck 16 gives 32 rows.
  return p.gating_mode == GatingMode::NONE ? p.bottleneck : 2 * p.bottleneck;
}

// Runs before any member is built: a negative or zero size would otherwise
// size or index the convolutions' matrices wrongly.
Conv1D make_checked_conv(const LayerParams& p)
{
  const std::string error = find_size_error(layer_size_checks(p));
  if (!error.empty())
    throw std::invalid_argument("WaveNet layer: " + error);
  Conv1D conv;
  // The convolution maps channels inputs to gated_rows outputs, with bias, dilation and input
  // groups.
  conv.set_size_(p.channels, gated_rows(p), p.kernel_size, true, p.dilation, p.groups_input);
  return conv;
}

// Returns null for an inactive FiLM; Layer tests each pointer before use.
std::unique_ptr<FiLM> make_film(const _FiLMParams& film, int condition_size, int input_dim)
{
  if (!film.active)
    return nullptr;
  return std::make_unique<FiLM>(condition_size, input_dim, film.shift, film.groups);
}
} // namespace

Layer::Layer(const LayerParams& p)
: conv(make_checked_conv(p))
, input_mixin(p.condition_size, gated_rows(p), false, p.groups_input_mixin)
, gating_mode(p.gating_mode)
, bottleneck(p.bottleneck)
, channels(p.channels)
{
  const int C = p.channels;
  const int B = p.bottleneck;
  const int K = p.condition_size;
  const int G = gated_rows(p);

  // The same activation object is shared with the gating or blending activation below.
  activation = activations::Activation::get_activation(p.activation_config);

  if (p.layer1x1_params.active)
  {
    layer1x1 = std::make_unique<Conv1x1>(B, C, true, p.layer1x1_params.groups);
  }
  else
  {
    if (B != C)
      throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(B) +
                                  ") must equal channels (" + std::to_string(C) + ")");
    if (p.layer1x1_post_film.active)
      throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
  }

  if (p.head1x1_params.active)
  {
    head1x1 = std::make_unique<Conv1x1>(B, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
  }
  else if (p.head1x1_post_film.active)
    throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
  // Process writes output_head only when this is false and no head 1x1 exists, that is, in gated
  // or blended mode.
  head_output_is_z = !head1x1 && gating_mode == GatingMode::NONE;

  if (gating_mode == GatingMode::GATED)
    gating = std::make_unique<gating_activations::GatingActivation>(
      activation, activations::Activation::get_activation(p.secondary_activation_config), B);
  else if (gating_mode == GatingMode::BLENDED)
    blending = std::make_unique<gating_activations::BlendingActivation>(
      activation, activations::Activation::get_activation(p.secondary_activation_config), B);

  conv_pre_film = make_film(p.conv_pre_film, K, C);
  // Each FiLM is sized to the rows it modulates: G for the conv and mixin outputs and before the
  // activation, K for the condition itself, and B after the activation.
  conv_post_film = make_film(p.conv_post_film, K, G);
  input_mixin_pre_film = make_film(p.input_mixin_pre_film, K, K);
  input_mixin_post_film = make_film(p.input_mixin_post_film, K, G);
  activation_pre_film = make_film(p.activation_pre_film, K, G);
  activation_post_film = make_film(p.activation_post_film, K, B);
  // Post FiLMs are made only when their 1x1 exists; the checks above have already thrown
  // otherwise.
  if (layer1x1)
    layer1x1_post_film = make_film(p.layer1x1_post_film, K, C);
  if (head1x1)
    head1x1_post_film = make_film(p.head1x1_post_film, K, p.head1x1_params.out_channels);
}

// Counts the same members in the same order that set_weights_ consumes.
std::size_t Layer::num_weights() const
{
  std::size_t count = static_cast<std::size_t>(conv.get_num_weights()) + conv1x1_weight_count(input_mixin);
  if (layer1x1)
    count += conv1x1_weight_count(*layer1x1);
  if (head1x1)
    count += conv1x1_weight_count(*head1x1);
  for (const FiLM* film : {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                           input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                           layer1x1_post_film.get(), head1x1_post_film.get()})
    if (film)
      count += film->num_weights();
  return count;
}

// Each member advances the shared iterator by its own weights, so this order fixes the layout of
// the flat weight vector.
void Layer::set_weights_(std::vector<float>::iterator& weights)
{
  conv.set_weights_(weights);
  input_mixin.set_weights_(weights);
  if (layer1x1)
    layer1x1->set_weights_(weights);
  if (head1x1)
    head1x1->set_weights_(weights);
  for (FiLM* film : {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                     input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                     layer1x1_post_film.get(), head1x1_post_film.get()})
    if (film)
      film->set_weights_(weights);
}

void Layer::SetMaxBufferSize(int max_buffer_size)
{
  conv.SetMaxBufferSize(max_buffer_size);
  input_mixin.SetMaxBufferSize(max_buffer_size);
  // z holds gated_rows rows: the conv plus mixin sum before activation.
  z.resize(gating_mode == GatingMode::NONE ? bottleneck : 2 * bottleneck, max_buffer_size);
  if (layer1x1)
    layer1x1->SetMaxBufferSize(max_buffer_size);
  output_next_layer.resize(channels, max_buffer_size);
  output_head = Eigen::MatrixXf::Zero(get_head_rows(), max_buffer_size);
  if (head1x1)
    head1x1->SetMaxBufferSize(max_buffer_size);
  for (FiLM* film : {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                     input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                     layer1x1_post_film.get(), head1x1_post_film.get()})
    if (film)
      film->SetMaxBufferSize(max_buffer_size);
}

// Requires SetMaxBufferSize with at least num_frames. input has channels rows and condition has
// condition_size rows.
void Layer::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
  const int n = num_frames;
  const int B = bottleneck;

  // Without a FiLM on either output, the convolution adds the mixin output
  // into z as it writes its own output (the same additions, one pass less);
  // the mixin runs first for that.
  const bool sum_in_conv = !conv_post_film && !input_mixin_post_film;
  const auto run_mixin = [&]
  {
    if (input_mixin_pre_film)
    {
      input_mixin_pre_film->Process(condition, condition, n);
      input_mixin.process_(input_mixin_pre_film->GetOutput(), n);
    }
    else
      input_mixin.process_(condition, n);
    if (input_mixin_post_film)
      input_mixin_post_film->Process_(input_mixin.GetOutput(), condition, n);
  };
  // The fused path needs the mixin output ready before the convolution writes z.
  if (sum_in_conv)
    run_mixin();
  const Eigen::MatrixXf* conv_input = &input;
  if (conv_pre_film)
  {
    conv_pre_film->Process(input, condition, n);
    conv_input = &conv_pre_film->GetOutput();
  }
  if (sum_in_conv)
    conv.Process(*conv_input, n, input_mixin.GetOutput(), z);
  else
  {
    conv.Process(*conv_input, n);
    if (conv_post_film)
      conv_post_film->Process_(conv.GetOutput(), condition, n);
    run_mixin();
    // z = conv output + mixin output over z.rows() × n contiguous floats; both outputs have
    // gated_rows rows and start at column 0.
    util::add(z.data(), conv.GetOutput().data(), input_mixin.GetOutput().data(), z.rows() * static_cast<long>(n));
  }
  if (activation_pre_film)
    activation_pre_film->Process_(z, condition, n);

  // The residual adds the layer's own input, never the FiLM-modulated one;
  // without a FiLM on the 1x1 output, the 1x1 adds it as it writes.
  const bool sum_in_layer1x1 = layer1x1 && !layer1x1_post_film;
  const auto run_layer1x1 = [&](const Conv1x1::InputView& activated)
  {
    if (sum_in_layer1x1)
      layer1x1->process_(activated, n, input, output_next_layer);
    else if (layer1x1)
      layer1x1->process_(activated, n);
  };
  if (gating_mode == GatingMode::NONE)
  {
    // Only the first n columns are activated; columns past n keep stale values.
    activation->apply(z.leftCols(n));
    if (activation_post_film)
      activation_post_film->Process_(z, condition, n);
    run_layer1x1(z);
  }
  else
  {
    // In gated and blended modes the top B rows of z are overwritten with the activated result,
    // and the lower rows keep the pre-activation gate.
    auto activated = z.topLeftCorner(B, n);
    if (gating)
      gating->apply(z.leftCols(n), activated);
    else
      blending->apply(z.leftCols(n), activated);
    if (activation_post_film)
      activation_post_film->Process_(z.topRows(B), condition, n);
    // The 1x1 reads only the activated top B rows.
    run_layer1x1(z.topRows(B));
  }
  if (layer1x1 && layer1x1_post_film)
    layer1x1_post_film->Process_(layer1x1->GetOutput(), condition, n);

  if (head1x1)
  {
    // The head reads the same activated rows as the layer 1x1.
    if (gating_mode == GatingMode::NONE)
      head1x1->process_(z, n);
    else
      head1x1->process_(z.topRows(B), n);
    if (head1x1_post_film)
      head1x1_post_film->Process_(head1x1->GetOutput(), condition, n);
    copy_leading_columns(head1x1->GetOutput(), output_head, n);
  }
  else if (gating_mode != GatingMode::NONE)
    util::copy_columns(output_head.data(), B, z.data(), static_cast<long>(z.rows()), B, n);

  // Without a layer 1x1 the residual is the input unchanged; the constructor required bottleneck
  // to equal channels in that case.
  if (!layer1x1)
    copy_leading_columns(input, output_next_layer, n);
  else if (layer1x1_post_film)
    util::add(output_next_layer.data(), layer1x1->GetOutput().data(), input.data(),
              output_next_layer.rows() * static_cast<long>(n));
}

} // namespace detail
} // namespace wavenet
} // namespace zyl
