#pragma once

#include <juce_graphics/juce_graphics.h>

// What the tuner shows for one pitch: the nearest equal-tempered note (A4 =
// 440 Hz) with its octave, and the distance from it in cents.
struct TunerReading
{
  bool hasPitch = false;
  int noteNumber = 0;    // MIDI note number, 69 for A4
  float cents = 0.0f;    // -50 ... +50 from noteNumber; 0 without a pitch
  juce::String noteText; // "A4", "C#3", or "--" without a pitch
  bool inTune = false;   // |cents| < 6
};

// A reading for hz; hz of 0 or less, or not finite, is no pitch.
TunerReading readTuner(float hz);

// The lettering under the note and under the scale: "440.0 Hz" or "no signal";
// "+3 cents", "-12 cents", "+0 cents" (a plus sign for cents >= 0 only, so
// -0.4 cents reads "0 cents").
juce::String tunerFrequencyText(const TunerReading& reading, float hz);
juce::String tunerCentsText(float cents);

// The needle's colour for a distance in cents: green in tune, amber near, red far.
juce::Colour tunerNeedleColour(float cents);

// Draws the chromatic tuner into area for the pitch hz (0 or less: none) and
// moves smoothedCents, the needle's position, 60 % of the way to this paint's
// cents when there is a pitch.
//
// Threading: message thread only.
void drawTunerPanel(juce::Graphics& g, juce::Rectangle<float> area, float hz, float& smoothedCents);
