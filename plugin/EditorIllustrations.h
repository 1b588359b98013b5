#pragma once

#include <juce_graphics/juce_graphics.h>

// The amplifier head and the speaker cabinet with its microphone that the
// editor paints in normal mode. They show no state: the knobs on the amplifier
// are pictures, not controls. Every texture comes from a generator with a fixed
// seed, restarted on each call, so every paint gives the same picture.
//
// Threading: message thread only (any thread that owns the Graphics).
void drawAmpIllustration(juce::Graphics& g, juce::Rectangle<float> area);
void drawCabIllustration(juce::Graphics& g, juce::Rectangle<float> area);
