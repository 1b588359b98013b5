#pragma once

#include <cstddef>
#include <mutex>
#include <utility>

#include <juce_core/juce_core.h>

#include "plugin/ModelSlot.h"
#include "plugin/SavedState.h"

// What the loads leave for the editor and the saved state: the model and
// impulse-response files in use and their names, the paths a restored state
// named that did not load, and the error text. The error text joins the last
// model, impulse-response and host-call errors, so a later cabinet error does
// not hide a model's.
//
// Each source's message is kept to its start, at most maxMessageBytes (which
// names the file), and marked when cut, since the editor draws the error text
// on every repaint.
//
// Threading: every operation takes one lock, never on the audio thread. A
// message the audio thread left in the model slot is reported as the model
// error, and moved into it by the next operation that writes.
class LoadStatus
{
public:
  enum class Source
  {
    Model,
    ImpulseResponse,
    Host
  };

  // A consistent copy of the files, their names and the error text.
  struct Snapshot
  {
    juce::File modelFile;
    juce::File irFile;
    juce::String modelName;
    juce::String irName;
    juce::String lastError;
  };

  // Bytes of one source's message that are kept; lastError joins at most three
  // such messages, each with its mark when cut ("... (<size> bytes)").
  static constexpr std::size_t maxMessageBytes = 2048;

  explicit LoadStatus(ModelSlot& slot);

  // An empty message clears that source's error.
  void setError(Source source, const juce::String& message);
  // A model from the file is in play: the model and impulse-response errors
  // are cleared.
  void modelLoaded(const juce::File& file);
  // A model from the file is loaded but kept silent for the reason given,
  // which becomes the model error; otherwise as modelLoaded().
  void modelSetAside(const juce::File& file, const juce::String& reason);
  // Runs handOver (which queues the response) and records the file under the
  // lock, so the last response queued is the one whose name is shown and saved.
  template <typename HandOver>
  void impulseResponseLoaded(const juce::File& file, HandOver&& handOver);
  // No model is loaded: the model error is cleared, one the audio thread
  // left included.
  void modelCleared();
  void impulseResponseCleared();

  // Paths a restored state named that did not load (empty for none): saved in
  // place of the loaded files until something else is loaded, so a project
  // does not lose them.
  void keepUnresolved(const juce::String& modelPath, const juce::String& irPath);
  SavedPaths pathsToSave() const;

  // The one way to read the files, names and error text, from any thread;
  // the error includes a message the audio thread left.
  Snapshot snapshot() const;

private:
  void recordModel(const juce::File& file, const juce::String& error);
  // The callers of these hold the lock.
  void composeLocked();
  void settleAudioThreadErrorLocked();

  ModelSlot& slot_;
  mutable std::mutex mutex_;
  Snapshot status_;
  juce::String unresolvedModelPath_;
  juce::String unresolvedIrPath_;
  // The parts of lastError: a good model load clears the first two, a good
  // impulse-response load the second, a good prepare the third.
  juce::String modelError_;
  juce::String irError_;
  juce::String hostError_;
};

template <typename HandOver>
void LoadStatus::impulseResponseLoaded(const juce::File& file, HandOver&& handOver)
{
  std::lock_guard<std::mutex> lock(mutex_);
  settleAudioThreadErrorLocked();
  std::forward<HandOver>(handOver)();
  status_.irFile = file;
  status_.irName = file.getFileNameWithoutExtension();
  unresolvedIrPath_.clear();
  irError_.clear();
  composeLocked();
}
