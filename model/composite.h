#pragma once
// Pieces the composite models (chains, containers, slimmable WaveNets) share.

#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/get_dsp.h"

namespace zyl
{

// A configuration that reads the JSON given to the parser (and keeps the
// parser's rate) only when create builds the model and its nested models. It
// refers to that JSON rather than copying it, so a model nested many levels
// deep costs what its parts cost: the JSON must outlive the configuration, as
// the load's document does (get_dsp parses, creates and destroys the
// configuration while it holds the document).
class StoredJsonConfig : public ModelConfig
{
public:
  StoredJsonConfig(const nlohmann::json& config_, double expected_sample_rate_)
  : config(config_)
  , expected_sample_rate(expected_sample_rate_)
  {
  }

  const nlohmann::json& config;
  double expected_sample_rate;
};

// The refusal of a negative size that DSP::Reset makes, for the Reset
// overrides that do not call it.
inline void check_reset_size(int max_buffer_size)
{
  if (max_buffer_size < 0)
    throw std::invalid_argument("Reset: maximum buffer size must not be negative (got " +
                                std::to_string(max_buffer_size) + ")");
}

} // namespace zyl
