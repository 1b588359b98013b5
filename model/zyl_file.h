#pragma once
// Model-file validation: checks that a path names a readable file holding one
// JSON object with the required top-level keys, and returns that object.

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/model_limits.h"

namespace zyl
{

// Thrown for every validation failure of a model file on disk.
class ZylFileValidationError : public std::runtime_error
{
public:
  explicit ZylFileValidationError(const std::string& message)
  : std::runtime_error(message)
  {
  }
};

// Thrown when a JSON document goes past one of its bounds (JsonBounds) while
// it is parsed.
class JsonBoundError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Thrown when a JSON document nests arrays and objects deeper than its bound.
// Deep documents would otherwise overflow the stack in the JSON library's
// recursive copy and comparison.
class JsonNestingError : public JsonBoundError
{
public:
  using JsonBoundError::JsonBoundError;
};

// Thrown when a JSON document holds more values, or more of those held in a
// heap block of their own, than its bounds.
class JsonSizeError : public JsonBoundError
{
public:
  using JsonBoundError::JsonBoundError;
};

// Thrown when a JSON string (a key included) or number is longer than its
// bound: refused before the library has gathered more of it.
class JsonTokenError : public JsonBoundError
{
public:
  using JsonBoundError::JsonBoundError;
};

// What a parsed document may hold (model_limits.h says why each default).
struct JsonBounds
{
  std::size_t depth = kMaxJsonNestingDepth;
  std::size_t values = kMaxJsonValues;
  std::size_t nodes = kMaxJsonNodes;
  std::size_t token_bytes = kMaxJsonTokenBytes;
};

// Reads one JSON value from the bytes, leaving whatever follows it unexamined
// (as stream extraction does). Parse errors are the JSON library's own; a
// document past a bound throws JsonNestingError or JsonSizeError as soon as
// the value past it is read, and JsonTokenError as soon as the byte past a
// token's bound is. Whatever was built is released (release_json)
// before any exception leaves.
nlohmann::json parse_json_value(const unsigned char* data, std::size_t size, const JsonBounds& bounds = {});
inline nlohmann::json parse_json_value(std::string_view text, const JsonBounds& bounds = {})
{
  return parse_json_value(reinterpret_cast<const unsigned char*>(text.data()), text.size(), bounds);
}

// Empties a parsed value from its innermost values out without allocating.
// The library's destructor gathers a container's descendants on a heap stack
// of its own, which for a large document can fail for want of memory inside a
// noexcept destructor (and end the process). Recursion follows the nesting,
// so the value must be within a depth bound, as every parsed one is.
void release_json(nlohmann::json& value) noexcept;

// Copies a value into `into` (null, or released) so that a copy cut short by
// an exception can be released like a parsed document; the caller releases
// `into` then. Within the same depth bound as release_json.
void copy_json(const nlohmann::json& from, nlohmann::json& into);

// Releases the value (release_json) when the scope ends, however it ends.
class ReleasedAtScopeEnd
{
public:
  explicit ReleasedAtScopeEnd(nlohmann::json& value) noexcept
  : value_(value)
  {
  }
  ~ReleasedAtScopeEnd() { release_json(value_); }
  ReleasedAtScopeEnd(const ReleasedAtScopeEnd&) = delete;
  ReleasedAtScopeEnd& operator=(const ReleasedAtScopeEnd&) = delete;

private:
  nlohmann::json& value_;
};

// A JSON value that a model keeps beyond its load, released when its holder
// is destroyed (including when the holder's constructor throws).
class ReleasedJson
{
public:
  ReleasedJson() = default;
  ReleasedJson(const ReleasedJson&) = delete;
  ReleasedJson& operator=(const ReleasedJson&) = delete;
  ~ReleasedJson() { release_json(value); }

  nlohmann::json value;
};

// Reads the file (at most kMaxModelFileBytes, through read_file_bytes) and
// checks it: one JSON object holding the required top-level keys.
nlohmann::json validate_zyl_file(const std::filesystem::path& path);

} // namespace zyl
