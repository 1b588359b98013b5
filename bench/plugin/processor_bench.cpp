// processBlock of the plug-in at 48 kHz and the usual host block sizes: with
// the standard WaveNet, with it and a cabinet impulse response, and with no
// model (the chain's own cost). The model and the response are generated here
// and loaded from files the way the editor loads them.

#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "plugin/PluginProcessor.h"
#include "realtime.h"
#include "standard_wavenet.h"

namespace
{

// Written once per run, removed at exit.
struct Files
{
  Files()
  {
    model.getFile().replaceWithText(juce::String(zyl_bench::standard_wavenet_json(zyl_bench::WaveNetForm::Plain).dump()));
    writeImpulseResponse(ir.getFile());
  }

  // 200 ms of exponentially decaying noise behind a direct spike, a typical
  // length for a cabinet response.
  static void writeImpulseResponse(const juce::File& file)
  {
    const int length = 9600;
    juce::AudioBuffer<float> response(1, length);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < length; ++i)
      response.setSample(0, i, 0.5f * noise(rng) * std::exp(-static_cast<float>(i) / 1200.0f));
    response.setSample(0, 0, 1.0f);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
      wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 32, {}, 0));
    if (writer == nullptr || !writer->writeFromAudioSampleBuffer(response, 0, length))
      throw std::runtime_error("cannot write the benchmark's impulse response");
  }

  juce::TemporaryFile model{".zyl"};
  juce::TemporaryFile ir{".wav"};
};

const Files& files()
{
  static const Files f;
  return f;
}

enum class Setup
{
  NoModel,
  Model,
  ModelAndImpulseResponse
};

void run_process_block(benchmark::State& state, Setup setup)
{
  const int frames = static_cast<int>(state.range(0));
  auto processor = std::make_unique<ZYLPlayerProcessor>();
  if (setup != Setup::NoModel && !processor->loadModel(files().model.getFile()))
  {
    state.SkipWithError(("the standard WaveNet did not load: " + processor->getLoadState().lastError).toRawUTF8());
    return;
  }
  if (setup == Setup::ModelAndImpulseResponse && !processor->loadIR(files().ir.getFile()))
  {
    state.SkipWithError("the impulse response did not load");
    return;
  }
  processor->prepareToPlay(zyl_bench::kSampleRate, frames);

  // A second of stereo input, played block after block.
  const std::vector<float> signal = zyl_bench::test_signal(48000);
  const int blocks = static_cast<int>(signal.size()) / frames;
  juce::AudioBuffer<float> buffer(2, frames);
  juce::MidiBuffer midi;
  int block = 0;
  const auto fill = [&]
  {
    const float* source = signal.data() + static_cast<std::size_t>(block) * static_cast<std::size_t>(frames);
    buffer.copyFrom(0, 0, source, frames);
    buffer.copyFrom(1, 0, source, frames);
    block = block + 1 == blocks ? 0 : block + 1;
  };

  // Past the convolution engine's cross-fade into the new response.
  for (int i = 0; i < 48000 / frames + 1; ++i)
  {
    fill();
    processor->processBlock(buffer, midi);
  }
  if (setup == Setup::ModelAndImpulseResponse && !processor->irLoaded.load())
  {
    state.SkipWithError("the impulse response is not playing");
    return;
  }

  for (auto _ : state)
  {
    fill();
    processor->processBlock(buffer, midi);
    benchmark::DoNotOptimize(buffer.getReadPointer(0));
    benchmark::ClobberMemory();
  }
  zyl_bench::reportRealTime(state, frames);
  processor->releaseResources();
}

void BM_ProcessBlockNoModel(benchmark::State& state)
{
  run_process_block(state, Setup::NoModel);
}
BENCHMARK(BM_ProcessBlockNoModel)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessBlockWaveNet(benchmark::State& state)
{
  run_process_block(state, Setup::Model);
}
BENCHMARK(BM_ProcessBlockWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessBlockWaveNetAndIR(benchmark::State& state)
{
  run_process_block(state, Setup::ModelAndImpulseResponse);
}
BENCHMARK(BM_ProcessBlockWaveNetAndIR)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace

// The processor's parameter state needs the framework's message manager; this
// thread plays the message thread.
int main(int argc, char** argv)
{
  const juce::ScopedJuceInitialiser_GUI juce;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
