#pragma once
// Reproducible test signals, as 32-bit floats (what a host sends): plucked
// strings, noise, a square wave, loud bursts between silence, and a smooth
// two-partial tone. Every generator is seeded and uses no library random
// engine, so a signal is the same on every platform.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zyl_builders
{

// A tiny generator: uniform floats in [-1, 1).
class Noise
{
public:
  explicit Noise(std::uint32_t seed)
  : state_(seed)
  {
  }
  float next()
  {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<float>((state_ >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  }

private:
  std::uint32_t state_;
};

// Plucked strings (Karplus-Strong): a strummed E major chord, then single
// notes, peak at -6 dBFS. Guitar-like: sharp attacks, decaying harmonics.
inline std::vector<float> pluck(double rate, double seconds, std::uint32_t seed = 12345)
{
  const std::size_t length = static_cast<std::size_t>(std::max(1.0, seconds * rate));
  std::vector<float> out(length, 0.0f);
  Noise noise(seed);
  struct Note
  {
    double frequency;
    double at;
  };
  const Note notes[] = {{82.41, 0.00},  {123.47, 0.02}, {164.81, 0.04}, {207.65, 0.06},
                        {246.94, 0.08}, {329.63, 0.10}, {110.00, 0.60}, {146.83, 0.85},
                        {196.00, 1.10}, {246.94, 1.35}, {329.63, 1.60}, {82.41, 1.85}};
  for (const Note& note : notes)
  {
    const std::size_t start = static_cast<std::size_t>(note.at * rate);
    if (start >= length)
      continue;
    const std::size_t period = static_cast<std::size_t>(std::max(2L, std::lround(rate / note.frequency)));
    std::vector<float> delay(period);
    for (float& s : delay)
      s = noise.next();
    std::size_t index = 0;
    for (std::size_t i = start; i < length; ++i)
    {
      const std::size_t next = (index + 1) % period;
      const float sample = delay[index];
      out[i] += sample;
      delay[index] = 0.498f * (sample + delay[next]);
      index = next;
    }
  }
  float peak = 0.0f;
  for (float s : out)
    peak = std::max(peak, std::fabs(s));
  if (peak > 0.0f)
  {
    const float gain = std::pow(10.0f, -6.0f * 0.05f) / peak;
    for (float& s : out)
      s *= gain;
  }
  return out;
}

// White noise of the given peak amplitude.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 1.0f)
{
  std::vector<float> out(frames);
  Noise source(seed);
  for (float& s : out)
    s = amplitude * source.next();
  return out;
}

// A square wave of the given amplitude (1: full scale), starting high.
inline std::vector<float> square(std::size_t frames, double rate, double frequency, float amplitude = 1.0f)
{
  std::vector<float> out(frames);
  const double period = rate / frequency;
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = std::fmod(static_cast<double>(i), period) < period / 2.0 ? amplitude : -amplitude;
  return out;
}

// Full-scale noise bursts of burst_frames, each followed by gap_frames of
// silence, from the first frame on. The silence after a loud burst is where a
// model's feedback or decaying state turns subnormal or unstable.
inline std::vector<float> bursts(std::size_t frames, std::size_t burst_frames, std::size_t gap_frames,
                                 std::uint32_t seed = 7, float amplitude = 1.0f)
{
  std::vector<float> out(frames, 0.0f);
  Noise source(seed);
  const std::size_t cycle = burst_frames + gap_frames;
  for (std::size_t i = 0; i < frames; ++i)
    if (cycle == 0 || i % cycle < burst_frames)
      out[i] = amplitude * source.next();
  return out;
}

// Two partials with a slow swell, about -14 dBFS peak: smooth material for
// benchmarks (every block different, nothing saturates).
inline std::vector<float> partials(std::size_t frames)
{
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
  {
    const double t = static_cast<double>(i);
    const double swell = 0.6 + 0.4 * std::sin(2.0 * 3.141592653589793 * t / 24000.0);
    out[i] = static_cast<float>(swell * (0.15 * std::sin(0.0229 * t) + 0.05 * std::sin(0.1607 * t)));
  }
  return out;
}

} // namespace zyl_builders
