/*
 * Tests the activation functions: their values at chosen points, their signs and NaNs, and their
 * agreement with independent scalar formulas and the C library. It also tests that results stay
 * bit-identical under every kernel set the CPU runs and at every run length and offset, and it
 * covers the matrix and block overloads and PReLU's slope indexing. The named registry is tested
 * with its fast-tanh and lookup-table switches. Exact kinds are compared with same_bits and
 * vector-math kinds with ulp_distance. Registry tests that swap global entries swap them back
 * before finishing, so the tests after them see the default registry.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/activations.h"
#include "model/dispatch.h"
#include "model/util.h"

namespace
{
using zyl::activations::Activation;

// Distance in representable floats; NaN only matches NaN.
std::int64_t ulp_distance(float a, float b)
{
  // Two NaNs count as equal, and a NaN is infinitely far from anything else, so a NaN result
  // passes only where a NaN is expected.
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::int64_t>::max();
  // Maps float bits onto integers that rise with the float's value. Non-negative patterns stay as
  // they are, and negative ones are reflected to INT32_MIN - i. Both zeros then meet at 0, since
  // -0.0f has the bits INT32_MIN. -denorm_min maps to -1, and adjacent floats differ by exactly 1.
  const auto ordered = [](float f) {
    std::int32_t i;
    std::memcpy(&i, &f, sizeof i);
    return i < 0 ? static_cast<std::int64_t>(INT32_MIN) - i : static_cast<std::int64_t>(i);
  };
  // The work is done in int64 because the gap between values near -FLT_MAX and FLT_MAX exceeds the
  // int32 range.
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

bool same_bits(float a, float b)
{
  // Bitwise, so 0.0 and -0.0 differ, while any two NaNs match whatever their payload.
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

float apply_one(Activation& activation, float v)
{
  // Applies the array overload to a run of length 1, so each value is computed with no neighbours.
  activation.apply(&v, 1);
  return v;
}

// Independent scalar forms, written from the formulas.
float ref_fast_tanh(float v)
{
  // The operations are written in the order the kernel must use, since the kernel tests demand bit
  // equality and regrouping would change the rounding.
  const float a = std::fabs(v), q = v * v;
  const float num = ((0.82122666f * a + 0.89322984f) * q + (2.4555075f * a + 2.4555075f)) * v;
  const float den = std::fabs((0.8146427f * v) * a + v) * (q + 2.4450665f) + 2.4450665f;
  return num / den;
}
float ref_sigmoid(float v)
{
  // The exponential is taken in double and rounded once to float before the division in float.
  const float e = static_cast<float>(std::exp(static_cast<double>(-v)));
  return 1.0f / (e + 1.0f);
}
float ref_hard_swish(float v)
{
  float c = v + 3.0f;
  // Clamps v + 3 into [0, 6], multiplies by v, then scales by one sixth. For example, v = 1 gives
  // 1 * 4 * 0.16666667 = 0.6666667.
  c = c < 0.0f ? 0.0f : (c > 6.0f ? 6.0f : c);
  return (v * c) * 0.16666667f;
}

struct PointCase
{
  std::string name;
  float input;
  float expected;
};

TEST(Activations, GiveTheDocumentedValuesAtSamplePoints)
{
  const float inf = std::numeric_limits<float>::infinity();
  // Each result must lie within 1 ulp of its expected value. LeakyHardtanh at -2 gives -1 + (-2 -
  // -1) * 0.01 = -1.01 with its default limits and slopes.
  const PointCase cases[] = {
    {"Fasttanh", 0.0f, 0.0f},
    {"Fasttanh", 1.0f, 0.76184350f},
    {"Fasttanh", -1.0f, -0.76184350f},
    {"Fasttanh", 3.0f, 0.99510837f},
    {"Fasttanh", 10.0f, 1.00032997f},
    {"Hardswish", 3.0f, 3.0f},
    {"Hardswish", 1.0f, 0.6666667f},
    {"Hardswish", 4.0f, 4.0f},
    {"Hardswish", -4.0f, -0.0f},
    {"LeakyHardtanh", -2.0f, -1.01f},
    {"LeakyHardtanh", 2.0f, 1.01f},
    {"LeakyHardtanh", 0.5f, 0.5f},
    {"Hardtanh", -2.0f, -1.0f},
    {"Hardtanh", 0.25f, 0.25f},
    {"Hardtanh", 7.0f, 1.0f},
    {"ReLU", -2.0f, 0.0f},
    {"ReLU", 2.5f, 2.5f},
    {"LeakyReLU", -2.0f, -0.02f},
    {"LeakyReLU", 2.0f, 2.0f},
    {"PReLU", -1.0f, -0.01f},
    {"Softsign", 1.0f, 0.5f},
    {"Softsign", -3.0f, -0.75f},
    {"Sigmoid", 0.0f, 0.5f},
    {"Sigmoid", -inf, 0.0f},
    {"Sigmoid", inf, 1.0f},
    {"SiLU", 0.0f, 0.0f},
    {"Tanh", 0.0f, 0.0f},
    {"Tanh", inf, 1.0f},
  };
  for (const auto& c : cases)
  {
    auto activation = Activation::get_activation(c.name);
    ASSERT_TRUE(activation) << c.name;
    EXPECT_LE(ulp_distance(apply_one(*activation, c.input), c.expected), 1) << c.name << "(" << c.input << ")";
  }
  // Not bounded by 1: large inputs tend to the ratio of the leading coefficients.
  EXPECT_NEAR(apply_one(*Activation::get_activation("Fasttanh"), 1e9f), 0.82122666f / 0.8146427f, 1e-6f);
  // Confirms that this limit lies above 1, which is why the Fasttanh value at 10 exceeds 1.
  EXPECT_NEAR(0.82122666f / 0.8146427f, 1.0081f, 1e-4f);
}

TEST(Activations, KeepTheSignsAndNaNsTheirComparisonsGive)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto hard_swish = Activation::get_activation("Hardswish");
  // -3 x clamp(0) is a negative zero.
  const float at_minus_three = apply_one(*hard_swish, -3.0f);
  EXPECT_EQ(at_minus_three, 0.0f);
  EXPECT_TRUE(std::signbit(at_minus_three));
  // ReLU gives 0 for NaN because NaN > 0 is false and the other branch returns 0. LeakyReLU, PReLU
  // and Tanh let the NaN through.
  EXPECT_EQ(apply_one(*Activation::get_activation("ReLU"), nan), 0.0f);
  EXPECT_TRUE(std::isnan(apply_one(*Activation::get_activation("LeakyReLU"), nan)));
  EXPECT_TRUE(std::isnan(apply_one(*Activation::get_activation("PReLU"), nan)));
  EXPECT_TRUE(std::isnan(apply_one(*Activation::get_activation("Tanh"), nan)));
}

TEST(Activations, FastTanhIsOddAndExactlyItsFormula)
{
  auto fast = Activation::get_activation("Fasttanh");
  for (float v = -12.0f; v <= 12.0f; v += 0.37f)
  {
    EXPECT_TRUE(same_bits(apply_one(*fast, v), ref_fast_tanh(v))) << v;
    // Odd bit for bit: the numerator is v times terms built from |v| and v*v, and the denominator
    // depends only on |v|, v*v and |v*|v| + v|. Negating v therefore only flips the sign of the
    // numerator.
    EXPECT_EQ(apply_one(*fast, -v), -apply_one(*fast, v)) << v;
  }
}

// Inputs covering the interesting ranges, specials, and run lengths that leave
// partial vector tails.
std::vector<float> sweep()
{
  std::vector<float> values;
  // A dense grid over [-30, 30] that reaches well into the saturated ends. Each check compares
  // against its own input, so float drift in the step does not matter.
  for (float v = -30.0f; v <= 30.0f; v += 0.0137f)
    values.push_back(v);
  // A fixed seed makes the tiny values, and so any failure, repeat from run to run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> tiny(-1e-3f, 1e-3f);
  for (int i = 0; i < 997; ++i)
    values.push_back(tiny(rng));
  const float inf = std::numeric_limits<float>::infinity();
  // Zeros of both signs, both infinities, NaN, the smallest denormals of each sign, and large
  // magnitudes of both signs.
  for (float v : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), 88.8f, -88.8f,
                  104.0f, -104.0f})
    values.push_back(v);
  return values;
}

TEST(Activations, LibraryFunctionsAgreeWithTheScalarCLibrary)
{
  struct Case
  {
    std::string name;
    float (*reference)(float);
    std::int64_t max_ulp;
  };
  // Vectorised tanhf is within 4 ulp of tanhf; the exponential is computed in
  // double, so Sigmoid and SiLU round to the scalar result but for rare ties.
  const Case cases[] = {
    {"Tanh", [](float v) { return tanhf(v); }, 4},
    {"Sigmoid", ref_sigmoid, 1},
    {"SiLU", [](float v) { return ref_sigmoid(v) * v; }, 1},
    {"Hardswish", ref_hard_swish, 0},
    {"Softsign", [](float v) { return v / (std::fabs(v) + 1.0f); }, 0},
  };
  // Sigmoid is allowed only 1 ulp here but 4 in the kernel-set test.
  const std::vector<float> inputs = sweep();
  for (const auto& c : cases)
  {
    auto activation = Activation::get_activation(c.name);
    // Short lengths around 8 leave different tails after the vector part, and the last length
    // takes the whole sweep.
    for (size_t length : {size_t{1}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{31}, inputs.size()})
    {
      // Each run is a prefix of the sweep, so data[i] is checked against the reference of
      // inputs[i].
      std::vector<float> data(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(length));
      activation->apply(data.data(), static_cast<long>(data.size()));
      for (size_t i = 0; i < length; ++i)
        ASSERT_LE(ulp_distance(data[i], c.reference(inputs[i])), c.max_ulp)
          << c.name << "(" << inputs[i] << ") at " << i << " of " << length;
    }
  }
}

// Every activation with every kernel set this CPU runs, over the sweep's
// values in runs that end at every vector tail: the element-wise kinds give
// exactly their formulas, the vector math kinds stay within 4 ulp of the C
// library's scalar functions, and no value's result depends on the run it sits
// in (the same as applied alone), so a model's output does not depend on the
// block size.
class ActivationKernelSets : public ::testing::TestWithParam<zyl::dispatch::KernelSet>
{
protected:
  void SetUp() override
  {
    // Kernel sets this CPU lacks are skipped rather than failed, so the suite runs on any machine.
    if (!zyl::dispatch::kernel_set_available(GetParam()))
      GTEST_SKIP() << "this CPU cannot run the " << zyl::dispatch::kernel_set_name(GetParam()) << " kernels";
    // The ScopedKernelSet sits in an optional so it is built only after the availability check.
    // TearDown resets it before the next parameter.
    kernels_.emplace(GetParam());
  }
  void TearDown() override { kernels_.reset(); }

private:
  std::optional<zyl::dispatch::ScopedKernelSet> kernels_;
};

TEST_P(ActivationKernelSets, EveryPathGivesTheScalarResultWhereverTheValueSits)
{
  using zyl::activations::ActivationLeakyHardTanh;
  using zyl::activations::ActivationLeakyReLU;
  using zyl::activations::ActivationPReLU;
  struct Case
  {
    std::string name;
    std::shared_ptr<Activation> activation;
    std::function<float(float)> reference;
    std::int64_t max_ulp;
  };
  const auto leaky_hard_tanh = [](float lo, float hi, float lo_slope, float hi_slope)
  {
    return [=](float v) { return v < lo ? (v - lo) * lo_slope + lo : (v > hi ? (v - hi) * hi_slope + hi : v); };
  };
  // max_ulp 0 means bit-exact against the reference, sign of zero included. Only Tanh, Sigmoid and
  // SiLU may differ, by up to 4 ulp.
  const std::vector<Case> cases{
    {"Tanh", Activation::get_activation("Tanh"), [](float v) { return tanhf(v); }, 4},
    {"Sigmoid", Activation::get_activation("Sigmoid"), ref_sigmoid, 4},
    {"SiLU", Activation::get_activation("SiLU"), [](float v) { return ref_sigmoid(v) * v; }, 4},
    {"Hardtanh", Activation::get_activation("Hardtanh"),
     [](float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }, 0},
    {"Fasttanh", Activation::get_activation("Fasttanh"), ref_fast_tanh, 0},
    {"ReLU", Activation::get_activation("ReLU"), [](float v) { return v > 0.0f ? v : 0.0f; }, 0},
    {"LeakyReLU 0.3", std::make_shared<ActivationLeakyReLU>(0.3f), [](float v) { return v > 0.0f ? v : 0.3f * v; },
     0},
    {"PReLU 0.2", std::make_shared<ActivationPReLU>(0.2f), [](float v) { return v > 0.0f ? v : v * 0.2f; }, 0},
    {"Hardswish", Activation::get_activation("Hardswish"), ref_hard_swish, 0},
    {"LeakyHardtanh", std::make_shared<ActivationLeakyHardTanh>(-0.5f, 2.0f, 0.1f, 0.3f),
     leaky_hard_tanh(-0.5f, 2.0f, 0.1f, 0.3f), 0},
    {"Softsign", Activation::get_activation("Softsign"), [](float v) { return v / (std::fabs(v) + 1.0f); }, 0},
  };
  const std::vector<float> inputs = sweep();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // alone holds each value's result when applied by itself. It is checked against the reference
    // and then serves as the baseline that every run must reproduce bit for bit.
    std::vector<float> alone(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i)
    {
      alone[i] = apply_one(*c.activation, inputs[i]);
      const float expected = c.reference(inputs[i]);
      if (c.max_ulp == 0)
        ASSERT_TRUE(same_bits(alone[i], expected)) << inputs[i] << ": " << alone[i] << " instead of " << expected;
      else
        ASSERT_LE(ulp_distance(alone[i], expected), c.max_ulp) << inputs[i];
    }
    // Runs of every length up to past two of the widest vectors, from every
    // offset of the sweep in turn, and the whole sweep at once.
    for (size_t length = 1; length <= 40; ++length)
      for (size_t start = 0; start + length <= inputs.size(); start += 37 + length)
      {
        // start advances by 37 + length, so runs of one length begin at shifting offsets. For
        // length 1 the starts are 0, 38, 76 and so on.
        std::vector<float> run(inputs.begin() + static_cast<std::ptrdiff_t>(start),
                               inputs.begin() + static_cast<std::ptrdiff_t>(start + length));
        c.activation->apply(run.data(), static_cast<long>(run.size()));
        for (size_t i = 0; i < length; ++i)
          ASSERT_TRUE(same_bits(run[i], alone[start + i])) << inputs[start + i] << " in a run of " << length;
      }
    // A final pass puts the whole sweep through a single call.
    std::vector<float> whole = inputs;
    c.activation->apply(whole.data(), static_cast<long>(whole.size()));
    for (size_t i = 0; i < whole.size(); ++i)
      ASSERT_TRUE(same_bits(whole[i], alone[i])) << inputs[i];
  }
}

// One instance per entry of kKernelSets, named with kernel_set_name, so a failure shows which set
// it came from.
INSTANTIATE_TEST_SUITE_P(Activations, ActivationKernelSets, ::testing::ValuesIn(zyl::dispatch::kKernelSets),
                         [](const auto& info) { return std::string(zyl::dispatch::kernel_set_name(info.param)); });

TEST(Activations, MatrixAndBlockFormsTransformTheSameElements)
{
  // Eigen's Random gives values in [-1, 1], so the inputs span [-4, 4].
  Eigen::MatrixXf m = Eigen::MatrixXf::Random(3, 7) * 4.0f;
  auto tanh_act = Activation::get_activation("Tanh");

  Eigen::MatrixXf whole = m;
  tanh_act->apply(whole);
  Eigen::MatrixXf columns = m;
  // leftCols(5) and the one-column block are views into the matrix. Only their elements may
  // change, and the loop checks that every other element keeps its input.
  tanh_act->apply(columns.leftCols(5));
  Eigen::MatrixXf block = m;
  tanh_act->apply(block.block(0, 2, 3, 1));

  for (Eigen::Index c = 0; c < 7; ++c)
    for (Eigen::Index r = 0; r < 3; ++r)
    {
      EXPECT_LE(ulp_distance(whole(r, c), tanhf(m(r, c))), 4);
      EXPECT_EQ(columns(r, c), c < 5 ? whole(r, c) : m(r, c));
      EXPECT_EQ(block(r, c), c == 2 ? whole(r, c) : m(r, c));
    }
  float untouched = 5.0f;
  // A count of zero or below must leave the memory untouched.
  tanh_act->apply(&untouched, 0);
  tanh_act->apply(&untouched, -3);
  EXPECT_EQ(untouched, 5.0f);
}

TEST(Activations, PReLUChoosesSlopesByPosition)
{
  {
    // One slope: every non-positive element times 0.01, in both forms.
    zyl::activations::ActivationPReLU prelu(0.01f);
    Eigen::MatrixXf m(3, 2);
    // Eigen's << fills row by row, so m is [-1 2; -3 0; 4 -5]. Zero stays zero because 0 * 0.01 is
    // 0.
    m << -1, 2, -3, 0, 4, -5;
    Eigen::MatrixXf by_array = m;
    prelu.apply(by_array.data(), static_cast<long>(by_array.size()));
    Eigen::MatrixXf by_matrix = m;
    prelu.apply(by_matrix);
    Eigen::MatrixXf expected(3, 2);
    expected << -0.01f, 2, -3 * 0.01f, 0, 4, -5 * 0.01f;
    EXPECT_EQ(by_array, expected);
    EXPECT_EQ(by_matrix, expected);
  }
  {
    // One slope per row of a 3-row matrix.
    zyl::activations::ActivationPReLU prelu(std::vector<float>{0.1f, 0.2f, 0.3f});
    Eigen::MatrixXf m = -Eigen::MatrixXf::Ones(3, 2);
    Eigen::MatrixXf by_array = m;
    // leftCols(2) spans the whole 3x2 matrix, so the block overload sees the same elements. Row 1
    // gets slope 0.2, turning -1 into -0.2.
    prelu.apply(by_array.leftCols(2));
    Eigen::MatrixXf by_matrix = m;
    prelu.apply(by_matrix);
    EXPECT_EQ(by_array(1, 1), -0.2f);
    EXPECT_EQ(by_matrix(1, 1), -0.2f);
    EXPECT_EQ(by_array, by_matrix);
  }
  {
    // Two slopes on three rows: the array form counts elements, the matrix form rows.
    zyl::activations::ActivationPReLU prelu(std::vector<float>{0.5f, 0.25f});
    Eigen::MatrixXf by_array = -Eigen::MatrixXf::Ones(3, 2);
    Eigen::MatrixXf by_matrix = by_array;
    // Storage is column-major, so element k gets slope k mod 2. Column 0 takes 0.5, 0.25, 0.5 and
    // column 1 takes 0.25, 0.5, 0.25, which element_order lists row by row. The matrix form gives
    // row r the slope r mod 2.
    prelu.apply(by_array.data(), 6);
    prelu.apply(by_matrix);
    Eigen::MatrixXf element_order(3, 2), row_order(3, 2);
    element_order << -0.5f, -0.25f, -0.25f, -0.5f, -0.5f, -0.25f;
    row_order << -0.5f, -0.5f, -0.25f, -0.25f, -0.5f, -0.5f;
    EXPECT_EQ(by_array, element_order);
    EXPECT_EQ(by_matrix, row_order);
  }
}

TEST(Activations, PReLURefusesAnEmptySlopeList)
{
  // The slope index is taken modulo the count.
  EXPECT_THROW(zyl::activations::ActivationPReLU(std::vector<float>{}), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Registry

class RegistryView : public Activation
{
public:
  // Derives from Activation only to reach the registry map _activations and count its entries. The
  // empty apply makes the class concrete.
  static size_t size() { return _activations.size(); }
  void apply(float*, long) override {}
};

template <typename T>
bool is_a(const std::shared_ptr<Activation>& p)
{
  // Requires an exact dynamic type, so an object of a derived class does not count.
  return p && typeid(*p) == typeid(T);
}

TEST(ActivationRegistry, HoldsExactlyTheElevenSharedEntries)
{
  using namespace zyl::activations;
  // Eight parameterless kinds plus the default LeakyReLU, LeakyHardtanh and PReLU make the eleven
  // entries.
  EXPECT_EQ(RegistryView::size(), 11u);
  EXPECT_TRUE(is_a<ActivationTanh>(Activation::get_activation("Tanh")));
  EXPECT_TRUE(is_a<ActivationHardTanh>(Activation::get_activation("Hardtanh")));
  EXPECT_TRUE(is_a<ActivationFastTanh>(Activation::get_activation("Fasttanh")));
  EXPECT_TRUE(is_a<ActivationReLU>(Activation::get_activation("ReLU")));
  EXPECT_TRUE(is_a<ActivationSigmoid>(Activation::get_activation("Sigmoid")));
  EXPECT_TRUE(is_a<ActivationSwish>(Activation::get_activation("SiLU")));
  EXPECT_TRUE(is_a<ActivationHardSwish>(Activation::get_activation("Hardswish")));
  EXPECT_TRUE(is_a<ActivationSoftsign>(Activation::get_activation("Softsign")));

  auto leaky = std::dynamic_pointer_cast<ActivationLeakyReLU>(Activation::get_activation("LeakyReLU"));
  ASSERT_TRUE(leaky);
  EXPECT_EQ(leaky->negative_slope, 0.01f);
  auto leaky_hard = std::dynamic_pointer_cast<ActivationLeakyHardTanh>(Activation::get_activation("LeakyHardtanh"));
  ASSERT_TRUE(leaky_hard);
  EXPECT_EQ(leaky_hard->min_val, -1.0f);
  EXPECT_EQ(leaky_hard->max_val, 1.0f);
  EXPECT_EQ(leaky_hard->min_slope, 0.01f);
  EXPECT_EQ(leaky_hard->max_slope, 0.01f);
  auto prelu = std::dynamic_pointer_cast<ActivationPReLU>(Activation::get_activation("PReLU"));
  ASSERT_TRUE(prelu);
  EXPECT_EQ(prelu->negative_slopes, std::vector<float>{0.01f});
}

TEST(ActivationRegistry, MatchesNamesExactlyAndSharesObjects)
{
  EXPECT_EQ(Activation::get_activation("Tanh"), Activation::get_activation("Tanh"));
  EXPECT_EQ(Activation::get_activation("Tanh").get(), Activation::get_activation("Tanh").get());
  // Names must match exactly: a different case, a trailing space, the empty name and other
  // spellings all give null. LeakyHardTanh is included, although from_json accepts it.
  for (const char* name : {"tanh", "Sigmoid ", "LeakyHardTanh", "", "Swish", "HardSwish"})
    EXPECT_FALSE(Activation::get_activation(name)) << '"' << name << '"';
}

TEST(ActivationRegistry, FastTanhSwitchSwapsTheTanhEntry)
{
  const auto tanh_before = Activation::get_activation("Tanh");
  const auto fast = Activation::get_activation("Fasttanh");

  // Without a prior enable, disable leaves both entries alone.
  Activation::disable_fast_tanh();
  EXPECT_EQ(Activation::get_activation("Tanh"), tanh_before);
  EXPECT_NE(Activation::get_activation("Tanh"), fast);

  Activation::enable_fast_tanh();
  // using_fast_tanh is a public static flag that mirrors the switch.
  EXPECT_TRUE(Activation::using_fast_tanh);
  EXPECT_EQ(Activation::get_activation("Tanh"), fast);
  // Twice keeps the real tanh kept.
  Activation::enable_fast_tanh();
  Activation::disable_fast_tanh();
  EXPECT_FALSE(Activation::using_fast_tanh);
  EXPECT_EQ(Activation::get_activation("Tanh"), tanh_before);
  // An object taken before the switch is still the real tanh.
  EXPECT_LE(ulp_distance(apply_one(*tanh_before, 1.0f), tanhf(1.0f)), 2);
}

TEST(ActivationRegistry, LookupTablesInterpolateAndClampToTheirEnds)
{
  const auto tanh_before = Activation::get_activation("Tanh");
  // Seven entries over [-3, 3] give a step of (3 - -3) / (7 - 1) = 1. The entries sit at -3
  // through 3, so index 4 holds the value at x = 1.
  Activation::enable_lut("Tanh", -3.0f, 3.0f, 7);
  auto lut = std::dynamic_pointer_cast<zyl::activations::FastLUTActivation>(Activation::get_activation("Tanh"));
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->step, 1.0f);
  ASSERT_EQ(lut->table.size(), 7u);
  EXPECT_EQ(lut->table[4], tanhf(1.0f));
  const struct
  {
    float input, expected;
  } cases[] = {
    {0.5f, tanhf(0.0f) + 0.5f * (tanhf(1.0f) - tanhf(0.0f))},
    {3.0f, tanhf(3.0f)},
    {50.0f, tanhf(3.0f)},
    {-3.0f, tanhf(-3.0f)},
    {-50.0f, tanhf(-3.0f)},
    {2.0f, tanhf(2.0f)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(apply_one(*lut, c.input), c.expected) << c.input;
  Activation::disable_lut("Tanh");
  EXPECT_EQ(Activation::get_activation("Tanh"), tanh_before);

  for (const char* name : {"Sigmoid", "SiLU"})
  {
    const auto before = Activation::get_activation(name);
    // Seventeen entries over [-8, 8] also give a step of 1, so 1.0 lands on an entry and must
    // return that function's exact value.
    Activation::enable_lut(name, -8.0f, 8.0f, 17);
    auto table = std::dynamic_pointer_cast<zyl::activations::FastLUTActivation>(Activation::get_activation(name));
    ASSERT_TRUE(table) << name;
    const float at_one = std::string(name) == "SiLU" ? zyl::activations::swish(1.0f) : zyl::activations::sigmoid(1.0f);
    EXPECT_EQ(apply_one(*table, 1.0f), at_one) << name;
    Activation::disable_lut(name);
    EXPECT_EQ(Activation::get_activation(name), before) << name;
  }
}

TEST(ActivationRegistry, LookupTableSwitchesRefuseOtherNamesAndBadSizes)
{
  const auto relu = Activation::get_activation("ReLU");
  // Only Tanh, Sigmoid and SiLU accept a table. The check is exact, so a lower-case tanh is
  // refused on disable as well.
  try
  {
    Activation::enable_lut("ReLU", -1.0f, 1.0f, 16);
    ADD_FAILURE();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Tried to enable LUT for a function other than Tanh, Sigmoid, or SiLU");
  }
  try
  {
    Activation::disable_lut("tanh");
    ADD_FAILURE();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Tried to disable LUT for a function other than Tanh, Sigmoid, or SiLU");
  }
  EXPECT_EQ(Activation::get_activation("ReLU"), relu);

  // A table of fewer than two entries has nothing to interpolate in.
  const auto tanh_before = Activation::get_activation("Tanh");
  EXPECT_THROW(Activation::enable_lut("Tanh", -1.0f, 1.0f, 1), std::invalid_argument);
  EXPECT_THROW(Activation::enable_lut("Tanh", -1.0f, 1.0f, 0), std::invalid_argument);
  // A range whose two ends are equal is refused too, and a refused table leaves the Tanh entry as
  // it was.
  EXPECT_THROW(Activation::enable_lut("Tanh", 1.0f, 1.0f, 8), std::invalid_argument);
  EXPECT_EQ(Activation::get_activation("Tanh"), tanh_before);
  // Without a table to undo, disable keeps the entry.
  Activation::disable_lut("Sigmoid");
  EXPECT_TRUE(Activation::get_activation("Sigmoid"));
}

TEST(Util, LowercasesBytewise)
{
  EXPECT_EQ(zyl::util::lowercase("LeakyHardTanh"), "leakyhardtanh");
  // Only A-Z change. Digits, punctuation and non-ASCII bytes pass through unchanged.
  EXPECT_EQ(zyl::util::lowercase("A1-Z\xC3\x89"), "a1-z\xC3\x89");
  EXPECT_EQ(zyl::util::lowercase(""), "");
}

} // namespace
