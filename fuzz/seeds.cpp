/*
 * Builds the seed corpus as a list of Seed records: a file name, the file's text, whether the
 * runtime must load it and, for a few, a heavy flag. all_seeds runs the groups of seeds in a fixed
 * order, and each group appends to the same vector. The architecture groups return early when
 * their architecture has no registered parser, so the corpus holds only what the linked runtime
 * can build. Most seeds are JSON documents made by the builders and dumped at once; raw-text seeds
 * probe the reader's bounds and ill-formed bytes. Each loading form is paired with near-misses one
 * edit away that must be refused, and make_seeds checks both through get_dsp.
 */
#include "fuzz/seeds.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wavenet.h"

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
  return zyl_builders::seeded_weights(count, seed, 1.0, 3);
}

// Seeds declare no sample rate unless they say so.
zyl_builders::FileOptions no_rate(const std::string& version = "0.7.0")
{
  // Only the version and the missing rate are set here. A seed that needs a declared rate sets
  // m["sample_rate"] on the built file afterwards.
  zyl_builders::FileOptions options;
  options.version = version;
  // std::nullopt leaves the key out of the file rather than writing a null; a null rate is its own
  // refused seed (rate-null.zyl).
  options.sample_rate = std::nullopt;
  return options;
}

json model(const std::string& architecture, json config, json weightList)
{
  // get<std::vector<double>> throws nlohmann's type_error if any element is not a number. The
  // lists from weights() are always numeric, so seeds with odd weights edit m["weights"] after the
  // file is built.
  return zyl_builders::model_file(architecture, std::move(config), weightList.get<std::vector<double>>(), no_rate());
}

bool registered(const char* architecture)
{
  // A null parser means the architecture is not linked in. The groups below use this to skip their
  // seeds instead of expecting refusals that would then fail make_seeds.
  return zyl::ConfigParserRegistry::instance().findParser(architecture) != nullptr;
}

void add(std::vector<Seed>& seeds, std::string name, const json& document, bool loads)
{
  // The document is dumped at this point, so a caller may keep editing the same json and add it
  // again; the earlier seed keeps the text it had. The heavy member is not given and takes Seed's
  // default.
  seeds.push_back({std::move(name), document.dump(), loads});
}

// A model that loads at a work bound (see Seed::heavy).
void add_heavy(std::vector<Seed>& seeds, std::string name, const json& document)
{
  // A heavy seed always must load. make_seeds loads it through both forms without running a block,
  // then deletes its file, so it is checked but never enters the corpus folder.
  seeds.push_back({std::move(name), document.dump(), true, true});
}

void add_text(std::vector<Seed>& seeds, std::string name, std::string text, bool loads)
{
  // The text is stored verbatim with no parse. This is the only way to add a seed that is not
  // valid JSON or that holds bytes nlohmann would not dump.
  seeds.push_back({std::move(name), std::move(text), loads});
}

// A copy of base with its config (and the whole file) edited, under the name
// prefix-name.zyl.
template <typename Edit>
void add_variant(std::vector<Seed>& seeds, const std::string& prefix, const json& base, const std::string& name,
                 bool loads, const Edit& edit)
{
  // The edit gets the config and the whole file, so it can change top-level keys such as
  // sample_rate. For example, prefix "linear" with name "no-bias" gives linear-no-bias.zyl.
  json m = base;
  // operator[] would create an empty "config" if base had none, but every base passed here comes
  // from a builder and has one.
  edit(m["config"], m);
  add(seeds, prefix + "-" + name + ".zyl", m, loads);
}

// The file with its last weight dropped (extra < 0) or extra weights added.
json with_extra_weights(json m, int extra)
{
  // Each pass drops the last weight and moves extra one step toward zero. With extra = -1 and ten
  // weights, nine remain; the emptiness test keeps erase away from an empty array.
  for (; extra < 0 && !m["weights"].empty(); ++extra)
    m["weights"].erase(m["weights"].size() - 1);
  // With extra = 2, two 0.25 values are appended. That is the only positive count used, by
  // lstm-weights-long.zyl.
  for (; extra > 0; --extra)
    m["weights"].push_back(0.25);
  return m;
}

// ---------------------------------------------------------------------------
// The fuzz-only "FuzzProbe" architecture (probe_architecture.cpp), and the
// model-file forms that every architecture shares.

json probe(int in = 1, int out = 1, json nested = nullptr, int prewarm = 0)
{
  // A key is written only when it differs from the probe's default, so probe() has the config {}.
  // add_ill_formed_text_forms depends on that when it looks for "{}" in the dumped text.
  json config = json::object();
  if (in != 1)
    config["in_channels"] = in;
  if (out != 1)
    config["out_channels"] = out;
  if (prewarm != 0)
    config["prewarm_samples"] = prewarm;
  // A null nested model leaves the key out entirely. ProbeConfig treats a missing key and a null
  // one alike.
  if (!nested.is_null())
    config["nested"] = std::move(nested);
  // The weight count in * out matches the check in ProbeConfig::create. For example, probe(2, 3)
  // gets six weights, and seed 7 gives every probe the same values for a given size.
  return model("FuzzProbe", std::move(config), weights(static_cast<std::size_t>(in * out), 7u));
}

void add_file_forms(std::vector<Seed>& seeds)
{
  add(seeds, "probe-minimal.zyl", probe(), true);
  // A 2-in, 3-out gain matrix with 100 samples of prewarm exercises the channel loops and Reset's
  // prewarm together.
  add(seeds, "probe-2in-3out-prewarm.zyl", probe(2, 3, nullptr, 100), true);
  {
    json m = probe();
    m["sample_rate"] = 48000;
    // A null input_level_dbu is marked as loading here, while a string loudness is refused further
    // down.
    m["metadata"] = {{"loudness", -18.5}, {"input_level_dbu", nullptr}, {"output_level_dbu", 12}, {"name", "x"}};
    add(seeds, "probe-metadata-rate.zyl", m, true);
  }
  {
    // Three probes sit under the outermost one, with prewarms 5 and 3 on the middle two.
    // ProbeModel::GetPrewarmSamples adds them along the chain: 0 + 5 + 3 + 0 = 8 samples for the
    // whole model.
    json inner = probe(1, 1, probe(1, 1, probe(), 3), 5);
    // A fractional rate is declared only on a nested model while the outermost file declares none,
    // and the seed must still load.
    inner["sample_rate"] = 44100.5;
    add(seeds, "probe-nested-3.zyl", probe(1, 1, inner), true);
  }
  // The seeds mark 0.5.0 through 0.7.1 as loading, including a form with leading zeros. The list
  // below marks versions on both sides of that span and malformed strings as refused.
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
    // Without the "empty" substitute, the empty version would produce the name version-bad-.zyl.
    add(seeds, std::string("version-bad-") + (version[0] ? version : "empty") + ".zyl", m, false);
  }
  {
    json m = probe();
    m["version"] = 7;
    add(seeds, "version-number.zyl", m, false);
  }
  {
    json m = probe();
    // A lone true is marked as loading in place of the one weight a 1x1 probe needs. The same m is
    // then reused: two weights is the wrong count, and a string or a null is the wrong type.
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
    // The registered name is FuzzProbe, so this lower-case spelling is expected to be refused:
    // names are matched case by case.
    m["architecture"] = "fuzzprobe";
    add(seeds, "architecture-case.zyl", m, false);
    m["architecture"] = 3;
    add(seeds, "architecture-number.zyl", m, false);
  }
  // Each required top-level key is removed in turn from a fresh probe, giving four seeds.
  for (const char* key : {"version", "architecture", "config", "weights"})
  {
    json m = probe();
    m.erase(key);
    add(seeds, std::string("missing-") + key + ".zyl", m, false);
  }
  // minimal is the compact dump, which ends in "}". The lambdas below drop that last byte and
  // append an "extra" member before closing the object again.
  const std::string minimal = probe().dump();
  // Text after the closing brace is marked as loading, and so is a leading byte order mark; a
  // cut-off mark (utf8-bom-cut.zyl) is refused.
  add_text(seeds, "trailing-text.zyl", minimal + " trailing {", true);
  add_text(seeds, "bom.zyl", "\xEF\xBB\xBF" + minimal, true);
  add_text(seeds, "empty.zyl", "", false);
  // Half of the text always ends inside the object, so the parse cannot finish.
  add_text(seeds, "truncated.zyl", minimal.substr(0, minimal.size() / 2), false);
  add_text(seeds, "root-array.zyl", "[" + minimal + "]", false);
  add_text(seeds, "root-empty-object.zyl", "{}", false);
  // Nesting just inside and just beyond the reader's depth limit.
  const auto nested = [&](std::size_t depth) {
    // depth opening brackets are followed by depth closing ones, placed inside the root object.
    // The root object is one level of its own, which is why the seed at the limit uses
    // kMaxJsonNestingDepth - 1 arrays.
    return minimal.substr(0, minimal.size() - 1) + ",\"extra\":" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  add_text(seeds, "nesting-at-limit.zyl", nested(zyl::kMaxJsonNestingDepth - 1), true);
  add_text(seeds, "nesting-over-limit.zyl", nested(zyl::kMaxJsonNestingDepth), false);
  // Strings, keys and numbers at the reader's length bound and one byte past it.
  const auto with_extra = [&](const std::string& text) {
    return minimal.substr(0, minimal.size() - 1) + ",\"extra\":" + text + "}";
  };
  // The limit counts the string's content without its quotes: the at-limit seed has exactly
  // kMaxJsonTokenBytes letters, and the seeds after it have one more.
  const std::string longest(zyl::kMaxJsonTokenBytes, 'a');
  add_text(seeds, "string-at-limit.zyl", with_extra("\"" + longest + "\""), true);
  add_text(seeds, "string-over-limit.zyl", with_extra("\"" + longest + "a\""), false);
  add_text(seeds, "key-over-limit.zyl", with_extra("{\"" + longest + "a\":0}"), false);
  // This string is never closed, so the length bound has to trip before the input runs out.
  add_text(seeds, "string-unclosed-over-limit.zyl", with_extra("\"" + longest + "a"), false);
  // "0." plus kMaxJsonTokenBytes - 2 sevens is exactly kMaxJsonTokenBytes bytes long; the next
  // seed adds one more seven.
  add_text(seeds, "number-at-limit.zyl", with_extra("0." + std::string(zyl::kMaxJsonTokenBytes - 2, '7')), true);
  add_text(seeds, "number-over-limit.zyl", with_extra("0." + std::string(zyl::kMaxJsonTokenBytes - 1, '7')), false);
  // Many small values under a key the reader ignores: the shapes that the
  // document's counts of values and of arrays, objects, strings and keys
  // bound (the bounds themselves are far beyond an input the fuzzer runs).
  const auto many = [&](const char* name, const std::string& item)
  {
    // The list starts with one item and appends 1999 more, each behind a comma: 2000 items in all.
    std::string items = item;
    for (int i = 1; i < 2000; ++i)
      items += "," + item;
    add_text(seeds, name, minimal.substr(0, minimal.size() - 1) + ",\"extra\":[" + items + "]}", true);
  };
  many("many-zeros.zyl", "0");
  many("many-empty-arrays.zyl", "[]");
  many("many-empty-objects.zyl", "{}");
  many("many-empty-strings.zyl", "\"\"");
  // Each of the 2000 objects holds four keys, one of them an empty object, which raises the counts
  // of keys and objects together.
  many("many-keys.zyl", "{\"a\":0,\"b\":1,\"c\":2,\"d\":{}}");
}


// ---------------------------------------------------------------------------
// "WaveNet", from the shared builder (builders/wavenet.h).

namespace wb = zyl_builders::wavenet;
using ArraySpec = wb::LayerArray;
using HeadSpec = wb::Head;
using wb::Gating;

using wb::Film;

// A model and the seed of its weights. The builder's defaults make the tiny
// model: one array of two channels, kernel 2, dilations 1 and 2, Tanh.
struct WaveNetSpec : wb::Model
{
  // Each spec carries its own weight seed; the blocks below set a distinct one where they build a
  // model.
  std::uint32_t seed = 1;
};

json wavenet(const WaveNetSpec& w, std::ptrdiff_t extra_weights = 0)
{
  // extra_weights goes straight to the builder. The near-miss seeds pass -1 and 1 to make a list
  // one short or one long.
  return wb::seeded_model_file(w, w.seed, 1.0, no_rate(), 3, extra_weights);
}

// Two arrays of ten layers each, sixteen and eight channels: the size of a
// typical full-quality model.
WaveNetSpec standard_wavenet()
{
  WaveNetSpec w;
  // Only the wb::Model base is overwritten, which leaves the seed member for the next lines to
  // set.
  static_cast<wb::Model&>(w) = wb::standard_model();
  w.head_scale = 0.5;
  w.seed = 11;
  return w;
}

void add_wavenet_forms(std::vector<Seed>& seeds)
{
  if (!registered("WaveNet"))
    return;

  // The default spec is the tiny model, and it is the base for every near-miss below.
  const WaveNetSpec tiny;
  add(seeds, "wavenet-tiny.zyl", wavenet(tiny), true);
  add(seeds, "wavenet-standard.zyl", wavenet(standard_wavenet()), true);

  {
    // Every layer option at once: per-layer gating, FiLM everywhere, 1x1
    // projections with groups, the object head form, activations with
    // parameters.
    WaveNetSpec w;
    ArraySpec a;
    a.channels = 4;
    a.bottleneck = 2;
    a.dilations = {1, 3, 2};
    a.kernel_sizes = {2, 3, 1};
    // Each per-layer list has three entries, matching the three dilations and kernel sizes of this
    // array.
    a.activation = json::array({"ReLU", json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}},
                                json{{"type", "LeakyHardtanh"}, {"max_val", 2}}});
    a.gating = {Gating::None, Gating::Gated, Gating::Blended};
    a.secondary_activation = json::array({"Tanh", "Sigmoid", json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.3}}}});
    a.head_object = true;
    a.head_size = 2;
    a.head_kernel = 2;
    a.head_dilation = 2;
    a.head_bias = true;
    a.groups_input = 2;
    a.layer1x1_groups = 2;
    a.head1x1_active = true;
    a.head1x1_out = 2;
    a.head1x1_groups = 2;
    // All eight FiLM slots are switched on; the second flag is true on even slots only, so both
    // settings occur.
    for (int f = 0; f < 8; ++f)
      a.films[static_cast<std::size_t>(f)] = Film{true, f % 2 == 0, 1};
    ArraySpec b;
    // b's input_size equals a's channels (4) and its channels equal a's head_size (2).
    // wavenet-array-link.zyl below breaks the second of these and is refused.
    b.input_size = 4;
    b.channels = 2;
    b.head_size = 1;
    b.kernel_sizes = {2};
    b.dilations = {4};
    b.activation = "Hardswish";
    b.gated = false;
    w.arrays = {a, b};
    w.seed = 3;
    add(seeds, "wavenet-all-options.zyl", wavenet(w), true);
  }
  {
    WaveNetSpec w;
    w.arrays[0].head_size = 3;
    w.arrays[0].gated = true;
    w.arrays[0].activation = "Softsign";
    // Assigning a Head turns on the post-head stage. Its three kernel sizes and its PReLU
    // activation are then edited in place.
    w.head = HeadSpec{};
    w.head->kernel_sizes = {2, 1, 3};
    w.head->activation = json{{"type", "PReLU"}, {"negative_slope", 0.05}};
    w.seed = 4;
    add(seeds, "wavenet-post-head.zyl", wavenet(w), true);
    // The same spec is reused with in_channels_key off and one kernel, and it must still load.
    w.head->in_channels_key = false;
    w.head->kernel_sizes = {1};
    add(seeds, "wavenet-post-head-implicit.zyl", wavenet(w), true);
  }
  {
    // A condition model with two outputs conditions every layer.
    WaveNetSpec condition;
    // A head size of 2 gives the condition model two outputs, which matches condition_size = 2 on
    // the conditioned array.
    condition.arrays[0].head_size = 2;
    condition.arrays[0].activation = "Fasttanh";
    condition.seed = 5;
    json conditionModel = wavenet(condition);
    conditionModel["sample_rate"] = 48000;
    WaveNetSpec w;
    w.arrays[0].condition_size = 2;
    w.arrays[0].activation = "SiLU";
    // The third FiLM slot is given a third field of 2, unlike the 1 used in the all-options seed.
    w.arrays[0].films[2] = Film{true, true, 2};
    w.condition_dsp = conditionModel;
    w.seed = 6;
    json m = wavenet(w);
    m["sample_rate"] = 48000;
    add(seeds, "wavenet-condition.zyl", m, true);
    // The condition model still declares 48000 while the outer file now declares no rate, and that
    // pairing must be refused.
    m.erase("sample_rate");
    add(seeds, "wavenet-condition-rate-mismatch.zyl", m, false);
  }
  {
    // Depthwise dilated convolutions, two input channels.
    WaveNetSpec w;
    w.in_channels = 2;
    w.arrays[0].input_size = 2;
    w.arrays[0].condition_size = 2;
    w.arrays[0].channels = 4;
    // groups_input equal to channels (4) makes each dilated convolution depthwise;
    // groups_input_mixin 2 splits the two inputs.
    w.arrays[0].groups_input = 4;
    w.arrays[0].groups_input_mixin = 2;
    w.arrays[0].layer1x1_active = false;
    w.arrays[0].activation = "Hardtanh";
    w.arrays[0].kernel_size_list = true;
    w.arrays[0].head_size = 2;
    w.seed = 8;
    add(seeds, "wavenet-depthwise-stereo.zyl", wavenet(w), true);
  }

  {
    // The longest receptive field the runtime accepts (1 + 65536 + 65535
    // samples), and one sample more.
    WaveNetSpec w;
    // The tiny array's kernel is 2, so each layer adds its dilation to the field: 1 + 65536 +
    // 65535 = 131072 samples. The second pair adds one more sample and must be refused.
    w.arrays[0].dilations = {65536, 65535};
    add(seeds, "wavenet-receptive-field-limit.zyl", wavenet(w), true);
    w.arrays[0].dilations = {65536, 65536};
    add(seeds, "wavenet-receptive-field-beyond.zyl", wavenet(w), false);
  }

  {
    // One layer of one channel whose long kernel costs per tap what a wide
    // layer does: the longest one whose sample's work fits, and one tap more;
    // then two just inside, chained, together beyond.
    const auto narrow = [](int taps)
    {
      WaveNetSpec w;
      // A single channel and a single dilation of 1 leave the kernel length as the only thing that
      // grows.
      w.arrays[0].channels = 1;
      w.arrays[0].kernel_sizes = {taps};
      w.arrays[0].dilations = {1};
      return wavenet(w);
    };
    // The limit seed is heavy, so make_seeds never plays it; the next one, one tap longer, must be
    // refused at load.
    add_heavy(seeds, "wavenet-narrow-kernel-limit.zyl", narrow(1138));
    add(seeds, "wavenet-narrow-kernel-beyond.zyl", narrow(1139), false);
    // The chained pair needs both Sequential and WaveNet, so it is skipped when only WaveNet is
    // registered.
    if (registered("Sequential"))
    {
      add_heavy(seeds, "sequential-narrow-wavenets-limit.zyl",
                zyl_builders::sequential::model_file({narrow(566), narrow(566)}, no_rate()));
      add(seeds, "sequential-narrow-wavenets-beyond.zyl",
          zyl_builders::sequential::model_file({narrow(569), narrow(569)}, no_rate()), false);
    }
  }

  // Near-misses, each one step from a valid file.
  add(seeds, "wavenet-weights-short.zyl", wavenet(tiny, -1), false);
  // The builder's extra weight makes the list one too long for the tiny model.
  add(seeds, "wavenet-weights-long.zyl", wavenet(tiny, 1), false);
  const json base = wavenet(tiny);
  // The second argument is the first layer array inside the config. Edits that replace the whole
  // config or its layers leave that argument unused.
  const auto variant = [&](const std::string& name, const auto& edit) {
    json m = base;
    edit(m["config"], m["config"]["layers"][0]);
    add(seeds, "wavenet-" + name + ".zyl", m, false);
  };
  // Every variant starts from a fresh copy of base, and every one is marked as refused.
  variant("no-head-scale", [](json& c, json&) { c.erase("head_scale"); });
  variant("no-layers", [](json& c, json&) { c["layers"] = json::array(); });
  variant("layers-number", [](json& c, json&) { c["layers"] = 5; });
  variant("config-array", [](json& c, json&) { c = json::array(); });
  variant("both-kernel-keys", [](json&, json& a) { a["kernel_sizes"] = {2, 2}; });
  variant("no-kernel", [](json&, json& a) { a.erase("kernel_size"); });
  variant("kernel-list-short", [](json&, json& a) {
    a.erase("kernel_size");
    a["kernel_sizes"] = {2};
  });
  // Gating names are matched by exact spelling: "gated" is accepted elsewhere, while "GATED" is
  // refused.
  variant("gating-upper", [](json&, json& a) { a["gating_mode"] = "GATED"; });
  variant("gating-list-short", [](json&, json& a) { a["gating_mode"] = {"gated"}; });
  variant("secondary-short", [](json&, json& a) {
    a["gating_mode"] = {"gated", "none"};
    a["secondary_activation"] = json::array();
  });
  // "Tanh" is the builder's spelling; this lower-case form must be refused.
  variant("activation-unknown", [](json&, json& a) { a["activation"] = "tanh"; });
  variant("activation-no-type", [](json&, json& a) { a["activation"] = json::object(); });
  variant("film-true", [](json&, json& a) { a["conv_pre_film"] = true; });
  variant("layer1x1-film", [](json&, json& a) {
    a["layer1x1"] = {{"active", false}, {"groups", 1}};
    a["layer1x1_post_film"] = {{"shift", false}};
  });
  variant("layer1x1-no-groups", [](json&, json& a) { a["layer1x1"] = {{"active", true}}; });
  variant("head1x1-no-out", [](json&, json& a) { a["head1x1"] = {{"active", true}, {"groups", 1}}; });
  variant("legacy-head-no-bias", [](json&, json& a) { a.erase("head_bias"); });
  variant("head-kernel-zero", [](json&, json& a) {
    a.erase("head_size");
    a["head"] = {{"out_channels", 1}, {"kernel_size", 0}, {"bias", false}};
  });
  variant("no-channels", [](json&, json& a) { a.erase("channels"); });
  variant("no-dilations", [](json&, json& a) { a.erase("dilations"); });
  variant("empty-dilations", [](json&, json& a) { a["dilations"] = json::array(); });
  // With the tiny array's two channels, a group count of 3 cannot divide them.
  variant("groups-indivisible", [](json&, json& a) { a["groups_input"] = 3; });
  variant("bottleneck-no-layer1x1", [](json&, json& a) {
    a["bottleneck"] = 4;
    a["layer1x1"] = {{"active", false}, {"groups", 1}};
  });
  variant("post-head-in-channels", [](json& c, json&) {
    c["head"] = {{"in_channels", 2}, {"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {1}},
                 {"activation", "ReLU"}};
  });
  variant("post-head-no-kernels", [](json& c, json&) {
    c["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()}, {"activation", "ReLU"}};
  });
  {
    WaveNetSpec w;
    ArraySpec second;
    second.input_size = 2;
    second.channels = 2; // the first array's head size is 1
    w.arrays.push_back(second);
    add(seeds, "wavenet-array-link.zyl", wavenet(w), false);
  }
}

// ---------------------------------------------------------------------------
// "Linear", "ConvNet" and "LSTM", from their builders (builders/linear.h,
// builders/convnet.h, builders/lstm.h), with three-decimal seeded weights.

json linear(const zyl_builders::linear::Model& m, std::uint32_t seed)
{
  // The three wrappers fix the weight scale, the missing rate and three decimals, so each call
  // differs only by its spec and seed.
  return zyl_builders::linear::model_file(m, seed, 1.0, no_rate(), 3);
}

json convnet(const zyl_builders::convnet::Model& m, std::uint32_t seed)
{
  return zyl_builders::convnet::model_file(m, seed, 1.0, no_rate(), 3);
}

json lstm(const zyl_builders::lstm::Model& m, std::uint32_t seed)
{
  return zyl_builders::lstm::model_file(m, seed, 1.0, no_rate(), 3);
}

// An empty implementation string is passed through to the builder as it stands.
zyl_builders::linear::Model linear_spec(int taps, bool bias, int in = 1, int out = 1, std::string implementation = {})
{
  zyl_builders::linear::Model m;
  m.receptive_field = taps;
  m.bias = bias;
  m.in_channels = in;
  m.out_channels = out;
  m.implementation = std::move(implementation);
  return m;
}

zyl_builders::lstm::Model lstm_spec(int layers, int hidden, int input_size = 1, int in = 1, int out = 1)
{
  zyl_builders::lstm::Model m;
  m.num_layers = layers;
  m.hidden_size = hidden;
  m.input_size = input_size;
  m.in_channels = in;
  m.out_channels = out;
  return m;
}

void add_linear_forms(std::vector<Seed>& seeds)
{
  if (!registered("Linear"))
    return;
  // The seeds below name implementations in several spellings, each marked to load: direct, fft,
  // partitioned_fft, legacy, Partitioned-FFT and auto. "fftw" and a number are refused.
  add(seeds, "linear-direct-bias.zyl", linear(linear_spec(8, true, 1, 1, "direct"), 21), true);
  add(seeds, "linear-fft.zyl", linear(linear_spec(40, false, 1, 1, "fft"), 22), true);
  // Just past the direct path's tap limit: the automatic choice is the FFT engine.
  add(seeds, "linear-auto-fft.zyl", linear(linear_spec(1025, false), 23), true);
  add(seeds, "linear-one-to-two.zyl", linear(linear_spec(6, true, 1, 2, "partitioned_fft"), 24), true);
  add(seeds, "linear-two-to-one.zyl", linear(linear_spec(6, true, 2, 1, "legacy"), 25), true);
  add(seeds, "linear-stereo.zyl", linear(linear_spec(5, true, 2, 2, "Partitioned-FFT"), 26), true);
  {
    json m = linear(linear_spec(3, false, 1, 1, "auto"), 27);
    m["sample_rate"] = 44100;
    add(seeds, "linear-rate-44100.zyl", m, true);
  }
  {
    // A weight list of zeros, in the fewest bytes a weight takes.
    json m = linear(linear_spec(4000, false), 29);
    // 4000 taps with no bias need 4000 weights. Rebuilding the list as integer zeros keeps the
    // count while spending one digit and a comma per weight.
    m["weights"] = json::array();
    for (int i = 0; i < 4000; ++i)
      m["weights"].push_back(0);
    add(seeds, "linear-zeros.zyl", m, true);
  }

  // The base for the near-misses has four taps, a bias and two outputs.
  const json base = linear(linear_spec(4, true, 1, 2), 28);
  add(seeds, "linear-weights-short.zyl", with_extra_weights(base, -1), false);
  add(seeds, "linear-weights-long.zyl", with_extra_weights(base, 1), false);
  const auto variant = [&](const std::string& name, bool loads, const auto& edit) {
    add_variant(seeds, "linear", base, name, loads, edit);
  };
  // The base has one input and two outputs, and this pair of counts is marked as refused.
  variant("channels-2-3", false, [](json& c, json&) {
    c["in_channels"] = 2;
    c["out_channels"] = 3;
  });
  variant("implementation-unknown", false, [](json& c, json&) { c["implementation"] = "fftw"; });
  variant("implementation-number", false, [](json& c, json&) { c["implementation"] = 2; });
  variant("no-bias", false, [](json& c, json&) { c.erase("bias"); });
  variant("bias-number", false, [](json& c, json&) { c["bias"] = 1; });
  variant("no-receptive-field", false, [](json& c, json&) { c.erase("receptive_field"); });
  // A negative and a huge receptive field are refused; the huge one is written as a double.
  variant("receptive-field-negative", false, [](json& c, json&) { c["receptive_field"] = -4; });
  variant("receptive-field-huge", false, [](json& c, json&) { c["receptive_field"] = 1e12; });
  // Declared rates: the ends of what hosts run load, beyond them are refused.
  variant("rate-1000", true, [](json&, json& m) { m["sample_rate"] = 1000; });
  variant("rate-768000", true, [](json&, json& m) { m["sample_rate"] = 768000; });
  variant("rate-999", false, [](json&, json& m) { m["sample_rate"] = 999.5; });
  variant("rate-2147483647", false, [](json&, json& m) { m["sample_rate"] = 2147483647; });
  variant("rate-1e40", false, [](json&, json& m) { m["sample_rate"] = 1e40; });
}

void add_convnet_forms(std::vector<Seed>& seeds)
{
  if (!registered("ConvNet"))
    return;
  // This four-channel, two-block model is the base for the ConvNet near-misses, under a different
  // weight seed.
  zyl_builders::convnet::Model small;
  small.channels = 4;
  small.dilations = {1, 2};
  add(seeds, "convnet-small.zyl", convnet(small, 31), true);
  {
    zyl_builders::convnet::Model m;
    m.channels = 4;
    m.dilations = {1, 2, 4};
    m.batchnorm = true;
    m.activation = "ReLU";
    add(seeds, "convnet-batchnorm.zyl", convnet(m, 32), true);
  }
  {
    zyl_builders::convnet::Model m;
    m.channels = 4;
    m.dilations = {1, 3};
    m.groups = 2;
    m.in_channels = 2;
    m.out_channels = 2;
    m.activation = {{"type", "LeakyReLU"}, {"negative_slope", 0.05}};
    add(seeds, "convnet-groups-stereo.zyl", convnet(m, 33), true);
    // m is reused: four groups with four inputs over four channels makes each block depthwise, now
    // with batch norm.
    m.batchnorm = true;
    m.groups = 4;
    m.in_channels = 4;
    m.activation = "Hardswish";
    add(seeds, "convnet-depthwise-batchnorm.zyl", convnet(m, 34), true);
  }
  {
    zyl_builders::convnet::Model m;
    m.channels = 8;
    m.dilations = {1, 2, 4, 8, 16, 32};
    m.batchnorm = true;
    m.activation = "Softsign";
    add(seeds, "convnet-eight-channels.zyl", convnet(m, 35), true);
  }

  {
    // One wide block over the longest span: the widest whose prewarm fits,
    // and one channel more.
    zyl_builders::convnet::Model m;
    m.dilations = {131071};
    // 417 channels over a single 131071-sample dilation is heavy and loads; 418 channels with the
    // same seed must be refused.
    m.channels = 417;
    add_heavy(seeds, "convnet-wide-prewarm-limit.zyl", convnet(m, 38));
    m.channels = 418;
    add(seeds, "convnet-wide-prewarm-beyond.zyl", convnet(m, 38), false);
  }

  const json base = convnet(small, 36);
  add(seeds, "convnet-weights-short.zyl", with_extra_weights(base, -1), false);
  add(seeds, "convnet-weights-long.zyl", with_extra_weights(base, 1), false);
  const auto variant = [&](const std::string& name, bool loads, const auto& edit) {
    add_variant(seeds, "convnet", base, name, loads, edit);
  };
  variant("groups-indivisible", false, [](json& c, json&) { c["groups"] = 3; });
  variant("groups-zero", false, [](json& c, json&) { c["groups"] = 0; });
  variant("no-batchnorm", false, [](json& c, json&) { c.erase("batchnorm"); });
  variant("batchnorm-number", false, [](json& c, json&) { c["batchnorm"] = 1; });
  variant("no-activation", false, [](json& c, json&) { c.erase("activation"); });
  variant("activation-unknown", false, [](json& c, json&) { c["activation"] = "relu"; });
  variant("empty-dilations", false, [](json& c, json&) { c["dilations"] = json::array(); });
  variant("negative-dilation", false, [](json& c, json&) { c["dilations"] = {1, -2}; });
  variant("dilations-number", false, [](json& c, json&) { c["dilations"] = 2; });
  // A dilation of 131072 plus 1 is marked as refused, as is the second WaveNet pair above.
  variant("receptive-field-beyond", false, [](json& c, json&) { c["dilations"] = {131072, 1}; });
  variant("zero-out-channels", false, [](json& c, json&) { c["out_channels"] = 0; });
  {
    // A batch norm whose variance plus epsilon is zero: an infinite scale.
    zyl_builders::convnet::Model m;
    m.channels = 2;
    m.dilations = {1};
    m.batchnorm = true;
    json broken = convnet(m, 37);
    // With two channels the layout from the weight index 4 onward is means at 4 and 5, variances
    // at 6 and 7, weights at 8 and 9, biases at 10 and 11, and epsilon at 12.
    const std::size_t norm = 4; // after the block's 2 x 2 taps: means, variances, weights, biases, epsilon
    // Index 6 is the first variance and index 12 is epsilon, so for the first channel variance
    // plus epsilon is 0 + 0 = 0.
    broken["weights"][norm + 2] = 0.0;
    broken["weights"][norm + 8] = 0.0;
    add(seeds, "convnet-batchnorm-zero-variance.zyl", broken, false);
    // Epsilon stays 0, so the first channel's sum is now -1.0, and that seed must be refused as
    // well.
    broken["weights"][norm + 2] = -1.0;
    add(seeds, "convnet-batchnorm-negative-variance.zyl", broken, false);
  }
}

void add_lstm_forms(std::vector<Seed>& seeds)
{
  if (!registered("LSTM"))
    return;
  add(seeds, "lstm-small.zyl", lstm(lstm_spec(1, 4), 41), true);
  add(seeds, "lstm-two-layers.zyl", lstm(lstm_spec(2, 3), 42), true);
  // Three inputs, two of them fed: the third stays silent.
  add(seeds, "lstm-input-size-3-stereo.zyl", lstm(lstm_spec(1, 3, 3, 2, 2), 43), true);
  // No layers: the input passes through, the head's weights are still read.
  add(seeds, "lstm-no-layers.zyl", lstm(lstm_spec(0, 2), 44), true);
  {
    json m = lstm(lstm_spec(1, 2), 45);
    m["sample_rate"] = 8000;
    add(seeds, "lstm-rate-8000.zyl", m, true);
  }

  // The most layers, and one more.
  add(seeds, "lstm-layers-limit.zyl", lstm(lstm_spec(32, 2), 47), true);
  add(seeds, "lstm-layers-beyond.zyl", lstm(lstm_spec(33, 2), 47), false);
  {
    // Half a second at 768 kHz: the widest layer whose prewarm fits, and one
    // unit more.
    json m = lstm(lstm_spec(1, 16), 48);
    // The rate is set after building, because the wrappers always build a file with no rate. A
    // faster declared rate means more prewarm samples, which is what this limit and the seed
    // beyond it test.
    m["sample_rate"] = 768000;
    add_heavy(seeds, "lstm-prewarm-limit.zyl", m);
    m = lstm(lstm_spec(1, 17), 48);
    m["sample_rate"] = 768000;
    add(seeds, "lstm-prewarm-beyond.zyl", m, false);
  }

  // The base has one layer, two hidden units, one input and two outputs.
  const json base = lstm(lstm_spec(1, 2, 1, 1, 2), 46);
  add(seeds, "lstm-weights-short.zyl", with_extra_weights(base, -1), false);
  // Floats after the head are ignored.
  add(seeds, "lstm-weights-long.zyl", with_extra_weights(base, 2), true);
  const auto variant = [&](const std::string& name, bool loads, const auto& edit) {
    add_variant(seeds, "lstm", base, name, loads, edit);
  };
  // An in_channels of 2 is larger than the base's input_size of 1.
  variant("in-channels-above-input-size", false, [](json& c, json&) { c["in_channels"] = 2; });
  variant("no-hidden-size", false, [](json& c, json&) { c.erase("hidden_size"); });
  variant("no-num-layers", false, [](json& c, json&) { c.erase("num_layers"); });
  variant("hidden-size-string", false, [](json& c, json&) { c["hidden_size"] = "2"; });
  variant("hidden-size-negative", false, [](json& c, json&) { c["hidden_size"] = -2; });
  variant("layers-beyond", false, [](json& c, json&) { c["num_layers"] = 5000; });
  variant("zero-out-channels", false, [](json& c, json&) { c["out_channels"] = 0; });
  variant("input-size-huge", false, [](json& c, json&) {
    // input_size is set to INT32_MAX while hidden_size is 0, so the size has to be refused without
    // relying on a large hidden layer.
    c["input_size"] = 2147483647;
    c["hidden_size"] = 0;
  });
  variant("input-size-beyond", false, [](json& c, json&) { c["input_size"] = 300000000; });
  variant("hidden-size-beyond", false, [](json& c, json&) { c["hidden_size"] = 4097; });
  // Thousands of empty layers, refused before their prewarm at 768 kHz.
  variant("prewarm-too-long", false, [](json& c, json& m) {
    c["num_layers"] = 4096;
    c["hidden_size"] = 0;
    m["sample_rate"] = 768000;
  });
}

// ---------------------------------------------------------------------------
// Composites: chains, containers and slimmable WaveNets, nesting every
// architecture built here.

json slimmable(json wavenet_model, std::size_t array, json allowed = nullptr)
{
  // slice_channels_uniform is the method that loads; "uniform" is refused further down.
  json slim = {{"method", "slice_channels_uniform"}};
  if (!allowed.is_null())
    slim["kwargs"] = {{"allowed_channels", std::move(allowed)}};
  // array picks which layer array gets the slimmable object. An array without allowed_channels
  // gets no kwargs at all.
  wavenet_model["config"]["layers"][array]["slimmable"] = std::move(slim);
  return wavenet_model;
}

json sequential(std::vector<json> models)
{
  return zyl_builders::sequential::model_file(std::move(models), no_rate());
}

json container(std::vector<std::pair<double, json>> submodels)
{
  return zyl_builders::container::model_file(std::move(submodels), no_rate());
}

void add_composite_forms(std::vector<Seed>& seeds)
{
  if (!registered("Sequential") || !registered("SlimmableContainer") || !registered("WaveNet"))
    return;
  const json tiny = wavenet(WaveNetSpec{});
  WaveNetSpec wide_spec;
  wide_spec.arrays[0].channels = 4;
  wide_spec.seed = 12;
  const json wide = wavenet(wide_spec);
  // The allowed list {1, 2, 4} rises strictly and ends at the array's four channels. The refused
  // forms below repeat an entry or start at zero.
  const json slim = slimmable(wide, 0, {1, 2, 4});
  // The first array of the standard model gets no allowed list; the second, with eight channels,
  // gets {2, 4, 8}.
  const json slim_standard = slimmable(slimmable(wavenet(standard_wavenet()), 0), 1, {2, 4, 8});

  add(seeds, "wavenet-slimmable.zyl", slim, true);
  add(seeds, "wavenet-slimmable-standard.zyl", slim_standard, true);
  add(seeds, "sequential-two.zyl", sequential({tiny, slim}), true);
  // A 1-in, 2-out probe feeds a 2-in, 1-out one. Feeding the 2-out probe into tiny (one input) is
  // refused below.
  add(seeds, "sequential-channel-link.zyl", sequential({probe(1, 2), probe(2, 1)}), true);
  // Pairs hold a value and a model. The loading forms list values in rising order and end at 1.0;
  // the refused ones are out of order, end below 1.0, or have a child with two outputs.
  add(seeds, "container-two.zyl", container({{0.5, tiny}, {1.0, slim}}), true);
  add(seeds, "sequential-nested.zyl",
      sequential({sequential({probe(), tiny}), container({{0.3, sequential({tiny})}, {1.0, wide}}), slim}), true);
  // Composites nested as deep as the document's depth bound lets them, each
  // level reading the one below in place.
  {
    json chain = probe();
    json boxes = probe();
    // 20 Sequential levels around a probe is marked as loading, and one more level
    // (sequential-nested-too-deep) as refused; containers are nested to 15 levels.
    for (int level = 0; level < 20; ++level)
      chain = sequential({chain});
    for (int level = 0; level < 15; ++level)
      boxes = container({{1.0, boxes}});
    add(seeds, "sequential-nested-20-deep.zyl", chain, true);
    add(seeds, "container-nested-15-deep.zyl", boxes, true);
    add(seeds, "sequential-nested-too-deep.zyl", sequential({chain}), false);
  }

  if (registered("Linear") && registered("LSTM") && registered("ConvNet"))
  {
    // Every architecture as a child: a chain of a Linear, an LSTM and a
    // ConvNet, containers of them, and an LSTM conditioning a WaveNet.
    const json response = linear(linear_spec(4, true), 51);
    const json recurrent = lstm(lstm_spec(1, 3), 52);
    zyl_builders::convnet::Model small;
    small.channels = 2;
    small.dilations = {1, 2};
    const json convolutional = convnet(small, 53);
    add(seeds, "sequential-linear-lstm-convnet.zyl", sequential({response, recurrent, convolutional}), true);
    add(seeds, "sequential-stereo-linear-lstm.zyl",
        sequential({linear(linear_spec(3, false, 1, 2), 54), lstm(lstm_spec(1, 2, 2, 2, 1), 55)}), true);
    add(seeds, "container-lstm-convnet.zyl", container({{0.4, recurrent}, {1.0, sequential({response, convolutional})}}),
        true);
    WaveNetSpec w;
    // An LSTM with two outputs matches condition_size 2. Raising it to 3 below, with the same
    // condition model, must be refused.
    w.arrays[0].condition_size = 2;
    w.condition_dsp = lstm(lstm_spec(1, 3, 1, 1, 2), 56);
    w.seed = 57;
    add(seeds, "wavenet-lstm-condition.zyl", wavenet(w), true);
    w.condition_dsp = sequential({response, lstm(lstm_spec(2, 2, 1, 1, 2), 58)});
    add(seeds, "wavenet-chain-condition.zyl", wavenet(w), true);
    w.arrays[0].condition_size = 3;
    add(seeds, "wavenet-lstm-condition-size-mismatch.zyl", wavenet(w), false);
    // An LSTM with two outputs feeding the one-input Linear is refused.
    add(seeds, "sequential-lstm-two-out-to-linear.zyl",
        sequential({lstm(lstm_spec(1, 2, 1, 1, 2), 59), response}), false);

    // Two LSTMs prewarming half a second at 768 kHz each: either alone is
    // inside the prewarm bound, the chain (twice the samples through both) is not.
    json fast = lstm(lstm_spec(1, 64), 60);
    fast["sample_rate"] = 768000;
    add(seeds, "sequential-lstm-prewarm-chain.zyl", sequential({fast, fast}), false);
    // A container builds every submodel, the one it does not play included.
    json huge = recurrent;
    // The huge input size sits in the container's first entry at 0.5 and must be refused even so.
    huge["config"]["input_size"] = 2147483647;
    huge["config"]["hidden_size"] = 0;
    add(seeds, "container-inactive-lstm-input-size-huge.zyl", container({{0.5, huge}, {1.0, recurrent}}), false);
  }

  add(seeds, "wavenet-slimmable-unsorted.zyl", slimmable(wide, 0, {2, 2, 4}), false);
  add(seeds, "wavenet-slimmable-entry-zero.zyl", slimmable(wide, 0, {0, 4}), false);
  {
    json m = slim;
    m["config"]["layers"][0]["slimmable"]["method"] = "uniform";
    add(seeds, "wavenet-slimmable-method.zyl", m, false);
  }
  {
    // A Sequential is marked as refused when it carries weights of its own.
    json m = sequential({tiny});
    m["weights"] = {0.5};
    add(seeds, "sequential-weights.zyl", m, false);
  }
  add(seeds, "sequential-channel-mismatch.zyl", sequential({probe(1, 2), tiny}), false);
  add(seeds, "sequential-empty.zyl", sequential({}), false);
  {
    json rated = tiny;
    // Children that declare different rates, 44100 and 48000, must not chain.
    rated["sample_rate"] = 44100;
    json other = tiny;
    other["sample_rate"] = 48000;
    add(seeds, "sequential-rate-mismatch.zyl", sequential({rated, other}), false);
  }
  add(seeds, "container-unsorted.zyl", container({{1.0, tiny}, {0.5, tiny}}), false);
  add(seeds, "container-last-below-one.zyl", container({{0.5, tiny}}), false);
  add(seeds, "container-two-outputs.zyl", container({{1.0, probe(1, 2)}}), false);
}

// ---------------------------------------------------------------------------
// Bytes that are not UTF-8 where a refusal quotes them: the parser quotes the
// token it stopped in as the file holds it, so a key or a string value of
// such bytes reaches the message's text. And names whose control characters
// and NUL a message quotes.

void add_ill_formed_text_forms(std::vector<Seed>& seeds)
{
  // The architecture value "FuzzProbe" in minimal is the anchor for the substitutions below.
  const std::string minimal = probe().dump();
  const std::string name = "\"FuzzProbe\"";
  // find returns the first occurrence, which is the architecture's quoted value in the probe's
  // dump.
  const std::size_t at = minimal.find(name);
  // Replaces the quoted name with text inside new quotes, leaving the rest of the file as it
  // stands.
  const auto with_name = [&](const std::string& text)
  { return minimal.substr(0, at) + "\"" + text + "\"" + minimal.substr(at + name.size()); };
  const std::pair<const char*, std::string> sequences[] = {
    {"continuation", "\x80"},
    {"c0", "\xC0"},
    {"overlong-nul", "\xC0\x80"},
    {"c1", "\xC1\xBF"},
    {"e0-ascii", "\xE0" "A"},
    {"f0-ascii", "\xF0" "A"},
    {"overlong", "\xE0\x80\xAF"},
    {"surrogate", "\xED\xA0\x80"},
    {"beyond-10ffff", "\xF4\x90\x80\x80"},
    {"f5", "\xF5\x80\x80\x80"},
    {"ff", "\xFF"},
    {"cut", "\xE2\x82"},
  };
  for (const auto& [form, bytes] : sequences)
  {
    // The key form puts a new first member, whose key holds the bytes, before minimal's own
    // members by dropping minimal's opening brace. The value form appends the bytes to the
    // architecture name.
    add_text(seeds, std::string("utf8-key-") + form + ".zyl", "{\"" + bytes + "\":1," + minimal.substr(1), false);
    add_text(seeds, std::string("utf8-value-") + form + ".zyl", with_name("FuzzProbe" + bytes), false);
  }
  // Where a long token is cut for the message.
  add_text(seeds, "utf8-value-at-the-cut.zyl", with_name("FuzzProbe" + std::string(54, 'a') + "\xE2\x82"), false);
  // The probe's config dumps as "{}", the first such pair in minimal, so it is swapped for an
  // object whose one key holds the ill-formed bytes.
  add_text(seeds, "utf8-config-key.zyl",
           minimal.substr(0, minimal.find("{}")) + "{\"\xF0\x9F\x8E\":1}" + minimal.substr(minimal.find("{}") + 2),
           false);
  // Only the first two bytes of the three-byte mark are written before the text.
  add_text(seeds, "utf8-bom-cut.zyl", "\xEF\xBB" + minimal, false);
  // The escapes are written as JSON escapes, so the file itself is ASCII; only the parsed name
  // holds the control characters.
  add_text(seeds, "name-control-characters.zyl", with_name("FuzzProbe\\u001b[31m\\r\\u0007\\u009b"), false);
  add_text(seeds, "name-nul.zyl", with_name("FuzzProbe\\u0000Amp"), false);
}

} // namespace

std::vector<Seed> all_seeds()
{
  // A new vector on each call, filled in group order. make_seeds reports failures in this order,
  // and the dictionary's set of words does not depend on it.
  std::vector<Seed> seeds;
  add_file_forms(seeds);
  add_wavenet_forms(seeds);
  add_linear_forms(seeds);
  add_convnet_forms(seeds);
  add_lstm_forms(seeds);
  add_composite_forms(seeds);
  add_ill_formed_text_forms(seeds);
  return seeds;
}

} // namespace zyl_fuzz
