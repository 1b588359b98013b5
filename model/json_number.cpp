/*
 * Converts JSON numbers to int, checking the range first so that a value outside int is reported
 * as std::length_error naming the field given in `what`. The vector and keyed helpers route each
 * number through json_to_int, while a value of the wrong JSON type reaches the library's own
 * conversion and its type error.
 */
#include "model/json_number.h"

#include "model/message_excerpt.h"

#include <climits>
#include <cstdint>
#include <stdexcept>

namespace zyl
{

int json_to_int(const nlohmann::json& value, const std::string& what)
{
  bool fits = true;
  // A NaN fails both comparisons and is refused. 2147483647.9 fits and is cut to INT_MAX, while
  // 2147483648.0 does not fit.
  if (value.is_number_float())
  {
    // Cut toward zero, so anything above INT_MIN - 1 and below INT_MAX + 1 fits.
    const double number = value.get<double>();
    fits = number > static_cast<double>(INT_MIN) - 1.0 && number < static_cast<double>(INT_MAX) + 1.0;
  }
  else if (value.is_number_unsigned())
    fits = value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX);
  else if (value.is_number_integer())
  {
    const std::int64_t number = value.get<std::int64_t>();
    fits = number >= INT_MIN && number <= INT_MAX;
  }
  // A non-number keeps `fits` true, so get<int> raises the library's type error.
  if (!fits)
    throw std::length_error(what + " (" + excerpt(value.dump()) + ") does not fit an int");
  return value.get<int>();
}

std::vector<int> json_to_int_vector(const nlohmann::json& value, const std::string& what)
{
  if (!value.is_array())
    return value.get<std::vector<int>>(); // the library's type error
  std::vector<int> result;
  result.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i)
    result.push_back(json_to_int(value[i], what + "[" + std::to_string(i) + "]"));
  return result;
}

int json_value_int(const nlohmann::json& object, const char* key, int fallback, const std::string& what)
{
  if (!object.is_object())
    return object.value(key, fallback); // the library's type error
  const auto it = object.find(key);
  // Only an absent key gives the fallback. A key present with null still goes through json_to_int.
  return it == object.end() ? fallback : json_to_int(*it, what);
}

} // namespace zyl
