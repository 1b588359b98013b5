/*
 * Builds and runs one WaveNet layer array and the head that follows the stack. LayerArrayParams
 * checks that its per-layer vectors agree in length and cuts one LayerParams per layer out of
 * them. The free check functions reject unusable sizes and receptive fields beyond int range, and
 * the LayerArray constructor runs them before any member is sized. Weights come from one shared
 * iterator in a fixed order (rechannel, each layer, head rechannel), and num_weights sums those
 * same parts. Per block, Process seeds the head accumulator, then each layer's next-layer output
 * feeds the following layer while its head output is added in. Head chains
 * activation-then-convolution stages, and SetMaxBufferSize must size every buffer before any
 * Process call.
 */
#include "model/wavenet_layer_array.h"

#include <climits>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "model/util.h"

namespace zyl
{
namespace wavenet
{

LayerArrayParams::LayerArrayParams(
  int input_size_, int condition_size_, int head_size_, int head_dilation_, int head_kernel_size_, int channels_,
  int bottleneck_, const std::vector<int>& kernel_sizes_, const std::vector<int>& dilations_,
  const std::vector<activations::ActivationConfig>& activation_configs_, const std::vector<GatingMode>& gating_modes_,
  bool head_bias_, int groups_input_, int groups_input_mixin_, const Layer1x1Params& layer1x1_params_,
  const Head1x1Params& head1x1_params_, const std::vector<activations::ActivationConfig>& secondary_activation_configs_,
  const _FiLMParams& conv_pre_film_, const _FiLMParams& conv_post_film_, const _FiLMParams& input_mixin_pre_film_,
  const _FiLMParams& input_mixin_post_film_, const _FiLMParams& activation_pre_film_,
  const _FiLMParams& activation_post_film_, const _FiLMParams& layer1x1_post_film_,
  const _FiLMParams& head1x1_post_film_)
: input_size(input_size_)
, condition_size(condition_size_)
, head_size(head_size_)
, head_dilation(head_dilation_)
, head_kernel_size(head_kernel_size_)
, channels(channels_)
, bottleneck(bottleneck_)
, kernel_sizes(kernel_sizes_)
, dilations(dilations_)
, activation_configs(activation_configs_)
, gating_modes(gating_modes_)
, head_bias(head_bias_)
, groups_input(groups_input_)
, groups_input_mixin(groups_input_mixin_)
, layer1x1_params(layer1x1_params_)
, head1x1_params(head1x1_params_)
, secondary_activation_configs(secondary_activation_configs_)
, conv_pre_film(conv_pre_film_)
, conv_post_film(conv_post_film_)
, input_mixin_pre_film(input_mixin_pre_film_)
, input_mixin_post_film(input_mixin_post_film_)
, activation_pre_film(activation_pre_film_)
, activation_post_film(activation_post_film_)
, layer1x1_post_film(layer1x1_post_film_)
, head1x1_post_film(head1x1_post_film_)
{
  // Builds the exception without throwing it, so each length check below can throw one. Every
  // message uses dilations as the reference length.
  const auto size_mismatch = [this](const char* name, std::size_t size) {
    return std::invalid_argument("LayerArrayParams: dilations size (" + std::to_string(dilations.size()) +
                                 ") must match " + name + " size (" + std::to_string(size) + ")");
  };
  // A head kernel of 0 would make the (head_kernel_size - 1) term negative in both receptive-field
  // sums.
  if (head_kernel_size < 1)
    throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
  // ProcessInner reads layers.back(), so the stack needs at least one layer.
  if (kernel_sizes.empty())
    throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
  // The dilations length becomes the layer count in the LayerArray constructor. layer_params
  // indexes every per-layer vector with the same i, so each vector must have exactly that length.
  if (dilations.size() != kernel_sizes.size())
    throw size_mismatch("kernel_sizes", kernel_sizes.size());
  if (dilations.size() != activation_configs.size())
    throw size_mismatch("activation_configs", activation_configs.size());
  if (dilations.size() != gating_modes.size())
    throw size_mismatch("gating_modes", gating_modes.size());
  if (dilations.size() != secondary_activation_configs.size())
    throw size_mismatch("secondary_activation_configs", secondary_activation_configs.size());
}

// i must be below dilations.size(); operator[] does no bounds check.
LayerParams LayerArrayParams::layer_params(std::size_t i) const
{
  LayerParams p;
  p.condition_size = condition_size;
  p.channels = channels;
  p.bottleneck = bottleneck;
  p.kernel_size = kernel_sizes[i];
  p.dilation = dilations[i];
  p.activation_config = activation_configs[i];
  p.gating_mode = gating_modes[i];
  p.groups_input = groups_input;
  p.groups_input_mixin = groups_input_mixin;
  p.layer1x1_params = layer1x1_params;
  p.head1x1_params = head1x1_params;
  p.secondary_activation_config = secondary_activation_configs[i];
  p.conv_pre_film = conv_pre_film;
  p.conv_post_film = conv_post_film;
  p.input_mixin_pre_film = input_mixin_pre_film;
  p.input_mixin_post_film = input_mixin_post_film;
  p.activation_pre_film = activation_pre_film;
  p.activation_post_film = activation_post_film;
  p.layer1x1_post_film = layer1x1_post_film;
  p.head1x1_post_film = head1x1_post_film;
  return p;
}

std::string find_layer_array_size_error(const LayerArrayParams& p, const std::string& prefix)
{
  // Only the dilations may be 0; every other value needs at least 1. find_size_error reports just
  // the first failure in this order: with channels = 0 and bottleneck = 0, only channels is named.
  SizeChecks checks{{"input_size", p.input_size, 1},         {"condition_size", p.condition_size, 1},
                    {"head_size", p.head_size, 1},           {"head_dilation", p.head_dilation, 0},
                    {"head_kernel_size", p.head_kernel_size, 1}, {"channels", p.channels, 1},
                    {"bottleneck", p.bottleneck, 1},         {"groups_input", p.groups_input, 1},
                    {"groups_input_mixin", p.groups_input_mixin, 1}};
  for (std::size_t i = 0; i < p.kernel_sizes.size(); ++i)
    checks.push_back({"kernel_sizes[" + std::to_string(i) + "]", p.kernel_sizes[i], 1});
  for (std::size_t i = 0; i < p.dilations.size(); ++i)
    checks.push_back({"dilations[" + std::to_string(i) + "]", p.dilations[i], 0});
  append_shared_size_checks(checks, p.layer1x1_params, p.head1x1_params,
                            {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                             &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                             &p.head1x1_post_film});
  const std::string error = find_size_error(checks);
  // The prefix is added only on failure, so an empty string still means every check passed.
  return error.empty() ? error : prefix + error;
}

std::string find_layer_array_range_error(const LayerArrayParams& p, const std::string& prefix)
{
  // Each product of two ints fits in 64 bits, and so does one added to a
  // field that is still within int range; stop at the first excess.
  long long field = static_cast<long long>(p.head_dilation) * (p.head_kernel_size - 1);
  // Example: head_dilation 1 and head_kernel_size 1 give 0; kernel sizes {3,3,3} with dilations
  // {1,2,4} add 2, 4 and 8, so the field is 14.
  for (std::size_t i = 0; i < p.kernel_sizes.size() && i < p.dilations.size() && field <= INT_MAX; ++i)
    field += static_cast<long long>(p.dilations[i]) * (p.kernel_sizes[i] - 1);
  if (field > INT_MAX)
    return prefix + "receptive field must not exceed 2147483647";
  return {};
}

void check_layer_array_sizes(const LayerArrayParams& p, const std::string& prefix)
{
  // Sizes are checked first because the range sum assumes kernels of at least 1. The two throw
  // different types so that callers can tell the cases apart.
  std::string error = find_layer_array_size_error(p, prefix);
  if (!error.empty())
    throw std::invalid_argument(error);
  error = find_layer_array_range_error(p, prefix);
  if (!error.empty())
    throw std::length_error(error);
}

namespace detail
{
namespace
{
// Checked before any member is built, so that no convolution is sized from an
// unusable value.
const LayerArrayParams& checked(const LayerArrayParams& p)
{
  // This works because rechannel is the first declared member and so the first one initialised;
  // its initialiser calls this before anything is sized.
  check_layer_array_sizes(p, "LayerArray: ");
  return p;
}

Conv1D make_conv(int in_channels, int out_channels, int kernel_size, bool bias, int dilation)
{
  // Returned by value, so it can serve both a member initialiser and Head's vector of stages.
  Conv1D conv;
  conv.set_size_(in_channels, out_channels, kernel_size, bias, dilation, 1);
  return conv;
}
} // namespace

LayerArray::LayerArray(const LayerArrayParams& params)
: rechannel(checked(params).input_size, params.channels, false, 1)
, head_rechannel(make_conv(params.head_rows(), params.head_size, params.head_kernel_size, params.head_bias,
                           params.head_dilation))
, head_rows(params.head_rows())
{
  layers.reserve(params.dilations.size());
  for (std::size_t i = 0; i < params.dilations.size(); ++i)
    layers.emplace_back(params.layer_params(i));
}

std::size_t LayerArray::num_weights() const
{
  // This sum must equal what set_weights_ reads, or the weights of later parts shift.
  std::size_t count = conv1x1_weight_count(rechannel) + static_cast<std::size_t>(head_rechannel.get_num_weights());
  for (const Layer& layer : layers)
    count += layer.num_weights();
  return count;
}

void LayerArray::set_weights_(std::vector<float>::iterator& weights)
{
  // The order here is the layout of the weight stream. head_rechannel is read last even though it
  // is declared before the layers.
  rechannel.set_weights_(weights);
  for (Layer& layer : layers)
    layer.set_weights_(weights);
  head_rechannel.set_weights_(weights);
}

void LayerArray::SetMaxBufferSize(int max_buffer_size)
{
  rechannel.SetMaxBufferSize(max_buffer_size);
  head_rechannel.SetMaxBufferSize(max_buffer_size);
  for (Layer& layer : layers)
    layer.SetMaxBufferSize(max_buffer_size);
  // Rows come from the first layer's convolution inputs, which is the array's channel count.
  // head_accumulator gets head_rows rows to match the layers' head outputs.
  layer_outputs.resize(_get_channels(), max_buffer_size);
  head_accumulator.resize(head_rows, max_buffer_size);
}

void LayerArray::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
  // Only the leading columns are zeroed because ProcessInner reads no others.
  head_accumulator.leftCols(num_frames).setZero();
  ProcessInner(input, condition, num_frames);
}

void LayerArray::Process(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition,
                         const Eigen::MatrixXf& head_inputs, int num_frames)
{
  // head_inputs needs at least head_rows rows and num_frames columns; only that corner is copied.
  head_accumulator.leftCols(num_frames) = head_inputs.topLeftCorner(head_rows, num_frames);
  ProcessInner(input, condition, num_frames);
}

void LayerArray::ProcessInner(const Eigen::MatrixXf& input, const Eigen::MatrixXf& condition, int num_frames)
{
  const int n = num_frames;
  // Maps the input_size input rows to the array's channel count, which is what the first layer
  // expects.
  rechannel.process_(input, n);
  const Eigen::MatrixXf* layer_input = &rechannel.GetOutput();
  // The head outputs have the accumulator's rows and the last layer's output
  // the array's channels, so both steps run over whole columns in one go.
  const long head_floats = static_cast<long>(head_rows) * n;
  for (Layer& layer : layers)
  {
    layer.Process(*layer_input, condition, n);
    // This adds head_rows * n contiguous floats. It relies on each layer's head output having
    // exactly head_rows rows in column-major storage. Example: head_rows 8 and n 64 add 512
    // floats.
    util::add_in_place(head_accumulator.data(), layer.GetOutputHead().data(), head_floats);
    layer_input = &layer.GetOutputNextLayer();
  }
  const Eigen::MatrixXf& last = layers.back().GetOutputNextLayer();
  // Both matrices have the channel count as their row count, so their leading n columns form one
  // run. layer_outputs must already have at least n columns from SetMaxBufferSize.
  std::memcpy(layer_outputs.data(), last.data(), sizeof(float) * static_cast<std::size_t>(last.rows()) * n);
  // Runs after every layer has added its head output, so the head rechannel sees the full sum.
  head_rechannel.Process(head_accumulator, n);
}

int LayerArray::get_receptive_field() const
{
  // Bounded by the construction check, so the int sum cannot overflow.
  int field = head_rechannel.get_dilation() * (static_cast<int>(head_rechannel.get_kernel_size()) - 1);
  for (const Layer& layer : layers)
    field += layer.get_conv().get_dilation() * (static_cast<int>(layer.get_conv().get_kernel_size()) - 1);
  return field;
}

int LayerArray::_get_channels() const
{
  // Returns 0 for an empty stack, which the constructor does not allow.
  return layers.empty() ? 0 : static_cast<int>(layers.front().get_conv().get_in_channels());
}

bool LayerArray::HasCachedPrewarmState() const
{
  // True only when the head rechannel and every layer's dilated convolution hold a cache. The
  // pointwise rechannel is not consulted.
  if (!head_rechannel.HasPrewarmCache())
    return false;
  for (const Layer& layer : layers)
    if (!layer.get_conv().HasPrewarmCache())
      return false;
  return true;
}

void LayerArray::PrewarmFromCache()
{
  for (Layer& layer : layers)
    layer.get_conv().PrewarmFromCache();
  head_rechannel.PrewarmFromCache();
}

void LayerArray::CacheStateAsPrewarmed()
{
  for (Layer& layer : layers)
    layer.get_conv().CacheStateAsPrewarmed();
  head_rechannel.CacheStateAsPrewarmed();
}

Head::Head(const HeadParams& params)
: in_channels(params.in_channels)
, out_channels(params.out_channels)
{
  if (params.kernel_sizes.empty())
    throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
  const std::size_t stages = params.kernel_sizes.size();
  // Widths the stages are built with; below 1 a convolution would be sized
  // from a negative or empty count.
  if (params.in_channels < 1)
    throw std::runtime_error("WaveNet Head: in_channels must be >= 1 (got " + std::to_string(params.in_channels) + ")");
  if (params.out_channels < 1)
    throw std::runtime_error("WaveNet Head: out_channels must be >= 1 (got " + std::to_string(params.out_channels) +
                             ")");
  // The channels value sizes only the intermediate stages, so it is required only when there is
  // more than one stage.
  if (stages > 1 && params.channels < 1)
    throw std::runtime_error("WaveNet Head: channels must be >= 1 (got " + std::to_string(params.channels) + ")");

  convs.reserve(stages);
  stage_activations.reserve(stages);
  int width = params.in_channels;
  for (std::size_t i = 0; i < stages; ++i)
  {
    const int kernel_size = params.kernel_sizes[i];
    if (kernel_size < 1)
      throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
    // Each stage gets its own activation object built from the same config.
    auto activation = activations::Activation::get_activation(params.activation);
    if (!activation)
      throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
    stage_activations.push_back(std::move(activation));
    // The last stage outputs out_channels and the others output channels. Example: in_channels 16,
    // channels 8, out_channels 1 and kernels {3,3,3} give stages 16→8, 8→8 and 8→1.
    const int out = i + 1 == stages ? params.out_channels : params.channels;
    // Head stages always use bias and dilation 1.
    convs.push_back(make_conv(width, out, kernel_size, true, 1));
    width = out;
  }
}

std::size_t Head::num_weights() const
{
  std::size_t count = 0;
  for (const Conv1D& conv : convs)
    count += static_cast<std::size_t>(conv.get_num_weights());
  return count;
}

void Head::set_weights_(std::vector<float>::iterator& weights)
{
  for (Conv1D& conv : convs)
    conv.set_weights_(weights);
}

void Head::SetMaxBufferSize(int max_buffer_size)
{
  for (Conv1D& conv : convs)
    conv.SetMaxBufferSize(max_buffer_size);
}

void Head::process(Eigen::MatrixXf& input, int num_frames)
{
  Eigen::MatrixXf* stage_input = &input;
  for (std::size_t i = 0; i < convs.size(); ++i)
  {
    // The stage input holds exactly the convolution's input rows, so its
    // leading columns are one contiguous run.
    stage_activations[i]->apply(stage_input->data(), convs[i].get_in_channels() * static_cast<long>(num_frames));
    convs[i].Process(*stage_input, num_frames);
    // Each stage reads the previous convolution's output, so GetOutput returns the last stage's
    // result.
    stage_input = &convs[i].GetOutput();
  }
}

int Head::receptive_field() const
{
  // The field starts at 1 and each stage adds kernel_size - 1, because every head stage has
  // dilation 1. Kernels {3,3,3} give 7.
  int field = 1;
  for (const Conv1D& conv : convs)
    field += static_cast<int>(conv.get_kernel_size()) - 1;
  return field;
}

bool Head::HasCachedPrewarmState() const
{
  for (const Conv1D& conv : convs)
    if (!conv.HasPrewarmCache())
      return false;
  // True only when every stage's convolution holds a cache.
  return true;
}

void Head::PrewarmFromCache()
{
  for (Conv1D& conv : convs)
    conv.PrewarmFromCache();
}

void Head::CacheStateAsPrewarmed()
{
  for (Conv1D& conv : convs)
    conv.CacheStateAsPrewarmed();
}

} // namespace detail
} // namespace wavenet
} // namespace zyl
