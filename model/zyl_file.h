#pragma once
// Model-file validation: checks that a path names a readable file holding one
// JSON object with the required top-level keys, and returns that object.

#include <cstddef>
#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>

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

// Thrown when a JSON document nests arrays and objects deeper than
// kMaxJsonNestingDepth. Deep documents would otherwise overflow the stack in the
// JSON library's recursive copy and comparison.
class JsonNestingError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Reads one JSON value from the stream, leaving whatever follows it unexamined
// (as stream extraction does). Parse errors are the JSON library's own; a
// document nested deeper than kMaxJsonNestingDepth throws JsonNestingError.
nlohmann::json parse_json_value(std::istream& stream, std::size_t max_depth = kMaxJsonNestingDepth);
// The same over bytes in memory, with the same values and error texts.
nlohmann::json parse_json_value(const unsigned char* data, std::size_t size,
                                std::size_t max_depth = kMaxJsonNestingDepth);

// Reads the file (at most kMaxModelFileBytes, through read_file_bytes) and
// checks it: one JSON object holding the required top-level keys.
nlohmann::json validate_zyl_file(const std::filesystem::path& path);

} // namespace zyl
