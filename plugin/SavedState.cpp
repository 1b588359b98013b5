#include "plugin/SavedState.h"

#include <cmath>

#include "plugin/PluginParameters.h"
#include "plugin/StateBlock.h"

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

namespace
{
// A copy of the tree in which every parameter entry whose value reads as a
// number that is not finite ("nan", "inf", "1e999") holds the parameter's
// current value instead, so that parameter keeps it.
juce::ValueTree withFiniteParameterValues(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
  juce::ValueTree copy = tree.createCopy();
  for (auto child : copy)
  {
    const auto id = child.getProperty("id").toString();
    auto* current = parameters.getRawParameterValue(id);
    if (current == nullptr || !child.hasProperty("value"))
      continue;
    if (!std::isfinite(static_cast<double>(child.getProperty("value"))))
      child.setProperty("value", current->load(), nullptr);
  }
  return copy;
}
} // namespace

void restoreParameters(juce::AudioProcessorValueTreeState& parameters, const juce::ValueTree& tree)
{
  parameters.replaceState(withFiniteParameterValues(parameters, tree));
  // The framework moves a parameter only when its plain value changes, so a
  // toggle that a host left at an in-between normalised value (0.2 reads as
  // off) would keep it through the restore of an off state, and the host
  // would read back something other than what it saved. Every parameter ends
  // at exactly the normalised form of the value it now plays.
  for (const ParameterInfo& info : kParameters)
  {
    auto* parameter = parameters.getParameter(info.id);
    const float exact = parameter->convertTo0to1(parameters.getRawParameterValue(info.id)->load());
    if (parameter->getValue() != exact)
      parameter->setValueNotifyingHost(exact);
  }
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
