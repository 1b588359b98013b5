#pragma once

#include <cmath>

// Step of a one-pole smoother with the given time constant, formed in double
// precision and used in single: 1 - e^(-1 / (seconds * sampleRate)).
inline float smoothingCoefficient(double seconds, double sampleRate)
{
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * sampleRate)));
}
