#pragma once
// Whole-number reads from JSON that refuse numbers outside the int range.
//
// The JSON library converts a number to int with a plain cast: undefined for a
// floating value outside the int range, and a silent wrap for a large integer
// (4294967298 would read as 2). These read exactly as the library does
// otherwise (numbers cut toward zero, booleans 0 and 1, other kinds the
// library's own type error) and throw std::length_error naming the key for a
// number that does not fit.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zyl
{

// `what` names the value in the message, for example "Layer array 0: channels".
int json_to_int(const nlohmann::json& value, const std::string& what);
std::vector<int> json_to_int_vector(const nlohmann::json& value, const std::string& what);
// As object.value(key, fallback), the library's error included for an object
// that is not one.
int json_value_int(const nlohmann::json& object, const char* key, int fallback, const std::string& what);

} // namespace zyl
