#include "model/zyl_file.h"

#include "model/file_read.h"
#include "model/message_excerpt.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zyl
{
namespace
{
using json = nlohmann::json;

// The first string (a key included) or number of the bytes longer than the
// bound, found in one pass before the parse. A string runs from its opening
// quote to the closing one (an escaped quote does not close it); a number is
// a run of the bytes numbers are written with, outside strings. Over the
// bytes the lexer accepts, these are its own tokens, so the parse is cut at
// `end`, the byte past the bound: a lexer that reads that far is stopped
// there, before it gathers more, while a document that ends before it (with
// the token in the text after it, which is never read) parses as before.
struct LongToken
{
  bool found = false;
  bool string = false;
  std::size_t start = 0; // its first byte (a string's opening quote)
  std::size_t end = 0;   // the byte past the bound
};

enum TokenState : std::uint8_t
{
  outside,
  in_string,
  escaped
};

bool is_number_byte(unsigned char c)
{
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class LongTokenScan
{
public:
  explicit LongTokenScan(std::size_t bound)
  : bound_(bound)
  {
  }

  LongToken scan(const unsigned char* data, std::size_t size)
  {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time where they hold no quote or backslash, which is
    // nearly everywhere in a model file (its weights); byte by byte elsewhere.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size && !token_.found; i += 16)
    {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
      const int special = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
      if (special != 0 || state_ == escaped)
      {
        bytes(data, i, i + 16);
        continue;
      }
      if (state_ == in_string)
      {
        if (length_ + 16 > bound_)
          bytes(data, i, i + 16);
        else
          length_ += 16;
        continue;
      }
      const int number = number_mask(v);
      if (number == 0xFFFF)
      {
        if (length_ + 16 > bound_)
          bytes(data, i, i + 16);
        else
        {
          if (length_ == 0)
            start_ = i;
          length_ += 16;
        }
        continue;
      }
      // The run open before the block ends at its first other byte; a new
      // one may open at its end.
      const auto leading = static_cast<std::size_t>(__builtin_ctz(~number));
      if (length_ + leading > bound_)
      {
        bytes(data, i, i + 16);
        continue;
      }
      const auto trailing = static_cast<std::size_t>(__builtin_clz(~(static_cast<unsigned>(number) << 16)));
      length_ = trailing;
      start_ = i + 16 - trailing;
    }
#endif
    if (!token_.found)
      bytes(data, i, size);
    return token_;
  }

private:
#if defined(__SSE2__)
  static int number_mask(__m128i v)
  {
    const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
    __m128i other = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('e'));
    other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
    other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('+')));
    other = _mm_or_si128(other, _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
    return _mm_movemask_epi8(_mm_or_si128(digit, other));
  }
#endif

  void bytes(const unsigned char* data, std::size_t from, std::size_t to)
  {
    for (std::size_t i = from; i < to; ++i)
    {
      const unsigned char c = data[i];
      bool counts = true;
      if (state_ == escaped)
        state_ = in_string;
      else if (state_ == in_string)
      {
        if (c == '\\')
          state_ = escaped;
        else if (c == '"')
        {
          state_ = outside;
          counts = false;
          length_ = 0;
        }
      }
      else if (c == '"')
      {
        state_ = in_string;
        counts = false;
        length_ = 0;
        start_ = i;
      }
      else if (!is_number_byte(c))
      {
        counts = false;
        length_ = 0;
      }
      else if (length_ == 0)
        start_ = i;
      if (counts && ++length_ > bound_)
      {
        token_ = LongToken{true, state_ != outside, start_, i};
        return;
      }
    }
  }

  std::size_t bound_;
  std::size_t length_ = 0;
  std::size_t start_ = 0;
  TokenState state_ = outside;
  LongToken token_;
};

// Where the lexer reads the document's first token: after a byte-order mark
// and whitespace.
std::size_t first_token_at(const unsigned char* data, std::size_t size)
{
  std::size_t i = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
  while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\n' || data[i] == '\r'))
    ++i;
  return i;
}

[[noreturn]] void refuse_long_token(const LongToken& token, std::size_t bound)
{
  throw JsonTokenError(std::string(token.string ? "JSON string" : "JSON number") + " is longer than " +
                       std::to_string(bound) + " bytes");
}

// Builds the document as the library's own DOM builder does, and counts, so
// values and error texts are exactly those of plain stream extraction. Each
// count is checked before the value is added, so a refused document never
// holds more than its bounds. A key that repeats replaces the value before it
// (as the library's builder does), which is released first: the library's
// destructor would need memory to tear it down.
class BoundedDomBuilder
{
public:
  // A parse cut short at a long token (`cut`, when found) reports the token.
  BoundedDomBuilder(json& result, const JsonBounds& bounds, const LongToken& cut)
  : root_(result)
  , bounds_(bounds)
  , cut_(cut)
  {
  }

  bool null() { return value() && put(nullptr); }
  bool boolean(bool v) { return value() && put(v); }
  bool number_integer(json::number_integer_t v) { return value() && put(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value() && put(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value() && put(v); }
  bool string(json::string_t& v) { return node() && put(v); }
  bool binary(json::binary_t& v) { return node() && put(std::move(v)); }
  // A member is a node of the object's tree, its key a string of its own.
  bool key(json::string_t& v)
  {
    held();
    auto& members = *stack_.back()->get_ptr<json::object_t*>();
    const auto [member, added] = members.try_emplace(v);
    if (!added)
      release_json(member->second);
    member_ = &member->second;
    return true;
  }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_array() { return leave(); }

  // An error at the cut (the end of input there, or a number ending there)
  // comes from the long token; errors before it are the file's own.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& ex)
  {
    if (cut_.found && position >= cut_.end)
      refuse_long_token(cut_, bounds_.token_bytes);
    throw ex;
  }

private:
  // Where the value goes: the root, the end of the open array, or the member
  // whose key came last.
  template <class Value>
  json* place(Value&& v)
  {
    if (stack_.empty())
    {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array())
    {
      auto& items = *top.get_ptr<json::array_t*>();
      items.emplace_back(std::forward<Value>(v));
      return &items.back();
    }
    *member_ = json(std::forward<Value>(v));
    return member_;
  }
  template <class Value>
  bool put(Value&& v)
  {
    place(std::forward<Value>(v));
    return true;
  }
  bool open(json::value_t container)
  {
    enter();
    node();
    stack_.push_back(place(container));
    return true;
  }
  bool leave()
  {
    --depth_;
    stack_.pop_back();
    return true;
  }

  void enter()
  {
    if (++depth_ > bounds_.depth)
      throw JsonNestingError("JSON nesting is deeper than " + std::to_string(bounds_.depth) + " levels");
  }
  bool value()
  {
    if (++values_ > bounds_.values)
      throw JsonSizeError("JSON document holds more than " + std::to_string(bounds_.values) + " values");
    return true;
  }
  bool held()
  {
    if (++nodes_ > bounds_.nodes)
      throw JsonSizeError("JSON document holds more than " + std::to_string(bounds_.nodes) +
                          " arrays, objects, strings and keys");
    return true;
  }
  bool node() { return value() && held(); }

  json& root_;
  // The open arrays and objects, innermost last.
  std::vector<json*> stack_;
  json* member_ = nullptr;
  const JsonBounds bounds_;
  const LongToken cut_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::size_t nodes_ = 0;
};

} // namespace

void release_json(json& value) noexcept
{
  // Each value is emptied before it is destroyed, so no destructor here has a
  // descendant to gather.
  if (value.is_array())
  {
    auto& items = *value.get_ptr<json::array_t*>();
    for (json& item : items)
      release_json(item);
    items.clear();
  }
  else if (value.is_object())
  {
    auto& members = *value.get_ptr<json::object_t*>();
    for (auto& member : members)
      release_json(member.second);
    members.clear();
  }
}

void copy_json(const json& from, json& into)
{
  // Each copied value is in place before its own contents are copied, so a
  // copy cut short by a failed allocation is a document that release_json
  // empties: the library's copy would tear its half down with its destructor.
  if (from.is_array())
  {
    into = json::array();
    auto& items = *into.get_ptr<json::array_t*>();
    items.reserve(from.size());
    for (const json& item : from)
    {
      items.emplace_back();
      copy_json(item, items.back());
    }
  }
  else if (from.is_object())
  {
    into = json::object();
    auto& members = *into.get_ptr<json::object_t*>();
    for (const auto& [key, value] : *from.get_ptr<const json::object_t*>())
      copy_json(value, members[key]);
  }
  else
    into = from;
}

// The only parse in the runtime: one instantiation of the parser, over bytes
// in memory, so that the lexer's per-character steps stay inlined.
json parse_json_value(const unsigned char* data, std::size_t size, const JsonBounds& bounds)
{
  const LongToken cut = LongTokenScan(bounds.token_bytes).scan(data, size);
  // A document that is the long token reads it whole, however it is cut.
  if (cut.found && cut.start == first_token_at(data, size))
    refuse_long_token(cut, bounds.token_bytes);
  json result;
  const ReleasedAtScopeEnd release(result);
  BoundedDomBuilder builder(result, bounds, cut);
  const char* text = reinterpret_cast<const char*>(data);
  json::sax_parse(text, text + (cut.found ? cut.end : size), &builder, json::input_format_t::json, /*strict=*/false);
  // Moved out before the release, which then empties nothing.
  return json(std::move(result));
}

json validate_zyl_file(const std::filesystem::path& path)
{
  const std::string p = path.u8string();
  const auto refuse = [&p](const std::string& reason)
  { return ZylFileValidationError("Could not validate .zyl file [" + p + "]: " + reason); };

  // The status query's own errors propagate; whether the file can be read is
  // decided on the descriptor the read opens.
  const auto status = std::filesystem::status(path);
  if (!std::filesystem::exists(status))
    throw refuse("file does not exist.");

  const FileBytes file = read_file_bytes(path, kMaxModelFileBytes);
  switch (file.error)
  {
    // No JSON in no bytes: refused by the parse below as an empty input.
    case FileReadError::none:
    case FileReadError::empty:
      break;
    case FileReadError::missing:
      throw refuse("file does not exist.");
    case FileReadError::too_large:
      throw refuse(file.size >= 0 ? "file is " + std::to_string(file.size) + " bytes, larger than the limit of " +
                                      std::to_string(kMaxModelFileBytes) + " bytes."
                                  : "file reads more than the limit of " + std::to_string(kMaxModelFileBytes) +
                                      " bytes.");
    case FileReadError::would_block:
      throw refuse("file could not be read without waiting.");
    // A folder, a FIFO or a device, and files the system does not let us read.
    case FileReadError::not_regular:
    case FileReadError::cannot_open:
    case FileReadError::read_failed:
      throw refuse("file could not be read.");
  }

  json root;
  const ReleasedAtScopeEnd release(root);
  try
  {
    root = parse_json_value(file.bytes.data(), file.bytes.size());
  }
  catch (const json::parse_error& e)
  {
    // The library quotes the token it stopped in, which can be most of the file.
    throw ZylFileValidationError("Could not parse .zyl file [" + p + "]: " + json_error_excerpt(e.what()));
  }
  catch (const json::out_of_range& e)
  {
    // A number too large for a double propagates as the library's own error,
    // with the number's text cut as above.
    const std::string prefix = "[json.exception.out_of_range." + std::to_string(e.id) + "] ";
    const std::string text = e.what();
    if (text.compare(0, prefix.size(), prefix) != 0 || json_error_excerpt(text) == text)
      throw;
    throw json::out_of_range::create(e.id, json_error_excerpt(text.substr(prefix.size())), nullptr);
  }
  catch (const JsonBoundError& e)
  {
    throw ZylFileValidationError("Could not parse .zyl file [" + p + "]: " + e.what());
  }

  if (!root.is_object())
    throw ZylFileValidationError("Invalid .zyl file [" + p + "]: root JSON value must be an object.");

  for (const char* key : {"version", "architecture", "config", "weights"})
  {
    if (!root.contains(key))
      throw ZylFileValidationError("Invalid .zyl file [" + p + "]: missing required key \"" + key + "\".");
  }
  return json(std::move(root));
}

} // namespace zyl
