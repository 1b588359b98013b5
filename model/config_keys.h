#pragma once
// The required keys of an architecture's "config" object.

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace zyl
{

// The value under key. A config that is not an object gets the JSON library's
// own type error; a missing key fails with
// "<architecture> config: missing required key '<key>'".
inline const nlohmann::json& required_config_key(const nlohmann::json& config, const char* key,
                                                 const char* architecture)
{
  if (!config.is_object())
    static_cast<void>(config[key]);
  const auto it = config.find(key);
  if (it == config.end())
    throw std::runtime_error(std::string(architecture) + " config: missing required key '" + key + "'");
  return *it;
}

} // namespace zyl
