/*
 * Tests zyl::populate_dsp_data, which fills a zyl::dspData record from a parsed model object, and
 * zyl::get_sample_rate_from_zyl_file. Each test starts from the valid object built by
 * modelObject(), then changes, erases or retypes a few keys. It checks the resulting fields, the
 * exception type and message, or the text written to standard error. The tests also fix an order:
 * the version is checked before any other key is read, so a bad version is reported even when the
 * other keys are also wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/get_dsp.h"
#include "support/temp_dir.h"

namespace
{
using json = nlohmann::json;

// A valid object with every key the reader uses; the weights mix an integer, a fraction and a
// boolean, so each JSON kind must convert to float.
json modelObject()
{
  return json::parse(R"({"version": "0.7.0", "architecture": "Test", "config": {"a": [1, 2]},
                         "weights": [1, 2.5, true], "sample_rate": 48000, "metadata": {"loudness": -18.5}})");
}

TEST(PopulateDspData, FillsEveryField)
{
  zyl::dspData record;
  zyl::populate_dsp_data(modelObject(), record);
  EXPECT_EQ(record.version, "0.7.0");
  EXPECT_EQ(record.architecture, "Test");
  EXPECT_EQ(record.config, json::parse(R"({"a": [1, 2]})"));
  EXPECT_EQ(record.metadata, json::parse(R"({"loudness": -18.5})"));
  // The boolean weight true reads back as 1.0f.
  EXPECT_EQ(record.weights, (std::vector<float>{1.0f, 2.5f, 1.0f}));
  EXPECT_EQ(record.expected_sample_rate, 48000.0);

  // The copy must own its weights: clearing the original afterwards leaves the copy's three.
  const zyl::dspData copy = record;
  record.weights.clear();
  EXPECT_EQ(copy.weights.size(), 3u);
}

TEST(PopulateDspData, OptionalKeysDefault)
{
  json j = modelObject();
  // Absent sample_rate gives -1.0, absent metadata gives null, and an empty weights array is
  // accepted.
  j.erase("sample_rate");
  j.erase("metadata");
  j["weights"] = json::array();
  zyl::dspData record;
  zyl::populate_dsp_data(j, record);
  EXPECT_TRUE(record.metadata.is_null());
  EXPECT_TRUE(record.weights.empty());
  EXPECT_EQ(record.expected_sample_rate, -1.0);

  // Metadata of any JSON type is stored unchanged, here a plain number.
  j["metadata"] = 5;
  zyl::populate_dsp_data(j, record);
  EXPECT_EQ(record.metadata, json(5));
}

TEST(PopulateDspData, WeightsAreSinglePrecision)
{
  json j = modelObject();
  j["weights"] = {0.1, -3, 1e30};
  zyl::dspData record;
  zyl::populate_dsp_data(j, record);
  // Each double is narrowed, so 0.1 compares equal to 0.1f and not to the exact double.
  EXPECT_EQ(record.weights, (std::vector<float>{0.1f, -3.0f, 1e30f}));
}

// The first weight that is not finite as a float is named by its index; the
// largest finite floats pass.
TEST(PopulateDspData, WeightsBeyondTheFloatRangeAreRefused)
{
  // The largest finite float is about 3.40282347e38. In the first case 1e39 at index 1 is reported
  // and the later -1e40 is not; -4e38 fails on the negative side; 3.5e38 fails at index 2.
  const struct
  {
    json weights;
    std::size_t index;
  } cases[] = {{{1, 1e39, -1e40}, 1}, {{-4e38}, 0}, {{0.5, 2, 3.5e38}, 2}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.weights.dump());
    json j = modelObject();
    j["weights"] = c.weights;
    zyl::dspData record;
    try
    {
      zyl::populate_dsp_data(j, record);
      ADD_FAILURE() << "accepted";
    }
    catch (const zyl::NonFiniteWeightError& e)
    {
      EXPECT_EQ(e.index(), c.index);
      // The message must carry the index in the form "weight N (".
      EXPECT_NE(std::string(e.what()).find("weight " + std::to_string(c.index) + " ("), std::string::npos) << e.what();
    }
  }
  json j = modelObject();
  // Both values round to the largest finite float magnitude and so are accepted.
  j["weights"] = {3.4028234e38, -3.4028234e38};
  zyl::dspData record;
  EXPECT_NO_THROW(zyl::populate_dsp_data(j, record));
}

// What is wrong with the object, and the exception it must give.
TEST(PopulateDspData, TypeErrorsPassThrough)
{
  const struct
  {
    const char* key;
    json value;
  } cases[] = {
    {"version", 7},       {"architecture", 3},        {"weights", "abc"}, {"weights", {1, "x"}},
    {"weights", {1, nullptr}}, {"sample_rate", nullptr}, {"sample_rate", "48000"}, {"sample_rate", true},
  };
  // Wrong types surface as the json library's type_error. A null sample_rate fails, unlike an
  // absent one, which defaults to -1.0.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    json j = modelObject();
    j[c.key] = c.value;
    zyl::dspData record;
    EXPECT_THROW(zyl::populate_dsp_data(j, record), json::type_error);
  }
}

TEST(PopulateDspData, VersionIsCheckedBeforeAnythingElse)
{
  json j = modelObject();
  // The weights and architecture are also mistyped, so reading either before the version would
  // raise type_error; that handler comes first to catch it.
  j["version"] = "0.9.0";
  j["weights"] = "not an array";
  j["architecture"] = 12;
  zyl::dspData record;
  try
  {
    zyl::populate_dsp_data(j, record);
    FAIL();
  }
  catch (const json::type_error&)
  {
    FAIL() << "the version must be reported first";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Model config is an unsupported version 0.9.0.");
  }
  // The record is left untouched when the version is refused.
  EXPECT_TRUE(record.architecture.empty());
}

TEST(PopulateDspData, PartialVersionWarnsOnce)
{
  json j = modelObject();
  j["version"] = "0.7.3";
  // The captured text holds exactly one line, so the warning is written only once per call.
  zyl_test::CerrCapture cerr;
  zyl::dspData record;
  zyl::populate_dsp_data(j, record);
  EXPECT_EQ(cerr.text(), "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n");
}

TEST(PopulateDspData, MissingRequiredKeysNameTheKey)
{
  const struct
  {
    const char* key;
    std::string message;
  } cases[] = {
    {"version", "Invalid model object: missing required key \"version\"."},
    {"config", "Invalid model object: missing required key \"config\"."},
    {"architecture", "Invalid model object: missing required key \"architecture\"."},
    {"weights", "Corrupted model file is missing weights."},
  };
  // A missing weights key has its own message; the other three name the key.
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.key);
    json j = modelObject();
    j.erase(c.key);
    zyl::dspData record;
    try
    {
      zyl::populate_dsp_data(j, record);
      ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  zyl::dspData record;
  // An array in place of an object is refused as runtime_error.
  EXPECT_THROW(zyl::populate_dsp_data(json::array(), record), std::runtime_error);
}

TEST(SampleRate, ReadsNumbersOnly)
{
  EXPECT_EQ(zyl::get_sample_rate_from_zyl_file(json::parse(R"({"sample_rate": 44100.5})")), 44100.5);
  EXPECT_EQ(zyl::get_sample_rate_from_zyl_file(json::parse(R"({"sample_rate": -3})")), -3.0);
  // A missing key and a non-object input both give -1.0; a negative rate is returned as stored.
  EXPECT_EQ(zyl::get_sample_rate_from_zyl_file(json::parse(R"({"other": 1})")), -1.0);
  EXPECT_EQ(zyl::get_sample_rate_from_zyl_file(json::parse("[48000]")), -1.0);
}

} // namespace
