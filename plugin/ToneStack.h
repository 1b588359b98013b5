#pragma once

#include <juce_dsp/juce_dsp.h>

// The four-band tone stack: a low shelf at 200 Hz, a peak at 800 Hz and high
// shelves at 3.2 and 6 kHz, on up to two channels.
//
// Threading: prepare() while no block runs; update() and process() on the
// audio thread, where they allocate nothing.
class ToneStack
{
public:
  // The band gains in dB.
  struct Settings
  {
    float bassDb = 0.0f;
    float midDb = 0.0f;
    float trebleDb = 0.0f;
    float presenceDb = 0.0f;
  };

  // Highest band frequency as a fraction of the sample rate: a shelf at or
  // above Nyquist is unstable. Leaves every band unchanged from about
  // 13.3 kHz up.
  static constexpr double kMaxBandFrequencyRatio = 0.45;

  // Prepares the coefficient sets for the spec and clears the filter memories.
  void prepare(const juce::dsp::ProcessSpec& spec);
  // Recomputes the four coefficient sets in place. Skips the work when
  // neither the settings nor the rate changed since the last call.
  void update(double sampleRate, const Settings& settings);
  // Filters samples [start, start + length) of the first `channels` (1 or 2)
  // channels in place.
  void process(juce::AudioBuffer<float>& buffer, int start, int length, int channels);

private:
  // The duplicators hold the shared coefficient sets; the filtering runs on
  // the memories below, in the framework filter's own arithmetic.
  using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
  Filter bassFilter_;
  Filter midFilter_;
  Filter trebleFilter_;
  Filter presenceFilter_;

  static constexpr int kBands = 4;
  struct Memory
  {
    float lv1[kBands] = {};
    float lv2[kBands] = {};
  };
  Memory memory_[2];

  // What the coefficient sets were last computed for.
  double sampleRate_ = 0.0;
  Settings settings_;
  bool valid_ = false;
};
