#include "plugin/LoadStatus.h"

#include <string_view>

#include "model/message_excerpt.h"
#include "plugin/MessageText.h"

namespace
{
// The parts that are not empty, joined by spaces. A single part is shared
// rather than copied; without memory for the join, the newest part alone
// (else the first).
// (juce::String allocates through new and throws; the framework's arrays
// would write through the null pointer instead.)
juce::String joined(const juce::String& model, const juce::String& impulseResponse, const juce::String& host,
                    const juce::String& newest = {}) noexcept
{
  const juce::String* parts[3] = {};
  int count = 0;
  for (const auto* part : {&model, &impulseResponse, &host})
    if (part->isNotEmpty())
      parts[count++] = part;
  if (count == 0)
    return {};
  if (count == 1)
    return *parts[0];
  try
  {
    juce::String all = *parts[0];
    for (int i = 1; i < count; ++i)
      all << " " << *parts[i];
    return all;
  }
  catch (...)
  {
    return newest.isNotEmpty() ? newest : *parts[0];
  }
}
} // namespace

juce::String LoadStatus::bounded(const juce::String& message)
{
  const std::size_t bytes = message.getNumBytesAsUTF8();
  if (bytes <= maxMessageBytes)
    return message;
  return messageText(zyl::excerpt(std::string_view(message.toRawUTF8(), bytes), LoadStatus::maxMessageBytes));
}

LoadStatus::Record::Record(const juce::File& loaded, const juce::String& reason)
: file(loaded)
, name(loaded.getFileNameWithoutExtension())
, error(bounded(reason))
{
}

LoadStatus::LoadStatus(ModelSlot& slot)
: slot_(slot)
{
}

juce::String& LoadStatus::errorOf(Source source)
{
  return source == Source::Model ? modelError_ : source == Source::ImpulseResponse ? irError_ : hostError_;
}

juce::String& LoadStatus::unresolvedPathOf(Source source)
{
  return source == Source::Model ? unresolvedModelPath_ : unresolvedIrPath_;
}

void LoadStatus::setError(Source source, const juce::String& message)
{
  const juce::String kept = bounded(message);
  std::lock_guard<std::mutex> lock(mutex_);
  writeErrorLocked(source, kept);
}

void LoadStatus::loadFailed(Source source, const juce::String& message, const juce::String& pathToKeep)
{
  const juce::String kept = bounded(message);
  std::lock_guard<std::mutex> lock(mutex_);
  if (pathToKeep.isNotEmpty())
    unresolvedPathOf(source) = pathToKeep;
  writeErrorLocked(source, kept);
}

void LoadStatus::writeErrorLocked(Source source, const juce::String& message)
{
  // A model error replaces what the audio thread left; the others keep it.
  if (source == Source::Model)
    slot_.clearFailureMessage();
  else
    settleAudioThreadErrorLocked();
  errorOf(source) = message;
  composeLocked(message);
}

void LoadStatus::modelLoaded(const Record& model)
{
  recordModel(model);
}

void LoadStatus::modelSetAside(const Record& model)
{
  recordModel(model);
}

void LoadStatus::recordModel(const Record& model)
{
  std::lock_guard<std::mutex> lock(mutex_);
  // Whatever the audio thread left is about the model this one replaces.
  slot_.clearFailureMessage();
  status_.modelFile = model.file;
  status_.modelName = model.name;
  unresolvedModelPath_.clear();
  modelError_ = model.error;
  irError_.clear();
  composeLocked(model.error);
}

void LoadStatus::modelCleared()
{
  std::lock_guard<std::mutex> lock(mutex_);
  status_.modelFile = juce::File();
  status_.modelName.clear();
  unresolvedModelPath_.clear();
  // Whatever the model error says (why a model set aside is silent, why the
  // audio thread took one out of play, why a load failed) no longer holds
  // once no model is loaded, as after a load that succeeds.
  slot_.clearFailureMessage();
  modelError_.clear();
  composeLocked({});
}

void LoadStatus::impulseResponseCleared()
{
  std::lock_guard<std::mutex> lock(mutex_);
  status_.irFile = juce::File();
  status_.irName.clear();
  unresolvedIrPath_.clear();
}

void LoadStatus::keepUnresolved(Source source, const juce::String& path)
{
  std::lock_guard<std::mutex> lock(mutex_);
  unresolvedPathOf(source) = path;
}

SavedPaths LoadStatus::pathsToSave() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return {unresolvedModelPath_.isNotEmpty() ? unresolvedModelPath_ : status_.modelFile.getFullPathName(),
          unresolvedIrPath_.isNotEmpty() ? unresolvedIrPath_ : status_.irFile.getFullPathName()};
}

juce::File LoadStatus::modelFile() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return status_.modelFile;
}

LoadStatus::Snapshot LoadStatus::snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  Snapshot copy = status_;
  // A message from the audio thread is newer than any model error: it stays
  // pending (and unchanged) until a write settles it. The slot's buffer
  // bounds it.
  if (const char* message = slot_.failureMessage())
    copy.lastError = joined(messageText(message), irError_, hostError_);
  return copy;
}

void LoadStatus::composeLocked(const juce::String& newest)
{
  status_.lastError = joined(modelError_, irError_, hostError_, newest);
}

void LoadStatus::settleAudioThreadErrorLocked()
{
  const char* message = slot_.failureMessage();
  if (message == nullptr)
    return;
  try
  {
    modelError_ = messageText(message);
  }
  catch (...)
  {
    // Left pending, and still reported, until a later write has the memory.
    return;
  }
  slot_.clearFailureMessage();
  composeLocked(modelError_);
}
