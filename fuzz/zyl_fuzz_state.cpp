// Fuzz target: the bytes a host hands to setStateInformation -> the
// state-block checks and the framework's XML parser (StateBlock), then the
// restore's reading of them (SavedState): the value tree, both saved paths and
// what each asks for, and every entry's value read as a number, as the
// parameters' restore reads it. A state that restores is written again the way
// the next save writes it and must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "fuzz/plugin_state.h"
#include "plugin/SavedState.h"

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

  // The next save writes this tree; the project must open again.
  const auto xml = tree->createXml();
  if (xml == nullptr)
    std::abort();
  const auto block = zyl_fuzz::stateBlock(*xml);
  if (!readSavedState(block.data(), static_cast<int>(block.size())))
    std::abort();
  return 0;
}
