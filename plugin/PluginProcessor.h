#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "model/dsp.h"
#include "model/model_limits.h"
#include "plugin/ImpulseResponseLoader.h"
#include "plugin/LoadStatus.h"
#include "plugin/ModelSlot.h"
#include "plugin/NoiseGate.h"
#include "plugin/PluginParameters.h"
#include "plugin/ToneStack.h"
#include "plugin/Tuner.h"

// The plug-in's audio processor: what hosts and the editor see. The chain's
// stages, the model and impulse-response hand-overs, the tuner and the
// parameter table live in their own units beside it.
//
// Threading: the host's audio thread runs processBlock; its set-up thread runs
// prepareToPlay and releaseResources while no block runs. Loads (loadModel,
// loadIR, clearModel, clearIR, setStateInformation) may come from the message
// thread and from whatever thread the host restores state on, at any time after
// construction. A model is built, reset and prewarmed on the loading thread and
// published through an atomic shared pointer that each block takes once (see
// ModelSlot); a cabinet impulse response is decoded on the loading thread and
// handed to the audio thread (see ImpulseResponseLoader). The file names and
// the error text are kept in a LoadStatus; getLoadState() is the one way to
// read them, from any thread. A model that throws on the audio thread is
// taken out of play there; its message waits in the model slot, which
// getLoadState() reports as the last error and the next load or load error
// replaces. No model is ever freed on the audio thread: the slot frees those
// that left play off it. A model whose Reset fails at the current settings
// (at a prepare, or when it is loaded) but that plays at others stays loaded
// but silent, and plays from the next prepare it fits.
// analysePitchHz() runs on the message thread beside the audio thread's writes
// to the tuner's ring (see TunerCapture).
//
// No exception leaves a host call or a load: one that runs out of memory
// records why with a message made in advance, and a load either takes effect
// and is named, or leaves the files in use (see LoadStatus).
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

  // Builds, resets, tries on a test signal and publishes the model in the
  // file. False, with the reason as the last error, when it cannot or the
  // model could not play; the model in use then stays. A model that cannot be
  // reset for the current settings is tried at its own rate instead; when it
  // plays there it replaces the model in use but stays silent, with the
  // reason as the last error, until a prepare it fits (true). The model is
  // readied once; settings a prepare changed meanwhile get one more Reset.
  bool loadModel(const juce::File& file);
  // Reads the impulse response in the file and queues it for the cabinet. False,
  // with the reason as the last error, when the file is not a readable audio
  // file; the response in use then stays.
  bool loadIR(const juce::File& file);
  // Leaves no model loaded, in play or set aside, and no model error.
  void clearModel();
  void clearIR();

  // Fundamental of the last 4096 samples of the gained input in Hz, or 0 when
  // there is no usable pitch. Message thread; allocates.
  float analysePitchHz();

  static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

  // A consistent copy of the loaded files, their names and the error text
  // (with a failure the audio thread left that no load has settled yet).
  // Any thread but the audio thread.
  using LoadState = LoadStatus::Snapshot;
  LoadState getLoadState() const { return loadStatus.snapshot(); }

  // Sample rates prepareToPlay accepts; outside them the processor stays
  // unprepared and silent, with the reason as the last error.
  static constexpr double kMinSampleRate = zyl::kMinHostSampleRate;
  static constexpr double kMaxSampleRate = zyl::kMaxHostSampleRate;
  // Buffers and the model are sized for at least this many samples, whatever
  // smaller maximum a host announces.
  static constexpr int kMinPreparedBlockSize = 512;
  // Largest model output played (+60 dBFS); beyond it the model leaves play.
  static constexpr double kMaxModelOutput = ModelSlot::kMaxOutput;

  static constexpr double kMaxImpulseResponseSeconds = ImpulseResponseLoader::kMaxSeconds;
  static constexpr double kMaxImpulseResponseRate = ImpulseResponseLoader::kMaxRate;

  juce::AudioProcessorValueTreeState apvts;

  std::atomic<float> inputPeak{0.0f};
  std::atomic<float> outputPeak{0.0f};
  std::atomic<float> gateGain{1.0f};

  std::shared_ptr<zyl::DSP> loadedModel;
  std::atomic<bool> modelLoaded{false};

private:
  ModelSlot modelSlot{loadedModel};
  LoadStatus loadStatus{modelSlot};

public:
  juce::dsp::Convolution cabConvolution;
  std::atomic<bool> irLoaded{false};

  // Atomic: the tuner's analysis reads it on the message thread.
  std::atomic<double> currentSampleRate{48000.0};
  int currentBlockSize = 512;

  // The parameters' current plain values, which the audio thread reads
  // without a lock; they point into apvts and live as long as it.
  std::atomic<float>* inputParam = rawParameterValue(kInputParameter);
  std::atomic<float>* gateParam = rawParameterValue(kGateParameter);
  std::atomic<float>* bassParam = rawParameterValue(kBassParameter);
  std::atomic<float>* midParam = rawParameterValue(kMidParameter);
  std::atomic<float>* trebleParam = rawParameterValue(kTrebleParameter);
  std::atomic<float>* presenceParam = rawParameterValue(kPresenceParameter);
  std::atomic<float>* outputParam = rawParameterValue(kOutputParameter);
  std::atomic<float>* cabOnParam = rawParameterValue(kCabOnParameter);
  std::atomic<float>* tunerOnParam = rawParameterValue(kTunerOnParameter);

private:
  std::atomic<float>* rawParameterValue(ParameterIndex index)
  {
    return apvts.getRawParameterValue(kParameters[index].id);
  }

  // Recomputes the tone stack's coefficient sets from the band parameters.
  void updateEQ(double sampleRate);

  // The chain for one section of at most currentBlockSize samples. Returns
  // false when the model threw.
  bool processSection(juce::AudioBuffer<float>& buffer, int start, int length, const std::shared_ptr<zyl::DSP>& model);
  // Runs the model over the section in place; false, with the section silent
  // and the model out of play, when it threw.
  bool runModel(zyl::DSP& model, const std::shared_ptr<zyl::DSP>& reference, int length);
  void applyTunerMute(juce::AudioBuffer<float>& buffer, int start, int length, int outs);
  void takeFailedModelOutOfPlay(const std::shared_ptr<zyl::DSP>& model, const char* message);
  // prepareToPlay's work, under the model lock; may throw std::bad_alloc.
  void prepareLocked(double sampleRate, int maximumExpectedSamplesPerBlock);

  // The loads, with the path a restored state named (empty for none), which
  // a failed load keeps in its error's step (see LoadStatus::loadFailed).
  // Neither throws.
  bool loadModelKeeping(const juce::File& file, const juce::String& pathToKeep);
  bool loadIRKeeping(const juce::File& file, const juce::String& pathToKeep);
  // Records why a load failed: the exception's message, or the one made in
  // advance when there is no memory for it.
  void recordLoadFailure(LoadStatus::Source source, const std::exception_ptr& error, const juce::File& file,
                         const juce::String& pathToKeep) noexcept;
  // Resets the model in play, or the one set aside, for a prepare's settings.
  void resetModelFor(double sampleRate, int blockSize);

  std::vector<double> monoBuffer;
  std::vector<double> modelOutputBuffer;

  NoiseGate gate;
  ToneStack toneStack;
  TunerCapture tuner;
  float tunerMuteGain = 1.0f;
  float tunerMuteCoefficient = 0.0f;

  ImpulseResponseLoader impulseResponses;

  // Serialises a load's reset-and-publish with prepareToPlay, so a published
  // model is always sized for the current settings. Never taken on the audio thread.
  std::mutex modelMutex;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZYLPlayerProcessor)
};
