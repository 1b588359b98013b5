/*
 * Formats numbers for error messages and throws the errors that the bounds in model/model_limits.h
 * describe. Every helper either returns text or throws, and none keeps state. The two check
 * functions compare a computed amount of work with kMaxSampleWork or kMaxPrewarmWork and call
 * throw_more_than_maximum when it is exceeded.
 */
#include "model/model_limits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace zyl
{
namespace
{
template <typename T>
std::string shortest_text(T value)
{
  // NaN is answered first and always reads "nan", whatever its sign bit.
  if (std::isnan(value))
    return "nan";
  char text[48];
  // Whole values below 1e15 use fixed notation, so 1e6 reads "1000000" and not the shortest form
  // "1e+06". Fractions, infinities and larger values take the shortest text that reads back as the
  // same value.
  const bool whole = std::fabs(value) < static_cast<T>(1e15) && value == std::trunc(value);
  const auto end = whole ? std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed).ptr
                         : std::to_chars(text, text + sizeof(text), value).ptr;
  return std::string(text, end);
}
} // namespace

std::string number_text(double value)
{
  return shortest_text(value);
}

std::string number_text(float value)
{
  return shortest_text(value);
}

void throw_more_than_maximum(const std::string& statement, double limit)
{
  throw std::length_error(statement + ", more than the supported maximum of " + number_text(limit));
}

void throw_is_more_than_maximum(const std::string& subject, double limit)
{
  throw std::length_error(subject + " is more than the supported maximum of " + number_text(limit));
}

void throw_too_few_weights(const std::string& architecture, double needed, std::size_t provided)
{
  // Only a need of exactly 1 is singular: 1 reads "1 weight", 0.5 reads "0.5 weights".
  throw std::runtime_error(architecture + ": the model needs " + number_text(needed) +
                           (needed == 1.0 ? " weight, but " : " weights, but ") + std::to_string(provided) +
                           (provided == 1 ? " was provided" : " were provided"));
}

void check_sample_work(const std::string& architecture, double work_per_sample)
{
  // For example, 2e5 prints "X: a sample would take 200000 multiply-adds, more than the supported
  // maximum of 150000".
  if (work_per_sample > kMaxSampleWork)
    throw_more_than_maximum(architecture + ": a sample would take " + number_text(std::round(work_per_sample)) +
                              " multiply-adds",
                            kMaxSampleWork);
}

void check_prewarm_work(const std::string& architecture, double samples, double work_per_sample)
{
  // A negative count or negative work counts as zero, so the product never comes out negative.
  const double work = std::max(samples, 0.0) * std::max(work_per_sample, 0.0);
  if (work > kMaxPrewarmWork)
    throw_more_than_maximum(architecture + ": prewarm would take " + number_text(std::round(work)) + " multiply-adds",
                            kMaxPrewarmWork);
}

} // namespace zyl
