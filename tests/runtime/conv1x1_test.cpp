/*
 * Exercises a pointwise (single-tap) convolution in its dense, grouped and depthwise forms. Each
 * test constructs a layer, loads its flat weight list with set_weights_, sizes its output with
 * SetMaxBufferSize, and compares process_, which writes into the leading columns of GetOutput, or
 * process, which returns a new matrix, with sums worked by hand. Constructor validation, the
 * choice of depthwise form, reading through a strided sub-block and keeping the output storage on
 * an unchanged size are checked too.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/dsp.h"

namespace
{

// One-based counting values show where each weight lands.
std::vector<float> counting(int n)
{
  std::vector<float> values(static_cast<size_t>(n));
  std::iota(values.begin(), values.end(), 1.0f);
  return values;
}

struct GroupErrorCase
{
  int in, out, groups;
  std::string message;
};

TEST(Conv1x1, RejectsChannelCountsNotDivisibleByGroups)
{
  // These must be runtime_error, caught by type, with the exact text.
  const GroupErrorCase cases[] = {
    {6, 4, 4, "in_channels (6) must be divisible by numGroups (4)"},
    {4, 6, 4, "out_channels (6) must be divisible by numGroups (4)"},
    // Input is tested first.
    {3, 5, 2, "in_channels (3) must be divisible by numGroups (2)"},
  };
  for (const auto& c : cases)
  {
    try
    {
      zyl::Conv1x1 conv(c.in, c.out, true, c.groups);
      ADD_FAILURE() << c.message;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Conv1x1, RejectsGroupCountsBelowOneAndNegativeChannels)
{
  // A group count of 0 would reach an integer division by zero.
  const GroupErrorCase cases[] = {
    {4, 4, 0, "Conv1x1: numGroups must be at least 1 (got 0)"},
    {4, 4, -2, "Conv1x1: numGroups must be at least 1 (got -2)"},
    {0, 0, 0, "Conv1x1: numGroups must be at least 1 (got 0)"},
    {-1, 4, 1, "Conv1x1: channel counts must not be negative (in_channels -1, out_channels 4)"},
  };
  for (const auto& c : cases)
  {
    try
    {
      zyl::Conv1x1 conv(c.in, c.out, false, c.groups);
      ADD_FAILURE() << c.message;
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Conv1x1, ChoosesTheDepthwiseFormOnlyWhenInOutAndGroupsAgree)
{
  struct Case
  {
    int in, out, groups;
    bool depthwise;
  };
  // Only in == out == groups selects depthwise, the single-channel 1, 1, 1 included; 3 in, 3 out,
  // 1 group stays dense.
  const Case cases[] = {{3, 3, 3, true}, {3, 3, 1, false}, {2, 2, 1, false}, {4, 2, 2, false}, {1, 1, 1, true}};
  for (const auto& c : cases)
  {
    zyl::Conv1x1 conv(c.in, c.out, false, c.groups);
    EXPECT_EQ(conv.get_is_depthwise(), c.depthwise) << c.in << " " << c.out << " " << c.groups;
    EXPECT_EQ(conv.get_in_channels(), c.in);
    EXPECT_EQ(conv.get_out_channels(), c.out);
  }
}

// Weights 1, 2, 3, ... are read; each case lists where they must land.
TEST(Conv1x1, ReadsWeightsGroupThenRowThenColumnThenBias)
{
  {
    // 4 in, 2 out, 2 groups, bias: (0,0) (0,1) (1,2) (1,3) b0 b1.
    zyl::Conv1x1 conv(4, 2, true, 2);
    auto weights = counting(7);
    auto it = weights.begin();
    conv.set_weights_(it);
    // Six of seven values are read; the spare shows reading stops after the biases.
    EXPECT_EQ(it - weights.begin(), 6);
    Eigen::MatrixXf expected(2, 4);
    expected << 1, 2, 0, 0, 0, 0, 3, 4;
    EXPECT_EQ(conv.get_weight(), expected);
    EXPECT_EQ(conv.get_bias(), Eigen::Vector2f(5, 6));
  }
  {
    // 2 in, 4 out, 2 groups, no bias: (0,0) (1,0) (2,1) (3,1).
    zyl::Conv1x1 conv(2, 4, false, 2);
    auto weights = counting(5);
    auto it = weights.begin();
    conv.set_weights_(it);
    EXPECT_EQ(it - weights.begin(), 4);
    Eigen::MatrixXf expected(4, 2);
    // Each group maps one input to two outputs, so rows 0 and 1 take column 0 and rows 2 and 3
    // take column 1.
    expected << 1, 0, 2, 0, 0, 3, 0, 4;
    EXPECT_EQ(conv.get_weight(), expected);
    EXPECT_EQ(conv.get_bias().size(), 0);
  }
  {
    // Depthwise with bias: three scales, then three biases.
    zyl::Conv1x1 conv(3, 3, true, 3);
    auto weights = counting(7);
    auto it = weights.begin();
    conv.set_weights_(it);
    EXPECT_EQ(it - weights.begin(), 6);
    EXPECT_EQ(conv.get_depthwise_weight(), Eigen::Vector3f(1, 2, 3));
    EXPECT_EQ(conv.get_bias(), Eigen::Vector3f(4, 5, 6));
    // The depthwise form leaves the weight matrix empty and scales each channel by its own value.
    EXPECT_EQ(conv.get_weight().size(), 0);
  }
  {
    // Dense 3 x 3: nine weights row by row.
    zyl::Conv1x1 conv(3, 3, false, 1);
    auto weights = counting(10);
    auto it = weights.begin();
    conv.set_weights_(it);
    EXPECT_EQ(it - weights.begin(), 9);
    Eigen::MatrixXf expected(3, 3);
    expected << 1, 2, 3, 4, 5, 6, 7, 8, 9;
    EXPECT_EQ(conv.get_weight(), expected);
  }
}

TEST(Conv1x1, ComputesHandWorkedOutputsInEveryForm)
{
  Eigen::MatrixXf x(4, 2);
  x << 1, 0.5f, //
    2, -1,      //
    3, 2,       //
    4, 0;
  {
    // Grouped: out0 = 1 x0 + 2 x1 + 10, out1 = 3 x2 + 4 x3 + 20.
    zyl::Conv1x1 conv(4, 2, true, 2);
    std::vector<float> w{1, 2, 3, 4, 10, 20};
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(4);
    conv.process_(x, 2);
    Eigen::MatrixXf expected(2, 2);
    // Frame 0 is (1, 2, 3, 4): 1 + 4 + 10 = 15 and 9 + 16 + 20 = 45; frame 1 is (0.5, -1, 2, 0):
    // 0.5 - 2 + 10 = 8.5 and 6 + 0 + 20 = 26.
    expected << 15, 8.5f, 45, 26;
    EXPECT_EQ(conv.GetOutput().leftCols(2), expected);
  }
  {
    // Depthwise, taking the first 3 rows of a taller input.
    zyl::Conv1x1 conv(3, 3, false, 3);
    std::vector<float> w{2, -1, 0.5f};
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(2);
    conv.process_(x, 2);
    Eigen::MatrixXf expected(3, 2);
    // Rows scale by 2, -1 and 0.5: (1, 2, 3) gives (2, -2, 1.5), (0.5, -1, 2) gives (1, 1, 1); the
    // fourth row is ignored.
    expected << 2, 1, -2, 1, 1.5f, 1;
    EXPECT_EQ(conv.GetOutput(), expected);
  }
  {
    // Dense 4 -> 1 with bias.
    zyl::Conv1x1 conv(4, 1, true, 1);
    std::vector<float> w{1, -1, 0.25f, 2, -3};
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(2);
    conv.process_(x, 2);
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 0), 1 - 2 + 0.75f + 8 - 3);
    EXPECT_FLOAT_EQ(conv.GetOutput()(0, 1), 0.5f + 1 + 0.5f + 0 - 3);
  }
}

TEST(Conv1x1, ReadsABlockOfALargerMatrixThroughItsStride)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  Eigen::MatrixXf big(9, 20);
  for (Eigen::Index i = 0; i < big.size(); ++i)
    big.data()[i] = dist(rng);
  // Output counts that take the general product and each small-product kernel.
  for (int out : {3, 4, 8, 16})
  {
    zyl::Conv1x1 conv(4, out, true, 1);
    std::vector<float> w(static_cast<size_t>(5 * out));
    for (auto& v : w)
      v = dist(rng);
    auto it = w.begin();
    conv.set_weights_(it);
    conv.SetMaxBufferSize(8);
    conv.GetOutput().setConstant(42.0f);
    // Rows 2..5 and columns 5..12 of a 9-row matrix: each column starts 9 floats after the
    // previous, not 4, so the layer must follow the block's outer stride. Only 6 of the 8 columns
    // are processed, so output columns 6 and 7 keep 42.
    conv.process_(big.block(2, 5, 4, 8), 6);

    for (int t = 0; t < 6; ++t)
      for (int r = 0; r < out; ++r)
      {
        // Flat layout: row r, input k at r x 4 + k, then the out biases.
        float expected = w[static_cast<size_t>(4 * out + r)];
        for (int k = 0; k < 4; ++k)
          expected += w[static_cast<size_t>(r * 4 + k)] * big(2 + k, 5 + t);
        EXPECT_NEAR(conv.GetOutput()(r, t), expected, 1e-5f) << out << " outputs, row " << r << " frame " << t;
      }
    EXPECT_TRUE((conv.GetOutput().rightCols(2).array() == 42.0f).all()) << out;
    EXPECT_TRUE(conv.process(big.block(2, 5, 4, 8), 6).isApprox(conv.GetOutput().leftCols(6), 1e-5f)) << out;
  }
}

TEST(Conv1x1, WritesOnlyTheLeadingColumnsOfItsOutput)
{
  zyl::Conv1x1 conv(2, 2, true, 1);
  std::vector<float> w{1, 2, 3, 4, 0.5f, -0.5f};
  auto it = w.begin();
  conv.set_weights_(it);
  conv.SetMaxBufferSize(64);
  conv.GetOutput().setConstant(7.0f);
  const Eigen::MatrixXf zeros = Eigen::MatrixXf::Zero(2, 64);
  conv.process_(zeros, 10);
  for (int t = 0; t < 10; ++t)
    EXPECT_EQ(conv.GetOutput().col(t), Eigen::Vector2f(0.5f, -0.5f)) << t;
  // Columns 10..63 were outside the call and keep 7.
  EXPECT_TRUE((conv.GetOutput().rightCols(54).array() == 7.0f).all());

  zyl::Conv1x1 unbiased(2, 2, false, 1);
  it = w.begin();
  unbiased.set_weights_(it);
  unbiased.SetMaxBufferSize(64);
  unbiased.process_(zeros, 64);
  EXPECT_TRUE(unbiased.GetOutput().isZero(0));
}

TEST(Conv1x1, KeepsOutputStorageWhenTheSizeIsUnchangedAndRejectsNegativeSizes)
{
  zyl::Conv1x1 conv(2, 3, false, 1);
  conv.SetMaxBufferSize(16);
  const float* before = conv.GetOutput().data();
  conv.SetMaxBufferSize(16);
  // The data pointer is unchanged, so the same size caused no reallocation.
  EXPECT_EQ(conv.GetOutput().data(), before);
  EXPECT_EQ(conv.GetOutput().rows(), 3);
  EXPECT_EQ(conv.GetOutput().cols(), 16);
  EXPECT_THROW(conv.SetMaxBufferSize(-1), std::invalid_argument);
  // The rejected call left the earlier 16 columns in place.
  EXPECT_EQ(conv.GetOutput().cols(), 16);
}

TEST(Conv1x1, ProcessReturnsTheSameValuesWithoutTouchingTheOutput)
{
  zyl::Conv1x1 conv(3, 3, true, 3);
  std::vector<float> w{1, 2, 3, 0.5f, 0.25f, 0.125f};
  auto it = w.begin();
  conv.set_weights_(it);
  conv.SetMaxBufferSize(4);
  conv.GetOutput().setConstant(-9);
  Eigen::MatrixXf x = Eigen::MatrixXf::Ones(3, 4);
  const Eigen::MatrixXf result = conv.process(x, 3);
  ASSERT_EQ(result.cols(), 3);
  // Ones scaled by 1, 2 and 3 plus biases 0.5, 0.25 and 0.125.
  EXPECT_EQ(result.col(2), Eigen::Vector3f(1.5f, 2.25f, 3.125f));
  EXPECT_TRUE((conv.GetOutput().array() == -9.0f).all());
}

} // namespace
