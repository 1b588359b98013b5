#pragma once
// Model-file JSON for the composite architectures ("Sequential",
// "SlimmableContainer") around small reference WaveNets, and loading helpers.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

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

inline nlohmann::json sequential_json(std::vector<nlohmann::json> children,
                                      std::optional<double> sample_rate = std::nullopt)
{
  nlohmann::json j{{"version", "0.7.0"},
                   {"architecture", "Sequential"},
                   {"config", {{"models", std::move(children)}}},
                   {"weights", nlohmann::json::array()}};
  if (sample_rate)
    j["sample_rate"] = *sample_rate;
  return j;
}

inline nlohmann::json container_json(std::vector<std::pair<double, nlohmann::json>> submodels,
                                     std::optional<double> sample_rate = std::nullopt)
{
  nlohmann::json list = nlohmann::json::array();
  for (auto& [max_value, model] : submodels)
    list.push_back({{"max_value", max_value}, {"model", std::move(model)}});
  nlohmann::json j{{"version", "0.7.0"},
                   {"architecture", "SlimmableContainer"},
                   {"config", {{"submodels", std::move(list)}}},
                   {"weights", nlohmann::json::array()}};
  if (sample_rate)
    j["sample_rate"] = *sample_rate;
  return j;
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
