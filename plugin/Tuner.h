#pragma once

#include <atomic>
#include <vector>

// The tuner's capture ring: the gained mono input, written by the audio thread
// and copied by the pitch analysis.
//
// Threading: write() on the audio thread; clear() while no block runs (a
// pitch analysis may be running); copyLatest() on any other thread. The
// storage is allocated once, at construction, so a copy never sees it
// reallocated; a sequence counter, odd while samples change, tells a copy
// whether it overlapped a write.
class TunerCapture
{
public:
  static constexpr int kRingSize = 8192;
  static_assert((kRingSize & (kRingSize - 1)) == 0, "counts index the ring modulo 2^32");

  TunerCapture();

  // Zeros the ring and restarts it at position 0.
  void clear();
  // Appends the samples, in single precision; publishes the count once, after
  // them. Allocates nothing.
  void write(const double* samples, int length);
  // Copies the `length` samples before the published count, oldest first.
  // Writes may go on meanwhile (the ring holds twice the window); false when
  // they overwrote the window, or a clear ran, in every one of a few attempts.
  bool copyLatest(float* destination, int length) const;

private:
  // Atomics, read and written relaxed, so no sample is ever a torn or racing
  // plain read. Counts are of samples since the last clear, modulo 2^32: a
  // write announces the count it will reach (reserved_) before its samples
  // and publishes it (written_) after them; clear() makes the sequence odd
  // while it runs.
  std::vector<std::atomic<float>> ring_;
  std::atomic<unsigned> reserved_{0};
  std::atomic<unsigned> written_{0};
  std::atomic<unsigned> sequence_{0};
};

// Samples of the window the pitch is estimated from.
inline constexpr int kPitchWindow = 4096;

// Fundamental of the window in Hz by the YIN method (difference function,
// cumulative-mean normalisation, absolute threshold, walk to the local
// minimum, parabolic refinement), searched from 55 to 1200 Hz; 0 when the
// window is too quiet or has no clear period. Allocates.
float estimatePitchHz(const float* window, int length, double sampleRate);
