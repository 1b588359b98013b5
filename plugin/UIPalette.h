#pragma once

#include <juce_graphics/juce_graphics.h>

// One colour theme of the editor.
//
// Threading: message thread only. The theme is chosen once per process from
// the environment variable "ZYL_PALETTE" and never changes afterwards.
struct UIPalette
{
  juce::Colour headerBar;     // the 54-pixel header band
  juce::Colour upperTop;      // upper panel gradient at y 54
  juce::Colour upperBottom;   // upper panel gradient at y 480
  juce::Colour lowerTop;      // lower panel gradient at y 480
  juce::Colour lowerBottom;   // lower panel gradient at the bottom
  juce::Colour divider;       // the line at y 480
  juce::Colour plateActive;   // a plate with something loaded, and the EQ plate
  juce::Colour plateIdle;     // a plate with nothing loaded
  juce::Colour well;          // status plate and meter backgrounds
  juce::Colour buttonFace;    // the six text buttons
  juce::Colour textPrimary;   // title, headings, name bars, upper captions
  juce::Colour textSecondary; // lower captions and footer lettering
  juce::Colour silverScale;   // scale of the silver knobs
  juce::Colour chromeScale;   // scale of the chrome knobs
};

// The number of themes: the table in UIPalette.cpp, the tests and
// scripts/bench.sh (which reads the number from this line) all follow it.
constexpr int kUIPaletteCount = 5;
constexpr int kDefaultUIPalette = 2;

// The theme's index, 0 to 4, fixed on the first call: "ZYL_PALETTE" read with
// getenv and converted with atoi; unset, negative or above 4 gives 2, so a text
// that is not a number gives 0.
int getUIPaletteIndex();

// The theme in use; every drawing asks for it anew.
const UIPalette& getUIPalette();

// The index that a value of "ZYL_PALETTE" selects (nullptr: unset).
int uiPaletteIndexFor(const char* value);

// The theme at an index, 0 to kUIPaletteCount - 1.
const UIPalette& uiPaletteAt(int index);
