// processBlock of the plug-in at 48 kHz and the usual host block sizes with
// the standard WaveNet, with and without a cabinet impulse response, beside
// the model alone (the chain without a model is in processor_bench.cpp). The
// model and the response are generated here and loaded from files the way the
// editor loads them; every tone band is away from flat and the gate works, so
// the chain does all its work.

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

void setParameter(ZYLPlayerProcessor& p, const char* id, float plain)
{
  auto* parameter = p.apvts.getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// Written once per run, removed at exit.
struct Files
{
  Files()
  {
    const auto json = zyl_bench::standard_wavenet_json(zyl_bench::WaveNetForm::Plain);
    model.getFile().replaceWithText(juce::String(json.dump()));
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
  Model,
  ModelAndImpulseResponse
};

void run_process_block(benchmark::State& state, Setup setup)
{
  const int frames = static_cast<int>(state.range(0));
  auto processor = std::make_unique<ZYLPlayerProcessor>();
  if (!processor->loadModel(files().model.getFile()))
  {
    state.SkipWithError(("the standard WaveNet did not load: " + processor->getLoadState().lastError).toRawUTF8());
    return;
  }
  if (setup == Setup::ModelAndImpulseResponse && !processor->loadIR(files().ir.getFile()))
  {
    state.SkipWithError("the impulse response did not load");
    return;
  }
  setParameter(*processor, "bass", 3.0f);
  setParameter(*processor, "mid", -2.0f);
  setParameter(*processor, "treble", 4.0f);
  setParameter(*processor, "presence", -1.5f);
  setParameter(*processor, "gate", -60.0f);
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

// The model alone, in this run beside the processor, for the chain's share.
void BM_StandardWaveNetAlone(benchmark::State& state)
{
  zyl_bench::run_standard_wavenet(state, zyl_bench::WaveNetForm::Plain);
}
BENCHMARK(BM_StandardWaveNetAlone)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessorWithStandardWaveNet(benchmark::State& state)
{
  run_process_block(state, Setup::Model);
}
BENCHMARK(BM_ProcessorWithStandardWaveNet)->ArgsProduct({zyl_bench::blockSizes()});

void BM_ProcessorWithStandardWaveNetAndCabinet(benchmark::State& state)
{
  run_process_block(state, Setup::ModelAndImpulseResponse);
}
BENCHMARK(BM_ProcessorWithStandardWaveNetAndCabinet)->ArgsProduct({zyl_bench::blockSizes()});

} // namespace
