#pragma once
// A model that records how its holder drives it: resets, frames, blocks
// larger than it was sized for, and prewarming inside its own Reset.

#include <algorithm>
#include <stdexcept>

#include "model/dsp.h"

namespace zyl_test
{

class ProbeModel : public zyl::DSP
{
public:
  ProbeModel(int in, int out, int prewarm_samples_ = 10, double rate = -1.0)
  : zyl::DSP(in, out, rate)
  , prewarm_samples(prewarm_samples_)
  {
  }

  // Output channel c = input channel min(c, in - 1) x gain.
  void process(double** input, double** output, int num_frames) override
  {
    if (num_frames > max_buffer_size)
      oversized_block = true;
    frames += num_frames;
    for (int c = 0; c < out_channels; ++c)
      for (int t = 0; t < num_frames; ++t)
        output[c][t] = gain * input[std::min(c, in_channels - 1)][t];
  }
  int GetPrewarmSamples() override { return prewarm_samples; }
  void Reset(double sample_rate, int max_buffer_size_) override
  {
    ++resets;
    if (throw_on_reset)
      throw std::runtime_error("probe refuses Reset");
    const long before = frames;
    zyl::DSP::Reset(sample_rate, max_buffer_size_);
    frames_in_own_reset += frames - before;
  }

  int prewarm_samples;
  double gain = 1.0;
  bool throw_on_reset = false;
  int resets = 0;
  long frames = 0;
  long frames_in_own_reset = 0;
  bool oversized_block = false;
};

} // namespace zyl_test
