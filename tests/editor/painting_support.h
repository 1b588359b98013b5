#pragma once

#include <cmath>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Images drawn with JUCE's software renderer, and pixel checks on them.

// Keeps JUCE's GUI statics (fonts, typefaces, the message manager) alive for
// the tests that draw.
class JuceGuiTest : public ::testing::Test
{
protected:
  juce::ScopedJuceInitialiser_GUI juce;
};

inline juce::Image renderImage(int width, int height, juce::Colour background,
                               const std::function<void(juce::Graphics&)>& draw)
{
  juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
  juce::Graphics g(image);
  g.fillAll(background);
  draw(g);
  return image;
}

// Largest difference of any channel between two colours.
inline int colourDistance(juce::Colour a, juce::Colour b)
{
  const int d[4] = {std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                    std::abs(a.getBlue() - b.getBlue()), std::abs(a.getAlpha() - b.getAlpha())};
  return std::max(std::max(d[0], d[1]), std::max(d[2], d[3]));
}

inline ::testing::AssertionResult pixelNear(const juce::Image& image, int x, int y, juce::Colour expected,
                                            int tolerance = 2)
{
  const juce::Colour actual = image.getPixelAt(x, y);
  if (colourDistance(actual, expected) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString(true)
                                       << ", expected " << expected.toDisplayString(true) << " within "
                                       << tolerance;
}

// Number of pixels in which two images of the same size differ at all.
inline int countDifferentPixels(const juce::Image& a, const juce::Image& b)
{
  int different = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
      different += a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB();
  return different;
}

// Whether any pixel of the rectangle lies within tolerance of the colour.
inline bool anyPixelNear(const juce::Image& image, juce::Rectangle<int> r, juce::Colour colour, int tolerance = 8)
{
  for (int y = r.getY(); y < r.getBottom(); ++y)
    for (int x = r.getX(); x < r.getRight(); ++x)
      if (colourDistance(image.getPixelAt(x, y), colour) <= tolerance)
        return true;
  return false;
}

// The colour of `over` at alpha a composited on `under`.
inline juce::Colour blend(juce::Colour under, juce::Colour over, float alpha)
{
  return under.overlaidWith(over.withAlpha(alpha));
}
