/*
 * Lets a WaveNet run with fewer channels per layer array, chosen by a size in 0..1. create reads
 * one allowed-channels list per layer array, and the constructor checks the lists and builds the
 * full-size WaveNet. SetSlimmableSize maps the size to one entry per list, builds and prepares
 * that WaveNet under the mutex and publishes it in a one-record atomic slot. process exchanges the
 * slot with null, swaps the record's model with the active one and pushes the record onto a
 * lock-free retire list, which the next size change, Reset, SetMaxBufferSize or the destructor
 * frees. _running_channels and _published_channels let repeated requests skip building.
 */
#include "model/slimmable.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "model/json_number.h"
#include "model/message_excerpt.h"
#include "model/model_limits.h"
#include "model/model.h"

namespace zyl
{

double clamp_slimmable_size(double size)
{
  // NaN is tested first because std::max(0.0, NaN) yields 0.0, which would select the smallest
  // size instead of full size.
  if (std::isnan(size))
    return 1.0;
  return std::min(1.0, std::max(0.0, size));
}

namespace slimmable_wavenet
{
namespace
{
using json = nlohmann::json;

// A list of n entries changes its choice at i/n for i = 1..n-1; lists of 4 and 2 entries give
// 0.25, 0.5, 0.75 and 0.5, which merge to 0.25, 0.5, 0.75. Empty and one-entry lists add nothing.
std::vector<double> get_ratio_breakpoints(const std::vector<std::vector<int>>& per_array_allowed_channels)
{
  std::vector<double> breakpoints;
  for (const std::vector<int>& allowed : per_array_allowed_channels)
  {
    const std::size_t n = allowed.size();
    for (std::size_t i = 1; i < n; ++i)
      breakpoints.push_back(static_cast<double>(i) / static_cast<double>(n));
  }
  std::sort(breakpoints.begin(), breakpoints.end());
  breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
  return breakpoints;
}

int output_channels_of(const std::vector<wavenet::LayerArrayParams>& layer_array_params)
{
  // No arrays: the lists check below refuses the model; the base needs a count first.
  return layer_array_params.empty() ? 1 : layer_array_params.back().head_size;
}

// An "allowed_channels" value: an array's elements, an object's member values
// in key order, nothing for null, else the one value.
std::vector<int> read_allowed_channels(const json& value, std::size_t array_index)
{
  // The array index goes into every conversion error message so that a bad entry can be traced to
  // its layer array.
  const std::string what = "Layer array " + std::to_string(array_index) + ": slimmable.kwargs.allowed_channels";
  std::vector<int> allowed;
  if (value.is_null())
    return allowed;
  if (value.is_array() || value.is_object())
  {
    for (const json& entry : value)
      allowed.push_back(json_to_int(entry, what));
    return allowed;
  }
  // A single number such as 8 gives the one-entry list {8}.
  allowed.push_back(json_to_int(value, what));
  return allowed;
}

std::vector<int> allowed_channels_of(const json& element, std::size_t array_index)
{
  // An empty list means the array always runs at its full channel count.
  if (!element.is_object())
    return {};
  const auto slimmable = element.find("slimmable");
  if (slimmable == element.end() || !slimmable->is_object())
    return {};
  // A missing method reads as an empty string and is refused like any method other than
  // kSlimmableMethod.
  const std::string method = slimmable->value("method", std::string());
  if (method != kSlimmableMethod)
    throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + excerpt(method) + "'");
  if (const auto kwargs = slimmable->find("kwargs"); kwargs != slimmable->end() && kwargs->is_object())
    if (const auto allowed = kwargs->find("allowed_channels"); allowed != kwargs->end())
      return read_allowed_channels(*allowed, array_index);
  // Without an allowed_channels entry, every count from 1 to the array's channels is allowed; 3
  // channels give {1, 2, 3}.
  const int channels =
    json_to_int(element.at("channels"), "Layer array " + std::to_string(array_index) + ": channels");
  std::vector<int> allowed;
  for (int c = 1; c <= channels; ++c)
    allowed.push_back(c);
  return allowed;
}
} // namespace

SlimmableWavenet::SlimmableWavenet(std::vector<wavenet::LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> per_array_allowed_channels, int in_channels_,
                                   float head_scale, bool with_head, const nlohmann::json& condition_dsp_json,
                                   std::vector<float> weights, double expected_sample_rate_)
: DSP(in_channels_, output_channels_of(layer_array_params), expected_sample_rate_)
, _layer_array_params(std::move(layer_array_params))
, _per_array_allowed_channels(std::move(per_array_allowed_channels))
, _in_channels(in_channels_)
, _head_scale(head_scale)
, _with_head(with_head)
, _weights(std::move(weights))
{
  copy_json(condition_dsp_json, _condition_dsp_json.value);
  // output_channels_of has already run in the base initialiser, so only now are the lists checked
  // against the arrays.
  if (_per_array_allowed_channels.size() != _layer_array_params.size())
    throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
  bool any = false;
  for (std::size_t k = 0; k < _layer_array_params.size(); ++k)
  {
    const std::vector<int>& allowed = _per_array_allowed_channels[k];
    // Arrays without a list stay at full size and are exempt from the checks below.
    if (allowed.empty())
      continue;
    any = true;
    // Strictly ascending, so a repeated entry such as {2, 2, 4} is refused as well.
    for (std::size_t i = 1; i < allowed.size(); ++i)
      if (allowed[i] <= allowed[i - 1])
        throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
    if (allowed.back() != _layer_array_params[k].channels)
      throw std::runtime_error(
        "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    // Ascending, so the first entry is the smallest.
    if (allowed.front() < 1)
      throw std::runtime_error("SlimmableWavenet: allowed_channels of layer array " + std::to_string(k) +
                               " holds the entry " + std::to_string(allowed.front()) +
                               "; every entry must be at least 1");
  }
  if (!any)
    throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
  if (_with_head)
    throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

  std::vector<int> full;
  for (const wavenet::LayerArrayParams& params : _layer_array_params)
    full.push_back(params.channels);
  // This path installs the model directly and also sets _running_channels, giving later size
  // changes a starting choice.
  _rebuild_model(full);
  // The full size: every smaller model cut from it takes less.
  multiply_adds_per_sample = _active_model->multiply_adds_per_sample;
}

SlimmableWavenet::~SlimmableWavenet()
{
  // The waiting record and every retired record are deleted here; the active WaveNet goes with its
  // shared_ptr member.
  delete _pending.exchange(nullptr, std::memory_order_acquire);
  _free_retired();
}

std::vector<int> SlimmableWavenet::_get_channels_for_slimmable_size(double size) const
{
  const double s = clamp_slimmable_size(size);
  std::vector<int> channels;
  channels.reserve(_layer_array_params.size());
  for (std::size_t k = 0; k < _layer_array_params.size(); ++k)
  {
    const std::vector<int>& allowed = _per_array_allowed_channels[k];
    if (allowed.empty())
    {
      channels.push_back(_layer_array_params[k].channels);
      continue;
    }
    const int n = static_cast<int>(allowed.size());
    // With allowed {4, 8, 16}: s = 0 gives index 0 (4), s = 0.5 gives floor(1.5) = 1 (8), and s =
    // 1 gives floor(3) = 3, capped to 2 (16).
    const int index = std::min(static_cast<int>(std::floor(n * s)), n - 1);
    channels.push_back(allowed[static_cast<std::size_t>(index)]);
  }
  return channels;
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
  return get_ratio_breakpoints(_per_array_allowed_channels);
}

void SlimmableWavenet::SetSlimmableSize(double size)
{
  _stage_rebuild_model(_get_channels_for_slimmable_size(size));
}

void SlimmableWavenet::_prepare_new_model(DSP& model) const
{
  // Before any size has been set the new WaveNet is left unsized; after a Reset it gets the full
  // Reset with the recorded rate, otherwise only the buffer size.
  if (_last_max_buffer_size < 1)
    return;
  if (_has_reset)
    model.Reset(_last_sample_rate, _last_max_buffer_size);
  else
    model.SetMaxBufferSize(_last_max_buffer_size);
}

void SlimmableWavenet::_rebuild_model(const std::vector<int>& channels)
{
  std::lock_guard<std::mutex> lock(_builder_mutex);
  // An unchanged choice keeps the existing model; an empty model always builds.
  if (channels == _current_channels && _active_model)
    return;
  // Any waiting record is deleted first, so process cannot later swap in an older choice over this
  // one.
  _pending_clear_release();
  _active_model = _create_wavenet_for_channels(channels);
  _current_channels = channels;
  _running_channels = channels;
  _published_channels.reset();
  _prepare_new_model(*_active_model);
}

void SlimmableWavenet::_stage_rebuild_model(const std::vector<int>& channels)
{
  std::lock_guard<std::mutex> lock(_builder_mutex);
  // Retired records are freed at the start of each call, so the audio thread never frees them
  // itself.
  _free_retired();

  // With the slot held empty, process runs the model of _running_channels.
  std::unique_ptr<StagedSlimModel> waiting(_pending_exchange_take_acq_rel());
  // An empty slot with a published choice means process has taken that record, so the published
  // choice is now the running one.
  if (!waiting && _published_channels)
  {
    _running_channels = *_published_channels; // process has taken it
    _published_channels.reset();
  }
  // When the request matches the running choice, a record taken from the slot is deleted as
  // waiting leaves scope and is not put back.
  if (channels == _running_channels)
  {
    _published_channels.reset(); // a request for the running choice cancels a waiting one
    return;
  }
  if (waiting)
  {
    const bool same = waiting->channels == channels;
    // Back into the slot, so it can be taken while a newer one is built.
    _pending.store(waiting.release(), std::memory_order_release);
    // When the waiting record already holds the requested choice, nothing new needs to be built.
    if (same)
      return;
  }

  auto staged = std::make_unique<StagedSlimModel>();
  staged->model = _create_wavenet_for_channels(channels);
  staged->channels = channels;
  _prepare_new_model(*staged->model);

  // The exchange returns the older waiting record, which is deleted here unless process has taken
  // it during the build.
  std::unique_ptr<StagedSlimModel> replaced(_pending.exchange(staged.release(), std::memory_order_acq_rel));
  if (!replaced && _published_channels)
    _running_channels = *_published_channels; // taken while the new one was built
  // Example: with {16} running, a request for {8} publishes {8}; a request for {4} before the next
  // block replaces the {8} record; once process has taken {4}, the next request first sets the
  // running choice to {4}.
  _published_channels = channels;
}

void SlimmableWavenet::_pending_store_release(std::unique_ptr<StagedSlimModel> staged)
{
  // The exchange both publishes the new record and hands back the previous one, which is deleted
  // here.
  delete _pending.exchange(staged.release(), std::memory_order_acq_rel);
}

void SlimmableWavenet::_pending_clear_release()
{
  _pending_store_release(nullptr);
}

void SlimmableWavenet::_retire(StagedSlimModel* record)
{
  StagedSlimModel* head = _retired.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads head, so the link is set again before each retry; the
  // release order lets _free_retired's acquire see the swapped contents.
  do
    record->next_retired = head;
  while (!_retired.compare_exchange_weak(head, record, std::memory_order_release, std::memory_order_relaxed));
}

void SlimmableWavenet::_free_retired()
{
  // The whole list is taken in one exchange; records pushed after it wait for the next call.
  StagedSlimModel* record = _retired.exchange(nullptr, std::memory_order_acquire);
  while (record != nullptr)
  {
    StagedSlimModel* next = record->next_retired;
    delete record;
    record = next;
  }
}

void SlimmableWavenet::process(double** input, double** output, int num_frames)
{
  // Exchanging with null lets each published record be taken exactly once.
  if (StagedSlimModel* staged = _pending_exchange_take_acq_rel())
  {
    // Swaps, so the record carries the replaced model to the retire list and
    // nothing is freed here.
    std::swap(_active_model, staged->model);
    std::swap(_current_channels, staged->channels);
    _retire(staged);
  }
  if (_active_model)
    _active_model->process(input, output, num_frames);
}

void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size_)
{
  check_reset_size(max_buffer_size_);
  std::lock_guard<std::mutex> lock(_builder_mutex);
  // The rate and size are recorded so that WaveNets built later are prepared the same way as the
  // one reset here.
  _free_retired();
  _last_sample_rate = sample_rate;
  _last_max_buffer_size = max_buffer_size_;
  _has_reset = true;
  if (_active_model)
    _active_model->Reset(sample_rate, max_buffer_size_);
  // The waiting WaveNet is reset too, so whichever one process runs next matches the new rate and
  // size.
  if (StagedSlimModel* staged = _pending_load_acquire())
    staged->model->Reset(sample_rate, max_buffer_size_);
}

void SlimmableWavenet::SetMaxBufferSize(int max_buffer_size_)
{
  std::lock_guard<std::mutex> lock(_builder_mutex);
  DSP::SetMaxBufferSize(max_buffer_size_);
  _free_retired();
  _last_max_buffer_size = max_buffer_size_;
  if (_active_model)
    _active_model->SetMaxBufferSize(max_buffer_size_);
  // Both the active and the waiting WaveNet are given the new size.
  if (StagedSlimModel* staged = _pending_load_acquire())
    staged->model->SetMaxBufferSize(max_buffer_size_);
}

void SlimmableWavenet::prewarm()
{
  std::lock_guard<std::mutex> lock(_builder_mutex);
  if (_active_model)
    _active_model->prewarm();
  // The waiting WaveNet is prewarmed as well, because process may swap it in at the next block.
  if (StagedSlimModel* staged = _pending_load_acquire())
    staged->model->prewarm();
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm)
{
  std::lock_guard<std::mutex> lock(_builder_mutex);
  DSP::SetPrewarmOnReset(prewarm);
  if (_active_model)
    _active_model->SetPrewarmOnReset(prewarm);
  if (StagedSlimModel* staged = _pending_load_acquire())
    staged->model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double expected_sample_rate_)
{
  // The WaveNet settings may sit under a "model" key or form the whole config.
  const json& wavenet_config = config.is_object() && config.contains("model") ? config["model"] : config;
  wavenet::WaveNetConfig parsed = wavenet::parse_config_json(wavenet_config, expected_sample_rate_);

  // parse_config_json has checked that "layers" is a non-empty array.
  std::vector<std::vector<int>> allowed;
  const json& layers = wavenet_config["layers"];
  // The entries follow the order of the layers array, so index k matches layer array k in the
  // parsed parameters.
  for (std::size_t k = 0; k < layers.size(); ++k)
    allowed.push_back(allowed_channels_of(layers[k], k));

  static const json none;
  const json* condition = &none;
  // A null condition_dsp is passed on the same way as an absent one, as a default-constructed JSON
  // value.
  if (const auto it = wavenet_config.find("condition_dsp"); it != wavenet_config.end() && !it->is_null())
    condition = &*it;

  return std::make_unique<SlimmableWavenet>(std::move(parsed.layer_array_params), std::move(allowed),
                                            parsed.in_channels, parsed.head_scale, parsed.with_head, *condition,
                                            std::move(weights), expected_sample_rate_);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate)
{
  return std::make_unique<SlimmableWavenetConfig>(config, expected_sample_rate);
}

} // namespace slimmable_wavenet
} // namespace zyl
