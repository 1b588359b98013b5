#pragma once
// The state of the Linear model's zero-latency partitioned FFT convolution.
//
// The first head_size taps of each response are convolved directly, sample by
// sample. The rest are cut into tiers of P partitions of block size B, B
// doubling from tier to tier up to the plan's largest size. A tier collects B
// input samples, transforms them, multiplies the spectra of its last P blocks
// with those of its partitions, transforms the sum back and overlap-adds it
// into the lane's output ring ahead of the sample that needs it. The first
// tier does a block's work in the sample where the block fills; later tiers
// share it out evenly over the B samples that follow.

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/real_fft.h"

namespace zyl
{

// Threading: owned by one Linear model; built and reset to silence on the
// loading thread, used by process on the audio thread.
struct LinearFFTState
{
  struct TierChannelState
  {
    AlignedFloats block;         // 2B: the first B collect input, the rest stay 0
    AlignedSpectrum spectra;     // P slots of num_bins, spectrum_stride apart
    AlignedSpectrum accumulator; // num_bins
    AlignedFloats time_output;   // 2B
    int fill_pos = 0;
    int next_spectrum = 0;
    int latest_spectrum = 0;
    std::uint64_t work_done = 0; // units done; a unit is one bin of one partition
    int steps_left = 0;
    std::int64_t block_start = 0;
    bool job_active = false;
  };

  struct Tier
  {
    RealFFT fft;
    int offset = 0;
    int block_size = 0;
    int fft_size = 0;
    int num_bins = 0;
    int num_partitions = 0;
    bool is_first = false;
    // Distance between the spectra of consecutive partitions or slots: num_bins
    // rounded up so that every spectrum starts on a 64-byte boundary.
    int spectrum_stride = 0;
    // Per response, the spectra of its P partitions, spectrum_stride apart.
    std::vector<AlignedSpectrum> partition_spectra;
    std::vector<TierChannelState> channels;
  };

  struct OutputChannelState
  {
    std::vector<float> ring; // entry t mod ring_size: tier contributions to sample t
  };

  int head_size = 0;
  int ring_size = 0;
  std::int64_t sample_index = 0;
  std::vector<Tier> tiers;
  std::vector<OutputChannelState> outputs;
  // Per lane, the head's dot products of the current section.
  std::vector<float> head_output;

  // Every field back to the state it had when built.
  void reset_to_silence();
};

} // namespace zyl
