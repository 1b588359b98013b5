#include <cmath>

#include "plugin/EditorIllustrations.h"
#include "tests/editor/painting_support.h"

namespace
{
// The areas the editor paints the two pictures in, on a 980 x 640 canvas.
const juce::Rectangle<float> ampArea(24, 196, 440, 210);
const juce::Rectangle<float> cabArea(512, 196, 440, 210);
const juce::Colour canvas(0xFFC9AB72);

juce::Image paintBoth()
{
  return renderImage(980, 640, canvas, [](juce::Graphics& g) {
    drawAmpIllustration(g, ampArea);
    drawCabIllustration(g, cabArea);
  });
}

class IllustrationsTest : public JuceGuiTest
{
};
} // namespace

TEST_F(IllustrationsTest, TwoPaintsGiveIdenticalPixels)
{
  const juce::Image first = paintBoth();
  const juce::Image second = paintBoth();
  EXPECT_EQ(countDifferentPixels(first, second), 0);
  // The textures are really there: the grain and brushing make neighbouring
  // pixels of one flat fill differ.
  EXPECT_NE(first.getPixelAt(150, 330).getARGB(), first.getPixelAt(150, 331).getARGB());
}

TEST_F(IllustrationsTest, LandmarksSitWhereTheGeometryPutsThem)
{
  const juce::Image image = paintBoth();
  struct Case
  {
    const char* what;
    int x, y;
    juce::Colour colour;
  };
  const juce::Colour head(0xFF33363C);
  const Case cases[] = {
    // Amplifier body B = (50.4, 217, 387.2, 168): rivets at the middle of each 16 px corner.
    {"top-left rivet", 58, 225, juce::Colour(0xFF3A3D42)},
    {"top-right rivet", 429, 225, juce::Colour(0xFF3A3D42)},
    {"bottom-left rivet", 58, 377, juce::Colour(0xFF3A3D42)},
    {"bottom-right rivet", 429, 377, juce::Colour(0xFF3A3D42)},
    // Outside the rounded outer corner: the canvas.
    {"outside the rounded corner", 50, 217, canvas},
    // Cabinet grille G = (577.8, 221.6, 308.4, 158.8); the microphone at (732, 301).
    {"badge", 589, 232, juce::Colour(0xFF0D0D0F)},
    {"microphone ring", 732, 279, juce::Colour(0xFF17181C)},
    {"microphone clip", 732, 312, juce::Colour(0xFF101114)},
    {"head between mesh lines", 731, 261, head},
    {"head under a mesh line", 731, 260, blend(head, juce::Colours::white, 0.16f)},
    {"head under a mesh column", 732, 261, blend(head, juce::Colours::white, 0.16f)},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(pixelNear(image, c.x, c.y, c.colour, 3)) << c.what;

  // The pilot lamp's jewel is red.
  const juce::Colour jewel = image.getPixelAt(369, 240);
  EXPECT_GT(jewel.getRed(), 150);
  EXPECT_GT(jewel.getRed() - jewel.getGreen(), 80);
}

TEST_F(IllustrationsTest, FakeKnobPointersFollowTheirTable)
{
  const juce::Image image = paintBoth();
  // Panel P = (57.4, 224, 373.2, 38.92): knobs every 373.2 / 9.4 px from
  // px + 4, on the line yk = py + ph / 2 - 3.
  const float s = 373.2f / 9.4f, yk = 224.0f + 38.92f / 2 - 3;
  const struct
  {
    const char* label;
    int index;
    float turnsOfPi; // clockwise from straight up
  } knobs[] = {{"GAIN", 2, 0.33f}, {"MID", 4, 0.0f}, {"BASS", 3, -0.075f}, {"MAST", 6, 0.225f}};
  for (const auto& knob : knobs)
  {
    const float kx = 57.4f + 4 + knob.index * s;
    const float a = knob.turnsOfPi * juce::MathConstants<float>::pi;
    const auto brightness = [&](float angle) {
      const juce::Colour c = image.getPixelAt((int)std::floor(kx + 4 * std::sin(angle)),
                                              (int)std::floor(yk - 4 * std::cos(angle)));
      return c.getRed() + c.getGreen() + c.getBlue();
    };
    EXPECT_GT(brightness(a), 450) << knob.label;
    EXPECT_LT(brightness(a + juce::MathConstants<float>::pi), 250) << knob.label;
  }
}

TEST_F(IllustrationsTest, AreasTooSmallForTheirTexturesStillPaint)
{
  for (const juce::Rectangle<float> area : {juce::Rectangle<float>(), juce::Rectangle<float>(40, 40, 12, 8),
                                            juce::Rectangle<float>(40, 40, 30, 60)})
  {
    const juce::Image image = renderImage(120, 120, canvas, [&](juce::Graphics& g) {
      drawAmpIllustration(g, area);
      drawCabIllustration(g, area);
    });
    // Something (the shadows and frames) is drawn, nothing crashes.
    EXPECT_GE(countDifferentPixels(image, renderImage(120, 120, canvas, [](juce::Graphics&) {})), 1)
      << area.toString();
  }
}
