#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "model/get_dsp.h"
#include "plugin/CabinetFile.h"

namespace
{
// The message of a standard exception, or the fallback for anything else.
juce::String exceptionMessage(const std::exception_ptr& error, const juce::String& fallback)
{
  try
  {
    std::rethrow_exception(error);
  }
  catch (const std::exception& e)
  {
    return juce::String::fromUTF8(e.what());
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

} // namespace

void ImpulseResponseSlot::put(juce::AudioBuffer<float>&& buffer, double sampleRate)
{
  // Waits out a take() in progress, which only moves a buffer.
  for (;;)
  {
    int expected = state_.load();
    if (expected != Writing && expected != Reading && state_.compare_exchange_weak(expected, Writing))
      break;
    std::this_thread::yield();
  }
  buffer_ = std::move(buffer);
  sampleRate_ = sampleRate;
  state_.store(Full);
}

ZYLPlayerProcessor::ZYLPlayerProcessor()
: juce::AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true))
, apvts(*this, nullptr, "PARAMS", createLayout())
{
  inputParam = apvts.getRawParameterValue("input");
  gateParam = apvts.getRawParameterValue("gate");
  bassParam = apvts.getRawParameterValue("bass");
  midParam = apvts.getRawParameterValue("mid");
  trebleParam = apvts.getRawParameterValue("treble");
  presenceParam = apvts.getRawParameterValue("presence");
  outputParam = apvts.getRawParameterValue("output");
  cabOnParam = apvts.getRawParameterValue("cabOn");
  tunerOnParam = apvts.getRawParameterValue("tunerOn");
  tunerRing.assign(kTunerRingSize, 0.0f);
}

ZYLPlayerProcessor::~ZYLPlayerProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout ZYLPlayerProcessor::createLayout()
{
  std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
  const auto decibels = [&params](const char* id, const char* name, float min, float max, float defaultValue)
  {
    params.push_back(std::make_unique<juce::AudioParameterFloat>(
      juce::ParameterID{id, 1}, name, juce::NormalisableRange<float>(min, max, 0.1f, 1.0f), defaultValue));
  };
  decibels("input", "Input", -24.0f, 24.0f, 0.0f);
  decibels("gate", "Gate", -80.0f, -12.0f, -80.0f);
  decibels("bass", "Bass", -15.0f, 15.0f, 0.0f);
  decibels("mid", "Middle", -15.0f, 15.0f, 0.0f);
  decibels("treble", "Treble", -15.0f, 15.0f, 0.0f);
  decibels("presence", "Presence", -15.0f, 15.0f, 0.0f);
  decibels("output", "Output", -24.0f, 24.0f, 0.0f);
  params.push_back(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"cabOn", 1}, "Cab On", true));
  params.push_back(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{"tunerOn", 1}, "Tuner On", false));
  return {params.begin(), params.end()};
}

bool ZYLPlayerProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
  const auto monoOrStereo = [](const juce::AudioChannelSet& set)
  { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
  return monoOrStereo(layouts.getMainOutputChannelSet()) && monoOrStereo(layouts.getMainInputChannelSet());
}

ZYLPlayerProcessor::ChainConstants ZYLPlayerProcessor::chainConstants(double fs)
{
  const auto smoothing = [fs](double seconds) { return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * fs))); };
  ChainConstants c;
  c.lowpass = 1.0f - std::exp(static_cast<float>(-753.9822368615503 / fs));
  c.bandpass = static_cast<float>(1.0 - std::exp(-43982.2971502571 / fs));
  c.attack = smoothing(0.00003);
  c.release = smoothing(0.01);
  c.open = smoothing(0.00005);
  c.slowClose = smoothing(0.025);
  c.fastClose = smoothing(0.004);
  c.holdSamples = static_cast<int>(0.05 * fs);
  c.mute = smoothing(0.005);
  return c;
}

void ZYLPlayerProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
  // A host that announces no block size still gets blocks; they are processed
  // one sample at a time.
  const int blockSize = std::max(1, maximumExpectedSamplesPerBlock);
  std::lock_guard<std::mutex> modelLock(modelMutex);

  currentSampleRate = sampleRate;
  currentBlockSize = blockSize;
  monoBuffer.assign(static_cast<size_t>(blockSize), 0.0);
  modelOutputBuffer.assign(static_cast<size_t>(blockSize), 0.0);
  constants = chainConstants(sampleRate);

  gateEnvelope = 0.0f;
  gateCurrentGain = 1.0f;
  sidechainLowpass = 0.0f;
  sidechainBandpass = 0.0f;
  gateHoldCounter = 0;

  // Same storage as before: a pitch analysis running now reads zeros, never
  // freed memory.
  const unsigned sequence = tunerRingSequence.load(std::memory_order_relaxed);
  tunerRingSequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  std::fill(tunerRing.begin(), tunerRing.end(), 0.0f);
  tunerWriteIndex = 0;
  tunerRingSequence.store(sequence + 2, std::memory_order_release);
  tunerMuteGain = 1.0f;

  // No block runs now, so a response queued before activation goes to the
  // engine here; its preparation below then builds it at once, and the first
  // block already plays it.
  handOverPendingImpulseResponse();
  const juce::dsp::ProcessSpec spec{sampleRate, static_cast<juce::uint32>(blockSize), 2};
  cabConvolution.prepare(spec);
  bassFilter.prepare(spec);
  midFilter.prepare(spec);
  trebleFilter.prepare(spec);
  presenceFilter.prepare(spec);

  toneState[0] = ToneStackState{};
  toneState[1] = ToneStackState{};
  eqValid = false;
  updateEQ(sampleRate);

  if (auto model = std::atomic_load(&loadedModel))
  {
    try
    {
      model->Reset(sampleRate, blockSize);
    }
    catch (...)
    {
      // A model whose buffers could not be sized for these settings must not
      // be played; the host must not see the exception either.
      std::atomic_store(&loadedModel, std::shared_ptr<zyl::DSP>());
      modelLoaded = false;
      setLoadError(exceptionMessage(std::current_exception(), "The model failed to prepare for playing."), false);
    }
  }
}

void ZYLPlayerProcessor::releaseResources()
{
  cabConvolution.reset();
}

void ZYLPlayerProcessor::handOverPendingImpulseResponse()
{
  pendingImpulseResponse.take(
    [this](juce::AudioBuffer<float>& buffer, double sampleRate)
    {
      // Moves the buffer into the engine's own queue: no allocation here. The
      // engine prepares the response on its background thread.
      cabConvolution.loadImpulseResponse(std::move(buffer), sampleRate, juce::dsp::Convolution::Stereo::yes,
                                         juce::dsp::Convolution::Trim::yes, juce::dsp::Convolution::Normalise::yes);
    });
}

void ZYLPlayerProcessor::updateEQ(double sampleRate)
{
  const EqSettings settings{sampleRate, bassParam->load(), midParam->load(), trebleParam->load(),
                            presenceParam->load()};
  if (eqValid && settings == eqSettings)
    return;
  eqSettings = settings;
  eqValid = true;

  using Make = juce::dsp::IIR::ArrayCoefficients<float>;
  const double maxFrequency = kMaxBandFrequencyRatio * sampleRate;
  const auto frequency = [maxFrequency](double hz) { return static_cast<float>(std::min(hz, maxFrequency)); };
  const auto gain = [](float db) { return juce::Decibels::decibelsToGain(db); };
  // Assigning into the shared sets reuses their storage (no allocation on the
  // audio thread); the filter memories are not touched.
  *bassFilter.state = Make::makeLowShelf(sampleRate, frequency(200.0), 0.7f, gain(settings.bassDb));
  *midFilter.state = Make::makePeakFilter(sampleRate, frequency(800.0), 0.9f, gain(settings.midDb));
  *trebleFilter.state = Make::makeHighShelf(sampleRate, frequency(3200.0), 0.7f, gain(settings.trebleDb));
  *presenceFilter.state = Make::makeHighShelf(sampleRate, frequency(6000.0), 0.7f, gain(settings.presenceDb));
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

  handOverPendingImpulseResponse();

  // One reference for the whole block: a model replaced meanwhile runs on
  // until the block ends.
  const std::shared_ptr<zyl::DSP> model = std::atomic_load(&loadedModel);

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

  if (failed)
  {
    // The whole block is silent, not just the sections after the failure.
    buffer.clear();
    outputPeak = 0.0f;
  }
}

void ZYLPlayerProcessor::takeFailedModelOutOfPlay(const std::shared_ptr<zyl::DSP>& model, const char* message)
{
  // Only the model that failed is dropped: a load may have replaced it since
  // this block took its reference. The exchange takes the same lock as the
  // block's atomic_load.
  std::shared_ptr<zyl::DSP> expected = model;
  if (!std::atomic_compare_exchange_strong(&loadedModel, &expected, std::shared_ptr<zyl::DSP>()))
    return;
  modelLoaded = false;
  // A load that published in between has set the flag already; keep it set.
  if (std::atomic_load(&loadedModel) != nullptr)
    modelLoaded = true;
  if (!audioThreadError.pending.load(std::memory_order_acquire))
  {
    std::strncpy(audioThreadError.text, message, sizeof(audioThreadError.text) - 1);
    audioThreadError.text[sizeof(audioThreadError.text) - 1] = '\0';
    audioThreadError.pending.store(true, std::memory_order_release);
  }
}

void ZYLPlayerProcessor::runGate(double* mono, int length, float threshold)
{
  const ChainConstants& c = constants;
  const float openAbove = threshold;
  const float partialAbove = threshold - 14.0f;
  const float holdAbove = threshold - 26.0f;
  const float fastBelow = threshold - 18.0f;

  // The level in dB is only needed between the -100 dB floor and the
  // threshold: above it the gate opens whatever the exact level, below the
  // floor the level is the floor. Envelopes a thousandth of a dB clear of
  // either bound skip the logarithm; the error of log10f is far smaller.
  if (threshold != gateBoundsThreshold)
  {
    gateBoundsThreshold = threshold;
    gateOpenEnvelope = static_cast<float>(std::pow(10.0, (static_cast<double>(threshold) + 0.001) / 20.0));
  }
  const float openEnvelope = gateOpenEnvelope;
  const float floorEnvelope = kGateFloorEnvelope;

  float lp = sidechainLowpass;
  float bp = sidechainBandpass;
  float env = gateEnvelope;
  float g = gateCurrentGain;
  int hold = gateHoldCounter;

  for (int i = 0; i < length; ++i)
  {
    const float x = static_cast<float>(mono[i]);
    lp += (x - lp) * c.lowpass;
    bp += ((x - lp) - bp) * c.bandpass;
    const float magnitude = std::abs(bp);
    env += (magnitude - env) * (env < magnitude ? c.attack : c.release);

    float level;
    if (env >= openEnvelope)
      level = openAbove;
    else if (env <= floorEnvelope)
      level = -100.0f;
    else
    {
      level = env > 0.0f ? 20.0f * std::log10(env) : -100.0f;
      if (!(level > -100.0f))
        level = -100.0f;
    }

    float target;
    float fallback = 0.0f;
    bool holdRule = false;
    if (level >= openAbove)
    {
      target = 1.0f;
      hold = c.holdSamples;
    }
    else if (level > partialAbove)
    {
      const float u = (level - partialAbove) / 14.0f;
      const float t = u * u * u;
      if (t > 0.002f)
      {
        target = t;
        hold = c.holdSamples;
      }
      else
      {
        fallback = t;
        holdRule = true;
      }
    }
    else
      holdRule = true;

    if (holdRule)
    {
      if (hold > 0 && g > 0.9f && level > holdAbove)
      {
        --hold;
        target = g;
      }
      else
      {
        hold = 0;
        target = fallback;
      }
    }

    float factor;
    if (target > g)
      factor = c.open;
    else if (target < 0.01f || level < fastBelow)
      factor = c.fastClose;
    else
      factor = c.slowClose;

    g += (target - g) * factor;
    mono[i] = static_cast<double>(x * g);
  }

  sidechainLowpass = lp;
  sidechainBandpass = bp;
  gateEnvelope = env;
  gateCurrentGain = g;
  gateHoldCounter = hold;
}

void ZYLPlayerProcessor::processToneStack(juce::AudioBuffer<float>& buffer, int start, int length, int channels)
{
  // The four bands of one channel in one pass, each in the framework filter's
  // own transposed direct form II and order of operations, with its snapping
  // of the state at the end of the block: the same samples as running the
  // four filters one after another, without waiting on each filter's
  // feedback in turn.
  const ToneFilter* const bands[kToneBands] = {&bassFilter, &midFilter, &trebleFilter, &presenceFilter};
  float b0[kToneBands], b1[kToneBands], b2[kToneBands], a1[kToneBands], a2[kToneBands];
  for (int k = 0; k < kToneBands; ++k)
  {
    const float* c = bands[k]->state->getRawCoefficients();
    b0[k] = c[0];
    b1[k] = c[1];
    b2[k] = c[2];
    a1[k] = c[3];
    a2[k] = c[4];
  }

  const auto run = [&](float* x, ToneStackState& state)
  {
    float s1[kToneBands], s2[kToneBands];
    for (int k = 0; k < kToneBands; ++k)
    {
      s1[k] = state.lv1[k];
      s2[k] = state.lv2[k];
    }
    for (int i = 0; i < length; ++i)
    {
      float value = x[i];
      for (int k = 0; k < kToneBands; ++k)
      {
        const float input = value;
        const float output = (input * b0[k]) + s1[k];
        s1[k] = (input * b1[k]) - (output * a1[k]) + s2[k];
        s2[k] = (input * b2[k]) - (output * a2[k]);
        value = output;
      }
      x[i] = value;
    }
    for (int k = 0; k < kToneBands; ++k)
    {
      juce::dsp::util::snapToZero(s1[k]);
      juce::dsp::util::snapToZero(s2[k]);
      state.lv1[k] = s1[k];
      state.lv2[k] = s2[k];
    }
  };

  float* left = buffer.getWritePointer(0, start);
  if (channels == 2)
  {
    float* right = buffer.getWritePointer(1, start);
    // A mono signal on both channels with both filter memories alike (the
    // usual case) is filtered once.
    if (std::memcmp(&toneState[0], &toneState[1], sizeof(ToneStackState)) == 0 &&
        std::memcmp(left, right, sizeof(float) * static_cast<size_t>(length)) == 0)
    {
      run(left, toneState[0]);
      toneState[1] = toneState[0];
      std::memcpy(right, left, sizeof(float) * static_cast<size_t>(length));
      return;
    }
    run(left, toneState[0]);
    run(right, toneState[1]);
    return;
  }
  run(left, toneState[0]);
}

// Replaces NaN and inf by silence, so none leaves the plug-in or settles in a
// filter's memory; finite samples pass unchanged.
static void zeroNonFinite(double* samples, int length)
{
  for (int i = 0; i < length; ++i)
    if (!std::isfinite(samples[i]))
      samples[i] = 0.0;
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
    // A NaN or inf from the host would stay in the gate's and filters' memory.
    zeroNonFinite(mono, length);
  }
  else
    std::fill(mono, mono + length, 0.0);

  float inputMax = 0.0f;
  for (int i = 0; i < length; ++i)
    inputMax = std::max(inputMax, std::abs(static_cast<float>(mono[i])));
  inputPeak = inputMax;

  {
    // Odd sequence while the samples change; the index is published after them.
    const unsigned sequence = tunerRingSequence.load(std::memory_order_relaxed);
    tunerRingSequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    float* ring = tunerRing.data();
    const int mask = static_cast<int>(tunerRing.size()) - 1;
    int index = tunerWriteIndex.load(std::memory_order_relaxed);
    for (int i = 0; i < length; ++i)
    {
      ring[index] = static_cast<float>(mono[i]);
      index = (index + 1) & mask;
    }
    tunerWriteIndex = index;
    tunerRingSequence.store(sequence + 2, std::memory_order_release);
  }

  runGate(mono, length, threshold);
  gateGain = gateCurrentGain;

  bool modelOk = true;
  if (model != nullptr)
  {
    double* input[1] = {mono};
    double* output[1] = {modelOutputBuffer.data()};
    // Never an exception in the host's audio callback: the block goes silent
    // and the model leaves play, its message kept for the editor.
    try
    {
      model->process(input, output, length);
      std::copy(output[0], output[0] + length, mono);
      zeroNonFinite(mono, length);
    }
    catch (const std::exception& e)
    {
      takeFailedModelOutOfPlay(model, e.what());
      modelOk = false;
    }
    catch (...)
    {
      takeFailedModelOutOfPlay(model, "The model failed while processing audio.");
      modelOk = false;
    }
    if (!modelOk)
      std::fill(mono, mono + length, 0.0);
  }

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
    auto block = juce::dsp::AudioBlock<float>(buffer)
                   .getSubsetChannelBlock(0, static_cast<size_t>(processed))
                   .getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length));
    const juce::dsp::ProcessContextReplacing<float> context(block);
    if (irLoaded.load() && cabOnParam->load() > 0.5f)
      cabConvolution.process(context);
    updateEQ(currentSampleRate);
    processToneStack(buffer, start, length, processed);
  }
  else
    updateEQ(currentSampleRate);

  buffer.applyGain(start, length, outputGain);

  const float muteTarget = tunerOnParam->load() > 0.5f ? 0.0f : 1.0f;
  float mute = tunerMuteGain;
  // A settled open mute multiplies by exactly 1: nothing to do.
  if (!(mute == 1.0f && muteTarget == 1.0f))
  {
    const float muteRate = constants.mute;
    float* const* out = buffer.getArrayOfWritePointers();
    for (int i = 0; i < length; ++i)
    {
      mute += (muteTarget - mute) * muteRate;
      for (int c = 0; c < outs; ++c)
        out[c][start + i] *= mute;
    }
    tunerMuteGain = mute;
  }

  float outputMax = 0.0f;
  for (int c = 0; c < outs; ++c)
    outputMax = std::max(outputMax, buffer.getMagnitude(c, start, length));
  outputPeak = outputMax;
  return modelOk;
}

juce::AudioProcessorEditor* ZYLPlayerProcessor::createEditor()
{
  return new juce::GenericAudioProcessorEditor(*this);
}

void ZYLPlayerProcessor::getStateInformation(juce::MemoryBlock& destData)
{
  auto state = apvts.copyState();
  {
    std::lock_guard<std::mutex> lock(loadStateMutex);
    state.setProperty("modelPath",
                      unresolvedModelPath.isNotEmpty() ? unresolvedModelPath : modelFile.getFullPathName(), nullptr);
    state.setProperty("irPath", unresolvedIrPath.isNotEmpty() ? unresolvedIrPath : irFile.getFullPathName(),
                      nullptr);
  }
  if (auto xml = state.createXml())
    copyXmlToBinary(*xml, destData);
}

void ZYLPlayerProcessor::setStateInformation(const void* data, int sizeInBytes)
{
  const auto xml = getXmlFromBinary(data, sizeInBytes);
  if (xml == nullptr)
    return;
  const auto tree = juce::ValueTree::fromXml(*xml);
  if (!tree.isValid())
    return;
  apvts.replaceState(tree);

  const auto modelPath = tree.getProperty("modelPath").toString();
  const auto irPath = tree.getProperty("irPath").toString();

  // A path that is not absolute names no file of a saved project; it is not
  // resolved against whatever the host's working folder happens to be.
  const auto namedFile = [](const juce::String& path)
  { return path.isNotEmpty() && juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File(); };

  // A path whose file is missing here (a project moved between machines, a
  // drive not mounted) is still the project's: it is saved again, in place of
  // whatever plays meanwhile, until something else is loaded. A file that is
  // there but fails to load is reported and dropped.
  const auto model = namedFile(modelPath);
  const bool modelMissing = modelPath.isNotEmpty() && !(model != juce::File() && model.existsAsFile());
  if (!modelMissing && modelPath.isNotEmpty())
    loadModel(model);
  const auto ir = namedFile(irPath);
  const bool irMissing = irPath.isNotEmpty() && !(ir != juce::File() && ir.existsAsFile());
  if (!irMissing && irPath.isNotEmpty())
    loadIR(ir);

  std::lock_guard<std::mutex> lock(loadStateMutex);
  unresolvedModelPath = modelMissing ? modelPath : juce::String();
  unresolvedIrPath = irMissing ? irPath : juce::String();
}

bool ZYLPlayerProcessor::loadModel(const juce::File& file)
{
  try
  {
    std::unique_ptr<zyl::DSP> model =
      zyl::get_dsp(std::filesystem::u8path(file.getFullPathName().toStdString()), zyl::DspLoadOptions{});
    if (model == nullptr)
    {
      setLoadError("Could not load model", false);
      return false;
    }
    // The processor drives exactly one input and one output channel.
    if (model->in_channels != 1 || model->out_channels != 1)
    {
      setLoadError(channelCountError(file, model->in_channels, model->out_channels), false);
      return false;
    }

    // Held from the reset to the publication, so that a prepareToPlay with new
    // settings either runs before (and the model is reset for them here) or
    // after (and resets the published model itself).
    std::lock_guard<std::mutex> modelLock(modelMutex);
    model->Reset(currentSampleRate, currentBlockSize);
    std::atomic_store(&loadedModel, std::shared_ptr<zyl::DSP>(std::move(model)));
    {
      std::lock_guard<std::mutex> lock(loadStateMutex);
      settleAudioThreadErrorLocked();
      modelFile = file;
      modelName = file.getFileNameWithoutExtension();
      unresolvedModelPath.clear();
      lastError.clear();
      lastErrorFromImpulseResponse = false;
    }
    modelLoaded = true;
    return true;
  }
  catch (...)
  {
    // Whatever a model throws stays here: a restore runs inside a host call.
    setLoadError(exceptionMessage(std::current_exception(),
                                  "Could not load model [" + file.getFullPathName() + "]: unknown error."),
                 false);
    return false;
  }
}

bool ZYLPlayerProcessor::loadIR(const juce::File& file)
{
  cabinet_file::Decoded response;
  try
  {
    response = cabinet_file::read(file);
  }
  catch (const std::exception& e)
  {
    setLoadError(juce::String::fromUTF8(e.what()), true);
    return false;
  }

  // The slot and the names change together, so the last response queued is
  // the one whose name is shown and saved.
  std::lock_guard<std::mutex> lock(loadStateMutex);
  settleAudioThreadErrorLocked();
  pendingImpulseResponse.put(std::move(response.buffer), response.sampleRate);
  irFile = file;
  irName = file.getFileNameWithoutExtension();
  unresolvedIrPath.clear();
  if (lastErrorFromImpulseResponse)
  {
    lastError.clear();
    lastErrorFromImpulseResponse = false;
  }
  irLoaded = true;
  return true;
}

void ZYLPlayerProcessor::clearModel()
{
  std::lock_guard<std::mutex> modelLock(modelMutex);
  std::atomic_store(&loadedModel, std::shared_ptr<zyl::DSP>());
  modelLoaded = false;
  std::lock_guard<std::mutex> lock(loadStateMutex);
  modelFile = juce::File();
  modelName.clear();
  unresolvedModelPath.clear();
}

void ZYLPlayerProcessor::clearIR()
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  irLoaded = false;
  irFile = juce::File();
  irName.clear();
  unresolvedIrPath.clear();
}

ZYLPlayerProcessor::LoadState ZYLPlayerProcessor::getLoadState() const
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  LoadState state{modelFile, irFile, modelName, irName, lastError};
  // A message from the audio thread is newer than any lastError: it stays
  // pending (and unchanged) until a load settles it.
  if (audioThreadError.pending.load(std::memory_order_acquire))
    state.lastError = juce::String::fromUTF8(audioThreadError.text);
  return state;
}

void ZYLPlayerProcessor::settleAudioThreadErrorLocked()
{
  if (!audioThreadError.pending.load(std::memory_order_acquire))
    return;
  lastError = juce::String::fromUTF8(audioThreadError.text);
  lastErrorFromImpulseResponse = false;
  audioThreadError.pending.store(false, std::memory_order_release);
}

void ZYLPlayerProcessor::setLoadError(const juce::String& message, bool fromImpulseResponse)
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  settleAudioThreadErrorLocked();
  lastError = message;
  lastErrorFromImpulseResponse = fromImpulseResponse;
}

float ZYLPlayerProcessor::analysePitchHz()
{
  const int ringSize = static_cast<int>(tunerRing.size());
  if (ringSize < kPitchWindow)
    return 0.0f;

  // The window: the kPitchWindow samples before the published write index,
  // oldest first, copied while the audio thread wrote nothing.
  std::vector<float> x(static_cast<size_t>(kPitchWindow));
  bool consistent = false;
  for (int attempt = 0; attempt < 16 && !consistent; ++attempt)
  {
    const unsigned before = tunerRingSequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
    {
      std::this_thread::yield();
      continue;
    }
    const int w = tunerWriteIndex.load();
    const int start = ((w - kPitchWindow) % ringSize + ringSize) % ringSize;
    for (int i = 0; i < kPitchWindow; ++i)
      x[static_cast<size_t>(i)] = tunerRing[static_cast<size_t>((start + i) % ringSize)];
    std::atomic_thread_fence(std::memory_order_acquire);
    consistent = tunerRingSequence.load(std::memory_order_relaxed) == before;
  }
  if (!consistent)
    return 0.0f;

  double sumSquares = 0.0;
  for (float v : x)
    sumSquares += static_cast<double>(v) * static_cast<double>(v);
  const double rms = std::sqrt(sumSquares / kPitchWindow);
  if (rms < 0.004)
    return 0.0f;

  const double fs = currentSampleRate;
  // Also keeps a rate that is not a positive number away from the casts below.
  if (!(fs >= 55.0))
    return 0.0f;
  const int tauMax = static_cast<int>(fs / 55.0);
  const int tauMin = static_cast<int>(fs / 1200.0);

  // Cumulative-mean-normalised difference; every lag compares windows of the
  // same length.
  std::vector<float> dPrime(static_cast<size_t>(tauMax) + 1, 1.0f);
  const int terms = kPitchWindow - tauMax;
  double runningSum = 0.0;
  for (int tau = 1; tau <= tauMax; ++tau)
  {
    double d = 0.0;
    for (int j = 0; j < terms; ++j)
    {
      const double diff = static_cast<double>(x[static_cast<size_t>(j)]) - x[static_cast<size_t>(j + tau)];
      d += diff * diff;
    }
    runningSum += d;
    dPrime[static_cast<size_t>(tau)] = runningSum > 0.0 ? static_cast<float>(tau * d / runningSum) : 1.0f;
  }

  if (tauMin > tauMax)
    return 0.0f;

  int tau = -1;
  for (int t = tauMin; t <= tauMax; ++t)
    if (dPrime[static_cast<size_t>(t)] < 0.12f)
    {
      tau = t;
      break;
    }
  if (tau < 0)
  {
    float best = 1.0f;
    for (int t = tauMin; t <= tauMax; ++t)
      if (dPrime[static_cast<size_t>(t)] < best)
      {
        best = dPrime[static_cast<size_t>(t)];
        tau = t;
      }
    if (tau < 0 || best > 0.25f)
      return 0.0f;
  }

  while (tau < tauMax && dPrime[static_cast<size_t>(tau)] > dPrime[static_cast<size_t>(tau) + 1])
    ++tau;

  double period = tau;
  if (tau > 0 && tau < tauMax)
  {
    const double a = dPrime[static_cast<size_t>(tau) - 1];
    const double b = dPrime[static_cast<size_t>(tau)];
    const double c = dPrime[static_cast<size_t>(tau) + 1];
    const double den = a - 2.0 * b + c;
    if (std::abs(den) > 1e-9)
      period = tau + 0.5 * (a - c) / den;
  }
  if (period <= 0.0)
    return 0.0f;
  return static_cast<float>(fs / period);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  return new ZYLPlayerProcessor();
}
