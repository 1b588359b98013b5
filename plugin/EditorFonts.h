#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's fonts: the default sans-serif face at a height and a style
// (plain, bold, or bold and italic). Where the system's face names its slanted
// bold "Bold Oblique" rather than "Bold Italic" (DejaVu Sans on Linux), that
// face is used, so bold italic lettering does not fall back to the upright
// regular face.
//
// Threading: message thread only.
juce::Font editorFont(float height, int styleFlags);
