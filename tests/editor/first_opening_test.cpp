// The first editor of a process. The framework's one-time desktop set-up runs
// a program through fork() on Linux, and a fork stalls a playing audio thread
// (the whole address space turns copy-on-write), so it must be over before
// the plug-in plays: the plug-in made as a host makes it, its first opening
// forks nothing. Each case needs a fresh process, so it runs the check below
// in a child of this executable.

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "editor/child_process.h"
#include "editor/editor_support.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
using namespace editor_test;

std::atomic<int> forks{0};

constexpr const char* kHowVariable = "ZYL_TEST_FIRST_OPENING";
constexpr const char* kChildTest = "FirstOpeningChild.DISABLED_ForksAsExpected";

int runChild(const std::string& how)
{
  const auto env = environmentWith({{kHowVariable, how}});
  const pid_t pid = spawnProcess(
    {"/proc/self/exe", std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, env);
  return pid < 0 ? -1 : waitForExit(pid, std::chrono::seconds(300));
}

TEST(FirstOpening, ForksNothingOnceThePluginIsMadeAsAHostMakesIt)
{
  // "direct": a processor constructed by itself, as these tests do, leaves the
  // set-up (and its fork) to the first editor; that is what the child sees.
  for (const std::string how : {"host", "direct"})
  {
    SCOPED_TRACE(how);
    EXPECT_EQ(runChild(how), 0);
  }
}

TEST(FirstOpeningChild, DISABLED_ForksAsExpected)
{
  const char* how = std::getenv(kHowVariable);
  ASSERT_NE(how, nullptr);
  const bool host = std::string(how) == "host";
  ASSERT_EQ(pthread_atfork([] { ++forks; }, nullptr, nullptr), 0);

  std::unique_ptr<juce::AudioProcessor> plugin(host ? createPluginFilter() : new ZYLPlayerProcessor());
  dispatchPendingMessages();
  const int forksWhenMade = forks.load();
  plugin->prepareToPlay(48000.0, 64);

  std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(snapshot(*editor).isValid());
  const int forksWhenOpened = forks.load() - forksWhenMade;
  plugin->editorBeingDeleted(editor.get());
  editor.reset();

  if (host)
  {
    EXPECT_EQ(forksWhenOpened, 0) << "the first opening forked " << forksWhenOpened << " times";
  }
  else if (juce::File("/usr/bin/gsettings").existsAsFile() && std::getenv("DISPLAY") == nullptr)
  {
    // Where the framework asks gsettings (no display to ask instead), this
    // shows that the check sees its fork at all.
    EXPECT_GE(forksWhenOpened, 1);
  }
}

} // namespace
