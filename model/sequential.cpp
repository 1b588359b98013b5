/*
 * Builds and runs a chain of complete child models in which each child's output feeds the next
 * child's input. The registered parser only stores the JSON; create checks that each child has the
 * four required keys and builds it with get_dsp. The constructor refuses an empty list or a null
 * child, settles one sample rate, checks that neighbouring channel counts match and bounds the
 * summed prewarm and work. Reset or SetMaxBufferSize then sizes one link per neighbouring pair,
 * and process hands each child its predecessor's link as input and its own link as output.
 */
#include "model/sequential.h"

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

namespace zyl
{
namespace sequential
{
namespace
{
using json = nlohmann::json;

void validate_models_present(const std::vector<std::unique_ptr<DSP>>& models)
{
  if (models.empty())
    throw std::runtime_error("Sequential: 'models' must be a non-empty array");
  for (const auto& model : models)
    if (!model)
      throw std::runtime_error("SequentialModel: null model provided");
}

// The chain's own rate when it declares one, else the first rate a child
// declares, else -1; children declaring none (-1) are passed over.
double resolve_expected_sample_rate(const std::vector<std::unique_ptr<DSP>>& models, double expected_sample_rate)
{
  // Example: a chain rate of -1 with children at -1, 48000 and 48000 resolves to 48000; a chain
  // rate of 44100 with a child at 48000 throws.
  double rate = expected_sample_rate;
  for (const auto& model : models)
  {
    const double child = model->expected_sample_rate;
    if (child == -1.0)
      continue;
    if (rate == -1.0)
    {
      rate = child;
      continue;
    }
    if (!(child == rate)) // a NaN on either side differs too
    {
      std::ostringstream message;
      message << "SequentialModel: submodel sample rate mismatch (expected " << rate << ", got " << child << ")";
      throw std::runtime_error(message.str());
    }
  }
  return rate;
}

void validate_channel_links(const std::vector<std::unique_ptr<DSP>>& models)
{
  // Starting at 1 compares each child's outputs with its successor's inputs, so a single child has
  // nothing to check.
  for (std::size_t k = 1; k < models.size(); ++k)
  {
    const int out = models[k - 1]->out_channels;
    const int in = models[k]->in_channels;
    if (out != in)
    {
      std::ostringstream message;
      message << "SequentialModel: channel mismatch between submodels " << k - 1 << " and " << k << " (" << out
              << " output channels versus " << in << " input channels)";
      throw std::runtime_error(message.str());
    }
  }
}

// Base values, each checking first that there are children to take them from
// (the base class is built before the constructor's body runs).
int first_in_channels(const std::vector<std::unique_ptr<DSP>>& models)
{
  validate_models_present(models);
  return models.front()->in_channels;
}

int last_out_channels(const std::vector<std::unique_ptr<DSP>>& models)
{
  validate_models_present(models);
  return models.back()->out_channels;
}

double chain_sample_rate(const std::vector<std::unique_ptr<DSP>>& models, double expected_sample_rate)
{
  validate_models_present(models);
  return resolve_expected_sample_rate(models, expected_sample_rate);
}

std::vector<std::unique_ptr<DSP>> build_models(const json& config)
{
  static const std::vector<std::string> required_keys{"version", "architecture", "config", "weights"};
  if (!config.is_object() || !config.contains("models"))
    throw std::runtime_error("Sequential: config must contain a 'models' array");
  const json& children = config["models"];
  if (!children.is_array() || children.empty())
    throw std::runtime_error("Sequential: 'models' must be a non-empty array");

  std::vector<std::unique_ptr<DSP>> models;
  models.reserve(children.size());
  // Children are built in order, and the first incomplete or failing child stops the build; the
  // children already built are freed with the vector.
  for (const json& child : children)
  {
    bool complete = child.is_object();
    for (const std::string& key : required_keys)
      complete = complete && child.contains(key);
    if (!complete)
      throw std::runtime_error(
        "Sequential: each child must be a complete ZYL model with version, architecture, config, and weights");
    models.push_back(get_dsp(child, DspLoadOptions{}));
  }
  return models;
}

// Constructed at static initialisation, so the name "Sequential" maps to create_config before any
// model is loaded.
const ConfigParserRegistration registration("Sequential", create_config);
} // namespace

// The three base initialisers read models_ before it is moved into models, which works because the
// DSP base is built before any member.
SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>> models_, double expected_sample_rate_)
: DSP(first_in_channels(models_), last_out_channels(models_), chain_sample_rate(models_, expected_sample_rate_))
, models(std::move(models_))
{
  validate_channel_links(models);
  // A throw here frees the children, which the models member already owns.
  _check_work();
  // Links exist from the start, empty, so that no call finds them missing.
  _size_links(0);
}

void SequentialModel::_check_work()
{
  // The sum is kept in long long so that many int counts cannot overflow before the bound is
  // tested.
  long long prewarm = 0;
  double work = 0.0;
  for (const auto& model : models)
  {
    prewarm += model->GetPrewarmSamples();
    work += model->multiply_adds_per_sample;
  }
  _check_work(prewarm, work);
}

// multiply_adds_per_sample changes only once every bound has passed, so a throw leaves the
// previous value.
void SequentialModel::_check_work(long long prewarm, double work)
{
  // The chain prewarms as a whole: every child runs for every sample of it.
  if (prewarm > kMaxChainPrewarmSamples)
    throw_more_than_maximum("Sequential: the children would prewarm for " + std::to_string(prewarm) + " samples",
                            static_cast<double>(kMaxChainPrewarmSamples));
  check_sample_work("Sequential", work);
  check_prewarm_work("Sequential", static_cast<double>(prewarm), work);
  multiply_adds_per_sample = work;
}

SequentialModel::~SequentialModel()
{
  // The links are dropped first, then the children are destroyed one by one from front to back.
  link_pointers.clear();
  link_buffers.clear();
  for (auto& model : models)
    model.reset();
}

void SequentialModel::_size_links(int max_buffer_size_)
{
  // A zero or negative size gives empty links.
  const std::size_t frames = max_buffer_size_ > 0 ? static_cast<std::size_t>(max_buffer_size_) : 0;
  // The constructor guarantees at least one child, so N children give N-1 links; e.g. children
  // with 2 and 1 output channels before a last child give a 2-channel and a 1-channel link.
  const std::size_t links = models.size() - 1;
  link_buffers.resize(links);
  link_pointers.resize(links);
  for (std::size_t k = 0; k < links; ++k)
  {
    const auto channels = static_cast<std::size_t>(models[k]->out_channels);
    link_buffers[k].resize(channels);
    link_pointers[k].resize(channels);
    for (std::size_t c = 0; c < channels; ++c)
    {
      // Resizing zero-fills only newly added frames and keeps existing samples.
      link_buffers[k][c].resize(frames, 0.0);
      // The pointer is taken again after every resize because a resize may reallocate the buffer.
      link_pointers[k][c] = link_buffers[k][c].data();
    }
  }
}

void SequentialModel::SetMaxBufferSize(int max_buffer_size_)
{
  DSP::SetMaxBufferSize(max_buffer_size_);
  _size_links(max_buffer_size_);
  for (auto& model : models)
    model->SetMaxBufferSize(max_buffer_size_);
}

void SequentialModel::process(double** input, double** output, int num_frames)
{
  if (num_frames < 0)
    throw std::runtime_error("SequentialModel: num_frames cannot be negative");
  // max_buffer_size is the base's value, set by Reset or SetMaxBufferSize.
  if (num_frames > max_buffer_size)
    throw std::runtime_error("SequentialModel: num_frames exceeds the maximum buffer size provided to Reset");
  // A zero-frame block reaches no child and leaves output untouched.
  if (num_frames == 0)
    return;
  const std::size_t last = models.size() - 1;
  for (std::size_t k = 0; k <= last; ++k)
  {
    // With three children, child 0 reads input and writes link 0, child 1 reads link 0 and writes
    // link 1, and child 2 reads link 1 and writes output; a single child goes straight from input
    // to output.
    double** in = k == 0 ? input : link_pointers[k - 1].data();
    double** out = k == last ? output : link_pointers[k].data();
    models[k]->process(in, out, num_frames);
  }
}

int SequentialModel::GetPrewarmSamples()
{
  int sum = 0;
  for (auto& model : models)
  {
    const int samples = model->GetPrewarmSamples();
    // The bound is tested before adding: with sum = INT_MAX - 5 and 10 more samples the result is
    // INT_MAX.
    if (INT_MAX - sum < samples)
      return INT_MAX;
    sum += samples;
  }
  return sum;
}

void SequentialModel::Reset(double sample_rate, int max_buffer_size_)
{
  check_reset_size(max_buffer_size_);
  has_external_sample_rate = true;
  external_sample_rate = sample_rate;
  DSP::SetMaxBufferSize(max_buffer_size_);
  _size_links(max_buffer_size_);

  // The chain prewarms as a whole below; no child prewarms on its own.
  std::vector<bool> flags;
  // Each child's own flag is saved before it is cleared, so restore_flags can put it back.
  flags.reserve(models.size());
  for (auto& model : models)
  {
    flags.push_back(model->GetPrewarmOnReset());
    model->SetPrewarmOnReset(false);
  }
  const auto restore_flags = [&]() {
    for (std::size_t k = 0; k < models.size(); ++k)
      models[k]->SetPrewarmOnReset(flags[k]);
  };
  // A response's taps, and so the chain's prewarm and work, follow the rate.
  // They are checked as the children are reset: the sums only grow, so a
  // chain past a bound stops before it sizes the rest for the new rate.
  try
  {
    long long prewarm = 0;
    double work = 0.0;
    for (auto& model : models)
    {
      model->Reset(sample_rate, max_buffer_size_);
      prewarm += model->GetPrewarmSamples();
      work += model->multiply_adds_per_sample;
      // Each call also records the work of the children reset so far, so the last call leaves the
      // whole chain's work.
      _check_work(prewarm, work);
    }
  }
  catch (...)
  {
    // The flags are restored before the exception goes on, so a failed Reset leaves them as they
    // were.
    restore_flags();
    throw;
  }
  restore_flags();
  // With a size of 0 the prewarm sizes the chain, children included, itself.
  if (prewarm_on_reset)
    prewarm();
}

void SequentialModel::SetPrewarmOnReset(bool prewarm)
{
  // The chain's own flag decides whether Reset prewarms the chain; the children's flags are held
  // off during Reset and put back afterwards.
  DSP::SetPrewarmOnReset(prewarm);
  for (auto& model : models)
    model->SetPrewarmOnReset(prewarm);
}

std::unique_ptr<DSP> SequentialConfig::create(std::vector<float> weights, double expected_sample_rate)
{
  if (!weights.empty())
    throw std::runtime_error("Sequential: top-level weights must be empty; weights belong to the child models");
  // build_models reads the stored "config" JSON, while the rate passed on is create's argument.
  return std::make_unique<SequentialModel>(build_models(config), expected_sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double expected_sample_rate)
{
  return std::make_unique<SequentialConfig>(config, expected_sample_rate);
}

} // namespace sequential
} // namespace zyl
