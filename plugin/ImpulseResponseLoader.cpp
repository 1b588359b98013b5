#include "plugin/ImpulseResponseLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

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
  // Anything but a regular file (a FIFO above all) could block the open.
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::u8path(file.getFullPathName().toStdString()), ec);
  if (!std::filesystem::exists(status))
    throw impulseResponseError(file, "file does not exist.");
  if (!std::filesystem::is_regular_file(status))
    throw impulseResponseError(file, "not a regular file.");

  auto stream = std::make_unique<juce::FileInputStream>(file);
  if (!stream->openedOk())
    throw impulseResponseError(file, "file could not be read (" + stream->getStatus().getErrorMessage() + ").");
  Decoded result;
  if (const auto reason = cabinet_file::decode(std::move(stream), result); reason.isNotEmpty())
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
