#include "model/message_excerpt.h"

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
} // namespace

std::string excerpt(std::string_view text, std::size_t max_bytes)
{
  if (text.size() <= max_bytes)
    return std::string(text);
  std::size_t cut = max_bytes;
  // Back to the first byte of the character the cut falls in (at most three
  // continuation bytes back).
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back)
    --cut;
  return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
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
    return std::string(library_text.substr(0, start)) + excerpt(rest.substr(0, token_size)) +
           std::string(rest.substr(token_size));
  }
  return std::string(library_text);
}

} // namespace zyl
