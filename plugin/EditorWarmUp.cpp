#include "plugin/EditorWarmUp.h"

#include <atomic>
#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// Long enough for the framework to run gsettings (it waits up to 200 ms for
// it), short enough that a message thread that is not running yet costs the
// host little.
constexpr int kMessageThreadWaitMs = 1000;
} // namespace

void warmUpEditorFramework()
{
  auto* messages = juce::MessageManager::getInstanceWithoutCreating();
  if (messages == nullptr)
    return;
  if (messages->isThisTheMessageThread())
  {
    juce::Desktop::getInstance();
    return;
  }
  // The desktop is made under the message thread's lock only. A host that
  // makes plug-ins on a thread of its own (the framework then runs its own
  // message thread on Linux) waits here until it is made; the wait is
  // bounded, and asked for once, so a message loop that never runs cannot
  // hang the host.
  static std::atomic<bool> asked{false};
  if (asked.exchange(true))
    return;
  auto made = std::make_shared<juce::WaitableEvent>();
  if (juce::MessageManager::callAsync([made] {
        juce::Desktop::getInstance();
        made->signal();
      }))
    made->wait(kMessageThreadWaitMs);
}
