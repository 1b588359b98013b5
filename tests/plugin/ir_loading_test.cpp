#include "plugin_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "builders/framework_audio.h"
#include "builders/ogg_vorbis.h"
#include "builders/wav_cases.h"
#include "plugin/ImpulseResponseLoader.h"
#include "support/error_text.h"
#include "support/hostile_files.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::ProcessorFixture;
using zyl_test::WavSpec;

class ImpulseResponseFixture : public ProcessorFixture
{
public:
  juce::File wav(const std::string& name, const WavSpec& spec, const std::vector<float>& samples)
  {
    zyl_test::writeWav(dir.path() / name, spec, samples);
    return file(name);
  }
  using ProcessorFixture::file;
  using ProcessorFixture::writeText;
  zyl_test::TempDir& folder() { return dir; }

  // Plays an impulse through the cabinet until the engine has taken up the
  // response the test loaded (it prepares it on its own thread), lets the
  // cross-fade from the previous response end (50 ms of audio), and returns
  // the left channel of one more impulse. The echo must be one that no
  // response queued earlier has: the engine could still take those up.
  std::vector<float> impulseResponseOfCabinet(int echoAt)
  {
    const int n = 256;
    for (int attempt = 0; attempt < 500; ++attempt)
    {
      juce::AudioBuffer<float> buffer(2, n);
      buffer.clear();
      buffer.setSample(0, 0, 1.0f);
      buffer.setSample(1, 0, 1.0f);
      juce::MidiBuffer midi;
      processor->processBlock(buffer, midi);
      if (std::abs(buffer.getSample(0, echoAt)) > 1e-4f)
      {
        // Settled once the cross-fade from the previous response is over.
        processor->processBlock(buffer, midi);
        for (int i = 0; i < 40; ++i)
        {
          buffer.clear();
          processor->processBlock(buffer, midi);
        }
        buffer.clear();
        buffer.setSample(0, 0, 1.0f);
        buffer.setSample(1, 0, 1.0f);
        processor->processBlock(buffer, midi);
        return {buffer.getReadPointer(0), buffer.getReadPointer(0) + n};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
};

std::vector<float> echoResponse(int length, int echoAt)
{
  std::vector<float> ir(static_cast<size_t>(length), 0.0f);
  ir[0] = 1.0f;
  ir[static_cast<size_t>(echoAt)] = 0.5f;
  return ir;
}

TEST_F(ImpulseResponseFixture, LoadedResponseReachesTheCabinetThroughTheAudioThread)
{
  processor->prepareToPlay(48000.0, 256);
  ASSERT_TRUE(processor->loadIR(wav("echo.wav", {}, echoResponse(128, 100))));
  EXPECT_TRUE(processor->irLoaded);
  EXPECT_EQ(processor->getLoadState().irName, "echo");

  const auto out = impulseResponseOfCabinet(100);
  ASSERT_FALSE(out.empty()) << "the response never reached the engine";
  // Normalised by the engine, the echo keeps its level relative to the direct sound.
  ASSERT_GT(out[0], 0.0f);
  EXPECT_NEAR(out[100] / out[0], 0.5f, 0.02f);
  EXPECT_NEAR(out[50], 0.0f, 1e-4f);
}

// As when a DAW restores a project before activating the plug-in: the first
// block already plays the response.
TEST_F(ImpulseResponseFixture, ResponseQueuedBeforePreparationPlaysFromTheFirstBlock)
{
  ASSERT_TRUE(processor->loadIR(wav("echo.wav", {}, echoResponse(64, 40))));
  processor->prepareToPlay(48000.0, 256);
  juce::AudioBuffer<float> buffer(2, 256);
  buffer.clear();
  buffer.setSample(0, 0, 1.0f);
  buffer.setSample(1, 0, 1.0f);
  juce::MidiBuffer midi;
  processor->processBlock(buffer, midi);
  ASSERT_GT(buffer.getSample(0, 0), 0.0f);
  EXPECT_NEAR(buffer.getSample(0, 40) / buffer.getSample(0, 0), 0.5f, 0.02f);
  EXPECT_LT(buffer.getSample(0, 0), 0.5f); // normalised, not passed through
}

TEST_F(ImpulseResponseFixture, CabSwitchOffBypassesTheCabinet)
{
  processor->prepareToPlay(48000.0, 256);
  ASSERT_TRUE(processor->loadIR(wav("echo.wav", {}, echoResponse(128, 100))));
  ASSERT_FALSE(impulseResponseOfCabinet(100).empty());
  auto* cab = processor->apvts.getParameter("cabOn");
  cab->setValueNotifyingHost(0.0f);
  juce::AudioBuffer<float> buffer(2, 8);
  buffer.clear();
  buffer.setSample(0, 0, 1.0f);
  buffer.setSample(1, 0, 1.0f);
  juce::MidiBuffer midi;
  processor->processBlock(buffer, midi);
  EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 1.0f);
}

class ImpulseResponseFailureTest;

struct IrFailureCase
{
  const char* name;
  std::function<juce::File(ImpulseResponseFailureTest&)> make;
  const char* reason;
};

class ImpulseResponseFailureTest : public ImpulseResponseFixture,
                                   public ::testing::WithParamInterface<IrFailureCase>
{
};

// A file that does not decode is refused: reported, and the response and name
// in use are kept, instead of being reported as loaded while the cabinet
// passes the signal through at full level.
TEST_P(ImpulseResponseFailureTest, IsReportedAndKeepsTheResponseInUse)
{
  const auto good = wav("good.wav", {}, {1.0f, 0.5f});
  ASSERT_TRUE(processor->loadIR(good));

  const auto bad = GetParam().make(*this);
  // Never blocks the caller, whatever the file is.
  auto result = std::async(std::launch::async, [&] { return processor->loadIR(bad); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
  {
    // Unblock a reader stuck on a FIFO so that the test can end.
    const int fd = ::open(bad.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
      ::close(fd);
    FAIL() << "loadIR blocked";
  }
  EXPECT_FALSE(result.get());

  EXPECT_TRUE(processor->irLoaded);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.irFile, good);
  EXPECT_EQ(state.irName, "good");
  EXPECT_TRUE(state.lastError.startsWith("Could not load impulse response [" + bad.getFullPathName() + "]: "))
    << state.lastError;
  EXPECT_TRUE(state.lastError.contains(GetParam().reason)) << state.lastError;
}

INSTANTIATE_TEST_SUITE_P(
  Failures, ImpulseResponseFailureTest,
  ::testing::Values(
    IrFailureCase{"Missing", [](ImpulseResponseFailureTest& t) { return t.file("gone.wav"); }, "does not exist"},
    IrFailureCase{"Folder",
                  [](ImpulseResponseFailureTest& t)
                  {
                    std::filesystem::create_directory(t.folder().path() / "folder.wav");
                    return t.file("folder.wav");
                  },
                  "not a regular file"},
    IrFailureCase{"Fifo",
                  [](ImpulseResponseFailureTest& t)
                  {
                    if (::mkfifo((t.folder().path() / "pipe.wav").c_str(), 0600) != 0)
                      throw std::runtime_error("mkfifo failed");
                    return t.file("pipe.wav");
                  },
                  "not a regular file"},
    IrFailureCase{"NotAudio", [](ImpulseResponseFailureTest& t) { return t.writeText("text.wav", "hello, cabinet"); },
                  "not a WAV, AIFF, FLAC or Ogg Vorbis audio file"},
    IrFailureCase{"Empty", [](ImpulseResponseFailureTest& t) { return t.wav("empty.wav", {}, {}); },
                  "holds no audio"},
    IrFailureCase{"LongerThanTenSeconds",
                  [](ImpulseResponseFailureTest& t)
                  { return t.wav("long.wav", {1, 8000, 16}, std::vector<float>(80001, 0.1f)); },
                  "longer than 10 seconds (80001 samples at 8000 Hz)"},
    IrFailureCase{"NotFinite",
                  [](ImpulseResponseFailureTest& t)
                  {
                    return t.wav("nan.wav", {1, 48000, 32},
                                 {1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f});
                  },
                  "not finite"},
    IrFailureCase{"OggAudioPacketBeyondItsBound",
                  [](ImpulseResponseFailureTest& t)
                  {
                    juce::OggVorbisAudioFormat format;
                    const auto ogg = zyl_builders::written(format, 44100, 2, 16);
                    return t.writeText("packet.ogg", zyl_builders::ogg::with_packet_padded(ogg, 3, (256 << 10) + 1));
                  },
                  "an Ogg Vorbis audio packet is more than 262144 bytes"},
    IrFailureCase{"WavChunkWithoutItsPadByte",
                  [](ImpulseResponseFailureTest& t)
                  {
                    namespace wav = zyl_builders::wav;
                    return t.writeText("unpadded.wav",
                                       wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                                                  std::string("LIST\x05\0\0\0INFOa", 13),
                                                  wav::chunk("data", std::string(4, '\x10'))}));
                  },
                  "the 'LIST' chunk of 5 bytes has no pad byte before the 'data' chunk after it."}),
  [](const auto& info) { return std::string(info.param.name); });

// Paths that once blocked the loader for good (a FIFO reached through a link,
// the kernel log) or made the framework's FLAC reader wait forever for the
// rest of a file that stats longer than it reads: refused at once, through the
// reader and through loadIR, and the response in use stays.
TEST_F(ImpulseResponseFixture, FilesThatMustNotBlockAreRefusedAtOnce)
{
  ASSERT_TRUE(processor->loadIR(wav("good.wav", {}, {1.0f, 0.5f})));
  for (const auto& hostile : zyl_test::hostileFiles(folder(), ".wav", cabinet_file::kMaxFileBytes))
  {
    SCOPED_TRACE(hostile.name);
    std::string reason = "not a regular file.";
    if (hostile.error == zyl::FileReadError::too_large)
      reason = "the file is 67108865 bytes, larger than a cabinet impulse response can be (67108864 bytes).";
    else if (hostile.error == zyl::FileReadError::would_block)
      reason = "file could not be read without waiting.";
    else if (hostile.error == zyl::FileReadError::empty)
      reason = "file is empty.";
    else if (hostile.error == zyl::FileReadError::cannot_open)
      reason = "file could not be read (";
    else if (hostile.error == zyl::FileReadError::none)
      reason = "not a WAV, AIFF, FLAC or Ogg Vorbis audio file.";
    const juce::File bad(hostile.path.string());
    const std::string expected = "Could not load impulse response [" + hostile.path.string() + "]: " + reason;
    zyl_test::mustReturnWithin(10.0, hostile.name.c_str(),
                               [&]
                               {
                                 EXPECT_EQ(zyl_test::error_of([&] { ImpulseResponseLoader::read(bad); })
                                             .substr(0, expected.size()),
                                           expected);
                                 EXPECT_FALSE(processor->loadIR(bad));
                               });
    EXPECT_TRUE(processor->getLoadState().lastError.startsWith(expected)) << processor->getLoadState().lastError;
    EXPECT_EQ(processor->getLoadState().irName, "good");
  }
}

TEST_F(ImpulseResponseFixture, TenSecondsAtItsOwnRateIsAccepted)
{
  EXPECT_TRUE(processor->loadIR(wav("ten.wav", {2, 8000, 16}, std::vector<float>(2 * 80000, 0.1f))));
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
}

TEST_F(ImpulseResponseFixture, GoodResponseClearsOnlyAResponseError)
{
  const auto good = wav("good.wav", {}, {1.0f});
  const auto badIr = writeText("bad.wav", "junk");

  ASSERT_FALSE(processor->loadIR(badIr));
  ASSERT_TRUE(processor->loadIR(good));
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());

  ASSERT_FALSE(processor->loadModel(writeText("bad.zyl", "junk")));
  ASSERT_TRUE(processor->loadIR(good));
  EXPECT_TRUE(processor->getLoadState().lastError.contains("bad.zyl"));

  ASSERT_FALSE(processor->loadIR(badIr));
  ASSERT_TRUE(processor->loadModel(writeModel("amp.zyl", 1.0f)));
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
}

TEST_F(ImpulseResponseFixture, ClearIRSkipsTheCabinetAndForgetsTheFile)
{
  processor->prepareToPlay(48000.0, 256);
  ASSERT_TRUE(processor->loadIR(wav("echo.wav", {}, echoResponse(128, 100))));
  ASSERT_FALSE(impulseResponseOfCabinet(100).empty());
  processor->clearIR();
  EXPECT_FALSE(processor->irLoaded);
  EXPECT_EQ(processor->getLoadState().irFile, juce::File());
  EXPECT_TRUE(processor->getLoadState().irName.isEmpty());

  juce::AudioBuffer<float> buffer(2, 128);
  buffer.clear();
  buffer.setSample(0, 0, 1.0f);
  buffer.setSample(1, 0, 1.0f);
  juce::MidiBuffer midi;
  processor->processBlock(buffer, midi);
  EXPECT_FLOAT_EQ(buffer.getSample(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(buffer.getSample(0, 100), 0.0f);
}

// Loads racing the audio thread: every response handed over is whole, and the
// last one queued is the one that plays. The engine prepares the responses it
// is given on its own thread, in order, and may still be preparing older ones
// when the audio stops; so the last load's response is unlike all the others:
// once it is heard, nothing older can follow it.
TEST_F(ImpulseResponseFixture, LoadsWhileAudioRunsEndWithTheLastResponse)
{
  processor->prepareToPlay(48000.0, 256);
  const auto first = wav("first.wav", {}, echoResponse(128, 30));
  const auto second = wav("second.wav", {}, echoResponse(128, 60));
  const auto last = wav("last.wav", {}, echoResponse(128, 90));
  std::atomic<bool> done{false};
  std::thread audio(
    [&]
    {
      juce::AudioBuffer<float> buffer(2, 256);
      juce::MidiBuffer midi;
      while (!done)
      {
        buffer.clear();
        processor->processBlock(buffer, midi);
      }
    });
  for (int i = 0; i < 19; ++i)
    ASSERT_TRUE(processor->loadIR(i % 2 == 0 ? first : second));
  ASSERT_TRUE(processor->loadIR(last));
  done = true;
  audio.join();

  EXPECT_EQ(processor->getLoadState().irName, "last");
  const auto out = impulseResponseOfCabinet(90);
  ASSERT_FALSE(out.empty());
  ASSERT_GT(out[0], 0.0f);
  EXPECT_NEAR(out[90] / out[0], 0.5f, 0.02f);
  EXPECT_NEAR(out[30], 0.0f, 1e-4f);
  EXPECT_NEAR(out[60], 0.0f, 1e-4f);
}

} // namespace
