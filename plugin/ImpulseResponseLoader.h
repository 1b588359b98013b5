#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "plugin/CabinetFile.h"

// Cabinet impulse responses: decoded and checked on the loading thread, then
// handed to the audio thread through a one-slot hand-over, so the convolution
// engine is only ever driven from the thread that processes it.
//
// Threading: read() on any thread; queue() on a loading thread (callers
// serialise their queues); handOver() on the audio thread, or while no block
// runs. queue() frees whatever it replaces, on its own thread; handOver()
// neither allocates nor frees: the waiting buffer moves into the engine.
class ImpulseResponseLoader
{
public:
  // Longest response accepted, in seconds at its own rate, and the highest
  // rate accepted for one (see CabinetFile.h).
  static constexpr double kMaxSeconds = cabinet_file::kMaxSeconds;
  static constexpr double kMaxRate = cabinet_file::kMaxRate;

  using Decoded = cabinet_file::Decoded;

  // Reads the file whole (zyl::read_file_bytes, at most
  // cabinet_file::kMaxFileBytes) and decodes what was read the way the
  // convolution engine would (any format the framework reads, at most two
  // channels), so that a file that does not decode is refused here instead of
  // silently leaving the engine with no response. Throws std::runtime_error
  // with the reason.
  static Decoded read(const juce::File& file);

  // Makes the response the one waiting, replacing any that waits.
  void queue(Decoded&& response);
  // Passes a waiting response to the engine, which prepares it on its
  // background thread; does nothing when none waits or a queue() is in
  // progress. Never waits.
  void handOver(juce::dsp::Convolution& engine);

private:
  enum State
  {
    Empty,
    Writing,
    Full,
    Reading
  };
  std::atomic<int> state_{Empty};
  Decoded waiting_;
};
