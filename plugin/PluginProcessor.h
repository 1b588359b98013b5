#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "model/dsp.h"

// A decoded cabinet impulse response waiting for the audio thread.
//
// Threading: put() runs on a loading thread (callers serialise their puts);
// take() runs on the audio thread, or in prepareToPlay while no block runs.
// put() frees whatever it replaces, on its own thread; take() neither allocates
// nor frees: it lends the waiting buffer to its callback, which moves it on.
class ImpulseResponseSlot
{
public:
  void put(juce::AudioBuffer<float>&& buffer, double sampleRate);

  // Calls fn(buffer, sampleRate) when a response is waiting and no put() is in
  // progress; returns whether it did. Never waits.
  template <typename Fn>
  bool take(Fn&& fn)
  {
    int expected = Full;
    if (!state_.compare_exchange_strong(expected, Reading))
      return false;
    fn(buffer_, sampleRate_);
    state_.store(Empty);
    return true;
  }

private:
  enum State
  {
    Empty,
    Writing,
    Full,
    Reading
  };
  std::atomic<int> state_{Empty};
  juce::AudioBuffer<float> buffer_;
  double sampleRate_ = 0.0;
};

// The plug-in's audio processor.
//
// Threading: the host's audio thread runs processBlock; its set-up thread runs
// prepareToPlay and releaseResources while no block runs. Loads (loadModel,
// loadIR, clearModel, clearIR, setStateInformation) may come from the message
// thread and from whatever thread the host restores state on, at any time after
// construction. A model is built, reset and prewarmed on the loading thread and
// published through an atomic shared pointer that each block takes once; a
// cabinet impulse response is decoded on the loading thread and handed to the
// audio thread through a one-slot hand-over, so the convolution engine is only
// ever driven from the thread that processes it. The file names and the error
// text are written under a lock; read them with getLoadState() from any thread.
class ZYLPlayerProcessor : public juce::AudioProcessor
{
public:
  ZYLPlayerProcessor();
  ~ZYLPlayerProcessor() override;

  const juce::String getName() const override { return "ZYL Player"; }

  void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
  void releaseResources() override;
  bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
  void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
  using juce::AudioProcessor::processBlock;

  double getTailLengthSeconds() const override { return 0.0; }
  bool acceptsMidi() const override { return false; }
  bool producesMidi() const override { return false; }
  bool isMidiEffect() const override { return false; }

  juce::AudioProcessorEditor* createEditor() override;
  bool hasEditor() const override { return true; }

  int getNumPrograms() override { return 1; }
  int getCurrentProgram() override { return 0; }
  void setCurrentProgram(int) override {}
  const juce::String getProgramName(int) override { return {}; }
  void changeProgramName(int, const juce::String&) override {}

  void getStateInformation(juce::MemoryBlock& destData) override;
  void setStateInformation(const void* data, int sizeInBytes) override;

  // Builds, resets and publishes the model in the file. False, with the reason
  // in lastError, when it cannot; the model in use then stays.
  bool loadModel(const juce::File& file);
  // Reads the impulse response in the file and queues it for the cabinet. False,
  // with the reason in lastError, when the file is not a readable audio file; the
  // response in use then stays.
  bool loadIR(const juce::File& file);
  void clearModel();
  void clearIR();

  static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

  // A consistent copy of the loaded files, their names and the error text.
  struct LoadState
  {
    juce::File modelFile;
    juce::File irFile;
    juce::String modelName;
    juce::String irName;
    juce::String lastError;
  };
  LoadState getLoadState() const;

  // Longest cabinet impulse response accepted, in seconds at its own rate, and
  // the highest rate accepted for one: together they bound what a file header
  // can make the host allocate.
  static constexpr double kMaxImpulseResponseSeconds = 10.0;
  static constexpr double kMaxImpulseResponseRate = 768000.0;

  juce::AudioProcessorValueTreeState apvts;

  std::atomic<float> inputPeak{0.0f};
  std::atomic<float> outputPeak{0.0f};
  std::atomic<float> gateGain{1.0f};

  std::shared_ptr<zyl::DSP> loadedModel;
  std::atomic<bool> modelLoaded{false};

  // Written under the load-state lock; see getLoadState().
  juce::File modelFile;
  juce::File irFile;
  juce::String modelName;
  juce::String irName;
  juce::String lastError;

  juce::dsp::Convolution cabConvolution;
  std::atomic<bool> irLoaded{false};

  using ToneFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;
  ToneFilter bassFilter;
  ToneFilter midFilter;
  ToneFilter trebleFilter;
  ToneFilter presenceFilter;

  float gateEnvelope = 0.0f;
  float gateCurrentGain = 1.0f;
  float sidechainLowpass = 0.0f;
  float sidechainBandpass = 0.0f;
  int gateHoldCounter = 0;

  std::vector<double> monoBuffer;
  std::vector<double> modelOutputBuffer;

  double currentSampleRate = 48000.0;
  int currentBlockSize = 512;

  std::atomic<float>* inputParam = nullptr;
  std::atomic<float>* gateParam = nullptr;
  std::atomic<float>* bassParam = nullptr;
  std::atomic<float>* midParam = nullptr;
  std::atomic<float>* trebleParam = nullptr;
  std::atomic<float>* presenceParam = nullptr;
  std::atomic<float>* outputParam = nullptr;
  std::atomic<float>* cabOnParam = nullptr;
  std::atomic<float>* tunerOnParam = nullptr;

  std::vector<float> tunerRing;
  std::atomic<int> tunerWriteIndex{0};
  float tunerMuteGain = 1.0f;

private:
  void processSection(juce::AudioBuffer<float>& buffer, int start, int length, zyl::DSP* model);
  void handOverPendingImpulseResponse();
  void setLoadError(const juce::String& message, bool fromImpulseResponse);

  // Serialises a load's reset-and-publish with prepareToPlay, so a published
  // model is always sized for the current settings. Never taken on the audio thread.
  std::mutex modelMutex;
  // Guards the five file and text members above. Never taken on the audio thread.
  mutable std::mutex loadStateMutex;
  // Whether lastError holds the reason of a failed impulse-response load, which
  // the next good one clears.
  bool lastErrorFromImpulseResponse = false;
  ImpulseResponseSlot pendingImpulseResponse;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZYLPlayerProcessor)
};
