#pragma once
// What a message quotes of a file: a name, a version, a number's text, a key.
// Refusals are shown to the user (the plug-in's editor paints the last one on
// every repaint) and written to logs, so a value of a file is quoted by its
// start only: a 100 MB architecture name must not make a 100 MB message.

#include <cstddef>
#include <string>
#include <string_view>

namespace zyl
{

// Bytes of a value of a file that a message quotes; real names, versions and
// numbers are far shorter.
inline constexpr std::size_t kMaxExcerptBytes = 64;

// The text itself when it has at most max_bytes bytes. Otherwise its first
// max_bytes bytes, less the start of a UTF-8 character cut off there, and
// "... (<size> bytes)". Nothing is escaped: the values quoted come from the
// JSON parser, which admits only valid UTF-8 in strings and escapes control
// bytes in the text it quotes.
std::string excerpt(std::string_view text, std::size_t max_bytes = kMaxExcerptBytes);

// The JSON library's error text with the text of the file it quotes (the
// token after "last read: '" of a parse error, or after "number overflow
// parsing '") cut to an excerpt; the rest of its text unchanged.
std::string json_error_excerpt(std::string_view library_text);

} // namespace zyl
