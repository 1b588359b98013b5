/*
 * Exercises a look-back ring buffer and the dilated 1-D convolution layer that keeps its input
 * history in one. The ring-buffer tests drive Write and Advance through a fixture whose frames
 * carry their own frame numbers, so every read can be checked against its look-back distance
 * across rewinds. The convolution tests check that bad shapes are refused, where each value of the
 * flat weight list lands, and that Process matches a direct double-precision formula under every
 * block split. They also cover the stateless process_ and the prewarm cache. Each layer is shaped
 * with set_size_ or set_size_and_weights_, sized with SetMaxBufferSize, and only then run with
 * Process.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/conv1d.h"
#include "model/ring_buffer.h"

namespace
{

// Returns 1, 2, ..., n, so a weight read from the list equals its one-based position and a test
// can see exactly where it landed.
std::vector<float> counting(int n)
{
  std::vector<float> values(static_cast<size_t>(n));
  std::iota(values.begin(), values.end(), 1.0f);
  return values;
}

// ---------------------------------------------------------------------------
// Ring buffer

// A one-row history whose written frames carry their own frame number.
class RingBufferTest : public ::testing::Test
{
protected:
  // SetMaxLookback comes first because Reset sizes the storage from it; numbering restarts at 1 so
  // that stored values equal frame numbers.
  void reset(int lookback, int max_buffer_size)
  {
    ring.SetMaxLookback(lookback);
    ring.Reset(1, max_buffer_size);
    next = 1.0f;
  }

  // Writes and advances one block; returns whether the write rewound.
  bool block(int n)
  {
    Eigen::MatrixXf input(1, n);
    for (int i = 0; i < n; ++i)
      input(0, i) = next++;
    // Asked before the block is written and advanced, so it reports on this block; asked
    // afterwards it would describe the next one.
    const bool rewinds = ring.NeedsRewind(n);
    ring.Write(input, n);
    ring.Advance(n);
    return rewinds;
  }

  zyl::RingBuffer ring;
  float next = 1.0f;
};

// Storage holds 2 x look-back + maximum block columns, 2 x 4 + 8 = 16, and writing starts just
// past a zeroed look-back of 4 columns.
TEST_F(RingBufferTest, SizesTheStorageAndStartsAtTheLookback)
{
  reset(4, 8);
  EXPECT_EQ(ring.GetStorage().cols(), 16);
  EXPECT_EQ(ring.GetWritePos(), 4);
  EXPECT_TRUE(ring.GetStorage().isZero(0));
}

// From position 4 the first 8 frames end at 12; the next 8 would pass 16, so the write rewinds to
// 4 and again ends at 12, which repeats on every later block.
TEST_F(RingBufferTest, FullBlocksRewindOnEveryWriteAfterTheFirst)
{
  reset(4, 8);
  EXPECT_FALSE(block(8));
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(block(8)) << i;
}

// Six blocks of 2 from position 4 end exactly at 16 with no rewind; the seventh rewinds to 4 and
// then advances to 6.
TEST_F(RingBufferTest, ShortBlocksRewindWhenTheStorageIsFull)
{
  reset(4, 8);
  for (int i = 0; i < 6; ++i)
    EXPECT_FALSE(block(2)) << i;
  EXPECT_EQ(ring.GetWritePos(), 16);
  EXPECT_TRUE(block(2));
  EXPECT_EQ(ring.GetWritePos(), 6);
}

// Storage is 2 x 5 + 3 = 13 columns, so these uneven sizes hit rewinds at varying positions.
// Frames before frame 1 read from the zeroed start, so expected values of 0 or below become 0.
TEST_F(RingBufferTest, KeepsTheHistoryAcrossRewinds)
{
  reset(5, 3);
  // Frames 1, 2, ... in uneven blocks; after each block the newest 5 + n frames
  // must read back in order at their look-back distances.
  const int sizes[] = {3, 1, 2, 3, 3, 1, 1, 3, 2, 3, 3, 3};
  for (int n : sizes)
  {
    block(n);
    const float newest = next - 1;
    for (int lookback = 1; lookback <= 5; ++lookback)
    {
      const auto view = ring.Read(1, lookback);
      // Look-back 1 is the newest frame: after frame 7, look-back 3 must read frame 5.
      const float expected = newest - static_cast<float>(lookback) + 1;
      EXPECT_EQ(view(0, 0), expected > 0 ? expected : 0.0f) << "lookback " << lookback << " after " << newest;
    }
  }
}

TEST_F(RingBufferTest, RewindMovesOverlappingColumnsIntact)
{
  // A rewind at write position 7 with look-back 5 copies columns 2..6 onto
  // 0..4: source and destination share columns 2..4.
  reset(5, 10);
  block(2);
  // Reset puts the position at the look-back of 5; two frames take it to 7.
  ASSERT_EQ(ring.GetWritePos(), 7);
  Eigen::MatrixXf before = ring.GetStorage();
  ring.Rewind();
  EXPECT_EQ(ring.GetWritePos(), 5);
  for (int c = 0; c < 5; ++c)
    EXPECT_EQ(ring.GetStorage()(0, c), before(0, c + 2)) << c;

  // Several rows: columns move whole.
  zyl::RingBuffer wide;
  wide.SetMaxLookback(3);
  wide.Reset(3, 4);
  Eigen::MatrixXf input(3, 2);
  input << 1, 2, 3, 4, 5, 6;
  wide.Write(input, 2);
  wide.Advance(2);
  before = wide.GetStorage();
  wide.Rewind();
  // Look-back 3 at position 5 copies columns 2..4 onto 0..2, in all three rows together.
  EXPECT_EQ(wide.GetStorage().leftCols(3), before.middleCols(2, 3));
}

TEST_F(RingBufferTest, CachesTheNewestColumnAndFillsWithIt)
{
  reset(3, 4);
  block(4);
  Eigen::VectorXf sample;
  // The block ended with frame 4, so that is the cached newest column.
  ring.CacheLastWrittenSample(sample);
  ASSERT_EQ(sample.size(), 1);
  EXPECT_EQ(sample(0), 4.0f);

  Eigen::VectorXf fill(2);
  fill << 0.5f, -0.25f;
  // Filling re-shapes the storage to the sample's 2 rows and 2 x 3 + 4 = 10 columns, fills every
  // column and puts the position back at the look-back of 3.
  ring.FillWithSample(fill);
  EXPECT_EQ(ring.GetStorage().rows(), 2);
  EXPECT_EQ(ring.GetStorage().cols(), 10);
  EXPECT_EQ(ring.GetWritePos(), 3);
  for (int c = 0; c < 10; ++c)
    EXPECT_EQ(ring.GetStorage().col(c), fill) << c;

  // Nothing written yet and no look-back: the cleared history is zeros.
  zyl::RingBuffer empty;
  empty.Reset(2, 4);
  empty.CacheLastWrittenSample(sample);
  EXPECT_EQ(sample, Eigen::Vector2f::Zero());
}

// A look-back of INT_MAX / 2 + 1 doubles past INT_MAX even with no room for a block. INT_MAX / 2 -
// 4 doubles to INT_MAX - 9, and 10 block columns pass INT_MAX by one. A negative block size is a
// different error type.
TEST(RingBuffer, RejectsHistoriesBeyondIntRangeAndNegativeSizes)
{
  zyl::RingBuffer ring;
  ring.SetMaxLookback(INT_MAX / 2 + 1);
  EXPECT_THROW(ring.Reset(1, 0), std::length_error);
  ring.SetMaxLookback(INT_MAX / 2 - 4);
  EXPECT_THROW(ring.Reset(1, 10), std::length_error);
  ring.SetMaxLookback(0);
  EXPECT_THROW(ring.Reset(1, -1), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Dilated convolution: construction

struct SizeErrorCase
{
  int in, out, kernel, dilation, groups;
  std::string message;
};

TEST(Conv1D, RejectsBadShapesWithClearMessages)
{
  // Divisibility failures must be runtime_error with this exact text; the catch takes only that
  // type, so an invalid_argument, being a logic_error, escapes and fails the test.
  const SizeErrorCase runtime_cases[] = {
    {3, 4, 2, 1, 2, "in_channels (3) must be divisible by numGroups (2)"},
    {4, 3, 2, 1, 2, "out_channels (3) must be divisible by numGroups (2)"},
  };
  for (const auto& c : runtime_cases)
  {
    zyl::Conv1D conv;
    try
    {
      conv.set_size_(c.in, c.out, c.kernel, true, c.dilation, c.groups);
      // Reached only when set_size_ did not throw; the message names the case that slipped
      // through.
      ADD_FAILURE() << c.message;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(e.what(), c.message);
    }
  }

  // Each of these would divide by zero or write outside the history.
  const SizeErrorCase argument_cases[] = {
    {4, 4, 2, 1, 0, "Conv1D: numGroups must be at least 1 (got 0)"},
    {3, 4, 2, 1, -1, "Conv1D: numGroups must be at least 1 (got -1)"},
    {4, 4, 0, 1, 1, "Conv1D: kernel_size must be at least 1 (got 0)"},
    {4, 4, -3, 1, 1, "Conv1D: kernel_size must be at least 1 (got -3)"},
    {4, 4, 3, -1, 1, "Conv1D: dilation must not be negative (got -1)"},
    {4, -4, 3, 1, 1, "Conv1D: channel counts must not be negative (in_channels 4, out_channels -4)"},
  };
  for (const auto& c : argument_cases)
  {
    zyl::Conv1D conv;
    try
    {
      // These shapes must raise invalid_argument, caught by type, with the exact text.
      conv.set_size_(c.in, c.out, c.kernel, true, c.dilation, c.groups);
      ADD_FAILURE() << c.message;
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Conv1D, ComputesReceptiveFieldsIn64Bits)
{
  zyl::Conv1D conv;
  // 3 x 2^30 overflows an int.
  try
  {
    conv.set_size_(1, 1, 4, false, 1 << 30, 1);
    ADD_FAILURE();
  }
  catch (const std::length_error& e)
  {
    EXPECT_EQ(std::string(e.what()),
              "Conv1D: dilation x (kernel_size - 1) = 3221225472 exceeds 2147483647 (dilation 1073741824, kernel_size 4)");
  }
  // Exactly 2147483647 is accepted, but a history of twice that is not.
  conv.set_size_(1, 1, 2, false, INT_MAX, 1);
  // A look-back of INT_MAX doubled overflows, so sizing the history fails even though the shape
  // itself was accepted.
  EXPECT_THROW(conv.SetMaxBufferSize(8), std::length_error);

  conv.set_size_(2, 2, 3, false, 5, 1);
  conv.SetMaxBufferSize(8);
  // The look-back is dilation x (kernel - 1) = 5 x 2 = 10, and the storage 2 x 10 + 8 = 28
  // columns.
  EXPECT_EQ(conv.get_input_buffer().GetMaxLookback(), 10);
  EXPECT_EQ(conv.get_input_buffer().GetStorage().cols(), 28);
}

TEST(Conv1D, ReadsWeightsGroupRowColumnThenTap)
{
  {
    // 2 in, 2 out, 3 taps, 1 group, bias: tap innermost.
    zyl::Conv1D conv;
    // Fifteen values for fourteen needed: the spare shows the iterator stops right after the
    // biases.
    auto weights = counting(15);
    auto it = weights.begin();
    conv.set_size_and_weights_(2, 2, 3, 1, true, 1, it);
    EXPECT_EQ(it - weights.begin(), 14);
    EXPECT_EQ(conv.get_num_weights(), 14);
    const auto& w = conv.get_weight();
    ASSERT_EQ(w.size(), 3u);
    for (int k = 0; k < 3; ++k)
    {
      Eigen::Matrix2f expected;
      // Weight (row, column, tap) sits at (row x 2 + column) x 3 + tap: row 0 reads 1..6, row 1
      // reads 7..12, biases 13 and 14, so tap k holds 1 + k, 4 + k, 7 + k, 10 + k.
      expected << 1 + k, 4 + k, 7 + k, 10 + k;
      EXPECT_EQ(w[static_cast<size_t>(k)], expected) << "tap " << k;
    }
    EXPECT_EQ(conv.get_bias(), Eigen::Vector2f(13, 14));
  }
  {
    // Depthwise, 2 channels, 3 taps, no bias: channel outer, tap inner.
    zyl::Conv1D conv;
    auto weights = counting(7);
    auto it = weights.begin();
    // Groups equal to both channel counts select the depthwise form, which keeps one vector per
    // tap instead of a matrix.
    conv.set_size_and_weights_(2, 2, 3, 1, false, 2, it);
    EXPECT_TRUE(conv.get_is_depthwise());
    EXPECT_EQ(it - weights.begin(), 6);
    EXPECT_EQ(conv.get_num_weights(), 6);
    const auto& d = conv.get_depthwise_weight();
    ASSERT_EQ(d.size(), 3u);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(d[static_cast<size_t>(k)], Eigen::Vector2f(1 + k, 4 + k)) << "tap " << k;
  }
  {
    // 4 in, 2 out, 2 taps, 2 groups, no bias.
    zyl::Conv1D conv;
    auto weights = counting(9);
    auto it = weights.begin();
    conv.set_size_and_weights_(4, 2, 2, 1, false, 2, it);
    EXPECT_EQ(it - weights.begin(), 8);
    EXPECT_EQ(conv.get_num_weights(), 8);
    Eigen::MatrixXf w0(2, 4), w1(2, 4);
    // Each output row reads only its group's two inputs: row 0 takes inputs 0 and 1 with taps (1,
    // 2) and (3, 4), row 1 takes inputs 2 and 3 with (5, 6) and (7, 8); cross-group entries stay
    // zero.
    w0 << 1, 3, 0, 0, 0, 0, 5, 7;
    w1 << 2, 4, 0, 0, 0, 0, 6, 8;
    EXPECT_EQ(conv.get_weight()[0], w0);
    EXPECT_EQ(conv.get_weight()[1], w1);
  }
}

// ---------------------------------------------------------------------------
// Dilated convolution: processing

// Feeds a sequence through the layer in blocks of the given sizes and returns
// the whole output sequence.
Eigen::MatrixXf run_in_blocks(zyl::Conv1D& conv, const Eigen::MatrixXf& input, const std::vector<int>& sizes)
{
  Eigen::MatrixXf result(conv.get_out_channels(), input.cols());
  Eigen::Index t = 0;
  size_t s = 0;
  while (t < input.cols())
  {
    // Sizes are cycled and the last block is clipped to the frames left; a size of 0 makes a
    // zero-frame Process call that does not advance t.
    const int n = static_cast<int>(std::min<Eigen::Index>(sizes[s++ % sizes.size()], input.cols() - t));
    const Eigen::MatrixXf block = input.middleCols(t, n);
    conv.Process(block, n);
    // Only the first n columns are copied, since the output may be wider than this block.
    result.middleCols(t, n) = conv.GetOutput().leftCols(n);
    t += n;
  }
  return result;
}

TEST(Conv1D, ImpulseResponseOfADilatedPair)
{
  for (const std::vector<int>& sizes : {std::vector<int>{8}, std::vector<int>{3}, std::vector<int>{1, 5, 2}})
  {
    zyl::Conv1D conv;
    std::vector<float> weights{0.5f, 1.0f};
    auto it = weights.begin();
    // Older tap 0.5, newer tap 1.0, dilation 4: y(t) = u(t) + 0.5 u(t - 4), so the impulse at 0
    // echoes at 4. Blocks of 3 or of 1, 5, 2 put the echo's source in an earlier block than the
    // echo.
    conv.set_size_and_weights_(1, 1, 2, 4, false, 1, it);
    conv.SetMaxBufferSize(8);
    Eigen::MatrixXf input = Eigen::MatrixXf::Zero(1, 24);
    input(0, 0) = 1.0f;
    const Eigen::MatrixXf output = run_in_blocks(conv, input, sizes);
    Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(1, 24);
    expected(0, 0) = 1.0f;
    expected(0, 4) = 0.5f;
    EXPECT_EQ(output, expected) << "first block size " << sizes[0];
  }
}

TEST(Conv1D, ComputesHandWorkedOutputsOfTheGroupedAndDepthwiseForms)
{
  {
    // Weights 1..8 of the grouped worked example: W0 = [1 3 0 0; 0 0 5 7],
    // W1 = [2 4 0 0; 0 0 6 8]; y(t) = W0 u(t - 1) + W1 u(t).
    zyl::Conv1D conv;
    auto weights = counting(8);
    auto it = weights.begin();
    conv.set_size_and_weights_(4, 2, 2, 1, false, 2, it);
    conv.SetMaxBufferSize(2);
    Eigen::MatrixXf u(4, 2);
    u << 1, 0, 0, 1, 0, 1, 1, 0;
    conv.Process(u, 2);
    Eigen::Matrix2f expected;
    // Frame 0 has no past, so y(0) = W1 u(0) = (2, 8); y(1) = W0 u(0) + W1 u(1) = (1, 7) + (4, 6)
    // = (5, 13).
    expected << 2, 5, 8, 13;
    EXPECT_EQ(conv.GetOutput(), expected);
  }
  {
    // Depthwise, flat (0.5, 1, 2, -1): D0 = (0.5, 2), D1 = (1, -1), bias (10, 20).
    zyl::Conv1D conv;
    std::vector<float> weights{0.5f, 1, 2, -1, 10, 20};
    auto it = weights.begin();
    conv.set_size_and_weights_(2, 2, 2, 1, true, 2, it);
    conv.SetMaxBufferSize(3);
    Eigen::MatrixXf u(2, 3);
    u << 1, 2, 3, 1, 0, 1;
    conv.Process(u, 3);
    Eigen::MatrixXf expected(2, 3);
    // Channel 0: 1 + 10 = 11, then 0.5 x 1 + 2 + 10 = 12.5, then 0.5 x 2 + 3 + 10 = 14; channel 1:
    // -1 + 20 = 19, 2 + 0 + 20 = 22, 0 - 1 + 20 = 19.
    expected << 11, 12.5f, 14, 19, 22, 19;
    EXPECT_EQ(conv.GetOutput(), expected);
  }
}

struct ShapeCase
{
  int in, out, kernel, dilation, groups;
  bool bias;
};

// Output frame t = sum_k W_k u(t - d (K - 1 - k)) + bias, straight from the flat
// weight list in its documented order; frames before the start read as zero.
Eigen::MatrixXf reference(const ShapeCase& c, const std::vector<float>& w, const Eigen::MatrixXf& u)
{
  const int K = c.kernel;
  const bool depthwise = c.in == c.groups && c.in == c.out;
  const int I = c.in / c.groups, O = c.out / c.groups;
  const size_t bias_at = depthwise ? static_cast<size_t>(c.in * K) : static_cast<size_t>(c.out * I * K);
  Eigen::MatrixXf y = Eigen::MatrixXf::Zero(c.out, u.cols());
  for (Eigen::Index t = 0; t < u.cols(); ++t)
    for (int row = 0; row < c.out; ++row)
    {
      double sum = c.bias ? w[bias_at + static_cast<size_t>(row)] : 0.0;
      for (int k = 0; k < K; ++k)
      {
        const Eigen::Index src = t - static_cast<Eigen::Index>(c.dilation) * (K - 1 - k);
        if (src < 0)
          continue;
        if (depthwise)
          sum += w[static_cast<size_t>(row * K + k)] * u(row, src);
        else
        {
          const int g = row / O, r = row % O;
          for (int j = 0; j < I; ++j)
            sum += w[static_cast<size_t>(((g * O + r) * I + j) * K + k)] * u(g * I + j, src);
        }
      }
      y(row, t) = static_cast<float>(sum);
    }
  return y;
}

TEST(Conv1D, MatchesTheDirectFormulaInEveryFormAndBlockPattern)
{
  // Cases cover dense, grouped and depthwise forms, kernel 1 with no history, dilation 0 where
  // every tap reads the current frame, and long dilations; the mixed schedule includes a 0-frame
  // block and sizes that cross rewind points.
  const ShapeCase cases[] = {
    {2, 2, 3, 1, 1, true},  {4, 2, 2, 3, 2, false}, {3, 3, 3, 2, 3, true}, {1, 1, 2, 4, 1, false},
    {16, 16, 3, 7, 1, true}, {4, 8, 1, 1, 1, true},  {2, 2, 3, 0, 1, true}, {8, 8, 3, 16, 4, true},
  };
  const std::vector<std::vector<int>> schedules{{8}, {1}, {3, 8, 5, 2, 7, 8, 8, 0, 4}};
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (const auto& c : cases)
  {
    zyl::Conv1D conv;
    conv.set_size_(c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
    std::vector<float> w(static_cast<size_t>(conv.get_num_weights()));
    for (auto& v : w)
      v = dist(rng);
    auto it = w.begin();
    conv.set_weights_(it);
    // set_weights_ must consume exactly get_num_weights values.
    ASSERT_EQ(it, w.end());
    Eigen::MatrixXf u(c.in, 150);
    for (Eigen::Index i = 0; i < u.size(); ++i)
      u.data()[i] = dist(rng);
    const Eigen::MatrixXf expected = reference(c, w, u);
    for (const auto& sizes : schedules)
    {
      // Re-sizing clears the history, so each schedule starts silent as the reference does.
      conv.SetMaxBufferSize(8);
      const Eigen::MatrixXf actual = run_in_blocks(conv, u, sizes);
      // Float processing is compared with double sums, hence a tolerance instead of equality.
      EXPECT_LT((actual - expected).cwiseAbs().maxCoeff(), 1e-5f)
        << c.in << "x" << c.out << " K" << c.kernel << " d" << c.dilation << " g" << c.groups << " blocks of "
        << sizes.size();
    }
  }
}

TEST(Conv1D, StatelessFormMatchesProcess)
{
  const ShapeCase c{4, 2, 3, 2, 2, true};
  zyl::Conv1D conv;
  conv.set_size_(c.in, c.out, c.kernel, c.bias, c.dilation, c.groups);
  std::vector<float> w(static_cast<size_t>(conv.get_num_weights()));
  std::iota(w.begin(), w.end(), -5.0f);
  auto it = w.begin();
  conv.set_weights_(it);
  Eigen::MatrixXf u = Eigen::MatrixXf::Random(4, 30);
  const Eigen::MatrixXf expected = reference(c, w, u);
  // Columns 4 and on have their full look-back of 4 frames inside u.
  Eigen::MatrixXf out = Eigen::MatrixXf::Constant(2, 40, 99.0f);
  // Dilation 2 with 3 taps looks back 4 frames, so from input column 4 every tap finds its frame
  // inside u; the 26 frames 4..29 are the reference's last 26, written from output column 10 while
  // columns outside 10..35 keep 99.
  conv.process_(u, out, 4, 26, 10);
  EXPECT_LT((out.middleCols(10, 26) - expected.rightCols(26)).cwiseAbs().maxCoeff(), 1e-4f);
  EXPECT_TRUE((out.leftCols(10).array() == 99.0f).all());
  EXPECT_TRUE((out.rightCols(4).array() == 99.0f).all());
}

TEST(Conv1D, ZeroFramesChangeNothing)
{
  zyl::Conv1D conv;
  std::vector<float> w{1, 2, 3};
  auto it = w.begin();
  conv.set_size_and_weights_(1, 1, 2, 2, true, 1, it);
  conv.SetMaxBufferSize(4);
  conv.GetOutput().setConstant(5.0f);
  const int before = conv.get_input_buffer().GetWritePos();
  // A zero-frame call must leave both the write position and the output untouched.
  conv.Process(Eigen::MatrixXf::Zero(1, 4), 0);
  EXPECT_EQ(conv.get_input_buffer().GetWritePos(), before);
  EXPECT_TRUE((conv.GetOutput().array() == 5.0f).all());
}

TEST(Conv1D, SetMaxBufferSizeClearsTheHistory)
{
  zyl::Conv1D conv;
  std::vector<float> w{1, 1};
  auto it = w.begin();
  conv.set_size_and_weights_(1, 1, 2, 1, false, 1, it);
  conv.SetMaxBufferSize(4);
  conv.Process(Eigen::MatrixXf::Ones(1, 4), 4);
  conv.SetMaxBufferSize(4);
  conv.Process(Eigen::MatrixXf::Ones(1, 1), 1);
  // With the old history kept, the older tap would add 1 and give 2; after the re-size it reads
  // zero.
  EXPECT_EQ(conv.GetOutput()(0, 0), 1.0f);
}

// A settled layer: constant input has filled its whole history.
class Conv1DPrewarmTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    weights = {0.5f, -1, 2, 0.25f, 3, -2, 1, 1, 0.1f, 0.2f};
    auto it = weights.begin();
    // Two in, two out, kernel 2, dilation 3, bias: 8 tap weights plus 2 biases, the ten values
    // above. Twelve constant frames exceed the 3-frame look-back, so every history column ends up
    // holding the settled input.
    conv.set_size_and_weights_(2, 2, 2, 3, true, 1, it);
    conv.SetMaxBufferSize(4);
    settled << 0.75f, -0.5f;
    const Eigen::MatrixXf block = settled.replicate(1, 4);
    for (int i = 0; i < 3; ++i)
      conv.Process(block, 4);
    settled_output = conv.GetOutput().col(3);
  }

  std::vector<float> weights;
  zyl::Conv1D conv;
  Eigen::Vector2f settled;
  Eigen::Vector2f settled_output;
};

TEST_F(Conv1DPrewarmTest, RestoresTheSettledHistoryWithoutRunning)
{
  EXPECT_FALSE(conv.HasPrewarmCache());
  conv.CacheStateAsPrewarmed();
  EXPECT_TRUE(conv.HasPrewarmCache());
  EXPECT_EQ(conv.get_prewarm_sample(), settled);

  conv.SetMaxBufferSize(4);
  EXPECT_TRUE(conv.HasPrewarmCache());
  // Re-sizing kept the cache; prewarming fills every storage column with the cached sample and
  // puts the position at the look-back, as if the settled input had been run.
  conv.PrewarmFromCache();
  const auto& ring = conv.get_input_buffer();
  EXPECT_EQ(ring.GetWritePos(), ring.GetMaxLookback());
  for (Eigen::Index c = 0; c < ring.GetStorage().cols(); ++c)
    EXPECT_EQ(ring.GetStorage().col(c), settled) << c;

  conv.Process(settled, 1);
  // One settled frame then reproduces the settled output with no warm-up run.
  EXPECT_EQ(conv.GetOutput().col(0), settled_output);
}

TEST_F(Conv1DPrewarmTest, NewWeightsOrSizesDropTheCache)
{
  conv.CacheStateAsPrewarmed();
  auto it = weights.begin();
  // Loading weights, even identical ones, drops the cache; re-sizing drops it too and zeroes the
  // stored sample.
  conv.set_weights_(it);
  EXPECT_FALSE(conv.HasPrewarmCache());

  conv.CacheStateAsPrewarmed();
  conv.set_size_(2, 2, 2, true, 3, 1);
  EXPECT_FALSE(conv.HasPrewarmCache());
  EXPECT_EQ(conv.get_prewarm_sample(), Eigen::Vector2f::Zero());
}

} // namespace
