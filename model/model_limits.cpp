#include "model/model_limits.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>

#include "model/dsp.h"
#include "model/linear.h"

namespace zyl
{
namespace
{
// A partitioned FFT convolution costs about as much per sample as this many
// multiply-adds, whatever its length (its head is convolved directly, the rest
// in blocks).
constexpr double kFftConvolutionWork = 512.0;
} // namespace

std::string count_text(double value)
{
  std::ostringstream text;
  text << std::setprecision(15) << value;
  return text.str();
}

void throw_more_than_maximum(const std::string& statement, double limit)
{
  throw std::length_error(statement + ", more than the supported maximum of " + count_text(limit));
}

void throw_is_more_than_maximum(const std::string& subject, double limit)
{
  throw std::length_error(subject + " is more than the supported maximum of " + count_text(limit));
}

void throw_too_few_weights(const std::string& architecture, double needed, std::size_t provided)
{
  throw std::runtime_error(architecture + ": the model needs " + count_text(needed) + " weights, but " +
                           std::to_string(provided) + " were provided");
}

double per_sample_work(const DSP& model)
{
  if (const auto* linear = dynamic_cast<const Linear*>(&model))
  {
    const int lanes = std::max(linear->in_channels, linear->out_channels);
    if (linear->get_active_implementation() == LinearImplementation::FFT)
      return lanes * kFftConvolutionWork;
    double taps = 0.0;
    for (const auto& response : linear->get_responses())
      taps = std::max(taps, static_cast<double>(response.size()));
    return lanes * (taps + 1.0);
  }
  return model.multiply_adds_per_sample;
}

void check_prewarm_work(const std::string& architecture, double samples, double work_per_sample)
{
  const double work = std::max(samples, 0.0) * std::max(work_per_sample, 0.0);
  if (work > kMaxPrewarmWork)
    throw_more_than_maximum(architecture + ": prewarm would take " + count_text(std::round(work)) + " multiply-adds",
                            kMaxPrewarmWork);
}

} // namespace zyl
