#include "model/dsp.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyl
{
namespace
{
thread_local bool gPrewarmOnResetDefault = true;
} // namespace

DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
: expected_sample_rate(expected_sample_rate_)
, prewarm_on_reset(gPrewarmOnResetDefault)
, in_channels(in_channels_)
, out_channels(out_channels_)
{
  if (in_channels < 1 || out_channels < 1)
    throw std::runtime_error("Channel counts must be positive");
}

void DSP::process(double** input, double** output, int num_frames)
{
  const int shared = std::min(in_channels, out_channels);
  if (num_frames <= 0)
    return;
  // Frame by frame, so input and output may be the same arrays.
  for (int c = 0; c < shared; ++c)
    for (int i = 0; i < num_frames; ++i)
      output[c][i] = input[c][i];
  for (int c = shared; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, 0.0);
}

void DSP::Reset(double sample_rate, int max_buffer_size_)
{
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("Reset: maximum buffer size must not be negative (got " +
                                std::to_string(max_buffer_size_) + ")");
  has_external_sample_rate = true;
  external_sample_rate = sample_rate;
  SetMaxBufferSize(max_buffer_size_);
  if (prewarm_on_reset)
    prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm)
{
  prewarm_on_reset = prewarm;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
  if (max_buffer_size_ < 0)
    throw std::invalid_argument("SetMaxBufferSize: maximum buffer size must not be negative (got " +
                                std::to_string(max_buffer_size_) + ")");
  max_buffer_size = max_buffer_size_;
}

void DSP::prewarm()
{
  if (max_buffer_size == 0)
    SetMaxBufferSize(4096);
  const int prewarm_samples = GetPrewarmSamples();
  if (prewarm_samples <= 0)
    return;
  const int block = std::max(max_buffer_size, 1);

  std::vector<std::vector<double>> inputs(in_channels, std::vector<double>(block, 0.0));
  std::vector<std::vector<double>> outputs(out_channels, std::vector<double>(block, 0.0));
  std::vector<double*> input_pointers(in_channels);
  std::vector<double*> output_pointers(out_channels);
  for (int c = 0; c < in_channels; ++c)
    input_pointers[c] = inputs[c].data();
  for (int c = 0; c < out_channels; ++c)
    output_pointers[c] = outputs[c].data();

  // 64-bit count: a prewarm length near INT_MAX with large blocks must not wrap.
  for (std::int64_t processed = 0; processed < prewarm_samples; processed += block)
    process(input_pointers.data(), output_pointers.data(), block);
}

void DSP::ResetAndPrewarm(double sample_rate, int max_buffer_size_)
{
  const bool saved = prewarm_on_reset;
  SetPrewarmOnReset(true);
  try
  {
    Reset(sample_rate, max_buffer_size_);
  }
  catch (...)
  {
    SetPrewarmOnReset(saved);
    throw;
  }
  SetPrewarmOnReset(saved);
}

void DSP::SetLoudness(double value)
{
  loudness = value;
  has_loudness = true;
}

double DSP::GetLoudness() const
{
  if (!has_loudness)
    throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
  return loudness;
}

void DSP::SetInputLevel(double value)
{
  input_level = static_cast<float>(value);
  has_input_level = true;
}

void DSP::SetOutputLevel(double value)
{
  output_level = static_cast<float>(value);
  has_output_level = true;
}

ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value)
: previous_(gPrewarmOnResetDefault)
{
  gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
  gPrewarmOnResetDefault = previous_;
}

} // namespace zyl
