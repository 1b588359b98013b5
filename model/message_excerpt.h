#pragma once
// What a message quotes of a file: a name, a version, a number's text, a key.
// Refusals are shown to the user (the plug-in's editor paints the last one on
// every repaint) and written to logs, so a value of a file is quoted by its
// start only: a 100 MB architecture name must not make a 100 MB message.
//
// Quoted text is always well-formed UTF-8. String values the JSON parser
// returns are, but the token a parse error quotes is the file's own bytes up
// to where the parser stopped (only bytes below 0x20 are escaped, as
// "<U+001F>"), so it can hold any byte; an ill-formed sequence is shown as
// U+FFFD, the replacement character, one for each maximal subpart (the
// Unicode standard's practice). Control characters are kept.

#include <cstddef>
#include <string>
#include <string_view>

namespace zyl
{

// Bytes of a value of a file that a message quotes; real names, versions and
// numbers are far shorter.
inline constexpr std::size_t kMaxExcerptBytes = 64;

// U+FFFD in UTF-8: what stands in a message for bytes that are not UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Whether the text is well-formed UTF-8 (Table 3-7 of the Unicode standard:
// no overlong forms, surrogates, code points beyond U+10FFFF or cut
// sequences). A NUL byte is well-formed.
bool is_well_formed_utf8(std::string_view text);

// The text with each maximal subpart of an ill-formed sequence replaced by
// U+FFFD; well-formed text comes back byte for byte.
std::string well_formed_utf8(std::string_view text);

// The text itself when it has at most max_bytes bytes and no NUL. Otherwise
// its bytes up to max_bytes or up to the first NUL (a message is a C string
// to whoever reads it: the text after a NUL would be lost unmarked), less a
// character cut off there, and "... (<size> bytes)". Ill-formed bytes become
// U+FFFD (so an excerpt can hold up to three times max_bytes before its mark).
std::string excerpt(std::string_view text, std::size_t max_bytes = kMaxExcerptBytes);

// The JSON library's error text with the text of the file it quotes (the
// token after "last read: '" of a parse error, or after "number overflow
// parsing '") cut to an excerpt; the rest of its text unchanged.
std::string json_error_excerpt(std::string_view library_text);

} // namespace zyl
