#include "plugin/SavedState.h"

#include "plugin/StateBlock.h"

std::optional<juce::ValueTree> readSavedState(const void* data, int sizeInBytes)
{
  // Checked before the framework's parser sees it, which trusts its input:
  // a block cut short or with broken UTF-8 gives nothing instead of a partial
  // tree or a read past its end.
  const auto xml = state_block::parse(data, sizeInBytes);
  if (xml == nullptr)
    return std::nullopt;
  auto tree = juce::ValueTree::fromXml(*xml);
  if (!tree.isValid())
    return std::nullopt;
  return tree;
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
