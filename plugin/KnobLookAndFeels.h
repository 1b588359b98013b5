#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's two knob drawings over a common scale of eleven ticks.
//
// Threading: message thread only (the framework calls drawRotarySlider while
// painting). Neither look keeps state between paints, so two paints of the
// same knob give the same pixels.

// A dark knurled knob with a warm cap: the window's look, and its IN, GATE and
// OUT knobs. Draws the "0" and "10" numbers only on knobs wider than 75 px.
class SilverLookAndFeel : public juce::LookAndFeel_V4
{
public:
  ~SilverLookAndFeel() override;

  void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};

// A bright brushed-metal knob: BASS, MIDDLE, TREBLE, PRESENCE and VOLUME.
class ChromeLookAndFeel : public juce::LookAndFeel_V4
{
public:
  ~ChromeLookAndFeel() override;

  void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;
};
