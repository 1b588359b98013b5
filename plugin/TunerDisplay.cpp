/*
 * Turns a detected pitch in Hz into a note reading and paints the tuner panel from it. readTuner
 * maps the frequency to the nearest equal-tempered note and its cents offset, and the text and
 * colour helpers format that reading. drawTunerPanel calls readTuner once per paint and draws the
 * note, the frequency, a ±50-cent scale and a needle. The caller owns smoothedCents, which carries
 * the needle's eased position from one paint to the next.
 */
#include "plugin/TunerDisplay.h"

#include <cmath>

namespace
{
const juce::Colour panelColour(0xFF1B1B1E);
const juce::Colour cream(0xFFF2EBD8);
const juce::Colour red(0xFFE05252);
const juce::Colour inTuneGreen(0xFF7ED492);
const juce::Colour amber(0xFFF0C05A);
const juce::Colour lightGrey(0xFFBBBBBB);
const juce::Colour midGrey(0xFF888888);
const juce::Colour darkGrey(0xFF666666);

void drawCentred(juce::Graphics& g, const juce::String& text, float x, float y, float w, float h)
{
  g.drawText(text, juce::Rectangle<float>(x, y, w, h), juce::Justification::centred, false);
}
} // namespace

TunerReading readTuner(float hz)
{
  TunerReading reading;
  reading.noteText = "--";
  // An infinite pitch would make the note number overflow an int.
  if (!(hz > 0.0f) || !std::isfinite(hz))
    return reading;

  static const char* const noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // Note number with A4 = 440 Hz as 69. For example, 82.41 Hz gives about 40.0, so n = 40, the
  // name index is 4 ("E") and the octave is 40 / 12 - 1 = 2, giving "E2". Cents then lie within
  // ±50 of n.
  const float semitones = 12.0f * std::log2(hz / 440.0f) + 69.0f;
  const int n = (int)std::round(semitones); // halves away from zero
  reading.hasPitch = true;
  reading.noteNumber = n;
  reading.cents = (semitones - (float)n) * 100.0f;
  // The double modulo keeps the name index in 0..11 even when n is negative.
  reading.noteText = juce::String(noteNames[((n % 12) + 12) % 12]) + juce::String(n / 12 - 1);
  // Uses the same 6-cent limit as the green band in tunerNeedleColour.
  reading.inTune = std::abs(reading.cents) < 6.0f;
  return reading;
}

juce::String tunerFrequencyText(const TunerReading& reading, float hz)
{
  return reading.hasPitch ? juce::String(hz, 1) + " Hz" : juce::String("no signal");
}

juce::String tunerCentsText(float cents)
{
  // The sign comes from the unrounded value, so 0.3 prints "+0 cents".
  return (cents >= 0.0f ? "+" : "") + juce::String((int)std::lround(cents)) + " cents";
}

juce::Colour tunerNeedleColour(float cents)
{
  const float distance = std::abs(cents);
  return distance < 6.0f ? inTuneGreen : distance < 15.0f ? amber : red;
}

void drawTunerPanel(juce::Graphics& g, juce::Rectangle<float> area, float hz, float& smoothedCents)
{
  const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
  // x0 is the left end of the 540-pixel cents scale and m is its baseline. Every position is a
  // fixed offset from the area's corner and is not scaled to the area's size.
  const float x0 = x + 330.0f;
  const float m = y + 152.0f;

  g.setColour(panelColour);
  g.fillRoundedRectangle(area, 10.0f);
  g.setColour(juce::Colours::white.withAlpha(0.25f));
  g.drawRoundedRectangle(area, 10.0f, 1.2f);

  g.setFont(juce::Font(13.0f, juce::Font::bold));
  g.setColour(cream);
  g.drawText("TUNER", juce::Rectangle<float>(x + 16, y + 10, 120, 18), juce::Justification::centredLeft, false);
  g.setColour(red);
  g.drawText("OUTPUT MUTED", juce::Rectangle<float>(x + w - 176, y + 10, 160, 18), juce::Justification::centredRight,
             false);

  const TunerReading reading = readTuner(hz);
  // Moves 60% of the way toward the new reading on each paint. Without a pitch, the last position
  // is kept for the next paint.
  if (reading.hasPitch)
    smoothedCents += (reading.cents - smoothedCents) * 0.6f;

  g.setFont(juce::Font(96.0f, juce::Font::bold));
  g.setColour(!reading.hasPitch ? darkGrey : reading.inTune ? inTuneGreen : cream);
  drawCentred(g, reading.noteText, x + 20, y + 52, 250, 120);

  g.setFont(juce::Font(16.0f, juce::Font::plain));
  g.setColour(lightGrey);
  drawCentred(g, tunerFrequencyText(reading, hz), x + 20, y + 178, 250, 22);

  // Cents scale.
  const auto tickX = [x0](int cents) { return x0 + 270.0f + (float)cents / 50.0f * 270.0f; };
  g.setColour(juce::Colours::white.withAlpha(0.5f));
  // tickX maps -50..+50 cents onto x0..x0 + 540, at 5.4 px per cent, so +10 cents lands at x0 +
  // 324.
  g.drawHorizontalLine((int)m, x0, x0 + 540.0f);
  for (int i = -50; i <= 50; i += 10)
  {
    const bool centre = i == 0, end = i == -50 || i == 50;
    const float length = centre ? 14.0f : end ? 10.0f : 6.0f;
    g.setColour(juce::Colours::white.withAlpha(centre ? 0.9f : 0.45f));
    g.drawVerticalLine((int)tickX(i), m - length, m);
  }
  g.setFont(juce::Font(11.0f, juce::Font::bold));
  g.setColour(lightGrey);
  for (int i : {-50, 0, 50})
    drawCentred(g, (i > 0 ? "+" : "") + juce::String(i), tickX(i) - 15, m + 4, 30, 12);

  if (reading.hasPitch)
  {
    // Pins the needle to the scale's ends when smoothedCents lies outside ±50, such as a starting
    // value passed in by the caller.
    const float s = smoothedCents < -50.0f ? -270.0f : smoothedCents > 50.0f ? 270.0f : smoothedCents / 50.0f * 270.0f;
    const float u = x0 + 270.0f + s;
    // The colour and the cents text follow the raw reading, not the smoothed needle position.
    const juce::Colour colour = tunerNeedleColour(reading.cents);
    g.setColour(colour);
    g.drawLine(u, m, u, m - 62.0f, 3.5f);
    g.fillEllipse(u - 4.0f, m - 4.0f, 8.0f, 8.0f);

    g.setFont(juce::Font(15.0f, juce::Font::bold));
    drawCentred(g, tunerCentsText(reading.cents), x0, y + 178, 540, 18);
  }
  else
  {
    g.setFont(juce::Font(14.0f, juce::Font::plain));
    g.setColour(midGrey);
    drawCentred(g, "play a string", x0, y + 178, 540, 18);
  }

  g.setFont(juce::Font(13.0f, juce::Font::bold));
  g.setColour(juce::Colours::white.withAlpha(0.45f));
  // A fixed legend that does not depend on the detected note.
  drawCentred(g, "E2      A2      D3      G3      B3      E4", x, y + h - 34, w, 16);
}
