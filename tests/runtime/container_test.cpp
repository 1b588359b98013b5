// "SlimmableContainer": load errors, the choice of a submodel by size, which
// submodel is reset when, and forwarding to the submodel that plays.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/container.h"
#include "support/composite_models.h"
#include "support/model_runner.h"
#include "support/probe_model.h"

namespace
{
using json = nlohmann::json;
using zyl::container::ContainerModel;
using zyl::container::Submodel;
using zyl_test::ProbeModel;
using zyl_test::small_wavenet;

TEST(Container, LoadErrors)
{
  const json one = small_wavenet(1).model_json();
  const json rated = small_wavenet(1, 1, 1, 44100.0).model_json();
  // Wraps a config value in a container model file with no weights.
  const auto config = [](json c) {
    return json{{"version", "0.7.0"}, {"architecture", "SlimmableContainer"}, {"config", c}, {"weights", json::array()}};
  };
  // The message shared by the missing, object-valued and empty cases.
  const std::string non_empty = "SlimmableContainer: 'submodels' must be a non-empty array";
  struct Case
  {
    const char* name;
    json model;
    std::string error;
  };
  // JSON errors come through as the nlohmann::json exception text, word for word.
  const Case cases[] = {
    {"no submodels", config(json::object()), non_empty},
    {"submodels an object", config({{"submodels", json::object()}}), non_empty},
    {"submodels empty", config({{"submodels", json::array()}}), non_empty},
    {"config an array", config(json::array()),
     "[json.exception.type_error.305] cannot use operator[] with a string argument with array"},
    {"max_value missing", config({{"submodels", {{{"model", one}}}}}),
     "[json.exception.out_of_range.403] key 'max_value' not found"},
    {"max_value a boolean", config({{"submodels", {{{"max_value", true}, {"model", one}}}}}),
     "[json.exception.type_error.302] type must be number, but is boolean"},
    {"model missing", config({{"submodels", {{{"max_value", 1.0}}}}}),
     "[json.exception.out_of_range.403] key 'model' not found"},
    {"repeated max_value", zyl_test::container_json({{0.5, one}, {0.5, one}, {1.0, one}}),
     "ContainerModel: submodels must be sorted by ascending max_value"},
    {"last below 1", zyl_test::container_json({{0.3, one}, {0.9, one}}),
     "ContainerModel: last submodel max_value must be >= 1.0"},
    {"rate mismatch", zyl_test::container_json({{1.0, rated}}, 48000.0),
     "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
    {"two outputs", zyl_test::container_json({{0.5, one}, {1.0, small_wavenet(2, 1, 2).model_json()}}),
     "ContainerModel: submodel 1 has 1 input and 2 output channels; a container plays one input and one output "
     "channel"},
    {"submodel's own error", zyl_test::container_json({{1.0, json{{"version", "0.7.0"}}}}),
     "Invalid model object: missing required key \"config\"."},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    // load_error returns the load failure's message, or "(loaded)" when the model loads.
    EXPECT_EQ(zyl_test::load_error(row.model), row.error);
  }
}

TEST(Container, RatesAndWeights)
{
  const json rated = small_wavenet(1, 1, 1, 44100.0).model_json();
  // A container without a rate takes submodels of any rate.
  EXPECT_EQ(zyl_test::load_error(zyl_test::container_json({{0.5, rated}, {1.0, small_wavenet(2).model_json()}})),
            "(loaded)");
  json with_weights = zyl_test::container_json({{1.0, rated}});
  with_weights["weights"] = {1.0, 2.0};
  // The container file's own weights array does not stop it from loading.
  EXPECT_EQ(zyl_test::load_error(with_weights), "(loaded)");
}

struct Probes
{
  std::unique_ptr<ContainerModel> container;
  std::vector<ProbeModel*> probes;
};

// Probe i gets gain i + 1, so the output shows which submodel played. The container owns the
// probes after the move, so the raw pointers stay valid only as long as the container lives.
Probes probe_container(std::vector<double> max_values)
{
  Probes result;
  std::vector<Submodel> submodels;
  for (std::size_t i = 0; i < max_values.size(); ++i)
  {
    auto probe = std::make_unique<ProbeModel>(1, 1, 10 * static_cast<int>(i + 1));
    probe->gain = static_cast<double>(i + 1);
    result.probes.push_back(probe.get());
    submodels.push_back(Submodel{max_values[i], std::move(probe)});
  }
  result.container = std::make_unique<ContainerModel>(std::move(submodels), 48000.0);
  return result;
}

TEST(Container, ChoiceBySize)
{
  auto [container, probes] = probe_container({0.5, 1.0});
  // Every max_value but the last is a breakpoint.
  EXPECT_EQ(container->GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A size below 0.5 picks submodel 0, and 0.5 itself already picks 1. Sizes of 1 and above, and
  // NaN, fall to the last submodel, while -1 goes to the first.
  const std::pair<double, std::size_t> cases[] = {{0.3, 0}, {0.5, 1}, {0.99, 1}, {1.0, 1},
                                                  {2.0, 1}, {-1.0, 0}, {nan, 1}};
  for (const auto& [size, index] : cases)
  {
    SCOPED_TRACE(size);
    EXPECT_EQ(container->_get_index_for_slimmable_size(size), index);
  }
  // A single submodel gives no breakpoints.
  EXPECT_TRUE(probe_container({1.0}).container->GetSlimmableSizeBreakpoints().empty());
}

TEST(Container, PlaysTheChosenSubmodelAfterResettingIt)
{
  auto [container, probes] = probe_container({0.5, 1.0});
  // A new container plays its last submodel.
  EXPECT_EQ(container->get_active_index(), 1u);
  // 20 equals 10 × 2, the third constructor argument of the active probe.
  EXPECT_EQ(container->GetPrewarmSamples(), 20);

  // Before any Reset the chosen one is reset at the container's rate and size 0.
  container->SetPrewarmOnReset(false);
  // Switching submodels resets the new one immediately. Before any Reset, it uses the container's
  // rate of 48000 and a buffer size of 0.
  container->SetSlimmableSize(0.2);
  EXPECT_EQ(probes[0]->resets, 1);
  EXPECT_EQ(probes[0]->external_sample_rate, 48000.0);
  EXPECT_EQ(probes[0]->max_buffer_size, 0);

  // A container Reset resets only the active submodel, at the new rate and size.
  container->Reset(44100.0, 32);
  EXPECT_EQ(probes[0]->resets, 2);
  EXPECT_EQ(probes[1]->resets, 0); // only the active one
  container->SetSlimmableSize(0.3); // same range: nothing
  EXPECT_EQ(probes[0]->resets, 2);
  // 0.7 falls in the second range, so probe 1 is reset with the rate and size of the last Reset.
  container->SetSlimmableSize(0.7);
  EXPECT_EQ(probes[1]->resets, 1);
  EXPECT_EQ(probes[1]->external_sample_rate, 44100.0);
  EXPECT_EQ(probes[1]->max_buffer_size, 32);

  double in[4] = {1, 1, 1, 1};
  double out[4] = {};
  double* ip = in;
  double* op = out;
  container->process(&ip, &op, 4);
  // Probe 1's gain of 2 shows in the output, and probe 0 saw no frames.
  EXPECT_EQ(out[0], 2.0);
  EXPECT_EQ(probes[0]->frames, 0);
}

TEST(Container, FailedResetKeepsTheActiveSubmodel)
{
  auto [container, probes] = probe_container({0.5, 1.0});
  probes[0]->throw_on_reset = true;
  // The reset's exception passes through, and the active index stays at 1.
  EXPECT_THROW(container->SetSlimmableSize(0.0), std::runtime_error);
  EXPECT_EQ(container->get_active_index(), 1u);
  probes[0]->throw_on_reset = false;
  container->SetSlimmableSize(0.0); // the lock was released
  EXPECT_EQ(container->get_active_index(), 0u);
}

TEST(Container, ActiveSubmodelIsSizedWithoutReset)
{
  auto [container, probes] = probe_container({1.0});
  // SetMaxBufferSize sizes the active submodel without a reset, so a 300-frame block fits it.
  container->SetMaxBufferSize(300);
  std::vector<double> in(300, 0.0), out(300, 0.0);
  double* ip = in.data();
  double* op = out.data();
  container->process(&ip, &op, 300);
  EXPECT_FALSE(probes[0]->oversized_block);
}

TEST(Container, PlaysLikeItsSubmodel)
{
  const zyl_test::ref::Model reference = small_wavenet(3);
  // A new container plays its last submodel, so its output over blocks of 64 and 5 must match the
  // reference alone within 1e-4.
  auto container =
    zyl_test::load_model_file(zyl_test::container_json({{0.5, small_wavenet(4).model_json()}, {1.0, reference.model_json()}}));
  container->Reset(48000.0, 64);
  const zyl_test::Signal input = zyl_test::ref::test_signal(1, 300, 1);
  EXPECT_LT(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*container, input, {64, 5}), reference(input)), 1e-4);
}

} // namespace
