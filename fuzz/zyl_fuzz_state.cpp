// Fuzz target: the bytes a host hands to setStateInformation -> the
// state-block checks and the framework's XML parser (StateBlock), then the
// restore's reading of them (SavedState): the value tree, both saved paths and
// what each asks for, and every entry's value read as a number, as the
// parameters' restore reads it. A state that restores is written again the way
// the next save writes it, at its largest (every parameter entry, values as
// the longest number, paths as the longest path), and must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "fuzz/plugin_state.h"
#include "plugin/SavedState.h"

namespace
{
juce::ValueTree savedAtItsLargest(const juce::ValueTree& restored)
{
  auto tree = restored.createCopy();
  const auto& next = whatTheNextSaveAdds();
  const juce::String longestNumber = "-0.00001234567890123456";
  for (size_t k = 0; k < next.parameterCount; ++k)
  {
    const juce::String id = next.parameterIds[k];
    bool named = false;
    for (auto child : tree)
      if (child.getProperty("id").toString() == id)
      {
        named = true;
        if (child.getProperty("value").toString().length() < longestNumber.length())
          child.setProperty("value", longestNumber, nullptr);
      }
    if (!named)
    {
      juce::ValueTree parameter("PARAM");
      parameter.setProperty("id", id, nullptr);
      parameter.setProperty("value", longestNumber, nullptr);
      tree.appendChild(parameter, nullptr);
    }
  }
  const auto longestPath = juce::String::repeatedString("\"", static_cast<int>(state_block::kMaxPathBytes));
  for (size_t k = 0; k < next.pathCount; ++k)
    if (tree.getProperty(next.pathAttributes[k]).toString().getNumBytesAsUTF8() <= state_block::kMaxPathBytes)
      tree.setProperty(next.pathAttributes[k], longestPath, nullptr);
  return tree;
}

void mustReadBack(const juce::ValueTree& tree)
{
  const auto xml = tree.createXml();
  if (xml == nullptr)
    std::abort();
  const auto block = zyl_fuzz::stateBlock(*xml);
  if (!readSavedState(block.data(), static_cast<int>(block.size())))
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return 0;
  const auto tree = readSavedState(data, static_cast<int>(size));
  if (!tree)
    return 0;
  const SavedPaths paths = savedPaths(*tree);
  (void)resolveSavedPath(paths.modelPath);
  (void)resolveSavedPath(paths.irPath);
  for (const auto& child : *tree)
  {
    (void)child.getProperty("id").toString();
    (void)static_cast<double>(child.getProperty("value"));
  }

  // The next save writes this tree with what it adds; the project must open again.
  mustReadBack(*tree);
  mustReadBack(savedAtItsLargest(*tree));
  return 0;
}
