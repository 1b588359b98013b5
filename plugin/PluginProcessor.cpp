#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "model/get_dsp.h"

namespace
{
constexpr int kTunerRingSize = 8192;

struct DecodedImpulseResponse
{
  juce::AudioBuffer<float> buffer;
  double sampleRate = 0.0;
};

std::runtime_error impulseResponseError(const juce::File& file, const juce::String& reason)
{
  return std::runtime_error(
    ("Could not load impulse response [" + file.getFullPathName() + "]: " + reason).toStdString());
}

// Opens and decodes the file the way the convolution engine would (any format
// the framework reads, at most two channels), on the calling thread, so that a
// file that does not decode is refused here instead of silently leaving the
// engine with no response.
DecodedImpulseResponse readImpulseResponse(const juce::File& file)
{
  // Anything but a regular file (a FIFO above all) could block the open.
  std::error_code ec;
  const auto status = std::filesystem::status(std::filesystem::u8path(file.getFullPathName().toStdString()), ec);
  if (!std::filesystem::exists(status))
    throw impulseResponseError(file, "file does not exist.");
  if (!std::filesystem::is_regular_file(status))
    throw impulseResponseError(file, "not a regular file.");

  auto stream = std::make_unique<juce::FileInputStream>(file);
  if (!stream->openedOk())
    throw impulseResponseError(file, "file could not be read (" + stream->getStatus().getErrorMessage() + ").");

  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
  if (reader == nullptr)
    throw impulseResponseError(file, "not a WAV, AIFF, FLAC or Ogg Vorbis audio file.");

  const double rate = reader->sampleRate;
  if (!(rate > 0.0 && rate <= ZYLPlayerProcessor::kMaxImpulseResponseRate))
    throw impulseResponseError(file, "unsupported sample rate " + juce::String(rate) + " Hz.");
  if (reader->numChannels < 1 || reader->lengthInSamples <= 0)
    throw impulseResponseError(file, "file holds no audio.");
  const auto maxLength = static_cast<juce::int64>(ZYLPlayerProcessor::kMaxImpulseResponseSeconds * rate);
  if (reader->lengthInSamples > maxLength)
    throw impulseResponseError(file, "longer than " + juce::String(ZYLPlayerProcessor::kMaxImpulseResponseSeconds) +
                                       " seconds (" + juce::String(reader->lengthInSamples) + " samples at " +
                                       juce::String(rate) + " Hz).");

  DecodedImpulseResponse result;
  const int channels = juce::jlimit(1, 2, static_cast<int>(reader->numChannels));
  const int length = static_cast<int>(reader->lengthInSamples);
  result.buffer.setSize(channels, length);
  if (!reader->read(result.buffer.getArrayOfWritePointers(), channels, 0, length))
    throw impulseResponseError(file, "audio data could not be decoded.");
  for (int c = 0; c < channels; ++c)
  {
    const float* samples = result.buffer.getReadPointer(c);
    if (!std::all_of(samples, samples + length, [](float s) { return std::isfinite(s); }))
      throw impulseResponseError(file, "audio data holds values that are not finite.");
  }
  result.sampleRate = rate;
  return result;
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

  gateEnvelope = 0.0f;
  gateCurrentGain = 1.0f;
  sidechainLowpass = 0.0f;
  sidechainBandpass = 0.0f;
  gateHoldCounter = 0;

  tunerRing.assign(kTunerRingSize, 0.0f);
  tunerWriteIndex = 0;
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

  if (auto model = std::atomic_load(&loadedModel))
  {
    try
    {
      model->Reset(sampleRate, blockSize);
    }
    catch (const std::exception& e)
    {
      // A model whose buffers could not be sized for these settings must not
      // be played; the host must not see the exception either.
      std::atomic_store(&loadedModel, std::shared_ptr<zyl::DSP>());
      modelLoaded = false;
      setLoadError(juce::String::fromUTF8(e.what()), false);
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
  // in sections of that size.
  const int numSamples = buffer.getNumSamples();
  const int section = static_cast<int>(monoBuffer.size());
  int start = 0;
  do
  {
    const int length = std::min(section, numSamples - start);
    processSection(buffer, start, length, model.get());
    start += length;
  } while (start < numSamples);
}

void ZYLPlayerProcessor::processSection(juce::AudioBuffer<float>& buffer, int start, int length, zyl::DSP* model)
{
  const int channels = buffer.getNumChannels();
  if (channels == 0)
    return;
  const int ins = std::min(getTotalNumInputChannels(), channels);
  const int outs = std::min(getTotalNumOutputChannels(), channels);

  const float inputGain = juce::Decibels::decibelsToGain(inputParam->load());
  const float outputGain = juce::Decibels::decibelsToGain(outputParam->load());

  const float* left = buffer.getReadPointer(0, start);
  const float* right = ins >= 2 ? buffer.getReadPointer(1, start) : left;
  double* mono = monoBuffer.data();
  for (int i = 0; i < length; ++i)
    mono[i] = (static_cast<double>(right[i]) + static_cast<double>(left[i])) * 0.5 * inputGain;

  if (model != nullptr)
  {
    double* input[1] = {mono};
    double* output[1] = {modelOutputBuffer.data()};
    try
    {
      model->process(input, output, length);
      std::copy(output[0], output[0] + length, mono);
    }
    catch (...)
    {
      // A model that fails mid-stream gives silence, never an exception in
      // the host's audio callback.
      std::fill(mono, mono + length, 0.0);
    }
  }

  for (int c = 0; c < outs; ++c)
  {
    float* out = buffer.getWritePointer(c, start);
    for (int i = 0; i < length; ++i)
      out[i] = static_cast<float>(mono[i]);
  }
  for (int c = outs; c < channels; ++c)
    buffer.clear(c, start, length);

  if (irLoaded.load() && cabOnParam->load() > 0.5f && length > 0)
  {
    juce::dsp::AudioBlock<float> block(buffer);
    auto sectionBlock = block.getSubBlock(static_cast<size_t>(start), static_cast<size_t>(length));
    cabConvolution.process(juce::dsp::ProcessContextReplacing<float>(sectionBlock));
  }

  buffer.applyGain(start, length, outputGain);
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
    state.setProperty("modelPath", modelFile.getFullPathName(), nullptr);
    state.setProperty("irPath", irFile.getFullPathName(), nullptr);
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

  // A path that is not absolute names no file of a saved project; it is not
  // resolved against whatever the host's working folder happens to be.
  const auto namedFile = [&tree](const char* property)
  {
    const auto path = tree.getProperty(property).toString();
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
  };

  const auto model = namedFile("modelPath");
  if (model != juce::File() && model.existsAsFile())
    loadModel(model);

  const auto ir = namedFile("irPath");
  if (ir != juce::File() && ir.existsAsFile())
    loadIR(ir);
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
      modelFile = file;
      modelName = file.getFileNameWithoutExtension();
      lastError.clear();
      lastErrorFromImpulseResponse = false;
    }
    modelLoaded = true;
    return true;
  }
  catch (const std::exception& e)
  {
    setLoadError(juce::String::fromUTF8(e.what()), false);
    return false;
  }
}

bool ZYLPlayerProcessor::loadIR(const juce::File& file)
{
  DecodedImpulseResponse response;
  try
  {
    response = readImpulseResponse(file);
  }
  catch (const std::exception& e)
  {
    setLoadError(juce::String::fromUTF8(e.what()), true);
    return false;
  }

  // The slot and the names change together, so the last response queued is
  // the one whose name is shown and saved.
  std::lock_guard<std::mutex> lock(loadStateMutex);
  pendingImpulseResponse.put(std::move(response.buffer), response.sampleRate);
  irFile = file;
  irName = file.getFileNameWithoutExtension();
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
}

void ZYLPlayerProcessor::clearIR()
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  irLoaded = false;
  irFile = juce::File();
  irName.clear();
}

ZYLPlayerProcessor::LoadState ZYLPlayerProcessor::getLoadState() const
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  return {modelFile, irFile, modelName, irName, lastError};
}

void ZYLPlayerProcessor::setLoadError(const juce::String& message, bool fromImpulseResponse)
{
  std::lock_guard<std::mutex> lock(loadStateMutex);
  lastError = message;
  lastErrorFromImpulseResponse = fromImpulseResponse;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
  return new ZYLPlayerProcessor();
}
