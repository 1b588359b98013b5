/*
 * Checks the per-channel input history that zyl::Buffer keeps, through a subclass that makes its
 * protected steps public. A model plays a block by calling _update_buffers_, which checks the
 * needed lengths, grows each history when the block does not fit, rewinds it when the block would
 * run past its end, writes the block at input_buffer_offset and sizes the output buffers. It then
 * calls _advance_input_buffer_, which moves the offset on by the block length. The tests pin the
 * history sizes, the rewind that keeps the last receptive_field samples, the zero cases, the
 * refusal of lengths past int range before any state changes, and that a sized history allocates
 * nothing per block.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "model/dsp.h"
#include "support/alloc_counter.h"

namespace
{

// Opens the history buffer's steps to the tests, the way a derived model uses them.
class HistoryProbe : public zyl::Buffer
{
public:
  // Only the sample rate is fixed, at 48000. Channel counts and receptive field go straight to
  // Buffer, which validates them.
  HistoryProbe(int in, int out, int receptiveField)
  : zyl::Buffer(in, out, receptiveField, 48000.0)
  {
  }

  using zyl::Buffer::_advance_input_buffer_;
  using zyl::Buffer::_reset_input_buffer;
  using zyl::Buffer::_rewind_buffers_;
  using zyl::Buffer::_set_receptive_field;
  using zyl::Buffer::_update_buffers_;
  using zyl::Buffer::input_buffer_offset;
  using zyl::Buffer::input_buffers;
  using zyl::Buffer::output_buffers;
  using zyl::Buffer::receptive_field;

  // One block through the calling order a model follows, the input a ramp
  // starting at `first`.
  void block(int numFrames, double first)
  {
    // Every input channel gets the same ramp first, first + 1, … of numFrames samples. The vectors
    // live only for this call, which is enough because _update_buffers_ copies the samples into
    // the histories.
    std::vector<std::vector<double>> channels(in_channels, std::vector<double>(numFrames));
    std::vector<double*> pointers;
    for (auto& channel : channels)
    {
      std::iota(channel.begin(), channel.end(), first);
      pointers.push_back(channel.data());
    }
    // Update before advance: the block is written at the current offset, and only then does the
    // offset move past it.
    _update_buffers_(pointers.data(), numFrames);
    _advance_input_buffer_(numFrames);
  }
};

// Exact comparison: the tests check for samples left at exactly zero, not for small values.
bool all_zero(const std::vector<float>& v)
{
  for (float x : v)
    if (x != 0.0f)
      return false;
  return true;
}

TEST(Buffer, ConstructionSizesHistoriesFor32ReceptiveFields)
{
  HistoryProbe probe(2, 3, 100);
  EXPECT_EQ(probe.receptive_field, 100);
  // The offset starts at the receptive field, so the first block lands just after a zeroed history
  // of that length.
  EXPECT_EQ(probe.input_buffer_offset, 100);
  ASSERT_EQ(probe.input_buffers.size(), 2u);
  for (const auto& history : probe.input_buffers)
  {
    // 3200 = 32 × receptive field 100.
    EXPECT_EQ(history.size(), 3200u);
    EXPECT_TRUE(all_zero(history));
  }
  ASSERT_EQ(probe.output_buffers.size(), 3u);
  for (const auto& out : probe.output_buffers)
    EXPECT_TRUE(out.empty());
}

TEST(Buffer, ChannelCountsAreCheckedByTheModelBase)
{
  try
  {
    // Zero input channels is refused in the model base constructor, so the probe is never built.
    // ADD_FAILURE fires only if no exception is thrown.
    HistoryProbe probe(0, 1, 10);
    ADD_FAILURE();
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "Channel counts must be positive");
  }
}

TEST(Buffer, LongBlockGrowsHistoriesToAPowerOfTwoAndWritesAtTheOffset)
{
  HistoryProbe probe(2, 1, 100);
  probe.input_buffers[0][5] = 7.0f; // lost when the history grows
  std::vector<double> a(128), b(128);
  std::iota(a.begin(), a.end(), 1.0);
  std::iota(b.begin(), b.end(), -1000.0);
  double* in[] = {a.data(), b.data()};
  probe._update_buffers_(in, 128);

  EXPECT_EQ(probe.input_buffer_offset, 100);
  for (int c = 0; c < 2; ++c)
  {
    const auto& history = probe.input_buffers[c];
    ASSERT_EQ(history.size(), 8192u); // need = 100 + 32 x 128 = 4196
    for (int i = 0; i < 8192; ++i)
    {
      // Only [100, 228) holds the block. Every other sample, including index 5 set to 7 before the
      // growth, must read zero.
      const float expected = i >= 100 && i < 228 ? static_cast<float>(in[c][i - 100]) : 0.0f;
      ASSERT_EQ(history[i], expected) << "channel " << c << " sample " << i;
    }
  }
  // The output buffers take the block length, 128, and are zeroed.
  ASSERT_EQ(probe.output_buffers[0].size(), 128u);
  EXPECT_TRUE(all_zero(probe.output_buffers[0]));
}

TEST(Buffer, RewindsOnceEvery32BlocksAndKeepsTheReceptiveField)
{
  HistoryProbe probe(1, 1, 100);
  // The second argument fixes the history at 16484 = 100 + 32 × 512, room for exactly 32 blocks of
  // 512 after the receptive field.
  probe._set_receptive_field(100, 100 + 32 * 512);
  double next = 1.0;
  for (int b = 0; b < 32; ++b)
  {
    // While blocks fit, each block moves the offset on by 512 and no rewind happens.
    EXPECT_EQ(probe.input_buffer_offset, 100 + 512 * b);
    probe.block(512, next);
    next += 512;
  }
  // The offset now sits at the end of the history, so the next block cannot fit.
  EXPECT_EQ(probe.input_buffer_offset, 16484);
  const std::vector<float> before = probe.input_buffers[0];
  probe.block(512, next);

  const auto& history = probe.input_buffers[0];
  ASSERT_EQ(history.size(), 16484u); // never grown
  // The rewind copied the last 100 samples, before[16384..16483], to the front. The new block is
  // then written from 100, leaving the offset at 612 = 100 + 512.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(history[i], before[16384 + i]) << i;
  for (int t = 0; t < 512; ++t)
    ASSERT_EQ(history[100 + t], static_cast<float>(next + t)) << t;
  EXPECT_EQ(probe.input_buffer_offset, 612);
}

TEST(Buffer, EmptyBlockAndZeroReceptiveField)
{
  HistoryProbe probe(1, 2, 0);
  EXPECT_EQ(probe.input_buffers[0].size(), 0u);
  // With 0 frames the null input is accepted, since no sample is read.
  probe._update_buffers_(nullptr, 0);
  EXPECT_EQ(probe.input_buffers[0].size(), 0u); // need 0: nothing is shorter
  for (const auto& out : probe.output_buffers)
    EXPECT_TRUE(out.empty());

  // With receptive field 0, the 16-frame block is written from offset 0.
  probe._set_receptive_field(0, 64);
  probe.block(16, 1.0);
  // A rewind with receptive field 0 moves the offset to 0 and copies no samples.
  probe._rewind_buffers_();
  EXPECT_EQ(probe.input_buffer_offset, 0);
  EXPECT_EQ(probe.input_buffers[0][0], 1.0f); // nothing copied
}

TEST(Buffer, ResetInputBufferKeepsTheHistories)
{
  HistoryProbe probe(1, 1, 4);
  probe.block(8, 1.0);
  // The reset puts the offset back to the receptive field, 4, but leaves the history contents in
  // place.
  probe._reset_input_buffer();
  EXPECT_EQ(probe.input_buffer_offset, 4);
  EXPECT_EQ(probe.input_buffers[0][4], 1.0f);
}

// Lengths computed from a receptive field and a block length are 64-bit: past
// 2147483647 they are refused before any history changes.
TEST(Buffer, LengthsBeyondIntAreRefusedBeforeResizing)
{
  EXPECT_THROW(HistoryProbe(1, 1, 67108864), std::length_error); // 32 x 2^26 = 2^31

  HistoryProbe probe(1, 1, 100);
  probe.block(4, 1.0);
  const std::vector<float> before = probe.input_buffers[0];
  const int offset = probe.input_buffer_offset;

  // 2000000000 + 320000000 is past 2147483647, so the 64-bit sum is refused.
  EXPECT_THROW(probe._set_receptive_field(2000000000, std::int64_t{2000000000} + 32 * std::int64_t{10000000}),
               std::length_error);

  // The input is never read: the check comes first.
  double sample = 0.0;
  double* in[] = {&sample};
  for (int frames : {100000000 /* need 3.2e9 */, 40000000 /* need 1.28e9, rounds up to 2^31 */})
    EXPECT_THROW(probe._update_buffers_(in, frames), std::length_error) << frames;

  // After all three refusals, receptive field, offset and samples are exactly as they were before.
  EXPECT_EQ(probe.receptive_field, 100);
  EXPECT_EQ(probe.input_buffer_offset, offset);
  EXPECT_EQ(probe.input_buffers[0], before);
}

// Once the histories are long enough, a block allocates nothing, rewinds included.
TEST(Buffer, SizedHistoriesAllocateNothingPerBlock)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting unavailable in this build";
  HistoryProbe probe(2, 2, 50);
  // With the history preset to 50 + 32 × 64 and 64 frames reserved in each output buffer, no block
  // of up to 64 frames should grow anything.
  probe._set_receptive_field(50, 50 + 32 * 64);
  for (auto& out : probe.output_buffers)
    out.reserve(64);
  std::vector<double> a(64, 0.5), b(64, -0.5);
  double* in[] = {a.data(), b.data()};
  zyl_test::ScopedAllocationCounter counter;
  for (int block = 0; block < 100; ++block)
  {
    // Blocks alternate between 13 and 64 frames, about 3850 frames over 100 blocks against 2048 of
    // room, so several rewinds fall inside the counted loop.
    const int frames = block % 2 ? 64 : 13;
    probe._update_buffers_(in, frames);
    probe._advance_input_buffer_(frames);
  }
  EXPECT_EQ(counter.count(), 0);
}

} // namespace
