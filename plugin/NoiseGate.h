#pragma once

#include <limits>

// The noise gate: a detector (a 120 Hz low-pass, a 7 kHz low-pass of what is
// above it, and a fast-attack envelope), a hold that keeps an open gate open
// for 50 ms, and a cubic gain curve over the 14 dB below the threshold.
//
// Threading: prepare() while no block runs; process() on the audio thread.
// Allocates nothing.
class NoiseGate
{
public:
  // The detector's two corners, 2π·120 Hz and 2π·7 kHz, in radians per second.
  static constexpr double kLowCornerRadians = 753.9822368615503;
  static constexpr double kHighCornerRadians = 43982.2971502571;

  // Derives the per-sample constants from the rate and opens the gate.
  void prepare(double sampleRate);
  // Gates the samples in place against the threshold in dB.
  void process(double* samples, int length, float thresholdDb);
  // The gain after the last sample (1 = open).
  float gain() const { return gain_; }

private:
  struct Constants
  {
    float lowpass = 0.0f;
    float bandpass = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float open = 0.0f;
    float slowClose = 0.0f;
    float fastClose = 0.0f;
    int holdSamples = 0;
  };
  Constants c_;

  float envelope_ = 0.0f;
  float gain_ = 1.0f;
  float lowpass_ = 0.0f;
  float bandpass_ = 0.0f;
  int holdCounter_ = 0;

  // Envelope at and above which the level is at or above the threshold, for
  // the threshold it was computed for; and the envelope at and below which
  // the level is the -100 dB floor.
  float boundsThreshold_ = std::numeric_limits<float>::quiet_NaN();
  float openEnvelope_ = 0.0f;
  static constexpr float kFloorEnvelope = 9.99884877e-6f; // -100.001 dB
};
