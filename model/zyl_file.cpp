#include "model/zyl_file.h"

#include "model/file_read.h"
#include "model/message_excerpt.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace zyl
{
namespace
{
using json = nlohmann::json;

// Builds the document as the library's own DOM builder does, and counts, so
// values and error texts are exactly those of plain stream extraction. Each
// count is checked before the value is added, so a refused document never
// holds more than its bounds. A key that repeats replaces the value before it
// (as the library's builder does), which is released first: the library's
// destructor would need memory to tear it down.
class BoundedDomBuilder
{
public:
  BoundedDomBuilder(json& result, const JsonBounds& bounds)
  : root_(result)
  , bounds_(bounds)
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

  bool start_object(std::size_t)
  {
    enter();
    node();
    stack_.push_back(place(json::value_t::object));
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t)
  {
    enter();
    node();
    stack_.push_back(place(json::value_t::array));
    return true;
  }
  bool end_array() { return leave(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex)
  {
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
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  std::size_t nodes_ = 0;
};

// The bytes as the library's lexer reads them, each once and in order, with
// the lengths of its string and number tokens followed on the way: a token
// past its bound stops the parse at the byte past it, before the lexer has
// gathered more. Bytes after the document's value are never read, as before.
//
// A string runs from its opening quote to the closing one (an escaped quote
// does not close it); a number is a run of the bytes numbers are written with,
// outside strings. Each byte costs one table look-up in the lexer's loop; only
// quotes and backslashes change the state.
enum TokenState : std::uint8_t
{
  outside,
  in_string,
  escaped
};
constexpr std::uint8_t kCounts = 1; // the byte is part of the token
constexpr std::uint8_t kTurn = 2;   // the byte changes the state
constexpr std::uint8_t kNext = 4;   // the state it changes to, in the bits from here

using TokenTable = std::array<std::array<std::uint8_t, 256>, 3>;
constexpr TokenTable make_token_table()
{
  TokenTable table{};
  for (int c = 0; c < 256; ++c)
  {
    const bool number = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    table[outside][c] = number ? kCounts : c == '"' ? kTurn | kNext * in_string : 0;
    table[in_string][c] = c == '"'    ? kTurn | kNext * outside
                          : c == '\\' ? kCounts | kTurn | kNext * escaped
                                      : kCounts;
    // Whatever follows a backslash belongs to the string.
    table[escaped][c] = kCounts | kTurn | kNext * in_string;
  }
  return table;
}
constexpr TokenTable kTokenTable = make_token_table();

class TokenBoundedBytes
{
public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TokenBoundedBytes(const char* at, std::size_t bound)
  : at_(at)
  , bound_(bound)
  {
  }

  reference operator*() const { return *at_; }
  TokenBoundedBytes& operator++()
  {
    const std::uint8_t entry = kTokenTable[state_][static_cast<unsigned char>(*at_)];
    ++at_;
    if (entry & kTurn)
      state_ = static_cast<TokenState>(entry / kNext);
    // A byte of the token counts; any other ends it.
    length_ = (length_ + 1) & -static_cast<std::size_t>(entry & kCounts);
    if (length_ > bound_)
      refuse();
    return *this;
  }
  bool operator==(const TokenBoundedBytes& other) const { return at_ == other.at_; }
  bool operator!=(const TokenBoundedBytes& other) const { return at_ != other.at_; }

private:
  [[noreturn]] void refuse() const
  {
    throw JsonTokenError(std::string(state_ == outside ? "JSON number" : "JSON string") + " is longer than " +
                         std::to_string(bound_) + " bytes");
  }

  const char* at_;
  std::size_t bound_;
  std::size_t length_ = 0;
  TokenState state_ = outside;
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
  json result;
  const ReleasedAtScopeEnd release(result);
  BoundedDomBuilder builder(result, bounds);
  const char* text = reinterpret_cast<const char*>(data);
  json::sax_parse(TokenBoundedBytes(text, bounds.token_bytes), TokenBoundedBytes(text + size, bounds.token_bytes),
                  &builder, json::input_format_t::json, /*strict=*/false);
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
