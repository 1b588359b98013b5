#pragma once
// Reading a saved-state block: the framework's XML-in-binary wrapper (the
// "VC2!" magic, a little-endian text length, the UTF-8 text and a zero byte),
// checked before the framework's XML parser sees any of it.
//
// The parser trusts its input: a text that ends inside a multi-byte UTF-8
// sequence makes it read past the end of the block, and a text cut short
// parses as a partial tree without an error. So the block is taken only when
// its declared length lies inside it, the text is valid UTF-8 ended by the zero
// byte within the block, every entity or character reference in it is closed
// by ';', it declares no document type and holds no processing instruction
// but the XML declaration at its start, and the document parses completely.
//
// Threading: plain functions; any thread.

#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

namespace state_block
{

// True when the bytes are valid UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF, and no zero byte.
bool isValidUtf8(const char* text, size_t length);

// The XML text of a well-formed wrapper, or nothing.
std::optional<juce::String> xmlText(const void* data, int sizeInBytes);

// The document element of a block whose wrapper is well formed and whose text
// (its references closed, no document type) parses without any error up to
// the root element's end; otherwise nullptr.
std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes);

} // namespace state_block
