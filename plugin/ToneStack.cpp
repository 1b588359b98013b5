#include "plugin/ToneStack.h"

#include <cmath>

#include <algorithm>
#include <cstring>

void ToneStack::prepare(const juce::dsp::ProcessSpec& spec)
{
  bassFilter_.prepare(spec);
  midFilter_.prepare(spec);
  trebleFilter_.prepare(spec);
  presenceFilter_.prepare(spec);
  memory_[0] = Memory{};
  memory_[1] = Memory{};
  valid_ = false;
}

void ToneStack::update(double sampleRate, const Settings& s)
{
  if (valid_ && sampleRate == sampleRate_ && s.bassDb == settings_.bassDb && s.midDb == settings_.midDb &&
      s.trebleDb == settings_.trebleDb && s.presenceDb == settings_.presenceDb)
    return;
  sampleRate_ = sampleRate;
  settings_ = s;
  valid_ = true;

  using Make = juce::dsp::IIR::ArrayCoefficients<float>;
  const double maxFrequency = kMaxBandFrequencyRatio * sampleRate;
  const auto frequency = [maxFrequency](double hz) { return static_cast<float>(std::min(hz, maxFrequency)); };
  const auto gain = [](float db) { return juce::Decibels::decibelsToGain(db); };
  // Assigning into the shared sets reuses their storage (no allocation on the
  // audio thread); the filter memories are not touched.
  *bassFilter_.state = Make::makeLowShelf(sampleRate, frequency(200.0), 0.7f, gain(s.bassDb));
  *midFilter_.state = Make::makePeakFilter(sampleRate, frequency(800.0), 0.9f, gain(s.midDb));
  *trebleFilter_.state = Make::makeHighShelf(sampleRate, frequency(3200.0), 0.7f, gain(s.trebleDb));
  *presenceFilter_.state = Make::makeHighShelf(sampleRate, frequency(6000.0), 0.7f, gain(s.presenceDb));
}

void ToneStack::process(juce::AudioBuffer<float>& buffer, int start, int length, int channels)
{
  // The four bands of one channel in one pass, each in the framework filter's
  // own transposed direct form II and order of operations, with its snapping
  // of the state at the end of the block: the same samples as running the
  // four filters one after another, without waiting on each filter's
  // feedback in turn.
  const Filter* const bands[kBands] = {&bassFilter_, &midFilter_, &trebleFilter_, &presenceFilter_};
  float b0[kBands], b1[kBands], b2[kBands], a1[kBands], a2[kBands];
  for (int k = 0; k < kBands; ++k)
  {
    const float* c = bands[k]->state->getRawCoefficients();
    b0[k] = c[0];
    b1[k] = c[1];
    b2[k] = c[2];
    a1[k] = c[3];
    a2[k] = c[4];
  }

  const auto run = [&](float* x, Memory& memory)
  {
    float s1[kBands], s2[kBands];
    for (int k = 0; k < kBands; ++k)
    {
      s1[k] = memory.lv1[k];
      s2[k] = memory.lv2[k];
    }
    for (int i = 0; i < length; ++i)
    {
      float value = x[i];
      for (int k = 0; k < kBands; ++k)
      {
        const float input = value;
        const float output = (input * b0[k]) + s1[k];
        s1[k] = (input * b1[k]) - (output * a1[k]) + s2[k];
        s2[k] = (input * b2[k]) - (output * a2[k]);
        value = output;
      }
      // A sample near the float limit can overflow a band; its NaN or inf
      // reaches the last band's output by the next sample at the latest.
      // The filters then start afresh instead of staying NaN for good.
      if (!std::isfinite(value))
      {
        for (int k = 0; k < kBands; ++k)
        {
          s1[k] = 0.0f;
          s2[k] = 0.0f;
        }
        value = 0.0f;
      }
      x[i] = value;
    }
    for (int k = 0; k < kBands; ++k)
    {
      juce::dsp::util::snapToZero(s1[k]);
      juce::dsp::util::snapToZero(s2[k]);
      memory.lv1[k] = s1[k];
      memory.lv2[k] = s2[k];
    }
  };

  float* left = buffer.getWritePointer(0, start);
  if (channels == 2)
  {
    float* right = buffer.getWritePointer(1, start);
    // A mono signal on both channels with both filter memories alike (the
    // usual case) is filtered once.
    if (std::memcmp(&memory_[0], &memory_[1], sizeof(Memory)) == 0 &&
        std::memcmp(left, right, sizeof(float) * static_cast<size_t>(length)) == 0)
    {
      run(left, memory_[0]);
      memory_[1] = memory_[0];
      std::memcpy(right, left, sizeof(float) * static_cast<size_t>(length));
      return;
    }
    run(left, memory_[0]);
    run(right, memory_[1]);
    return;
  }
  run(left, memory_[0]);
}
