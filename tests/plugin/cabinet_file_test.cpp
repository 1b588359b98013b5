// The checks the cabinet loader runs around the framework's decoding, on files
// made here byte by byte: good ones, and the damaged headers that made the
// framework's readers spin or decode to silence.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "builders/framework_audio.h"
#include "builders/ogg_vorbis.h"
#include "builders/wav.h"
#include "builders/wav_cases.h"
#include "builders/wav_metadata.h"
#include "plugin/CabinetFile.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace
{
namespace wav = zyl_builders::wav;
namespace aif = zyl_builders::aiff;
using wav::associated_data;
using wav::cue_points;
using wav::sample_loops;
using wav::u16be;
using wav::u32be;
using wav::u32le;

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
// length its header declares, and any chunks after the sound data.
std::string aiff(std::uint32_t declaredFrames, std::uint32_t declaredDataBytes, const std::string& data, int channels = 1,
                 const std::string& after = {})
{
  std::string s;
  const auto u32 = [&s](std::uint32_t v) { s += u32be(v); };
  const auto u16 = [&s](std::uint32_t v) { s += u16be(v); };
  s += "FORM";
  u32(4 + 26 + 16 + static_cast<std::uint32_t>(data.size() + after.size()));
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
  return s + after;
}

// An AIFF of the given chunks (see zyl_builders::aiff).
std::string aiffOf(const std::string& chunks)
{
  return aif::form("AIFF", chunks);
}

std::string chunkChecks(const std::string& bytes)
{
  return cabinet_file::checkChunks(bytes.data(), bytes.size()).toStdString();
}

// A 16-bit mono WAV of a few samples with the given chunks after its data.
std::string wavWith(const std::vector<std::string>& after)
{
  wav::Layout layout;
  layout.after_data = after;
  return wav::file_bytes(wav::pcm(16), {0.5f, -0.25f, 0.125f}, layout);
}

// A chunk whose header declares `declared` bytes while it holds `data`.
std::string chunkDeclaring(const std::string& id, std::uint32_t declared, const std::string& data)
{
  return id + u32le(declared) + data;
}

// An RF64 file of 16-bit mono samples (see wav::rf64_file).
std::string rf64(const std::string& samples, const std::string& after = {}, std::uint64_t riffBytes = 0,
                 std::uint64_t dataBytes = 0, std::uint32_t dataChunkBytes = 0xFFFFFFFFu)
{
  return zyl_builders::wav::rf64_file(zyl_builders::wav::pcm(16), samples, after, riffBytes, dataBytes,
                                      dataChunkBytes);
}

// A 16-bit mono AIFF of two frames whose sound data starts `offset` bytes
// after its block size, and any chunks after it.
std::string aiffWithOffset(std::uint32_t offset, std::uint32_t blockSize, std::uint32_t frames = 2,
                           const std::string& after = {})
{
  const std::string data = std::string(offset < 64 ? offset : 0, '\x7F') + std::string("\x40\x00\x20\x00", 4);
  std::string s = aiff(frames, 8 + static_cast<std::uint32_t>(data.size()), data, 1, after);
  const size_t fields = s.find("SSND") + 8;
  s.replace(fields, 8, u32be(offset) + u32be(blockSize));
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

TEST(CabinetChunks, FilesTheFrameworksReadersReadWholePass)
{
  for (const auto& c : wav::reader_cases())
    if (c.reason.empty())
    {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(chunkChecks(c.bytes), "");
    }
  wav::Layout metadata;
  metadata.between = {wav::chunk("LIST", associated_data({wav::chunk("labl", u32le(1) + "open"),
                                                        wav::chunk("note", u32le(1)),
                                                        wav::chunk("ltxt", std::string(20, '\0') + "x")})),
                      wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")};
  metadata.after_data = {wav::chunk("cue ", cue_points(2, 2)), wav::chunk("smpl", sample_loops(1, 1)),
                         wav::chunk("smpl", std::string(12, '\0'))};
  const struct
  {
    const char* name;
    std::string bytes;
  } cases[] = {
    {"metadata", wav::file_bytes(wav::pcm(16), {0.5f, 0.25f}, metadata)},
    // What the data chunk declares is checked once the reader is made.
    {"data beyond the file", wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                                        chunkDeclaring("data", 1000000, std::string(8, '\x10'))})},
    {"aiff", aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1,
                  aif::chunk("MARK", u16be(2) + aif::marker("a") + aif::marker("bc")) +
                    aif::chunk("COMT", u16be(1) + u32be(0) + u16be(0) + u16be(3) + "abc"))},
    {"aiff sound data beyond the file", aiff(1000000000u, 0x7FFFFFF0u, std::string("\x40\x00", 2))},
    // Not walked: the other formats' readers do not read RIFF chunks.
    {"flac", std::string("fLaC") + u32le(0xFFFFFFFF) + "cue " + u32le(0xFFFFFFFF)},
    {"riff of another form", "RIFF" + u32le(100) + "AVI " + chunkDeclaring("cue ", 0xFFFFFFF0u, "")},
    {"too short for a header", "RIFF"},
    {"rf64", rf64(std::string("\x00\x40\x00\x20", 4), wav::chunk("cue ", cue_points(1, 1)))},
    {"aiff sound data after an offset", aiffWithOffset(6, 0)},
    {"aiff block size inside the sound data", aiffWithOffset(0, 4)},
    {"metadata chunk of a megabyte", wavWith({wav::chunk("bext", std::string(size_t{1} << 20, 'a'))})},
    // The framework's reader stops at a version it does not know, and at a
    // chunk it does not know once it has the version, format and sound data:
    // what follows is never read.
    {"aiff chunks after an unknown version", aiffOf(aif::common(2) + aif::sound(std::string(4, '\x10')) +
                                                    aif::version(1) + aif::chunk("INST", "", 0x7FFFFFFFu))},
    {"aiff chunks after an unknown chunk",
     aiffOf(aif::version(0xA2805140u) + aif::common(2) + aif::sound(std::string(4, '\x10')) + aif::chunk("JUNK", "ab") +
            aif::chunk("INST", "", 0x7FFFFFFFu))},
    // No reader is made for a compression it does not read.
    {"aifc of another compression without sound data", aiffOf(aif::common(2, 16, "ulaw"))},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunkChecks(c.bytes), "");
  }
}

// Chunks that made the framework's readers allocate gigabytes, or misread
// the sound data, while the reader was made.
TEST(CabinetChunks, ChunksBeyondTheirBoundsAreRefused)
{
  std::vector<std::string> junk(1025, wav::chunk("JUNK", "ab"));
  const struct
  {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
    {"cue chunk of 3.66 GB", wavWith({chunkDeclaring("cue ", 3660000000u, cue_points(1, 1))}),
     "the 'cue ' chunk declares 3660000000 bytes, more than the 28 left in the file."},
    {"metadata chunk of 4 GB", wavWith({chunkDeclaring("bext", 0xFFFFFFFFu, "")}),
     "the 'bext' chunk declares 4294967295 bytes, more than the 0 left in the file."},
    {"too many chunks", wavWith(junk), "more than 1024 chunks; a cabinet impulse response has a few."},
    // The reader built a layout of 300 channels, of speaker types that do
    // not exist, while it was made.
    {"extensible format of 300 channels",
     wav::with_format_data(wav::with_field(wav::format_data(wav::extensible_form(16, false, 16)), 2, 300, 2), ""),
     "300 channels; a cabinet impulse response has 1 to 8."},
    {"aiff chunk beyond the file",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aif::chunk("INST", "", 0x7FFFFFFFu)),
     "the 'INST' chunk declares 2147483647 bytes, more than the 0 left in the file."},
    // The reader takes a 'ds64' data size of 2^63 or more as negative, steps
    // over the data by the data chunk's own size and reads the 3.66 GB cue
    // chunk after it.
    {"rf64 data size of 2^63", rf64(std::string(4, '\x10'), chunkDeclaring("cue ", 3660000000u, cue_points(1, 1)), 0,
                                    std::uint64_t{1} << 63, 4),
     "the 'ds64' chunk's data size of 9223372036854775808 bytes runs past the file's 120 bytes."},
    {"rf64 data size of 2^63 - 1", rf64(std::string(4, '\x10'), {}, 0, (std::uint64_t{1} << 63) - 1),
     "the 'ds64' chunk's data size of 9223372036854775807 bytes runs past the file's 84 bytes."},
    {"rf64 data beyond the file", rf64(std::string(4, '\x10'), {}, 0, 6),
     "the 'ds64' chunk's data size of 6 bytes is more than the 4 bytes left after the 'data' chunk's header."},
    {"rf64 riff size beyond the file", rf64(std::string(4, '\x10'), {}, 1000),
     "the 'ds64' chunk's RIFF size of 1000 bytes runs past the file's 84 bytes."},
    // Taken as -16, the offset started the samples in the chunk's header.
    {"aiff sound data offset past its chunk", aiffWithOffset(0xFFFFFFF0u, 0),
     "the 'SSND' chunk's sound data starts at offset 4294967280, outside its 4 bytes of sound data."},
    {"aiff sound data too short for its fields", aiff(2, 6, std::string("\0\0\0\0\0\0", 6)),
     "the 'SSND' chunk of 6 bytes is too short for its offset and block size."},
    // The frames after the offset would run into the 'MARK' chunk after it.
    {"aiff frames past the sound data", aiffWithOffset(2, 0, 3, aif::chunk("MARK", u16be(0))),
     "the header declares 3 frames of 2 bytes, more than the 4 bytes of sound data in its 'SSND' chunk."},
    {"aiff without sound data", aiffOf(aif::common(2)), "the file has no 'SSND' chunk of sound data."},
    {"aiff whose version ends the reading before its sound data",
     aiffOf(aif::common(2) + aif::version(1) + aif::sound(std::string(4, '\x10'))),
     "the file has no 'SSND' chunk of sound data."},
    // The reader reads a format's 18 bytes of fields whatever size it
    // declares: here from the chunk after it (one channel, 65536 frames of 16
    // bits at 48 kHz), which then plays the marker chunk after the sound data.
    {"aiff format fields read from the chunk after it",
     aiffOf(aif::chunk("COMM", "", 0) + std::string("\x00\x01\x00\x01", 4) + u32be(16) +
            std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0\0\0\0\0\0\0", 16) + aif::sound(std::string(4, '\x10')) +
            aif::chunk("MARK", u16be(0))),
     "the header declares 6 frames of 2 bytes, more than the 4 bytes of sound data in its 'SSND' chunk."},
    {"aiff format fields past the end of the file",
     aiffOf(aif::sound(std::string(4, '\x10')) + aif::chunk("COMM", "", 0)),
     "the 'COMM' chunk's 18 bytes of fields run past the end of the file."},
    // Read from the wrong place, the chunks after one garble, and the reader
    // finds no sound data after them: the cause is named, not a garbled id.
    {"odd chunk without its pad byte before the data",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), chunkDeclaring("LIST", 5, "INFOa"),
                wav::chunk("data", std::string(4, '\x10'))}),
     "the 'LIST' chunk of 5 bytes has no pad byte before the 'data' chunk after it."},
    {"odd chunk without its pad byte before the format",
     wav::riff({chunkDeclaring("JUNK", 3, "abc"), wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                wav::chunk("data", std::string(4, '\x10'))}),
     "the 'JUNK' chunk of 3 bytes has no pad byte before the 'fmt ' chunk after it."},
    // Read a byte late, "PEAK" and its size read as "EAK(" and the size
    // and version after it, past the file.
    {"odd chunk without its pad byte before a chunk",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), chunkDeclaring("JUNK", 1, "a"),
                wav::chunk("PEAK", u32le(1) + std::string(36, '\0')), wav::chunk("data", std::string(4, '\x10'))}),
     "the 'JUNK' chunk of 1 bytes has no pad byte before the 'PEAK' chunk after it."},
    {"format chunk declaring no bytes before its fields",
     wav::riff({chunkDeclaring("fmt ", 0, wav::format_data(wav::pcm(16))), wav::chunk("data", std::string(4, '\x10'))}),
     "the 'fmt ' chunk declares 0 bytes, fewer than its 16 bytes of fields, so the chunks after it are misread."},
    {"aiff odd chunk without its pad byte before the sound data",
     aiffOf(aif::common(2) + "NAME" + u32be(3) + "cab" + aif::sound(std::string(4, '\x10'))),
     "the 'NAME' chunk of 3 bytes has no pad byte before the 'SSND' chunk after it."},
    // The reader reads the format's fields from where they are, then the
    // fields as a chunk, whose size runs past the file: no sound data.
    {"aiff format declaring no bytes before its fields",
     aiffOf(aif::chunk("COMM", aif::common(2).substr(8), 0) + aif::sound(std::string(4, '\x10'))),
     "the 'COMM' chunk declares 0 bytes, fewer than its 18 bytes of fields, so the chunks after it are misread."},
    // Two format chunks, the second of a rate of -1, 2^31 bytes a second and
    // "ta" bits: the framework's reader divides the one by the other.
    {"format of a rate of -1 before the reader divides by it",
     std::string("\x52\x49\x46\x46\x34\x00\x00\x00\x57\x41\x56\x45\x66\x6d\x74\x20\x10\x00\x00\x00\x01\x00\x01\x00\xff\xff\xff\xff\xff\xff\x00\x00\x57"
                 "\x41\x56\x45\x66\x6d\x74\x20\x10\x00\x00\x00\x01\x00\x01\x00\xff\xff\xff\xff\x00\x00\x00\x80\x61\x74\x61\x10\x00\x00\x00\x00\x00\x20", 66),
     "unsupported sample rate -1 Hz."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunkChecks(c.bytes), c.reason);
  }
}

TEST_F(CabinetFileTest, FileSizeIsBoundedBeforeDecoding)
{
  EXPECT_EQ(cabinet_file::checkFileSize(cabinet_file::kMaxFileBytes).toStdString(), "");
  EXPECT_EQ(cabinet_file::checkFileSize(2147483648ll).toStdString(),
            "the file is 2147483648 bytes, larger than a cabinet impulse response can be (67108864 bytes).");
  // Room for the longest stereo 32-bit response the loader takes, and little
  // more: the file is read whole before it is decoded.
  EXPECT_GT(cabinet_file::kMaxFileBytes, 10ll * 768000 * 2 * 4 + 65536);
  EXPECT_LT(cabinet_file::kMaxFileBytes, 100ll * 1000 * 1000);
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

// The engine normalises in single precision: a response whose energy would
// overflow there would leave the cabinet silent for good.
TEST_F(CabinetFileTest, ResponsesTooLoudToNormaliseAreRefused)
{
  juce::AudioBuffer<float> samples(2, 100);
  samples.clear();
  samples.setSample(0, 0, 1e15f);
  EXPECT_EQ(cabinet_file::checkSamples(samples).toStdString(), "");
  for (int i = 0; i < 100; ++i)
    samples.setSample(1, i, 3e38f);
  EXPECT_EQ(cabinet_file::checkSamples(samples).toStdString(),
            "the audio data is too loud to normalise (its energy, the sum of its squared samples, is 9.000e+78; at "
            "most 1e+30).");
  // Resampled to 768 kHz from the lowest rate a response can have (a tenth of
  // a hertz), a response at the limit still sums inside single precision, with
  // room for the resampler's overshoot.
  EXPECT_LT(cabinet_file::kMaxEnergy * (cabinet_file::kMaxRate / 0.1) * 16, std::numeric_limits<float>::max());
}

// An AIFF of one-bit samples: the framework's reader would divide by its frame
// size of zero bytes (SIGFPE) on the first read.
TEST(CabinetDecode, SampleSizesBelowAByteAreRefusedBeforeReading)
{
  const unsigned char header[] = {0x46, 0x4f, 0x52, 0x4d, 0x00, 0x00, 0x02, 0x8c, 0x41, 0x49, 0x46, 0x46, 0x43,
                                  0x4f, 0x4d, 0x4d, 0x00, 0x00, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
                                  0x00, 0x01, 0x40, 0x0e, 0xbb, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
  const std::string aiff = std::string(reinterpret_cast<const char*>(header), sizeof(header)) +
                           aif::chunk("SSND", u32be(0) + u32be(0) + "\x40\x00");
  cabinet_file::Decoded decoded;
  const auto reason = cabinet_file::decode(aiff.data(), aiff.size(), decoded);
  EXPECT_EQ(reason.toStdString(), "unsupported sample size of 1 bits.");
}

// Through the whole decode: a real RF64 file plays, and an AIFF whose offset
// was read as -16 (its header played as samples) is refused.
TEST(CabinetDecode, SoundDataIsReadWhereItsChunkSaysOnly)
{
  const auto decodeBytes = [](const std::string& bytes, cabinet_file::Decoded& decoded)
  {
    return cabinet_file::decode(bytes.data(), bytes.size(), decoded).toStdString();
  };
  cabinet_file::Decoded decoded;
  ASSERT_EQ(decodeBytes(rf64(std::string("\x00\x40\x00\x20", 4)), decoded), "");
  ASSERT_EQ(decoded.buffer.getNumSamples(), 2);
  EXPECT_FLOAT_EQ(decoded.buffer.getSample(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(decoded.buffer.getSample(0, 1), 0.25f);

  ASSERT_EQ(decodeBytes(aiffWithOffset(6, 0), decoded), "");
  EXPECT_FLOAT_EQ(decoded.buffer.getSample(0, 0), 0.5f);
  EXPECT_NE(decodeBytes(aiffWithOffset(0xFFFFFFF0u, 0), decoded), "");
}

struct Handed
{
  std::unique_ptr<juce::AudioFormatReader> reader;
  std::string reason;
};

Handed handed(const std::string& bytes)
{
  juce::String reason;
  auto reader = cabinet_file::createReader(bytes.data(), bytes.size(), reason);
  return {std::move(reader), reason.toStdString()};
}

std::string decoded(const std::string& bytes, cabinet_file::Decoded& result)
{
  return cabinet_file::decode(bytes.data(), bytes.size(), result).toStdString();
}

void expectSameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
  ASSERT_EQ(a.getNumChannels(), b.getNumChannels());
  ASSERT_EQ(a.getNumSamples(), b.getNumSamples());
  const auto bytes = sizeof(float) * static_cast<size_t>(a.getNumSamples());
  for (int c = 0; c < a.getNumChannels(); ++c)
    EXPECT_EQ(std::memcmp(a.getReadPointer(c), b.getReadPointer(c), bytes), 0) << "channel " << c;
}

// The framework's readers turned every entry of every metadata table into
// strings while they were made: thousands a chunk, across a thousand chunks,
// took seconds and gigabytes. Whatever a file's metadata, its reader is handed
// the same rebuilt file of format and sound data, and holds no metadata.
TEST(CabinetReader, MetadataNeverReachesTheFrameworksReader)
{
  const std::string sound("\x40\x00\x20\x00", 4);
  const std::string wavBase = wavWith({});
  const std::string aiffBase = aiff(2, 8 + 4, sound, 1);
  const auto aiffWith = [&](const std::string& after) { return aiff(2, 8 + 4, sound, 1, after); };
  const struct
  {
    const char* name;
    std::string bytes;
    const std::string& base;
  } cases[] = {
    // The shapes that took seconds and gigabytes, beyond the bounds that
    // were set on each table, with far fewer chunks.
    {"lists of 4097 region texts", wavWith(std::vector<std::string>(3, wav::region_texts(4097))), wavBase},
    {"lists of 4097 labels", wavWith(std::vector<std::string>(3, wav::labels(4097))), wavBase},
    {"cue chunks of 4097 points", wavWith(std::vector<std::string>(3, wav::chunk("cue ", cue_points(4097, 4097)))),
     wavBase},
    {"aiff marker chunks of 4097 markers", aiffWith(wav::repeated(aif::markers(4097), 3)), aiffBase},
    {"metadata before, between and after",
     wav::with_metadata({wav::labels(10), wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")},
                        {wav::chunk("smpl", sample_loops(40, 40)), wav::region_texts(10)}),
     wavBase},
    // Tables the reader misread, once refused for it.
    {"cue points beyond the chunk", wavWith({wav::chunk("cue ", cue_points(152500000, 1))}), wavBase},
    {"sample loops beyond the chunk", wavWith({wav::chunk("smpl", sample_loops(3, 2))}), wavBase},
    {"label without its cue id", wavWith({wav::chunk("LIST", associated_data({wav::chunk("labl", "")}))}), wavBase},
    {"region text without its fields",
     wavWith({wav::chunk("LIST", associated_data({wav::chunk("ltxt", "12345678")}))}), wavBase},
    {"entry beyond the list", wavWith({wav::chunk("LIST", associated_data({chunkDeclaring("note", 40, u32le(1))}))}),
     wavBase},
    {"unclosed xml", wavWith({wav::chunk("iXML", "<BWFXML><A>"), wav::chunk("axml", "<ebuCore")}), wavBase},
    {"metadata chunk of two megabytes", wavWith({wav::chunk("bext", std::string(size_t{2} << 20, 'a'))}), wavBase},
    {"aiff markers beyond the chunk", aiffWith(aif::chunk("MARK", u16be(3) + aif::marker("a") + aif::marker("b"))),
     aiffBase},
    {"aiff markers without their count", aiffWith(aif::chunk("MARK", "")), aiffBase},
    {"aiff comments without their count", aiffWith(aif::chunk("COMT", "x")), aiffBase},
    {"aiff comment beyond the chunk",
     aiffWith(aif::chunk("COMT", u16be(1) + u32be(0) + u16be(0) + u16be(900) + "ab")), aiffBase},
    {"aiff loop categories", aiffWith(aif::chunk("cate", "drum")), aiffBase},
    {"aiff metadata chunk of two megabytes", aiffWith(aif::chunk("INST", std::string(size_t{2} << 20, 'a'))), aiffBase},
  };
  // The header, a 16-byte format chunk and 6 bytes of data; the form, an
  // 18-byte 'COMM' and a 'SSND' of 4 bytes of sound data.
  EXPECT_EQ(handed(wavBase).reader->input->getTotalLength(), 12 + 24 + 14);
  EXPECT_EQ(handed(aiffBase).reader->input->getTotalLength(), 12 + 26 + 20);
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto file = handed(c.bytes);
    ASSERT_EQ(file.reason, "");
    ASSERT_NE(file.reader, nullptr);
    EXPECT_EQ(file.reader->metadataValues.size(), 0);
    EXPECT_EQ(file.reader->input->getTotalLength(), handed(c.base).reader->input->getTotalLength());
    cabinet_file::Decoded withMetadata;
    cabinet_file::Decoded without;
    ASSERT_EQ(decoded(c.bytes, withMetadata), "");
    ASSERT_EQ(decoded(c.base, without), "");
    EXPECT_EQ(withMetadata.sampleRate, without.sampleRate);
    expectSameSamples(withMetadata.buffer, without.buffer);
  }
}

// The framework's Ogg Vorbis reader unpacks the headers of every chained
// stream it finds, and libvorbis makes a block for each comment a comment
// header declares: 16 million empty comments in a 64 MiB file, or 16,000
// chained streams, took seconds and most of a gigabyte; it gathers and
// unpacks each packet whole (60 MB took a second and 200 MB), allocates for
// every codebook entry a setup header declares (a 3 KB file took 2 GB), and
// searches what lies outside the pages again and again (60 MB of junk after
// them took 4 s). The streams, packets, codebooks and junk are counted from
// the pages before the reader opens them.
TEST(CabinetReader, OggStreamsAndCommentsAreCountedBeforeTheReader)
{
  namespace ogg = zyl_builders::ogg;
  juce::OggVorbisAudioFormat oggFormat;
  const std::string base = zyl_builders::written(oggFormat, 44100, 2, 16);
  const auto withComments = [&base](std::uint32_t n, const std::string& comment = {})
  { return ogg::with_comment_header(base, ogg::comment_packet(n, comment)); };
  const auto inWav = [](const std::string& vorbis)
  {
    return wav::riff({wav::chunk("fmt ", wav::with_field(wav::format_data(wav::pcm(16)), 0, 0x6750, 2)),
                      wav::chunk("data", vorbis)});
  };
  // A header declaring more comments than its bytes hold, which libvorbis refuses.
  std::string overstated = ogg::comment_packet(0);
  putU32le(overstated, 0xFFFFFFFFu, 14);
  const std::string few = " comments; a cabinet impulse response has a few.";
  const std::string chained = "more than one Ogg stream (chained or multiplexed); a cabinet impulse response has one.";
  const std::string headers = "; a cabinet impulse response has a few kilobytes of headers.";
  const std::string entries = " entries; a cabinet impulse response has about 20,000.";
  const std::string decodeMaps =
    "the setup header's residues declare decode maps of more than 65536 entries; a cabinet impulse response has a "
    "few hundred.";
  // Eight residues of 64 classifications over a book of two dimensions: 4096
  // patterns of two entries each.
  const std::vector<ogg::Residue> residuesOf65536(8, {0, 64});
  auto residuesOf65537 = residuesOf65536;
  residuesOf65537.push_back({1, 1});
  const std::string outside =
    "more than 65536 bytes that are not Ogg pages (junk, or damaged pages); a cabinet impulse response has a few at "
    "most.";
  const std::string markers =
    "more than 16 Ogg page markers that begin no page (junk, or damaged pages); a cabinet impulse response has a few "
    "at most.";
  // A page header whose segments claim `segments` x 255 bytes: at the end of a
  // file, more than is left.
  const auto pageClaiming = [](int segments)
  { return "OggS" + std::string(22, '\0') + static_cast<char>(segments) + std::string(segments, '\xFF'); };
  const struct
  {
    const char* name;
    std::string bytes;
    std::string reason; // "<no reader>": none made, with no reason
    juce::int64 frames;
  } cases[] = {
    {"as written", base, "", 256},
    {"10000 empty comments", withComments(10000), "", 256},
    {"a picture of 1 MiB as one comment", withComments(1, "METADATA_BLOCK_PICTURE=" + std::string(1 << 20, 'A')), "",
     256},
    {"10001 empty comments", withComments(10001), "the comment header declares 10001" + few, 0},
    {"100000 empty comments", withComments(100000), "the comment header declares 100000" + few, 0},
    {"a count beyond the header", ogg::with_comment_header(base, overstated),
     "the comment header declares 4294967295" + few, 0},
    {"two chained streams", ogg::chained(base, 2), chained, 0},
    {"16 chained streams", ogg::chained(base, 16), chained, 0},
    {"100000 comments in a wav", inWav(withComments(100000)), "the comment header declares 100000" + few, 0},
    // Packets at and beyond their bounds (padded: the decoder ignores what
    // follows a packet's last field).
    {"a comment header of 4 MiB", withComments(1, std::string((4 << 20) - 23, 'A')), "", 256},
    {"a comment header of 4 MiB and a byte", withComments(1, std::string((4 << 20) - 22, 'A')),
     "the Ogg Vorbis comment header is more than 4194304 bytes" + headers, 0},
    {"a vendor string of 4 MiB", ogg::with_comment_header(base, ogg::comment_packet(0, {}, std::string(4 << 20, 'V'))),
     "the Ogg Vorbis comment header is more than 4194304 bytes" + headers, 0},
    {"an identification header of 1 MiB and a byte", ogg::with_packet_padded(base, 0, (1 << 20) + 1),
     "the Ogg Vorbis identification header is more than 1048576 bytes" + headers, 0},
    {"a setup header of 1 MiB", ogg::with_packet_padded(base, 2, 1 << 20), "", 256},
    {"a setup header of 1 MiB and a byte", ogg::with_packet_padded(base, 2, (1 << 20) + 1),
     "the Ogg Vorbis setup header is more than 1048576 bytes" + headers, 0},
    {"an audio packet of 256 KiB", ogg::with_packet_padded(base, 3, 256 << 10), "", 256},
    {"an audio packet of 256 KiB and a byte", ogg::with_packet_padded(base, 4, (256 << 10) + 1),
     "an Ogg Vorbis audio packet is more than 262144 bytes; a cabinet impulse response has packets of a few "
     "kilobytes.",
     0},
    // Codebooks of millions of entries or values, in a few bytes.
    {"256 codebooks of 8 million entries", ogg::with_packet(base, 2, ogg::setup_header(std::vector<ogg::Codebook>(
                                                                            256, {1, (1u << 23) - 1}))),
     "the setup header's codebooks declare more than 524288" + entries, 0},
    {"a codebook of 524289 entries", ogg::with_packet(base, 2, ogg::setup_header({{1, 524289}})),
     "the setup header's codebooks declare more than 524288" + entries, 0},
    {"codebooks of 524288 entries", ogg::with_packet(base, 2, ogg::setup_header({{1, 524287}, {1, 1}})),
     "<no reader>", 0},
    {"a codebook of 2^22 lookup values", ogg::with_packet(base, 2, ogg::setup_header({{16, 1u << 18, true}})),
     "the setup header's codebooks declare more than 2097152 lookup values; a cabinet impulse response has about "
     "100,000.",
     0},
    {"a codebook of 2^21 lookup values", ogg::with_packet(base, 2, ogg::setup_header({{8, 1u << 18, true}})),
     "<no reader>", 0},
    // Residues whose decode maps (a pattern of classes for every entry of the
    // group book, times its dimensions) are millions of entries, in a few bytes.
    {"64 residues of decode maps of 2^18 patterns", ogg::with_packet(base, 2, ogg::setup_header({{18, 1u << 18}},
                                                       std::vector<ogg::Residue>(64, {0, 2}))),
     decodeMaps, 0},
    {"residues of decode maps of 65537 entries",
     ogg::with_packet(base, 2, ogg::setup_header({{2, 4096}, {1, 1}}, residuesOf65537)),
     decodeMaps, 0},
    {"residues of decode maps of 65536 entries",
     ogg::with_packet(base, 2, ogg::setup_header({{2, 4096}, {1, 1}}, residuesOf65536)), "<no reader>", 0},
    // What lies outside the pages.
    {"64 KiB of junk after the pages", base + std::string(64 << 10, 'x'), "", 256},
    {"64 KiB and a byte of junk after the pages", base + std::string((64 << 10) + 1, 'x'), outside, 0},
    {"64 KiB and a byte of junk between the pages", ogg::with_junk(base, {1, 2}, std::string(32 << 10, 'x') + "x"),
     outside, 0},
    {"16 stray page markers", base + wav::repeated("OggS" + std::string(28, 'x'), 16), "", 256},
    {"17 stray page markers", base + wav::repeated("OggS" + std::string(28, 'x'), 17), markers, 0},
    {"a page header claiming more than is left, over a second stream",
     base + pageClaiming(255) + ogg::chained(base, 1), chained, 0},
    // libvorbisfile looks for the first page in the first 64 KiB only.
    {"64 KiB of junk before the first page", std::string(64 << 10, 'x') + base, "<no reader>", 0},
    {"64 KiB of junk before a chained file", std::string(64 << 10, 'x') + ogg::chained(base, 2), "<no reader>", 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto file = handed(c.bytes);
    const bool none = c.reason == "<no reader>";
    EXPECT_EQ(file.reason, none ? "" : c.reason);
    ASSERT_EQ(file.reader != nullptr, c.reason.empty());
    if (file.reader != nullptr)
    {
      EXPECT_EQ(file.reader->lengthInSamples, c.frames);
    }
  }
}

// Junk between the pages (ogg_sync_pageout returns -1 at each loss of sync)
// once hid every page after it from the counts, while libvorbisfile skips it
// and decodes them all. Junk in each place the pages can be, against each
// bound, with pages of about a kilobyte, so that there are gaps enough: the
// comment count after a vendor string of 16 KB, the second stream after the
// first one's audio.
TEST(CabinetReader, OggPagesBehindJunkAreCounted)
{
  namespace ogg = zyl_builders::ogg;
  juce::OggVorbisAudioFormat oggFormat;
  const std::string written = zyl_builders::written(oggFormat, 44100, 2, 16);
  const auto small = [](const std::string& stream) { return ogg::repaged(stream, [](long, ogg_packet&) {}, 1024); };
  const auto withComments = [&](std::uint32_t n)
  { return small(ogg::with_comment_header(written, ogg::comment_packet(n, {}, std::string(16 << 10, 'V')))); };
  const std::string base = withComments(0);
  // The page indices each placement puts junk before, in a file of `pages`.
  const auto placed = [](const std::string& where, long pages, long firstAudio)
  {
    std::vector<long> at;
    if (where == "before the first page")
      at = {0};
    else if (where == "at the end")
      at = {pages};
    else
      for (long i = 1; i < pages; ++i)
        if ((where == "between the headers") == (i < firstAudio))
          at.push_back(i);
    return at;
  };
  const std::string few = " comments; a cabinet impulse response has a few.";
  const std::string chained = "more than one Ogg stream (chained or multiplexed); a cabinet impulse response has one.";
  const struct
  {
    const char* name;
    std::string bytes;
    std::string reason;
  } files[] = {
    {"10000 comments", withComments(10000), ""},
    {"10001 comments", withComments(10001), "the comment header declares 10001" + few},
    {"two chained streams", ogg::chained(base, 2), chained},
  };
  // A byte, and one that begins a search for a page marker.
  const std::string junks[] = {"x", "O"};
  cabinet_file::Decoded plain;
  ASSERT_EQ(decoded(withComments(10000), plain), "");
  for (const auto& f : files)
    for (const char* where : {"before the first page", "between the headers", "between audio pages", "at the end"})
      for (const auto& junk : junks)
      {
        SCOPED_TRACE(std::string(f.name) + ", junk " + where + " (" + std::to_string(junk.size()) + " bytes)");
        const auto at = placed(where, ogg::page_count(f.bytes), ogg::first_audio_page(f.bytes));
        ASSERT_FALSE(at.empty());
        const std::string bytes = ogg::with_junk(f.bytes, at, junk);
        cabinet_file::Decoded result;
        ASSERT_EQ(decoded(bytes, result), f.reason);
        if (f.reason.empty())
        {
          // libvorbisfile plays it as it plays the file without junk.
          EXPECT_EQ(result.sampleRate, plain.sampleRate);
          expectSameSamples(result.buffer, plain.buffer);
        }
      }
}

// The framework's FLAC reader, counting the readers asked of it.
class CountedFlac final : public juce::FlacAudioFormat
{
public:
  juce::AudioFormatReader* createReaderFor(juce::InputStream* in, bool deleteStreamIfOpeningFails) override
  {
    ++asked;
    return juce::FlacAudioFormat::createReaderFor(in, deleteStreamIfOpeningFails);
  }
  int asked = 0;
};

// libFLAC searched a file that is not FLAC to its end for the stream marker:
// 64 MiB of zeros took most of a second before it was refused. The FLAC reader
// is asked only for a file that starts as FLAC: its marker first, or straight
// after an ID3v2 tag, where libFLAC reads it.
TEST(CabinetReader, OnlyFilesThatStartAsFlacReachTheFlacReader)
{
  juce::FlacAudioFormat flacFormat;
  const std::string flac = zyl_builders::written(flacFormat, 48000, 1, 16);
  cabinet_file::Decoded plain;
  ASSERT_EQ(decoded(flac, plain), "");
  std::string tagPastTheFile = zyl_builders::with_id3v2_tag(flac, 0);
  tagPastTheFile.replace(6, 4, "\x7F\x7F\x7F\x7F");
  const std::string notAudio = "not a WAV, AIFF, FLAC or Ogg Vorbis audio file.";
  const struct
  {
    const char* name;
    std::string bytes;
    std::string reason;
  } cases[] = {
    {"as written", flac, ""},
    {"after an id3v2 tag", zyl_builders::with_id3v2_tag(flac, 1000), ""},
    {"after an empty id3v2 tag", zyl_builders::with_id3v2_tag(flac, 0), ""},
    // Not FLAC by their start: libFLAC read the first, after its search, and
    // refuses a tag's footer; it searched the others to their end.
    {"junk before the marker", std::string(1000, 'x') + flac, notAudio},
    {"an id3v2 tag and junk before the marker", zyl_builders::with_id3v2_tag(std::string(4, 'x') + flac, 8),
     notAudio},
    {"an id3v2 tag's footer before the marker", zyl_builders::with_id3v2_tag(flac, 8, 0x10), notAudio},
    {"an id3v2 tag beyond the file", tagPastTheFile, notAudio},
    {"64 MiB of zeros", std::string(static_cast<size_t>(cabinet_file::kMaxFileBytes), '\0'), notAudio},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    juce::AudioFormatManager formats;
    formats.registerFormat(new juce::WavAudioFormat, true);
    formats.registerFormat(new juce::AiffAudioFormat, false);
    auto* counted = new CountedFlac;
    formats.registerFormat(counted, false);
    formats.registerFormat(new juce::OggVorbisAudioFormat, false);
    juce::String reason;
    const auto reader = cabinet_file::createReader(c.bytes.data(), c.bytes.size(), reason, cabinet_file::kCabinet,
                                                   formats);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(counted->asked, c.reason.empty() ? 1 : 0);
    EXPECT_EQ(reader != nullptr, c.reason.empty());
    cabinet_file::Decoded result;
    ASSERT_EQ(decoded(c.bytes, result), c.reason);
    if (c.reason.empty())
    {
      EXPECT_EQ(result.sampleRate, plain.sampleRate);
      expectSameSamples(result.buffer, plain.buffer);
    }
  }
}

// What the reader makes of the rebuilt file is what it makes of the whole
// file: the same format, rate, channels, sample size and length, and the same
// samples, for every form it reads (and the odd ones it reads its own way).
TEST(CabinetReader, RebuiltFilesReadAsTheWholeFile)
{
  struct Case
  {
    std::string name;
    std::string bytes;
    bool plays = false; // checked through the whole decode too
  };
  std::vector<Case> cases;
  for (const auto& c : wav::reader_cases())
    if (chunkChecks(c.bytes).empty())
      cases.push_back({"runtime " + c.name, c.bytes});
  juce::WavAudioFormat wavFormat;
  juce::AiffAudioFormat aiffFormat;
  juce::FlacAudioFormat flacFormat;
  juce::OggVorbisAudioFormat oggFormat;
  const auto metadata = zyl_builders::every_kind_of_metadata();
  const std::string ogg = zyl_builders::written(oggFormat, 44100, 2, 16);
  const std::string sound("\x40\x00\x20\x00", 4);
  // 24-bit mono of three frames: nine bytes, padded, with a chunk after.
  wav::Layout after;
  after.after_data = {wav::chunk("JUNK", "abc")};
  const auto aifc = [](const char* compression, int bits, const std::string& data)
  {
    const auto frames = static_cast<std::uint32_t>(data.size() * 8 / static_cast<size_t>(bits));
    const std::string common = u16be(1) + u32be(frames) + u16be(static_cast<std::uint32_t>(bits)) +
                               std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10) + compression + std::string(2, '\0');
    return aif::form("AIFC", aif::version(0xA2805140u) + aif::chunk("COMM", common) + aif::sound(data) +
                            aif::chunk("MARK", u16be(1) + aif::marker("a")));
  };
  const std::vector<Case> more = {
    {"framework wav with metadata", zyl_builders::written(wavFormat, 48000, 2, 24, metadata)},
    {"framework float wav", zyl_builders::written(wavFormat, 44100, 1, 32)},
    {"framework aiff with metadata", zyl_builders::written(aiffFormat, 48000, 1, 16, metadata)},
    {"framework 24-bit stereo aiff", zyl_builders::written(aiffFormat, 96000, 2, 24)},
    {"framework flac", zyl_builders::written(flacFormat, 48000, 1, 16)},
    {"framework ogg", ogg},
    // The reader hands the stream to the Ogg Vorbis reader, which finds the pages in the data.
    {"ogg vorbis in a wav",
     wav::riff({wav::chunk("fmt ", wav::with_field(wav::format_data(wav::pcm(16)), 0, 0x6750, 2)),
                wav::chunk("data", ogg)})},
    {"odd data and a chunk after", wav::file_bytes(wav::pcm(24), {0.5f, -0.5f, 0.25f}, after)},
    // The reader steps over an odd chunk's pad byte to the next one it reads.
    {"odd data before more data", wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(24))),
                                             wav::chunk("data", wav::sample_data(wav::pcm(24), {0.5f, 0.25f, 0.125f})),
                                             wav::chunk("data", wav::sample_data(wav::pcm(24), {-0.5f, -0.25f}))})},
    {"rf64", rf64(sound)},
    {"rf64 with metadata after", rf64(sound, wav::chunk("cue ", cue_points(1, 1)) + wav::chunk("LIST", "INFOabc"))},
    {"aifc twos", aifc("twos", 16, std::string("\x40\x00\x20\x00\x10\x00", 6))},
    {"aifc sowt", aifc("sowt", 16, std::string("\x00\x40\x00\x20\x00\x10", 6))},
    {"aifc none, odd sound data", aifc("NONE", 8, std::string("\x40\x20\x10", 3))},
    {"aifc fl32", aifc("fl32", 32, std::string("\x3F\x00\x00\x00\xBE\x80\x00\x00", 8))},
    {"aiff sound data after an offset", aiffWithOffset(6, 0)},
    {"aiff sound data before its format", aiffOf(aif::sound(sound) + aif::common(2))},
    {"aiff odd sound data before its format",
     aiffOf(aif::sound("\x40\x20\x10") +
            aif::chunk("COMM", u16be(1) + u32be(3) + u16be(8) + std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10)))},
    {"aiff chunks after an unknown version",
     aiffOf(aif::common(2) + aif::sound(sound) + aif::version(1) + aif::chunk("INST", "", 0x7FFFFFFFu))},
    {"aiff chunks after an unknown chunk", aiffOf(aif::version(0xA2805140u) + aif::common(2) + aif::sound(sound) +
                                                  aif::chunk("JUNK", "ab") + aif::chunk("INST", "", 0x7FFFFFFFu))},
    {"aiff format of no bytes", aiffOf(aif::chunk("COMM", "", 0) + std::string("\x00\x01\x00\x00", 4) + u32be(16) +
                                       std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0\0\0\0\0\0\0", 16) +
                                       aif::sound(sound))},
    {"aiff of another compression", aiffOf(aif::common(2, 16, "ulaw") + aif::sound(sound))},
    // Empty chunks the reader knows, before the format and the data: it steps
    // over them; an empty one it does not know ends its reading.
    {"empty chunks before the format",
     wav::riff({wav::chunk("LIST", ""), wav::chunk("cue ", ""), wav::chunk("smpl", ""), wav::chunk("iXML", ""),
                wav::chunk("axml", ""), wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                wav::chunk("data", sound)}), true},
    {"empty chunks before the data",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), wav::chunk("LIST", ""), wav::chunk("cue ", ""),
                wav::chunk("smpl", ""), wav::chunk("iXML", ""), wav::chunk("axml", ""), wav::chunk("bext", ""),
                wav::chunk("inst", ""), wav::chunk("acid", ""), wav::chunk("Trkn", ""), wav::chunk("data", sound)}),
     true},
    {"empty chunks between data", wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                                             wav::chunk("data", sound), wav::chunk("LIST", ""),
                                             wav::chunk("data", std::string(6, '\x20'))}), true},
    {"empty unknown chunk before the data", wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))),
                                                       wav::chunk("JUNK", ""), wav::chunk("data", sound)})},
    {"list chunks of fewer bytes than their type",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), wav::chunk("LIST", "IN"),
                wav::chunk("data", sound)}), true},
    // After the data, the reader reads the chunk a byte late, garbled, with a
    // size past the file, and stops: the data plays.
    {"odd data without its pad byte before a chunk",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(8))), chunkDeclaring("data", 3, "\x90\xA0\xB0"),
                wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")}), true},
    {"odd chunk without its pad byte after the data",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), wav::chunk("data", sound),
                chunkDeclaring("JUNK", 3, "abc"), wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")}), true},
    // The reader ends the data where the 'ds64' size says and reads the next
    // header from inside it, garbled.
    {"rf64 data size less than its data chunk",
     rf64(std::string("\x00\x40\x00\x20\x00\x10\x00\x08", 8), wav::chunk("cue ", cue_points(1, 1)), 0, 4, 8), true},
    {"aiff format declaring no bytes after the sound data",
     aiffOf(aif::sound(sound) + aif::chunk("COMM", aif::common(2).substr(8), 0) + aif::chunk("MARK", u16be(0))), true},
    // The block size is an alignment that the reader does not use.
    {"aiff block size larger than its sound data", aiffWithOffset(0, 5), true},
    {"aiff block size of 4 GB", aiffWithOffset(0, 0xFFFFFFFFu), true},
    // A header cut short at the end, whose size the reader reads as 0.
    {"data header cut short after the data",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), wav::chunk("data", sound)}) + "data\x01"},
    {"format header cut short after the data",
     wav::riff({wav::chunk("fmt ", wav::format_data(wav::pcm(16))), wav::chunk("data", sound)}) + "fmt "},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    const auto rebuilt = handed(c.bytes);
    ASSERT_EQ(rebuilt.reason, "");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> whole(
      formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(c.bytes.data(), c.bytes.size(), false)));
    ASSERT_EQ(rebuilt.reader == nullptr, whole == nullptr);
    if (whole == nullptr)
      continue;
    const auto& reader = *rebuilt.reader;
    EXPECT_EQ(reader.getFormatName(), whole->getFormatName());
    EXPECT_EQ(reader.sampleRate, whole->sampleRate);
    EXPECT_EQ(reader.numChannels, whole->numChannels);
    EXPECT_EQ(reader.bitsPerSample, whole->bitsPerSample);
    EXPECT_EQ(reader.usesFloatingPointData, whole->usesFloatingPointData);
    ASSERT_EQ(reader.lengthInSamples, whole->lengthInSamples);
    const int channels = juce::jlimit(1, 8, static_cast<int>(whole->numChannels));
    const int frames = static_cast<int>(juce::jlimit<juce::int64>(0, 4096, whole->lengthInSamples));
    juce::AudioBuffer<float> a(channels, frames);
    juce::AudioBuffer<float> b(channels, frames);
    a.clear();
    b.clear();
    EXPECT_EQ(rebuilt.reader->read(&a, 0, frames, 0, true, true), whole->read(&b, 0, frames, 0, true, true));
    expectSameSamples(a, b);
    if (c.plays)
    {
      cabinet_file::Decoded result;
      EXPECT_EQ(decoded(c.bytes, result), "");
      EXPECT_EQ(result.buffer.getNumSamples(), whole->lengthInSamples);
    }
  }
}

} // namespace
