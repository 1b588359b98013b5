#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "model/dsp.h"
#include "plugin/CabinetFile.h"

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
// A model that throws on the audio thread is taken out of play there; its
// message waits in a fixed buffer, which getLoadState() reports as the last
// error and the next load or load error replaces.
// analysePitchHz() runs on the message thread and copies the tuner ring under
// a sequence counter that the audio thread bumps around each write.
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

  // Fundamental of the last 4096 samples of the gained input in Hz, or 0 when
  // there is no usable pitch. Message thread; allocates.
  float analysePitchHz();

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
  static constexpr double kMaxImpulseResponseSeconds = cabinet_file::kMaxSeconds;
  static constexpr double kMaxImpulseResponseRate = cabinet_file::kMaxRate;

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

  // The tone stack's coefficient sets live in these (their shared state); the
  // filter memories are toneState below.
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

  // Allocated once at construction, so that the pitch analysis never sees it
  // reallocated; zeroed by prepareToPlay.
  std::vector<float> tunerRing;
  std::atomic<int> tunerWriteIndex{0};
  float tunerMuteGain = 1.0f;

  static constexpr int kTunerRingSize = 8192;
  static constexpr int kPitchWindow = 4096;

  // Highest band frequency of the tone stack as a fraction of the sample rate:
  // a shelf at or above Nyquist is unstable. Leaves every band unchanged from
  // about 13.3 kHz up.
  static constexpr double kMaxBandFrequencyRatio = 0.45;

private:
  // Recomputes the four tone-stack coefficient sets from the band parameters,
  // in place (no allocation). Skips the work when neither the parameters nor
  // the rate changed since the last call.
  void updateEQ(double sampleRate);

  // The per-sample constants of the chain, derived from the sample rate.
  struct ChainConstants
  {
    float lowpass = 0.0f;
    float bandpass = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float open = 0.0f;
    float slowClose = 0.0f;
    float fastClose = 0.0f;
    int holdSamples = 0;
    float mute = 0.0f;
  };
  static ChainConstants chainConstants(double sampleRate);

  // Steps of the chain for one section of at most currentBlockSize samples.
  // Returns false when the model threw.
  bool processSection(juce::AudioBuffer<float>& buffer, int start, int length, const std::shared_ptr<zyl::DSP>& model);
  void runGate(double* mono, int length, float threshold);
  void processToneStack(juce::AudioBuffer<float>& buffer, int start, int length, int channels);
  void handOverPendingImpulseResponse();
  void takeFailedModelOutOfPlay(const std::shared_ptr<zyl::DSP>& model, const char* message);
  // Moves a message left by the audio thread into lastError. Caller holds the load-state lock.
  void settleAudioThreadErrorLocked();
  void setLoadError(const juce::String& message, bool fromImpulseResponse);

  ChainConstants constants;

  // Envelope at and above which the gate's level is at or above the
  // threshold, for the threshold it was computed for; and the envelope at and
  // below which the level is the -100 dB floor.
  float gateBoundsThreshold = std::numeric_limits<float>::quiet_NaN();
  float gateOpenEnvelope = 0.0f;
  static constexpr float kGateFloorEnvelope = 9.99884877e-6f; // -100.001 dB

  // The tone-stack filter memories, per prepared channel and band. The
  // duplicators hold the coefficient sets; the filtering runs on these (see
  // processToneStack).
  static constexpr int kToneBands = 4;
  struct ToneStackState
  {
    float lv1[kToneBands] = {};
    float lv2[kToneBands] = {};
  };
  ToneStackState toneState[2];

  // The band settings the coefficient sets were last computed for.
  struct EqSettings
  {
    double sampleRate = 0.0;
    float bassDb = 0.0f;
    float midDb = 0.0f;
    float trebleDb = 0.0f;
    float presenceDb = 0.0f;
    bool operator==(const EqSettings& o) const
    {
      return sampleRate == o.sampleRate && bassDb == o.bassDb && midDb == o.midDb && trebleDb == o.trebleDb &&
             presenceDb == o.presenceDb;
    }
  };
  EqSettings eqSettings;
  bool eqValid = false;

  // Odd while the audio thread writes tunerRing; see analysePitchHz().
  std::atomic<unsigned> tunerRingSequence{0};

  // A message from the audio thread: written there only while pending is
  // false, read under the load-state lock only while it is true.
  struct AudioThreadError
  {
    std::atomic<bool> pending{false};
    char text[512] = {};
  };
  AudioThreadError audioThreadError;

  // Paths that a restored state named but that did not load (a file missing
  // on this machine, or one that failed); saved in place of the loaded files
  // until something else is loaded, so a project does not lose them.
  juce::String unresolvedModelPath;
  juce::String unresolvedIrPath;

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
