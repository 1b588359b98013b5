#include "plugin/EditorWarmUp.h"

#include <juce_gui_basics/juce_gui_basics.h>

void warmUpEditorFramework()
{
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr)
    return;
  if (messages->isThisTheMessageThread())
    juce::Desktop::getInstance();
  else
    juce::MessageManager::callAsync([] { juce::Desktop::getInstance(); });
}
