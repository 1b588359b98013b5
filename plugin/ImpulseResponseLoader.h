#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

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
  // rate accepted for one: together they bound what a file header can make
  // the host allocate.
  static constexpr double kMaxSeconds = 10.0;
  static constexpr double kMaxRate = 768000.0;

  struct Decoded
  {
    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
  };

  // Opens and decodes the file the way the convolution engine would (any
  // format the framework reads, at most two channels), so that a file that
  // does not decode is refused here instead of silently leaving the engine
  // with no response. Throws std::runtime_error with the reason.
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
