#pragma once
// Messages of the runtime, the standard library and the framework's own
// readers, made the plug-in's text.
//
// The framework's UTF-8 conversion trusts its input: it sizes its copy from a
// decoding that reads a lone continuation byte, or a lead byte that no
// continuation byte follows (C0, E0, F0), as the end of the text, then copies
// every byte up to the NUL, past the end of the block it sized. Its own check
// (CharPointer_UTF8::isValidString) passes overlong forms such as C0 80, which
// decode to that same end. A message can quote a file's own bytes (the token
// a parse error stopped in), so every message becomes a juce::String here.

#include <string_view>

#include <juce_core/juce_core.h>

// Well-formed UTF-8 byte for byte; each maximal subpart of an ill-formed
// sequence shown as U+FFFD, the replacement character. The text ends at a
// NUL, as a juce::String does.
juce::String messageText(std::string_view utf8);
