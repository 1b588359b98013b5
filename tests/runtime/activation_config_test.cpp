/*
 * Tests how ActivationConfig::from_json turns a JSON string or object into a type plus optional
 * parameters, and which defaults it fills for the parametrised kinds. It also covers which inputs
 * fail with its own runtime_error messages and which fail with nlohmann::json's type_error.
 * Activation::get_activation is tested too: it maps a config either to the shared registry object
 * or to a freshly built one. The last test flips the global fast-tanh switch and turns it off
 * again before its checks, so later tests see the ordinary Tanh entry.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/activations.h"

namespace
{
using nlohmann::json;
using zyl::activations::Activation;
using zyl::activations::ActivationConfig;
using zyl::activations::ActivationType;

TEST(ActivationConfig, ReadsEveryNameAsStringOrObject)
{
  // Both spellings of LeakyHardtanh map to one type. Every other name must match exactly, as the
  // rejection of "leakyrelu" further down shows.
  const std::pair<std::string, ActivationType> names[] = {
    {"Tanh", ActivationType::Tanh},
    {"Hardtanh", ActivationType::Hardtanh},
    {"Fasttanh", ActivationType::Fasttanh},
    {"ReLU", ActivationType::ReLU},
    {"LeakyReLU", ActivationType::LeakyReLU},
    {"PReLU", ActivationType::PReLU},
    {"Sigmoid", ActivationType::Sigmoid},
    {"SiLU", ActivationType::SiLU},
    {"Hardswish", ActivationType::Hardswish},
    {"LeakyHardtanh", ActivationType::LeakyHardtanh},
    {"LeakyHardTanh", ActivationType::LeakyHardtanh},
    {"Softsign", ActivationType::Softsign},
  };
  for (const auto& [name, type] : names)
  {
    // The bare string form is tried first, then the same name inside an object under "type".
    const ActivationConfig from_string = ActivationConfig::from_json(json(name));
    EXPECT_EQ(from_string.type, type) << name;
    // The string form engages no parameter, whatever the kind.
    EXPECT_FALSE(from_string.negative_slope || from_string.negative_slopes || from_string.min_val ||
                 from_string.max_val || from_string.min_slope || from_string.max_slope)
      << name;
    EXPECT_EQ(ActivationConfig::from_json(json{{"type", name}}).type, type) << name;
  }
  // Pins the numbering of the last two enumerators. The value 11, one past Softsign, is used later
  // as a type that get_activation cannot build.
  EXPECT_EQ(static_cast<int>(ActivationType::Softsign), 10);
  EXPECT_EQ(static_cast<int>(ActivationType::LeakyHardtanh), 9);
}

TEST(ActivationConfig, FillsTheDefaultsOfParametrisedKinds)
{
  const auto leaky = ActivationConfig::from_json(json{{"type", "LeakyReLU"}});
  EXPECT_EQ(leaky.negative_slope, 0.01f);

  // Only max_val is given. The other three fields fall back to -1, 0.01 and 0.01.
  const auto hard = ActivationConfig::from_json(json{{"type", "LeakyHardtanh"}, {"max_val", 2}});
  EXPECT_EQ(hard.min_val, -1.0f);
  EXPECT_EQ(hard.max_val, 2.0f);
  EXPECT_EQ(hard.min_slope, 0.01f);
  EXPECT_EQ(hard.max_slope, 0.01f);

  // PReLU: a single slope wins over a list; nothing engaged without either.
  const auto both = ActivationConfig::from_json(
    json{{"type", "PReLU"}, {"negative_slope", 0.1}, {"negative_slopes", {0.2, 0.3}}});
  EXPECT_EQ(both.negative_slope, 0.1f);
  EXPECT_FALSE(both.negative_slopes);
  const auto list = ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.2, 0.3}}});
  EXPECT_FALSE(list.negative_slope);
  EXPECT_EQ(list.negative_slopes, (std::vector<float>{0.2f, 0.3f}));
  const auto bare = ActivationConfig::from_json(json{{"type", "PReLU"}});
  EXPECT_FALSE(bare.negative_slope || bare.negative_slopes);

  // Other kinds ignore parameters.
  const auto tanh_cfg = ActivationConfig::from_json(json{{"type", "Tanh"}, {"negative_slope", 5}});
  EXPECT_FALSE(tanh_cfg.negative_slope);

  // Booleans read as numbers.
  EXPECT_EQ(ActivationConfig::from_json(json{{"type", "LeakyReLU"}, {"negative_slope", true}}).negative_slope, 1.0f);
}

// One malformed config paired with the exact what() text that from_json must throw for it.
struct RejectCase
{
  json value;
  std::string message;
};

TEST(ActivationConfig, RejectsUnknownNamesAndOtherValuesWithTheirMessages)
{
  // A lower-case name fails as unknown rather than being normalised. The message repeats the name
  // as given.
  const RejectCase cases[] = {
    {json("leakyrelu"), "Unknown activation type: leakyrelu"},
    {json{{"type", "Swish"}}, "Unknown activation type: Swish"},
    {json(3), "Invalid activation config: expected string or object"},
    {json(nullptr), "Invalid activation config: expected string or object"},
    {json::array({"Tanh"}), "Invalid activation config: expected string or object"},
    {json(true), "Invalid activation config: expected string or object"},
    {json::object(), "Invalid activation config: object has no \"type\" key"},
    {json{{"negative_slope", 0.1}}, "Invalid activation config: object has no \"type\" key"},
    // An empty list would leave PReLU nothing to take its slope from.
    {json{{"type", "PReLU"}, {"negative_slopes", json::array()}},
     "Invalid activation config: PReLU \"negative_slopes\" must not be empty"},
  };
  // ADD_FAILURE runs only if from_json returns. A thrown runtime_error lands in the catch, where
  // its text is compared. Any other exception type escapes and fails the test.
  for (const auto& c : cases)
  {
    try
    {
      ActivationConfig::from_json(c.value);
      ADD_FAILURE() << c.value.dump();
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(e.what(), c.message) << c.value.dump();
    }
  }
}

TEST(ActivationConfig, PassesTheJsonLibrarysTypeErrorsThrough)
{
  // Each case passes from_json's own shape checks but holds a value of the wrong JSON kind. The
  // error therefore comes from the library's conversion. A key present with a null value counts as
  // given, so it is converted and fails rather than being skipped.
  const json cases[] = {
    json{{"type", 3}},
    json{{"type", "LeakyReLU"}, {"negative_slope", "0.1"}},
    json{{"type", "LeakyReLU"}, {"negative_slope", nullptr}},
    json{{"type", "PReLU"}, {"negative_slope", nullptr}},
    json{{"type", "PReLU"}, {"negative_slopes", 0.2}},
    json{{"type", "PReLU"}, {"negative_slopes", {0.2, "x"}}},
    json{{"type", "LeakyHardtanh"}, {"min_slope", json::array()}},
  };
  for (const auto& value : cases)
    EXPECT_THROW(ActivationConfig::from_json(value), json::type_error) << value.dump();
}

TEST(ActivationConfig, GetActivationSharesRegistryObjectsAndMakesConfiguredOnes)
{
  using namespace zyl::activations;
  // Parameterless kinds resolve to the very object that get_activation(name) returns, compared by
  // pointer.
  for (const char* name : {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
    EXPECT_EQ(Activation::get_activation(ActivationConfig::from_json(json(name))), Activation::get_activation(name))
      << name;

  // LeakyReLU: the shared default by name, a new object as soon as an object form gives (or defaults) the slope.
  const auto shared_leaky = Activation::get_activation(ActivationConfig::from_json(json("LeakyReLU")));
  EXPECT_EQ(shared_leaky, Activation::get_activation("LeakyReLU"));
  // The object form fills in the 0.01 default, and that alone makes a new object, even though its
  // slope equals the registry's.
  const auto default_leaky = Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}}));
  EXPECT_NE(default_leaky, shared_leaky);
  EXPECT_EQ(std::dynamic_pointer_cast<ActivationLeakyReLU>(default_leaky)->negative_slope, 0.01f);
  const auto steep =
    Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}, {"negative_slope", 0.2}}));
  EXPECT_EQ(std::dynamic_pointer_cast<ActivationLeakyReLU>(steep)->negative_slope, 0.2f);

  // PReLU is always new.
  const struct
  {
    json value;
    std::vector<float> slopes;
  } prelus[] = {
    {json("PReLU"), {0.01f}},
    {json{{"type", "PReLU"}, {"negative_slope", 0.1}, {"negative_slopes", {0.2, 0.3}}}, {0.1f}},
    {json{{"type", "PReLU"}, {"negative_slopes", {0.2, 0.3}}}, {0.2f, 0.3f}},
  };
  // Each config gives a PReLU distinct from the registry entry, whatever its slopes.
  for (const auto& c : prelus)
  {
    const auto made = Activation::get_activation(ActivationConfig::from_json(c.value));
    EXPECT_NE(made, Activation::get_activation("PReLU"));
    auto prelu = std::dynamic_pointer_cast<ActivationPReLU>(made);
    ASSERT_TRUE(prelu) << c.value.dump();
    EXPECT_EQ(prelu->negative_slopes, c.slopes) << c.value.dump();
  }

  const auto hard =
    Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyHardtanh"}, {"max_val", 2}}));
  auto leaky_hard = std::dynamic_pointer_cast<ActivationLeakyHardTanh>(hard);
  ASSERT_TRUE(leaky_hard);
  EXPECT_NE(hard, Activation::get_activation("LeakyHardtanh"));
  EXPECT_EQ(leaky_hard->min_val, -1.0f);
  EXPECT_EQ(leaky_hard->max_val, 2.0f);
  EXPECT_EQ(leaky_hard->min_slope, 0.01f);
  EXPECT_EQ(leaky_hard->max_slope, 0.01f);
  // The simple record of the kind gives the defaults too.
  auto simple = std::dynamic_pointer_cast<ActivationLeakyHardTanh>(
    Activation::get_activation(ActivationConfig::simple(ActivationType::LeakyHardtanh)));
  ASSERT_TRUE(simple);
  EXPECT_EQ(simple->max_val, 1.0f);

  ActivationConfig unknown;
  // 11 lies past Softsign, the last enumerator, so get_activation returns a null pointer instead
  // of throwing.
  unknown.type = static_cast<ActivationType>(11);
  EXPECT_FALSE(Activation::get_activation(unknown));
}

TEST(ActivationConfig, GetActivationFollowsTheRegistryAtTheTimeOfTheCall)
{
  // The config stores only the type, so the Tanh it resolves to is whatever the registry holds at
  // the moment of the call.
  const auto config = ActivationConfig::simple(ActivationType::Tanh);
  const auto before = Activation::get_activation(config);
  Activation::enable_fast_tanh();
  const auto during = Activation::get_activation(config);
  // Turned off straight away, so the global switch is restored before any check can report.
  Activation::disable_fast_tanh();
  EXPECT_EQ(during, Activation::get_activation("Fasttanh"));
  EXPECT_EQ(before, Activation::get_activation("Tanh"));
  EXPECT_EQ(Activation::get_activation(config), before);
}

} // namespace
