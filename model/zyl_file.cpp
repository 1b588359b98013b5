#include "model/zyl_file.h"

#include "model/file_read.h"
#include "model/message_excerpt.h"

namespace zyl
{
namespace
{
using json = nlohmann::json;

// Builds the document with the library's own DOM builder and only counts, so
// values and error texts are exactly those of plain stream extraction. Each
// count is checked before the value is added, so a refused document never
// holds more than its bounds.
class BoundedDomBuilder
{
public:
  BoundedDomBuilder(json& result, const JsonBounds& bounds)
  : dom_(result, true)
  , bounds_(bounds)
  {
  }

  bool null() { return value() && dom_.null(); }
  bool boolean(bool v) { return value() && dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return value() && dom_.number_float(v, s); }
  bool string(json::string_t& v) { return node() && dom_.string(v); }
  bool binary(json::binary_t& v) { return node() && dom_.binary(v); }
  // A member is a node of the object's tree, its key a string of its own.
  bool key(json::string_t& v) { return held() && dom_.key(v); }

  bool start_object(std::size_t n)
  {
    enter();
    return node() && dom_.start_object(n);
  }
  bool end_object()
  {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n)
  {
    enter();
    return node() && dom_.start_array(n);
  }
  bool end_array()
  {
    --depth_;
    return dom_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex)
  {
    return dom_.parse_error(position, token, ex);
  }

private:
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

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  const JsonBounds bounds_;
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

// The only parse in the runtime: one instantiation of the parser, over bytes
// in memory, so that the lexer's per-character steps stay inlined.
json parse_json_value(const unsigned char* data, std::size_t size, const JsonBounds& bounds)
{
  json result;
  const ReleasedAtScopeEnd release(result);
  BoundedDomBuilder builder(result, bounds);
  const char* text = reinterpret_cast<const char*>(data);
  json::sax_parse(text, text + size, &builder, json::input_format_t::json, /*strict=*/false);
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
