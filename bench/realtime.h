#pragma once
// Reports a benchmark's speed as a real-time factor: seconds of audio processed
// per second of one core, so results read the same way at every block size.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace zyl_bench
{

inline constexpr double kSampleRate = 48000.0;

// Call after the timing loop, with the frames processed per iteration.
inline void reportRealTime(benchmark::State& state, std::int64_t framesPerIteration)
{
  const double frames = static_cast<double>(framesPerIteration) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  // kIsRate divides by the measured CPU time: audio seconds per CPU second.
  state.counters["x_realtime"] = benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
  // kInvert of a rate gives seconds per sample; scaled to nanoseconds.
  state.counters["ns_per_sample"] =
    benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

inline const std::vector<std::int64_t>& blockSizes()
{
  static const std::vector<std::int64_t> sizes{32, 64, 128, 256, 512, 2048};
  return sizes;
}

} // namespace zyl_bench
