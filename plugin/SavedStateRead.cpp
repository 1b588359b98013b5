#include "plugin/SavedState.h"

#include <array>
#include <iterator>

#include "plugin/ParameterTable.h"

const state_block::NextSave& whatTheNextSaveAdds()
{
  static const auto ids = []
  {
    std::array<const char*, kParameterCount> all{};
    for (size_t i = 0; i < all.size(); ++i)
      all[i] = kParameters[i].id;
    return all;
  }();
  static const state_block::NextSave next{ids.data(), ids.size(), kSavedPathAttributes,
                                          std::size(kSavedPathAttributes)};
  return next;
}

std::optional<juce::ValueTree> readSavedState(const void* data, int sizeInBytes)
{
  // Checked before the framework's parser sees it, which trusts its input:
  // a block cut short or with broken UTF-8 gives nothing instead of a partial
  // tree or a read past its end; one the next save would write beyond the
  // bounds is refused now rather than after that save.
  const auto xml = state_block::parse(data, sizeInBytes, whatTheNextSaveAdds());
  if (xml == nullptr)
    return std::nullopt;
  auto tree = juce::ValueTree::fromXml(*xml);
  if (!tree.isValid())
    return std::nullopt;
  return tree;
}

SavedPaths savedPaths(const juce::ValueTree& tree)
{
  return {tree.getProperty(kSavedPathAttributes[0]).toString(), tree.getProperty(kSavedPathAttributes[1]).toString()};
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
