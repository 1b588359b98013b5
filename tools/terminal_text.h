#pragma once
// Messages as the tools write them to a terminal. A message can quote a name
// from a file, and a JSON string can hold any control character: written as
// it is, an ESC starts one of the terminal's escape sequences and a CR
// overwrites the line. So each control character (C0, DEL and C1) is written
// as "\x" and two hex digits per byte of it, and bytes that are not UTF-8 as
// U+FFFD; the rest of the text is unchanged.

#include <cstddef>
#include <string>
#include <string_view>

#include "model/message_excerpt.h"

namespace zyl_tools
{

inline std::string terminal_text(std::string_view message)
{
  const std::string text = zyl::well_formed_utf8(message);
  std::string out;
  out.reserve(text.size());
  const auto escape = [&out](char c)
  {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F)
      escape(text[i]);
    // U+0080..U+009F; well-formed, so a continuation byte follows.
    else if (byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
    {
      escape(text[i]);
      escape(text[++i]);
    }
    else
      out += text[i];
  }
  return out;
}

} // namespace zyl_tools
