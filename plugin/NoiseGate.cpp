#include "plugin/NoiseGate.h"

#include <cmath>

#include "plugin/Smoothing.h"

void NoiseGate::prepare(double fs)
{
  c_.lowpass = 1.0f - std::exp(static_cast<float>(-kLowCornerRadians / fs));
  c_.bandpass = static_cast<float>(1.0 - std::exp(-kHighCornerRadians / fs));
  c_.attack = smoothingCoefficient(0.00003, fs);
  c_.release = smoothingCoefficient(0.01, fs);
  c_.open = smoothingCoefficient(0.00005, fs);
  c_.slowClose = smoothingCoefficient(0.025, fs);
  c_.fastClose = smoothingCoefficient(0.004, fs);
  c_.holdSamples = static_cast<int>(0.05 * fs);

  envelope_ = 0.0f;
  gain_ = 1.0f;
  lowpass_ = 0.0f;
  bandpass_ = 0.0f;
  holdCounter_ = 0;
}

void NoiseGate::process(double* samples, int length, float threshold)
{
  const Constants& c = c_;
  const float openAbove = threshold;
  const float partialAbove = threshold - 14.0f;
  const float holdAbove = threshold - 26.0f;
  const float fastBelow = threshold - 18.0f;

  // The level in dB is only needed between the -100 dB floor and the
  // threshold: above it the gate opens whatever the exact level, below the
  // floor the level is the floor. Envelopes a thousandth of a dB clear of
  // either bound skip the logarithm; the error of log10f is far smaller.
  if (threshold != boundsThreshold_)
  {
    boundsThreshold_ = threshold;
    openEnvelope_ = static_cast<float>(std::pow(10.0, (static_cast<double>(threshold) + 0.001) / 20.0));
  }
  const float openEnvelope = openEnvelope_;
  const float floorEnvelope = kFloorEnvelope;

  float lp = lowpass_;
  float bp = bandpass_;
  float env = envelope_;
  float g = gain_;
  int hold = holdCounter_;

  for (int i = 0; i < length; ++i)
  {
    const float x = static_cast<float>(samples[i]);
    lp += (x - lp) * c.lowpass;
    bp += ((x - lp) - bp) * c.bandpass;
    const float magnitude = std::abs(bp);
    env += (magnitude - env) * (env < magnitude ? c.attack : c.release);
    // A sample near the float limit can overflow the detector; NaN or inf in
    // lp or bp reaches env in the same step. The detector starts afresh
    // instead of keeping the gate's level undefined for good.
    if (!std::isfinite(env))
    {
      lp = 0.0f;
      bp = 0.0f;
      env = 0.0f;
    }

    float level;
    if (env >= openEnvelope)
      level = openAbove;
    else if (env <= floorEnvelope)
      level = -100.0f;
    else
    {
      level = env > 0.0f ? 20.0f * std::log10(env) : -100.0f;
      if (!(level > -100.0f))
        level = -100.0f;
    }

    float target;
    float fallback = 0.0f;
    bool holdRule = false;
    if (level >= openAbove)
    {
      target = 1.0f;
      hold = c.holdSamples;
    }
    else if (level > partialAbove)
    {
      const float u = (level - partialAbove) / 14.0f;
      const float t = u * u * u;
      if (t > 0.002f)
      {
        target = t;
        hold = c.holdSamples;
      }
      else
      {
        fallback = t;
        holdRule = true;
      }
    }
    else
      holdRule = true;

    if (holdRule)
    {
      if (hold > 0 && g > 0.9f && level > holdAbove)
      {
        --hold;
        target = g;
      }
      else
      {
        hold = 0;
        target = fallback;
      }
    }

    float factor;
    if (target > g)
      factor = c.open;
    else if (target < 0.01f || level < fastBelow)
      factor = c.fastClose;
    else
      factor = c.slowClose;

    g += (target - g) * factor;
    samples[i] = static_cast<double>(x * g);
  }

  lowpass_ = lp;
  bandpass_ = bp;
  envelope_ = env;
  gain_ = g;
  holdCounter_ = hold;
}
