// The processor's own chain (mono mix, gate, cabinet, tone stack, gains, mute,
// meters) beside the example model: the chain with no model, the model alone,
// and the two together through processBlock.

#include <cmath>
#include <memory>
#include <vector>

#include <juce_events/juce_events.h>

#include "model/get_dsp.h"
#include "plugin/PluginProcessor.h"
#include "realtime.h"

namespace
{

const char* const kModel = ZYL_EXAMPLES_DIR "/overdrive.zyl";

juce::AudioBuffer<float> guitarLikeBlock(int frames)
{
  juce::AudioBuffer<float> buffer(2, frames);
  for (int i = 0; i < frames; ++i)
  {
    const float x = 0.2f * std::sin(0.03f * static_cast<float>(i)) + 0.05f * std::sin(0.31f * static_cast<float>(i));
    buffer.setSample(0, i, x);
    buffer.setSample(1, i, x);
  }
  return buffer;
}

void setParameter(ZYLPlayerProcessor& p, const char* id, float plain)
{
  auto* parameter = p.apvts.getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// Runs the whole processBlock chain; a model that fails to load ends the benchmark with an error
// before any timing.
void runProcessor(benchmark::State& state, bool withModel, bool withCabinet)
{
  const int frames = static_cast<int>(state.range(0));
  ZYLPlayerProcessor processor;
  if (withModel && !processor.loadModel(juce::File(kModel)))
  {
    state.SkipWithError("the example model does not load");
    return;
  }
  if (withCabinet)
  {
    // A 200 ms cabinet written beside the benchmark.
    const auto file = juce::File::createTempFile(".wav");
    {
      // The inner scope destroys the writer, which owns the output stream, so the file is flushed
      // and closed before loadIR reads it and the file is deleted.
      juce::WavAudioFormat wav;
      std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 32, {}, 0));
      // 9600 samples at 48 kHz is 200 ms; the envelope exp(-0.001 i) falls to about exp(-9.6),
      // roughly 7e-5, by the last sample.
      juce::AudioBuffer<float> ir(1, 9600);
      for (int i = 0; i < ir.getNumSamples(); ++i)
        ir.setSample(0, i, std::exp(-0.001f * static_cast<float>(i)) * std::sin(0.7f * static_cast<float>(i)));
      writer->writeFromAudioSampleBuffer(ir, 0, ir.getNumSamples());
    }
    processor.loadIR(file);
    file.deleteFile();
  }
  // Every band away from flat, the gate working.
  setParameter(processor, "bass", 3.0f);
  setParameter(processor, "mid", -2.0f);
  setParameter(processor, "treble", 4.0f);
  setParameter(processor, "presence", -1.5f);
  setParameter(processor, "gate", -60.0f);
  // Loads and parameters come first, then prepareToPlay with the benchmark's block size as the
  // largest block.
  processor.prepareToPlay(zyl_bench::kSampleRate, frames);

  const auto source = guitarLikeBlock(frames);
  juce::AudioBuffer<float> buffer(2, frames);
  juce::MidiBuffer midi;
  for (auto _ : state)
  {
    // processBlock works in place, so each iteration restores the same input; true keeps the
    // existing allocation.
    buffer.makeCopyOf(source, true);
    processor.processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
  }
  zyl_bench::reportRealTime(state, frames);
}

void BM_ProcessorChainWithoutModel(benchmark::State& state)
{
  runProcessor(state, false, false);
}
// Each benchmark here runs once per block size in blockSizes, from 32 to 2048 frames.
BENCHMARK(BM_ProcessorChainWithoutModel)->ArgsProduct({zyl_bench::blockSizes()});

void BM_OverdriveModelAlone(benchmark::State& state)
{
  const int frames = static_cast<int>(state.range(0));
  // The same file built straight through the loader, skipping the processor's chain.
  auto model = zyl::get_dsp(std::filesystem::path(kModel));
  model->Reset(zyl_bench::kSampleRate, frames);
  const auto source = guitarLikeBlock(frames);
  // The model takes double buffers, so channel 0 is converted once, outside the timing loop.
  std::vector<double> in(static_cast<size_t>(frames)), out(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i)
    in[static_cast<size_t>(i)] = source.getSample(0, i);
  double* inputs[] = {in.data()};
  double* outputs[] = {out.data()};
  for (auto _ : state)
  {
    model->process(inputs, outputs, frames);
    benchmark::DoNotOptimize(out.data());
  }
  zyl_bench::reportRealTime(state, frames);
}
BENCHMARK(BM_OverdriveModelAlone)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessorWithOverdrive(benchmark::State& state)
{
  runProcessor(state, true, false);
}
BENCHMARK(BM_ProcessorWithOverdrive)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessorWithOverdriveAndCabinet(benchmark::State& state)
{
  runProcessor(state, true, true);
}
BENCHMARK(BM_ProcessorWithOverdriveAndCabinet)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
