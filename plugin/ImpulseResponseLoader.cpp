#include "plugin/ImpulseResponseLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "model/file_read.h"
#include "plugin/MessageText.h"

namespace
{
std::runtime_error impulseResponseError(const juce::File& file, const juce::String& reason)
{
  return std::runtime_error(
    ("Could not load impulse response [" + file.getFullPathName() + "]: " + reason).toStdString());
}
} // namespace

ImpulseResponseLoader::Decoded ImpulseResponseLoader::read(const juce::File& file)
{
  // Read whole first, from one descriptor that never waits: the framework's
  // readers trust a stream's length, and a kernel file that stats longer than
  // it reads kept the FLAC reader waiting for the rest for good.
  const auto bytes = zyl::read_file_bytes(std::filesystem::u8path(file.getFullPathName().toStdString()),
                                          cabinet_file::kMaxFileBytes);
  switch (bytes.error)
  {
    case zyl::FileReadError::none:
      break;
    case zyl::FileReadError::missing:
      throw impulseResponseError(file, "file does not exist.");
    case zyl::FileReadError::not_regular:
      throw impulseResponseError(file, "not a regular file.");
    case zyl::FileReadError::too_large:
      throw impulseResponseError(file, bytes.size >= 0 ? cabinet_file::checkFileSize(bytes.size)
                                                       : "the file is larger than a cabinet impulse response can be (" +
                                                           juce::String(cabinet_file::kMaxFileBytes) + " bytes).");
    case zyl::FileReadError::empty:
      throw impulseResponseError(file, "file is empty.");
    case zyl::FileReadError::would_block:
      throw impulseResponseError(file, "file could not be read without waiting.");
    case zyl::FileReadError::cannot_open:
    case zyl::FileReadError::read_failed:
      throw impulseResponseError(
        file, "file could not be read (" + messageText(std::system_category().message(bytes.system_error)) + ").");
  }

  Decoded result;
  if (const auto reason = cabinet_file::decode(bytes.bytes.data(), bytes.bytes.size(), result); reason.isNotEmpty())
    throw impulseResponseError(file, reason);
  return result;
}

void ImpulseResponseLoader::queue(Decoded&& response)
{
  // Waits out a handOver() in progress, which only moves a buffer.
  for (;;)
  {
    int expected = state_.load();
    if (expected != Writing && expected != Reading && state_.compare_exchange_weak(expected, Writing))
      break;
    std::this_thread::yield();
  }
  waiting_.buffer = std::move(response.buffer);
  waiting_.sampleRate = response.sampleRate;
  state_.store(Full);
}

void ImpulseResponseLoader::handOver(juce::dsp::Convolution& engine)
{
  int expected = Full;
  if (!state_.compare_exchange_strong(expected, Reading))
    return;
  // Moves the buffer into the engine's own queue: no allocation here.
  engine.loadImpulseResponse(std::move(waiting_.buffer), waiting_.sampleRate, juce::dsp::Convolution::Stereo::yes,
                             juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);
  state_.store(Empty);
}
