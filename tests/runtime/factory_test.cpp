/*
 * Tests the model factory through a gain architecture registered under "TestGain" in the real
 * registry, loaded by get_dsp from files, JSON objects and dspData records. The tests check what
 * each path records, which errors it raises and in what order, and how metadata and declared
 * sample rates reach the model. They also check how the prewarm-on-reset default reaches nested
 * models and is restored after a load, including a load that throws. GainConfig::create builds any
 * "child" through get_dsp, so a nested model exercises the factory recursively. The helpers build
 * model JSON, reach the concrete GainModel, run one sample and capture exception text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "model/get_dsp.h"
#include "model/zyl_file.h"
#include "support/temp_dir.h"

namespace
{
using json = nlohmann::json;

// A gain model registered through the real registry, as every architecture
// unit registers itself. Config: {"prewarm_samples": n, "child": <model object>}.
// The only weight is the gain; a child, when given, is built through the JSON
// form of get_dsp and runs after the gain.
class GainModel : public zyl::DSP
{
public:
  // One input and one output channel; rate is passed on to the base as the model's expected sample
  // rate, and the child is owned outright.
  GainModel(float gain, int prewarmSamples, std::unique_ptr<zyl::DSP> child, double rate)
  : zyl::DSP(1, 1, rate)
  , gain_(gain)
  , prewarmSamples_(prewarmSamples)
  , child_(std::move(child))
  {
  }
  // Applies the gain first, then lets the child rework the same output buffer in place, so gains
  // along a chain multiply: 2.0 through 0.5 and then a 3.0 child gives 3.0.
  void process(double** input, double** output, int n) override
  {
    // Counts every call, including those Reset makes while prewarming, which
    // LoadedModelPrewarmsOnReset reads.
    ++processCalls;
    for (int i = 0; i < n; ++i)
      output[0][i] = gain_ * input[0][i];
    if (child_)
      child_->process(output, output, n);
  }
  int GetPrewarmSamples() override { return prewarmSamples_; }
  // Forwards the setting to the child, so a load option applied at the top reaches every level of
  // nesting.
  void SetPrewarmOnReset(bool prewarm) override
  {
    zyl::DSP::SetPrewarmOnReset(prewarm);
    if (child_)
      child_->SetPrewarmOnReset(prewarm);
  }
  zyl::DSP* child() const { return child_.get(); }
  // Public so tests can read how many blocks were processed.
  int processCalls = 0;

private:
  float gain_;
  int prewarmSamples_;
  std::unique_ptr<zyl::DSP> child_;
};

class GainConfig : public zyl::ModelConfig
{
public:
  explicit GainConfig(json config)
  : config_(std::move(config))
  {
  }
  // Refuses any weight count but one with the exact text ErrorsAndTheirOrder expects. The child is
  // built here, so a child's parser error is thrown out of the parent's create (badBuild).
  std::unique_ptr<zyl::DSP> create(std::vector<float> weights, double rate) override
  {
    if (weights.size() != 1)
      throw std::runtime_error("TestGain: expected 1 weight, got " + std::to_string(weights.size()));
    std::unique_ptr<zyl::DSP> child;
    if (config_.contains("child"))
      child = zyl::get_dsp(config_["child"]);
    // A missing "prewarm_samples" key means no prewarm samples.
    return std::make_unique<GainModel>(weights[0], config_.value("prewarm_samples", 0), std::move(child), rate);
  }

private:
  json config_;
};

// The rate argument is ignored. A non-object config is refused, and "fail_in_parser" lets a test
// make the parser itself throw before any model exists.
std::unique_ptr<zyl::ModelConfig> createGainConfig(const json& config, double)
{
  if (!config.is_object())
    throw std::runtime_error("TestGain: config must be an object");
  if (config.value("fail_in_parser", false))
    throw std::runtime_error("TestGain: parser refused the config");
  return std::make_unique<GainConfig>(config);
}

// Registers at static initialisation, before any test runs; the registry later refuses a second
// registration under this name.
const zyl::ConfigParserRegistration registration("TestGain", createGainConfig);

// Every model is version 0.7.0 with a single weight; callers add "sample_rate" or "metadata", or
// overwrite keys, afterwards.
json gainModel(double gain, json config = json::object())
{
  return {{"version", "0.7.0"}, {"architecture", "TestGain"}, {"config", config}, {"weights", {gain}}};
}

// Throws rather than returning null, so a wrong model type fails the test with a message instead
// of crashing it.
GainModel& asGain(const std::unique_ptr<zyl::DSP>& model)
{
  auto* gain = dynamic_cast<GainModel*>(model.get());
  if (gain == nullptr)
    throw std::runtime_error("not a GainModel");
  return *gain;
}

// One-frame buffers on the stack: the model reads x and writes out through one-element channel
// arrays.
double processOne(zyl::DSP& model, double x)
{
  double out = 0.0;
  double* in[] = {&x};
  double* outs[] = {&out};
  model.process(in, outs, 1);
  return out;
}

// Gives the exception's text, or "<no error>" when nothing threw, so an EXPECT_EQ on the message
// also fails visibly when the call succeeds.
std::string errorOf(const std::function<void()>& f)
{
  try
  {
    f();
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "<no error>";
}

// A 0.5 gain with a 3.0 child, written to a file with a declared 44100 Hz rate: 2.0 * 0.5 * 3.0 =
// 3.0.
TEST(GetDsp, LoadsAFileEndToEnd)
{
  zyl_test::TempDir dir;
  json j = gainModel(0.5, {{"child", gainModel(3.0)}});
  j["sample_rate"] = 44100;
  const auto path = dir.write("gain.zyl", j.dump());

  auto model = zyl::get_dsp(path);
  ASSERT_TRUE(model);
  // The declared rate is kept as expected_sample_rate even though the model is then reset at
  // 48000.
  EXPECT_EQ(model->expected_sample_rate, 44100.0);
  model->Reset(48000.0, 64);
  EXPECT_DOUBLE_EQ(processOne(*model, 2.0), 3.0);

  zyl::dspData record;
  // The overload with a record fills in the top model's weights, architecture and declared rate.
  auto again = zyl::get_dsp(path, record);
  EXPECT_EQ(record.weights, std::vector<float>{0.5f});
  EXPECT_EQ(record.architecture, "TestGain");
  EXPECT_EQ(record.expected_sample_rate, 44100.0);
}

TEST(GetDsp, BuildsFromJsonAndRecords)
{
  auto model = zyl::get_dsp(gainModel(2.0));
  model->Reset(48000.0, 16);
  EXPECT_DOUBLE_EQ(processOne(*model, 1.5), 3.0);
  // With no "sample_rate" key the expected rate is -1.
  EXPECT_EQ(model->expected_sample_rate, -1.0);

  zyl::dspData jsonRecord;
  zyl::get_dsp(gainModel(2.0), jsonRecord);
  EXPECT_EQ(jsonRecord.weights, std::vector<float>{2.0f});

  zyl::dspData record;
  zyl::populate_dsp_data(gainModel(4.0), record);
  // The test expects the record's weights to be empty after building from it, while the model
  // still plays the 4.0 gain.
  auto fromRecord = zyl::get_dsp(record);
  EXPECT_TRUE(record.weights.empty());
  EXPECT_DOUBLE_EQ(processOne(*fromRecord, 1.0), 4.0);
}

TEST(GetDsp, NestedModelDeclaresItsOwnSampleRate)
{
  // Only the parent declares a rate; the child built from its own object keeps -1, so a rate never
  // passes from parent to child.
  json parent = gainModel(1.0, {{"child", gainModel(1.0)}});
  parent["sample_rate"] = 48000;
  auto model = zyl::get_dsp(parent);
  EXPECT_EQ(model->expected_sample_rate, 48000.0);
  EXPECT_EQ(asGain(model).child()->expected_sample_rate, -1.0);
}

// A weight beyond the float range becomes inf and the model could only play
// NaN; the file is refused before anything is built, naming the file and the
// first such weight, also when the weight sits in a nested model object.
TEST(GetDsp, WeightsThatAreNotFiniteAsFloatsAreRefused)
{
  zyl_test::TempDir dir;
  json top = gainModel(1.0);
  top["weights"] = {1e39};
  json nested = gainModel(1.0, {{"child", gainModel(1.0)}});
  nested["config"]["child"]["weights"] = {-3.5e38};
  const struct
  {
    const char* name;
    json model;
    std::string reason;
  } cases[] = {
    {"top.zyl", top, "weight 0 (1e+39) is not finite as a 32-bit float."},
    {"nested.zyl", nested, "a nested model's weight 0 (-3.5e+38) is not finite as a 32-bit float."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(c.name, c.model.dump());
    EXPECT_EQ(errorOf([&] { zyl::get_dsp(path); }), "Invalid .zyl file [" + path.string() + "]: " + c.reason);
    EXPECT_THROW(zyl::get_dsp(path), zyl::ZylFileValidationError);
  }
  // The JSON form has no file to name.
  EXPECT_THROW(zyl::get_dsp(top), zyl::NonFiniteWeightError);
}

// Only an object's "loudness", "input_level_dbu" and "output_level_dbu" apply. A null value, other
// keys and non-object metadata leave the getters unset; a value of the wrong kind throws the
// library's type_error.
TEST(GetDsp, MetadataIsApplied)
{
  const struct
  {
    const char* name;
    json metadata;
    std::optional<double> loudness, input, output;
  } cases[] = {
    {"all", {{"loudness", -18.5}, {"input_level_dbu", 12}, {"output_level_dbu", -3.25}}, -18.5, 12.0, -3.25},
    {"nulls", {{"loudness", -18.5}, {"input_level_dbu", nullptr}}, -18.5, std::nullopt, std::nullopt},
    {"other_keys", {{"name", "x"}, {"output_level_dbu", 4}}, std::nullopt, std::nullopt, 4.0},
    {"array", json::array({1, 2}), std::nullopt, std::nullopt, std::nullopt},
    {"number", 5, std::nullopt, std::nullopt, std::nullopt},
    {"string", "loud", std::nullopt, std::nullopt, std::nullopt},
    {"null", nullptr, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    json j = gainModel(1.0);
    j["metadata"] = c.metadata;
    auto model = zyl::get_dsp(j);
    // Maps Has/Get pairs to an optional so each case can state "unset" as nullopt.
    EXPECT_EQ(model->HasLoudness() ? std::optional(model->GetLoudness()) : std::nullopt, c.loudness);
    EXPECT_EQ(model->HasInputLevel() ? std::optional(model->GetInputLevel()) : std::nullopt, c.input);
    EXPECT_EQ(model->HasOutputLevel() ? std::optional(model->GetOutputLevel()) : std::nullopt, c.output);
  }

  json bad = gainModel(1.0);
  bad["metadata"] = {{"loudness", "-18"}};
  EXPECT_THROW(zyl::get_dsp(bad), json::type_error);
}

TEST(GetDsp, ErrorsAndTheirOrder)
{
  zyl_test::TempDir dir;
  const auto file = [&](const json& j) { return dir.write("m.zyl", j.dump()); };
  json lowerCase = gainModel(1.0);
  lowerCase["architecture"] = "testgain";
  // The architecture lookup is case-sensitive: "testgain" finds no parser.
  EXPECT_EQ(errorOf([&] { zyl::get_dsp(file(lowerCase)); }), "No config parser registered for architecture: testgain");

  // The metadata's kinds are read before the registry lookup.
  json unknownWithBadMetadata = lowerCase;
  unknownWithBadMetadata["metadata"] = {{"loudness", true}};
  EXPECT_THROW(zyl::get_dsp(file(unknownWithBadMetadata)), json::type_error);

  // Past the lookup, the parser's own refusal is what surfaces.
  EXPECT_EQ(errorOf([&] { zyl::get_dsp(file(gainModel(1.0, {{"fail_in_parser", true}}))); }),
            "TestGain: parser refused the config");
  json twoWeights = gainModel(1.0);
  twoWeights["weights"] = {1, 2};
  // With a valid config, the weight count is checked by create, after the parser.
  EXPECT_EQ(errorOf([&] { zyl::get_dsp(file(twoWeights)); }), "TestGain: expected 1 weight, got 2");

  // parse_model_config_json gives the same lookup error without any file.
  EXPECT_EQ(errorOf([&] { zyl::parse_model_config_json("Nope", json::object(), -1.0); }),
            "No config parser registered for architecture: Nope");
}

TEST(ConfigParserRegistry, RejectsASecondRegistrationAndKeepsTheFirst)
{
  auto& registry = zyl::ConfigParserRegistry::instance();
  EXPECT_EQ(&registry, &zyl::ConfigParserRegistry::instance());
  // The registry is a single instance; re-registering "TestGain" throws before the new parser
  // could ever run.
  EXPECT_EQ(errorOf([&] {
              registry.registerParser("TestGain", [](const json&, double) -> std::unique_ptr<zyl::ModelConfig> {
                throw std::logic_error("must never be called");
              });
            }),
            "Config parser already registered for: TestGain");
  // The first registration still works.
  EXPECT_NO_THROW(zyl::get_dsp(gainModel(1.0)));
  // Names are matched exactly, so a trailing space finds nothing.
  EXPECT_EQ(registry.findParser("TestGain "), nullptr);
  EXPECT_NE(registry.findParser("TestGain"), nullptr);
}

// Version 0.7.3 is partly supported: loading a file prints the warning twice, once while reading
// and once while building, while a record prints it once.
TEST(GetDsp, PartialVersionWarnsWhileReadingAndWhileBuilding)
{
  zyl_test::TempDir dir;
  json j = gainModel(1.0);
  j["version"] = "0.7.3";
  const auto path = dir.write("partial.zyl", j.dump());
  const std::string line = "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n";
  {
    zyl_test::CerrCapture cerr;
    zyl::get_dsp(path);
    EXPECT_EQ(cerr.text(), line + line);
  }
  zyl::dspData record;
  zyl::populate_dsp_data(j, record);
  zyl_test::CerrCapture cerr;
  zyl::get_dsp(record);
  EXPECT_EQ(cerr.text(), line);
}

// A freshly built base DSP takes the thread's current prewarm-on-reset default, so its getter
// reports that default.
bool threadDefault()
{
  return zyl::DSP(1, 1, -1.0).GetPrewarmOnReset();
}

// A load option applies to every level of a three-deep model and lasts only for that load; without
// an option the thread's default is used.
TEST(GetDsp, PrewarmOptionReachesNestedModelsAndIsScopedToTheLoad)
{
  const json nested = gainModel(1.0, {{"child", gainModel(1.0, {{"child", gainModel(1.0)}})}});
  zyl::DspLoadOptions off;
  off.prewarm_on_reset = false;
  auto model = zyl::get_dsp(nested, off);
  EXPECT_FALSE(model->GetPrewarmOnReset());
  EXPECT_FALSE(asGain(model).child()->GetPrewarmOnReset());
  EXPECT_TRUE(threadDefault());

  auto defaulted = zyl::get_dsp(nested);
  EXPECT_TRUE(defaulted->GetPrewarmOnReset());
  EXPECT_TRUE(asGain(defaulted).child()->GetPrewarmOnReset());

  // The thread's default is restored when the version check, the parser or the build throws.
  json badVersion = nested;
  badVersion["version"] = "9.0.0";
  json badParser = gainModel(1.0, {{"fail_in_parser", true}});
  json badBuild = gainModel(1.0, {{"child", gainModel(1.0, {{"fail_in_parser", true}})}});
  // Each record carries one weight, so only the version, the top parser or the child's parser can
  // fail; after each throw the default must still be true.
  for (const json& bad : {badVersion, badParser, badBuild})
  {
    zyl::dspData record;
    record.version = bad["version"];
    record.architecture = bad["architecture"];
    record.config = bad["config"];
    record.weights = {1.0f};
    EXPECT_THROW(zyl::get_dsp(record, off), std::runtime_error);
    EXPECT_TRUE(threadDefault());
  }

  {
    // Makes false the thread's default for this block; an explicit option still overrides it, and
    // a load without one follows it.
    const zyl::ScopedPrewarmOnResetDefault outer(false);
    zyl::DspLoadOptions on;
    on.prewarm_on_reset = true;
    EXPECT_TRUE(zyl::get_dsp(nested, on)->GetPrewarmOnReset());
    EXPECT_FALSE(threadDefault());
    EXPECT_FALSE(zyl::get_dsp(nested)->GetPrewarmOnReset());
  }
}

// 5000 prewarm samples with blocks of at most 4096 are expected to take two process calls (4096 +
// 904).
TEST(GetDsp, LoadedModelPrewarmsOnReset)
{
  auto model = zyl::get_dsp(gainModel(1.0, {{"prewarm_samples", 5000}}));
  model->Reset(48000.0, 4096);
  EXPECT_EQ(asGain(model).processCalls, 2);

  zyl::DspLoadOptions off;
  off.prewarm_on_reset = false;
  // With prewarm off, Reset calls process not at all.
  auto quiet = zyl::get_dsp(gainModel(1.0, {{"prewarm_samples", 5000}}), off);
  quiet->Reset(48000.0, 4096);
  EXPECT_EQ(asGain(quiet).processCalls, 0);
}

// A default FactoryConfig holds an empty std::function, so create throws bad_function_call. Once a
// factory is set, it receives the stored config and the config's own expected_sample_rate, not the
// 48000 passed to create.
TEST(FactoryConfig, CallsTheStoredFactoryWithItsOwnRate)
{
  zyl::factory::FactoryConfig config;
  EXPECT_THROW(config.create({}, 48000.0), std::bad_function_call);
  config.config = {{"k", 1}};
  config.expected_sample_rate = 22050.0;
  config.factory = [](const json& c, std::vector<float> w, double rate) -> std::unique_ptr<zyl::DSP> {
    EXPECT_EQ(c, json({{"k", 1}}));
    return std::make_unique<GainModel>(w.at(0), 0, nullptr, rate);
  };
  auto model = config.create({2.0f}, 48000.0);
  EXPECT_EQ(model->expected_sample_rate, 22050.0);
}

} // namespace
