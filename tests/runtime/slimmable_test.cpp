// The slimmable WaveNet: which configurations reach it, its checks, the
// channel choice for a size, the cut WaveNets against reference WaveNets cut
// block by block, and the staged hand-over to the audio thread.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/model.h"
#include "model/slimmable.h"
#include "support/alloc_counter.h"
#include "support/composite_models.h"
#include "support/model_runner.h"
#include "support/wavenet_reference.h"

namespace
{
using json = nlohmann::json;
using namespace zyl_test::ref;
using zyl::slimmable_wavenet::SlimmableWavenet;

// The reference cut as slicing describes it: every block keeps its leading
// rows (outputs) and columns (inputs), whatever the rows mean.
void cut_conv(Conv& conv, int in, int out)
{
  // Each tap holds out rows of in weights; resize drops trailing rows, then trailing entries of
  // each kept row, so a 4 by 4 tap cut to in 2, out 3 keeps its top-left 3 by 2 corner.
  for (auto& tap : conv.w)
  {
    tap.resize(static_cast<std::size_t>(out));
    for (auto& row : tap)
      row.resize(static_cast<std::size_t>(in));
  }
  // Without bias the vector is left as it is; with it only the first out entries survive, matching
  // the kept rows.
  if (conv.has_bias)
    conv.bias.resize(static_cast<std::size_t>(out));
  conv.in = in;
  conv.out = out;
}

// A layer without this FiLM has nothing to cut. The projection reads K inputs, which never shrink,
// and writes dim scale rows, followed by dim more rows when shift is set: dim 3 with shift keeps 6
// output rows.
void cut_film(std::optional<Film>& film, int K, int dim)
{
  if (!film)
    return;
  film->dim = dim;
  cut_conv(film->conv, K, (film->shift ? 2 : 1) * dim);
}

// Cuts a reference model in place, array by array, so that its output is what a slimmable model
// sized to channels should give; channels holds one count per array and must be as long as
// model.arrays.
void cut_reference(Model& model, const std::vector<int>& channels)
{
  const std::size_t n = model.arrays.size();
  for (std::size_t k = 0; k < n; ++k)
  {
    LayerArray& array = model.arrays[k];
    ArraySpec& s = array.spec;
    const int C = channels[k];
    // Read before the assignments below overwrite channels and bottleneck. With layer1x1 the
    // bottleneck scales with the channels, rounding down and held at 1: 8 channels with bottleneck
    // 4 cut to 4 gives 4*4/8 = 2, and 16 with 4 cut to 2 gives 0, raised to 1. Without layer1x1 it
    // follows C.
    const int B = s.layer1x1 ? std::max(1, C * s.bottleneck / s.channels) : C;
    // The first array keeps the model's input width and each later one reads the previous array's
    // cut channels; every array but the last writes a head as wide as the next array's cut
    // channels.
    s.input_size = k == 0 ? s.input_size : channels[k - 1];
    s.head_size = k + 1 == n ? s.head_size : channels[k + 1];
    s.channels = C;
    s.bottleneck = B;
    cut_conv(array.rechannel, s.input_size, C);
    for (std::size_t i = 0; i < array.layers.size(); ++i)
    {
      Layer& layer = array.layers[i];
      // Gated and blended layers make twice the bottleneck rows, so their dilated conv and mixin
      // keep the first 2B rows; B = 2 keeps 4.
      const int G = layer.gating == None ? B : 2 * B;
      const int K = layer.K;
      layer.C = C;
      layer.B = B;
      cut_conv(layer.conv, C, G);
      // The mixin's K inputs are not cut; only its rows follow G.
      cut_conv(layer.mixin, K, G);
      if (layer.has_layer1x1)
        cut_conv(layer.layer1x1, B, C);
      // head1x1 keeps all head1x1_out rows and loses only the input columns beyond B.
      if (layer.has_head1x1)
        cut_conv(layer.head1x1, B, s.head1x1_out);
      // One width per FiLM point, in point order; points whose width is K or head1x1_out keep it,
      // the others shrink with C, G or B.
      const int dims[kFilmPoints] = {C, G, K, G, G, B, C, s.head1x1_out};
      for (int p = 0; p < kFilmPoints; ++p)
        cut_film(layer.films[p], K, dims[p]);
    }
    // The head rechannel writes the head_size set above for this array.
    cut_conv(array.head_rechannel, s.head_rows(), s.head_size);
  }
}

// Starts from the plain WaveNet's JSON and marks array k: a null entry leaves it plain, an empty
// list gives the method alone so the parser's default list applies, and any other list goes in as
// allowed_channels.
json slimmable_model_json(const Model& reference, const std::vector<json>& allowed)
{
  json model = reference.model_json();
  for (std::size_t k = 0; k < allowed.size(); ++k)
  {
    if (allowed[k].is_null())
      continue;
    json slim{{"method", "slice_channels_uniform"}};
    if (!allowed[k].empty())
      slim["kwargs"] = {{"allowed_channels", allowed[k]}};
    model["config"]["layers"][k]["slimmable"] = slim;
  }
  return model;
}

// Yields null when the loader built something other than a SlimmableWavenet; that model is then
// destroyed along with model.
std::unique_ptr<SlimmableWavenet> load_slimmable(const json& model_json)
{
  auto model = zyl_test::load_model_file(model_json);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  if (slim == nullptr)
    return nullptr;
  // Ownership moves only after the cast succeeded, so the object has one owner at every point.
  model.release();
  return std::unique_ptr<SlimmableWavenet>(slim);
}

// One array of three ungated layers, kernels 3, 2, 2 at dilations 1, 2, 4, with a head one channel
// wide.
ModelSpec one_array(int channels, int bottleneck, bool layer1x1)
{
  ModelSpec spec;
  ArraySpec& a = spec.arrays[0];
  a.channels = channels;
  a.bottleneck = bottleneck;
  a.layer1x1 = layer1x1;
  a.head_size = 1;
  a.kernels = {3, 2, 2};
  a.dilations = {1, 2, 4};
  a.activations = {Act::Tanh, Act::ReLU, Act::Softsign};
  a.gating = {None, None, None};
  a.secondary = {Act::Sigmoid, Act::Sigmoid, Act::Sigmoid};
  return spec;
}

struct SliceCase
{
  const char* name;
  ModelSpec spec;
  std::vector<json> allowed; // null: not slimmable; empty: the default list
  // size is the slimmable size asked for; channels are the per-array counts it must choose.
  double size;
  std::vector<int> channels;
};

std::vector<SliceCase> slice_cases()
{
  std::vector<SliceCase> cases;
  // At size 0.5 the default list for 4 channels must give 3.
  cases.push_back({"plain, layer1x1 inactive", one_array(4, 4, false), {json::array()}, 0.5, {3}});
  cases.push_back({"layer1x1, bottleneck halves", one_array(8, 4, true), {json{2, 4, 8}}, 0.4, {4}});
  // Size 0 picks 2 of 16 channels; the bottleneck 2*4/16 rounds to 0 and is held at 1.
  cases.push_back({"bottleneck floors at 1", one_array(16, 4, true), {json{2, 16}}, 0.0, {2}});

  ModelSpec gated = one_array(8, 8, true);
  gated.arrays[0].gating = {Gated, Blended, None};
  gated.arrays[0].secondary = {Act::Sigmoid, Act::Tanh, Act::Sigmoid};
  // With B' = 4 the gated and blended layers keep 8 of their 16 rows.
  cases.push_back({"gated and blended keep their first 2B' rows", gated, {json{4, 8}}, 0.0, {4}});

  ModelSpec films = one_array(6, 6, true);
  films.arrays[0].gating = {Gated, None, None};
  films.arrays[0].head1x1 = true;
  films.arrays[0].head1x1_out = 3;
  films.arrays[0].head_size = 2;
  // Every FiLM point is switched on, alternating the second field, so every width in
  // cut_reference's table is exercised.
  for (int p = 0; p < kFilmPoints; ++p)
    films.arrays[0].films[p] = FilmSpec{true, p % 2 == 0, 1};
  cases.push_back({"every FiLM, head1x1 kept whole", films, {json{3, 6}}, 0.0, {3}});

  // The first array has 6 channels and a head of 4, feeding a second array that reads 6 inputs and
  // has 4 channels; cutting the first to 3 narrows the second's input, and cutting the second to 2
  // narrows the first's head.
  ModelSpec two = one_array(6, 6, false);
  two.arrays[0].head_size = 4;
  ArraySpec second = two.arrays[0];
  second.input_size = 6;
  second.channels = second.bottleneck = 4;
  second.head_size = 1;
  two.arrays.push_back(second);
  cases.push_back({"two arrays pass their counts on", two, {json{3, 6}, json{2, 4}}, 0.0, {3, 2}});
  // A null entry keeps the first array at 6 channels, so the second still reads 6 inputs.
  cases.push_back({"only the second slims", two, {json(), json{2, 4}}, 0.0, {6, 2}});

  ModelSpec conditioned = one_array(4, 4, true);
  conditioned.arrays[0].condition_size = 2;
  // The condition model's head of 2 matches the main array's condition width of 2; the condition
  // model itself is not marked slimmable.
  conditioned.condition = std::make_shared<ModelSpec>(one_array(3, 3, false));
  conditioned.condition->arrays[0].head_size = 2;
  // 0.34 of a three-entry list picks the second entry, 2 channels.
  cases.push_back({"condition model rebuilt", conditioned, {json{1, 2, 4}}, 0.34, {2}});
  return cases;
}

TEST(SlimmableWavenet, CutModelsMatchWaveNetsCutBlockByBlock)
{
  const Signal input = test_signal(1, 300, 11);
  for (const SliceCase& row : slice_cases())
  {
    SCOPED_TRACE(row.name);
    const Model full(row.spec, 21);
    auto slim = load_slimmable(slimmable_model_json(full, row.allowed));
    ASSERT_NE(slim, nullptr);
    slim->Reset(48000.0, 64);

    // At full size it is the WaveNet itself.
    EXPECT_LT(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*slim, input, {64}), full(input)), 1e-4);

    // This instance is only checked for its choice and for accepting the cut; its output after the
    // cut is not compared.
    EXPECT_EQ(slim->_get_channels_for_slimmable_size(row.size), row.channels);
    slim->SetSlimmableSize(row.size);
    // The same seed gives the reference the full model's weights before cut_reference trims them.
    Model cut(row.spec, 21);
    cut_reference(cut, row.channels);
    // A fresh model sized right after Reset holds a staged cut that its first process call takes,
    // so the whole signal plays at the cut size.
    auto fresh = load_slimmable(slimmable_model_json(full, row.allowed));
    fresh->Reset(48000.0, 64);
    fresh->SetSlimmableSize(row.size);
    const Signal output = zyl_test::run_in_blocks(*fresh, input, {64, 7});
    EXPECT_EQ(fresh->get_current_channels(), row.channels);
    EXPECT_LT(zyl_test::max_abs_diff(output, cut(input)), 1e-4);
  }
}

TEST(SlimmableWavenet, FullSizeWaveNetKeepsEveryWeight)
{
  ModelSpec spec = one_array(6, 6, true);
  spec.arrays[0].groups_input = 2; // refused only when cut
  const Model full(spec, 4);
  auto slim = load_slimmable(slimmable_model_json(full, {json{3, 6}}));
  auto plain = zyl_test::load_model_file(full.model_json());
  slim->Reset(48000.0, 32);
  plain->Reset(48000.0, 32);
  const Signal input = test_signal(1, 200, 2);
  // Exact equality: at full size the slimmable model must give the plain WaveNet's bits, not
  // merely close values.
  EXPECT_EQ(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*slim, input, {32}),
                                   zyl_test::run_in_blocks(*plain, input, {32})),
            0.0);
  EXPECT_EQ(slim->GetPrewarmSamples(), 0);
}

TEST(SlimmableWavenet, ChannelChoiceForSizes)
{
  ModelSpec spec = one_array(8, 8, false);
  auto slim = load_slimmable(slimmable_model_json(Model(spec, 1), {json{2, 4, 6, 8}}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected counts follow entry floor(size times 4), held to the list's ends: 0.74 times 4 is
  // 2.96, entry 2, 6 channels; negative sizes give the first entry, and NaN, infinity and sizes of
  // 1 or more the last.
  const std::pair<double, int> cases[] = {{0.0, 2},  {0.2499, 2}, {0.25, 4},   {0.74, 6},    {1.0, 8},
                                          {1.5, 8},  {-0.5, 2},   {-1e300, 2}, {1e300, 8},   {nan, 8},
                                          {std::numeric_limits<double>::infinity(), 8}};
  for (const auto& [size, channels] : cases)
  {
    SCOPED_TRACE(size);
    EXPECT_EQ(slim->_get_channels_for_slimmable_size(size), std::vector<int>{channels});
  }
}

TEST(SlimmableWavenet, Breakpoints)
{
  // Index 5 is the two-array spec.
  ModelSpec two = slice_cases()[5].spec;
  struct Case
  {
    std::vector<json> allowed;
    std::vector<double> breakpoints;
  };
  // Breakpoints are the sizes i/n where an n-entry list changes its choice, merged and sorted
  // across arrays: lists of 3 and 2 give 1/3, 1/2 and 2/3, and single-entry lists give none.
  const Case cases[] = {
    {{json{2, 4, 6}, json{1, 4}}, {1.0 / 3.0, 0.5, 2.0 / 3.0}},
    {{json{3, 6}, json{2, 4}}, {0.5}},
    {{json{6}, json{4}}, {}},
  };
  for (const Case& row : cases)
    EXPECT_EQ(load_slimmable(slimmable_model_json(Model(two, 1), row.allowed))->GetSlimmableSizeBreakpoints(),
              row.breakpoints);
}

// Which configurations the "WaveNet" parser hands on, and the errors of
// reading them.
TEST(SlimmableWavenet, DispatchAndConfigurationErrors)
{
  ModelSpec two = slice_cases()[5].spec;
  const Model reference(two, 3);
  // Copies the plain JSON and lets edit change its layers list.
  const auto with = [&](auto edit) {
    json j = reference.model_json();
    edit(j["config"]["layers"]);
    return j;
  };
  const auto method = [](const char* m) { return json{{"method", m}}; };
  const std::string unsupported = "SlimmableWavenet: unsupported slimmable method '";
  struct Case
  {
    const char* name;
    json model;
    std::string error; // "slimmable", "plain", or the error text
  };
  // Only slice_channels_uniform makes the model slimmable; an empty or missing method is an error
  // once another array slims, yet with no array slimming the model loads plain, as it does for
  // slimmable true.
  const Case cases[] = {
    {"second array slims", with([&](json& l) { l[1]["slimmable"] = method("slice_channels_uniform"); }), "slimmable"},
    {"empty method first, then slims", with([&](json& l) {
       l[0]["slimmable"] = method("");
       l[1]["slimmable"] = method("slice_channels_uniform");
     }),
     unsupported + "'"},
    {"method missing, another slims", with([&](json& l) {
       l[0]["slimmable"] = json::object();
       l[1]["slimmable"] = method("slice_channels_uniform");
     }),
     unsupported + "'"},
    {"other method first", with([&](json& l) {
       l[0]["slimmable"] = method("uniform");
       l[1]["slimmable"] = method("slice_channels_uniform");
     }),
     unsupported + "uniform'"},
    {"slimmable true", with([&](json& l) { l[0]["slimmable"] = true; }), "plain"},
    {"empty methods only", with([&](json& l) { l[0]["slimmable"] = method(""); }), "plain"},
    {"method not a string", with([&](json& l) { l[0]["slimmable"] = {{"method", 3}}; }),
     "[json.exception.type_error.302] type must be string, but is number"},
    {"unsorted", with([&](json& l) {
       l[0]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {3, 3, 6}}}}};
     }),
     "SlimmableWavenet: allowed_channels must be sorted ascending"},
    {"last not full", with([&](json& l) {
       l[0]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {2, 4}}}}};
     }),
     "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
    {"entry below 1", with([&](json& l) {
       l[1]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {0, 4}}}}};
     }),
     "SlimmableWavenet: allowed_channels of layer array 1 holds the entry 0; every entry must be at least 1"},
    {"every list empty", with([&](json& l) {
       l[0]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", json::array()}}}};
     }),
     "SlimmableWavenet: at least one layer array must have allowed_channels"},
    {"allowed entry a string", with([&](json& l) {
       l[0]["slimmable"] = {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {"6"}}}}};
     }),
     "[json.exception.type_error.302] type must be number, but is string"},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    // slimmable and plain name the type the load must give; any other text is the exact message
    // load_error must report.
    if (row.error == "slimmable" || row.error == "plain")
    {
      auto model = zyl_test::load_model_file(row.model);
      EXPECT_EQ(dynamic_cast<SlimmableWavenet*>(model.get()) != nullptr, row.error == "slimmable");
      continue;
    }
    EXPECT_EQ(zyl_test::load_error(row.model), row.error);
  }

  // A model with a post-stack head is refused at load, not at the cut.
  ModelSpec headed = one_array(4, 4, false);
  headed.arrays[0].head_size = 4;
  headed.head = HeadSpec{};
  EXPECT_EQ(zyl_test::load_error(slimmable_model_json(Model(headed, 1), {json::array()})),
            "SlimmableWavenet: post-stack head is not supported");

  // Once dispatched, a "model" member holds the WaveNet configuration.
  json wrapped = slimmable_model_json(reference, {json(), json{2, 4}});
  // The outer layers list only triggers dispatch; the arrays come from model, so the one
  // breakpoint, 0.5, is the second array's {2, 4}.
  json outer{{"layers", {{{"slimmable", method("slice_channels_uniform")}}}}, {"model", wrapped["config"]}};
  wrapped["config"] = outer;
  auto model = zyl_test::load_model_file(wrapped);
  auto* slim = dynamic_cast<SlimmableWavenet*>(model.get());
  ASSERT_NE(slim, nullptr);
  EXPECT_EQ(slim->GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
}

// Each layout loads and plays at full size, but its cut must throw, stage nothing and leave the
// full model running.
TEST(SlimmableWavenet, LayoutsThatCannotBeCutPlayAtFullSize)
{
  const auto modify = [](auto edit) {
    ModelSpec spec = one_array(4, 4, true);
    spec.arrays[0].head1x1_out = 2;
    edit(spec, spec.arrays[0]);
    return spec;
  };
  struct Case
  {
    ModelSpec spec;
    std::string error;
  };
  const Case cases[] = {
    {modify([](ModelSpec&, ArraySpec& a) { a.head_kernel = 2; }),
     "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head kernel_size > 1 is not "
     "implemented)"},
    {modify([](ModelSpec&, ArraySpec& a) { a.groups_input = 2; }), "SlimmableWavenet: groups_input > 1 not supported"},
    {modify([](ModelSpec& m, ArraySpec& a) {
       // Model input, array input and condition are 2 wide, so two mixin groups divide them.
       m.in_channels = a.input_size = a.condition_size = 2;
       a.groups_mixin = 2;
     }),
     "SlimmableWavenet: groups_input_mixin > 1 not supported"},
    {modify([](ModelSpec&, ArraySpec& a) { a.layer1x1_groups = 2; }),
     "SlimmableWavenet: layer1x1 groups > 1 not supported"},
    {modify([](ModelSpec&, ArraySpec& a) {
       a.head1x1 = true;
       a.head1x1_groups = 2;
     }),
     "SlimmableWavenet: head1x1 groups > 1 not supported"},
    {modify([](ModelSpec&, ArraySpec& a) { a.films[ActivationPost] = FilmSpec{true, true, 1}; }), ""},
  };
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.error);
    const Signal input = test_signal(row.spec.in_channels, 64, 5);
    const Model full(row.spec, 8);
    auto slim = load_slimmable(slimmable_model_json(full, {json{2, 4}}));
    slim->Reset(48000.0, 64);
    // An empty error marks the one layout that must cut: a FiLM at ActivationPost with its second
    // field set.
    if (row.error.empty())
    {
      EXPECT_NO_THROW(slim->SetSlimmableSize(0.0));
      continue;
    }
    try
    {
      slim->SetSlimmableSize(0.0);
      ADD_FAILURE() << "cut without an error";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), row.error);
    }
    // After the throw nothing waits for hand-over, so the output is the full model's and the
    // channels stay at 4.
    EXPECT_EQ(slim->get_staged_model(), nullptr);
    EXPECT_LT(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*slim, input, {64}), full(input)), 1e-4);
    EXPECT_EQ(slim->get_current_channels(), std::vector<int>{4});
  }
}

TEST(SlimmableWavenet, GroupedFiLMIsRefusedWhenCut)
{
  // The grouped projection needs a condition width its groups divide.
  ModelSpec spec = one_array(4, 4, true);
  spec.in_channels = 2;
  spec.arrays[0].input_size = spec.arrays[0].condition_size = 2;
  // The condition width of 2 lets the full model load with two FiLM groups; only the cut refuses
  // them.
  spec.arrays[0].films[ConvPost] = FilmSpec{true, false, 2};
  auto slim = load_slimmable(slimmable_model_json(Model(spec, 2), {json{2, 4}}));
  try
  {
    slim->SetSlimmableSize(0.0);
    ADD_FAILURE() << "cut without an error";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "SlimmableWavenet: conv_post_film groups > 1 not supported");
  }
}

// Staged, active and replaced models.
TEST(SlimmableWavenet, HandOver)
{
  const Model full(one_array(8, 8, false), 6);
  auto slim = load_slimmable(slimmable_model_json(full, {json{2, 4, 8}}));
  std::vector<double> in(64, 0.1), out(64, 0.0);
  double* ip = in.data();
  double* op = out.data();

  // Before the first Reset a staged model is built unsized; Reset sizes both.
  slim->SetSlimmableSize(0.0);
  const zyl::DSP* staged = slim->get_staged_model();
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->max_buffer_size, 0);
  slim->Reset(48000.0, 64);
  // Reset sized the staged model already built, the same object as before.
  EXPECT_EQ(staged->max_buffer_size, 64);
  EXPECT_EQ(slim->get_active_model()->max_buffer_size, 64);

  // The same request again builds nothing; the running choice cancels it.
  slim->SetSlimmableSize(0.1);
  EXPECT_EQ(slim->get_staged_model(), staged);
  // 1.0 picks 8 channels, which is what is running, so the staged model is dropped.
  slim->SetSlimmableSize(1.0);
  EXPECT_EQ(slim->get_staged_model(), nullptr);
  slim->process(&ip, &op, 64);
  EXPECT_EQ(slim->get_current_channels(), std::vector<int>{8});

  // A newer request replaces a waiting one; process takes it.
  slim->SetSlimmableSize(0.0);
  // 0.5 of three entries picks 4; this model replaces the one staged for 2 and is built already
  // sized to 64.
  slim->SetSlimmableSize(0.5);
  staged = slim->get_staged_model();
  EXPECT_EQ(staged->max_buffer_size, 64);
  std::weak_ptr<zyl::DSP> replaced = slim->get_active_model();
  {
    // The swap inside process neither allocates nor frees; the replaced model stays alive.
    zyl_test::ScopedAllocationCounter counter;
    slim->process(&ip, &op, 64);
    EXPECT_EQ(counter.count(), 0);
    EXPECT_EQ(counter.frees(), 0);
  }
  EXPECT_EQ(slim->get_active_model().get(), staged);
  EXPECT_EQ(slim->get_current_channels(), std::vector<int>{4});
  EXPECT_EQ(slim->get_staged_model(), nullptr);
  // The replaced model waits for the next call off the audio thread.
  EXPECT_FALSE(replaced.expired());
  // 4 channels are running, so nothing new is staged, but the call frees the replaced model.
  slim->SetSlimmableSize(0.5);
  EXPECT_TRUE(replaced.expired());
  EXPECT_EQ(slim->get_staged_model(), nullptr);

  // Back to the full size: a new full-size model is cut and handed over.
  slim->SetSlimmableSize(1.0);
  ASSERT_NE(slim->get_staged_model(), nullptr);
  slim->process(&ip, &op, 64);
  EXPECT_EQ(slim->get_current_channels(), std::vector<int>{8});
}

TEST(SlimmableWavenet, StagedModelsPrewarmAsTheirHolderSays)
{
  const Model full(one_array(4, 4, false), 6);
  for (const bool flag : {true, false})
  {
    auto slim = load_slimmable(slimmable_model_json(full, {json{2, 4}}));
    // The flag is set before Reset and the cut made after, and the staged model carries whichever
    // value was set.
    slim->SetPrewarmOnReset(flag);
    slim->Reset(48000.0, 64);
    slim->SetSlimmableSize(0.0);
    EXPECT_EQ(slim->get_staged_model()->prewarm_on_reset, flag);
  }
}

TEST(SlimmableWavenet, AsAConditionModelSizedWithoutReset)
{
  ModelSpec spec = one_array(4, 4, true);
  // Neither model states a sample rate; only the outer model is Reset, and the slimmable condition
  // model, never given a size, must play as the plain reference does.
  spec.sample_rate = std::nullopt;
  spec.condition = std::make_shared<ModelSpec>(one_array(4, 4, false));
  spec.condition->sample_rate = std::nullopt;
  spec.condition->arrays[0].head_size = 1;
  const Model reference(spec, 9);
  json model = reference.model_json();
  json& condition = model["config"]["condition_dsp"];
  // The method alone, so the condition model's array takes the default allowed list.
  condition["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  auto wavenet = zyl_test::load_model_file(model);
  wavenet->Reset(48000.0, 128);
  const Signal input = test_signal(1, 300, 4);
  EXPECT_LT(zyl_test::max_abs_diff(zyl_test::run_in_blocks(*wavenet, input, {128}), reference(input)), 1e-4);
}

} // namespace
