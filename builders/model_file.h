#pragma once
// Model files as the runtime reads them: the wrapper every architecture's
// builder puts around its "config" and weights, and reproducible weights.
// Header-only, shared by tests/, fuzz/, bench/ and tools/.
//
// A new architecture gets its builder as builders/<unit>.h, in namespace
// zyl_builders::<unit>, like linear.h, convnet.h, lstm.h and wavenet.h: a
// `Model` struct holding the config's fields with the defaults of a small
// playable model, `weight_count(m)` worked out in the order the runtime reads
// the weights (not by asking the runtime), `config(m)`, and `model_file(m,
// weights, options)` and `model_file(m, seed, scale, options, decimals)`
// returning the whole model object (the seeded form fixing any weight that must
// not be random, as a variance). Then tests/conformance/builders_test.cpp checks
// the count against the runtime, tests/conformance/models.cpp gets its rows,
// and fuzz/seeds.cpp an add_<unit>_forms (the dictionary takes the keys).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zyl_builders
{

using json = nlohmann::json;

struct FileOptions
{
  std::string version = "0.7.0";
  // Left out of the file when disengaged (the model then declares no rate).
  std::optional<double> sample_rate = 48000.0;
  // Left out when null.
  json metadata = nullptr;
};

// A complete model object: what a model file holds, and what the JSON form of
// zyl::get_dsp and every nested model ("condition_dsp", a chain's "models", a
// container's submodels) take.
inline json model_file(const std::string& architecture, json config, const std::vector<double>& weights,
                       const FileOptions& options = {})
{
  json file{{"version", options.version},
            {"architecture", architecture},
            {"config", std::move(config)},
            {"weights", weights}};
  // Whole rates as integers, as model files write them.
  if (options.sample_rate && *options.sample_rate == std::floor(*options.sample_rate) &&
      std::fabs(*options.sample_rate) < 1e15)
    file["sample_rate"] = static_cast<long long>(*options.sample_rate);
  else if (options.sample_rate)
    file["sample_rate"] = *options.sample_rate;
  if (!options.metadata.is_null())
    file["metadata"] = options.metadata;
  return file;
}

// Writes an optional config key only when its value is not the parser's
// default, as model files leave such keys out.
inline void put_unless_default(json& config, const char* key, int value, int default_value = 1)
{
  if (value != default_value)
    config[key] = value;
}

// A weight rounded as seeded_weights rounds it: to that many decimal places
// when decimals > 0, else to the nearest float (exact in the runtime).
inline double round_weight(double value, int decimals = 0)
{
  if (decimals <= 0)
    return static_cast<double>(static_cast<float>(value));
  const double unit = std::pow(10.0, decimals);
  return std::round(value * unit) / unit;
}

// count reproducible weights, uniform in [-scale / 2, scale / 2), from a small
// generator of its own (the same on every platform and library). With
// decimals > 0 each is rounded to that many decimal places, which keeps files
// short (fuzz seeds).
inline std::vector<double> seeded_weights(std::size_t count, std::uint32_t seed, double scale = 1.0,
                                          int decimals = 0)
{
  std::vector<double> list;
  list.reserve(count);
  std::uint32_t state = seed * 2654435761u + 1u;
  for (std::size_t i = 0; i < count; ++i)
  {
    state = state * 1664525u + 1013904223u;
    list.push_back(round_weight((static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5) * scale,
                                decimals));
  }
  return list;
}

} // namespace zyl_builders
