/*
 * Keeps a multichannel float history in one column-major matrix, one column per frame. Reset
 * reserves max_lookback columns before write_pos and as many after the block space. Write first
 * asks NeedsRewind; when it agrees, Rewind moves the max_lookback columns just before write_pos to
 * the front, so past samples stay readable. FillWithSample and CacheLastWrittenSample let a held
 * value stand in for the whole history.
 */
#include "model/ring_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "model/util.h"

namespace zyl
{

void RingBuffer::Reset(int channels, int max_buffer_size_)
{
  // Both arguments are checked before any member changes, so a refused Reset leaves the buffer as
  // it was.
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("RingBuffer: max_buffer_size must not be negative (got " +
                                std::to_string(max_buffer_size_) + ")");
  if (channels < 0)
    throw std::invalid_argument("RingBuffer: channel count must not be negative (got " + std::to_string(channels) +
                                ")");
  // Computed in 64 bits so the sum cannot wrap. For example, 512 frames with a lookback of 4095
  // gives 512 + 8190 = 8702 columns.
  const std::int64_t columns = static_cast<std::int64_t>(max_buffer_size_) + 2 * static_cast<std::int64_t>(max_lookback);
  if (columns > std::numeric_limits<int>::max())
    throw std::length_error("RingBuffer: history of " + std::to_string(columns) +
                            " frames exceeds 2147483647 (max_buffer_size " + std::to_string(max_buffer_size_) +
                            ", max_lookback " + std::to_string(max_lookback) + ")");
  max_buffer_size = max_buffer_size_;
  storage.setZero(channels, static_cast<Eigen::Index>(columns));
  // The max_lookback zeroed columns before write_pos read as silence until real samples arrive.
  write_pos = max_lookback;
}

void RingBuffer::Write(const InputView& input, int num_frames)
{
  if (NeedsRewind(num_frames))
    Rewind();
  const Eigen::Index rows = storage.rows();
  // When there are no channels or no frames, nothing is copied, although a rewind may already have
  // run.
  if (rows == 0 || num_frames <= 0)
    return;
  // Whole columns of the buffer's row count: one run when the input's columns
  // are as tall as the buffer's.
  float* destination = storage.data() + static_cast<Eigen::Index>(write_pos) * rows;
  util::copy_columns(destination, static_cast<long>(rows), input.data(), static_cast<long>(input.outerStride()),
                     static_cast<long>(rows), num_frames);
}

void RingBuffer::Rewind()
{
  const Eigen::Index rows = storage.rows();
  if (max_lookback > 0 && rows > 0)
  {
    // Source and destination overlap whenever write_pos < 2 x max_lookback;
    // storage is one contiguous column-major run, so one memmove moves the
    // columns as a forward copy would.
    float* base = storage.data();
    // With 2 rows, a lookback of 3 and write_pos 7, columns 4 to 6 move to 0 to 2, which is 6
    // floats.
    std::memmove(base, base + (static_cast<Eigen::Index>(write_pos) - max_lookback) * rows,
                 static_cast<std::size_t>(max_lookback) * static_cast<std::size_t>(rows) * sizeof(float));
  }
  write_pos = max_lookback;
}

void RingBuffer::CacheLastWrittenSample(Eigen::VectorXf& out) const
{
  // A write_pos of 0 can only follow a zero lookback, so zeros of the channel count are returned.
  if (write_pos < 1)
  {
    out.setZero(storage.rows());
    return;
  }
  out = storage.col(write_pos - 1);
}

void RingBuffer::FillWithSample(const Eigen::VectorXf& sample)
{
  const Eigen::Index columns = storage.cols();
  // Changes the row count to the sample's channel count and keeps the column count. Every column,
  // the block space included, then holds the sample.
  if (storage.rows() != sample.size())
    storage.resize(sample.size(), columns);
  storage.colwise() = sample;
  write_pos = max_lookback;
}

} // namespace zyl
