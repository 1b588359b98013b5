#include "plugin/SavedState.h"

void writeSavedState(juce::AudioProcessorValueTreeState& parameters, const SavedPaths& paths,
                     juce::MemoryBlock& destination)
{
  auto state = parameters.copyState();
  state.setProperty("modelPath", paths.modelPath, nullptr);
  state.setProperty("irPath", paths.irPath, nullptr);
  if (auto xml = state.createXml())
    juce::AudioProcessor::copyXmlToBinary(*xml, destination);
}

std::optional<juce::ValueTree> readSavedState(const void* data, int sizeInBytes)
{
  const auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
  if (xml == nullptr)
    return std::nullopt;
  auto tree = juce::ValueTree::fromXml(*xml);
  if (!tree.isValid())
    return std::nullopt;
  return tree;
}

void restoreParameters(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
  parameters.replaceState(tree);
}

SavedPaths savedPaths(const juce::ValueTree& tree)
{
  return {tree.getProperty("modelPath").toString(), tree.getProperty("irPath").toString()};
}

SavedFile resolveSavedPath(const juce::String& path)
{
  if (path.isEmpty())
    return {};
  // A path that is not absolute names no file of a saved project; it is not
  // resolved against whatever the host's working folder happens to be.
  const juce::File file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
  if (file != juce::File() && file.existsAsFile())
    return {file, {}};
  return {{}, path};
}
