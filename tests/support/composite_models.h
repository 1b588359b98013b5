#pragma once
// Composite model files ("Sequential", "SlimmableContainer", from
// builders/composite.h) around small reference WaveNets, and loading helpers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/composite.h"
#include "model/get_dsp.h"
#include "support/temp_dir.h"
#include "support/wavenet_reference.h"

namespace zyl_test
{

// A small WaveNet with the given channel counts; the seed picks its weights.
inline ref::Model small_wavenet(unsigned seed, int in_channels = 1, int out_channels = 1,
                                std::optional<double> sample_rate = std::nullopt, int channels = 3)
{
  ref::ModelSpec spec;
  spec.in_channels = in_channels;
  ref::ArraySpec& a = spec.arrays[0];
  a.input_size = a.condition_size = in_channels;
  a.channels = a.bottleneck = channels;
  a.head_size = out_channels;
  a.kernels = {2, 2};
  a.dilations = {1, 2};
  spec.sample_rate = sample_rate;
  return ref::Model(spec, seed);
}

// The composites of the tests declare no sample rate unless given one.
inline zyl_builders::FileOptions declared_rate(std::optional<double> sample_rate)
{
  zyl_builders::FileOptions options;
  options.sample_rate = sample_rate;
  return options;
}

inline nlohmann::json sequential_json(std::vector<nlohmann::json> children,
                                      std::optional<double> sample_rate = std::nullopt)
{
  return zyl_builders::sequential::model_file(std::move(children), declared_rate(sample_rate));
}

inline nlohmann::json container_json(std::vector<std::pair<double, nlohmann::json>> submodels,
                                     std::optional<double> sample_rate = std::nullopt)
{
  return zyl_builders::container::model_file(std::move(submodels), declared_rate(sample_rate));
}

// Through a file, as the plug-in loads; prewarm-on-reset as given.
inline std::unique_ptr<zyl::DSP> load_model_file(const nlohmann::json& model_json, bool prewarm = false)
{
  TempDir dir;
  const auto path = dir.write("model.zyl", model_json.dump());
  zyl::DspLoadOptions options;
  options.prewarm_on_reset = prewarm;
  return zyl::get_dsp(path, options);
}

// The load's error text, or "(loaded)".
inline std::string load_error(const nlohmann::json& model_json)
{
  try
  {
    load_model_file(model_json);
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "(loaded)";
}

} // namespace zyl_test
