// WaveNet layers and layer arrays against the reference, block by block; the
// records' and constructors' checks; gating and blending; receptive fields.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "model/wavenet_layer.h"
#include "model/wavenet_layer_array.h"
#include "support/model_runner.h"
#include "support/wavenet_reference.h"

namespace
{
using namespace zyl_test::ref;
using zyl::activations::ActivationConfig;
using zyl::activations::ActivationType;
using zyl::wavenet::GatingMode;
using zyl::wavenet::LayerArrayParams;
using zyl::wavenet::LayerParams;
using zyl::wavenet::_FiLMParams;

// Maps each reference activation to the runtime enum of the same kind. The return after the switch
// is reached only for a value outside the listed enumerators, which then falls back to Tanh.
ActivationType type_of(Act a)
{
  switch (a)
  {
    case Act::Tanh: return ActivationType::Tanh;
    case Act::ReLU: return ActivationType::ReLU;
    case Act::Sigmoid: return ActivationType::Sigmoid;
    case Act::Hardtanh: return ActivationType::Hardtanh;
    case Act::Softsign: return ActivationType::Softsign;
    case Act::LeakyReLU: return ActivationType::LeakyReLU;
    case Act::SiLU: return ActivationType::SiLU;
  }
  return ActivationType::Tanh;
}

// Copies the reference FiLM settings into the runtime record in the order active, shift, groups.
_FiLMParams film_of(const FilmSpec& f)
{
  return _FiLMParams{f.active, f.shift, f.groups};
}

// Builds the runtime layer-array record from a reference spec. The per-layer vectors get one entry
// per dilation, so s.activations, s.secondary and s.gating need at least that many entries. The
// gating cast keeps the numeric value, so the reference's Gating order must match GatingMode's.
LayerArrayParams array_params(const ArraySpec& s)
{
  std::vector<ActivationConfig> activations, secondary;
  std::vector<GatingMode> modes;
  for (std::size_t i = 0; i < s.dilations.size(); ++i)
  {
    activations.push_back(ActivationConfig::simple(type_of(s.activations[i])));
    secondary.push_back(ActivationConfig::simple(type_of(s.secondary[i])));
    modes.push_back(static_cast<GatingMode>(s.gating[i]));
  }
  // When head1x1 is off, its output count is given as s.channels instead of head1x1_out. The eight
  // FiLM points are passed in a fixed order, from conv pre through head1x1 post.
  return LayerArrayParams(s.input_size, s.condition_size, s.head_size, s.head_dilation, s.head_kernel, s.channels,
                          s.bottleneck, s.kernels, s.dilations, activations, modes, s.head_bias, s.groups_input,
                          s.groups_mixin, {s.layer1x1, s.layer1x1_groups},
                          {s.head1x1, s.head1x1 ? s.head1x1_out : s.channels, s.head1x1_groups}, secondary,
                          film_of(s.films[ConvPre]), film_of(s.films[ConvPost]), film_of(s.films[MixinPre]),
                          film_of(s.films[MixinPost]), film_of(s.films[ActivationPre]),
                          film_of(s.films[ActivationPost]), film_of(s.films[Layer1x1Post]),
                          film_of(s.films[Head1x1Post]));
}

// Copies frames [start, start + n) of every channel into a matrix that is always max_block columns
// wide. Columns from n onward hold 1e9, so any read past the live frames shows up as huge outputs.
// This needs n <= max_block and start + n within the signal.
Eigen::MatrixXf block_of(const Signal& s, std::size_t start, int n, int max_block)
{
  Eigen::MatrixXf m = Eigen::MatrixXf::Constant(static_cast<Eigen::Index>(s.size()), max_block, 1e9f);
  for (std::size_t c = 0; c < s.size(); ++c)
    for (int t = 0; t < n; ++t)
      m(static_cast<Eigen::Index>(c), t) = static_cast<float>(s[c][start + t]);
  return m;
}

// Writes the first n columns of m back into s at frames start to start + n. It has the same
// channel and length preconditions as block_of.
void store(Signal& s, const Eigen::MatrixXf& m, std::size_t start, int n)
{
  for (std::size_t c = 0; c < s.size(); ++c)
    for (int t = 0; t < n; ++t)
      s[c][start + t] = m(static_cast<Eigen::Index>(c), t);
}

// One layer array spec per case; the layer tests use its first layer.
struct LayerCase
{
  const char* name;
  ArraySpec spec;
};

// Three gating modes times layer1x1 on/off times head1x1 off/on give 12 base cases. Their index is
// mode*4 + (layer1x1 ? 0 : 2) + (head1x1 ? 1 : 0); the copies below depend on this. For example,
// index 11 is Blended (8), no layer1x1 (2), head1x1 (1). Four derived cases follow, 16 in all.
std::vector<LayerCase> layer_cases()
{
  std::vector<LayerCase> cases;
  for (Gating mode : {None, Gated, Blended})
    for (bool layer1x1 : {true, false})
      for (bool head1x1 : {false, true})
      {
        ArraySpec s;
        s.condition_size = 2;
        s.channels = 4;
        // Without layer1x1 the bottleneck must equal channels, as ConstructorChecks requires. With
        // layer1x1, 3 against 4 channels exercises the 1x1 that maps back.
        s.bottleneck = layer1x1 ? 3 : 4;
        s.layer1x1 = layer1x1;
        s.head1x1 = head1x1;
        s.head1x1_out = 2;
        s.head_size = 2;
        s.kernels = {3, 2};
        s.dilations = {2, 1};
        // Blended mode swaps in Softsign and Hardtanh for the first layer. The second layer always
        // uses ReLU with Sigmoid as secondary.
        s.activations = {mode == Blended ? Act::Softsign : Act::Tanh, Act::ReLU};
        s.gating = {mode, mode};
        s.secondary = {mode == Blended ? Act::Hardtanh : Act::Sigmoid, Act::Sigmoid};
        cases.push_back({"mode/1x1 combination", s});
      }
  {
    ArraySpec s = cases[4].spec; // gated, layer1x1, no head1x1
    s.films[ConvPre] = {true, true, 1};
    s.films[MixinPre] = {true, false, 2};
    s.films[ActivationPost] = {true, true, 1};
    cases.push_back({"gated with three FiLMs", s});
  }
  {
    ArraySpec s = cases[1].spec; // none, layer1x1, head1x1
    // Every FiLM point is turned on; shift is off at points 0, 3, 6, … and on at the rest.
    for (int p = 0; p < kFilmPoints; ++p)
      s.films[p] = {true, p % 3 != 0, 1};
    cases.push_back({"every FiLM", s});
  }
  {
    ArraySpec s = cases[11].spec; // blended, no layer1x1, head1x1
    s.films[ConvPost] = {true, false, 2};
    s.films[ActivationPre] = {true, true, 2};
    s.films[Head1x1Post] = {true, true, 1};
    cases.push_back({"blended with FiLMs", s});
  }
  {
    // Other fields keep their defaults. groups_input 2 divides the 4 channels, and layer1x1_groups
    // 4 makes the 1x1 one channel per group.
    ArraySpec s;
    s.channels = s.bottleneck = 4;
    s.groups_input = 2;
    s.layer1x1_groups = 4;
    cases.push_back({"grouped", s});
  }
  return cases;
}

const std::vector<std::vector<int>>& block_patterns()
{
  // The patterns are whole 16-frame blocks, single frames, and a cycling mix of uneven sizes.
  static const std::vector<std::vector<int>> patterns{{16}, {1}, {3, 16, 5, 1}};
  return patterns;
}

constexpr int kMaxBlock = 16;
// 60 is not a multiple of 16, so the {16} pattern ends on a partial block: 16, 16, 16, 12.
constexpr std::size_t kFrames = 60;

// Each layer of each case runs through the runtime layer in blocks and is compared with the
// reference over the whole signal. Both sides take their weights from the same WeightSource.
TEST(WaveNetLayer, MatchesReference)
{
  unsigned seed = 100;
  for (const LayerCase& c : layer_cases())
  {
    SCOPED_TRACE(c.name);
    for (std::size_t which = 0; which < c.spec.dilations.size(); ++which)
    {
      // The runtime layer then reads src.weights from the start. Its read order must therefore
      // match the order in which the reference drew them.
      WeightSource src(++seed);
      const Layer reference(src, c.spec, which);
      const Signal x = test_signal(c.spec.channels, kFrames, seed);
      const Signal cond = test_signal(c.spec.condition_size, kFrames, seed + 7);
      const LayerResult expected = reference(x, cond);

      for (const auto& blocks : block_patterns())
      {
        // A fresh layer is built for each block pattern, so no history carries over from the
        // previous pattern.
        zyl::wavenet::detail::Layer layer(array_params(c.spec).layer_params(which));
        auto it = src.weights.begin();
        layer.set_weights_(it);
        // If the layer consumed more or fewer weights than the reference, the rest of the
        // comparison would be meaningless. ASSERT stops this pattern here.
        ASSERT_EQ(it, src.weights.end()) << "the layer read a different number of weights";
        EXPECT_EQ(layer.num_weights(), src.weights.size());
        // The buffer size must be set before Process. No block in the patterns exceeds kMaxBlock.
        layer.SetMaxBufferSize(kMaxBlock);

        Signal next = zeros(c.spec.channels, kFrames);
        Signal head = zeros(static_cast<int>(expected.head.size()), kFrames);
        std::size_t pos = 0;
        for (std::size_t b = 0; pos < kFrames; ++b)
        {
          // The pattern cycles, clipped to the frames left. For {3, 16, 5, 1}: two full cycles
          // reach 50, then 3 reaches 53, then min(16, 7) = 7 ends at 60.
          const int n = std::min<int>(blocks[b % blocks.size()], static_cast<int>(kFrames - pos));
          const Eigen::MatrixXf xb = block_of(x, pos, n, kMaxBlock);
          layer.Process(xb, block_of(cond, pos, n, kMaxBlock), n);
          ASSERT_EQ(layer.GetOutputHead().rows(), static_cast<Eigen::Index>(head.size()));
          store(next, layer.GetOutputNextLayer(), pos, n);
          store(head, layer.GetOutputHead(), pos, n);
          if (!c.spec.layer1x1)
          {
            // Without layer1x1 the next-layer output must equal the input exactly, not just within
            // tolerance, over the n live columns.
            EXPECT_TRUE((layer.GetOutputNextLayer().leftCols(n).array() == xb.leftCols(n).array()).all())
              << "residual must be the input";
          }
          pos += static_cast<std::size_t>(n);
        }
        EXPECT_LT(zyl_test::max_abs_diff(next, expected.next), 1e-5) << "next-layer output";
        EXPECT_LT(zyl_test::max_abs_diff(head, expected.head), 1e-5) << "head output";
        // This guards against a near-silent head, which would make the tolerance checks above pass
        // trivially.
        EXPECT_GT(zyl_test::max_abs(expected.head), 1e-3);
      }
    }
  }
}

// input_size 3 differs from channels, so the array's input mapping is exercised. The seeded run
// also adds a previous head accumulator with head_rows() rows to the head output.
TEST(WaveNetLayerArray, MatchesReferenceWithAndWithoutSeededAccumulator)
{
  unsigned seed = 300;
  for (const LayerCase& c : layer_cases())
  {
    SCOPED_TRACE(c.name);
    for (bool seeded : {false, true})
    {
      WeightSource src(++seed);
      ArraySpec spec = c.spec;
      spec.input_size = 3;
      const LayerArray reference(src, spec);
      const Signal input = test_signal(spec.input_size, kFrames, seed);
      const Signal cond = test_signal(spec.condition_size, kFrames, seed + 3);
      const Signal previous = test_signal(spec.head_rows(), kFrames, seed + 5);
      const ArrayResult expected = reference(input, cond, seeded ? &previous : nullptr);

      zyl::wavenet::detail::LayerArray array(array_params(spec));
      auto it = src.weights.begin();
      array.set_weights_(it);
      ASSERT_EQ(it, src.weights.end());
      EXPECT_EQ(array.num_weights(), src.weights.size());
      array.SetMaxBufferSize(kMaxBlock);
      EXPECT_EQ(array._get_channels(), spec.channels);

      Signal layer_out = zeros(spec.channels, kFrames);
      Signal head_out = zeros(spec.head_size, kFrames);
      std::size_t pos = 0;
      for (std::size_t b = 0; pos < kFrames; ++b)
      {
        // The cycle length 4 matches the mixed pattern {3, 16, 5, 1}.
        const int n = std::min<int>(block_patterns()[2][b % 4], static_cast<int>(kFrames - pos));
        const Eigen::MatrixXf in = block_of(input, pos, n, kMaxBlock);
        const Eigen::MatrixXf cb = block_of(cond, pos, n, kMaxBlock);
        if (seeded)
          array.Process(in, cb, block_of(previous, pos, n, kMaxBlock), n);
        else
          array.Process(in, cb, n);
        store(layer_out, array.GetLayerOutputs(), pos, n);
        store(head_out, array.GetHeadOutputs(), pos, n);
        pos += static_cast<std::size_t>(n);
      }
      EXPECT_LT(zyl_test::max_abs_diff(layer_out, expected.layer_outputs), 1e-5);
      EXPECT_LT(zyl_test::max_abs_diff(head_out, expected.head_outputs), 1e-5);
    }
  }
}

// The layer-array record's own checks, in their order.
TEST(WaveNetLayerArray, RecordChecks)
{
  // The configs are default-constructed; only the vector sizes matter to these checks.
  const std::vector<ActivationConfig> a2(2), a3(3);
  const std::vector<GatingMode> g2(2, GatingMode::NONE), g3(3, GatingMode::NONE);
  const auto make = [](int head_kernel, std::vector<int> kernels, std::vector<int> dilations,
                       std::vector<ActivationConfig> acts, std::vector<GatingMode> modes,
                       std::vector<ActivationConfig> secondary) {
    // The remaining arguments are fixed: input 1, condition 1, head_size 1, head dilation 1,
    // channels 2, bottleneck 2, head bias on, groups 1 and 1, and default 1x1 and FiLM records.
    return LayerArrayParams(1, 1, 1, 1, head_kernel, 2, 2, kernels, dilations, acts, modes, true, 1, 1, {}, {},
                            secondary, {}, {}, {}, {}, {}, {}, {}, {});
  };
  struct Case
  {
    const char* name;
    std::function<void()> build;
    std::string message;
  };
  // Each case passes every earlier check and fails exactly one. The list thus pins the check
  // order: head kernel, empty kernels, then kernels, activations, gating modes and secondary
  // activations against the dilation count.
  const std::vector<Case> cases{
    {"head kernel first", [&] { make(0, {}, {}, {}, {}, {}); }, "LayerArrayParams: head_kernel_size must be >= 1"},
    {"no kernel sizes", [&] { make(1, {}, {}, {}, {}, {}); }, "LayerArrayParams: kernel_sizes must not be empty"},
    {"kernel sizes", [&] { make(1, {3, 3, 3}, {1, 2}, a2, g2, a2); },
     "LayerArrayParams: dilations size (2) must match kernel_sizes size (3)"},
    {"activations", [&] { make(1, {3, 3}, {1, 2}, a3, g2, a2); },
     "LayerArrayParams: dilations size (2) must match activation_configs size (3)"},
    {"gating modes", [&] { make(1, {3, 3}, {1, 2}, a2, g3, a2); },
     "LayerArrayParams: dilations size (2) must match gating_modes size (3)"},
    {"secondary activations", [&] { make(1, {3, 3}, {1, 2}, a2, g2, a3); },
     "LayerArrayParams: dilations size (2) must match secondary_activation_configs size (3)"},
  };
  for (const Case& c : cases)
  {
    // The sentinel makes a construction that does not throw compare unequal. Exceptions other than
    // std::invalid_argument escape and fail the test.
    std::string message = "(built)";
    try
    {
      c.build();
    }
    catch (const std::invalid_argument& e)
    {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
  // Inputs with all sizes consistent must build.
  EXPECT_NO_THROW(make(1, {3, 3}, {1, 2}, a2, g2, a2));
}

TEST(WaveNetLayer, ConstructorChecks)
{
  ArraySpec base;
  base.channels = base.bottleneck = 4;
  // Layer params are taken from layer 0 of a spec with channels = bottleneck = 4. Each case then
  // edits one thing.
  const auto layer_of = [](const ArraySpec& s) { return array_params(s).layer_params(0); };
  struct Case
  {
    const char* name;
    std::function<void(LayerParams&)> edit;
    std::string message;
  };
  const std::vector<Case> cases{
    {"bottleneck without layer1x1",
     [](LayerParams& p) {
       // A bottleneck of 16 against 8 channels is allowed only with layer1x1 active.
       p.layer1x1_params.active = false;
       p.bottleneck = 16;
       p.channels = 8;
     },
     "When layer1x1.active is false, bottleneck (16) must equal channels (8)"},
    {"layer1x1 FiLM without layer1x1",
     [](LayerParams& p) {
       p.layer1x1_params.active = false;
       p.layer1x1_post_film = {true, false, 1};
     },
     "layer1x1_post_film cannot be active when layer1x1 is not active"},
    {"head1x1 FiLM without head1x1", [](LayerParams& p) { p.head1x1_post_film = {true, true, 1}; },
     "Do not use post-head 1x1 FiLM if there is no head 1x1"},
    {"kernel size 0", [](LayerParams& p) { p.kernel_size = 0; }, "WaveNet layer: kernel_size must be >= 1 (got 0)"},
    {"negative dilation", [](LayerParams& p) { p.dilation = -1; }, "WaveNet layer: dilation must be >= 0 (got -1)"},
    {"zero groups", [](LayerParams& p) { p.groups_input = 0; }, "WaveNet layer: groups_input must be >= 1 (got 0)"},
    {"FiLM groups", [](LayerParams& p) { p.input_mixin_pre_film = {true, true, -2}; },
     "WaveNet layer: input_mixin_pre_film.groups must be >= 1 (got -2)"},
  };
  for (const Case& c : cases)
  {
    LayerParams p = layer_of(base);
    c.edit(p);
    std::string message = "(built)";
    try
    {
      zyl::wavenet::detail::Layer layer(p);
    }
    catch (const std::invalid_argument& e)
    {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }
  // Groups that do not divide come from the convolution itself.
  LayerParams p = layer_of(base);
  p.groups_input = 3;
  EXPECT_THROW(zyl::wavenet::detail::Layer{p}, std::runtime_error);
}

TEST(WaveNetLayerArray, SizeChecksBeforeBuilding)
{
  ArraySpec s;
  // A negative dilation is reported with its index. ADD_FAILURE catches a construction that
  // succeeds.
  s.dilations = {1, -4};
  try
  {
    zyl::wavenet::detail::LayerArray array(array_params(s));
    ADD_FAILURE();
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_STREQ(e.what(), "LayerArray: dilations[1] must be >= 0 (got -4)");
  }
  // Two dilations of 2^30 each must be refused with std::length_error.
  s.dilations = {1 << 30, 1 << 30};
  EXPECT_THROW(zyl::wavenet::detail::LayerArray{array_params(s)}, std::length_error);
}

TEST(WaveNetGating, OneColumn)
{
  auto tanh = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
  auto sigmoid = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::Sigmoid));
  Eigen::MatrixXf z(2, 1);
  z << 0.7f, -0.4f;
  // The expectations use the float-rounded inputs widened to double, the same values z holds.
  const double a = 0.7f, b = -0.4f;
  const double gate = 1.0 / (1.0 + std::exp(-b));

  zyl::gating_activations::GatingActivation gating(tanh, sigmoid, 1);
  Eigen::MatrixXf out(1, 1);
  gating.apply(z, out);
  EXPECT_NEAR(out(0, 0), std::tanh(a) * gate, 1e-6);

  zyl::gating_activations::BlendingActivation blending(tanh, sigmoid, 1);
  // The output may be the top half of the input itself.
  auto top = z.topRows(1);
  blending.apply(z, top);
  // Blending mixes the raw top-row value with its activation, weighted by the gate.
  EXPECT_NEAR(z(0, 0), (1.0 - gate) * a + std::tanh(a) * gate, 1e-6);
}

TEST(WaveNetGating, ManyColumnsInPlace)
{
  auto tanh = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
  auto sigmoid = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::Sigmoid));
  const int B = 3, cols = 37; // more than two chunks, the last one partial
  Eigen::MatrixXf z = Eigen::MatrixXf::Random(2 * B, cols);
  const Eigen::MatrixXf original = z;
  zyl::gating_activations::GatingActivation gating(tanh, sigmoid, B);
  auto top = z.topRows(B);
  gating.apply(z, top);
  for (int t = 0; t < cols; ++t)
    for (int r = 0; r < B; ++r)
      EXPECT_NEAR(z(r, t), std::tanh(original(r, t)) / (1.0 + std::exp(-original(B + r, t))), 1e-6);
}

// Per-channel slopes follow the row, as in a column-by-column evaluation, also
// when the slope count does not divide the bottleneck.
TEST(WaveNetGating, PerChannelSlopesFollowTheRow)
{
  // Three slopes against a bottleneck of 4 rows. Row r uses slopes[r % 3], so row 3 wraps back to
  // 0.1.
  auto prelu = std::make_shared<zyl::activations::ActivationPReLU>(std::vector<float>{0.1f, 0.2f, 0.3f});
  auto relu = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::ReLU));
  const int B = 4, cols = 21;
  Eigen::MatrixXf z(2 * B, cols);
  z.topRows(B).setConstant(-1.0f);
  z.bottomRows(B).setConstant(2.0f);
  zyl::gating_activations::GatingActivation gating(prelu, relu, B);
  Eigen::MatrixXf out(B, cols);
  gating.apply(z, out);
  const float slopes[3] = {0.1f, 0.2f, 0.3f};
  for (int t = 0; t < cols; ++t)
    for (int r = 0; r < B; ++r)
      EXPECT_FLOAT_EQ(out(r, t), -slopes[r % 3] * 2.0f) << "row " << r << " column " << t;
}

// GatingActivation rejects zero channels. BlendingActivation accepts zero channels at
// construction.
TEST(WaveNetGating, GatingNeedsChannels)
{
  auto tanh = zyl::activations::Activation::get_activation(ActivationConfig::simple(ActivationType::Tanh));
  try
  {
    zyl::gating_activations::GatingActivation gating(tanh, tanh, 0);
    ADD_FAILURE();
  }
  catch (const std::invalid_argument& e)
  {
    EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
  }
  EXPECT_NO_THROW(zyl::gating_activations::BlendingActivation(tanh, tanh, 0));
}

TEST(WaveNetHead, ChecksAndShapes)
{
  using zyl::wavenet::HeadParams;
  using zyl::wavenet::detail::Head;
  const ActivationConfig tanh = ActivationConfig::simple(ActivationType::Tanh);
  struct Case
  {
    const char* name;
    HeadParams params;
    std::string message;
  };
  const std::vector<Case> cases{
    {"no kernel sizes", {4, 2, 1, {}, tanh}, "WaveNet Head: kernel_sizes must be non-empty"},
    {"kernel size 0", {4, 2, 1, {2, 0}, tanh}, "WaveNet Head: kernel_sizes entries must be >= 1"},
    {"unknown activation", {4, 2, 1, {1}, ActivationConfig::simple(static_cast<ActivationType>(99))},
     "WaveNet Head: unsupported activation for post-stack head"},
  };
  for (const Case& c : cases)
  {
    std::string message = "(built)";
    try
    {
      Head head(c.params);
    }
    catch (const std::runtime_error& e)
    {
      message = e.what();
    }
    EXPECT_EQ(message, c.message) << c.name;
  }

  // [3]: in straight to out; [1, 1]: in to channels, channels to out.
  EXPECT_EQ(Head(HeadParams{4, 2, 1, {3}, tanh}).num_weights(), 4u * 1u * 3u + 1u);
  // Both counts are 13. A single kernel of 3 maps 4 inputs to 1 output: 4*1*3 weights plus 1 bias.
  // Two 1x1 layers give 4*2+2 plus 2*1+1.
  EXPECT_EQ(Head(HeadParams{4, 2, 1, {1, 1}, tanh}).num_weights(), (4u * 2u + 2u) + (2u * 1u + 1u));
  // The receptive field is 1 plus (k-1) for each kernel: 1 + 2 + 0 + 1 = 4.
  EXPECT_EQ(Head(HeadParams{4, 2, 1, {3, 1, 2}, tanh}).receptive_field(), 4);
}

TEST(WaveNetLayerArray, ReceptiveField)
{
  ArraySpec s; // kernels 3, 3; dilations 1, 2; head kernel 1
  // The array's field is the sum of (k-1)*d without a leading 1: 2*1 + 2*2 = 6. Raising the head
  // to kernel 4, dilation 3 adds 3*3 = 9, giving 15.
  EXPECT_EQ(zyl::wavenet::detail::LayerArray(array_params(s)).get_receptive_field(), 6);
  s.head_kernel = 4;
  s.head_dilation = 3;
  EXPECT_EQ(zyl::wavenet::detail::LayerArray(array_params(s)).get_receptive_field(), 15);
}

TEST(WaveNetLayerArray, HeadAccumulatorRows)
{
  ArraySpec s;
  s.bottleneck = 3;
  // The head accumulator has bottleneck rows, or head1x1_out rows when head1x1 is active.
  EXPECT_EQ(zyl::wavenet::detail::LayerArray(array_params(s)).get_head_rows(), 3);
  s.head1x1 = true;
  s.head1x1_out = 5;
  EXPECT_EQ(zyl::wavenet::detail::LayerArray(array_params(s)).get_head_rows(), 5);
}

} // namespace
