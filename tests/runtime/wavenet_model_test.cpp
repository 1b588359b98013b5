// WaveNet models loaded from files that the tests write, compared with the
// reference WaveNet at several block sizes; weight counts, constructor checks,
// prewarm and the prewarm cache.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/get_dsp.h"
#include "model/model.h"
#include "model/dispatch.h"
#include "model/util.h"
#include "support/audio_thread.h"
#include "support/model_runner.h"
#include "support/temp_dir.h"
#include "support/wavenet_forms.h"
#include "support/wavenet_reference.h"

namespace
{
using json = nlohmann::json;
using namespace zyl_test::ref;
using zyl_test::max_abs;
using zyl_test::max_abs_diff;
using zyl_test::run_in_blocks;

constexpr int kMaxBlock = 64;
constexpr std::size_t kFrames = 400;

// The file lives in a temporary directory. get_dsp reads it before the directory is removed at
// return. prewarm sets whether Reset prewarms.
std::unique_ptr<zyl::DSP> load(const json& model_json, bool prewarm)
{
  zyl_test::TempDir dir;
  const auto path = dir.write("model.zyl", model_json.dump());
  zyl::DspLoadOptions options;
  options.prewarm_on_reset = prewarm;
  return zyl::get_dsp(path, options);
}

// Returns the exception's message, or "(loaded)" if loading succeeds.
std::string load_error(const json& model_json)
{
  try
  {
    load(model_json, false);
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "(loaded)";
}

const std::vector<std::vector<int>>& block_patterns()
{
  // 7 divides neither 64 nor 400 (400 = 57*7 + 1). The last pattern cycles through uneven sizes up
  // to the maximum.
  static const std::vector<std::vector<int>> patterns{{kMaxBlock}, {1}, {7}, {5, 17, 64, 1, 32, 3}};
  return patterns;
}

TEST(WaveNetModel, MatchesReferenceAtEveryBlockSize)
{
  unsigned seed = 1;
  for (const ModelCase& c : model_cases())
  {
    SCOPED_TRACE(c.name);
    const Model reference(c.spec, ++seed);
    const Signal input = test_signal(c.spec.in_channels, kFrames, seed);
    const Signal expected = reference(input);
    // A silent reference would let any output within 1e-4 of zero pass.
    ASSERT_GT(max_abs(expected), 1e-3) << "reference output is silent; the case tests nothing";
    for (const auto& blocks : block_patterns())
    {
      // Each pattern gets a freshly loaded model, so no history carries over between patterns.
      auto model = load(reference.model_json(), false);
      model->Reset(48000.0, kMaxBlock);
      const Signal actual = run_in_blocks(*model, input, blocks);
      EXPECT_LT(max_abs_diff(actual, expected), 1e-4) << "first block size " << blocks[0];
    }
  }
}

// Every kernel set the CPU has (products, sums, copies, gating) plays the
// forms of real widths as the reference does.
TEST(WaveNetModel, MatchesReferenceWithEveryKernelSet)
{
  using zyl::dispatch::KernelSet;
  // The current set is saved and restored at the end, so later tests run with the set that was
  // active before.
  const KernelSet chosen = zyl::dispatch::current_kernel_set();
  for (KernelSet set : {KernelSet::Baseline, KernelSet::Avx2, KernelSet::Avx512})
  {
    if (!zyl::dispatch::kernel_set_available(set))
      continue;
    zyl::dispatch::use_kernel_set(set);
    unsigned seed = 70;
    for (const ModelCase& c : model_cases())
    {
      // Only cases whose first array has at least 8 channels run here.
      if (c.spec.arrays.front().channels < 8)
        continue;
      SCOPED_TRACE(std::string(c.name) + ", kernel set " + std::to_string(static_cast<int>(set)));
      const Model reference(c.spec, ++seed);
      const Signal input = test_signal(c.spec.in_channels, kFrames, seed);
      auto model = load(reference.model_json(), false);
      model->Reset(48000.0, kMaxBlock);
      EXPECT_LT(max_abs_diff(run_in_blocks(*model, input, {7, kMaxBlock}), reference(input)), 1e-4);
    }
  }
  zyl::dispatch::use_kernel_set(chosen);
}

// A block longer than the model's section length runs as several sections;
// the result must be the one of the same signal in short blocks, and the
// reference's.
TEST(WaveNetModel, BlocksLongerThanASectionMatchShortBlocks)
{
  // Two full sections plus 37 frames, so one block covers three sections, the last one partial.
  constexpr int kLongBlock = 2 * zyl::wavenet::WaveNet::kSectionFrames + 37;
  static_assert(kLongBlock < static_cast<int>(kFrames), "the signal must hold a long block and more");
  unsigned seed = 40;
  for (const ModelCase& c : model_cases())
  {
    SCOPED_TRACE(c.name);
    const Model reference(c.spec, ++seed);
    const Signal input = test_signal(c.spec.in_channels, kFrames, seed);
    auto long_blocks = load(reference.model_json(), false);
    long_blocks->Reset(48000.0, kLongBlock);
    auto short_blocks = load(reference.model_json(), false);
    // Both models get the same maximum block, so the only difference is how the input is split.
    short_blocks->Reset(48000.0, kLongBlock);
    const Signal actual = run_in_blocks(*long_blocks, input, {kLongBlock});
    // Both sides are the runtime, so a tighter bound than the reference's 1e-4 applies.
    EXPECT_LT(max_abs_diff(actual, run_in_blocks(*short_blocks, input, {5, 17})), 1e-6);
    EXPECT_LT(max_abs_diff(actual, reference(input)), 1e-4);
  }
}

// The audio thread's contract: after Reset, process allocates nothing, frees
// nothing and takes no lock (of the C library's: mutexes and read-write locks,
// the C++ library's included), at every block size up to the maximum, blocks
// of several sections included, whatever the model's form (the condition model
// included), and again after a second Reset, which restores the prewarm cache.
TEST(WaveNetModel, ProcessAllocatesNothingAndTakesNoLock)
{
  ZYL_SKIP_WITHOUT_AUDIO_THREAD_CHECKS();
  // The sizes include 0, a single frame, 128 and 129, and the maximum, which spans three sections.
  constexpr int kMax = 2 * zyl::wavenet::WaveNet::kSectionFrames + 44;
  for (const ModelCase& c : model_cases())
  {
    SCOPED_TRACE(c.name);
    const Model reference(c.spec, 8);
    auto model = load(reference.model_json(), true);
    Signal in = test_signal(c.spec.in_channels, kMax, 1);
    Signal out = zeros(model->out_channels, kMax);
    std::vector<double*> in_ptrs, out_ptrs;
    for (auto& row : in)
      in_ptrs.push_back(row.data());
    for (auto& row : out)
      out_ptrs.push_back(row.data());
    for (int reset = 0; reset < 2; ++reset)
    {
      model->Reset(48000.0, kMax);
      // The scope covers only the process calls; Reset runs before it opens.
      zyl_test::AudioThreadScope audio;
      for (int n : {kMax, 1, 17, 0, 129, 128, kMax, 33})
        model->process(in_ptrs.data(), out_ptrs.data(), n);
      EXPECT_EQ(audio.violations(), "") << "after Reset " << reset + 1;
    }
  }
}

TEST(WaveNetModel, LastWeightIsTheHeadScale)
{
  ModelSpec spec = one_array(ArraySpec{});
  spec.config_head_scale = 2.0f;
  // The config says 2.0 and the last weight says 0.5. The loaded 0.5 shows that the weight
  // decides.
  spec.head_scale = 0.5f;
  const Model reference(spec, 7);
  auto model = load(reference.model_json(), false);
  EXPECT_FLOAT_EQ(dynamic_cast<zyl::wavenet::WaveNet&>(*model).get_head_scale(), 0.5f);
  model->Reset(48000.0, kMaxBlock);
  const Signal input = test_signal(1, 100, 3);
  EXPECT_LT(max_abs_diff(run_in_blocks(*model, input, {kMaxBlock}), reference(input)), 1e-4);
}

TEST(WaveNetModel, WeightCountMustMatchExactly)
{
  const Model reference(two_arrays(), 11);
  const std::size_t count = reference.weights.size();
  json model_json = reference.model_json();

  // One extra weight: every expected weight is assigned, and the message reports the surplus.
  model_json["weights"].push_back(0.0f);
  EXPECT_EQ(load_error(model_json), "Weight mismatch: assigned " + std::to_string(count) + " weights, but " +
                                      std::to_string(count + 1) + " were provided.");

  // Short by one, down to a single weight or none, the message is the same "expects more" form.
  for (std::size_t keep : {count - 1, std::size_t{1}, std::size_t{0}})
  {
    model_json["weights"] = std::vector<float>(reference.weights.begin(), reference.weights.begin() + keep);
    EXPECT_EQ(load_error(model_json),
              "Weight mismatch: provided " + std::to_string(keep) + " weights, but the model expects more.");
  }
}

TEST(WaveNetModel, ChannelCountsFollowTheLastArrayOrTheHead)
{
  ArraySpec a;
  a.head_size = 3;
  // Without a post-stack head, the output channels are the last array's head_size, 3 here.
  EXPECT_EQ(load(Model(one_array(a), 1).model_json(), false)->out_channels, 3);
  ModelSpec with_head = one_array(a);
  with_head.head = HeadSpec{4, 2, {1}, Act::Tanh};
  auto model = load(Model(with_head, 1).model_json(), false);
  EXPECT_EQ(model->in_channels, 1);
  EXPECT_EQ(model->out_channels, 2);
}

// The base prewarm count is 1 (or the condition model's), plus the arrays'
// receptive fields, plus the post-stack head's minus one.
TEST(WaveNetModel, PrewarmSamples)
{
  ArraySpec a; // kernels 3, 3; dilations 1, 2; head kernel 1
  // 1 plus the array's field of 6 gives 7. Adding a head with kernels {3, 1} adds (1 + 2 + 0) - 1
  // = 2, giving 9.
  EXPECT_EQ(load(Model(one_array(a), 1).model_json(), false)->GetPrewarmSamples(), 7);
  ModelSpec with_head = one_array(a);
  with_head.head = HeadSpec{4, 1, {3, 1}, Act::Tanh};
  EXPECT_EQ(load(Model(with_head, 1).model_json(), false)->GetPrewarmSamples(), 9);

  ArraySpec b = a;
  b.head_kernel = 3;
  b.head_dilation = 4;
  ModelSpec conditioned = one_array(a);
  conditioned.arrays[0].condition_size = 4;
  conditioned.condition = std::make_shared<ModelSpec>(one_array(b));
  // Condition model: 1 + 6 + 8 = 15; then + 6.
  EXPECT_EQ(load(Model(conditioned, 1).model_json(), false)->GetPrewarmSamples(), 21);
}

// With prewarm the model has run ceil(p / b) blocks of silence after Reset, so
// it matches the reference fed that much silence first, and a silent first
// block is already flat.
TEST(WaveNetModel, PrewarmSettlesOnSilence)
{
  for (const ModelCase& c : model_cases())
  {
    SCOPED_TRACE(c.name);
    const Model reference(c.spec, 5);
    auto model = load(reference.model_json(), true);
    ASSERT_TRUE(model->GetPrewarmOnReset());
    const int block = 16;
    model->Reset(48000.0, block);
    // The prewarm count is rounded up to whole blocks: 7 samples with 16-frame blocks gives 16.
    const std::size_t warm = (model->GetPrewarmSamples() + block - 1) / block * block;

    const Signal input = test_signal(c.spec.in_channels, 200, 9);
    Signal padded = zeros(c.spec.in_channels, warm + 200);
    for (std::size_t ch = 0; ch < input.size(); ++ch)
      std::copy(input[ch].begin(), input[ch].end(), padded[ch].begin() + warm);
    const Signal expected_padded = reference(padded);

    // A silent block right after Reset: flat at the settled value.
    auto silent_model = load(reference.model_json(), true);
    silent_model->Reset(48000.0, block);
    const Signal silent = run_in_blocks(*silent_model, zeros(c.spec.in_channels, block), {block});
    for (std::size_t ch = 0; ch < silent.size(); ++ch)
      for (int t = 0; t < block; ++t)
        EXPECT_NEAR(silent[ch][t], expected_padded[ch][warm - 1], 1e-4) << "channel " << ch << " frame " << t;

    const Signal actual = run_in_blocks(*model, input, {block});
    Signal expected = zeros(static_cast<int>(expected_padded.size()), 200);
    for (std::size_t ch = 0; ch < expected.size(); ++ch)
      std::copy(expected_padded[ch].begin() + warm, expected_padded[ch].end(), expected[ch].begin());
    EXPECT_LT(max_abs_diff(actual, expected), 1e-4);
  }
}

TEST(WaveNetModel, WithoutPrewarmResetProcessesNothing)
{
  const Model reference(two_arrays(), 3);
  auto model = load(reference.model_json(), false);
  EXPECT_FALSE(model->GetPrewarmOnReset());
  model->Reset(48000.0, kMaxBlock);
  const Signal input = test_signal(1, 100, 4);
  // Starts from empty histories, as the reference does.
  EXPECT_LT(max_abs_diff(run_in_blocks(*model, input, {kMaxBlock}), reference(input)), 1e-4);
}

// Counts the blocks that reach process.
class CountingWaveNet : public zyl::wavenet::WaveNet
{
public:
  using WaveNet::WaveNet;
  // Counts every call, prewarm blocks run by Reset included, before passing the block on.
  void process(double** input, double** output, int num_frames) override
  {
    ++blocks;
    WaveNet::process(input, output, num_frames);
  }
  int blocks = 0;
};

// Builds the model directly from the parsed config, so prewarm goes through the counting override.
// A caller-supplied condition model replaces the parsed one.
std::unique_ptr<CountingWaveNet> counting_model(const Model& reference, std::unique_ptr<zyl::DSP> condition = {})
{
  auto parsed = zyl::wavenet::parse_config_json(reference.config(), 48000.0);
  if (!condition)
    condition = std::move(parsed.condition_dsp);
  return std::make_unique<CountingWaveNet>(parsed.in_channels, parsed.layer_array_params, parsed.head_scale,
                                           parsed.with_head, parsed.head_params, reference.weights,
                                           std::move(condition), 48000.0);
}

TEST(WaveNetModel, SecondResetRestoresFromTheCache)
{
  ModelSpec spec = two_arrays();
  spec.arrays[1].head_size = 2;
  spec.head = HeadSpec{3, 1, {2, 2}, Act::Tanh};
  const Model reference(spec, 21);
  auto model = counting_model(reference);
  EXPECT_FALSE(model->HasCachedPrewarmState());
  model->Reset(48000.0, 8);
  const int simulated = model->blocks;
  // Prewarm runs ceil(p / 8) blocks of 8.
  EXPECT_EQ(simulated, (model->GetPrewarmSamples() + 7) / 8);
  EXPECT_TRUE(model->HasCachedPrewarmState());

  // Another block size: the histories are cleared, then filled from the cache.
  model->Reset(48000.0, 32);
  // The second Reset, at another block size, runs no blocks, because the state comes from the
  // cache.
  EXPECT_EQ(model->blocks, simulated);

  const Signal input = test_signal(1, 120, 2);
  // The comparison treats 1000 frames of leading silence as enough for the reference to settle.
  const std::size_t warm = 1000;
  Signal padded = zeros(1, warm + input[0].size());
  std::copy(input[0].begin(), input[0].end(), padded[0].begin() + warm);
  const Signal expected_padded = reference(padded);
  Signal expected = zeros(1, input[0].size());
  std::copy(expected_padded[0].begin() + warm, expected_padded[0].end(), expected[0].begin());
  EXPECT_LT(max_abs_diff(run_in_blocks(*model, input, {32, 5}), expected), 1e-4);
}

TEST(WaveNetModel, ConditionModelDisablesTheCache)
{
  // The last model case is the one with a condition model, which the ASSERT confirms.
  ModelCase conditioned = model_cases().back();
  ASSERT_TRUE(conditioned.spec.condition);
  const Model reference(conditioned.spec, 4);
  auto model = counting_model(reference);
  model->Reset(48000.0, 16);
  const int first = model->blocks;
  EXPECT_GT(first, 0);
  EXPECT_FALSE(model->HasCachedPrewarmState());
  model->Reset(48000.0, 16);
  // With a condition model there is no cache, so each Reset runs the same number of prewarm blocks
  // again.
  EXPECT_EQ(model->blocks, 2 * first);
}

TEST(WaveNetModel, PrewarmFlagReachesTheConditionModel)
{
  ModelCase conditioned = model_cases().back();
  const Model reference(conditioned.spec, 4);
  auto parsed = zyl::wavenet::parse_config_json(reference.config(), 48000.0);
  zyl::DSP* condition = parsed.condition_dsp.get();
  // create takes ownership of the condition model. The raw pointer kept above still reaches it, to
  // check that the flag is passed on.
  auto model = parsed.create(reference.weights, 48000.0);
  model->SetPrewarmOnReset(false);
  EXPECT_FALSE(condition->GetPrewarmOnReset());
  model->SetPrewarmOnReset(true);
  EXPECT_TRUE(condition->GetPrewarmOnReset());
}

// Direct construction: the checks that a configuration cannot reach, and the
// channel links between arrays, condition and head accumulator.
TEST(WaveNetModel, ConstructorChecks)
{
  using zyl::wavenet::HeadParams;
  using zyl::wavenet::LayerArrayParams;
  const auto params_of = [](const ModelSpec& spec) {
    return zyl::wavenet::parse_config_json(Model(spec, 1).config(), 48000.0).layer_array_params;
  };
  // Returns the message of any exception, or "(built)" if construction succeeds.
  const auto error_of = [](auto build) -> std::string {
    try
    {
      build();
    }
    catch (const std::exception& e)
    {
      return e.what();
    }
    return "(built)";
  };
  const std::vector<LayerArrayParams> one = params_of(one_array(ArraySpec{}));
  const std::vector<float> weights = Model(one_array(ArraySpec{}), 1).weights;
  const HeadParams head{4, 2, 1, {1}, {}};

  struct Case
  {
    const char* name;
    std::string expected;
    std::function<void()> build;
  };
  const auto wavenet = [&](std::vector<LayerArrayParams> arrays, bool with_head, std::optional<HeadParams> h,
                           std::unique_ptr<zyl::DSP> condition = {}, int in_channels = 1) {
    // The condition model is held in a shared_ptr so the lambda can be copied into std::function.
    // It is moved out on the first call, so each build runs only once.
    return [=, arrays = std::move(arrays), c = std::make_shared<std::unique_ptr<zyl::DSP>>(std::move(condition))]() {
      zyl::wavenet::WaveNet model(in_channels, arrays, 1.0f, with_head, h, weights, std::move(*c), 48000.0);
    };
  };

  ModelSpec mismatched = two_arrays();
  // Array 1 gets 4 channels, against array 0's head_size of 3. Its input_size 6 matches array 0's
  // channels, so the head_size check is the one that fails.
  mismatched.arrays[1].channels = mismatched.arrays[1].bottleneck = 4;
  mismatched.arrays[1].input_size = 6;

  ModelSpec wrong_input = two_arrays();
  wrong_input.arrays[1].input_size = 5;

  ModelSpec wrong_accumulator = two_arrays();
  wrong_accumulator.arrays[1].bottleneck = 2; // 2 accumulator rows, previous head_size 3

  ArraySpec two_in;
  two_in.input_size = 2;
  ArraySpec two_cond;
  two_cond.condition_size = 2;

  ArraySpec cond_spec;
  cond_spec.head_size = 2;
  const Model condition_reference(one_array(cond_spec), 2);
  ArraySpec cond_in = cond_spec;
  cond_in.input_size = cond_in.condition_size = 2;
  ModelSpec cond_two_in = one_array(cond_in);
  cond_two_in.in_channels = 2;
  const Model condition_two_inputs(cond_two_in, 2);

  // Each case breaks one channel link. The expected texts are compared in full, including the
  // "(2!\n" forms.
  const std::vector<Case> cases{
    {"no arrays", "WaveNet requires at least one layer array", wavenet({}, false, {})},
    {"head without with_head", "WaveNet: head configuration provided but with_head is false",
     wavenet(one, false, head)},
    {"with_head without head", "WaveNet: with_head is true but head configuration is missing",
     wavenet(one, true, {})},
    {"head in_channels", "WaveNet head in_channels (2) must match last layer array head_size (4)",
     wavenet(one, true, HeadParams{2, 2, 1, {1}, {}})},
    {"condition model inputs",
     "input channels of WaveNet (1) don't match input channels of condition DSP (2!\n",
     wavenet(one, false, {}, zyl::get_dsp(condition_two_inputs.model_json()))},
    {"condition model outputs",
     "condition_size of layer 0 (1) doesn't match output channels of condition DSP (2!\n",
     wavenet(one, false, {}, zyl::get_dsp(condition_reference.model_json()))},
    {"channels against previous head_size", "channels of layer 1 (4) doesn't match head_size of preceding layer (3!\n",
     wavenet(params_of(mismatched), false, {})},
    {"first input_size", "WaveNet: input_size of layer array 0 (2) must equal the model's input channels (1)",
     wavenet(params_of(one_array(two_in)), false, {})},
    {"later input_size", "WaveNet: input_size of layer array 1 (5) must equal the channels of layer array 0 (6)",
     wavenet(params_of(wrong_input), false, {})},
    {"condition_size without condition model",
     "WaveNet: condition_size of layer array 0 (2) must equal the model's input channels (1)",
     wavenet(params_of(one_array(two_cond)), false, {})},
    {"head accumulator rows",
     "WaveNet: the head accumulator of layer array 1 has 2 rows (head1x1.out_channels when active, else "
     "bottleneck) but the head_size of layer array 0 is 3",
     wavenet(params_of(wrong_accumulator), false, {})},
    {"input channels", "Channel counts must be positive", wavenet(one, false, {}, {}, 0)},
  };
  // Each build constructs a WaveNet, and the first exception's message must equal the expected
  // text.
  for (const Case& c : cases)
    EXPECT_EQ(error_of(c.build), c.expected) << c.name;
}

} // namespace
