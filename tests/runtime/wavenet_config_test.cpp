// The "WaveNet" configuration parser: what each key gives, and the exact error
// of every bad configuration.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/get_dsp.h"
#include "model/model.h"

namespace
{
using json = nlohmann::json;
using zyl::wavenet::GatingMode;

// Builds the smallest layer array every case starts from: two channels, two dilations, one shared
// kernel size of 2, a single activation string, and the legacy head keys head_size and head_bias
// instead of a head object. Each case edits a fresh copy, so a key removed by one case is present
// again in the next.
json base_array()
{
  return {{"input_size", 1},     {"condition_size", 1}, {"channels", 2},     {"head_size", 1},
          {"head_bias", true},   {"kernel_size", 2},    {"dilations", {1, 2}}, {"activation", "Tanh"}};
}

json base_config()
{
  // Wraps the single array with head_scale 0.5 and leaves out in_channels, so the Defaults test
  // can check that in_channels falls back to 1 when the key is absent.
  return {{"layers", json::array({base_array()})}, {"head_scale", 0.5}};
}

// A nested model object that loads: a one-layer WaveNet with one input and
// two outputs (rechannel 1, conv 2, mixin 1, layer1x1 2, head rechannel 2,
// head scale 1: 9 weights).
json condition_model(std::optional<double> sample_rate)
{
  // head_size 2 is what gives the nested model its two outputs. The ConditionModelAtTheSameRate
  // test matches this by raising the outer array's condition_size to 2.
  json array = {{"input_size", 1}, {"condition_size", 1}, {"channels", 1},         {"head_size", 2},
                {"head_bias", false}, {"kernel_size", 1},  {"dilations", {1}},    {"activation", "Tanh"}};
  json model = {{"version", "0.7.0"},
                {"architecture", "WaveNet"},
                {"config", {{"layers", {array}}, {"head_scale", 1.0}}},
                {"weights", std::vector<float>(9, 0.1f)}};
  // The sample_rate key is written only when a rate is given. A nullopt leaves it absent, and the
  // error cases expect an absent rate to be reported as -1.
  if (sample_rate)
    model["sample_rate"] = *sample_rate;
  return model;
}

// The default rate of -1.0 is the rate the WaveNet itself is given. It shows up as "(-1!" in the
// condition-model message whenever no rate is passed.
zyl::wavenet::WaveNetConfig parse(const json& config, double rate = -1.0)
{
  return zyl::wavenet::parse_config_json(config, rate);
}

using Edit = std::function<void(json&)>;

// Edits the first layer array of the base config.
Edit array_edit(std::function<void(json&)> edit)
{
  // The inner edit is captured by value, so the returned Edit stays valid after the temporary
  // lambda passed in is gone. It reaches layers[0], which exists because every case applies its
  // edit to a fresh base_config.
  return [edit](json& config) { edit(config["layers"][0]); };
}

// One refusal: the edit that breaks the base config and the exact what() text expected.
struct ErrorCase
{
  const char* name;
  Edit edit;
  std::string message;
  // The rate passed to create_config. Only the condition-model cases set it to 48000; every other
  // case keeps -1.0.
  double rate = -1.0;
};

std::string parse_error(const json& config, double rate)
{
  try
  {
    // Goes through create_config rather than parse so that the top-level rate check on the
    // condition model also runs.
    zyl::wavenet::create_config(config, rate);
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  // Returned when nothing throws, so a configuration that wrongly parses fails the comparison with
  // a readable value instead of escaping the test. Only std::exception is caught; any other throw
  // still aborts the test.
  return "(parsed)";
}

// Messages are compared character for character, nlohmann json exception ids included. That pins
// whether each bad input is caught by the parser's own check or surfaces as a library type or
// range error.
TEST(WaveNetConfig, RefusesBadConfigurationsWithTheirMessages)
{
  // Prefix the parser puts on its own layer-array errors, naming the array by index. Only array 0
  // exists here.
  const std::string P = "Layer array 0: ";
  // Cases are grouped by the part of the configuration they break: top level, required array keys,
  // heads, kernels, gating, FiLM, sizes, post-stack head, condition model and slimmable arrays.
  const std::vector<ErrorCase> cases{
    // Top level.
    {"no layer arrays", [](json& c) { c["layers"] = json::array(); }, "WaveNet config requires at least one layer array"},
    {"null layers", [](json& c) { c["layers"] = nullptr; }, "WaveNet config requires at least one layer array"},
    {"empty object layers", [](json& c) { c["layers"] = json::object(); },
     "WaveNet config requires at least one layer array"},
    {"no head_scale, no layers", [](json& c) { c = json::object(); },
     "WaveNet config: missing required key 'head_scale'"},
    {"no head_scale", [](json& c) { c.erase("head_scale"); }, "WaveNet config: missing required key 'head_scale'"},
    {"head_scale as a string", [](json& c) { c["head_scale"] = "0.02"; },
     "[json.exception.type_error.302] type must be number, but is string"},
    {"layers is a number", [](json& c) { c["layers"] = 5; },
     "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number"},
    {"config is an array", [](json& c) { c = json::array(); },
     "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
    {"in_channels as a string", [](json& c) { c["in_channels"] = "1"; },
     "[json.exception.type_error.302] type must be number, but is string"},

    // Required keys of a layer array.
    {"layer array not an object", [](json& c) { c["layers"][0] = 3; },
     "[json.exception.type_error.306] cannot use value() with number"},
    {"no channels", array_edit([](json& a) { a.erase("channels"); }),
     "[json.exception.type_error.302] type must be number, but is null"},
    {"no input_size", array_edit([](json& a) { a.erase("input_size"); }),
     "[json.exception.type_error.302] type must be number, but is null"},
    {"no condition_size", array_edit([](json& a) { a.erase("condition_size"); }),
     "[json.exception.type_error.302] type must be number, but is null"},
    {"no dilations", array_edit([](json& a) { a.erase("dilations"); }),
     "[json.exception.type_error.302] type must be array, but is null"},
    {"layer1x1 not an object", array_edit([](json& a) { a["layer1x1"] = "yes"; }),
     "[json.exception.type_error.305] cannot use operator[] with a string argument with string"},
    {"layer1x1 without groups", array_edit([](json& a) { a["layer1x1"] = {{"active", true}}; }),
     P + "layer1x1 is missing required key 'groups'"},
    {"layer1x1 without active", array_edit([](json& a) { a["layer1x1"] = {{"groups", 1}}; }),
     P + "layer1x1 is missing required key 'active'"},
    {"head1x1 not an object", array_edit([](json& a) { a["head1x1"] = 5; }),
     "[json.exception.type_error.305] cannot use operator[] with a string argument with number"},
    {"head1x1 without out_channels", array_edit([](json& a) { a["head1x1"] = {{"active", true}, {"groups", 1}}; }),
     P + "head1x1 is missing required key 'out_channels'"},
    {"head1x1 without groups",
     array_edit([](json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 2}}; }),
     P + "head1x1 is missing required key 'groups'"},
    {"head1x1 without active", array_edit([](json& a) { a["head1x1"] = {{"out_channels", 2}, {"groups", 1}}; }),
     P + "head1x1 is missing required key 'active'"},

    // Head of an array.
    {"head not an object", array_edit([](json& a) { a["head"] = 4; }), P + "'head' must be a JSON object"},
    {"head kernel_size 0",
     array_edit([](json& a) { a["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", true}}; }),
     P + "head.kernel_size must be >= 1"},
    {"head without bias", array_edit([](json& a) { a["head"] = {{"out_channels", 1}, {"kernel_size", 1}}; }),
     "[json.exception.out_of_range.403] key 'bias' not found"},
    {"head without out_channels", array_edit([](json& a) { a["head"] = {{"kernel_size", 1}, {"bias", true}}; }),
     "[json.exception.out_of_range.403] key 'out_channels' not found"},
    {"legacy head_size without head_bias", array_edit([](json& a) { a.erase("head_bias"); }),
     "[json.exception.out_of_range.403] key 'head_bias' not found"},
    {"no head at all",
     array_edit([](json& a) {
       // With both legacy keys gone and no head object, the combined message is expected. Dropping
       // only head_bias, as the case above does, gives a json out_of_range instead, so head_size
       // alone is enough to select the legacy form.
       a.erase("head_size");
       a.erase("head_bias");
     }),
     P + "expected 'head' object with out_channels, kernel_size, and bias, or legacy 'head_size' and 'head_bias'"},

    // Kernel sizes and activations.
    {"no kernel key", array_edit([](json& a) { a.erase("kernel_size"); }),
     P + "either kernel_size (int) or kernel_sizes (array) must be provided"},
    {"both kernel keys", array_edit([](json& a) { a["kernel_sizes"] = {2, 2}; }),
     P + "only one of kernel_size (int) or kernel_sizes (array) may be provided"},
    {"kernel_sizes not an array",
     array_edit([](json& a) {
       // kernel_size is removed first because having both kernel keys is refused by the earlier
       // case, and that check would mask this one.
       a.erase("kernel_size");
       a["kernel_sizes"] = 3;
     }),
     P + "kernel_sizes must be an array"},
    {"kernel_sizes too short",
     array_edit([](json& a) {
       a.erase("kernel_size");
       a["kernel_sizes"] = {3, 3};
       // The dilations are lengthened to four so the mismatch message reports 2 against 4,
       // distinct from the array's default count of two.
       a["dilations"] = {1, 2, 4, 8};
     }),
     P + "kernel_sizes array size (2) must match dilations size (4)"},
    {"activation list too short", array_edit([](json& a) { a["activation"] = {"Tanh"}; }),
     P + "activation array size (1) must match dilations size (2)"},

    // Gating.
    {"gating mode in capitals", array_edit([](json& a) { a["gating_mode"] = "GATED"; }), "Invalid gating_mode: GATED"},
    {"gating mode list entry", array_edit([](json& a) { a["gating_mode"] = {"none", "Blended"}; }),
     "Invalid gating_mode: Blended"},
    {"gating mode a number", array_edit([](json& a) { a["gating_mode"] = 1; }),
     "[json.exception.type_error.302] type must be string, but is number"},
    {"gated not a boolean", array_edit([](json& a) { a["gated"] = 1; }),
     "[json.exception.type_error.302] type must be boolean, but is number"},
    {"secondary list too short for a gate",
     array_edit([](json& a) {
       // Because one layer is gated, the empty secondary list is expected to fail the "at least 1"
       // check rather than the length match.
       a["gating_mode"] = {"gated", "none"};
       a["secondary_activation"] = json::array();
     }),
     P + "secondary_activation array size must be at least 1"},
    {"secondary list length",
     array_edit([](json& a) {
       // With no gated layer, a one-entry secondary list is still expected to match the two
       // dilations.
       a["gating_mode"] = {"none", "none"};
       a["secondary_activation"] = {"Tanh"};
     }),
     P + "secondary_activation array size (1) must match dilations size (2)"},
    {"gating mode list length", array_edit([](json& a) { a["gating_mode"] = {"none"}; }),
     P + "gating_mode array size (1) must match dilations size (2)"},

    // FiLM settings.
    {"FiLM true", array_edit([](json& a) { a["conv_pre_film"] = true; }),
     "[json.exception.type_error.306] cannot use value() with boolean"},
    {"FiLM null", array_edit([](json& a) { a["head1x1_post_film"] = nullptr; }),
     "[json.exception.type_error.306] cannot use value() with null"},
    {"layer1x1 FiLM without layer1x1",
     array_edit([](json& a) {
       // Parse refuses FiLM after an inactive layer1x1. FiLM after a missing head1x1 is only
       // refused at build time, as the second test shows.
       a["layer1x1"] = {{"active", false}, {"groups", 1}};
       a["layer1x1_post_film"] = {{"shift", false}};
     }),
     P + "layer1x1_post_film cannot be active when layer1x1.active is false"},

    // The record's own checks.
    {"empty dilations", array_edit([](json& a) { a["dilations"] = json::array(); }),
     "LayerArrayParams: kernel_sizes must not be empty"},

    // Sizes the layers cannot be built with.
    {"groups_input 0", array_edit([](json& a) { a["groups_input"] = 0; }), P + "groups_input must be >= 1 (got 0)"},
    {"groups_input_mixin -1", array_edit([](json& a) { a["groups_input_mixin"] = -1; }),
     P + "groups_input_mixin must be >= 1 (got -1)"},
    {"layer1x1 groups 0", array_edit([](json& a) { a["layer1x1"] = {{"active", true}, {"groups", 0}}; }),
     P + "layer1x1.groups must be >= 1 (got 0)"},
    {"head1x1 groups 0",
     array_edit([](json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 2}, {"groups", 0}}; }),
     P + "head1x1.groups must be >= 1 (got 0)"},
    {"head1x1 out_channels 0",
     array_edit([](json& a) { a["head1x1"] = {{"active", true}, {"out_channels", 0}, {"groups", 1}}; }),
     P + "head1x1.out_channels must be >= 1 (got 0)"},
    {"FiLM groups 0", array_edit([](json& a) { a["activation_post_film"] = {{"groups", 0}}; }),
     P + "activation_post_film.groups must be >= 1 (got 0)"},
    {"kernel size 0",
     array_edit([](json& a) {
       a.erase("kernel_size");
       // The zero is in the second slot, so the message is expected to name index 1.
       a["kernel_sizes"] = {3, 0};
     }),
     P + "kernel_sizes[1] must be >= 1 (got 0)"},
    {"negative kernel size", array_edit([](json& a) { a["kernel_size"] = -2; }),
     P + "kernel_sizes[0] must be >= 1 (got -2)"},
    {"negative dilation", array_edit([](json& a) { a["dilations"] = {1, -2}; }),
     P + "dilations[1] must be >= 0 (got -2)"},
    {"negative head dilation",
     array_edit([](json& a) {
       // Dilations and head_dilation are checked for >= 0, so 0 would pass; -1 is the first
       // refused value.
       a["head"] = {{"out_channels", 1}, {"kernel_size", 2}, {"bias", true}, {"head_dilation", -1}};
     }),
     P + "head_dilation must be >= 0 (got -1)"},
    {"negative channels", array_edit([](json& a) { a["channels"] = -3; }), P + "channels must be >= 1 (got -3)"},
    {"zero bottleneck", array_edit([](json& a) { a["bottleneck"] = 0; }), P + "bottleneck must be >= 1 (got 0)"},
    {"zero input_size", array_edit([](json& a) { a["input_size"] = 0; }), P + "input_size must be >= 1 (got 0)"},
    {"zero condition_size", array_edit([](json& a) { a["condition_size"] = 0; }),
     P + "condition_size must be >= 1 (got 0)"},
    {"negative head_size", array_edit([](json& a) { a["head_size"] = -1; }), P + "head_size must be >= 1 (got -1)"},
    {"receptive field beyond int",
     array_edit([](json& a) {
       a["kernel_size"] = 3;
       // Two dilations of 2^30 with kernel size 3 push the receptive field past the largest int.
       // The check is expected to refuse them rather than let the size wrap.
       a["dilations"] = {1073741824, 1073741824};
     }),
     P + "receptive field must not exceed 2147483647"},

    // Post-stack head.
    {"head in_channels differs",
     [](json& c) {
       // in_channels 3 is compared with the last array's head_size, which is 1 in the base config.
       c["head"] = {{"in_channels", 3}, {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}},
                    {"activation", "Tanh"}};
     },
     "WaveNet config: head.in_channels (3) must equal last layer's head_size (1)"},
    {"head without kernel sizes",
     [](json& c) {
       // An empty kernel_sizes list is refused at parse, while a zero entry in the list is only
       // refused when the head is built.
       c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()}, {"activation", "Tanh"}};
     },
     "WaveNet config: head.kernel_sizes must be non-empty"},
    {"head not an object", [](json& c) { c["head"] = "x"; },
     "[json.exception.type_error.304] cannot use at() with string"},
    {"head without activation",
     [](json& c) { c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}}}; },
     "[json.exception.out_of_range.403] key 'activation' not found"},

    // Condition model.
    {"condition model at another rate", [](json& c) { c["condition_dsp"] = condition_model(44100.0); },
     "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate (48000!\n", 48000.0},
    {"condition model without a rate", [](json& c) { c["condition_dsp"] = condition_model(std::nullopt); },
     "Condition DSP expected sample rate (-1) doesn't match WaveNet expected sample rate (48000!\n", 48000.0},
    {"condition model at a large rate", [](json& c) { c["condition_dsp"] = condition_model(1000000.0); },
     "Condition DSP expected sample rate (1e+06) doesn't match WaveNet expected sample rate (-1!\n"},

    // Slimmable layer arrays.
    {"unknown slimmable method",
     array_edit([](json& a) { a["slimmable"] = {{"method", "uniform"}}; }),
     "SlimmableWavenet: unsupported slimmable method 'uniform'"},
    {"slimmable method not a string", array_edit([](json& a) { a["slimmable"] = {{"method", 1}}; }),
     "[json.exception.type_error.302] type must be string, but is number"},
    {"slimmable method in another case",
     array_edit([](json& a) { a["slimmable"] = {{"method", "Slice_Channels_Uniform"}}; }),
     "SlimmableWavenet: unsupported slimmable method 'Slice_Channels_Uniform'"},
  };
  for (const ErrorCase& c : cases)
  {
    // Each case starts from a fresh base_config, so edits never accumulate across cases.
    json config = base_config();
    c.edit(config);
    EXPECT_EQ(parse_error(config, c.rate), c.message) << c.name;
  }
}

// Checks that only the layers and the model can make, at build time.
TEST(WaveNetConfig, BuildRefusesWhatTheLayersCannotBe)
{
  // Unlike ErrorCase there is no rate field; every build in this test runs at -1.0.
  struct Case
  {
    const char* name;
    Edit edit;
    std::string message;
  };
  // Every configuration here passes parse_error's checks and fails only when the model is created
  // from it.
  const std::vector<Case> cases{
    {"groups do not divide channels", array_edit([](json& a) { a["groups_input"] = 3; }),
     "in_channels (2) must be divisible by numGroups (3)"},
    {"bottleneck without layer1x1",
     array_edit([](json& a) {
       a["channels"] = 8;
       a["bottleneck"] = 16;
       a["layer1x1"] = {{"active", false}, {"groups", 1}};
     }),
     "When layer1x1.active is false, bottleneck (16) must equal channels (8)"},
    {"head1x1 FiLM without head1x1", array_edit([](json& a) { a["head1x1_post_film"] = json::object(); }),
     "Do not use post-head 1x1 FiLM if there is no head 1x1"},
    {"post-stack head kernel 0",
     [](json& c) {
       c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {2, 0}}, {"activation", "Tanh"}};
     },
     "WaveNet Head: kernel_sizes entries must be >= 1"},
    {"post-stack head channels 0",
     [](json& c) {
       c["head"] = {{"channels", 0}, {"out_channels", 1}, {"kernel_sizes", {2, 1}}, {"activation", "Tanh"}};
     },
     "WaveNet Head: channels must be >= 1 (got 0)"},
    {"post-stack head out_channels 0",
     [](json& c) {
       c["head"] = {{"channels", 2}, {"out_channels", 0}, {"kernel_sizes", {1}}, {"activation", "Tanh"}};
     },
     "Channel counts must be positive"},
    {"no input channels", [](json& c) { c["in_channels"] = 0; }, "Channel counts must be positive"},
    {"two inputs into a one-input array", [](json& c) { c["in_channels"] = 2; },
     "WaveNet: input_size of layer array 0 (1) must equal the model's input channels (2)"},
  };
  for (const Case& c : cases)
  {
    json config = base_config();
    c.edit(config);
    // Kept when create succeeds, so a case that builds wrongly fails the comparison visibly.
    std::string message = "(built)";
    try
    {
      // Parses and then builds in one expression with an empty first argument. The expected
      // message must therefore come from a check that fires during parsing or this create call.
      zyl::wavenet::create_config(config, -1.0)->create({}, -1.0);
    }
    catch (const std::exception& e)
    {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
}

// Parses the base configuration, which carries only the required keys, and checks every value the
// parser fills in on its own.
TEST(WaveNetConfig, Defaults)
{
  const auto config = parse(base_config());
  EXPECT_EQ(config.in_channels, 1);
  EXPECT_FLOAT_EQ(config.head_scale, 0.5f);
  EXPECT_FALSE(config.with_head);
  EXPECT_FALSE(config.head_params);
  EXPECT_FALSE(config.condition_dsp);
  ASSERT_EQ(config.layer_array_params.size(), 1u);
  const auto& p = config.layer_array_params[0];
  // The expected bottleneck matches the base array's channels value of 2, since the config sets no
  // bottleneck.
  EXPECT_EQ(p.bottleneck, 2);
  EXPECT_EQ(p.groups_input, 1);
  EXPECT_EQ(p.groups_input_mixin, 1);
  EXPECT_TRUE(p.layer1x1_params.active);
  EXPECT_EQ(p.layer1x1_params.groups, 1);
  EXPECT_FALSE(p.head1x1_params.active);
  // head1x1 is inactive, yet its out_channels still reads 2, the array's channel count.
  EXPECT_EQ(p.head1x1_params.out_channels, 2);
  EXPECT_EQ(p.head1x1_params.groups, 1);
  // Legacy head: kernel 1, dilation 1.
  EXPECT_EQ(p.head_size, 1);
  EXPECT_EQ(p.head_kernel_size, 1);
  EXPECT_EQ(p.head_dilation, 1);
  EXPECT_TRUE(p.head_bias);
  // The single kernel_size of 2 is repeated once per dilation, giving two entries.
  EXPECT_EQ(p.kernel_sizes, (std::vector<int>{2, 2}));
  EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::NONE, GatingMode::NONE}));
  // None of the eight FiLM slots is active when its key is absent.
  for (const auto* film : {&p.conv_pre_film, &p.conv_post_film, &p.input_mixin_pre_film, &p.input_mixin_post_film,
                           &p.activation_pre_film, &p.activation_post_film, &p.layer1x1_post_film,
                           &p.head1x1_post_film})
    EXPECT_FALSE(film->active);
}

// Each block checks an alternative spelling of a setting, starting from its own fresh base config.
TEST(WaveNetConfig, KeyForms)
{
  using zyl::activations::ActivationType;
  {
    json c = base_config();
    c["layers"][0]["kernel_size"] = 3;
    // The scalar kernel size 3 is expected to be copied to each of the four dilations.
    c["layers"][0]["dilations"] = {1, 2, 4, 8};
    // A boolean head_scale is accepted as a number and expected to read as 1.0.
    c["head_scale"] = true;
    c["in_channels"] = 1.9; // cut toward zero
    const auto parsed = parse(c);
    EXPECT_EQ(parsed.layer_array_params[0].kernel_sizes, (std::vector<int>{3, 3, 3, 3}));
    EXPECT_FLOAT_EQ(parsed.head_scale, 1.0f);
    EXPECT_EQ(parsed.in_channels, 1);
  }
  {
    json c = base_config();
    // The legacy boolean makes every layer gated. The expectation below is Sigmoid for each
    // secondary activation despite the ReLU string.
    c["layers"][0]["gated"] = true;
    c["layers"][0]["secondary_activation"] = "ReLU"; // ignored by the legacy form
    const auto p = parse(c).layer_array_params[0];
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::GATED, GatingMode::GATED}));
    for (const auto& s : p.secondary_activation_configs)
      EXPECT_EQ(s.type, ActivationType::Sigmoid);
  }
  {
    json c = base_config();
    c["layers"][0]["gated"] = false;
    EXPECT_EQ(parse(c).layer_array_params[0].gating_modes,
              (std::vector<GatingMode>{GatingMode::NONE, GatingMode::NONE}));
  }
  {
    json c = base_config();
    c["layers"][0]["dilations"] = {1, 2, 4};
    // One mode per dilation. The single secondary string is expected to apply as ReLU to the gated
    // and blended layers, while the ungated first layer keeps Tanh.
    c["layers"][0]["gating_mode"] = {"none", "gated", "blended"};
    c["layers"][0]["secondary_activation"] = "ReLU";
    const auto p = parse(c).layer_array_params[0];
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::NONE, GatingMode::GATED, GatingMode::BLENDED}));
    EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::Tanh);
    EXPECT_EQ(p.secondary_activation_configs[1].type, ActivationType::ReLU);
    EXPECT_EQ(p.secondary_activation_configs[2].type, ActivationType::ReLU);
  }
  {
    json c = base_config();
    // A scalar mode applies to both layers; with no secondary_activation key, the blended layer's
    // secondary is expected to be Sigmoid.
    c["layers"][0]["gating_mode"] = "blended";
    const auto p = parse(c).layer_array_params[0];
    EXPECT_EQ(p.gating_modes, (std::vector<GatingMode>{GatingMode::BLENDED, GatingMode::BLENDED}));
    EXPECT_EQ(p.secondary_activation_configs[0].type, ActivationType::Sigmoid);
  }
  {
    json c = base_config();
    // An activation list can mix a plain name with an object carrying parameters; entry 1 here is
    // a LeakyReLU.
    c["layers"][0]["activation"] = {"ReLU", {{"type", "LeakyReLU"}, {"negative_slope", 0.2}}};
    // An empty FiLM object means active, with shift true and groups 1.
    c["layers"][0]["conv_pre_film"] = json::object();
    // false leaves the FiLM slot inactive.
    c["layers"][0]["conv_post_film"] = false;
    // Groups are still read from an object whose active key is false.
    c["layers"][0]["activation_pre_film"] = {{"active", false}, {"shift", false}, {"groups", 2}};
    const auto p = parse(c).layer_array_params[0];
    EXPECT_EQ(p.activation_configs[1].type, ActivationType::LeakyReLU);
    EXPECT_TRUE(p.conv_pre_film.active);
    EXPECT_TRUE(p.conv_pre_film.shift);
    EXPECT_EQ(p.conv_pre_film.groups, 1);
    EXPECT_FALSE(p.conv_post_film.active);
    EXPECT_FALSE(p.activation_pre_film.active);
    EXPECT_EQ(p.activation_pre_film.groups, 2);
  }
  {
    json c = base_config();
    // A per-array head object wins over the legacy keys, so the head_size of 9 beside it is
    // expected to be ignored.
    c["layers"][0]["head"] = {{"out_channels", 3}, {"kernel_size", 4}, {"bias", false}, {"head_dilation", 2}};
    c["layers"][0]["head_size"] = 9; // beside a head object: ignored
    // The post-stack head gives no in_channels, so it is taken from the array's head, as checked
    // below.
    c["head"] = {{"channels", 5}, {"out_channels", 2}, {"kernel_sizes", {3, 1}}, {"activation", "ReLU"}};
    const auto parsed = parse(c);
    const auto& p = parsed.layer_array_params[0];
    EXPECT_EQ(p.head_size, 3);
    EXPECT_EQ(p.head_kernel_size, 4);
    EXPECT_EQ(p.head_dilation, 2);
    EXPECT_FALSE(p.head_bias);
    ASSERT_TRUE(parsed.with_head);
    ASSERT_TRUE(parsed.head_params);
    EXPECT_EQ(parsed.head_params->in_channels, 3); // the last array's head size
    EXPECT_EQ(parsed.head_params->channels, 5);
    EXPECT_EQ(parsed.head_params->out_channels, 2);
    EXPECT_EQ(parsed.head_params->kernel_sizes, (std::vector<int>{3, 1}));
  }
  {
    json c = base_config();
    // A null head means no post-stack head. Top-level slimmable true and an empty slimmable method
    // are not refused at parse.
    c["head"] = nullptr;
    c["slimmable"] = true;
    c["layers"][0]["slimmable"] = {{"method", ""}};
    EXPECT_FALSE(parse(c).with_head);
  }
}

// A condition model loads when its rate equals the WaveNet's: both at 48000, or both absent, with
// the WaveNet side read as -1.
TEST(WaveNetConfig, ConditionModelAtTheSameRate)
{
  for (const std::optional<double> rate : {std::optional<double>(48000.0), std::optional<double>()})
  {
    json c = base_config();
    c["condition_dsp"] = condition_model(rate);
    // Raised to 2 to match the nested model's two outputs.
    c["layers"][0]["condition_size"] = 2;
    // An absent nested rate pairs with -1.0 for the WaveNet, the same pairing that fails in the
    // error cases when the WaveNet runs at 48000.
    auto parsed = parse(c, rate.value_or(-1.0));
    ASSERT_TRUE(parsed.condition_dsp);
    EXPECT_EQ(parsed.condition_dsp->out_channels, 2);
  }
}

TEST(WaveNetConfig, RegisteredAsWaveNet)
{
  // The parser is looked up in the registry by the architecture string "WaveNet".
  const auto* parser = zyl::ConfigParserRegistry::instance().findParser("WaveNet");
  ASSERT_NE(parser, nullptr);
  // The registered parser takes the config and a rate. Its result must be a WaveNetConfig, which
  // the dynamic_cast below confirms.
  auto config = (*parser)(base_config(), -1.0);
  EXPECT_NE(dynamic_cast<zyl::wavenet::WaveNetConfig*>(config.get()), nullptr);
}

} // namespace
