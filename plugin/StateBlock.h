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
// The parser also recurses once per level of nesting, and it and the value
// tree built from its result take time quadratic in some sizes. So before it
// runs, one pass over the text follows the document as the parser would (its
// markup, quoted values, comments and CDATA sections) and takes it only within
// the bounds below, which lie far above the plug-in's own state (two levels,
// ten elements, twenty attributes, some 1 KB with its two paths).
//
// Threading: plain functions; any thread.

#include <cstddef>
#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

namespace state_block
{

// Text of the document, in bytes, and of the document the next save writes
// from it (which escapes characters that this one may hold plainly, so that a
// state taken is always taken again once saved). Everything the parser does
// is bounded by it; the plug-in's state is about 1 KB, plus two paths of at
// most some 25 KB each even with every character escaped.
inline constexpr std::size_t kMaxTextBytes = 256 * 1024;

// Levels of nested elements, the document element being the first. The
// parser, the value tree and its destruction recurse once per level (about
// 320 bytes of stack each, so some 1600 levels overflow a 512 KB stack), and
// destroying the tree takes time quadratic in its depth.
inline constexpr int kMaxDepth = 32;

// Elements in the document, each CDATA section counted as one (the parser
// keeps it as a text element). Each costs a few allocations and a few hundred
// bytes in the parser's tree and again in the value tree.
inline constexpr int kMaxElements = 1024;

// Attributes in the document. Writing the state again sets each one by
// searching the element's earlier ones (quadratic in an element's count), and
// each new name is inserted into the framework's global sorted string pool.
inline constexpr int kMaxAttributes = 1024;

// One attribute value as the next save writes it, in bytes: each character
// the framework's writer escapes counted as its reference, each beyond ASCII
// as ten bytes, and each reference in the text as the longer of that and its
// own text, so that the bound holds on the text the parser reads too. The
// parser appends what each reference stands for to the value after measuring
// the value again, so a value costs time quadratic in its references (16
// thousand of them take some 10 ms). A path of 4096 bytes with every character
// escaped takes at most 25 KB.
inline constexpr std::size_t kMaxValueBytes = 64 * 1024;

// What restoring a state and saving it again may add to it, for the bounds to
// keep room for, so that every state taken is taken again once saved. The
// framework's parameter tree keeps a child <PARAM id="..." value="..."/> of
// the document element for each parameter: the restore appends one for each
// of `parameterIds` that no child has as its "id", gives a child of such an id
// a "value" if it has none, and may write a value again as a number (at most
// kMaxNumberBytes). The save then sets each of `pathAttributes` on the
// document element to the value it read or to a path of at most kMaxPathBytes.
struct NextSave
{
  const char* const* parameterIds = nullptr;
  std::size_t parameterCount = 0;
  const char* const* pathAttributes = nullptr;
  std::size_t pathCount = 0;
};

// The framework writes a float parameter's value in at most 23 characters
// ("-0.00001234567890123456").
inline constexpr std::size_t kMaxNumberBytes = 24;

// A path the system opens has at most 4096 bytes (PATH_MAX); the next save
// writes each in at most six ("&quot;").
inline constexpr std::size_t kMaxPathBytes = 4096;

// True when the bytes are valid UTF-8: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing above U+10FFFF, and no zero byte.
bool isValidUtf8(const char* text, size_t length);

// The XML text of a well-formed wrapper holding at most kMaxTextBytes of it,
// or nothing.
std::optional<juce::String> xmlText(const void* data, int sizeInBytes);

// Whether the text is one document element, in markup the scan follows as the
// parser reads it, within kMaxDepth, kMaxElements, kMaxAttributes and
// kMaxValueBytes and written again within kMaxTextBytes, with no binary
// ("base64:") attribute; the counts, and the text written again, include what
// `next` adds. Names and the white space between markup must be ASCII: the
// parser's reading of other letters and spaces depends on the locale, and
// markup that the scan and the parser read apart could hide a deep document
// from the scan.
bool structureWithinBounds(const char* text, size_t length, const NextSave& next = {});

// The document element of a block whose wrapper is well formed and whose text
// (its references closed, no document type, its structure within the bounds
// with what `next` adds) parses without any error up to the root element's
// end; otherwise nullptr.
std::unique_ptr<juce::XmlElement> parse(const void* data, int sizeInBytes, const NextSave& next = {});

} // namespace state_block
