#include "plugin/LoadStatus.h"

#include <string_view>

#include "model/message_excerpt.h"
#include "plugin/MessageText.h"

namespace
{
juce::String bounded(const juce::String& message)
{
  const std::size_t bytes = message.getNumBytesAsUTF8();
  if (bytes <= LoadStatus::maxMessageBytes)
    return message;
  return messageText(zyl::excerpt(std::string_view(message.toRawUTF8(), bytes), LoadStatus::maxMessageBytes));
}

juce::String joined(const juce::String& model, const juce::String& impulseResponse, const juce::String& host)
{
  juce::StringArray parts;
  for (const auto* part : {&model, &impulseResponse, &host})
    if (part->isNotEmpty())
      parts.add(*part);
  return parts.joinIntoString(" ");
}
} // namespace

LoadStatus::LoadStatus(ModelSlot& slot)
: slot_(slot)
{
}

void LoadStatus::setError(Source source, const juce::String& message)
{
  std::lock_guard<std::mutex> lock(mutex_);
  settleAudioThreadErrorLocked();
  (source == Source::Model ? modelError_ : source == Source::ImpulseResponse ? irError_ : hostError_) =
    bounded(message);
  composeLocked();
}

void LoadStatus::modelLoaded(const juce::File& file)
{
  recordModel(file, {});
}

void LoadStatus::modelSetAside(const juce::File& file, const juce::String& reason)
{
  recordModel(file, reason);
}

void LoadStatus::recordModel(const juce::File& file, const juce::String& error)
{
  std::lock_guard<std::mutex> lock(mutex_);
  settleAudioThreadErrorLocked();
  status_.modelFile = file;
  status_.modelName = file.getFileNameWithoutExtension();
  unresolvedModelPath_.clear();
  modelError_ = bounded(error);
  irError_.clear();
  composeLocked();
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
  composeLocked();
}

void LoadStatus::impulseResponseCleared()
{
  std::lock_guard<std::mutex> lock(mutex_);
  status_.irFile = juce::File();
  status_.irName.clear();
  unresolvedIrPath_.clear();
}

void LoadStatus::keepUnresolved(const juce::String& modelPath, const juce::String& irPath)
{
  std::lock_guard<std::mutex> lock(mutex_);
  unresolvedModelPath_ = modelPath;
  unresolvedIrPath_ = irPath;
}

SavedPaths LoadStatus::pathsToSave() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return {unresolvedModelPath_.isNotEmpty() ? unresolvedModelPath_ : status_.modelFile.getFullPathName(),
          unresolvedIrPath_.isNotEmpty() ? unresolvedIrPath_ : status_.irFile.getFullPathName()};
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

void LoadStatus::composeLocked()
{
  status_.lastError = joined(modelError_, irError_, hostError_);
}

void LoadStatus::settleAudioThreadErrorLocked()
{
  const char* message = slot_.failureMessage();
  if (message == nullptr)
    return;
  modelError_ = messageText(message);
  composeLocked();
  slot_.clearFailureMessage();
}
