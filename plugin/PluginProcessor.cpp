#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "model/get_dsp.h"
#include "plugin/EditorWarmUp.h"
#include "plugin/MessageText.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginParameters.h"
#include "plugin/SavedState.h"
#include "plugin/Smoothing.h"

namespace
{
// What each host call records when it fails for lack of memory, made once so
// that recording one needs no allocation (a copy shares the text).
const juce::String kModelOutOfMemory = "Could not load model: out of memory.";
const juce::String kImpulseResponseOutOfMemory = "Could not load impulse response: out of memory.";
const juce::String kRestoreOutOfMemory = "Could not restore the saved state: out of memory.";
const juce::String kSaveOutOfMemory = "Could not save the state: out of memory.";
const juce::String kPrepareOutOfMemory =
  "The plug-in ran out of memory while the host prepared it, and stays silent until prepared again.";

// The message of a standard exception, or the fallback for anything else.
juce::String exceptionMessage(const std::exception_ptr& error, const juce::String& fallback)
{
  try
  {
    std::rethrow_exception(error);
  }
  catch (const std::exception& e)
  {
    return messageText(e.what());
  }
  catch (...)
  {
    return fallback;
  }
}

juce::String channelCountError(const juce::File& file, int ins, int outs)
{
  return "Could not load model [" + file.getFullPathName() + "]: it has " + juce::String(ins) + " input and " +
         juce::String(outs) + " output channels; only models with one input and one output channel can be played.";
}

// Replaces by silence every sample that is NaN or inf in single precision,
// where the gate and everything after the model run, so none settles in a
// filter's memory; every other sample passes unchanged.
void zeroNonFiniteAsFloat(double* samples, int length)
{
  for (int i = 0; i < length; ++i)
    if (!std::isfinite(static_cast<float>(samples[i])))
      samples[i] = 0.0;
}

// Same for the output channels; returns whether any sample was replaced.
bool zeroNonFinite(juce::AudioBuffer<float>& buffer, int channels, int start, int length)
{
  bool replaced = false;
  for (int c = 0; c < channels; ++c)
  {
    float* x = buffer.getWritePointer(c, start);
    for (int i = 0; i < length; ++i)
      if (!std::isfinite(x[i]))
      {
        x[i] = 0.0f;
        replaced = true;
      }
  }
  return replaced;
}

juce::String sampleRateError(double sampleRate)
{
  return "The host asked for a sample rate of " + juce::String(sampleRate) + " Hz; the plug-in plays at " +
         juce::String(ZYLPlayerProcessor::kMinSampleRate) + " to " +
         juce::String(ZYLPlayerProcessor::kMaxSampleRate) + " Hz and stays silent until prepared for one.";
}

// Why a loaded model is silent: it cannot be reset for the host's settings.
juce::String silentModelError(const juce::File& file, double sampleRate, int blockSize, const juce::String& reason)
{
  return "Model [" + file.getFullPathName() + "] is silent: it cannot play at " + juce::String(sampleRate) +
         " Hz with blocks of " + juce::String(blockSize) + " samples (" + reason.trimCharactersAtEnd(".") +
         "). It plays once the host runs at settings it fits.";
}

// Readies a freshly built model for play at these settings (true). When only
// its Reset fails there, it is tried at its own rate (else 48 kHz) with the
// smallest block instead, so that a model kept for a later prepare has passed
// the test like any other: then false, with the Reset's reason. Throws when
// the model cannot play: it fails the test, or cannot be reset at either.
bool readyForPlay(zyl::DSP& model, double sampleRate, int blockSize, const std::string& path, juce::String& reason)
{
  std::exception_ptr failure;
  bool resetFailed = false;
  try
  {
    ModelSlot::makePlayable(model, sampleRate, blockSize, path, &resetFailed);
    return true;
  }
  catch (...)
  {
    failure = std::current_exception();
  }
  const double declared = model.expected_sample_rate;
  const bool playable = declared >= ZYLPlayerProcessor::kMinSampleRate && declared <= ZYLPlayerProcessor::kMaxSampleRate;
  const double ownRate = playable ? declared : 48000.0;
  const int ownBlock = ZYLPlayerProcessor::kMinPreparedBlockSize;
  if (!resetFailed || (ownRate == sampleRate && ownBlock == blockSize))
    std::rethrow_exception(failure);
  reason = exceptionMessage(failure, "unknown error");
  ModelSlot::makePlayable(model, ownRate, ownBlock, path);
  return false;
}

// Resets a readied model for a prepare's settings (true); false, with the
// reason, when it cannot be sized for them.
bool resetsFor(zyl::DSP& model, double sampleRate, int blockSize, juce::String& reason)
{
  try
  {
    model.Reset(sampleRate, blockSize);
    return true;
  }
  catch (...)
  {
    reason = exceptionMessage(std::current_exception(), "unknown error");
    return false;
  }
}
} // namespace

ZYLPlayerProcessor::ZYLPlayerProcessor()
: juce::AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
, apvts(*this, nullptr, "PARAMS", createLayout())
{
}

ZYLPlayerProcessor::~ZYLPlayerProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ZYLPlayerProcessor::createLayout()
{
  return createParameterLayout();
}

bool ZYLPlayerProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
  const auto monoOrStereo = [](const juce::AudioChannelSet& set)
  { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
  return monoOrStereo(layouts.getMainOutputChannelSet()) && monoOrStereo(layouts.getMainInputChannelSet());
}

void ZYLPlayerProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
  std::lock_guard<std::mutex> modelLock(modelMutex);
  try
  {
    prepareLocked(sampleRate, maximumExpectedSamplesPerBlock);
  }
  catch (...)
  {
    // What a prepare throws is an allocation's failure, part-way: the
    // processor stays unprepared and silent, as at an unusable rate, and no
    // model counts as reset for these settings.
    monoBuffer.clear();
    modelOutputBuffer.clear();
    modelSlot.forgetFreshReset();
    loadStatus.setError(LoadStatus::Source::Host, kPrepareOutOfMemory);
  }
}

void ZYLPlayerProcessor::prepareLocked(double sampleRate, int maximumExpectedSamplesPerBlock)
{
  using Source = LoadStatus::Source;

  // The gate's constants, the filters and the convolution engine are only
  // defined for real rates (0 or 1e9 Hz hang the engine, NaN poisons every
  // sample): an unusable rate leaves the processor unprepared and silent.
  if (!(std::isfinite(sampleRate) && sampleRate >= kMinSampleRate && sampleRate <= kMaxSampleRate))
  {
    monoBuffer.clear();
    modelOutputBuffer.clear();
    loadStatus.setError(Source::Host, sampleRateError(sampleRate));
    return;
  }
  loadStatus.setError(Source::Host, {});

  // Hosts that announce a block of 0 or 1 samples and then send hundreds
  // would otherwise be processed a sample at a time.
  const int blockSize = std::max(kMinPreparedBlockSize, maximumExpectedSamplesPerBlock);

  currentSampleRate = sampleRate;
  currentBlockSize = blockSize;
  monoBuffer.assign(static_cast<size_t>(blockSize), 0.0);
  modelOutputBuffer.assign(static_cast<size_t>(blockSize), 0.0);
  gate.prepare(sampleRate);
  tuner.clear();
  tunerMuteGain = 1.0f;
  tunerMuteCoefficient = smoothingCoefficient(0.005, sampleRate);

  // No block runs now, so a response queued before activation goes to the
  // engine here; its preparation below then builds it at once, and the first
  // block already plays it.
  impulseResponses.handOver(cabConvolution);
  const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32>(blockSize), 2};
  cabConvolution.prepare(spec);
  toneStack.prepare(spec);
  updateEQ(sampleRate);
  resetModelFor(sampleRate, blockSize);
}

void ZYLPlayerProcessor::resetModelFor(double sampleRate, int blockSize)
{
  // A model set aside by an earlier prepare comes back once it fits.
  auto model = modelSlot.acquire();
  const bool aside = model == nullptr;
  if (aside)
    model = modelSlot.asideModel();
  if (model == nullptr)
    return;
  // Reset for these settings and not played since: a reset would only
  // prewarm it again.
  if (!aside && modelSlot.isFreshlyResetFor(model.get(), sampleRate, blockSize))
    return;
  juce::String reason;
  if (resetsFor(*model, sampleRate, blockSize, reason))
  {
    modelSlot.noteFreshReset(model.get(), sampleRate, blockSize);
    if (aside)
    {
      modelSlot.bringBack();
      modelLoaded = true;
      loadStatus.setError(LoadStatus::Source::Model, {});
    }
    return;
  }
  // A model whose buffers could not be sized for these settings must not be
  // played, nor be lost while the name and the saved state still name it;
  // the host must not see the exception either.
  modelSlot.setAside();
  modelLoaded = false;
  loadStatus.setError(LoadStatus::Source::Model,
                      silentModelError(loadStatus.modelFile(), sampleRate, blockSize, reason));
}

void ZYLPlayerProcessor::releaseResources()
{
  cabConvolution.reset();
  // No block runs now: whatever model left play is freed here.
  modelSlot.reclaim();
}

void ZYLPlayerProcessor::updateEQ(double sampleRate)
{
  toneStack.update(sampleRate, {bassParam->load(), midParam->load(), trebleParam->load(), presenceParam->load()});
}

void ZYLPlayerProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
  juce::ScopedNoDenormals noDenormals;

  if (monoBuffer.empty())
  {
    // Not prepared: nothing is sized for this block.
    buffer.clear();
    return;
  }

  impulseResponses.handOver(cabConvolution);

  // One reference for the whole block: a model replaced meanwhile runs on
  // until the block ends.
  const std::shared_ptr<zyl::DSP> model = modelSlot.acquire();
  if (model != nullptr)
    modelSlot.notePlayed();

  // Everything is sized for currentBlockSize; a longer host block is processed
  // in sections of that size, exactly as if the host had sent them one by one.
  const int numSamples = buffer.getNumSamples();
  const int section = static_cast<int>(monoBuffer.size());
  std::shared_ptr<zyl::DSP> playing = model;
  bool failed = false;
  int start = 0;
  do
  {
    const int length = std::min(section, numSamples - start);
    if (!processSection(buffer, start, length, playing))
    {
      failed = true;
      playing.reset();
    }
    start += length;
  } while (start < numSamples);

  // A failure silences the whole block, not just the sections after it; a
  // model set aside by a prepare it did not fit silences every block until
  // a prepare it fits, rather than playing the dry input.
  if (failed || (model == nullptr && modelSlot.hasAside()))
  {
    buffer.clear();
    outputPeak = 0.0f;
  }
}

bool ZYLPlayerProcessor::processSection(juce::AudioBuffer<float>& buffer, int start, int length,
                                        const std::shared_ptr<zyl::DSP>& model)
{
  const int channels = buffer.getNumChannels();
  const int ins = std::min(getTotalNumInputChannels(), channels);
  const int outs = std::min(getTotalNumOutputChannels(), channels);
  // The convolution and the filters are prepared for two channels.
  const int processed = std::min(channels, 2);

  const float inputGain = juce::Decibels::decibelsToGain(inputParam->load());
  const float outputGain = juce::Decibels::decibelsToGain(outputParam->load());
  const float threshold = gateParam->load();

  double* mono = monoBuffer.data();
  if (ins > 0)
  {
    const float* left = buffer.getReadPointer(0, start);
    const float* right = ins >= 2 ? buffer.getReadPointer(1, start) : left;
    for (int i = 0; i < length; ++i)
      mono[i] = (static_cast<double>(right[i]) + static_cast<double>(left[i])) * 0.5 * inputGain;
    // A NaN or inf from the host, or a sample the input gain takes beyond the
    // float range, would stay in the gate's and filters' memory.
    zeroNonFiniteAsFloat(mono, length);
  }
  else
    std::fill(mono, mono + length, 0.0);

  float inputMax = 0.0f;
  for (int i = 0; i < length; ++i)
    inputMax = std::max(inputMax, std::abs(static_cast<float>(mono[i])));
  inputPeak = inputMax;

  tuner.write(mono, length);

  gate.process(mono, length, threshold);
  gateGain = gate.gain();

  const bool modelOk = model == nullptr || runModel(*model, model, length);

  for (int c = 0; c < outs; ++c)
  {
    float* out = buffer.getWritePointer(c, start);
    for (int i = 0; i < length; ++i)
      out[i] = static_cast<float>(mono[i]);
  }
  for (int c = outs; c < channels; ++c)
    buffer.clear(c, start, length);

  if (length > 0 && processed > 0)
  {
    if (irLoaded.load() && cabOnParam->load() > 0.5f)
    {
      auto block = juce::dsp::AudioBlock<float>(buffer)
                     .getSubsetChannelBlock(0, static_cast<size_t>(processed))
                     .getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length));
      cabConvolution.process(juce::dsp::ProcessContextReplacing<float>(block));
      // Samples near the float limit can overflow the engine's transforms;
      // what they leave in its memory would come back for the response's
      // whole length, so the engine starts afresh.
      if (zeroNonFinite(buffer, processed, start, length))
        cabConvolution.reset();
    }
    updateEQ(currentSampleRate.load(std::memory_order_relaxed));
    toneStack.process(buffer, start, length, processed);
  }
  else
    updateEQ(currentSampleRate.load(std::memory_order_relaxed));

  buffer.applyGain(start, length, outputGain);
  applyTunerMute(buffer, start, length, outs);
  // The output gain can take a sample near the float limit beyond it.
  zeroNonFinite(buffer, outs, start, length);

  float outputMax = 0.0f;
  for (int c = 0; c < outs; ++c)
    outputMax = std::max(outputMax, buffer.getMagnitude(c, start, length));
  outputPeak = outputMax;
  return modelOk;
}

bool ZYLPlayerProcessor::runModel(zyl::DSP& model, const std::shared_ptr<zyl::DSP>& reference, int length)
{
  double* mono = monoBuffer.data();
  double* input[1] = {mono};
  double* output[1] = {modelOutputBuffer.data()};
  // Never an exception in the host's audio callback: the section goes silent
  // and the model leaves play, its message kept for the editor.
  try
  {
    model.process(input, output, length);
    // No amplifier model comes near +60 dBFS: output beyond it (or NaN and
    // inf) is a broken model, which would otherwise play silence or a
    // dangerous level for good.
    const double* out = output[0];
    bool inRange = true;
    for (int i = 0; i < length; ++i)
      inRange = inRange && std::abs(out[i]) <= kMaxModelOutput;
    if (inRange)
    {
      std::copy(out, out + length, mono);
      return true;
    }
    takeFailedModelOutOfPlay(reference, ModelSlot::kOutputOutOfRange);
  }
  catch (const std::exception& e)
  {
    takeFailedModelOutOfPlay(reference, e.what());
  }
  catch (...)
  {
    takeFailedModelOutOfPlay(reference, "The model failed while processing audio.");
  }
  std::fill(mono, mono + length, 0.0);
  return false;
}

void ZYLPlayerProcessor::applyTunerMute(juce::AudioBuffer<float>& buffer, int start, int length, int outs)
{
  const float target = tunerOnParam->load() > 0.5f ? 0.0f : 1.0f;
  float mute = tunerMuteGain;
  // A settled open mute multiplies by exactly 1: nothing to do.
  if (mute == 1.0f && target == 1.0f)
    return;
  const float rate = tunerMuteCoefficient;
  float* const* out = buffer.getArrayOfWritePointers();
  for (int i = 0; i < length; ++i)
  {
    mute += (target - mute) * rate;
    for (int c = 0; c < outs; ++c)
      out[c][start + i] *= mute;
  }
  tunerMuteGain = mute;
}

void ZYLPlayerProcessor::takeFailedModelOutOfPlay(const std::shared_ptr<zyl::DSP>& model, const char* message)
{
  if (!modelSlot.withdraw(model, message))
    return;
  modelLoaded = false;
  // A load that published in between has set the flag already; keep it set.
  if (modelSlot.acquire() != nullptr)
    modelLoaded = true;
}

juce::AudioProcessorEditor* ZYLPlayerProcessor::createEditor()
{
  return new ZYLPlayerEditor(*this);
}

void ZYLPlayerProcessor::getStateInformation(juce::MemoryBlock& destData)
{
  try
  {
    writeSavedState(apvts, loadStatus.pathsToSave(), destData);
  }
  catch (...)
  {
    // A block cut short must not be saved as the project's state.
    destData.reset();
    loadStatus.setError(LoadStatus::Source::Host, kSaveOutOfMemory);
  }
}

void ZYLPlayerProcessor::setStateInformation(const void* data, int sizeInBytes)
{
  using Source = LoadStatus::Source;
  // The load whose place a failure here takes: the model's until its step
  // is done. The loads themselves throw nothing.
  Source step = Source::Model;
  try
  {
    const auto tree = readSavedState(data, sizeInBytes);
    if (!tree)
      return;
    restoreParameters(apvts, *tree);

    // A file that is there but fails to load is reported, and, like a missing
    // one, its path is saved again until something else is loaded: the
    // project keeps naming its own files. A load keeps the path with its
    // error in one step, so a load or clear on another thread comes either
    // before it or after it, never between.
    const SavedPaths paths = savedPaths(*tree);
    const SavedFile model = resolveSavedPath(paths.modelPath);
    if (model.toLoad != juce::File())
      loadModelKeeping(model.toLoad, paths.modelPath);
    else
      loadStatus.keepUnresolved(Source::Model, model.unresolved);
    step = Source::ImpulseResponse;
    const SavedFile ir = resolveSavedPath(paths.irPath);
    if (ir.toLoad != juce::File())
      loadIRKeeping(ir.toLoad, paths.irPath);
    else
      loadStatus.keepUnresolved(Source::ImpulseResponse, ir.unresolved);
  }
  catch (...)
  {
    // What a restore throws besides the loads is an allocation's failure.
    loadStatus.setError(step, kRestoreOutOfMemory);
  }
}

bool ZYLPlayerProcessor::loadModel(const juce::File& file)
{
  return loadModelKeeping(file, {});
}

bool ZYLPlayerProcessor::loadModelKeeping(const juce::File& file, const juce::String& pathToKeep)
{
  using Source = LoadStatus::Source;
  const auto refuse = [&](const juce::String& reason)
  {
    loadStatus.loadFailed(Source::Model, reason, pathToKeep);
    return false;
  };
  try
  {
    const std::string path = file.getFullPathName().toStdString();
    // For the message only: the runtime reads every file through one
    // descriptor that never blocks, whatever the path names by then.
    std::error_code ec;
    const auto status = std::filesystem::status(std::filesystem::u8path(path), ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
      return refuse("Could not load model [" + file.getFullPathName() + "]: not a regular file.");
    std::unique_ptr<zyl::DSP> model = zyl::get_dsp(std::filesystem::u8path(path), zyl::DspLoadOptions{});
    if (model == nullptr)
      return refuse("Could not load model");
    // The processor drives exactly one input and one output channel.
    if (model->in_channels != 1 || model->out_channels != 1)
      return refuse(channelCountError(file, model->in_channels, model->out_channels));

    // The reset and test (the prewarm can take a good part of a second) run
    // outside the lock, so a prepare that comes meanwhile does not wait for
    // them. The publication runs under it: a prepare that changed the settings
    // during the readying is made up for there by one more Reset, as a prepare
    // resets the model in play, rather than by readying again, which a host
    // that keeps preparing would repeat for as long as it did. So a load
    // readies the model once, and the model it leaves, in play or set aside,
    // is so for the current settings.
    std::unique_lock<std::mutex> modelLock(modelMutex);
    double rate = currentSampleRate;
    int block = currentBlockSize;
    modelLock.unlock();
    juce::String resetError;
    bool fits = readyForPlay(*model, rate, block, path, resetError);
    modelLock.lock();
    if (rate != currentSampleRate || block != currentBlockSize)
    {
      rate = currentSampleRate;
      block = currentBlockSize;
      fits = resetsFor(*model, rate, block, resetError);
    }
    // The record and the shared model are made first: once the model is
    // published, nothing may fail before the status names it.
    const LoadStatus::Record record(file, fits ? juce::String() : silentModelError(file, rate, block, resetError));
    std::shared_ptr<zyl::DSP> shared(std::move(model));
    if (fits)
    {
      modelSlot.noteFreshReset(shared.get(), rate, block);
      try
      {
        modelSlot.publish(std::move(shared));
      }
      catch (...)
      {
        modelSlot.forgetFreshReset();
        throw;
      }
      loadStatus.modelLoaded(record);
      modelLoaded = true;
      return true;
    }
    // As a model in play that a prepare cannot size: named, saved and silent
    // until a prepare it fits brings it into play.
    modelSlot.publishAside(std::move(shared));
    modelLoaded = false;
    loadStatus.modelSetAside(record);
    return true;
  }
  catch (...)
  {
    // Whatever a model throws stays here: a restore runs inside a host call.
    recordLoadFailure(Source::Model, std::current_exception(), file, pathToKeep);
    return false;
  }
}

bool ZYLPlayerProcessor::loadIR(const juce::File& file)
{
  return loadIRKeeping(file, {});
}

bool ZYLPlayerProcessor::loadIRKeeping(const juce::File& file, const juce::String& pathToKeep)
{
  try
  {
    auto response = ImpulseResponseLoader::read(file);
    // Queued and named in one step that cannot fail: the name is made first.
    const LoadStatus::Record record(file);
    loadStatus.impulseResponseLoaded(record,
                                     [&]
                                     {
                                       impulseResponses.queue(std::move(response));
                                       irLoaded = true;
                                     });
    return true;
  }
  catch (...)
  {
    recordLoadFailure(LoadStatus::Source::ImpulseResponse, std::current_exception(), file, pathToKeep);
    return false;
  }
}

void ZYLPlayerProcessor::recordLoadFailure(LoadStatus::Source source, const std::exception_ptr& error,
                                           const juce::File& file, const juce::String& pathToKeep) noexcept
{
  const bool model = source == LoadStatus::Source::Model;
  try
  {
    const juce::String unknown = juce::String(model ? "Could not load model [" : "Could not load impulse response [") +
                                 file.getFullPathName() + "]: unknown error.";
    loadStatus.loadFailed(source, exceptionMessage(error, unknown), pathToKeep);
  }
  catch (...)
  {
    // No memory for the message: the one made in advance, which is recorded
    // without allocating.
    loadStatus.loadFailed(source, model ? kModelOutOfMemory : kImpulseResponseOutOfMemory, pathToKeep);
  }
}

void ZYLPlayerProcessor::clearModel()
{
  std::lock_guard<std::mutex> modelLock(modelMutex);
  modelSlot.publish(nullptr);
  modelLoaded = false;
  loadStatus.modelCleared();
}

void ZYLPlayerProcessor::clearIR()
{
  irLoaded = false;
  loadStatus.impulseResponseCleared();
}

float ZYLPlayerProcessor::analysePitchHz()
{
  std::vector<float> window(static_cast<size_t>(kPitchWindow));
  if (!tuner.copyLatest(window.data(), kPitchWindow))
    return 0.0f;
  return estimatePitchHz(window.data(), kPitchWindow, currentSampleRate);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  // Before any block of this plug-in runs (see EditorWarmUp.h).
  warmUpEditorFramework();
  return new ZYLPlayerProcessor();
}
