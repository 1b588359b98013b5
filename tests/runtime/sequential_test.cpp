// "Sequential" chains: a chain plays its children one after the other; load
// errors; sample-rate and channel rules; block limits; how a chain sizes,
// resets and prewarms its children.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/get_dsp.h"
#include "model/sequential.h"
#include "support/composite_models.h"
#include "support/model_runner.h"
#include "support/probe_model.h"
#include "support/wavenet_reference.h"

namespace
{
using json = nlohmann::json;
using zyl::sequential::SequentialModel;
using zyl_test::ProbeModel;
using zyl_test::small_wavenet;

// Loads one child on its own for the reference path. Prewarm on reset is turned off before
// Reset(48000, 64), so this reference run starts straight from the reset state rather than after a
// stretch of silence.
std::unique_ptr<zyl::DSP> child_model(const json& model_json)
{
  auto model = zyl::get_dsp(model_json);
  model->SetPrewarmOnReset(false);
  model->Reset(48000.0, 64);
  return model;
}

// Builds the expected output of a chain by hand. Each child is loaded fresh, and the whole signal
// runs through it in 64-frame blocks before the next child receives the result.
zyl_test::Signal run_one_after_another(const std::vector<json>& children, const zyl_test::Signal& input)
{
  zyl_test::Signal signal = input;
  for (const json& child : children)
  {
    auto model = child_model(child);
    signal = zyl_test::run_in_blocks(*model, signal, {64});
  }
  return signal;
}

TEST(Sequential, ChainPlaysItsChildrenOneAfterAnother)
{
  const json a = small_wavenet(1, 1, 2).model_json(); // 1 in, 2 out
  // The second and third arguments of small_wavenet are input and output channels, so the channels
  // run 1 to 2 in a, 2 to 2 in b and 2 to 1 in c, and each child's output count matches the next
  // one's input count.
  const json b = small_wavenet(2, 2, 2).model_json();
  const json c = small_wavenet(3, 2, 1).model_json(); // 2 in, 1 out
  const zyl_test::Signal input = zyl_test::ref::test_signal(1, 500, 7);
  // The expected signal comes from separately loaded copies of the same three children, not from
  // any chain.
  const zyl_test::Signal expected = run_one_after_another({a, b, c}, input);

  struct Case
  {
    const char* name;
    json chain;
  };
  // Nesting only regroups the same children in the same order, so the flat and nested forms must
  // give identical output. The check is exact: a difference of 0.0.
  const Case cases[] = {
    {"flat", zyl_test::sequential_json({a, b, c})},
    {"nested first", zyl_test::sequential_json({zyl_test::sequential_json({a, b}), c})},
    {"nested last", zyl_test::sequential_json({a, zyl_test::sequential_json({b, zyl_test::sequential_json({c})})})},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    auto chain = zyl_test::load_model_file(row.chain);
    EXPECT_EQ(chain->in_channels, 1);
    EXPECT_EQ(chain->out_channels, 1);
    // Sizing for 64 frames allows every block size in the list: 64, 1, 17 and 33.
    chain->Reset(48000.0, 64);
    // Blocks of every size up to the maximum give the same signal.
    EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*chain, input, {64, 1, 17, 33}), expected), 0.0);
  }
}

// With one child the test expects out[3] to equal in[3]. It also expects the chain's prewarm count
// to be exactly the lone child's 10.
TEST(Sequential, SingleChildIsHandedTheCallersArrays)
{
  std::vector<std::unique_ptr<zyl::DSP>> models;
  models.push_back(std::make_unique<ProbeModel>(1, 1, 10));
  // A rate of -1.0 means the chain declares no sample rate of its own, as the "none anywhere" row
  // of SampleRateRules shows.
  SequentialModel chain(std::move(models), -1.0);
  chain.Reset(48000.0, 8);
  double in[4] = {1, 2, 3, 4};
  double out[4] = {};
  double* ip = in;
  double* op = out;
  // process takes an array of channel pointers, so one mono channel is passed as the address of a
  // single pointer.
  chain.process(&ip, &op, 4);
  EXPECT_EQ(out[3], 4.0);
  EXPECT_EQ(chain.GetPrewarmSamples(), 10);
}

TEST(Sequential, LoadErrors)
{
  const json one = small_wavenet(1).model_json();
  const json two_out = small_wavenet(2, 1, 2).model_json();
  // Starts from a loadable two-child chain and applies exactly one edit, so each row differs from
  // a valid model by a single change.
  const auto with = [&](auto edit) {
    json j = zyl_test::sequential_json({one, one});
    edit(j);
    return j;
  };
  const char* complete =
    "Sequential: each child must be a complete ZYL model with version, architecture, config, and weights";
  struct Case
  {
    const char* name;
    json model;
    std::string error;
  };
  // The "child's own error" row shows a child's load error passes through unchanged: one extra
  // weight turns the count from N into N+1. In the last row, two_out gives 2 channels but the next
  // child takes 1.
  const Case cases[] = {
    {"own weights", with([](json& j) { j["weights"] = {1.0}; }),
     "Sequential: top-level weights must be empty; weights belong to the child models"},
    {"no models", with([](json& j) { j["config"] = json::object(); }),
     "Sequential: config must contain a 'models' array"},
    {"config not an object", with([](json& j) { j["config"] = json::array(); }),
     "Sequential: config must contain a 'models' array"},
    {"models an object", with([](json& j) { j["config"]["models"] = json::object(); }),
     "Sequential: 'models' must be a non-empty array"},
    {"models empty", with([](json& j) { j["config"]["models"] = json::array(); }),
     "Sequential: 'models' must be a non-empty array"},
    {"child a string", with([](json& j) { j["config"]["models"][1] = "model"; }), complete},
    {"child without weights", with([](json& j) { j["config"]["models"][1].erase("weights"); }), complete},
    {"unknown architecture", with([](json& j) { j["config"]["models"][0]["architecture"] = "Nope"; }),
     "No config parser registered for architecture: Nope"},
    {"child's own error", with([](json& j) { j["config"]["models"][1]["weights"].push_back(0.0); }),
     "Weight mismatch: assigned " + std::to_string(one["weights"].size()) + " weights, but " +
       std::to_string(one["weights"].size() + 1) + " were provided."},
    {"channel mismatch", zyl_test::sequential_json({two_out, one}),
     "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)"},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(zyl_test::load_error(row.model), row.error);
  }
}

TEST(Sequential, SampleRateRules)
{
  const auto child = [](std::optional<double> rate) { return small_wavenet(1, 1, 1, rate).model_json(); };
  struct Case
  {
    const char* name;
    std::optional<double> chain;
    std::vector<std::optional<double>> children;
    double rate;
    std::string error;
  };
  // The chain's rate is its own field if given, otherwise the first child that declares one.
  // Children without a rate are accepted, and any declared rate that differs is an error. The rate
  // column is unused in error rows.
  const Case cases[] = {
    {"first declared", std::nullopt, {48000.0, std::nullopt, 48000.0}, 48000.0, ""},
    {"none anywhere", std::nullopt, {std::nullopt, std::nullopt}, -1.0, ""},
    {"chain's own", 44100.0, {std::nullopt}, 44100.0, ""},
    {"children disagree", std::nullopt, {48000.0, 44100.0}, 0.0,
     "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)"},
    {"child differs from chain", 44100.0, {48000.0}, 0.0,
     "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)"},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    std::vector<json> children;
    for (const auto& rate : row.children)
      children.push_back(child(rate));
    const json model = zyl_test::sequential_json(children, row.chain);
    // Error rows check only the message, then skip the rate check.
    if (!row.error.empty())
    {
      EXPECT_EQ(zyl_test::load_error(model), row.error);
      continue;
    }
    EXPECT_EQ(zyl_test::load_model_file(model)->expected_sample_rate, row.rate);
  }
}

TEST(Sequential, NullChildIsRefused)
{
  std::vector<std::unique_ptr<zyl::DSP>> models;
  models.push_back(std::make_unique<ProbeModel>(1, 1));
  models.push_back(nullptr);
  // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees a
  // std::runtime_error.
  EXPECT_THROW(
    {
      try
      {
        SequentialModel chain(std::move(models), -1.0);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "SequentialModel: null model provided");
        throw;
      }
    },
    std::runtime_error);
}

// Fills probes with raw pointers that stay valid only while the returned chain owns the probes.
// Each count gets one probe, so flags must have at least as many entries as prewarm_counts.
std::unique_ptr<SequentialModel> probe_chain(std::vector<ProbeModel*>& probes, std::vector<int> prewarm_counts,
                                             std::vector<bool> flags)
{
  std::vector<std::unique_ptr<zyl::DSP>> models;
  probes.clear();
  for (std::size_t i = 0; i < prewarm_counts.size(); ++i)
  {
    auto probe = std::make_unique<ProbeModel>(1, 1, prewarm_counts[i]);
    probe->SetPrewarmOnReset(flags[i]);
    probes.push_back(probe.get());
    models.push_back(std::move(probe));
  }
  return std::make_unique<SequentialModel>(std::move(models), -1.0);
}

TEST(Sequential, BlockLimits)
{
  std::vector<ProbeModel*> probes;
  auto chain = probe_chain(probes, {1, 1}, {false, false});
  std::vector<double> in(600, 0.0), out(600, 0.0);
  double* ip = in.data();
  double* op = out.data();
  // Returns the exception message, or an empty string when process succeeds.
  const auto error = [&](int frames) -> std::string {
    try
    {
      chain->process(&ip, &op, frames);
    }
    catch (const std::exception& e)
    {
      return e.what();
    }
    return "";
  };
  const std::string exceeds = "SequentialModel: num_frames exceeds the maximum buffer size provided to Reset";
  // Never sized: no frame may pass, and a block of none touches no child.
  EXPECT_EQ(error(1), exceeds);
  // A chain that was never sized refuses any frame. A block of zero frames still succeeds, and it
  // reaches no child: probes[0]->frames stays 0.
  EXPECT_EQ(error(0), "");
  EXPECT_EQ(probes[0]->frames, 0);
  // Prewarm is off so that Reset runs no frames through the probes.
  chain->SetPrewarmOnReset(false);
  chain->Reset(48000.0, 512);
  // Negative counts are refused. 512, the size given to Reset, is allowed, and 513 is refused.
  EXPECT_EQ(error(-1), "SequentialModel: num_frames cannot be negative");
  EXPECT_EQ(error(512), "");
  EXPECT_EQ(error(513), exceeds);
  // No child was ever handed a block larger than it had been sized for.
  EXPECT_FALSE(probes[0]->oversized_block || probes[1]->oversized_block);
}

TEST(Sequential, ResetPrewarmsTheChainOnceAndKeepsTheChildrensFlags)
{
  for (const bool chain_flag : {true, false})
  {
    SCOPED_TRACE(chain_flag ? "chain prewarms" : "chain does not prewarm");
    std::vector<ProbeModel*> probes;
    auto chain = probe_chain(probes, {10, 20, 30}, {true, false, true});
    // The qualified call sets only the chain's own flag. The unqualified override, as
    // SetPrewarmOnResetReachesEveryModelBelow shows, also reaches the children.
    chain->DSP::SetPrewarmOnReset(chain_flag); // the chain's own flag only
    // The chain's count is the sum of its children's: 10 + 20 + 30 = 60.
    EXPECT_EQ(chain->GetPrewarmSamples(), 60);
    chain->Reset(48000.0, 16);
    for (ProbeModel* probe : probes)
    {
      EXPECT_EQ(probe->resets, 1);
      // Probes 0 and 2 have their flag set, yet none runs frames inside its own Reset. Prewarming
      // happens once, at chain level.
      EXPECT_EQ(probe->frames_in_own_reset, 0);
      // 60 samples of silence in blocks of 16.
      EXPECT_EQ(probe->frames, chain_flag ? 64 : 0);
    }
    // After Reset each child's own flag is back to what it was before.
    EXPECT_TRUE(probes[0]->GetPrewarmOnReset());
    EXPECT_FALSE(probes[1]->GetPrewarmOnReset());
    EXPECT_TRUE(probes[2]->GetPrewarmOnReset());
  }
}

TEST(Sequential, ChildFailingResetLeavesEveryFlagAsItWas)
{
  std::vector<ProbeModel*> probes;
  auto chain = probe_chain(probes, {1, 1, 1}, {true, false, true});
  probes[1]->throw_on_reset = true;
  EXPECT_THROW(chain->Reset(48000.0, 16), std::runtime_error);
  // Children are reset in order and the chain stops at the first failure. Probe 0 was reset once;
  // probe 2 was never reached.
  EXPECT_EQ(probes[0]->resets, 1);
  EXPECT_EQ(probes[2]->resets, 0);
  // Even when Reset fails partway, every child's flag is left as it was.
  EXPECT_TRUE(probes[0]->GetPrewarmOnReset());
  EXPECT_FALSE(probes[1]->GetPrewarmOnReset());
  EXPECT_TRUE(probes[2]->GetPrewarmOnReset());
}

TEST(Sequential, SetPrewarmOnResetReachesEveryModelBelow)
{
  const json one = small_wavenet(1).model_json();
  auto chain = zyl_test::load_model_file(
    zyl_test::sequential_json({one, zyl_test::sequential_json({one, zyl_test::container_json({{1.0, one}})})}),
    true);
  // The unqualified call goes through the chain's override and reaches the nested chain's children
  // as well.
  chain->SetPrewarmOnReset(false);
  auto& outer = dynamic_cast<SequentialModel&>(*chain);
  // The chain's second child is itself a SequentialModel holding `one` and the container.
  auto& inner = dynamic_cast<SequentialModel&>(*outer.get_models()[1]);
  EXPECT_FALSE(outer.get_models()[0]->GetPrewarmOnReset());
  EXPECT_FALSE(inner.get_models()[0]->GetPrewarmOnReset());
  EXPECT_FALSE(inner.get_models()[1]->GetPrewarmOnReset());
}

// Every way a chain can be asked to run blocks longer than its last Reset
// sized its children for.
TEST(Sequential, ChildrenAreSizedForEveryBlockTheChainRuns)
{
  struct Case
  {
    const char* name;
    void (*drive)(SequentialModel&);
    long frames;
  };
  // The first two rows expect each probe to see 4096 frames, although the chain's prewarm count is
  // only 20. In every row, no probe may receive a block larger than it was sized for.
  const Case cases[] = {
    {"Reset with size 0 and prewarm", [](SequentialModel& c) { c.Reset(48000.0, 0); }, 4096},
    {"prewarm before any Reset", [](SequentialModel& c) { c.prewarm(); }, 4096},
    {"SetMaxBufferSize alone",
     [](SequentialModel& c) {
       c.SetMaxBufferSize(300);
       std::vector<double> in(300, 0.0), out(300, 0.0);
       double* ip = in.data();
       double* op = out.data();
       // No Reset happens in this row, so the children must have been sized for 300 frames by
       // SetMaxBufferSize alone.
       c.process(&ip, &op, 300);
     },
     300},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    std::vector<ProbeModel*> probes;
    auto chain = probe_chain(probes, {10, 10}, {false, false});
    // Only the chain prewarms, and the children's flags stay false.
    chain->DSP::SetPrewarmOnReset(true);
    row.drive(*chain);
    for (ProbeModel* probe : probes)
    {
      EXPECT_EQ(probe->frames, row.frames);
      EXPECT_FALSE(probe->oversized_block);
    }
  }
}

TEST(Sequential, ChainAsAWaveNetConditionModel)
{
  // The WaveNet sizes its condition model with SetMaxBufferSize alone.
  zyl_test::ref::ModelSpec spec = small_wavenet(1).spec;
  spec.condition = std::make_shared<zyl_test::ref::ModelSpec>(small_wavenet(2).spec);
  const zyl_test::ref::Model reference(spec, 5);
  json model = reference.model_json();
  // Neither the WaveNet nor its condition model declares a sample rate once these fields are
  // erased.
  model.erase("sample_rate");
  model["config"]["condition_dsp"].erase("sample_rate");
  // The condition model is wrapped in a one-child chain. The output must still match the unwrapped
  // reference to within 1e-4.
  model["config"]["condition_dsp"] = zyl_test::sequential_json({model["config"]["condition_dsp"]});
  auto wavenet = zyl_test::load_model_file(model);
  wavenet->Reset(48000.0, 256);
  const zyl_test::Signal input = zyl_test::ref::test_signal(1, 700, 3);
  // Blocks of 256 and 100 both fit the 256 frames given to Reset.
  const zyl_test::Signal output = zyl_test::run_in_blocks(*wavenet, input, {256, 100});
  EXPECT_LT(zyl_test::max_abs_diff(output, reference(input)), 1e-4);
}

TEST(Sequential, PrewarmLengthIsBounded)
{
  // Children that would keep a load busy for minutes are refused...
  std::vector<ProbeModel*> probes;
  // Two counts of 1 << 19 (524288) plus 1 make 1048577 samples. Construction refuses this with
  // std::length_error.
  EXPECT_THROW(probe_chain(probes, {1 << 19, 1 << 19, 1}, {false, false, false}), std::length_error);
  // ...and a count that grows after construction saturates.
  auto chain = probe_chain(probes, {10, 20}, {false, false});
  // INT_MAX - 5 plus the other child's 20 would overflow an int, so the sum is capped at INT_MAX.
  probes[0]->prewarm_samples = INT_MAX - 5;
  EXPECT_EQ(chain->GetPrewarmSamples(), INT_MAX);
}

} // namespace
