// The checks the cabinet loader runs around the framework's decoding, on files
// made here byte by byte: good ones, and the damaged headers that made the
// framework's readers spin or decode to silence.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "plugin/CabinetFile.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace
{

void putU32le(std::string& s, std::uint32_t v, size_t at)
{
  for (int i = 0; i < 4; ++i)
    s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putU16le(std::string& s, std::uint32_t v, size_t at)
{
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// A 16-bit PCM WAV whose header may claim other channel and data sizes than it holds.
std::string wavWithHeader(const std::vector<float>& samples, int channels, std::uint32_t declaredDataBytes)
{
  std::string bytes = zyl_test::wavBytes({1, 48000, 16}, samples);
  putU16le(bytes, static_cast<std::uint32_t>(channels), 22);
  putU32le(bytes, 48000u * 2u * static_cast<std::uint32_t>(channels), 28);
  putU16le(bytes, 2u * static_cast<std::uint32_t>(channels), 32);
  putU32le(bytes, declaredDataBytes, 40);
  return bytes;
}

// A big-endian 16-bit AIFF at 48 kHz, with the frame count and sound-data
// length its header declares.
std::string aiff(std::uint32_t declaredFrames, std::uint32_t declaredDataBytes, const std::string& data, int channels = 1)
{
  std::string s;
  const auto u32 = [&s](std::uint32_t v)
  {
    for (int i = 3; i >= 0; --i)
      s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&s](std::uint32_t v)
  {
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
  };
  s += "FORM";
  u32(4 + 26 + 16 + static_cast<std::uint32_t>(data.size()));
  s += "AIFFCOMM";
  u32(18);
  u16(static_cast<std::uint32_t>(channels));
  u32(declaredFrames);
  u16(16);
  s += std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10); // 48000 as an 80-bit extended float
  s += "SSND";
  u32(declaredDataBytes);
  u32(0);
  u32(0);
  s += data;
  return s;
}

class CabinetFileTest : public ::testing::Test
{
protected:
  // The reason checkHeader gives, or "<no reader>" when the framework makes none.
  std::string headerReason(const std::string& name, const std::string& bytes)
  {
    const auto path = dir.write(name, bytes);
    const juce::File file(path.string());
    auto reader = reader_for(file);
    if (reader == nullptr)
      return "<no reader>";
    return cabinet_file::checkHeader(*reader, file.getSize()).toStdString();
  }

  std::unique_ptr<juce::AudioFormatReader> reader_for(const juce::File& file)
  {
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(file));
  }

  zyl_test::TempDir dir;
};

TEST_F(CabinetFileTest, HeadersOfGoodFilesPass)
{
  std::vector<float> stereo = {0.5f, -0.5f, 0.25f, 0.0f, 0.0f, 0.1f};
  EXPECT_EQ(headerReason("mono.wav", zyl_test::wavBytes({1, 48000, 16}, {1.0f, 0.5f, 0.25f})), "");
  EXPECT_EQ(headerReason("stereo.wav", zyl_test::wavBytes({2, 44100, 32}, stereo)), "");
  EXPECT_EQ(headerReason("eight.wav", zyl_test::wavBytes({8, 48000, 16}, std::vector<float>(16, 0.25f))), "");
  EXPECT_EQ(headerReason("mono.aiff", aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4))), "");
}

TEST_F(CabinetFileTest, DamagedHeadersAreRefusedBeforeAnySampleIsRead)
{
  const struct
  {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
    // 4,000 channels of one frame: a complete 8 KB file.
    {"channels.wav", wavWithHeader(std::vector<float>(4000, 0.1f), 4000, 8000),
     "4000 channels; a cabinet impulse response has 1 to 8."},
    {"nine.wav", wavWithHeader(std::vector<float>(18, 0.1f), 9, 36), "9 channels; a cabinet impulse response has 1 to 8."},
    {"data-beyond-the-file.wav", wavWithHeader({0.5f, 0.25f}, 1, 48000 * 2),
     "the header declares 48000 frames of 1 channels at 16 bits, more than the file's 48 bytes hold."},
    // A short AIFF whose header claims a billion frames and a 2 GB sound chunk.
    {"frames.aiff", aiff(1000000000u, 0x7FFFFFF0u, std::string("\x40\x00", 2)),
     "the header declares 1000000000 frames of 1 channels at 16 bits, more than the file's 56 bytes hold."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headerReason(c.name, c.bytes), c.reason);
  }
}

TEST_F(CabinetFileTest, FileSizeIsBoundedBeforeDecoding)
{
  EXPECT_EQ(cabinet_file::checkFileSize(cabinet_file::kMaxFileBytes).toStdString(), "");
  EXPECT_EQ(cabinet_file::checkFileSize(2147483648ll).toStdString(),
            "the file is 2147483648 bytes, larger than a cabinet impulse response can be (268435456 bytes).");
  // Room for the longest, widest response the loader takes.
  EXPECT_GT(cabinet_file::kMaxFileBytes, 10ll * 768000 * 8 * 4 + 65536);
}

TEST_F(CabinetFileTest, SilentOrNotFiniteSamplesAreRefused)
{
  juce::AudioBuffer<float> samples(2, 4);
  samples.clear();
  EXPECT_EQ(cabinet_file::checkSamples(samples).toStdString(), "the audio data is silent (every sample is zero).");
  samples.setSample(1, 3, 1e-30f);
  EXPECT_EQ(cabinet_file::checkSamples(samples).toStdString(), "");
  samples.setSample(0, 0, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(cabinet_file::checkSamples(samples).toStdString(), "audio data holds values that are not finite.");
}

} // namespace
