#pragma once
// Where the knob drawings put their scale, numbers and pointer, for checks
// on snapshots. Angles in radians, 0 up and growing clockwise, as the
// framework's default rotary range of 1.2 pi to 2.8 pi.

#include <cmath>

#include "editor/editor_support.h"

namespace editor_test
{

struct KnobFrame
{
  juce::Rectangle<int> bounds; // the knob in the snapshot's coordinates
  float start = 1.2f * juce::MathConstants<float>::pi;
  float end = 2.8f * juce::MathConstants<float>::pi;

  float cx() const { return bounds.getX() + bounds.getWidth() / 2.0f; }
  float cy() const { return bounds.getY() + bounds.getHeight() / 2.0f; }
  float r() const { return std::min(bounds.getWidth(), bounds.getHeight()) / 2.0f - 5.0f; }
  float tickAngle(float i) const { return start + i * (end - start) / 10.0f; }
  juce::Point<float> at(float radius, float angle) const
  {
    return {cx() + radius * std::sin(angle), cy() - radius * std::cos(angle)};
  }
  // The box of "0" (first) or "10" (last) around the point at radius r + 12.
  juce::Rectangle<float> numberBox(bool ten) const
  {
    const auto p = at(r() + 12.0f, ten ? end : start);
    return ten ? juce::Rectangle<float>(p.x - 8.0f, p.y - 6.0f, 16.0f, 12.0f)
               : juce::Rectangle<float>(p.x - 7.0f, p.y - 6.0f, 14.0f, 12.0f);
  }
};

// The most opaque pixel within one pixel of the point.
inline juce::Colour strongestNear(const juce::Image& image, juce::Point<float> p)
{
  juce::Colour best(0x00000000);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
    {
      const auto c = image.getPixelAt(juce::roundToInt(p.x) + dx, juce::roundToInt(p.y) + dy);
      if (c.getAlpha() > best.getAlpha())
        best = c;
    }
  return best;
}

inline float distanceToSegment(juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
  juce::Point<float> nearest;
  return juce::Line<float>(a, b).getDistanceFromPoint(p, nearest);
}

// Distance from the point to the nearest scale tick.
inline float distanceToScale(const KnobFrame& knob, juce::Point<float> p)
{
  float nearest = 1e9f;
  for (int i = 0; i <= 10; ++i)
  {
    const float angle = knob.tickAngle(static_cast<float>(i));
    nearest = std::min(nearest, distanceToSegment(p, knob.at(knob.r() + 2.0f, angle), knob.at(knob.r() + 6.0f, angle)));
  }
  return nearest;
}

// Opaque pixels of a number box that the scale tick next to it cannot explain:
// the lettering of "0" or "10".
inline int letteringPixels(const juce::Image& image, const KnobFrame& knob, bool ten)
{
  const float angle = ten ? knob.end : knob.start;
  const auto tickFrom = knob.at(knob.r() + 2.0f, angle);
  const auto tickTo = knob.at(knob.r() + 6.0f, angle);
  const auto box = knob.numberBox(ten).getSmallestIntegerContainer().getIntersection(image.getBounds());
  int count = 0;
  for (int y = box.getY(); y < box.getBottom(); ++y)
    for (int x = box.getX(); x < box.getRight(); ++x)
      if (image.getPixelAt(x, y).getAlpha() >= 128 &&
          distanceToSegment({x + 0.5f, y + 0.5f}, tickFrom, tickTo) > 2.0f)
        ++count;
  return count;
}

// Whether every tick shows in the colour and nothing lies between them, on a
// snapshot whose background is transparent around the knob.
inline ::testing::AssertionResult scaleShows(const juce::Image& image, const KnobFrame& knob, juce::Colour colour)
{
  for (int i = 0; i <= 10; ++i)
  {
    const bool major = i == 0 || i == 5 || i == 10;
    // Towards the outer end, away from the shadow below the lower ticks.
    const auto tick = strongestNear(image, knob.at(knob.r() + (major ? 5.0f : 3.0f), knob.tickAngle(i)));
    if (tick.getAlpha() < 90 || channelDistance(tick, colour) > 12)
      return ::testing::AssertionFailure() << "tick " << i << " is " << tick.toDisplayString(true).toStdString();
  }
  for (int i = 0; i < 10; ++i)
  {
    const auto gap = image.getPixelAt(knob.at(knob.r() + 4.0f, knob.tickAngle(i + 0.5f)).roundToInt().x,
                                      knob.at(knob.r() + 4.0f, knob.tickAngle(i + 0.5f)).roundToInt().y);
    if (gap.getAlpha() != 0)
      return ::testing::AssertionFailure() << "something between ticks " << i << " and " << i + 1;
  }
  return ::testing::AssertionSuccess();
}

} // namespace editor_test
