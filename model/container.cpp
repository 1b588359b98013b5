#include "model/container.h"
#include "model/model_limits.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace zyl
{
namespace container
{
namespace
{
using json = nlohmann::json;

void check_submodels(const std::vector<Submodel>& submodels, double expected_sample_rate)
{
  if (submodels.empty())
    throw std::runtime_error("ContainerModel: no submodels provided");
  for (std::size_t i = 1; i < submodels.size(); ++i)
    if (submodels[i].max_value <= submodels[i - 1].max_value)
      throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
  if (submodels.back().max_value < 1.0)
    throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
  for (std::size_t i = 0; i < submodels.size(); ++i)
  {
    const DSP* model = submodels[i].model.get();
    if (model == nullptr)
      throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has no model");
    const double rate = model->expected_sample_rate;
    if (rate != -1.0 && expected_sample_rate != -1.0 && rate != expected_sample_rate)
    {
      std::ostringstream message;
      message << "ContainerModel: submodel sample rate mismatch (expected " << expected_sample_rate << ", got " << rate
              << ")";
      throw std::runtime_error(message.str());
    }
    if (model->in_channels != 1 || model->out_channels != 1)
      throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has " +
                               std::to_string(model->in_channels) + " input and " +
                               std::to_string(model->out_channels) +
                               " output channels; a container plays one input and one output channel");
  }
}

const ConfigParserRegistration registration("SlimmableContainer", create_config);
} // namespace

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate_)
: DSP(1, 1, expected_sample_rate_)
, _submodels(std::move(submodels))
{
  check_submodels(_submodels, expected_sample_rate);
  _active_index.store(_submodels.size() - 1);
  // Each submodel's own prewarm was bounded when it was built; a chain or a
  // WaveNet holding the container runs the one it plays, whose figure (a
  // response's follows the rate) is taken again at each of its resets.
  multiply_adds_per_sample = _submodels.back().model->multiply_adds_per_sample;
}

std::size_t ContainerModel::_get_index_for_slimmable_size(double size) const
{
  for (std::size_t i = 0; i < _submodels.size(); ++i)
    if (size < _submodels[i].max_value)
      return i;
  return _submodels.size() - 1; // at or above the last max_value, or NaN
}

void ContainerModel::SetSlimmableSize(double size)
{
  const std::size_t index = _get_index_for_slimmable_size(size);
  if (index == _active_index.load(std::memory_order_acquire))
    return;
  std::lock_guard<std::mutex> lock(_mutex);
  if (index == _active_index.load(std::memory_order_relaxed))
    return;
  // A block that read the index before an earlier change may still be
  // playing this submodel; it is not reset under that block's feet. process
  // marks the submodel before it checks the index again, so once the mark is
  // seen elsewhere no new block can start on it.
  while (_playing_index.load(std::memory_order_seq_cst) == index)
    std::this_thread::yield();
  _submodels[index].model->Reset(has_external_sample_rate ? external_sample_rate : expected_sample_rate,
                                 max_buffer_size);
  multiply_adds_per_sample = _submodels[index].model->multiply_adds_per_sample;
  _active_index.store(index, std::memory_order_seq_cst);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
  std::vector<double> breakpoints;
  for (std::size_t i = 0; i + 1 < _submodels.size(); ++i)
    breakpoints.push_back(_submodels[i].max_value);
  return breakpoints;
}

void ContainerModel::process(double** input, double** output, int num_frames)
{
  std::size_t index = _active_index.load(std::memory_order_seq_cst);
  for (;;)
  {
    _playing_index.store(index, std::memory_order_seq_cst);
    const std::size_t now = _active_index.load(std::memory_order_seq_cst);
    if (now == index)
      break;
    index = now;
  }
  struct Unmark
  {
    std::atomic<std::size_t>& playing;
    ~Unmark() { playing.store(kNone, std::memory_order_release); }
  } unmark{_playing_index};
  _submodels[index].model->process(input, output, num_frames);
}

void ContainerModel::prewarm()
{
  _submodels[_active_index.load(std::memory_order_acquire)].model->prewarm();
}

int ContainerModel::GetPrewarmSamples()
{
  return _submodels[_active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::Reset(double sample_rate, int max_buffer_size_)
{
  check_reset_size(max_buffer_size_);
  std::lock_guard<std::mutex> lock(_mutex);
  has_external_sample_rate = true;
  external_sample_rate = sample_rate;
  DSP::SetMaxBufferSize(max_buffer_size_);
  auto& active = *_submodels[_active_index.load(std::memory_order_acquire)].model;
  active.Reset(sample_rate, max_buffer_size_);
  multiply_adds_per_sample = active.multiply_adds_per_sample;
}

void ContainerModel::SetMaxBufferSize(int max_buffer_size_)
{
  std::lock_guard<std::mutex> lock(_mutex);
  DSP::SetMaxBufferSize(max_buffer_size_);
  _submodels[_active_index.load(std::memory_order_acquire)].model->SetMaxBufferSize(max_buffer_size_);
}

void ContainerModel::SetPrewarmOnReset(bool prewarm)
{
  DSP::SetPrewarmOnReset(prewarm);
  for (Submodel& submodel : _submodels)
    submodel.model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float>, double expected_sample_rate_)
{
  // Read in place as the mutable subscript reads it: a missing key (or a null
  // config) as null, and a config that is neither an object nor null refused
  // with the library's type error.
  static const json none;
  const json* list = &none;
  if (config.is_object())
  {
    if (const auto it = config.find("submodels"); it != config.end())
      list = &*it;
  }
  else if (!config.is_null())
    static_cast<void>(config["submodels"]);
  if (!list->is_array() || list->empty())
    throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");

  std::vector<Submodel> submodels;
  submodels.reserve(list->size());
  for (const json& element : *list)
  {
    Submodel submodel;
    submodel.max_value = element.at("max_value").get<double>();
    submodel.model = get_dsp(element.at("model"), DspLoadOptions{});
    submodels.push_back(std::move(submodel));
  }
  return std::make_unique<ContainerModel>(std::move(submodels), expected_sample_rate_);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate)
{
  return std::make_unique<ContainerConfig>(config, expected_sample_rate);
}

} // namespace container
} // namespace zyl
