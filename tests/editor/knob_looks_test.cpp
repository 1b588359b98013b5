// The two knob drawings: scale, numbers, pointer, and repeatable pixels.

#include <memory>

#include "editor/knob_pixels.h"

namespace
{
using namespace editor_test;

enum class Look
{
  silver,
  chrome
};

// One knob drawn alone on a transparent background.
struct LoneKnob
{
  LoneKnob(Look look, int width, int height, double position)
  {
    if (look == Look::silver)
      lookAndFeel = std::make_unique<SilverLookAndFeel>();
    else
      lookAndFeel = std::make_unique<ChromeLookAndFeel>();
    slider.setLookAndFeel(lookAndFeel.get());
    slider.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange(0.0, 1.0);
    slider.setValue(position, juce::dontSendNotification);
    slider.setBounds(0, 0, width, height);
  }
  ~LoneKnob() { slider.setLookAndFeel(nullptr); }

  juce::Image paint() { return snapshot(slider); }
  KnobFrame frame() const { return {slider.getLocalBounds()}; }

  std::unique_ptr<juce::LookAndFeel> lookAndFeel;
  juce::Slider slider;
};

juce::Colour scaleColour(Look look)
{
  return look == Look::silver ? getUIPalette().silverScale : getUIPalette().chromeScale;
}

TEST(KnobLooks, ScaleTicksInTheLooksColour)
{
  for (Look look : {Look::silver, Look::chrome})
    for (int size : {58, 84})
    {
      SCOPED_TRACE(testing::Message() << (look == Look::silver ? "silver " : "chrome ") << size);
      LoneKnob knob(look, size, size, 0.3);
      EXPECT_TRUE(scaleShows(knob.paint(), knob.frame(), scaleColour(look)));
    }
}

TEST(KnobLooks, NumbersOnlyWhereTheLookDrawsThem)
{
  struct Row
  {
    Look look;
    int width, height;
    bool numbers;
  };
  // Tall knobs leave room for the numbers inside the bounds, so their absence
  // is the look's choice and not a clip.
  const Row rows[] = {
    {Look::silver, 58, 84, false}, {Look::silver, 75, 90, false}, {Look::silver, 76, 90, true},
    {Look::silver, 84, 84, true},  {Look::chrome, 58, 84, true},  {Look::chrome, 84, 84, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(testing::Message() << (row.look == Look::silver ? "silver " : "chrome ") << row.width << "x"
                                    << row.height);
    LoneKnob knob(row.look, row.width, row.height, 0.5);
    const auto image = knob.paint();
    for (bool ten : {false, true})
    {
      const int lettering = letteringPixels(image, knob.frame(), ten);
      if (row.numbers)
        EXPECT_GE(lettering, 6) << (ten ? "\"10\"" : "\"0\"");
      else
        EXPECT_EQ(lettering, 0) << (ten ? "\"10\"" : "\"0\"");
    }
  }
}

TEST(KnobLooks, PointerLiesOnTheEndTicks)
{
  struct Row
  {
    Look look;
    juce::Colour pointer;
    float reach; // of the cap radius
    float cap;   // of the knob radius
  };
  const Row rows[] = {{Look::silver, juce::Colour(0xFFF3E6C8), 0.92f, 0.76f},
                      {Look::chrome, juce::Colour(0xFF141518), 0.94f, 0.8f}};
  for (const auto& row : rows)
    for (double position : {0.0, 1.0})
    {
      SCOPED_TRACE(testing::Message() << (row.look == Look::silver ? "silver " : "chrome ") << position);
      LoneKnob knob(row.look, 84, 84, position);
      const auto image = knob.paint();
      const auto frame = knob.frame();
      const float tick = position == 0.0 ? frame.start : frame.end;
      const float c = row.cap * frame.r();
      // Along the tick's angle the pointer's colour, beyond the hub and short of its tip.
      for (float along : {0.45f, 0.8f})
      {
        const auto p = frame.at(along * row.reach * c, tick);
        EXPECT_LE(channelDistance(image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y)), row.pointer), 24)
          << along;
      }
      // A little way round, the cap.
      for (float aside : {-0.4f, 0.4f})
      {
        const auto p = frame.at(0.7f * row.reach * c, tick + aside);
        EXPECT_GT(channelDistance(image.getPixelAt(juce::roundToInt(p.x), juce::roundToInt(p.y)), row.pointer), 40)
          << aside;
      }
    }
}

TEST(KnobLooks, RepaintsGiveIdenticalPixels)
{
  for (Look look : {Look::chrome, Look::silver})
  {
    LoneKnob knob(look, 84, 84, 0.37);
    const auto first = knob.paint();
    // Another knob of the same look in between, as a window paints five.
    LoneKnob other(look, 58, 58, 0.9);
    other.paint();
    const auto second = knob.paint();
    EXPECT_TRUE(samePixels(first, second, first.getBounds()));
  }
}

TEST(KnobLooks, ChromeBrushingStaysInsideTheSkirt)
{
  // The brushing lines run from the top of the skirt to its bottom, clipped to
  // its circle: on rows across its upper part, nothing but the scale shows
  // between the circle and the square around it (the shadow lies lower down).
  LoneKnob knob(Look::chrome, 84, 84, 0.5);
  const auto image = knob.paint();
  const auto frame = knob.frame();
  for (float dy : {-0.8f, -0.6f})
  {
    const int y = juce::roundToInt(frame.cy() + dy * frame.r());
    const float half = frame.r() * std::sqrt(1.0f - dy * dy);
    int drawn = 0;
    for (int x = juce::roundToInt(frame.cx() - frame.r()); x < frame.cx() + frame.r(); ++x)
      if (std::abs(x + 0.5f - frame.cx()) > half + 2.0f && distanceToScale(frame, {x + 0.5f, y + 0.5f}) > 2.0f &&
          image.getPixelAt(x, y).getAlpha() != 0)
        ++drawn;
    EXPECT_EQ(drawn, 0) << "row " << y;
  }
}

} // namespace
