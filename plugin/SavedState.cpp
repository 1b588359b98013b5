#include "plugin/SavedState.h"

#include <cmath>

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/PluginParameters.h"

void writeSavedState(juce::AudioProcessorValueTreeState& parameters, const SavedPaths& paths,
                     juce::MemoryBlock& destination)
{
  auto state = parameters.copyState();
  state.setProperty(kSavedPathAttributes[0], paths.modelPath, nullptr);
  state.setProperty(kSavedPathAttributes[1], paths.irPath, nullptr);
  if (auto xml = state.createXml())
    juce::AudioProcessor::copyXmlToBinary(*xml, destination);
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
