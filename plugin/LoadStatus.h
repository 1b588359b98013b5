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
// Recording cannot fail half-way: an operation allocates only to make its
// copies (a message beyond maxMessageBytes cut, a file's name), before it
// changes anything, so a load makes its Record before it takes effect, and a
// handler's message made in advance and within the bound is recorded without
// allocating. Joining the sources' messages falls back to the newest alone
// when there is no memory for the join.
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

  // A loaded file as it is recorded: the file, its name without extension
  // and, for a model set aside, the reason, cut to the bound. Made before the
  // load takes effect, since making it allocates and recording it does not.
  struct Record
  {
    explicit Record(const juce::File& loaded, const juce::String& reason = {});
    juce::File file;
    juce::String name;
    juce::String error;
  };

  explicit LoadStatus(ModelSlot& slot);

  // An empty message clears that source's error.
  void setError(Source source, const juce::String& message);
  // A load of the source's file failed for the reason given. A restore passes
  // its state's path (pathToKeep, not empty), saved in place of the file in
  // use as keepUnresolved() does, with the error in the same step, so no load
  // between them can leave the path saved without its error.
  void loadFailed(Source source, const juce::String& message, const juce::String& pathToKeep);
  // A model from the file is in play: the model and impulse-response errors
  // are cleared.
  void modelLoaded(const Record& model);
  void modelLoaded(const juce::File& file) { modelLoaded(Record(file)); }
  // A model from the file is loaded but kept silent for the reason given,
  // which becomes the model error; otherwise as modelLoaded().
  void modelSetAside(const Record& model);
  void modelSetAside(const juce::File& file, const juce::String& reason) { modelSetAside(Record(file, reason)); }
  // Runs handOver (which queues the response) and records the file under the
  // lock, so the last response queued is the one whose name is shown and saved.
  template <typename HandOver>
  void impulseResponseLoaded(const Record& response, HandOver&& handOver);
  // No model is loaded: the model error is cleared, one the audio thread
  // left included.
  void modelCleared();
  void impulseResponseCleared();

  // The path a restored state named for the source that did not load (empty
  // for none): saved in place of the loaded file until something else is
  // loaded, so a project does not lose it.
  void keepUnresolved(Source source, const juce::String& path);
  SavedPaths pathsToSave() const;

  // The model file in use.
  juce::File modelFile() const;

  // The one way to read the files, names and error text, from any thread;
  // the error includes a message the audio thread left.
  Snapshot snapshot() const;

  // The message as it is kept: cut to maxMessageBytes, with its mark.
  static juce::String bounded(const juce::String& message);

private:
  void recordModel(const Record& model);
  juce::String& errorOf(Source source);
  // A restore's kept path of the model or the impulse response.
  juce::String& unresolvedPathOf(Source source);
  void writeErrorLocked(Source source, const juce::String& message);
  // The callers of these hold the lock. The newest message is what lastError
  // holds when the join cannot be made.
  void composeLocked(const juce::String& newest);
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
void LoadStatus::impulseResponseLoaded(const Record& response, HandOver&& handOver)
{
  std::lock_guard<std::mutex> lock(mutex_);
  settleAudioThreadErrorLocked();
  std::forward<HandOver>(handOver)();
  status_.irFile = response.file;
  status_.irName = response.name;
  unresolvedIrPath_.clear();
  irError_.clear();
  composeLocked({});
}
