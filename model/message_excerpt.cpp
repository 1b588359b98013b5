#include "model/message_excerpt.h"

#include <algorithm>
#include <initializer_list>

#include <nlohmann/json.hpp>

namespace zyl
{
namespace
{
bool ends_with(std::string_view text, std::string_view end)
{
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The length of what follows the quoted token in the library's text: its
// closing quote, or that and the token the parser expected.
std::size_t quoted_token_end_length(std::string_view rest)
{
  using token = nlohmann::detail::lexer_base<nlohmann::json>::token_type;
  std::size_t longest = ends_with(rest, "'") ? 1 : 0;
  for (const token expected :
       {token::uninitialized, token::literal_true, token::literal_false, token::literal_null, token::value_string,
        token::value_unsigned, token::value_integer, token::value_float, token::begin_array, token::begin_object,
        token::end_array, token::end_object, token::name_separator, token::value_separator, token::parse_error,
        token::end_of_input, token::literal_or_value})
  {
    const std::string end =
      std::string("'; expected ") + nlohmann::detail::lexer_base<nlohmann::json>::token_type_name(expected);
    if (end.size() > longest && ends_with(rest, end))
      longest = end.size();
  }
  return longest;
}

// The character at the start of text, or the maximal subpart of an
// ill-formed sequence there (its lead byte and the continuation bytes that
// could still have followed it, at least one byte), after Table 3-7 of the
// Unicode standard.
struct Sequence
{
  std::size_t length;
  bool well_formed;
};

Sequence next_sequence(std::string_view text)
{
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80)
    return {1, true};
  std::size_t trailing = 0;
  // The range of the first continuation byte; the others take 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    trailing = 1;
  else if (lead >= 0xE0 && lead <= 0xEF)
  {
    trailing = 2;
    if (lead == 0xE0)
      low = 0xA0; // no overlong forms
    else if (lead == 0xED)
      high = 0x9F; // no surrogates
  }
  else if (lead >= 0xF0 && lead <= 0xF4)
  {
    trailing = 3;
    if (lead == 0xF0)
      low = 0x90;
    else if (lead == 0xF4)
      high = 0x8F; // nothing beyond U+10FFFF
  }
  else
    return {1, false}; // a continuation byte, C0, C1 or F5..FF
  for (std::size_t i = 1; i <= trailing; ++i)
  {
    if (i == text.size())
      return {i, false};
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < low || byte > high)
      return {i, false};
    low = 0x80;
    high = 0xBF;
  }
  return {trailing + 1, true};
}

// Appends text[0, limit) with ill-formed subparts replaced, leaving out a
// character that does not end by the limit; the next sequence is looked at
// whole, so a subpart cut by the limit is still replaced.
void append_well_formed(std::string& out, std::string_view text, std::size_t limit)
{
  std::size_t i = 0;
  while (i < limit)
  {
    const Sequence sequence = next_sequence(text.substr(i));
    if (sequence.well_formed)
    {
      if (i + sequence.length > limit)
        return;
      out.append(text.substr(i, sequence.length));
    }
    else
      out.append(kReplacementCharacter);
    i += sequence.length;
  }
}
} // namespace

bool is_well_formed_utf8(std::string_view text)
{
  for (std::size_t i = 0; i < text.size();)
  {
    const Sequence sequence = next_sequence(text.substr(i));
    if (!sequence.well_formed)
      return false;
    i += sequence.length;
  }
  return true;
}

std::string well_formed_utf8(std::string_view text)
{
  if (is_well_formed_utf8(text))
    return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  append_well_formed(out, text, text.size());
  return out;
}

std::string excerpt(std::string_view text, std::size_t max_bytes)
{
  std::size_t limit = std::min(text.size(), max_bytes);
  const std::size_t nul = text.substr(0, limit).find('\0');
  if (nul != std::string_view::npos)
    limit = nul;
  if (limit == text.size())
    return well_formed_utf8(text);
  std::string out;
  append_well_formed(out, text, limit);
  return out + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string json_error_excerpt(std::string_view library_text)
{
  for (const std::string_view marker : {std::string_view("; last read: '"), std::string_view("number overflow parsing '")})
  {
    const std::size_t at = library_text.find(marker);
    if (at == std::string_view::npos)
      continue;
    const std::size_t start = at + marker.size();
    const std::string_view rest = library_text.substr(start);
    const std::size_t token_size = rest.size() - quoted_token_end_length(rest);
    return well_formed_utf8(library_text.substr(0, start)) + excerpt(rest.substr(0, token_size)) +
           well_formed_utf8(rest.substr(token_size));
  }
  return well_formed_utf8(library_text);
}

} // namespace zyl
