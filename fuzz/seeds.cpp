#include "fuzz/seeds.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "model/get_dsp.h"
#include "model/zyl_file.h"

namespace zyl_fuzz
{
namespace
{
using json = nlohmann::json;

// Small reproducible weights, three decimals each to keep the files short.
json weights(std::size_t count, std::uint32_t seed)
{
  json list = json::array();
  std::uint32_t state = seed * 2654435761u + 1u;
  for (std::size_t i = 0; i < count; ++i)
  {
    state = state * 1664525u + 1013904223u;
    const double value = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) - 0.5;
    list.push_back(std::round(value * 1000.0) / 1000.0);
  }
  return list;
}

json model(const std::string& architecture, json config, json weightList, const std::string& version = "0.7.0")
{
  return json{{"version", version}, {"architecture", architecture}, {"config", std::move(config)},
              {"weights", std::move(weightList)}};
}

bool registered(const char* architecture)
{
  return zyl::ConfigParserRegistry::instance().findParser(architecture) != nullptr;
}

void add(std::vector<Seed>& seeds, std::string name, const json& document, bool loads)
{
  seeds.push_back({std::move(name), document.dump(), loads});
}

void add_text(std::vector<Seed>& seeds, std::string name, std::string text, bool loads)
{
  seeds.push_back({std::move(name), std::move(text), loads});
}

// ---------------------------------------------------------------------------
// The fuzz-only "FuzzProbe" architecture (probe_architecture.cpp), and the
// model-file forms that every architecture shares.

json probe(int in = 1, int out = 1, json nested = nullptr, int prewarm = 0)
{
  json config = json::object();
  if (in != 1)
    config["in_channels"] = in;
  if (out != 1)
    config["out_channels"] = out;
  if (prewarm != 0)
    config["prewarm_samples"] = prewarm;
  if (!nested.is_null())
    config["nested"] = std::move(nested);
  return model("FuzzProbe", std::move(config), weights(static_cast<std::size_t>(in * out), 7u));
}

void add_file_forms(std::vector<Seed>& seeds)
{
  add(seeds, "probe-minimal.zyl", probe(), true);
  add(seeds, "probe-2in-3out-prewarm.zyl", probe(2, 3, nullptr, 100), true);
  {
    json m = probe();
    m["sample_rate"] = 48000;
    m["metadata"] = {{"loudness", -18.5}, {"input_level_dbu", nullptr}, {"output_level_dbu", 12}, {"name", "x"}};
    add(seeds, "probe-metadata-rate.zyl", m, true);
  }
  {
    json inner = probe(1, 1, probe(1, 1, probe(), 3), 5);
    inner["sample_rate"] = 44100.5;
    add(seeds, "probe-nested-3.zyl", probe(1, 1, inner), true);
  }
  for (const char* version : {"0.5.0", "0.6.12", "0.7.1", "00.07.00"})
  {
    json m = probe();
    m["version"] = version;
    add(seeds, std::string("version-") + version + ".zyl", m, true);
  }
  for (const char* version : {"0.4.9", "0.8.0", "1.7.0", "0.7", "v0.7.0", "0.7.0-beta", "0.99999999999.0", ""})
  {
    json m = probe();
    m["version"] = version;
    add(seeds, std::string("version-bad-") + (version[0] ? version : "empty") + ".zyl", m, false);
  }
  {
    json m = probe();
    m["version"] = 7;
    add(seeds, "version-number.zyl", m, false);
  }
  {
    json m = probe();
    m["weights"] = json::array({true});
    add(seeds, "weights-bool.zyl", m, true);
    m["weights"] = json::array({1, 2.5});
    add(seeds, "weights-count.zyl", m, false);
    m["weights"] = "0.5";
    add(seeds, "weights-string.zyl", m, false);
    m["weights"] = json::array({nullptr});
    add(seeds, "weights-null.zyl", m, false);
  }
  {
    json m = probe();
    m["sample_rate"] = "48000";
    add(seeds, "rate-string.zyl", m, false);
    m["sample_rate"] = nullptr;
    add(seeds, "rate-null.zyl", m, false);
  }
  {
    json m = probe();
    m["metadata"] = {{"loudness", "-18"}};
    add(seeds, "metadata-string.zyl", m, false);
    m["metadata"] = json::array({1, 2});
    add(seeds, "metadata-array.zyl", m, true);
  }
  {
    json m = probe();
    m["architecture"] = "fuzzprobe";
    add(seeds, "architecture-case.zyl", m, false);
    m["architecture"] = 3;
    add(seeds, "architecture-number.zyl", m, false);
  }
  for (const char* key : {"version", "architecture", "config", "weights"})
  {
    json m = probe();
    m.erase(key);
    add(seeds, std::string("missing-") + key + ".zyl", m, false);
  }
  const std::string minimal = probe().dump();
  add_text(seeds, "trailing-text.zyl", minimal + " trailing {", true);
  add_text(seeds, "bom.zyl", "\xEF\xBB\xBF" + minimal, true);
  add_text(seeds, "empty.zyl", "", false);
  add_text(seeds, "truncated.zyl", minimal.substr(0, minimal.size() / 2), false);
  add_text(seeds, "root-array.zyl", "[" + minimal + "]", false);
  add_text(seeds, "root-empty-object.zyl", "{}", false);
  // Nesting just inside and just beyond the reader's depth limit.
  const auto nested = [&](std::size_t depth) {
    return minimal.substr(0, minimal.size() - 1) + ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  add_text(seeds, "nesting-255.zyl", nested(zyl::kMaxJsonNestingDepth - 1), true);
  add_text(seeds, "nesting-256.zyl", nested(zyl::kMaxJsonNestingDepth), false);
}

} // namespace

std::vector<Seed> all_seeds()
{
  std::vector<Seed> seeds;
  add_file_forms(seeds);
  return seeds;
}

} // namespace zyl_fuzz
