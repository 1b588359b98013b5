/*
 * Draws the two knob looks. Each body and top builds a KnobGeometry from the slider's bounds, then
 * composes the picture from shared helpers for the scale, knurls, pointer and gradients.
 * drawRotarySlider skips the body when the slider carries the painted-below flag and always draws
 * the top. A parent that paints bodies itself must therefore set that flag on the knob. The flag
 * lives in the slider's property set under one identifier.
 */
#include "plugin/KnobLookAndFeels.h"

#include <algorithm>
#include <cmath>

#include "plugin/UIPalette.h"

namespace
{
// Angles in radians, 0 pointing up and growing clockwise.
struct KnobGeometry
{
  // r is half the shorter side less a 5 px margin, which leaves room for the scale drawn outside
  // the rim. pointer interpolates sliderPos across the sweep. For a 80x60 area, r = 30 - 5 = 25;
  // with sliderPos 0.5, start -2.4 and end 2.4, pointer is 0 (straight up).
  float cx, cy, r, pointer;
  float start, end;

  // The 2.0f divisors keep the centre fractional for odd sizes. r turns negative when the shorter
  // side is under 10 px.
  KnobGeometry(int x, int y, int width, int height, float sliderPos, float startAngle, float endAngle)
    : cx(x + width / 2.0f), cy(y + height / 2.0f), r(std::min(width, height) / 2.0f - 5.0f),
      pointer(startAngle + sliderPos * (endAngle - startAngle)), start(startAngle), end(endAngle)
  {
  }

  juce::Point<float> at(float radius, float angle) const
  {
    // y subtracts the cosine because screen y grows downward. Angle 0 gives (cx, cy - radius),
    // straight up, and pi/2 gives (cx + radius, cy), to the right, so angles grow clockwise.
    return {cx + radius * std::sin(angle), cy - radius * std::cos(angle)};
  }

  juce::Rectangle<float> circle(float radius, float dy = 0.0f) const
  {
    // dy moves the square down without resizing it; the bodies use 3 to 3.5 px for a drop shadow
    // below the knob.
    return {cx - radius, cy - radius + dy, 2.0f * radius, 2.0f * radius};
  }
};

void drawRadialLine(juce::Graphics& g, const KnobGeometry& k, float from, float to, float angle, float thickness)
{
  g.drawLine(juce::Line<float>(k.at(from, angle), k.at(to, angle)), thickness);
}

void drawScale(juce::Graphics& g, const KnobGeometry& k, juce::Colour colour, bool withNumbers)
{
  g.setColour(colour.withAlpha(0.75f));
  // i from 0 to 10 splits the sweep into ten equal steps. Ticks start 2 px outside the rim; those
  // at start, middle and end reach 6 px out, the rest 4 px.
  for (int i = 0; i <= 10; ++i)
  {
    const float angle = k.start + i * (k.end - k.start) / 10.0f;
    const bool major = i == 0 || i == 5 || i == 10;
    drawRadialLine(g, k, k.r + 2.0f, k.r + (major ? 6.0f : 4.0f), angle, 1.3f);
  }
  if (!withNumbers)
    return;

  g.setColour(colour.withAlpha(0.85f));
  g.setFont(juce::Font(9.0f, juce::Font::bold));
  // Each number is centred on a point 12 px outside the rim at an end of the sweep; "10" gets a
  // wider box than "0".
  const auto zero = k.at(k.r + 12.0f, k.start);
  g.drawText("0", juce::Rectangle<float>(zero.x - 7.0f, zero.y - 6.0f, 14.0f, 12.0f), juce::Justification::centred,
             false);
  const auto ten = k.at(k.r + 12.0f, k.end);
  g.drawText("10", juce::Rectangle<float>(ten.x - 8.0f, ten.y - 6.0f, 16.0f, 12.0f), juce::Justification::centred,
             false);
}

void drawKnurls(juce::Graphics& g, const KnobGeometry& k, int count, float inner, float thickness, float alpha)
{
  // Lines alternate white and black, spaced evenly round the full circle from inner * r out to r.
  // With 48 knurls they are 7.5 degrees apart.
  for (int i = 0; i < count; ++i)
  {
    g.setColour((i % 2 == 0 ? juce::Colours::white : juce::Colours::black).withAlpha(alpha));
    drawRadialLine(g, k, inner * k.r, k.r, i * juce::MathConstants<float>::twoPi / count, thickness);
  }
}

void drawKnobPointer(juce::Graphics& g, const KnobGeometry& k, juce::Colour colour, float length, float thickness,
                 float dot)
{
  const auto tip = k.at(length, k.pointer);
  g.setColour(colour);
  // The pointer runs from the centre to the tip, and a dot of diameter dot is centred on the tip.
  g.drawLine(juce::Line<float>({k.cx, k.cy}, tip), thickness);
  g.fillEllipse(tip.x - dot / 2.0f, tip.y - dot / 2.0f, dot, dot);
}

juce::ColourGradient gradient(juce::uint32 from, juce::Point<float> a, juce::uint32 to, juce::Point<float> b)
{
  // The false argument makes the gradient linear from a to b rather than radial.
  return juce::ColourGradient(juce::Colour(from), a, juce::Colour(to), b, false);
}
} // namespace

namespace
{
const juce::Identifier bodyPaintedBelow("zylKnobBodyPaintedBelow");
}

void setKnobBodyPaintedBelow(juce::Slider& knob, bool painted)
{
  // Writes only when the flag changes, so clearing a knob that was never marked adds no entry.
  if (isKnobBodyPaintedBelow(knob) != painted)
    knob.getProperties().set(bodyPaintedBelow, painted);
}

bool isKnobBodyPaintedBelow(const juce::Slider& knob)
{
  // A knob without the property reads false and draws its whole drawing.
  return (bool)knob.getProperties().getWithDefault(bodyPaintedBelow, false);
}

KnobLookAndFeel::~KnobLookAndFeel() = default;

void KnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
  if (!isKnobBodyPaintedBelow(slider))
    drawKnobBody(g, x, y, width, height, rotaryStartAngle, rotaryEndAngle);
  drawKnobTop(g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
}

SilverLookAndFeel::~SilverLookAndFeel() = default;

void SilverLookAndFeel::drawKnobBody(juce::Graphics& g, int x, int y, int width, int height, float rotaryStartAngle,
                                     float rotaryEndAngle)
{
  // The body does not depend on the value, so sliderPos is 0 and the pointer angle goes unused.
  const KnobGeometry k(x, y, width, height, 0.0f, rotaryStartAngle, rotaryEndAngle);
  drawScale(g, k, getUIPalette().silverScale, width > 75);

  g.setColour(juce::Colours::black.withAlpha(0.38f));
  g.fillEllipse(k.circle(k.r, 3.0f));

  drawKnurls(g, k, 48, 0.9f, 2.2f, 0.1f);

  auto skirt = gradient(0xFF4B4036, {k.cx, k.cy - k.r}, 0xFF120E0B, {k.cx, k.cy + k.r});
  skirt.addColour(0.45, juce::Colour(0xFF241C15));
  g.setGradientFill(skirt);
  g.fillEllipse(k.circle(k.r));
  g.setColour(juce::Colour(0xFF0A0806));
  g.drawEllipse(k.circle(k.r), 1.4f);

  // The cap radius is 0.76 r, the same factor drawKnobTop uses, so the pointer ends inside the
  // cap. For r = 25 the cap is 19 px and the pointer 17.48 px.
  const float c = 0.76f * k.r;
  auto cap = gradient(0xFF6B5A48, {k.cx - 0.35f * c, k.cy - 0.45f * c}, 0xFF2C231B,
                      {k.cx + 0.5f * c, k.cy + 0.55f * c});
  cap.addColour(0.55, juce::Colour(0xFF463A2F));
  g.setGradientFill(cap);
  g.fillEllipse(k.circle(c));
  g.setColour(juce::Colours::black.withAlpha(0.45f));
  g.drawEllipse(k.circle(c), 1.0f);

  g.setColour(juce::Colours::white.withAlpha(0.13f));
  g.fillEllipse(k.cx - 0.55f * c, k.cy - 0.62f * c, 0.75f * c, 0.4f * c);
}

void SilverLookAndFeel::drawKnobTop(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle)
{
  const KnobGeometry k(x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
  drawKnobPointer(g, k, juce::Colour(0xFFF3E6C8), 0.92f * (0.76f * k.r), 3.2f, 4.4f);
}

ChromeLookAndFeel::~ChromeLookAndFeel() = default;

void ChromeLookAndFeel::drawKnobBody(juce::Graphics& g, int x, int y, int width, int height, float rotaryStartAngle,
                                     float rotaryEndAngle)
{
  const KnobGeometry k(x, y, width, height, 0.0f, rotaryStartAngle, rotaryEndAngle);
  drawScale(g, k, getUIPalette().chromeScale, true);

  g.setColour(juce::Colours::black.withAlpha(0.4f));
  g.fillEllipse(k.circle(k.r, 3.5f));

  drawKnurls(g, k, 60, 0.93f, 1.8f, 0.16f);

  auto skirt = gradient(0xFFF4F5F7, {k.cx, k.cy - k.r}, 0xFF565A61, {k.cx, k.cy + k.r});
  skirt.addColour(0.3, juce::Colour(0xFFC9CCD1));
  skirt.addColour(0.62, juce::Colour(0xFF92969E));
  skirt.addColour(0.85, juce::Colour(0xFF6D7178));
  g.setGradientFill(skirt);
  g.fillEllipse(k.circle(k.r));
  g.setColour(juce::Colour(0xFF2C2E33));
  g.drawEllipse(k.circle(k.r), 1.4f);

  {
    // A fixed seed, so every paint brushes the same lines.
    juce::Graphics::ScopedSaveState clip(g);
    juce::Path skirtPath;
    skirtPath.addEllipse(k.circle(k.r));
    g.reduceClipRegion(skirtPath);
    juce::Random random(1234);
    for (int i = 0; i < 90; ++i)
    {
      // Line positions span the skirt's width; the clip set just above keeps them inside the
      // circle. The saved state restores the clip at the block's end, so the cap is not clipped.
      const int lineX = (int) (k.cx - k.r + 2.0f * k.r * random.nextFloat());
      g.setColour((random.nextBool() ? juce::Colours::white : juce::Colours::black).withAlpha(0.045f));
      g.drawVerticalLine(lineX, k.cy - k.r, k.cy + k.r);
    }
  }

  const float c = 0.8f * k.r;
  auto cap = gradient(0xFFF7F8FA, {k.cx - 0.4f * c, k.cy - 0.5f * c}, 0xFF83878F, {k.cx + 0.55f * c, k.cy + 0.6f * c});
  cap.addColour(0.5, juce::Colour(0xFFC4C7CC));
  g.setGradientFill(cap);
  g.fillEllipse(k.circle(c));

  {
    juce::Graphics::ScopedSaveState clip(g);
    juce::Path capPath;
    capPath.addEllipse(k.circle(c));
    g.reduceClipRegion(capPath);
    // Rings every 2.5 px up to the cap's radius, each dark ring paired with a light one offset 0.8
    // px down and right. For c = 20 that gives seven pairs, from 2.5 to 17.5.
    for (float q = 2.5f; q < c; q += 2.5f)
    {
      g.setColour(juce::Colours::black.withAlpha(0.05f));
      g.drawEllipse(k.circle(q), 0.8f);
      g.setColour(juce::Colours::white.withAlpha(0.05f));
      g.drawEllipse(k.circle(q).translated(0.8f, 0.8f), 0.8f);
    }
    // A white sheen fades from the cap's upper left to transparent just past its centre, within
    // the cap's clip.
    g.setGradientFill(juce::ColourGradient(juce::Colours::white.withAlpha(0.34f), k.cx - c, k.cy - c,
                                           juce::Colours::white.withAlpha(0.0f), k.cx + 0.3f * c, k.cy + 0.2f * c,
                                           false));
    g.fillEllipse(k.circle(c));
  }

  g.setColour(juce::Colour(0xFF3A3D42).withAlpha(0.8f));
  g.drawEllipse(k.circle(c), 1.0f);
}

void ChromeLookAndFeel::drawKnobTop(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle)
{
  const KnobGeometry k(x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle);
  // The pointer reaches 94% of the cap's 0.8 r radius. The dark hub and its small highlight drawn
  // next cover the pointer's root at the centre.
  drawKnobPointer(g, k, juce::Colour(0xFF141518), 0.94f * (0.8f * k.r), 3.4f, 4.6f);

  g.setColour(juce::Colour(0xFF2E3036));
  g.fillEllipse(k.circle(3.0f));
  g.setColour(juce::Colours::white.withAlpha(0.5f));
  g.fillEllipse(k.cx - 1.4f, k.cy - 1.8f, 2.2f, 1.6f);
}
