/*
 * Builds the framework's parameter layout from kParameters, one parameter per row in table order:
 * a bool, on when its default exceeds 0.5, for a toggle row, else a linear float stepped by
 * kParameterStep.
 */
#include "plugin/PluginParameters.h"

#include <memory>
#include <vector>

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
  std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
  for (const ParameterInfo& p : kParameters)
  {
    const juce::ParameterID id{p.id, kParameterVersion};
    if (p.toggle)
      params.push_back(std::make_unique<juce::AudioParameterBool>(id, p.name, p.defaultValue > 0.5f));
    else
      params.push_back(std::make_unique<juce::AudioParameterFloat>(
        id, p.name, juce::NormalisableRange<float>(p.minimum, p.maximum, kParameterStep, 1.0f), p.defaultValue));
  }
  // The layout takes ownership of each parameter by moving the vector's unique pointers.
  return {params.begin(), params.end()};
}
