// A long impulse response through the Linear model beside the framework's own
// zero-latency convolution (juce::dsp::Convolution, non-uniform partitions with
// a direct head), fed the same response and the same input, in one binary.
//
//   Linear/<taps>/<block>            the model's FFT engine
//   JuceNonUniform/<taps>/<block>/<head>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <juce_dsp/juce_dsp.h>

#include "model/linear.h"
#include "realtime.h"

namespace
{

// A room-like response: seeded noise under an exponential decay.
std::vector<float> response(int taps)
{
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> h(static_cast<std::size_t>(taps));
  for (int i = 0; i < taps; ++i)
    h[static_cast<std::size_t>(i)] = 0.3f * dist(rng) * std::exp(-6.0f * static_cast<float>(i) / static_cast<float>(taps));
  return h;
}

std::vector<float> input(int frames)
{
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  std::vector<float> x(static_cast<std::size_t>(frames));
  for (float& v : x)
    v = dist(rng);
  return x;
}

void BM_Linear(benchmark::State& state)
{
  const int taps = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  zyl::Linear model(1, 1, taps, false, response(taps), zyl_bench::kSampleRate, zyl::LinearImplementation::Auto);
  model.Reset(zyl_bench::kSampleRate, block);
  const std::vector<float> source = input(block);
  std::vector<double> in(source.begin(), source.end()), out(static_cast<std::size_t>(block));
  double* in_ptrs[] = {in.data()};
  double* out_ptrs[] = {out.data()};
  for (auto _ : state)
  {
    model.process(in_ptrs, out_ptrs, block);
    benchmark::DoNotOptimize(out.data());
  }
  zyl_bench::reportRealTime(state, block);
}

void BM_JuceNonUniform(benchmark::State& state)
{
  const int taps = static_cast<int>(state.range(0));
  const int block = static_cast<int>(state.range(1));
  const int head = static_cast<int>(state.range(2));
  juce::dsp::Convolution convolution(juce::dsp::Convolution::NonUniform{head});
  convolution.prepare({zyl_bench::kSampleRate, static_cast<juce::uint32>(block), 1});

  const std::vector<float> h = response(taps);
  juce::AudioBuffer<float> ir(1, taps);
  ir.copyFrom(0, 0, h.data(), taps);
  convolution.loadImpulseResponse(std::move(ir), zyl_bench::kSampleRate, juce::dsp::Convolution::Stereo::no,
                                  juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

  const std::vector<float> source = input(block);
  juce::AudioBuffer<float> buffer(1, block);
  auto run_block = [&] {
    buffer.copyFrom(0, 0, source.data(), block);
    juce::dsp::AudioBlock<float> audio(buffer);
    convolution.process(juce::dsp::ProcessContextReplacing<float>(audio));
  };
  // The response is prepared on the framework's thread and swapped in by
  // process; then a second of audio lets the cross-fade from the old engine end.
  for (int waited = 0; convolution.getCurrentIRSize() != taps; ++waited)
  {
    if (waited > 20000)
    {
      state.SkipWithError("the framework's convolution never took the response");
      return;
    }
    run_block();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int done = 0; done < static_cast<int>(zyl_bench::kSampleRate); done += block)
    run_block();

  for (auto _ : state)
  {
    run_block();
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
  zyl_bench::reportRealTime(state, block);
}

void linear_args(benchmark::internal::Benchmark* b)
{
  for (int taps : {48000, 8192})
    for (int block : {32, 64, 128, 512})
      b->Args({taps, block});
}

void juce_args(benchmark::internal::Benchmark* b)
{
  for (int taps : {48000, 8192})
    for (int block : {32, 64, 128, 512})
      for (int head : {64, 128})
        b->Args({taps, block, head});
}

BENCHMARK(BM_Linear)->Name("Linear")->Apply(linear_args);
BENCHMARK(BM_JuceNonUniform)->Name("JuceNonUniform")->Apply(juce_args);

} // namespace
