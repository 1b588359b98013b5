#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's two knob drawings over a common scale of eleven ticks.
//
// Threading: message thread only (the framework calls drawRotarySlider while
// painting). Neither look keeps state between paints, so two paints of the
// same knob give the same pixels.
//
// Each drawing is a body (scale, numbers, skirt, cap: everything that does not
// move with the value) and a top (the pointer and what lies over it). A
// knob's parent may paint the body itself, from an image it keeps, and mark the
// knob with setKnobBodyPaintedBelow; the knob then draws only its top, and the
// pixels are the same as those of the whole drawing.

void setKnobBodyPaintedBelow(juce::Slider& knob, bool painted);
bool isKnobBodyPaintedBelow(const juce::Slider& knob);

// What the two looks share: a knob drawn as its body, then its top.
class KnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
  ~KnobLookAndFeel() override;

  // The body unless the parent painted it (see setKnobBodyPaintedBelow), then the top.
  void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                        float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

  virtual void drawKnobBody(juce::Graphics& g, int x, int y, int width, int height, float rotaryStartAngle,
                            float rotaryEndAngle) = 0;
  virtual void drawKnobTop(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle) = 0;
};

// A dark knurled knob with a warm cap: the window's look, and so that of the
// editor's upper row of knobs (kEditorKnobs). Draws the "0" and "10" numbers
// only on knobs wider than 75 px.
class SilverLookAndFeel : public KnobLookAndFeel
{
public:
  ~SilverLookAndFeel() override;

  void drawKnobBody(juce::Graphics& g, int x, int y, int width, int height, float rotaryStartAngle,
                    float rotaryEndAngle) override;
  void drawKnobTop(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                   float rotaryEndAngle) override;
};

// A bright brushed-metal knob: the editor's lower row of knobs (kEditorKnobs).
class ChromeLookAndFeel : public KnobLookAndFeel
{
public:
  ~ChromeLookAndFeel() override;

  void drawKnobBody(juce::Graphics& g, int x, int y, int width, int height, float rotaryStartAngle,
                    float rotaryEndAngle) override;
  void drawKnobTop(juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                   float rotaryEndAngle) override;
};
