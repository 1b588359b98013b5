// The Linear model's partitioned FFT convolution.
//
// The engine follows one schedule per sample: every tier's running job takes
// its share of units, the lane reads its output ring and adds the head's dot
// product, and the sample enters every tier's block (a full block is
// transformed and starts a job). process runs that schedule over sections of
// a block at a time: per tier, the shares of all samples up to the next block
// boundary in one call and the input in one copy, then the ring reads and the
// head for the whole section. That gives the same sums, in the same order
// within every accumulator, because a job's units only depend on spectra that
// stay in place until it ends, and a job that ends in sample t writes the ring
// from sample t + 1 on; a section is never longer than half a ring, so no
// write wraps onto a sample that has not been read yet.

#include <algorithm>
#include <cstdint>

#include "model/linear.h"
#include "model/linear_kernels.h"

namespace zyl
{

void LinearFFTState::reset_to_silence()
{
  sample_index = 0;
  for (auto& output : outputs)
    std::fill(output.ring.begin(), output.ring.end(), 0.0f);
  for (auto& tier : tiers)
    for (auto& channel : tier.channels)
    {
      std::fill(channel.block.begin(), channel.block.end(), 0.0f);
      std::fill(channel.spectra.begin(), channel.spectra.end(), std::complex<float>());
      std::fill(channel.accumulator.begin(), channel.accumulator.end(), std::complex<float>());
      std::fill(channel.time_output.begin(), channel.time_output.end(), 0.0f);
      channel.fill_pos = tier.is_first ? 0 : tier.block_size / 2;
      channel.next_spectrum = 0;
      channel.latest_spectrum = 0;
      channel.work_done = 0;
      channel.steps_left = 0;
      channel.block_start = 0;
      channel.job_active = false;
    }
}

void Linear::_configure_fft_state()
{
  fft_state.reset();
  auto state = std::make_unique<LinearFFTState>();
  const linear::LinearFFTPlan plan = linear::select_fft_plan(receptive_field);
  state->head_size = std::min(plan.head_size, receptive_field);
  const int head_size = state->head_size;
  const int lanes = _lanes();

  reversed_heads.assign(responses.size(), Eigen::VectorXf());
  for (std::size_t r = 0; r < responses.size(); ++r)
  {
    reversed_heads[r].resize(head_size);
    for (int j = 0; j < head_size; ++j)
      reversed_heads[r](j) = responses[r][static_cast<std::size_t>(head_size - 1 - j)];
  }

  int largest = head_size;
  int block_size = head_size;
  // 64-bit offsets: the last tier may end past INT_MAX for the longest responses.
  for (std::int64_t offset = head_size; offset < receptive_field;)
  {
    const bool first = state->tiers.empty();
    const int needed = static_cast<int>((block_size + receptive_field - offset - 1) / block_size);
    int partitions;
    if (first)
      partitions = std::min(needed, 3);
    else
      partitions = block_size == plan.max_block_size ? needed : std::min(needed, 2);

    LinearFFTState::Tier tier;
    tier.offset = static_cast<int>(offset);
    tier.block_size = block_size;
    tier.fft_size = 2 * block_size;
    tier.num_bins = block_size + 1;
    tier.num_partitions = partitions;
    tier.is_first = first;
    tier.spectrum_stride = (tier.num_bins + kSpectrumAlignment - 1) / kSpectrumAlignment * kSpectrumAlignment;
    // Builds the plans of the length: the warm-up transforms.
    tier.fft.prepare(tier.fft_size);

    const auto bins = static_cast<std::size_t>(tier.num_bins);
    const auto stride = static_cast<std::size_t>(tier.spectrum_stride);
    AlignedFloats padded(static_cast<std::size_t>(tier.fft_size));
    tier.partition_spectra.resize(responses.size());
    for (std::size_t r = 0; r < responses.size(); ++r)
    {
      auto& spectra = tier.partition_spectra[r];
      spectra.assign(stride * static_cast<std::size_t>(partitions), std::complex<float>());
      for (int p = 0; p < partitions; ++p)
      {
        std::fill(padded.begin(), padded.end(), 0.0f);
        const std::int64_t begin = offset + static_cast<std::int64_t>(p) * block_size;
        const std::int64_t end = std::min<std::int64_t>(begin + block_size, receptive_field);
        for (std::int64_t k = begin; k < end; ++k)
          padded[static_cast<std::size_t>(k - begin)] = responses[r][static_cast<std::size_t>(k)];
        tier.fft.forward(padded.data(), spectra.data() + static_cast<std::size_t>(p) * stride);
      }
    }

    tier.channels.resize(static_cast<std::size_t>(lanes));
    for (auto& channel : tier.channels)
    {
      channel.block.assign(static_cast<std::size_t>(tier.fft_size), 0.0f);
      channel.time_output.assign(static_cast<std::size_t>(tier.fft_size), 0.0f);
      channel.spectra.assign(stride * static_cast<std::size_t>(partitions), std::complex<float>());
      channel.accumulator.assign(bins, std::complex<float>());
      // Later tiers begin half a block in, so no two of them fill in one sample.
      channel.fill_pos = first ? 0 : block_size / 2;
    }
    state->tiers.push_back(std::move(tier));
    largest = std::max(largest, block_size);

    offset += static_cast<std::int64_t>(block_size) * partitions;
    if (block_size != plan.max_block_size)
      block_size = std::min(2 * block_size, plan.max_block_size);
  }

  state->ring_size = 4 * largest;
  state->outputs.resize(static_cast<std::size_t>(lanes));
  for (auto& output : state->outputs)
    output.ring.assign(static_cast<std::size_t>(state->ring_size), 0.0f);
  // Sections of the whole ring's length are enough for a head without tiers.
  state->head_output.assign(static_cast<std::size_t>(std::max(state->ring_size, 1)), 0.0f);
  fft_state = std::move(state);
}

void Linear::_start_fft_block(int tier_index, int lane, long long block_start)
{
  auto& tier = fft_state->tiers[static_cast<std::size_t>(tier_index)];
  auto& channel = tier.channels[static_cast<std::size_t>(lane)];
  const auto stride = static_cast<std::size_t>(tier.spectrum_stride);
  channel.latest_spectrum = channel.next_spectrum;
  tier.fft.forward(channel.block.data(), channel.spectra.data() + static_cast<std::size_t>(channel.next_spectrum) * stride);
  std::fill(channel.accumulator.begin(), channel.accumulator.end(), std::complex<float>());
  channel.work_done = 0;
  channel.steps_left = tier.is_first ? 1 : tier.block_size;
  channel.block_start = block_start;
  channel.job_active = true;
  channel.next_spectrum = channel.next_spectrum + 1 == tier.num_partitions ? 0 : channel.next_spectrum + 1;
  std::fill(channel.block.begin(), channel.block.begin() + tier.block_size, 0.0f);
  if (tier.is_first)
    _advance_fft_job(tier_index, lane);
}

// `steps` consecutive samples' shares at once. Each share is the ceiling of
// the remaining units over the remaining steps, which spreads the units as
// evenly as possible with the larger shares first: of S steps over U units,
// the first U mod S take U / S + 1 and the others U / S. So after k steps
// k x (U / S) + min(k, U mod S) units are done, exactly as step by step.
void Linear::_advance_fft_job(int tier_index, int lane, int steps)
{
  auto& tier = fft_state->tiers[static_cast<std::size_t>(tier_index)];
  auto& channel = tier.channels[static_cast<std::size_t>(lane)];
  if (!channel.job_active || steps <= 0)
    return;
  const std::uint64_t bins = static_cast<std::uint64_t>(tier.num_bins);
  const std::uint64_t total = static_cast<std::uint64_t>(tier.num_partitions) * bins;
  const std::uint64_t job_steps = tier.is_first ? 1u : static_cast<std::uint64_t>(tier.block_size);
  const int taken_now = std::min(steps, channel.steps_left);
  channel.steps_left -= taken_now;
  const std::uint64_t taken = job_steps - static_cast<std::uint64_t>(channel.steps_left);
  const std::uint64_t end = taken * (total / job_steps) + std::min(taken, total % job_steps);

  // The units in runs of contiguous bins, one run per partition.
  const auto stride = static_cast<std::uint64_t>(tier.spectrum_stride);
  const auto& partitions = tier.partition_spectra[static_cast<std::size_t>(_lane_response(lane))];
  for (std::uint64_t w = channel.work_done; w < end;)
  {
    const std::uint64_t p = w / bins;
    const std::uint64_t k = w - p * bins;
    const std::uint64_t run = std::min(end, (p + 1) * bins) - w;
    int slot = channel.latest_spectrum - static_cast<int>(p);
    if (slot < 0)
      slot += tier.num_partitions;
    linear_kernels::complex_multiply_add(channel.accumulator.data() + k,
                                         channel.spectra.data() + static_cast<std::uint64_t>(slot) * stride + k,
                                         partitions.data() + p * stride + k, static_cast<int>(run));
    w += run;
  }
  channel.work_done = end;
  if (channel.work_done == total)
    _finish_fft_block(tier_index, lane);
}

void Linear::_advance_fft_jobs(int lane)
{
  for (std::size_t t = 0; t < fft_state->tiers.size(); ++t)
    _advance_fft_job(static_cast<int>(t), lane);
}

void Linear::_finish_fft_block(int tier_index, int lane)
{
  auto& tier = fft_state->tiers[static_cast<std::size_t>(tier_index)];
  auto& channel = tier.channels[static_cast<std::size_t>(lane)];
  tier.fft.inverse(channel.accumulator.data(), channel.time_output.data());
  // The last sample is zero in exact arithmetic for this linear convolution.
  auto& ring = fft_state->outputs[static_cast<std::size_t>(lane)].ring;
  const std::int64_t ring_size = fft_state->ring_size;
  const int count = tier.fft_size - 1;
  std::int64_t position = (channel.block_start + tier.offset) % ring_size;
  if (position < 0)
    position += ring_size;
  const float* source = channel.time_output.data();
  // In at most two runs: up to the ring's end, then from its start.
  for (int done = 0; done < count;)
  {
    const int run = static_cast<int>(std::min<std::int64_t>(count - done, ring_size - position));
    float* target = ring.data() + position;
    for (int k = 0; k < run; ++k)
      target[k] += source[done + k];
    done += run;
    position = 0;
  }
  channel.job_active = false;
}

void Linear::_process_fft(double** input, double** output, int num_frames)
{
  _update_buffers_(input, num_frames);
  for (int c = 0; c < out_channels; ++c)
    std::fill(output[c], output[c] + num_frames, static_cast<double>(biases[static_cast<std::size_t>(c)]));
  // A response without taps: nothing but the biases.
  if (fft_state->ring_size > 0)
  {
    const int section = std::max(fft_state->ring_size / 2, 1);
    for (int first = 0; first < num_frames; first += section)
      _process_fft_section(output, first, std::min(section, num_frames - first));
  }
  _advance_input_buffer_(num_frames);
}

void Linear::_process_fft_section(double** output, int first_frame, int num_frames)
{
  LinearFFTState& state = *fft_state;
  const int head_size = state.head_size;
  const std::int64_t ring_size = state.ring_size;
  const std::int64_t section_start = state.sample_index;
  for (int lane = 0; lane < _lanes(); ++lane)
  {
    const float* x = input_buffers[static_cast<std::size_t>(_lane_input(lane))].data() + input_buffer_offset + first_frame;

    for (std::size_t t = 0; t < state.tiers.size(); ++t)
    {
      auto& tier = state.tiers[t];
      auto& channel = tier.channels[static_cast<std::size_t>(lane)];
      const int block_size = tier.block_size;
      for (int i = 0; i < num_frames;)
      {
        // Up to and including the sample that fills the block: every sample's
        // share comes before its input enters the block.
        const int run = std::min(num_frames - i, block_size - channel.fill_pos);
        _advance_fft_job(static_cast<int>(t), lane, run);
        std::copy(x + i, x + i + run, channel.block.begin() + channel.fill_pos);
        channel.fill_pos += run;
        i += run;
        if (channel.fill_pos == block_size)
        {
          channel.fill_pos = 0;
          _start_fft_block(static_cast<int>(t), lane, section_start + i - block_size);
        }
      }
    }

    // The head's dot products: taps in reverse order against the window that
    // ends at each sample.
    const float* head = reversed_heads[static_cast<std::size_t>(_lane_response(lane))].data();
    float* head_output = state.head_output.data();
    for (int i = 0; i < num_frames; ++i)
      head_output[i] = linear_kernels::dot(head, x + i - head_size + 1, head_size);

    float* ring = state.outputs[static_cast<std::size_t>(lane)].ring.data();
    double* out = output[_lane_output(lane)] + first_frame;
    std::int64_t position = section_start % ring_size;
    for (int i = 0; i < num_frames; ++i)
    {
      const float g = ring[position];
      ring[position] = 0.0f;
      out[i] = (static_cast<double>(head_output[i]) + out[i]) + static_cast<double>(g);
      if (++position == ring_size)
        position = 0;
    }
  }
  state.sample_index += num_frames;
}

} // namespace zyl
