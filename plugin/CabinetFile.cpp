#include "plugin/CabinetFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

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

namespace
{
std::runtime_error refusal(const juce::File& file, const juce::String& reason)
{
  return std::runtime_error(
    ("Could not load impulse response [" + file.getFullPathName() + "]: " + reason).toStdString());
}
} // namespace

Decoded read(const juce::File& file)
{
  // Anything but a regular file (a FIFO above all) could block the open.
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::u8path(file.getFullPathName().toStdString()), ec);
  if (!std::filesystem::exists(status))
    throw refusal(file, "file does not exist.");
  if (!std::filesystem::is_regular_file(status))
    throw refusal(file, "not a regular file.");

  auto stream = std::make_unique<juce::FileInputStream>(file);
  if (!stream->openedOk())
    throw refusal(file, "file could not be read (" + stream->getStatus().getErrorMessage() + ").");
  const juce::int64 fileBytes = stream->getTotalLength();
  if (const auto reason = checkFileSize(fileBytes); reason.isNotEmpty())
    throw refusal(file, reason);

  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
  if (reader == nullptr)
    throw refusal(file, "not a WAV, AIFF, FLAC or Ogg Vorbis audio file.");

  const double rate = reader->sampleRate;
  if (!(rate > 0.0 && rate <= kMaxRate))
    throw refusal(file, "unsupported sample rate " + juce::String(rate) + " Hz.");
  if (const auto reason = checkHeader(*reader, fileBytes); reason.isNotEmpty())
    throw refusal(file, reason);
  const auto maxLength = static_cast<juce::int64>(kMaxSeconds * rate);
  if (reader->lengthInSamples > maxLength)
    throw refusal(file, "longer than " + juce::String(kMaxSeconds) + " seconds (" +
                          juce::String(reader->lengthInSamples) + " samples at " + juce::String(rate) + " Hz).");

  Decoded result;
  const int channels = juce::jlimit(1, 2, static_cast<int>(reader->numChannels));
  const int length = static_cast<int>(reader->lengthInSamples);
  result.buffer.setSize(channels, length);
  if (!reader->read(result.buffer.getArrayOfWritePointers(), channels, 0, length))
    throw refusal(file, "audio data could not be decoded.");
  if (const auto reason = checkSamples(result.buffer); reason.isNotEmpty())
    throw refusal(file, reason);
  result.sampleRate = rate;
  return result;
}

juce::String readProblem(const juce::File& file)
{
  try
  {
    read(file);
    return {};
  }
  catch (const std::exception& e)
  {
    return juce::String::fromUTF8(e.what());
  }
}

} // namespace cabinet_file
