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

  TunerCapture();

  // Zeros the ring and restarts it at position 0.
  void clear();
  // Appends the samples, in single precision; publishes the write index once,
  // after them. Allocates nothing.
  void write(const double* samples, int length);
  // Copies the `length` samples before the published write index, oldest
  // first. False when no copy free of a concurrent write was made within a
  // few attempts.
  bool copyLatest(float* destination, int length) const;

private:
  // Atomics, read and written relaxed: the sequence counter orders a copy
  // against the writes, and no sample is ever a torn or racing plain read.
  std::vector<std::atomic<float>> ring_;
  std::atomic<int> writeIndex_{0};
  std::atomic<unsigned> sequence_{0};
};

// Samples of the window the pitch is estimated from.
inline constexpr int kPitchWindow = 4096;

// Fundamental of the window in Hz by the YIN method (difference function,
// cumulative-mean normalisation, absolute threshold, walk to the local
// minimum, parabolic refinement), searched from 55 to 1200 Hz; 0 when the
// window is too quiet or has no clear period. Allocates.
float estimatePitchHz(const float* window, int length, double sampleRate);
