// Hostile files, states and host calls: each case here once hung, crashed,
// silenced the plug-in for good or reported a failure as success. The inputs
// are made by the tests.

#include "plugin_support.h"

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <juce_audio_formats/juce_audio_formats.h>

#include "model/message_excerpt.h"
#include "model/model_limits.h"
#include "support/alloc_counter.h"
#include "support/hostile_files.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::currentModel;
using plugin_test::ProcessorFixture;
using plugin_test::setParameter;
using plugin_test::sine;

constexpr double kRate = 48000.0;

float value(ZYLPlayerProcessor& processor, const char* id)
{
  return processor.apvts.getRawParameterValue(id)->load();
}

juce::MemoryBlock saveState(ZYLPlayerProcessor& processor)
{
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  return block;
}

void restore(ZYLPlayerProcessor& processor, const void* data, size_t size)
{
  processor.setStateInformation(data, static_cast<int>(size));
}

std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
  return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(xml, block);
  return block;
}

// Whether the buffer is finite throughout and, from `from` on, not silent.
void expectFiniteAndPlaying(const juce::AudioBuffer<float>& out, int from)
{
  for (int c = 0; c < out.getNumChannels(); ++c)
    for (int i = 0; i < out.getNumSamples(); ++i)
      ASSERT_TRUE(std::isfinite(out.getSample(c, i))) << "channel " << c << " sample " << i;
  EXPECT_GT(out.getMagnitude(0, from, out.getNumSamples() - from), 0.01f);
}

// A block cut short (a project truncated on disk) or whose text ends inside a
// multi-byte UTF-8 sequence is ignored: nothing changes, the root tag included.
TEST_F(ProcessorFixture, MalformedOrTruncatedStateBlocksAreIgnored)
{
  ZYLPlayerProcessor saved;
  setParameter(saved, "input", -3.5f);
  setParameter(saved, "bass", 4.0f);
  const auto block = saveState(saved);

  setParameter(*processor, "input", 7.5f);
  const auto* bytes = static_cast<const unsigned char*>(block.getData());
  for (size_t size : {size_t{49}, size_t{100}, block.getSize() / 2, block.getSize() - 2})
  {
    SCOPED_TRACE(size);
    restore(*processor, bytes, size);
    EXPECT_EQ(value(*processor, "input"), 7.5f);
    EXPECT_EQ(xmlOf(saveState(*processor))->getTagName(), "PARAMS");
  }
  const unsigned char cutSequence[] = {'V', 'C', '2', '!', 8, 0, 0, 0, '<', 'P', ' ', 'a', '=', '"', 0xF6, 0};
  restore(*processor, cutSequence, sizeof(cutSequence));
  EXPECT_EQ(value(*processor, "input"), 7.5f);
  // The framework's parser read past the end of the first and looped for ever
  // on the second.
  for (const char* text : {"<PA><C&#X", "<PARAMS><?x?>a</PARAMS>"})
  {
    SCOPED_TRACE(text);
    const std::string body = text;
    const std::string framed = std::string("VC2!") + static_cast<char>(body.size()) + std::string(3, '\0') + body + '\0';
    restore(*processor, reinterpret_cast<const unsigned char*>(framed.data()), framed.size());
    EXPECT_EQ(value(*processor, "input"), 7.5f);
  }

  restore(*processor, bytes, block.getSize());
  EXPECT_EQ(value(*processor, "input"), -3.5f);
  EXPECT_EQ(value(*processor, "bass"), 4.0f);
}

// Values that are not finite numbers leave their parameters as they are, so
// no NaN reaches the chain or the next save.
TEST_F(ProcessorFixture, NonFiniteParameterValuesInAStateAreIgnored)
{
  setParameter(*processor, "input", 2.0f);
  setParameter(*processor, "bass", -1.0f);
  setParameter(*processor, "mid", 3.0f);
  setParameter(*processor, "output", -4.0f);
  auto xml = xmlOf(saveState(*processor));
  const std::pair<const char*, const char*> values[] = {
    {"input", "nan"}, {"bass", "inf"}, {"mid", "-inf"}, {"output", "1e999"}, {"treble", "5"}};
  for (const auto& [id, text] : values)
    xml->getChildByAttribute("id", id)->setAttribute("value", text);
  const auto block = blockOf(*xml);
  restore(*processor, block.getData(), block.getSize());

  EXPECT_EQ(value(*processor, "input"), 2.0f);
  EXPECT_EQ(value(*processor, "bass"), -1.0f);
  EXPECT_EQ(value(*processor, "mid"), 3.0f);
  EXPECT_EQ(value(*processor, "output"), -4.0f);
  EXPECT_EQ(value(*processor, "treble"), 5.0f);
  const auto again = xmlOf(saveState(*processor));
  for (auto* param : again->getChildWithTagNameIterator("PARAM"))
    EXPECT_TRUE(std::isfinite(param->getDoubleAttribute("value"))) << param->getStringAttribute("id");
}

// A restored model file that exists but fails keeps the model in play, and
// the project's own path is what the next save names; a cabinet that fails
// in the same restore does not hide the model's error.
TEST_F(ProcessorFixture, RestoreOfFilesThatFailKeepsTheirPathsAndBothErrors)
{
  const auto playing = writeModel("x.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(playing));
  zyl_test::writeWav(dir.path() / "silent.wav", {}, {0.0f, 0.0f});
  const auto newer = nlohmann::json{{"version", "9.0.0"}, {"architecture", "PluginTest"},
                                    {"config", nlohmann::json::object()}, {"weights", {1.0}}};
  const struct
  {
    const char* name;
    juce::File model;
    const char* reason;
  } cases[] = {
    {"truncated", writeText("cut.zyl", R"({"version": "0.7.0", "architecture": "Plugin)"), "Could not parse .zyl file ["},
    {"newer version", writeText("newer.zyl", newer.dump()), "unsupported version 9.0.0"},
    {"two inputs", writeModel("two.zyl", 1.0f, {{"in_channels", 2}}), "it has 2 input and 1 output channels"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    auto xml = xmlOf(saveState(*processor));
    xml->setAttribute("modelPath", c.model.getFullPathName());
    xml->setAttribute("irPath", file("silent.wav").getFullPathName());
    const auto block = blockOf(*xml);
    restore(*processor, block.getData(), block.getSize());

    ASSERT_NE(currentModel(*processor), nullptr);
    EXPECT_EQ(currentModel(*processor)->gain, 0.5f);
    const auto error = processor->getLoadState().lastError;
    EXPECT_NE(error.indexOf(c.reason), -1) << error;
    EXPECT_NE(error.indexOf("Could not load impulse response [" + file("silent.wav").getFullPathName() +
                            "]: the audio data is silent"),
              -1)
      << error;
    const auto saved = xmlOf(saveState(*processor));
    EXPECT_EQ(saved->getStringAttribute("modelPath"), c.model.getFullPathName());
    EXPECT_EQ(saved->getStringAttribute("irPath"), file("silent.wav").getFullPathName());
  }

  // Until another model loads.
  ASSERT_TRUE(processor->loadModel(playing));
  EXPECT_EQ(xmlOf(saveState(*processor))->getStringAttribute("modelPath"), playing.getFullPathName());
}

// Rates that are not finite or outside 1 kHz to 768 kHz once hung the
// convolution engine or made every sample NaN: the processor stays
// unprepared (silent) and says why; a good rate prepares it again.
TEST_F(ProcessorFixture, UnusableSampleRatesLeaveTheProcessorSilentWithTheReason)
{
  ASSERT_TRUE(processor->loadModel(writeModel("amp.zyl", 1.0f)));
  const auto x = sine(440.0, 0.3, kRate, 512);
  for (double rate : {0.0, 1e-300, 999.0, 1e9, -48000.0, std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()})
  {
    SCOPED_TRACE(rate);
    processor->prepareToPlay(kRate, 512);
    processor->prepareToPlay(rate, 512);
    const auto out = plugin_test::processInBlocks(*processor, x, x, 512);
    EXPECT_EQ(out.getMagnitude(0, 0, 512), 0.0f);
    EXPECT_NE(processor->getLoadState().lastError.indexOf("The host asked for a sample rate of "), -1)
      << processor->getLoadState().lastError;
  }
  processor->prepareToPlay(kRate, 512);
  EXPECT_EQ(processor->getLoadState().lastError, "");
  expectFiniteAndPlaying(plugin_test::processInBlocks(*processor, x, x, 512), 0);
}

// A host that announces a block of 0 or 1 samples and then sends 512 is
// processed in large sections.
TEST_F(ProcessorFixture, TinyAnnouncedBlockSizesStillProcessLargeSections)
{
  ASSERT_TRUE(processor->loadModel(writeModel("amp.zyl", 1.0f)));
  for (int announced : {0, 1})
  {
    SCOPED_TRACE(announced);
    processor->prepareToPlay(kRate, announced);
    auto* model = currentModel(*processor);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->resets.back(), std::make_pair(kRate, 512));
    const auto x = sine(440.0, 0.3, kRate, 512);
    plugin_test::processInBlocks(*processor, x, x, 512);
    EXPECT_EQ(model->lastFrames, 512);
  }
}

// A load's reset and prewarm run outside the processor's lock: a prepare
// does not wait for them, and the model published is reset for its settings.
TEST_F(ProcessorFixture, PrepareDoesNotWaitForALoadsReset)
{
  processor->prepareToPlay(kRate, 512);
  auto& gate = plugin_test::ResetGate::instance();
  gate.arm();
  const auto model = writeModel("slow.zyl", 1.0f, {{"gate_reset", true}});
  auto load = std::async(std::launch::async, [&] { return processor->loadModel(model); });
  gate.waitUntilEntered();
  auto prepare = std::async(std::launch::async, [&] { processor->prepareToPlay(96000.0, 1024); });
  const bool prepared = prepare.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gate.release();
  EXPECT_TRUE(prepared) << "prepareToPlay waited for the load's reset";
  prepare.wait();
  ASSERT_TRUE(load.get());
  ASSERT_NE(currentModel(*processor), nullptr);
  EXPECT_EQ(currentModel(*processor)->resets.back(), std::make_pair(96000.0, 1024));
}

// One sample near the float limit once left the gate's detector, the tone
// stack or the cabinet NaN until the next prepare; now the next samples play.
TEST_F(ProcessorFixture, ChainRecoversFromASampleBeyondTheFloatRange)
{
  std::vector<float> ir(300);
  for (size_t i = 0; i < ir.size(); ++i)
    ir[i] = std::exp(-0.02f * static_cast<float>(i)) * (i % 2 == 0 ? 1.0f : -0.5f);
  zyl_test::writeWav(dir.path() / "cab.wav", {1, 48000, 32}, ir);
  const struct
  {
    const char* name;
    float inputDb;
    float bassDb;
    bool cabinet;
  } cases[] = {
    {"gate, +6 dB input", 6.0f, 0.0f, false},
    {"tone stack, bass +15 dB", 0.0f, 15.0f, false},
    {"cabinet", 0.0f, 0.0f, true},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ZYLPlayerProcessor p;
    if (c.cabinet)
    {
      ASSERT_TRUE(p.loadIR(file("cab.wav")));
    }
    setParameter(p, "input", c.inputDb);
    setParameter(p, "bass", c.bassDb);
    setParameter(p, "gate", -80.0f);
    p.prepareToPlay(kRate, 512);
    auto x = sine(220.0, 0.3, kRate, 4096);
    for (int i = 100; i < 140; ++i)
      x[static_cast<size_t>(i)] = i % 2 == 0 ? 3e38f : -3e38f;
    const auto out = plugin_test::processInBlocks(p, x, x, 512);
    expectFiniteAndPlaying(out, 1024);
  }
}

// A model whose output is not finite or beyond +60 dBFS leaves play with a
// message; a file whose weights are not finite as floats does not load.
TEST_F(ProcessorFixture, ModelsWithAbsurdOutputLeavePlay)
{
  processor->prepareToPlay(kRate, 512);
  const auto x = sine(440.0, 0.3, kRate, 512);
  // Fine at a guitar's level, beyond +60 dBFS on an input taken up 24 dB.
  ASSERT_TRUE(processor->loadModel(writeModel("loud.zyl", 500.0f)));
  plugin_test::setParameter(*processor, "input", 24.0f);
  const auto out = plugin_test::processInBlocks(*processor, x, x, 512);
  EXPECT_EQ(out.getMagnitude(0, 0, 512), 0.0f);
  EXPECT_EQ(currentModel(*processor), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().lastError,
            "The model was taken out of play: its output was not finite or beyond +60 dBFS.");

  // At +60 dBFS exactly it still plays.
  plugin_test::setParameter(*processor, "input", 0.0f);
  ASSERT_TRUE(processor->loadModel(writeModel("hot.zyl", 1000.0f)));
  std::vector<float> one(512, 1.0f);
  plugin_test::processInBlocks(*processor, one, one, 512);
  EXPECT_NE(currentModel(*processor), nullptr);

  const nlohmann::json infinite = {{"version", "0.7.0"}, {"architecture", "PluginTest"},
                                   {"config", nlohmann::json::object()}, {"weights", {1e39}}};
  const auto bad = writeText("inf.zyl", infinite.dump());
  EXPECT_FALSE(processor->loadModel(bad));
  EXPECT_EQ(processor->getLoadState().lastError,
            "Invalid .zyl file [" + bad.getFullPathName() + "]: weight 0 (1e+39) is not finite as a 32-bit float.");
}

// Model paths that once blocked the loader for good (a FIFO swapped in after
// the check, the kernel log) or read short of what they stat: refused at once
// with the runtime's reason, and the model in use stays.
TEST_F(ProcessorFixture, ModelFilesThatMustNotBlockAreRefusedAtOnce)
{
  using zyl::FileReadError;
  ASSERT_TRUE(processor->loadModel(writeModel("amp.zyl", 0.5f)));
  const auto playing = std::atomic_load(&processor->loadedModel);
  const struct
  {
    const char* extension;
    std::int64_t bound;
    std::map<FileReadError, std::string> reasons;
  } roads[] = {
    {".zyl",
     zyl::kMaxModelFileBytes,
     {{FileReadError::too_large, "]: file is " + std::to_string(zyl::kMaxModelFileBytes + 1) +
                                   " bytes, larger than the limit of " + std::to_string(zyl::kMaxModelFileBytes) +
                                   " bytes."},
      {FileReadError::would_block, "]: file could not be read without waiting."},
      {FileReadError::cannot_open, "]: file could not be read."},
      {FileReadError::none, "]: root JSON value must be an object."},
      {FileReadError::empty, "]: " + zyl_test::emptyJsonError()}}},
    {".wav",
     zyl::kMaxWavFileBytes,
     {{FileReadError::too_large, "]: file of " + std::to_string(zyl::kMaxWavFileBytes + 1) +
                                   " bytes is larger than the limit of " + std::to_string(zyl::kMaxWavFileBytes) +
                                   " bytes"},
      {FileReadError::would_block, "]: cannot read file without waiting"},
      {FileReadError::cannot_open, "]: cannot open file"},
      {FileReadError::none, "]: missing RIFF/WAVE header"},
      {FileReadError::empty, "]: missing RIFF/WAVE header"}}},
  };
  for (const auto& road : roads)
    for (const auto& hostile : zyl_test::hostileFiles(dir, road.extension, road.bound))
    {
      SCOPED_TRACE(hostile.name + road.extension);
      const juce::File bad(hostile.path.string());
      zyl_test::mustReturnWithin(10.0, hostile.name.c_str(), [&] { EXPECT_FALSE(processor->loadModel(bad)); });
      const auto reason =
        hostile.error == FileReadError::not_regular ? "]: not a regular file." : road.reasons.at(hostile.error);
      const auto state = processor->getLoadState();
      EXPECT_TRUE(state.lastError.contains(bad.getFullPathName() + juce::String(reason))) << state.lastError;
      EXPECT_EQ(state.modelName, "amp");
      EXPECT_EQ(std::atomic_load(&processor->loadedModel), playing);
    }
}

// Model files whose parse error quotes bytes that are not UTF-8: the error
// names the file and is well-formed (a key of one byte, C0, once overran the
// framework's string copy), names from a file keep their control bytes, and a
// NUL in one is marked as a cut; the model in play stays.
TEST_F(ProcessorFixture, ModelFilesThatAreNotUtf8GiveAWellFormedError)
{
  ASSERT_TRUE(processor->loadModel(writeModel("amp.zyl", 0.5f)));
  const auto playing = std::atomic_load(&processor->loadedModel);
  const auto expectRefused = [&](const juce::File& bad)
  {
    EXPECT_FALSE(processor->loadModel(bad));
    const auto state = processor->getLoadState();
    EXPECT_EQ(state.modelName, "amp");
    EXPECT_EQ(std::atomic_load(&processor->loadedModel), playing);
    const std::string error(state.lastError.toRawUTF8(), state.lastError.getNumBytesAsUTF8());
    EXPECT_TRUE(zyl::is_well_formed_utf8(error)) << error;
    return error;
  };
  int index = 0;
  for (const auto& hostile : zyl_test::illFormedModelFiles())
  {
    SCOPED_TRACE(hostile.name);
    const auto bad = writeText("ill-formed-" + std::to_string(index++) + ".zyl", hostile.contents);
    const std::string error = expectRefused(bad);
    const std::string start = "Could not parse .zyl file [" + bad.getFullPathName().toStdString() + "]: ";
    EXPECT_EQ(error.substr(0, start.size()), start);
    ASSERT_GE(error.size(), hostile.end.size());
    EXPECT_EQ(error.substr(error.size() - hostile.end.size()), hostile.end);
  }

  const struct
  {
    const char* name;
    std::string architecture;
    std::string error;
  } names[] = {
    {"control bytes", "Red\x1B[31mAmp\r\x07", "No config parser registered for architecture: Red\x1B[31mAmp\r\x07"},
    {"nul", std::string("Red\0Amp", 7), "No config parser registered for architecture: Red... (7 bytes)"},
  };
  for (const auto& c : names)
  {
    SCOPED_TRACE(c.name);
    const nlohmann::json model = {
      {"version", "0.7.0"}, {"architecture", c.architecture}, {"config", nlohmann::json::object()}, {"weights", {1}}};
    EXPECT_EQ(expectRefused(writeText("name.zyl", model.dump())), c.error);
  }
}

std::string flacBytes(const std::vector<float>& samples)
{
  juce::MemoryBlock data;
  {
    juce::FlacAudioFormat flac;
    auto* stream = new juce::MemoryOutputStream(data, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(flac.createWriterFor(stream, 48000.0, 1, 16, {}, 0));
    juce::AudioBuffer<float> buffer(1, static_cast<int>(samples.size()));
    buffer.copyFrom(0, 0, samples.data(), static_cast<int>(samples.size()));
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
  }
  return std::string(static_cast<const char*>(data.getData()), data.getSize());
}

// Cabinet files that made the framework's readers spin, scan for seconds or
// decode to silence are refused with the reason, and the cabinet in use stays.
TEST_F(ProcessorFixture, HostileCabinetFilesAreRefused)
{
  zyl_test::writeWav(dir.path() / "good.wav", {}, {1.0f, 0.5f});
  ASSERT_TRUE(processor->loadIR(file("good.wav")));

  std::string channels = zyl_test::wavBytes({1, 48000, 16}, std::vector<float>(4000, 0.1f));
  channels[22] = static_cast<char>(4000 & 0xFF);
  channels[23] = static_cast<char>(4000 >> 8);
  channels[32] = static_cast<char>(8000 & 0xFF);
  channels[33] = static_cast<char>(8000 >> 8);
  writeText("channels.wav", channels);
  std::string claims = zyl_test::wavBytes({1, 48000, 16}, {0.5f, 0.25f});
  claims[42] = 0x10; // the data chunk claims a megabyte
  writeText("claims.wav", claims);
  zyl_test::writeWav(dir.path() / "zeros.wav", {2, 48000, 16}, std::vector<float>(64, 0.0f));
  // The framework's reader allocated the 3.66 GB this chunk declares.
  zyl_builders::wav::Layout cueLayout;
  cueLayout.after_data = {std::string("cue \x80\x7A\x28\xDA", 8) + std::string(28, '\0')};
  writeText("cue.wav", zyl_builders::wav::file_bytes({}, {0.5f, 0.25f}, cueLayout));
  // Its energy overflowed the engine's normalisation, which then silenced the cabinet.
  zyl_test::writeWav(dir.path() / "loud.wav", {1, 48000, 32}, std::vector<float>(100, 3e38f));
  const auto flac = flacBytes(sine(440.0, 0.5, kRate, 4800));
  writeText("truncated.flac", flac.substr(0, flac.size() / 3));
  {
    std::ofstream sparse(dir.path() / "huge.flac", std::ios::binary);
    sparse << "fLaC";
  }
  std::filesystem::resize_file(dir.path() / "huge.flac", 2147483648ull);

  const struct
  {
    const char* name;
    const char* reason;
  } cases[] = {
    {"channels.wav", "4000 channels; a cabinet impulse response has 1 to 8."},
    {"claims.wav", "the header declares 524290 frames of 1 channels at 16 bits, more than the file's 48 bytes hold."},
    {"zeros.wav", "the audio data is silent (every sample is zero)."},
    {"cue.wav", "the 'cue ' chunk declares 3660085888 bytes, more than the 28 left in the file."},
    {"loud.wav", "the audio data is too loud to normalise (its energy, the sum of its squared samples, is "
                 "9.000e+78; at most 1e+30)."},
    {"huge.flac", "the file is 2147483648 bytes, larger than a cabinet impulse response can be (67108864 bytes)."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(processor->loadIR(file(c.name)));
    EXPECT_EQ(processor->getLoadState().lastError,
              "Could not load impulse response [" + file(c.name).getFullPathName() + "]: " + c.reason);
    EXPECT_EQ(processor->getLoadState().irName, "good");
  }
  // However the framework's reader deals with a cut FLAC, it is not reported as loaded.
  EXPECT_FALSE(processor->loadIR(file("truncated.flac")));
  EXPECT_EQ(processor->getLoadState().irName, "good");
}

// A machine short of memory: each allocation that a model load, a cabinet
// load and a restore make on their thread fails in turn. Every call returns,
// and leaves either the new file in use and named (and saved), or the
// previous one with the reason shown; a restore's file that did not load may
// be saved in its place only while its error shows.
TEST_F(ProcessorFixture, EachFailedAllocationOfALoadLeavesAConsistentState)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  using Which = zyl_test::FailedAllocations;
  const auto previousModel = writeModel("previous.zyl", 0.5f);
  zyl_test::writeWav(dir.path() / "previous.wav", {}, {1.0f, 0.5f});
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {0.5f, 0.25f, 0.125f});
  const juce::File overdrive(ZYL_EXAMPLES_DIR "/overdrive.zyl");
  const auto previousCabinet = file("previous.wav");
  const auto cabinet = file("cab.wav");

  auto xml = xmlOf(saveState(*processor));
  xml->setAttribute("modelPath", overdrive.getFullPathName());
  xml->setAttribute("irPath", cabinet.getFullPathName());
  const auto state = blockOf(*xml);

  const struct
  {
    const char* name;
    std::function<bool()> call;
    bool model;
    bool cabinet;
    // The cabinet's decoding and the restore's value tree use the
    // framework's containers, which write through malloc's null: there only
    // allocations through operator new fail.
    zyl_test::FailedAllocations which;
  } cases[] = {
    {"model load", [&] { return processor->loadModel(overdrive); }, true, false, Which::any},
    {"cabinet load", [&] { return processor->loadIR(cabinet); }, false, true, Which::throughOperatorNew},
    {"restore",
     [&]
     {
       restore(*processor, state.getData(), state.getSize());
       return true;
     },
     true, true, Which::throughOperatorNew},
  };
  std::shared_ptr<zyl::DSP> previous;
  const auto loadPrevious = [&]
  {
    ASSERT_TRUE(processor->loadModel(previousModel));
    ASSERT_TRUE(processor->loadIR(previousCabinet));
    ASSERT_TRUE(processor->getLoadState().lastError.isEmpty());
    previous = std::atomic_load(&processor->loadedModel);
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    loadPrevious();
    long allocations = 0;
    {
      zyl_test::ScopedAllocationCounter counter;
      ASSERT_TRUE(c.call());
      allocations = counter.count();
    }
    ASSERT_GT(allocations, 0);
    for (long n = 1; n <= allocations; ++n)
    {
      SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
      loadPrevious();
      bool returned = false;
      bool failed = false;
      try
      {
        zyl_test::ScopedAllocationFailure failure(n, c.which);
        returned = c.call();
        failed = failure.failed();
      }
      catch (...)
      {
        ADD_FAILURE() << "an exception left the call";
        continue;
      }
      const auto status = processor->getLoadState();
      const auto saved = xmlOf(saveState(*processor));
      const bool errorShown = status.lastError.isNotEmpty();
      if (c.model)
      {
        const auto playing = std::atomic_load(&processor->loadedModel);
        const bool loaded = status.modelName == "overdrive";
        EXPECT_EQ(status.modelFile, loaded ? overdrive : previousModel);
        EXPECT_EQ(playing == previous, !loaded);
        EXPECT_NE(playing, nullptr);
        EXPECT_EQ(processor->modelLoaded.load(), true);
        EXPECT_TRUE(loaded || errorShown);
        const auto savedModel = saved->getStringAttribute("modelPath");
        EXPECT_TRUE(savedModel == status.modelFile.getFullPathName() ||
                    (savedModel == overdrive.getFullPathName() && errorShown))
          << savedModel;
        if (!c.cabinet)
        {
          EXPECT_EQ(returned, loaded);
        }
      }
      if (c.cabinet)
      {
        const bool loaded = status.irName == "cab";
        EXPECT_EQ(status.irFile, loaded ? cabinet : previousCabinet);
        EXPECT_TRUE(loaded || errorShown);
        const auto savedCabinet = saved->getStringAttribute("irPath");
        EXPECT_TRUE(savedCabinet == status.irFile.getFullPathName() ||
                    (savedCabinet == cabinet.getFullPathName() && errorShown))
          << savedCabinet;
        if (!c.model)
        {
          EXPECT_EQ(returned, loaded);
        }
      }
      if (!failed)
        break;
    }
  }
}

} // namespace
