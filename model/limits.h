#pragma once
// The size limits of the runtime, each with the reason it exists, and the
// helpers that word their errors. A limit is checked before anything is
// allocated for it, so no file can exhaust memory or keep the loader busy.

#include <charconv>
#include <cmath>
#include <string>

namespace zyl
{

// ---------------------------------------------------------------------------
// Linear models and WAV impulse responses

// Longest response, in taps, that a Linear model holds or resamples to (about
// 87 s at 48 kHz): a very low training rate played at a high one must not make
// Reset allocate gigabytes, and real cabinet and room responses are far shorter.
constexpr int kMaxLinearTaps = 1 << 22;

// The declared (training) rate of a Linear model or a WAV impulse response, in
// Hz: the range any host runs, and the plug-in's own. Resampling scales a
// response by the ratio of the rates, so a response declared at 2147483647 Hz
// plays one tap at a gain of 44739 at 48 kHz, and one at 1e40 Hz plays
// non-finite samples from the first block.
constexpr double kMinLinearSampleRate = 1000.0;
constexpr double kMaxLinearSampleRate = 768000.0;

// Most chunks the WAV reader walks. Real files hold a handful; a gigabyte of
// empty 8-byte chunks (a sparse file of a few kilobytes on disk) would keep the
// walk reading headers for minutes.
constexpr int kMaxWavChunks = 1024;

// A rate within the range above; NaN is not.
inline bool is_linear_sample_rate(double rate)
{
  return rate >= kMinLinearSampleRate && rate <= kMaxLinearSampleRate;
}

// A number as a message shows it: whole numbers in full ("1000000"), others in
// the fewest digits that read back as them ("44100.5", "1e+40").
inline std::string number_text(double value)
{
  if (std::isnan(value))
    return "nan";
  char text[32];
  const bool whole = std::fabs(value) < 1e15 && value == std::trunc(value);
  const auto end = whole ? std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed).ptr
                         : std::to_chars(text, text + sizeof(text), value).ptr;
  return std::string(text, end);
}

// "sample rate of <rate> Hz is outside 1000 to 768000 Hz".
inline std::string linear_sample_rate_reason(double rate)
{
  return "sample rate of " + number_text(rate) + " Hz is outside " + number_text(kMinLinearSampleRate) +
         " to " + number_text(kMaxLinearSampleRate) + " Hz";
}

// "impulse response of <taps> taps is longer than the limit of 4194304".
inline std::string linear_taps_reason(long long taps)
{
  return "impulse response of " + std::to_string(taps) + " taps is longer than the limit of " +
         std::to_string(kMaxLinearTaps);
}

} // namespace zyl
