#include "plugin/CabinetFile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cabinet_file
{

juce::String checkFileSize(juce::int64 fileBytes)
{
  if (fileBytes > kMaxFileBytes)
    return "the file is " + juce::String(fileBytes) + " bytes, larger than a cabinet impulse response can be (" +
           juce::String(kMaxFileBytes) + " bytes).";
  return {};
}

juce::String checkHeader(const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
  const auto channels = static_cast<juce::int64>(reader.numChannels);
  const auto bits = static_cast<juce::int64>(reader.bitsPerSample);
  if (channels < 1 || channels > kMaxChannels)
    return juce::String(channels) + " channels; a cabinet impulse response has 1 to " + juce::String(kMaxChannels) +
           ".";
  if (bits < 1 || bits > 64)
    return "unsupported sample size of " + juce::String(bits) + " bits.";
  if (reader.lengthInSamples <= 0)
    return "file holds no audio.";
  return checkDeclaredData(reader, fileBytes);
}

juce::String checkDeclaredData(const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
  const auto format = reader.getFormatName();
  if (format != "WAV file" && format != "AIFF file")
    return {};
  const auto channels = static_cast<juce::int64>(reader.numChannels);
  const auto bits = static_cast<juce::int64>(reader.bitsPerSample);
  const juce::int64 frames = reader.lengthInSamples;
  if (channels < 1 || channels > 65535 || bits < 1 || bits > 64)
    return "unsupported layout of " + juce::String(channels) + " channels at " + juce::String(bits) + " bits.";
  // frames x channels x bits > 8 x size, without overflowing either side.
  constexpr auto kLargest = std::numeric_limits<juce::int64>::max();
  const juce::int64 bitsHeld = fileBytes <= 0 ? 0 : (fileBytes > kLargest / 8 ? kLargest : fileBytes * 8);
  if (frames > bitsHeld / (channels * bits))
    return "the header declares " + juce::String(frames) + " frames of " + juce::String(channels) + " channels at " +
           juce::String(bits) + " bits, more than the file's " + juce::String(fileBytes) + " bytes hold.";
  return {};
}

juce::String checkSamples(const juce::AudioBuffer<float>& samples)
{
  bool anySound = false;
  for (int c = 0; c < samples.getNumChannels(); ++c)
  {
    const float* x = samples.getReadPointer(c);
    const int n = samples.getNumSamples();
    if (!std::all_of(x, x + n, [](float s) { return std::isfinite(s); }))
      return "audio data holds values that are not finite.";
    anySound = anySound || std::any_of(x, x + n, [](float s) { return s != 0.0f; });
  }
  if (!anySound)
    return "the audio data is silent (every sample is zero).";
  return {};
}

} // namespace cabinet_file
