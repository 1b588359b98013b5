// The editor in a real X window: the VST3 host opens the built plug-in's view
// under Xvfb and captures it, and the capture must match the editor drawn here
// in-process.

#include <poll.h>

#include <cstdlib>

#include "editor/child_process.h"
#include "editor/editor_support.h"

namespace
{
using namespace editor_test;

std::string findOnPath(const std::string& program)
{
  const char* path = std::getenv("PATH");
  juce::StringArray dirs;
  dirs.addTokens(path != nullptr ? path : "/usr/bin:/bin", ":", "");
  for (const auto& dir : dirs)
  {
    const juce::File candidate = juce::File(dir).getChildFile(program);
    if (candidate.existsAsFile())
      return candidate.getFullPathName().toStdString();
  }
  return {};
}

// An X server of its own. Never display 0: the framework connects to ":0.0"
// when DISPLAY is unset, so a server there would draw in other programs'
// windows and take them down when it stops.
class VirtualDisplay
{
public:
  VirtualDisplay()
  {
    const auto xvfb = findOnPath("Xvfb");
    if (xvfb.empty())
      return;
    const int first = 100 + static_cast<int>(getpid() % 800);
    for (int number = first; number < first + 40 && display_.empty(); ++number)
      if (!juce::File("/tmp/.X" + juce::String(number) + "-lock").exists())
        start(xvfb, number);
  }
  ~VirtualDisplay() { stop(); }

  const std::string& name() const { return display_; }
  juce::String log() const { return log_.getFile().loadFileAsString(); }

private:
  // Xvfb writes the display number to the pipe once it accepts clients, and
  // exits (closing the pipe) when the number is taken.
  void start(const std::string& xvfb, int number)
  {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    pid_ = spawnProcess({xvfb, ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x1024x24", "-nolisten", "tcp"},
                        environmentWith({}), log_.getFile().getFullPathName().toStdString());
    close(fds[1]);
    std::string written;
    pollfd ready{fds[0], POLLIN, 0};
    // Generous: the machine may be busy.
    while (pid_ > 0 && poll(&ready, 1, 60000) > 0)
    {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n')
        break;
      written += c;
    }
    close(fds[0]);
    if (written == std::to_string(number))
      display_ = ":" + written;
    else
      stop();
  }

  void stop()
  {
    if (pid_ > 0)
    {
      kill(pid_, SIGTERM);
      waitForExit(pid_, std::chrono::seconds(30));
    }
    pid_ = -1;
  }

  juce::TemporaryFile log_{".log"};
  pid_t pid_ = -1;
  std::string display_;
};

TEST(RealWindow, HostShowsTheEditorAsDrawnInProcess)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the host is built without the sanitizers and cannot load a plug-in built with them";
#endif
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start (the package xvfb provides it): "
                                       << display.log().toStdString();

  const juce::TemporaryFile shot(".png");
  const juce::TemporaryFile output(".txt");
  const pid_t host = spawnProcess({ZYL_VST3_HOST, "window", ZYL_VST3_BUNDLE, "--out", shot.getFile().getFullPathName().toStdString(), "--seconds", "1.5"},
                                  environmentWith({{"DISPLAY", display.name()}}),
                                  output.getFile().getFullPathName().toStdString());
  ASSERT_GT(host, 0);
  ASSERT_EQ(waitForExit(host, std::chrono::seconds(180)), 0) << output.getFile().loadFileAsString();

  const auto captured = juce::ImageFileFormat::loadFrom(shot.getFile());
  ASSERT_TRUE(captured.isValid()) << output.getFile().loadFileAsString();

  ZYLPlayerProcessor processor;
  processor.prepareToPlay(48000.0, 512);
  ZYLPlayerEditor editor(processor);
  ZYLPlayerEditorTestAccess parts(editor);
  const auto drawn = snapshot(editor);
  EXPECT_EQ(captured.getBounds(), drawn.getBounds());

  // The knobs of both looks, their captions, and a button.
  const juce::Component* regions[] = {&parts.knob("IN"),     &parts.knob("OUT"),      &parts.knob("BASS"),
                                      &parts.knob("VOLUME"), &parts.caption("GATE"), &parts.caption("VOLUME"),
                                      &parts.tunerButton()};
  for (const auto* region : regions)
  {
    const auto area = region->getBounds();
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
      for (int x = area.getX(); x < area.getRight(); ++x)
        if (channelDistance(captured.getPixelAt(x, y), drawn.getPixelAt(x, y)) > 2)
          ++differing;
    EXPECT_EQ(differing, 0) << "in " << area.toString() << " of " << region->getName();
  }
}

} // namespace

namespace
{
using namespace editor_test;

// The number after a label in the host's report, or -1.
long long numberAfter(const juce::String& text, const juce::String& label)
{
  const int at = text.indexOf(label);
  return at < 0 ? -1 : text.substring(at + label.length()).trimStart().getLargeIntValue();
}

TEST(RealWindow, OpensAndClosesTheEditorFiftyTimesInOneProcess)
{
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start: " << display.log().toStdString();

  const juce::TemporaryFile shot(".png");
  const juce::TemporaryFile output(".txt");
  const pid_t host =
    spawnProcess({ZYL_VST3_HOST, "window", ZYL_VST3_BUNDLE, "--out", shot.getFile().getFullPathName().toStdString(),
                  "--seconds", "0.1", "--cycles", "50"},
                 environmentWith({{"DISPLAY", display.name()}}), output.getFile().getFullPathName().toStdString());
  ASSERT_GT(host, 0);
  ASSERT_EQ(waitForExit(host, std::chrono::seconds(300)), 0) << output.getFile().loadFileAsString();
  const juce::String report = output.getFile().loadFileAsString();
  EXPECT_TRUE(report.contains("opened 50 times")) << report;

  // A leaked editor would keep megabytes (its window image alone is 2.5 MB);
  // the framework's caches fill during the first openings.
  const long long middle = numberAfter(report, "25:"), last = numberAfter(report, "50:");
  ASSERT_GT(middle, 0) << report;
  ASSERT_GT(last, 0) << report;
  EXPECT_LT(last - middle, 256 * 1024) << report;

  // The last opening shows the whole painted window as drawn in-process.
  const auto captured = juce::ImageFileFormat::loadFrom(shot.getFile());
  ASSERT_TRUE(captured.isValid()) << report;
  ZYLPlayerProcessor processor;
  processor.prepareToPlay(48000.0, 512);
  ZYLPlayerEditor editor(processor);
  const auto drawn = snapshot(editor);
  ASSERT_EQ(captured.getBounds(), drawn.getBounds());
  int differing = 0;
  for (int y = 0; y < drawn.getHeight(); ++y)
    for (int x = 0; x < drawn.getWidth(); ++x)
      differing += channelDistance(captured.getPixelAt(x, y), drawn.getPixelAt(x, y)) > 2;
  EXPECT_EQ(differing, 0);
}
} // namespace
