#pragma once
// A multi-channel float history with a write position, for layers that look
// back across block boundaries.
//
// Threading: owned by one layer of one model. Reset (and SetMaxLookback before
// it) sizes the storage and runs on the loading thread or in a model's Reset;
// Write, Read and Advance run once per block on the audio thread and allocate
// nothing.

#include <Eigen/Dense>

namespace zyl
{

class RingBuffer
{
public:
  using ConstView = Eigen::Block<const Eigen::MatrixXf, Eigen::Dynamic, Eigen::Dynamic, true>;
  using InputView = Eigen::Ref<const Eigen::MatrixXf, 0, Eigen::OuterStride<>>;

  // The storage holds max_buffer_size + 2 x max_lookback columns, all zero, and
  // the write position starts at max_lookback. Throws std::length_error when
  // that column count exceeds 2147483647 and std::invalid_argument for a
  // negative max_buffer_size.
  void Reset(int channels, int max_buffer_size);

  // Copies the first num_frames columns of input (which has the buffer's row
  // count) to the write position, rewinding first when they would not fit. The
  // write position does not move.
  void Write(const InputView& input, int num_frames);

  // num_frames columns starting lookback columns before the write position
  // (0 <= lookback <= max_lookback); a view, no copy.
  ConstView Read(int num_frames, long lookback) const
  {
    return storage.middleCols(static_cast<Eigen::Index>(write_pos) - lookback, num_frames);
  }

  void Advance(int num_frames) { write_pos += num_frames; }

  bool NeedsRewind(int num_frames) const
  {
    return static_cast<Eigen::Index>(write_pos) + num_frames > storage.cols();
  }

  // Moves the newest max_lookback columns to the front; write position = max_lookback.
  void Rewind();

  // The newest written column (zeros while nothing has been written since the
  // last Reset, as the history then holds).
  void CacheLastWrittenSample(Eigen::VectorXf& out) const;

  // Every column = sample (the storage takes the sample's row count); write
  // position = max_lookback.
  void FillWithSample(const Eigen::VectorXf& sample);

  void SetMaxLookback(int lookback) { max_lookback = lookback; }
  int GetMaxLookback() const { return max_lookback; }
  int GetMaxBufferSize() const { return max_buffer_size; }
  int GetWritePos() const { return write_pos; }
  const Eigen::MatrixXf& GetStorage() const { return storage; }

private:
  Eigen::MatrixXf storage;
  int write_pos = 0;
  int max_lookback = 0;
  int max_buffer_size = 0;
};

} // namespace zyl
