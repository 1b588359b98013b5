#pragma once
// Pieces the composite models (chains, containers, slimmable WaveNets) share.

#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "model/get_dsp.h"

namespace zyl
{

// A configuration kept as the JSON given to the parser (and the parser's
// rate), read only when create builds the model and its nested models.
class StoredJsonConfig : public ModelConfig
{
public:
  StoredJsonConfig(nlohmann::json config_, double expected_sample_rate_)
  : config(std::move(config_))
  , expected_sample_rate(expected_sample_rate_)
  {
  }

  nlohmann::json config;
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
