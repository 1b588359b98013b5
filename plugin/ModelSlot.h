#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_events/juce_events.h>

#include "model/dsp.h"

// The model in play, handed from the loading threads to the audio thread: a
// load publishes a fully reset model with std::atomic_store, and each block
// takes one reference with std::atomic_load, so a model replaced meanwhile
// runs on until that block ends.
//
// The audio thread never destroys a model: the slot keeps a reference of its
// own to every model it published, so the reference a block drops is never
// the last one. A model that has left play (replaced, cleared or withdrawn)
// is freed by reclaim() once nothing else holds it, on the thread that calls
// it: the next publish, a message-thread timer, the owner's releaseResources,
// or the slot's destruction.
//
// A model whose Reset fails at a prepare is set aside rather than dropped:
// out of play but kept, so a later prepare it fits brings it back. So is a
// newly loaded one that cannot be reset for the current settings but plays
// at others.
//
// Threading: publish(), publishAside(), setAside() and bringBack() on
// loading threads, one at a time; acquire() on any thread; withdraw() and the failure message's
// writer on the audio thread, its readers under the caller's lock on other
// threads; reclaim() and makePlayable() on any thread but the audio thread.
class ModelSlot
{
public:
  // `published` is the pointer the slot writes; it outlives the slot.
  explicit ModelSlot(std::shared_ptr<zyl::DSP>& published);
  ~ModelSlot();
  ModelSlot(const ModelSlot&) = delete;
  ModelSlot& operator=(const ModelSlot&) = delete;

  std::shared_ptr<zyl::DSP> acquire() const { return std::atomic_load(&published_); }
  // Puts the model (or none) in play; the model it replaces, and any set
  // aside, are retired. Throws std::bad_alloc only before anything changed.
  void publish(std::shared_ptr<zyl::DSP> model);
  // As publish(), but the model is kept aside for bringBack() instead of
  // being put in play: nothing plays until then.
  void publishAside(std::shared_ptr<zyl::DSP> model);
  // Takes the model in play out of play but keeps it for bringBack().
  void setAside();
  // The model set aside, or null.
  std::shared_ptr<zyl::DSP> asideModel() const;
  // Whether a model is set aside; any thread, without a lock.
  bool hasAside() const { return hasAside_.load(std::memory_order_acquire); }
  // Puts the model set aside back in play.
  void bringBack();
  // Takes a model that failed on the audio thread out of play, unless a load
  // has replaced it since; keeps the message (the first one until it is
  // taken) for the loading side. Returns whether it was taken out. Neither
  // allocates nor frees.
  bool withdraw(const std::shared_ptr<zyl::DSP>& failed, const char* message);
  // Frees the retired models that no block holds any more; without memory
  // to list them, leaves them to the next call. Never throws.
  void reclaim() noexcept;
  // Models out of play that are still waiting to be freed.
  int retiredCount() const;

  // The audio thread's message, or null when none waits.
  const char* failureMessage() const;
  // Forgets the message; the next failure may leave one again.
  void clearFailureMessage();

  // The settings a load or a prepare last reset the model for, kept until a
  // block plays it: a prepare for the same settings then leaves the model as
  // it is rather than resetting (and prewarming) it again on the host's
  // thread. Both under the owner's model lock; note before publishing.
  void noteFreshReset(const zyl::DSP* model, double sampleRate, int blockSize);
  bool isFreshlyResetFor(const zyl::DSP* model, double sampleRate, int blockSize) const;
  // Nothing counts as freshly reset: for a note whose model was not
  // published, or a prepare that did not finish.
  void forgetFreshReset();
  // Audio thread, each block with a model; neither allocates nor locks.
  void notePlayed()
  {
    if (fresh_.load(std::memory_order_relaxed))
      fresh_.store(false, std::memory_order_relaxed);
  }

  // How often the message thread looks for retired models to free.
  static constexpr int kReclaimIntervalMs = 500;

  // Largest model output played (+60 dBFS); beyond it a model leaves play.
  static constexpr double kMaxOutput = 1000.0;
  // The message a model leaves when its output leaves that range in play.
  static constexpr const char* kOutputOutOfRange =
    "The model was taken out of play: its output was not finite or beyond +60 dBFS.";
  // Frames of the test signal makePlayable() plays.
  static constexpr int kProbeFrames = 2048;

  // Readies a freshly built model for publishing: sizes it for the settings
  // without prewarming, plays a plucked string at a guitar's level through
  // it, then resets it (prewarming once), so it starts as a freshly reset
  // model does, and plays one block of silence from there. A model whose
  // Reset keeps state (an LSTM's cells carry on from where the test left
  // them) starts from the test's end plus the prewarm instead, which is why
  // the state it plays from is checked too. A model that loads must be able
  // to play: throws std::runtime_error naming the file when its output is not
  // finite or beyond kMaxOutput, or it throws on the test signal; a failing
  // Reset's own exception passes through, and then resetFailed (when given)
  // is set. Loading threads only.
  static void makePlayable(zyl::DSP& model, double sampleRate, int blockSize, const std::string& path,
                           bool* resetFailed = nullptr);

private:
  static void playTestSignal(zyl::DSP& model, int blockSize, const std::string& path);
  static void playSilence(zyl::DSP& model, int blockSize, const std::string& path);

  class ReclaimTimer : public juce::Timer
  {
  public:
    explicit ReclaimTimer(ModelSlot& slot)
    : slot_(slot)
    {
    }
    void timerCallback() override { slot_.reclaim(); }

  private:
    ModelSlot& slot_;
  };

  std::shared_ptr<zyl::DSP>& published_;

  // Every model published and not yet freed, the one in play included.
  mutable std::mutex ownedMutex_;
  std::vector<std::shared_ptr<zyl::DSP>> owned_;
  // Also in owned_, so reclaim() keeps it (it is held twice).
  std::shared_ptr<zyl::DSP> aside_;
  std::atomic<bool> hasAside_{false};

  // What noteFreshReset() noted; fresh_ is cleared by the first block after it.
  const zyl::DSP* freshModel_ = nullptr;
  double freshRate_ = 0.0;
  int freshBlockSize_ = 0;
  std::atomic<bool> fresh_{false};

  // Written by the audio thread only while pending is false, read only while
  // it is true.
  std::atomic<bool> failurePending_{false};
  char failureText_[512] = {};

  // Last, so it stops before anything it reaches goes.
  ReclaimTimer timer_{*this};
};
