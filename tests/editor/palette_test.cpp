// The palette chosen by "ZYL_PALETTE". The choice is made once per process, so
// each case runs the check below in a child process of this executable.

#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include "editor/child_process.h"
#include "editor/knob_pixels.h"

namespace
{
using namespace editor_test;

// The colours that show on the window, for each palette.
struct ShownColours
{
  juce::uint32 textPrimary, textSecondary, silverScale, chromeScale;
};
const ShownColours kShown[] = {
  {0xFFF2EBD8, 0xFF2E2416, 0xFF2E2416, 0xFF2E2416}, {0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8},
  {0xFF3A2A12, 0xFFF2EBD8, 0xFF2E2416, 0xFFF2EBD8}, {0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8},
  {0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8, 0xFFF2EBD8},
};
static_assert(std::size(kShown) == kUIPaletteCount, "the colours shown by every palette");

constexpr const char* kExpectVariable = "ZYL_TEST_EXPECT_PALETTE";
constexpr const char* kChildTest = "PaletteChild.DISABLED_WindowDrawsWithTheChosenPalette";

// Runs the child check with ZYL_PALETTE set to the value (unset for none);
// returns its exit status.
int runChild(const std::optional<std::string>& value, int expected)
{
  const auto env = environmentWith({{"ZYL_PALETTE", value}, {kExpectVariable, std::to_string(expected)}});
  const pid_t pid = spawnProcess(
    {"/proc/self/exe", std::string("--gtest_filter=") + kChildTest, "--gtest_also_run_disabled_tests"}, env);
  return pid < 0 ? -1 : waitForExit(pid, std::chrono::seconds(300));
}

TEST(PaletteSelection, FollowsTheEnvironmentVariable)
{
  struct Row
  {
    std::optional<std::string> value;
    int palette;
  };
  const Row rows[] = {
    {std::nullopt, 2}, {"abc", 0}, {"-1", 2}, {"5", 2}, {"12", 2}, {"7", 2}, {"0", 0},
    {"1", 1},          {"2", 2},   {"3", 3},  {"4", 4}, {" 4", 4}, {"3x", 3}, {"", 0},
    // The ends of the table, wherever they lie.
    {std::to_string(kUIPaletteCount - 1), kUIPaletteCount - 1},
    {std::to_string(kUIPaletteCount), kDefaultUIPalette},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.value ? "\"" + *row.value + "\"" : std::string("unset"));
    EXPECT_EQ(runChild(row.value, row.palette), 0);
  }
}

// Checked in the child: the index, its permanence, and the colours on the
// window, its captions and its knobs.
TEST(PaletteChild, DISABLED_WindowDrawsWithTheChosenPalette)
{
  const char* expectedText = std::getenv(kExpectVariable);
  ASSERT_NE(expectedText, nullptr);
  const int expected = std::atoi(expectedText);
  ASSERT_EQ(getUIPaletteIndex(), expected);
  ::setenv("ZYL_PALETTE", expected == 1 ? "3" : "1", 1);
  EXPECT_EQ(getUIPaletteIndex(), expected) << "the choice is made once";
  const auto& shown = kShown[expected];

  ZYLPlayerProcessor processor;
  ZYLPlayerEditor editor(processor);
  ZYLPlayerEditorTestAccess parts(editor);
  const auto image = snapshot(editor);

  // Captions: the colour of their lettering, and not the other text colour.
  for (const auto& knob : kExpectedKnobs)
  {
    SCOPED_TRACE(knob.caption);
    const auto colour = knob.chrome ? shown.textSecondary : shown.textPrimary;
    const auto other = knob.chrome ? shown.textPrimary : shown.textSecondary;
    const auto area = parts.caption(knob.caption).getBounds();
    EXPECT_GE(countPixels(image, area, juce::Colour(colour), 6), 8);
    if (colour != other)
    {
      EXPECT_EQ(countPixels(image, area, juce::Colour(other), 6), 0);
    }
  }

  // The chrome knobs' numbers, against the window with the knob hidden.
  for (auto* knob : {&parts.knob("BASS"), &parts.knob("VOLUME")})
  {
    knob->setVisible(false);
    const auto without = snapshot(editor);
    knob->setVisible(true);
    const KnobFrame frame{knob->getBounds()};
    const auto scale = juce::Colour(shown.chromeScale);
    for (bool ten : {false, true})
    {
      const auto tickFrom = frame.at(frame.r() + 2.0f, ten ? frame.end : frame.start);
      const auto tickTo = frame.at(frame.r() + 6.0f, ten ? frame.end : frame.start);
      const auto box = frame.numberBox(ten).getSmallestIntegerContainer();
      int lettering = 0;
      for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
        {
          const auto with = image.getPixelAt(x, y), bare = without.getPixelAt(x, y);
          if (distanceToSegment({x + 0.5f, y + 0.5f}, tickFrom, tickTo) > 2.0f && channelDistance(with, bare) > 30 &&
              channelDistance(with, scale) < channelDistance(bare, scale))
            ++lettering;
        }
      EXPECT_GE(lettering, 6) << (ten ? "\"10\"" : "\"0\"");
    }
  }

  // The scales of both looks.
  SilverLookAndFeel silver;
  ChromeLookAndFeel chrome;
  for (auto* look : {static_cast<juce::LookAndFeel*>(&silver), static_cast<juce::LookAndFeel*>(&chrome)})
  {
    juce::Slider knob(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(look);
    knob.setBounds(0, 0, 84, 84);
    const auto colour = juce::Colour(look == &silver ? shown.silverScale : shown.chromeScale);
    EXPECT_TRUE(scaleShows(snapshot(knob), KnobFrame{knob.getLocalBounds()}, colour));
    knob.setLookAndFeel(nullptr);
  }
}

} // namespace
