/*
 * Edits one field of the first layer array of a tiny WaveNet file, setting a size no real model
 * needs, then loads the file. Loading must throw std::length_error whose message starts with the
 * case's text. An empty text means the file must load. Each case starts from a fresh file, and an
 * exception of any other type counts as a failure.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/wavenet.h"
#include "model/get_dsp.h"

// Model files whose sizes no real model needs: each must fail the load with a
// message, before the runtime allocates or prewarms anything in proportion.
namespace
{
using json = nlohmann::json;

// One array of two 2-channel layers, kernel 2: 41 weights; no declared rate.
json tiny_wavenet()
{
  // All weights are 0.1, and their count comes from the builder, so only the edited field can
  // cause a failure.
  zyl_builders::wavenet::Model m;
  m.head_scale = 1.0;
  zyl_builders::FileOptions no_rate;
  no_rate.sample_rate = std::nullopt;
  return zyl_builders::wavenet::model_file(m, std::vector<double>(zyl_builders::wavenet::weight_count(m), 0.1),
                                           no_rate);
}

struct LimitCase
{
  const char* name;
  std::function<void(json& layer)> edit;
  std::string message_start; // empty: the model loads
};

TEST(WaveNetLimits, OversizedFilesFailWithAMessage)
{
  // With kernel 2 the receptive field is 1 plus the sum of dilations. 65536 + 65536 + 1 = 131073
  // is one over the limit, while 65536 + 65535 + 1 = 131072 sits exactly at it and must load.
  const std::vector<LimitCase> cases{
    {"channels beyond an int", [](json& l) { l["channels"] = 1e111; },
     "Layer array 0: channels (1e+111) does not fit an int"},
    {"dilation beyond an int", [](json& l) { l["dilations"] = {1, 4294967298ULL}; },
     "Layer array 0: dilations[1] (4294967298) does not fit an int"},
    {"channels without the weights", [](json& l) { l["channels"] = 50000; },
     "WaveNet: the layers would hold "},
    {"kernel without the weights", [](json& l) { l["kernel_size"] = 100000000; },
     "WaveNet: the layers would hold "},
    {"head1x1 without the weights",
     [](json& l) { l["head1x1"] = {{"active", true}, {"out_channels", 100000000}, {"groups", 1}}; },
     "WaveNet: the layers would hold "},
    {"too many layers", [](json& l) { l["dilations"] = std::vector<int>(5000, 1); },
     "WaveNet: 5000 layers, more than the supported maximum of 4096"},
    {"receptive field far too long", [](json& l) { l["dilations"] = {1000000, 1000000}; },
     "WaveNet: receptive field of 2000001 samples is more than the supported maximum of 131072"},
    {"receptive field one beyond", [](json& l) { l["dilations"] = {65536, 65536}; },
     "WaveNet: receptive field of 131073 samples is more than the supported maximum of 131072"},
    {"receptive field at the limit", [](json& l) { l["dilations"] = {65536, 65535}; }, ""},
  };
  for (const auto& c : cases)
  {
    json model = tiny_wavenet();
    c.edit(model["config"]["layers"][0]);
    try
    {
      auto dsp = zyl::get_dsp(model);
      EXPECT_TRUE(c.message_start.empty()) << c.name << ": loaded";
    }
    catch (const std::length_error& e)
    {
      // rfind at position 0 returns 0 only when the message starts with message_start.
      EXPECT_EQ(std::string(e.what()).rfind(c.message_start, 0), 0u) << c.name << ": " << e.what();
      // An empty message_start means the model should have loaded, so any length_error fails that
      // case.
      EXPECT_FALSE(c.message_start.empty()) << c.name << ": " << e.what();
    }
    catch (const std::exception& e)
    {
      ADD_FAILURE() << c.name << ": not a std::length_error: " << e.what();
    }
  }
}

} // namespace
