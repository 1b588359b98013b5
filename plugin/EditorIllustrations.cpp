/*
 * Paints two fixed pictures, an amplifier head with a gold panel of pointer-only knobs and a
 * speaker cabinet with a grille cloth and a microphone on a stand, each sized from the rectangle
 * it is given and then built up from gradients, specks, woven cloth and metal caps at fixed pixel
 * offsets. The helpers keep no state between calls. Each texture loop seeds its own juce::Random
 * with a constant, so every call draws the same specks and streaks. Textures are clipped through
 * ScopedClip, which puts back the previous clip when its block ends.
 */
#include "plugin/EditorIllustrations.h"

#include "plugin/EditorFonts.h"

#include <cmath>

namespace
{
using juce::Colour;
using juce::ColourGradient;
using juce::Graphics;
using juce::Rectangle;

// A clip covers the rectangle rounded to whole pixels and lasts for one step.
struct ScopedClip
{
  // The saved state is a member, so it is made before the body reduces the clip, and its
  // destruction restores the clip that was in force before.
  ScopedClip(Graphics& g, Rectangle<float> r) : state(g) { g.reduceClipRegion(r.toNearestInt()); }
  Graphics::ScopedSaveState state;
};

// Sizes found by subtraction go negative when the area is small; they are clamped to zero so the
// rectangle stays empty. For example, bw - 8 with bw of 5 gives -3, which becomes 0.
Rectangle<float> nonNegative(float x, float y, float w, float h)
{
  return {x, y, juce::jmax(0.0f, w), juce::jmax(0.0f, h)};
}

// Scattered light and dark specks over r (the tolex of both boxes).
void sprinkleGrain(Graphics& g, Rectangle<float> r, juce::int64 seed, int count)
{
  // The clip keeps specks that start near the right or bottom edge, up to 2.2 px wide, from
  // spilling past r.
  ScopedClip clip(g, r);
  juce::Random random(seed);
  for (int i = 0; i < count; ++i)
  {
    // Each speck takes five draws from the generator in this order, so the same seed gives the
    // same picture. Alpha runs from 0.02 to 0.05 and the side from 0.8 to 2.2 px.
    const float fx = random.nextFloat();
    const float fy = random.nextFloat();
    const float fs = random.nextFloat();
    const bool light = random.nextBool();
    const float fa = random.nextFloat();
    g.setColour((light ? juce::Colours::white : juce::Colours::black).withAlpha((0.6f * fa + 0.4f) * 0.05f));
    const float side = 1.4f * fs + 0.8f;
    g.fillRect(r.getX() + fx * r.getWidth(), r.getY() + fy * r.getHeight(), side, side);
  }
}

// Grille cloth: a fill, a two-coloured thread lattice every 3 px, a sheen and a frame.
void weaveCloth(Graphics& g, Rectangle<float> r, Colour base, Colour threadA, Colour threadB)
{
  g.setColour(base);
  g.fillRect(r);

  ScopedClip clip(g, r);
  const Colour verticalA = threadA.withAlpha(0.2f), verticalB = threadB.withAlpha(0.2f);
  for (float x = r.getX(); x < r.getRight(); x += 3.0f)
  {
    // Truncation puts each thread pair on whole pixels. The second line of the last pair may fall
    // past the right edge, and the clip cuts it off.
    const int px = (int)x;
    g.setColour(verticalA);
    g.drawVerticalLine(px, r.getY(), r.getBottom());
    g.setColour(verticalB);
    g.drawVerticalLine(px + 1, r.getY(), r.getBottom());
  }
  const Colour horizontalA = threadA.withAlpha(0.13f), horizontalB = threadB.withAlpha(0.13f);
  for (float y = r.getY(); y < r.getBottom(); y += 3.0f)
  {
    const int py = (int)y;
    g.setColour(horizontalA);
    g.drawHorizontalLine(py, r.getX(), r.getRight());
    g.setColour(horizontalB);
    g.drawHorizontalLine(py + 1, r.getX(), r.getRight());
  }

  // The sheen fades from 10% white at the top-left to clear at the bottom-right, drawn over the
  // lattice.
  g.setGradientFill(ColourGradient(juce::Colours::white.withAlpha(0.1f), r.getX(), r.getY(),
                                   juce::Colours::white.withAlpha(0.0f), r.getRight(), r.getBottom(), false));
  g.fillRect(r);
  g.setColour(juce::Colours::black.withAlpha(0.35f));
  g.drawRect(r, 2.0f);
}

// A 16 px metal cap on one corner of r (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right), rounded on its outer corner only, with a rivet.
void drawMetalCorner(Graphics& g, Rectangle<float> r, int corner)
{
  constexpr float size = 16.0f;
  const bool left = corner == 0 || corner == 2;
  const bool top = corner == 0 || corner == 1;
  // Only the flag that matches corner rounds a corner, with radius 8, half the cap's size. For
  // corner 3, the cap starts 16 px in from the right and bottom edges of r and has its
  // bottom-right corner rounded.
  const float x = left ? r.getX() : r.getRight() - size;
  const float y = top ? r.getY() : r.getBottom() - size;

  juce::Path piece;
  piece.addRoundedRectangle(x, y, size, size, 8.0f, 8.0f, corner == 0, corner == 1, corner == 2, corner == 3);
  g.setGradientFill(ColourGradient(Colour(0xFFC9CCD2), x, y, Colour(0xFF7E8288), x + size, y + size, false));
  g.fillPath(piece);

  g.setColour(Colour(0xFF3A3D42));
  g.fillEllipse(x + 8.0f - 1.3f, y + 8.0f - 1.3f, 2.6f, 2.6f);
}

void fillCircle(Graphics& g, float cx, float cy, float diameter)
{
  g.fillEllipse(cx - diameter / 2, cy - diameter / 2, diameter, diameter);
}
} // namespace

void drawAmpIllustration(Graphics& g, Rectangle<float> area)
{
  // Each knob's pointer is a fraction of its travel. The angle (pos * 1.5 - 0.75) * pi maps 0..1
  // to -135..+135 degrees from straight up. So 0.5 points up and 0.72 points 59.4 degrees to the
  // right.
  static const float pos[7] = {0.55f, 0.72f, 0.45f, 0.5f, 0.6f, 0.65f, 0.58f};
  static const char* const labels[7] = {"VOL", "GAIN", "BASS", "MID", "TREB", "MAST", "PRES"};

  const float aw = area.getWidth(), ah = area.getHeight();
  // The editor passes 440 x 210, which gives a body of 387.2 x 168 after insets of 26.4 and 21 px
  // on each side.
  const Rectangle<float> body = area.reduced(0.06f * aw, 0.1f * ah);
  const float bx = body.getX(), by = body.getY(), bw = body.getWidth(), bh = body.getHeight();
  const float cx = bx + bw / 2;

  g.setColour(juce::Colours::black.withAlpha(0.3f));
  g.fillEllipse(bx - 8, by + bh - 8, bw + 16, 22);

  // Handle and its mounts.
  g.setColour(Colour(0xFF241610));
  // The handle starts 9 px above the body's top, in the margin that the height inset leaves.
  g.fillRoundedRectangle(cx - 52, by - 9, 104, 15, 7);
  g.setColour(Colour(0xFF4A3220));
  g.fillRoundedRectangle(cx - 49.5f, by - 6.5f, 99, 10, 5);
  g.setColour(Colour(0xFF191919));
  g.fillRect(cx - 62, by - 3, 12.0f, 9.0f);
  g.fillRect(cx + 50, by - 3, 12.0f, 9.0f);

  // Tolex.
  ColourGradient tolex(Colour(0xFF82333D), 0, by, Colour(0xFF47141B), 0, by + bh, false);
  tolex.addColour(0.5, Colour(0xFF66222B));
  g.setGradientFill(tolex);
  g.fillRoundedRectangle(body, 9);
  sprinkleGrain(g, body, 777, 2600);
  g.setColour(Colour(0xFF2A0D11));
  g.drawRoundedRectangle(body, 9, 2);

  // Gold control panel in the top band.
  const float yb = by + 0.315f * bh;
  const Rectangle<float> panel = Rectangle<float>(bx, by, bw, 0.315f * bh).reduced(7, 7);
  const float px = panel.getX(), py = panel.getY(), pw = panel.getWidth(), ph = panel.getHeight();
  ColourGradient gold(Colour(0xFFE0BC77), 0, py, Colour(0xFFB78F45), 0, py + ph, false);
  gold.addColour(0.5, Colour(0xFFD3A95E));
  g.setGradientFill(gold);
  g.fillRoundedRectangle(panel, 4);
  {
    ScopedClip clip(g, panel);
    // There are 130 faint horizontal streaks with alpha from 0.05 to 0.10, kept inside the panel.
    juce::Random random(42);
    for (int i = 0; i < 130; ++i)
    {
      const float fy = random.nextFloat();
      const bool light = random.nextBool();
      const float fa = random.nextFloat();
      g.setColour((light ? juce::Colours::white : Colour(0xFF8A6A30)).withAlpha(0.05f * fa + 0.05f));
      g.drawHorizontalLine((int)(py + fy * ph), px, px + pw);
    }
  }

  g.setColour(Colour(0xFFE9CD8A));
  g.fillRect(nonNegative(bx + 4, yb - 2, bw - 8, 2));
  g.setColour(juce::Colours::black.withAlpha(0.35f));
  g.fillRect(nonNegative(bx + 4, yb, bw - 8, 2));

  // Seven fake knobs with their labels.
  const float s = pw / 9.4f;
  // The knobs stand at px + 4 + i * s for i from 1 to 7, and the lamp stands at 7.85 s from the
  // panel's left edge.
  const float yk = py + ph / 2 - 3;
  g.setFont(juce::Font(7.5f, juce::Font::bold));
  for (int i = 1; i <= 7; ++i)
  {
    const float kx = px + 4 + i * s;
    g.setColour(juce::Colours::black.withAlpha(0.35f));
    fillCircle(g, kx, yk + 1.5f, 17);

    g.setGradientFill(ColourGradient(Colour(0xFF4A3D33), kx, yk - 8.5f, Colour(0xFF17120E), kx, yk + 8.5f, false));
    fillCircle(g, kx, yk, 17);
    // The cap is 13.26 px, which is 0.78 of the 17 px knob. Its gradient offsets (2.55, 3.4, 4.25)
    // and the 5.27 px pointer are also fractions of 17.
    g.setGradientFill(ColourGradient(Colour(0xFF5D4F42), kx - 2.55f, yk - 3.4f, Colour(0xFF2A211A), kx + 3.4f,
                                     yk + 4.25f, false));
    fillCircle(g, kx, yk, 13.26f);

    const float angle = (pos[i - 1] * 1.5f - 0.75f) * juce::MathConstants<float>::pi;
    g.setColour(Colour(0xFFF3E6C8));
    // The y offset is minus the cosine because screen y grows downward, so an angle of 0 points
    // up.
    g.drawLine(kx, yk, kx + 5.27f * std::sin(angle), yk - 5.27f * std::cos(angle), 1.6f);

    g.setColour(Colour(0xFF4D3512));
    g.drawText(labels[i - 1], Rectangle<float>(kx - 13, py + ph - 11, 26, 9), juce::Justification::centred, false);
  }

  // Pilot lamp.
  const float lx = px + pw - 1.55f * s;
  g.setColour(Colour(0xFF6E5A28));
  fillCircle(g, lx, yk, 13);
  g.setGradientFill(ColourGradient(Colour(0xFFFF8A75), lx - 2, yk - 2, Colour(0xFFA31212), lx + 3, yk + 3, false));
  fillCircle(g, lx, yk, 9.6f);
  g.setColour(juce::Colours::white.withAlpha(0.75f));
  g.fillEllipse(lx - 2.6f, yk - 3, 2.6f, 2);

  g.setColour(Colour(0xFF503A10));
  // Going through editorFont lets bold italic find a slanted bold face that the system names Bold
  // Oblique.
  g.setFont(editorFont(15.0f, juce::Font::bold | juce::Font::italic));
  g.drawText("ZYL", Rectangle<float>(px + pw - 52, py + 3, 44, 18), juce::Justification::centredRight, false);

  // The cloth fills the lower 68.5% of the body, inset 11 px at the sides and 9 px at the top and
  // bottom.
  weaveCloth(g, nonNegative(bx + 11, yb + 9, bw - 22, bh - 0.315f * bh - 18), Colour(0xFF77572F), Colour(0xFFA87F47),
             Colour(0xFF453114));

  // The caps are drawn last, so they cover the tolex outline at the rounded corners.
  for (int corner = 0; corner < 4; ++corner)
    drawMetalCorner(g, body, corner);
}

void drawCabIllustration(Graphics& g, Rectangle<float> area)
{
  const float aw = area.getWidth(), ah = area.getHeight();
  // The cabinet is narrower than the amplifier: it is inset 12% of the width and 6% of the height
  // on each side.
  const Rectangle<float> box = area.reduced(0.12f * aw, 0.06f * ah);
  const float cx0 = box.getX(), cy0 = box.getY(), cw = box.getWidth(), ch = box.getHeight();

  g.setColour(juce::Colours::black.withAlpha(0.3f));
  g.fillEllipse(cx0 - 8, cy0 + ch - 8, cw + 16, 22);

  g.setGradientFill(ColourGradient(Colour(0xFF2B2B30), 0, cy0, Colour(0xFF121215), 0, cy0 + ch, false));
  g.fillRoundedRectangle(box, 9);
  sprinkleGrain(g, box, 999, 2200);

  g.setColour(Colour(0xFF050506));
  g.drawRoundedRectangle(box, 9, 2);
  g.setColour(Colour(0xFFD8C9A3).withAlpha(0.55f));
  g.drawRoundedRectangle(box.reduced(7, 7), 6, 1.4f);

  // The grille sits 13 px inside the box, just within the cream piping that is 7 px in.
  const Rectangle<float> grille = box.reduced(13, 13);
  const float gx = grille.getX(), gy = grille.getY(), gw = grille.getWidth(), gh = grille.getHeight();
  weaveCloth(g, grille, Colour(0xFF4C4741), Colour(0xFF8A8378), Colour(0xFF27241F));
  {
    ScopedClip clip(g, grille);
    // There are 1500 flecks of 1.6 px at 25% alpha, with the seed fixed at 7.
    juce::Random random(7);
    const Colour light = Colour(0xFF9A927F).withAlpha(0.25f), dark = Colour(0xFF1F1D1A).withAlpha(0.25f);
    for (int i = 0; i < 1500; ++i)
    {
      const float fx = random.nextFloat();
      const float fy = random.nextFloat();
      g.setColour(random.nextBool() ? light : dark);
      g.fillRect(gx + fx * gw, gy + fy * gh, 1.6f, 1.6f);
    }
  }

  // Badge.
  const Rectangle<float> badge(gx + 10, gy + 9, 46, 17);
  g.setColour(Colour(0xFF0D0D0F));
  g.fillRoundedRectangle(badge, 3);
  g.setColour(Colour(0xFFC9A86A));
  g.drawRoundedRectangle(badge, 3, 1);
  g.setFont(editorFont(10.0f, juce::Font::bold | juce::Font::italic));
  g.drawText("ZYL", badge, juce::Justification::centred, false);

  // Microphone on its stand in front of the grille.
  const float mx = gx + gw / 2, my = gy + gh / 2, yb = gy + gh;
  g.setColour(juce::Colours::black.withAlpha(0.35f));
  g.fillEllipse(mx - 26, yb - 10, 52, 9);
  g.setColour(Colour(0xFF1C1C20));
  // The stand runs from 16 px below the centre to 2 px above yb. It is clamped to zero height when
  // the grille is shorter than that.
  g.fillRect(nonNegative(mx - 2.2f, my + 16, 4.4f, yb - my - 18));

  juce::Path cable;
  cable.startNewSubPath(mx + 3, my + 20);
  // The cable leaves the stand on the right and ends 8 px above yb, 34 px to the right of the
  // stand.
  cable.cubicTo(mx + 26, my + 44, mx + 8, yb - 26, mx + 34, yb - 8);
  g.setColour(Colour(0xFF0C0C0E));
  g.strokePath(cable, juce::PathStrokeType(2.6f));

  ColourGradient metal(Colour(0xFF5A5E66), mx - 11, 0, Colour(0xFF26282D), mx + 11, 0, false);
  metal.addColour(0.35, Colour(0xFF8F939C));
  g.setGradientFill(metal);
  // The body spans my - 52 to my + 20. The darker head covers its top 30 px and gets a 3 px mesh,
  // clipped to the head.
  g.fillRoundedRectangle(mx - 11, my - 52, 22, 72, 9);

  const Rectangle<float> head(mx - 11, my - 52, 22, 30);
  g.setColour(Colour(0xFF33363C));
  g.fillRoundedRectangle(head, 9);
  {
    ScopedClip clip(g, head);
    g.setColour(juce::Colours::white.withAlpha(0.16f));
    for (float y = my - 50; y < my - 22; y += 3)
      g.drawHorizontalLine((int)y, head.getX(), head.getRight());
    for (float x = mx - 9; x < mx + 11; x += 3)
      g.drawVerticalLine((int)x, head.getY(), head.getBottom());
  }

  g.setColour(Colour(0xFF17181C));
  // Below the head come a dark collar at my - 23, a gold ring at my + 2 and a switch at my + 8.
  g.fillRect(mx - 11, my - 23, 22.0f, 3.0f);
  g.setColour(Colour(0xFFC9A86A).withAlpha(0.8f));
  g.fillRect(mx - 10, my + 2, 20.0f, 2.0f);
  g.setColour(Colour(0xFF101114));
  g.fillRoundedRectangle(mx - 3, my + 8, 6, 9, 2);
}
