/*
 * Builds a WaveNet audio model from a JSON configuration and runs it block by block. create_config
 * sends a configuration either to the slimmable variant or to parse_config_json, which reads each
 * layer array into a LayerArrayParams, then the optional post-stack head and condition DSP.
 * WaveNetConfig::create hands these to the WaveNet constructor, which estimates weight storage and
 * per-sample work before building any layer, checks that each array's sizes chain onto the
 * previous one, and loads the flat weight list in the order arrays, head, head_scale.
 * SetMaxBufferSize must size the working matrices before process, which splits long blocks into
 * sections. Each section converts the input, runs the condition path, feeds the arrays in sequence
 * and scales the last head output, optionally through the post-stack head.
 */
#include "model/model.h"

#include "model/json_number.h"
#include "model/message_excerpt.h"
#include "model/model_limits.h"
#include "model/slimmable.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zyl
{
namespace wavenet
{
namespace
{
using json = nlohmann::json;

// Compared against the "method" of a layer array's "slimmable" object in asks_for_slimming.
const std::string SLIMMABLE_METHOD = slimmable_wavenet::kSlimmableMethod;

// Output channels, decided before the base class is built; the empty-list check
// must come before anything else.
int output_channels_of(const std::vector<LayerArrayParams>& layer_array_params, bool with_head,
                       const std::optional<HeadParams>& head_params)
{
  // Called from the DSP base initializer, before the constructor body runs, so this is the first
  // check on the records; back() below on an empty list would be undefined.
  if (layer_array_params.empty())
    throw std::runtime_error("WaveNet requires at least one layer array");
  // With with_head set but no head parameters this falls through to the last head_size; the
  // constructor body refuses that combination later.
  if (with_head && head_params)
    return head_params->out_channels;
  return layer_array_params.back().head_size;
}

// Lower-case name for the constructor's messages; the parser uses layer_array_prefix instead.
std::string array_name(std::size_t i)
{
  return "layer array " + std::to_string(i);
}

// Costs per sample beyond the multiply-adds of the weights, as the
// multiply-adds of the same time on the build machine: a layer's fixed step,
// its activation per channel, the gating's per bottleneck channel, and each
// tap of a convolution whose outputs the vector kernels do not cover (fewer
// than 8 rows, or a number of them that 8 does not divide), which takes about
// as long however few its rows: a layer of one channel costs a thousand times
// its weights.
constexpr double kLayerWork = 300.0;
// For example, a gated layer with 16 channels and bottleneck 16 adds 300 + 10·16 + 110·16 = 2220
// to the work of a sample.
constexpr double kLayerChannelWork = 10.0;
constexpr double kGatingChannelWork = 110.0;
constexpr double kNarrowTapWork = 130.0;

// Calls visit(in, out, kernel) for every convolution the records build. In
// double: products of sizes from the file can overflow any integer; values
// below 1 count as 0 (they are refused later).
template <typename Visit>
void visit_convolutions(const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head,
                        Visit visit)
{
  // Clamping to 0 keeps every product non-negative, so a bad size shrinks the estimate instead of
  // making it negative.
  const auto size = [](int v) { return v > 0 ? static_cast<double>(v) : 0.0; };
  for (const LayerArrayParams& p : arrays)
  {
    const double C = size(p.channels);
    const double B = size(p.bottleneck);
    const double K = size(p.condition_size);
    // The input rearrangement: input_size rows into channels rows, one tap.
    visit(size(p.input_size), C, 1.0);
    // The array's head rearrangement, from the head accumulator rows to head_size over
    // head_kernel_size taps.
    visit(size(p.head_rows()), size(p.head_size), size(p.head_kernel_size));
    // Lists of unequal lengths are visited only up to the shortest, so none is indexed past its
    // end.
    const std::size_t layers = std::min({p.dilations.size(), p.kernel_sizes.size(), p.gating_modes.size()});
    for (std::size_t i = 0; i < layers; ++i)
    {
      // A gated or blended layer's convolutions produce two rows per bottleneck channel.
      const double G = p.gating_modes[i] == GatingMode::NONE ? B : 2.0 * B;
      // An inactive head1x1 gives 0 output rows, so its visit below adds nothing to storage and,
      // since out is 0, no narrow-tap work.
      const double head1x1 = p.head1x1_params.active ? size(p.head1x1_params.out_channels) : 0.0;
      // The dilated convolution from channels to G rows with the layer's own kernel size; the
      // mixin from the condition follows at one tap.
      visit(C, G, size(p.kernel_sizes[i]));
      visit(K, G, 1.0);
      if (p.layer1x1_params.active)
        visit(B, C, 1.0);
      visit(B, head1x1, 1.0);
      // Each FiLM pairs with the number of rows it modulates; an active one is counted as a
      // one-tap convolution from the condition, twice as wide when it also shifts.
      const std::pair<const _FiLMParams*, double> films[] = {
        {&p.conv_pre_film, C},        {&p.conv_post_film, G},       {&p.input_mixin_pre_film, K},
        {&p.input_mixin_post_film, G}, {&p.activation_pre_film, G}, {&p.activation_post_film, B},
        {&p.layer1x1_post_film, C},   {&p.head1x1_post_film, head1x1}};
      for (const auto& [film, dim] : films)
        if (film->active)
          visit(K, (film->shift ? 2.0 : 1.0) * dim, 1.0);
    }
  }
  if (head)
  {
    // The post-stack head is a chain: each convolution but the last outputs channels rows, the
    // last outputs out_channels. With kernel_sizes {3, 1}, in 8, channels 16 and out 1 the visits
    // are (8, 16, 3) and (16, 1, 1).
    double in = size(head->in_channels);
    for (std::size_t i = 0; i < head->kernel_sizes.size(); ++i)
    {
      const double out = size(i + 1 == head->kernel_sizes.size() ? head->out_channels : head->channels);
      visit(in, out, size(head->kernel_sizes[i]));
      in = out;
    }
  }
}

// Floats the convolutions hold, zero blocks of grouped layers and biases
// included.
double weight_storage(const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head)
{
  double total = 0.0;
  // Each convolution holds in·out·kernel weights and out biases: (8, 16, 3) gives 384 + 16 = 400.
  // Grouped layers are counted as dense.
  visit_convolutions(arrays, head, [&total](double in, double out, double kernel) { total += in * out * kernel + out; });
  return total;
}

// The work of a sample: every weight one multiply-add, and the costs above.
double work_per_sample(const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head,
                       double storage)
{
  // Starts from the storage: each weight is one multiply-add per sample.
  double work = storage;
  visit_convolutions(arrays, head,
                     [&work](double, double out, double kernel)
                     {
                       // Done in double, since out can exceed an int. Out 12 with kernel 3 adds
                       // 3·130 = 390; out 16 adds nothing.
                       if (out > 0.0 && std::fmod(out, 8.0) != 0.0)
                         work += kNarrowTapWork * kernel;
                     });
  for (const LayerArrayParams& p : arrays)
  {
    const std::size_t layers = std::min({p.dilations.size(), p.kernel_sizes.size(), p.gating_modes.size()});
    for (std::size_t i = 0; i < layers; ++i)
    {
      // std::max keeps negative sizes from subtracting work; such sizes are refused elsewhere.
      work += kLayerWork + kLayerChannelWork * std::max(p.channels, 0);
      if (p.gating_modes[i] != GatingMode::NONE)
        work += kGatingChannelWork * std::max(p.bottleneck, 0);
    }
  }
  if (head)
    work += (kLayerWork + kLayerChannelWork * std::max(head->channels, 0)) * static_cast<double>(head->kernel_sizes.size());
  return work;
}
} // namespace

WaveNet::WaveNet(int in_channels_, const std::vector<LayerArrayParams>& layer_array_params, float head_scale_,
                 bool with_head, std::optional<HeadParams> head_params, std::vector<float> weights,
                 std::unique_ptr<DSP> condition_dsp_, double expected_sample_rate_)
: DSP(in_channels_, output_channels_of(layer_array_params, with_head, head_params), expected_sample_rate_)
, condition_dsp(std::move(condition_dsp_))
, head_scale(head_scale_)
{
  // The condition DSP is fed the same input as the model, so their input channels must agree.
  if (condition_dsp && condition_dsp->in_channels != in_channels)
    throw std::runtime_error("input channels of WaveNet (" + std::to_string(in_channels) +
                             ") don't match input channels of condition DSP (" +
                             std::to_string(condition_dsp->in_channels) + "!\n");

  // Before anything is allocated for the layers.
  const double storage = weight_storage(layer_array_params, head_params);
  // The estimate comes from the records alone, so a file asking for enormous sizes is refused
  // before any matrix is allocated.
  if (storage > static_cast<double>(kMaxWeightStorage))
    throw_more_than_maximum("WaveNet: the layers would hold " + number_text(storage) + " floats of weights",
                            static_cast<double>(kMaxWeightStorage));
  // Counted in size_t: head convolutions plus one layer per dilation of each array.
  std::size_t layers = head_params ? head_params->kernel_sizes.size() : 0;
  for (const LayerArrayParams& p : layer_array_params)
    layers += p.dilations.size();
  if (layers > static_cast<std::size_t>(kMaxLayers))
    throw_more_than_maximum("WaveNet: " + std::to_string(layers) + " layers", kMaxLayers);
  // The condition model runs alongside, sample for sample.
  multiply_adds_per_sample = work_per_sample(layer_array_params, head_params, storage) +
                             (condition_dsp ? condition_dsp->multiply_adds_per_sample : 0.0);
  check_sample_work("WaveNet", multiply_adds_per_sample);

  if (with_head)
  {
    // with_head and the presence of head parameters must agree in both directions.
    if (!head_params)
      throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
    // The list is known to be non-empty: output_channels_of already ran in the base initializer.
    const int last_head_size = layer_array_params.back().head_size;
    if (head_params->in_channels != last_head_size)
      throw std::runtime_error("WaveNet head in_channels (" + std::to_string(head_params->in_channels) +
                               ") must match last layer array head_size (" + std::to_string(last_head_size) + ")");
    post_stack_head = std::make_unique<detail::Head>(*head_params);
  }
  else if (head_params)
    throw std::runtime_error("WaveNet: head configuration provided but with_head is false");

  // With a condition DSP the arrays are conditioned on its outputs; otherwise on
  // _get_condition_dim() channels.
  const int condition_channels = condition_dsp ? condition_dsp->out_channels : _get_condition_dim();
  layer_arrays.reserve(layer_array_params.size());
  for (std::size_t i = 0; i < layer_array_params.size(); ++i)
  {
    const LayerArrayParams& params = layer_array_params[i];
    if (condition_dsp && params.condition_size != condition_dsp->out_channels)
      throw std::runtime_error("condition_size of layer " + std::to_string(i) + " (" +
                               std::to_string(params.condition_size) +
                               ") doesn't match output channels of condition DSP (" +
                               std::to_string(condition_dsp->out_channels) + "!\n");
    layer_arrays.emplace_back(params);
    if (i > 0 && params.channels != layer_array_params[i - 1].head_size)
      throw std::runtime_error("channels of layer " + std::to_string(i) + " (" + std::to_string(params.channels) +
                               ") doesn't match head_size of preceding layer (" +
                               std::to_string(layer_array_params[i - 1].head_size) + "!\n");

    // Each array reads matrices that other parts of the model fill: its input,
    // the condition and (after the first) the previous head outputs. A
    // mismatch would read or write outside them.
    if (i == 0 && params.input_size != in_channels)
      throw std::runtime_error("WaveNet: input_size of " + array_name(i) + " (" + std::to_string(params.input_size) +
                               ") must equal the model's input channels (" + std::to_string(in_channels) + ")");
    if (i > 0 && params.input_size != layer_array_params[i - 1].channels)
      throw std::runtime_error("WaveNet: input_size of " + array_name(i) + " (" + std::to_string(params.input_size) +
                               ") must equal the channels of " + array_name(i - 1) + " (" +
                               std::to_string(layer_array_params[i - 1].channels) + ")");
    // With a condition DSP any mismatch already failed above with its own message, so this check
    // fires for models without one.
    if (params.condition_size != condition_channels)
      throw std::runtime_error("WaveNet: condition_size of " + array_name(i) + " (" +
                               std::to_string(params.condition_size) + ") must equal the model's input channels (" +
                               std::to_string(condition_channels) + ")");
    // The head accumulator an array starts from is the previous array's head output, so its rows
    // must equal that head_size.
    if (i > 0 && params.head_rows() != layer_array_params[i - 1].head_size)
      throw std::runtime_error("WaveNet: the head accumulator of " + array_name(i) + " has " +
                               std::to_string(params.head_rows()) + " rows (head1x1.out_channels when active, else " +
                               "bottleneck) but the head_size of " + array_name(i - 1) + " is " +
                               std::to_string(layer_array_params[i - 1].head_size));
  }

  // Runs only after every array and the head exist, since the expected weight count is summed over
  // them.
  set_weights_(weights);

  // In 64 bits: the receptive fields of many arrays can add up beyond an int.
  long long samples = condition_dsp ? condition_dsp->GetPrewarmSamples() : 1;
  for (const detail::LayerArray& array : layer_arrays)
    samples += array.get_receptive_field();
  if (post_stack_head)
    samples += post_stack_head->receptive_field() - 1;
  if (samples > kMaxReceptiveField)
    throw_is_more_than_maximum("WaveNet: receptive field of " + std::to_string(samples) + " samples",
                               static_cast<double>(kMaxReceptiveField));
  prewarm_samples = static_cast<int>(samples);
  check_prewarm_work("WaveNet", static_cast<double>(samples), multiply_adds_per_sample);

  // One slot per channel, filled by process() with offset pointers for each section, so process
  // allocates nothing.
  section_input_pointers.assign(static_cast<std::size_t>(in_channels), nullptr);
  section_output_pointers.assign(static_cast<std::size_t>(out_channels), nullptr);
}

void WaveNet::set_weights_(std::vector<float>& weights)
{
  // Counted before anything is read, so that no reader passes the end.
  std::size_t expected = 1; // head_scale
  for (const detail::LayerArray& array : layer_arrays)
    expected += array.num_weights();
  if (post_stack_head)
    expected += post_stack_head->num_weights();
  // Too few weights are refused before any reader moves; too many are refused after the walk
  // below.
  if (expected > weights.size())
    throw std::runtime_error("Weight mismatch: provided " + std::to_string(weights.size()) +
                             " weights, but the model expects more.");

  auto it = weights.begin();
  // Each reader advances the shared iterator past its own weights, so the order arrays, head,
  // head_scale is the file's layout.
  for (detail::LayerArray& array : layer_arrays)
    array.set_weights_(it);
  if (post_stack_head)
    post_stack_head->set_weights_(it);
  head_scale = *it++;

  const auto assigned = static_cast<std::size_t>(it - weights.begin());
  // A disagreement here comes from the layers' own counts and readers, not from the file, hence
  // logic_error.
  if (assigned != expected)
    throw std::logic_error("WaveNet: weight count " + std::to_string(expected) + " disagrees with the walk (" +
                           std::to_string(assigned) + ")");
  if (assigned < weights.size())
    throw std::runtime_error("Weight mismatch: assigned " + std::to_string(assigned) + " weights, but " +
                             std::to_string(weights.size()) + " were provided.");
}

void WaveNet::SetPrewarmOnReset(bool prewarm)
{
  DSP::SetPrewarmOnReset(prewarm);
  // Forwarded so the condition model prewarms on reset together with the WaveNet.
  if (condition_dsp)
    condition_dsp->SetPrewarmOnReset(prewarm);
}

void WaveNet::SetMaxBufferSize(int max_buffer_size_)
{
  DSP::SetMaxBufferSize(max_buffer_size_);
  const int n = max_buffer_size_;
  // Sizes every per-block matrix for n frames; must run before process with blocks of up to n
  // frames.
  condition_input.resize(_get_condition_dim(), n);
  if (condition_dsp)
  {
    condition_dsp->SetMaxBufferSize(n);
    condition_output.resize(condition_dsp->out_channels, n);
    condition_dsp_input_buffers.resize(static_cast<std::size_t>(condition_dsp->in_channels));
    condition_dsp_output_buffers.resize(static_cast<std::size_t>(condition_dsp->out_channels));
    // Pointers are taken only after each inner resize, because resizing can move a buffer's data
    // and leave earlier pointers dangling.
    condition_dsp_input_pointers.clear();
    condition_dsp_output_pointers.clear();
    for (auto& buffer : condition_dsp_input_buffers)
    {
      buffer.resize(static_cast<std::size_t>(n), 0.0);
      condition_dsp_input_pointers.push_back(buffer.data());
    }
    for (auto& buffer : condition_dsp_output_buffers)
    {
      buffer.resize(static_cast<std::size_t>(n), 0.0);
      condition_dsp_output_pointers.push_back(buffer.data());
    }
  }
  else
    condition_output.resize(_get_condition_dim(), n);
  for (detail::LayerArray& array : layer_arrays)
    array.SetMaxBufferSize(n);
  if (post_stack_head)
  {
    post_stack_head->SetMaxBufferSize(n);
    head_input.resize(post_stack_head->get_in_channels(), n);
  }
}

void WaveNet::_set_condition_array(double** input, int num_frames)
{
  // The input doubles become the float condition input, one row per input channel.
  for (int c = 0; c < in_channels; ++c)
    for (int t = 0; t < num_frames; ++t)
      condition_input(c, t) = static_cast<float>(input[c][t]);
}

void WaveNet::_process_condition(int num_frames)
{
  if (!condition_dsp)
  {
    // Without a condition DSP the condition is the input itself.
    condition_output.leftCols(num_frames) = condition_input.leftCols(num_frames);
    return;
  }
  // The condition DSP works in double and the layers in float, so values are converted on the way
  // in and on the way out.
  for (int c = 0; c < condition_dsp->in_channels; ++c)
    for (int t = 0; t < num_frames; ++t)
      condition_dsp_input_buffers[c][t] = static_cast<double>(condition_input(c, t));
  condition_dsp->process(condition_dsp_input_pointers.data(), condition_dsp_output_pointers.data(), num_frames);
  for (int c = 0; c < condition_dsp->out_channels; ++c)
    for (int t = 0; t < num_frames; ++t)
      condition_output(c, t) = static_cast<float>(condition_dsp_output_buffers[c][t]);
}

void WaveNet::process(double** input, double** output, int num_frames)
{
  // A short block is processed in place, without re-pointing channels.
  if (num_frames <= kSectionFrames)
  {
    _process_section(input, output, num_frames);
    return;
  }
  // With kSectionFrames written S, a block of 2S + 1 frames runs as sections of S, S and 1 frames.
  for (int start = 0; start < num_frames; start += kSectionFrames)
  {
    for (int c = 0; c < in_channels; ++c)
      section_input_pointers[static_cast<std::size_t>(c)] = input[c] + start;
    for (int c = 0; c < out_channels; ++c)
      section_output_pointers[static_cast<std::size_t>(c)] = output[c] + start;
    _process_section(section_input_pointers.data(), section_output_pointers.data(),
                     std::min(kSectionFrames, num_frames - start));
  }
}

void WaveNet::_process_section(double** input, double** output, int num_frames)
{
  const int n = num_frames;
  // Zero or negative frame counts do nothing.
  if (n < 1)
    return;
  _set_condition_array(input, n);
  _process_condition(n);

  // The first array reads the converted input as its input and the condition output as its
  // conditioning.
  layer_arrays.front().Process(condition_input, condition_output, n);
  // Each later array starts from the previous array's layer outputs and head outputs, the head
  // outputs accumulating through the stack.
  for (std::size_t k = 1; k < layer_arrays.size(); ++k)
    layer_arrays[k].Process(layer_arrays[k - 1].GetLayerOutputs(), condition_output,
                            layer_arrays[k - 1].GetHeadOutputs(), n);

  const Eigen::MatrixXf& head_outputs = layer_arrays.back().GetHeadOutputs();
  if (post_stack_head)
  {
    // head_scale is applied before the post-stack head sees the accumulated head output.
    head_input.leftCols(n).noalias() = head_scale * head_outputs.leftCols(n);
    post_stack_head->process(head_input, n);
    const Eigen::MatrixXf& result = post_stack_head->GetOutput();
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < n; ++t)
        output[c][t] = static_cast<double>(result(c, t));
  }
  else
  {
    // Without a post-stack head, out_channels equals the last array's head_size (see
    // output_channels_of), so the rows line up.
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < n; ++t)
        output[c][t] = static_cast<double>(head_scale * head_outputs(c, t));
  }
}

bool WaveNet::HasCachedPrewarmState() const
{
  // The condition model's state is never cached, so a model with one always takes the full
  // prewarm.
  if (condition_dsp)
    return false;
  for (const detail::LayerArray& array : layer_arrays)
    if (!array.HasCachedPrewarmState())
      return false;
  return !post_stack_head || post_stack_head->HasCachedPrewarmState();
}

void WaveNet::PrewarmFromCache()
{
  for (detail::LayerArray& array : layer_arrays)
    array.PrewarmFromCache();
  if (post_stack_head)
    post_stack_head->PrewarmFromCache();
}

void WaveNet::CacheStateAsPrewarmed()
{
  // A condition model's own state is not part of the cache.
  if (condition_dsp)
    return;
  for (detail::LayerArray& array : layer_arrays)
    array.CacheStateAsPrewarmed();
  if (post_stack_head)
    post_stack_head->CacheStateAsPrewarmed();
}

void WaveNet::prewarm()
{
  // The cache is used only when every array and the head hold one; otherwise a full prewarm runs
  // and, without a condition DSP, its result is cached for next time.
  if (HasCachedPrewarmState())
  {
    PrewarmFromCache();
    return;
  }
  DSP::prewarm();
  if (!condition_dsp)
    CacheStateAsPrewarmed();
}

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  // Moves out the head parameters and the condition DSP; afterwards the config holds neither,
  // while the layer-array records are copied.
  std::optional<HeadParams> head = std::move(head_params);
  head_params.reset();
  return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, std::move(head),
                                   std::move(weights), std::move(condition_dsp), expected_sample_rate);
}

// Configuration parser. The way each key is read decides the error a bad
// value gives (the JSON library's own, or a message of ours), so each read
// below uses one of: value() with a default, at(), the mutable subscript on the
// copied layer-array object, or a presence test first.
namespace
{
std::string layer_array_prefix(std::size_t i)
{
  return "Layer array " + std::to_string(i);
}

// [[noreturn]] lets callers such as parse_gating_mode end without a return after it.
[[noreturn]] void fail(const std::string& message)
{
  throw std::runtime_error(message);
}

// A member of the "layer1x1" or "head1x1" object. A value that is not an object
// fails with the JSON library's operator[] type error; a missing member fails
// with our message naming it (the const subscript would be undefined there).
const json& required_member(const json& object, const char* key, const std::string& prefix, const char* owner)
{
  // Evaluated only for the library's type error on a non-object; the result is discarded.
  if (!object.is_object())
    static_cast<void>(object[key]);
  const auto it = object.find(key);
  if (it == object.end())
    fail(prefix + ": " + owner + " is missing required key '" + key + "'");
  return *it;
}

_FiLMParams read_film(const json& layer, const char* key, const std::string& prefix)
{
  const auto it = layer.find(key);
  // Only an absent key or false turns the FiLM off; true, like any non-object, reaches value()
  // below and fails there.
  if (it == layer.end() || (it->is_boolean() && !it->get<bool>()))
    return _FiLMParams{false, false, 1};
  // value() refuses anything but an object with the library's type error.
  _FiLMParams film;
  // In an object, active and shift default to true, so {} means an active FiLM with shift and one
  // group.
  film.active = it->value("active", true);
  film.shift = it->value("shift", true);
  film.groups = json_value_int(*it, "groups", 1, prefix + ": " + key + ".groups");
  return film;
}

GatingMode parse_gating_mode(const std::string& name)
{
  if (name == "none")
    return GatingMode::NONE;
  if (name == "gated")
    return GatingMode::GATED;
  if (name == "blended")
    return GatingMode::BLENDED;
  fail("Invalid gating_mode: " + excerpt(name));
}

std::string size_mismatch(const std::string& prefix, const char* what, std::size_t size, std::size_t dilations)
{
  return prefix + ": " + what + " array size (" + std::to_string(size) + ") must match dilations size (" +
         std::to_string(dilations) + ")";
}

// A member of the layer array read as the mutable subscript reads it, without
// the copy that it would need: a missing key as null. (The array is an object
// by then: json_value_int refuses anything else first.)
const json& member_or_null(const json& object, const char* key)
{
  // A default-constructed json is null; the static outlives the call, so the returned reference
  // stays valid.
  static const json none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

LayerArrayParams parse_layer_array(const json& layer, std::size_t index)
{
  using activations::ActivationConfig;
  const std::string P = layer_array_prefix(index);

  // Each value gets its own error prefix, so a bad value names the array and the key.
  const int groups_input = json_value_int(layer, "groups_input", 1, P + ": groups_input");
  const int groups_input_mixin = json_value_int(layer, "groups_input_mixin", 1, P + ": groups_input_mixin");
  const int channels = json_to_int(member_or_null(layer, "channels"), P + ": channels");
  // Read after channels because its default is the channel count.
  const int bottleneck = json_value_int(layer, "bottleneck", channels, P + ": bottleneck");

  // Defaults to active with one group; when the object is present, both members are required.
  Layer1x1Params layer1x1{true, 1};
  if (const auto it = layer.find("layer1x1"); it != layer.end())
  {
    layer1x1.active = required_member(*it, "active", P, "layer1x1").get<bool>();
    layer1x1.groups = json_to_int(required_member(*it, "groups", P, "layer1x1"), P + ": layer1x1.groups");
  }

  const int input_size = json_to_int(member_or_null(layer, "input_size"), P + ": input_size");
  const int condition_size = json_to_int(member_or_null(layer, "condition_size"), P + ": condition_size");

  // Defaults for the legacy form, which has no head dilation or kernel size.
  int head_size = 0;
  int head_dilation = 1;
  int head_kernel_size = 1;
  bool head_bias = false;
  // A null "head" falls back to the legacy keys, as a missing one does; at() fails with the
  // library's error on a missing member.
  if (const auto it = layer.find("head"); it != layer.end() && !it->is_null())
  {
    if (!it->is_object())
      fail(P + ": 'head' must be a JSON object");
    head_size = json_to_int(it->at("out_channels"), P + ": head.out_channels");
    head_dilation = json_value_int(*it, "head_dilation", 1, P + ": head.head_dilation");
    head_kernel_size = json_to_int(it->at("kernel_size"), P + ": head.kernel_size");
    head_bias = it->at("bias").get<bool>();
    if (head_kernel_size < 1)
      fail(P + ": head.kernel_size must be >= 1");
  }
  else
  {
    if (!layer.contains("head_size"))
      fail(P + ": expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and "
               "'head_bias'");
    head_size = json_to_int(layer.at("head_size"), P + ": head_size");
    head_bias = layer.at("head_bias").get<bool>();
  }

  const auto dilations_it = layer.find("dilations");
  // D is taken from the raw element count, before the dilations themselves are parsed at the end;
  // every per-layer list must match it, and a missing key gives 0.
  const std::size_t D = dilations_it == layer.end() ? 0 : dilations_it->size();

  std::vector<int> kernel_sizes;
  const bool has_kernel_size = layer.contains("kernel_size");
  const bool has_kernel_sizes = layer.contains("kernel_sizes");
  if (!has_kernel_size && !has_kernel_sizes)
    fail(P + ": either kernel_size (int) or kernel_sizes (array) must be provided");
  if (has_kernel_size && has_kernel_sizes)
    fail(P + ": only one of kernel_size (int) or kernel_sizes (array) may be provided");
  if (has_kernel_sizes)
  {
    const json& list = member_or_null(layer, "kernel_sizes");
    if (!list.is_array())
      fail(P + ": kernel_sizes must be an array");
    kernel_sizes = json_to_int_vector(list, P + ": kernel_sizes");
    if (kernel_sizes.size() != D)
      fail(P + ": kernel_sizes array size (" + std::to_string(kernel_sizes.size()) + ") must match dilations size (" +
           std::to_string(D) + ")");
  }
  else
    kernel_sizes.assign(D, json_to_int(member_or_null(layer, "kernel_size"), P + ": kernel_size"));

  std::vector<ActivationConfig> activation_configs;
  {
    const json& activation = member_or_null(layer, "activation");
    // An array gives one activation per layer and must have D entries; anything else is one
    // configuration shared by all layers.
    if (activation.is_array())
    {
      for (const json& entry : activation)
        activation_configs.push_back(ActivationConfig::from_json(entry));
      if (activation_configs.size() != D)
        fail(size_mismatch(P, "activation", activation_configs.size(), D));
    }
    else
      activation_configs.assign(D, ActivationConfig::from_json(activation));
  }

  // Gating modes and their secondary (gate or blend) activations.
  const ActivationConfig no_secondary{};
  const ActivationConfig sigmoid = ActivationConfig::simple(activations::ActivationType::Sigmoid);
  std::vector<GatingMode> gating_modes;
  std::vector<ActivationConfig> secondary_configs;
  const auto secondary_it = layer.find("secondary_activation");
  const bool has_secondary = secondary_it != layer.end();
  // Without gating_mode the legacy boolean "gated" decides: gated layers get a sigmoid gate, and a
  // missing "gated" means no gating.
  if (const auto mode_it = layer.find("gating_mode"); mode_it == layer.end())
  {
    bool gated = false;
    if (const auto gated_it = layer.find("gated"); gated_it != layer.end())
      gated = gated_it->get<bool>();
    gating_modes.assign(D, gated ? GatingMode::GATED : GatingMode::NONE);
    secondary_configs.assign(D, gated ? sigmoid : no_secondary);
  }
  else if (mode_it->is_array())
  {
    for (std::size_t p = 0; p < mode_it->size(); ++p)
    {
      // A layer without gating gets an empty secondary; a gated one gets sigmoid when no
      // secondary_activation is given, its own entry from an array, or the single shared
      // configuration.
      const GatingMode mode = parse_gating_mode((*mode_it)[p].get<std::string>());
      gating_modes.push_back(mode);
      if (mode == GatingMode::NONE)
        secondary_configs.push_back(no_secondary);
      else if (!has_secondary)
        secondary_configs.push_back(sigmoid);
      else if (secondary_it->is_array())
      {
        // Checked only when an entry is needed: modes ["none", "gated"] with a one-entry array
        // fail here at p = 1.
        if (secondary_it->size() < p + 1)
          fail(P + ": secondary_activation array size must be at least " + std::to_string(p + 1));
        secondary_configs.push_back(ActivationConfig::from_json((*secondary_it)[p]));
      }
      else
        secondary_configs.push_back(ActivationConfig::from_json(*secondary_it));
    }
    if (gating_modes.size() != D)
      fail(size_mismatch(P, "gating_mode", gating_modes.size(), D));
    // The whole array must still match D: modes ["gated", "none"] with a one-entry array pass the
    // loop but fail here.
    if (has_secondary && secondary_it->is_array() && secondary_it->size() != D)
      fail(size_mismatch(P, "secondary_activation", secondary_it->size(), D));
  }
  else
  {
    const GatingMode mode = parse_gating_mode(mode_it->get<std::string>());
    gating_modes.assign(D, mode);
    if (mode == GatingMode::NONE)
      secondary_configs.assign(D, no_secondary);
    else
      secondary_configs.assign(D, has_secondary ? ActivationConfig::from_json(*secondary_it) : sigmoid);
  }

  // Defaults to inactive with out_channels equal to channels; when the object is present, all
  // three members are required.
  Head1x1Params head1x1{false, channels, 1};
  if (const auto it = layer.find("head1x1"); it != layer.end())
  {
    head1x1.active = required_member(*it, "active", P, "head1x1").get<bool>();
    head1x1.out_channels =
      json_to_int(required_member(*it, "out_channels", P, "head1x1"), P + ": head1x1.out_channels");
    head1x1.groups = json_to_int(required_member(*it, "groups", P, "head1x1"), P + ": head1x1.groups");
  }

  const _FiLMParams conv_pre_film = read_film(layer, "conv_pre_film", P);
  const _FiLMParams conv_post_film = read_film(layer, "conv_post_film", P);
  const _FiLMParams input_mixin_pre_film = read_film(layer, "input_mixin_pre_film", P);
  const _FiLMParams input_mixin_post_film = read_film(layer, "input_mixin_post_film", P);
  const _FiLMParams activation_pre_film = read_film(layer, "activation_pre_film", P);
  const _FiLMParams activation_post_film = read_film(layer, "activation_post_film", P);
  const _FiLMParams layer1x1_post_film = read_film(layer, "layer1x1_post_film", P);
  const _FiLMParams head1x1_post_film = read_film(layer, "head1x1_post_film", P);
  // The post-FiLM of layer1x1 modulates layer1x1's output, which does not exist when it is
  // inactive.
  if (layer1x1_post_film.active && !layer1x1.active)
    fail(P + ": layer1x1_post_film cannot be active when layer1x1.active is false");

  const std::vector<int> dilations = json_to_int_vector(member_or_null(layer, "dilations"), P + ": dilations");

  LayerArrayParams params(input_size, condition_size, head_size, head_dilation, head_kernel_size, channels,
                          bottleneck, kernel_sizes, dilations, activation_configs, gating_modes, head_bias,
                          groups_input, groups_input_mixin, layer1x1, head1x1, secondary_configs, conv_pre_film,
                          conv_post_film, input_mixin_pre_film, input_mixin_post_film, activation_pre_film,
                          activation_post_film, layer1x1_post_film, head1x1_post_film);

  // Values the layers could not be built with: refuse the file here, naming the
  // array and the key, rather than crash or misindex later.
  const std::string size_error = find_layer_array_size_error(params, P + ": ");
  if (!size_error.empty())
    fail(size_error);
  const std::string range_error = find_layer_array_range_error(params, P + ": ");
  if (!range_error.empty())
    throw std::length_error(range_error);
  return params;
}

HeadParams parse_post_stack_head(const json& head, int last_head_size)
{
  // A given in_channels must agree with the last array; in either case the value used is
  // last_head_size.
  if (head.is_object())
  {
    const auto it = head.find("in_channels");
    if (it != head.end() && !it->is_null())
    {
      const int given = json_to_int(*it, "WaveNet config: head.in_channels");
      if (given != last_head_size)
      {
        std::ostringstream message;
        message << "WaveNet config: head.in_channels (" << given << ") must equal last layer's head_size ("
                << last_head_size << ")";
        fail(message.str());
      }
    }
  }
  HeadParams params;
  params.in_channels = last_head_size;
  // at() on a missing member, or on a head that is not an object, fails with the library's error.
  params.channels = json_to_int(head.at("channels"), "WaveNet config: head.channels");
  params.out_channels = json_to_int(head.at("out_channels"), "WaveNet config: head.out_channels");
  params.kernel_sizes = json_to_int_vector(head.at("kernel_sizes"), "WaveNet config: head.kernel_sizes");
  params.activation = activations::ActivationConfig::from_json(head.at("activation"));
  // Checked after parsing: an empty list would leave a head with no convolution to produce
  // out_channels.
  if (params.kernel_sizes.empty())
    fail("WaveNet config: head.kernel_sizes must be non-empty");
  return params;
}

// Whether the configuration goes to the slimmable WaveNet: the first layer
// array whose "slimmable" object names a method decides, and only the one
// slimming method is accepted.
bool asks_for_slimming(const json& config)
{
  // A configuration that is not an object, or has no "layers" array, goes to the plain parser,
  // which reports its errors.
  if (!config.is_object())
    return false;
  const auto layers = config.find("layers");
  if (layers == config.end() || !layers->is_array())
    return false;
  for (const json& element : *layers)
  {
    if (!element.is_object())
      continue;
    const auto slimmable = element.find("slimmable");
    if (slimmable == element.end() || !slimmable->is_object())
      continue;
    const std::string method = slimmable->value("method", std::string());
    // Arrays without a method are skipped, so a later array can still decide.
    if (method.empty())
      continue;
    if (method == SLIMMABLE_METHOD)
      return true;
    // The first non-empty method other than the one supported refuses the whole file rather than
    // falling back to a plain WaveNet.
    fail("SlimmableWavenet: unsupported slimmable method '" + excerpt(method) + "'");
  }
  return false;
}

// Registers create_config under the name "WaveNet" during static initialization.
const ConfigParserRegistration registration("WaveNet", create_config);
} // namespace

WaveNetConfig parse_config_json(const json& config, double expected_sample_rate)
{
  WaveNetConfig result;

  if (config.is_object())
  {
    // The condition DSP is parsed first, so its sample-rate check precedes any layer errors.
    const auto it = config.find("condition_dsp");
    if (it != config.end() && !it->is_null())
    {
      std::unique_ptr<DSP> condition = get_dsp(*it);
      // Exact comparison; a NaN on either side also fails.
      if (!(condition->expected_sample_rate == expected_sample_rate))
      {
        std::ostringstream message;
        message << "Condition DSP expected sample rate (" << condition->expected_sample_rate
                << ") doesn't match WaveNet expected sample rate (" << expected_sample_rate << "!\n";
        fail(message.str());
      }
      result.condition_dsp = std::move(condition);
    }
  }

  // A config that is not an object fails with the library's operator[] error.
  if (!config.is_object())
    static_cast<void>(config["layers"]);
  // A missing "layers" leaves the list empty, refused below after head_scale and in_channels are
  // read.
  if (const auto layers = config.find("layers"); layers != config.end())
    for (std::size_t i = 0; i < layers->size(); ++i)
      result.layer_array_params.push_back(parse_layer_array((*layers)[i], i));

  const auto head = config.find("head");
  // A null "head" counts as no head, as a missing one does.
  result.with_head = head != config.end() && !head->is_null();

  const auto head_scale = config.find("head_scale");
  if (head_scale == config.end())
    fail("WaveNet config: missing required key 'head_scale'");
  // Required with no default; the library's conversion reports a value that is not a number.
  result.head_scale = head_scale->get<float>();

  // Defaults to one input channel.
  result.in_channels = json_value_int(config, "in_channels", 1, "WaveNet config: in_channels");

  if (result.layer_array_params.empty())
    fail("WaveNet config requires at least one layer array");

  // Parsed after the layers because the head's input channels come from the last array's
  // head_size.
  if (result.with_head)
    result.head_params = parse_post_stack_head(*head, result.layer_array_params.back().head_size);
  return result;
}

std::unique_ptr<ModelConfig> create_config(const json& config, double expected_sample_rate)
{
  // Checked first, so a slimmable configuration never reaches the plain parser.
  if (asks_for_slimming(config))
    return slimmable_wavenet::create_config(config, expected_sample_rate);
  return std::make_unique<WaveNetConfig>(parse_config_json(config, expected_sample_rate));
}

} // namespace wavenet
} // namespace zyl
