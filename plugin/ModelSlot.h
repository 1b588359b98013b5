#pragma once

#include <atomic>
#include <memory>

#include "model/dsp.h"

// The model in play, handed from the loading threads to the audio thread: a
// load publishes a fully reset model with std::atomic_store, and each block
// takes one reference with std::atomic_load, so a model replaced meanwhile
// runs on until that block ends.
//
// Threading: publish() on loading threads (callers serialise them);
// acquire() on any thread; withdraw() and the failure message's writer on the
// audio thread, its readers under the caller's lock on other threads.
class ModelSlot
{
public:
  // `published` is the pointer the slot writes; it outlives the slot.
  explicit ModelSlot(std::shared_ptr<zyl::DSP>& published)
  : published_(published)
  {
  }

  std::shared_ptr<zyl::DSP> acquire() const { return std::atomic_load(&published_); }
  // Puts the model (or none) in play.
  void publish(std::shared_ptr<zyl::DSP> model);
  // Takes a model that failed on the audio thread out of play, unless a load
  // has replaced it since; keeps the message (the first one until it is
  // taken) for the loading side. Returns whether it was taken out.
  bool withdraw(const std::shared_ptr<zyl::DSP>& failed, const char* message);

  // The audio thread's message, or null when none waits.
  const char* failureMessage() const;
  // Forgets the message; the next failure may leave one again.
  void clearFailureMessage();

private:
  std::shared_ptr<zyl::DSP>& published_;

  // Written by the audio thread only while pending is false, read only while
  // it is true.
  std::atomic<bool> failurePending_{false};
  char failureText_[512] = {};
};
