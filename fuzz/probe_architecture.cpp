// "FuzzProbe": a tiny architecture that only the fuzz targets and the seed
// writer register. It walks the loader's whole road (nested model objects,
// metadata, Reset with prewarm, process) so that the loader is fuzzed end to end
// whatever real architectures exist yet.
//
// Config (an object): "in_channels" and "out_channels" (1 to 8, default 1),
// "prewarm_samples" (0 to 4096, default 0) and an optional "nested" model object,
// built through the JSON form of get_dsp, that must be 1 in, 1 out and then
// runs on output channel 0. Weights: the out x in gain matrix, row by row.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/get_dsp.h"

namespace zyl_fuzz
{
namespace
{
using json = nlohmann::json;

// Threading: as zyl::DSP; buffers are sized in SetMaxBufferSize, process
// allocates nothing.
class ProbeModel : public zyl::DSP
{
public:
  ProbeModel(int in, int out, int prewarmSamples, std::vector<float> gains, std::unique_ptr<zyl::DSP> nested,
             double rate)
  : zyl::DSP(in, out, rate)
  , prewarmSamples_(prewarmSamples)
  , gains_(std::move(gains))
  , nested_(std::move(nested))
  {
  }

  void process(double** input, double** output, int num_frames) override
  {
    for (int t = 0; t < num_frames; ++t)
    {
      for (int i = 0; i < in_channels; ++i)
        frame_[static_cast<std::size_t>(i)] = input[i][t];
      for (int o = 0; o < out_channels; ++o)
      {
        double sum = 0.0;
        for (int i = 0; i < in_channels; ++i)
          sum += gains_[static_cast<std::size_t>(o * in_channels + i)] * frame_[static_cast<std::size_t>(i)];
        output[o][t] = sum;
      }
    }
    if (nested_)
      nested_->process(output, output, num_frames);
  }

  int GetPrewarmSamples() override
  {
    return prewarmSamples_ + (nested_ ? nested_->GetPrewarmSamples() : 0);
  }

  void SetMaxBufferSize(int max_buffer_size) override
  {
    zyl::DSP::SetMaxBufferSize(max_buffer_size);
    frame_.assign(static_cast<std::size_t>(in_channels), 0.0);
    if (nested_)
      nested_->SetMaxBufferSize(max_buffer_size);
  }

  void SetPrewarmOnReset(bool prewarm) override
  {
    zyl::DSP::SetPrewarmOnReset(prewarm);
    if (nested_)
      nested_->SetPrewarmOnReset(prewarm);
  }

private:
  int prewarmSamples_;
  std::vector<float> gains_;
  std::unique_ptr<zyl::DSP> nested_;
  std::vector<double> frame_;
};

int bounded_int(const json& config, const char* key, int fallback, int low, int high)
{
  // Range-tested as a double first: converting an out-of-range number to int is
  // undefined.
  const double value = config.value(key, static_cast<double>(fallback));
  if (!(value >= low && value <= high))
    throw std::runtime_error(std::string("FuzzProbe: ") + key + " must be between " + std::to_string(low) + " and " +
                             std::to_string(high));
  return static_cast<int>(value);
}

class ProbeConfig : public zyl::ModelConfig
{
public:
  ProbeConfig(const json& config, double expected_sample_rate)
  {
    in_ = bounded_int(config, "in_channels", 1, 1, 8);
    out_ = bounded_int(config, "out_channels", 1, 1, 8);
    prewarm_ = bounded_int(config, "prewarm_samples", 0, 0, 4096);
    const auto nested = config.find("nested");
    if (nested != config.end() && !nested->is_null())
    {
      nested_ = zyl::get_dsp(*nested);
      if (nested_->in_channels != 1 || nested_->out_channels != 1)
        throw std::runtime_error("FuzzProbe: nested model must have one input and one output");
    }
    (void)expected_sample_rate;
  }

  std::unique_ptr<zyl::DSP> create(std::vector<float> weights, double expected_sample_rate) override
  {
    if (weights.size() != static_cast<std::size_t>(in_ * out_))
      throw std::runtime_error("FuzzProbe: expected " + std::to_string(in_ * out_) + " weights, got " +
                               std::to_string(weights.size()));
    return std::make_unique<ProbeModel>(in_, out_, prewarm_, std::move(weights), std::move(nested_),
                                        expected_sample_rate);
  }

private:
  int in_ = 1;
  int out_ = 1;
  int prewarm_ = 0;
  std::unique_ptr<zyl::DSP> nested_;
};

std::unique_ptr<zyl::ModelConfig> create_probe_config(const json& config, double expected_sample_rate)
{
  return std::make_unique<ProbeConfig>(config, expected_sample_rate);
}

const zyl::ConfigParserRegistration registration("FuzzProbe", create_probe_config);

} // namespace
} // namespace zyl_fuzz
