#pragma once
// Model files that hold other models: a "Sequential" chain and a
// "SlimmableContainer". Each child is a complete model object (model_file of
// any builder); the composites themselves have no weights.

#include <utility>
#include <vector>

#include "builders/model_file.h"

namespace zyl_builders
{
namespace sequential
{

// The children play in order. Takes a vector, not a json: a braced list of one
// model would otherwise copy that model instead of making a one-element array
// under some compilers.
inline json model_file(std::vector<json> models, const FileOptions& options = {})
{
  json list = json::array();
  for (auto& child : models)
    list.push_back(std::move(child));
  return zyl_builders::model_file("Sequential", {{"models", std::move(list)}}, {}, options);
}

} // namespace sequential

namespace container
{

// (max_value, model) pairs; the runtime wants them ascending, the last at 1 or above.
inline json model_file(std::vector<std::pair<double, json>> submodels, const FileOptions& options = {})
{
  json list = json::array();
  for (auto& [max_value, model] : submodels)
    list.push_back({{"max_value", max_value}, {"model", std::move(model)}});
  return zyl_builders::model_file("SlimmableContainer", {{"submodels", std::move(list)}}, {}, options);
}

} // namespace container
} // namespace zyl_builders
