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

#include "builders/wav.h"
#include "builders/wav_cases.h"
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

std::string u32be(std::uint32_t v)
{
  std::string s;
  for (int i = 3; i >= 0; --i)
    s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

std::string u16be(std::uint32_t v)
{
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string u32le(std::uint32_t v)
{
  std::string s;
  zyl_builders::wav::put_u32(s, v);
  return s;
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

// One AIFF chunk: id, big-endian length, data, and a pad byte after odd data.
std::string aiffChunk(const std::string& id, const std::string& data, std::uint32_t declared)
{
  std::string s = id + u32be(declared) + data;
  if (s.size() % 2 != 0)
    s.push_back('\0');
  return s;
}

std::string aiffChunk(const std::string& id, const std::string& data)
{
  return aiffChunk(id, data, static_cast<std::uint32_t>(data.size()));
}

// An AIFF of the given chunks (see aiffChunk), and the pieces its tests use:
// a format of 16-bit frames at 48 kHz (18 bytes, or more with a compression
// type), sound data at offset 0, and a version chunk.
std::string aiffOf(const std::string& chunks)
{
  return "FORM" + u32be(4 + static_cast<std::uint32_t>(chunks.size())) + "AIFF" + chunks;
}

std::string commonChunk(std::uint32_t frames, const std::string& compression = {})
{
  return aiffChunk("COMM", u16be(1) + u32be(frames) + u16be(16) + std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10) +
                             compression);
}

std::string soundChunk(const std::string& data)
{
  return aiffChunk("SSND", u32be(0) + u32be(0) + data);
}

std::string versionChunk(std::uint32_t version)
{
  return aiffChunk("FVER", u32be(version));
}

std::string chunkChecks(const std::string& bytes)
{
  return cabinet_file::checkChunks(bytes.data(), bytes.size()).toStdString();
}

namespace wav = zyl_builders::wav;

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

std::string cuePoints(std::uint32_t count, std::size_t held)
{
  return u32le(count) + std::string(held * 24, '\x01');
}

std::string sampleLoops(std::uint32_t count, std::size_t held)
{
  return std::string(28, '\0') + u32le(count) + u32le(0) + std::string(held * 24, '\x02');
}

std::string associatedData(const std::vector<std::string>& entries)
{
  std::string s = "adtl";
  for (const auto& e : entries)
    s += e;
  return s;
}

// An AIFF 'MARK' entry: id, position, and a Pascal string padded to even length.
std::string marker(const std::string& name)
{
  std::string s = u16be(1) + u32be(0) + static_cast<char>(name.size()) + name;
  if (name.size() % 2 == 0)
    s.push_back('\0');
  return s;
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
  metadata.between = {wav::chunk("LIST", associatedData({wav::chunk("labl", u32le(1) + "open"),
                                                        wav::chunk("note", u32le(1)),
                                                        wav::chunk("ltxt", std::string(20, '\0') + "x")})),
                      wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")};
  metadata.after_data = {wav::chunk("cue ", cuePoints(2, 2)), wav::chunk("smpl", sampleLoops(1, 1)),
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
                  aiffChunk("MARK", u16be(2) + marker("a") + marker("bc")) +
                    aiffChunk("COMT", u16be(1) + u32be(0) + u16be(0) + u16be(3) + "abc"))},
    {"aiff sound data beyond the file", aiff(1000000000u, 0x7FFFFFF0u, std::string("\x40\x00", 2))},
    // Not walked: the other formats' readers do not read RIFF chunks.
    {"flac", std::string("fLaC") + u32le(0xFFFFFFFF) + "cue " + u32le(0xFFFFFFFF)},
    {"riff of another form", "RIFF" + u32le(100) + "AVI " + chunkDeclaring("cue ", 0xFFFFFFF0u, "")},
    {"too short for a header", "RIFF"},
    {"rf64", rf64(std::string("\x00\x40\x00\x20", 4), wav::chunk("cue ", cuePoints(1, 1)))},
    {"aiff sound data after an offset", aiffWithOffset(6, 0)},
    {"aiff block size inside the sound data", aiffWithOffset(0, 4)},
    {"metadata chunk of a megabyte", wavWith({wav::chunk("bext", std::string(cabinet_file::kMaxMetadataChunkBytes, 'a'))})},
    // The framework's reader stops at a version it does not know, and at a
    // chunk it does not know once it has the version, format and sound data:
    // what follows is never read.
    {"aiff chunks after an unknown version", aiffOf(commonChunk(2) + soundChunk(std::string(4, '\x10')) +
                                                    versionChunk(1) + aiffChunk("INST", "", 0x7FFFFFFFu))},
    {"aiff chunks after an unknown chunk",
     aiffOf(versionChunk(0xA2805140u) + commonChunk(2) + soundChunk(std::string(4, '\x10')) + aiffChunk("JUNK", "ab") +
            aiffChunk("INST", "", 0x7FFFFFFFu))},
    // No reader is made for a compression it does not read.
    {"aifc of another compression without sound data", aiffOf(commonChunk(2, "ulaw"))},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chunkChecks(c.bytes), "");
  }
}

// Chunks that made the framework's readers allocate gigabytes (or read the
// rest of the file per entry) while the reader was made.
TEST(CabinetChunks, ChunksAndTablesBeyondTheirBoundsAreRefused)
{
  std::vector<std::string> junk(1025, wav::chunk("JUNK", "ab"));
  const struct
  {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
    {"cue chunk of 3.66 GB", wavWith({chunkDeclaring("cue ", 3660000000u, cuePoints(1, 1))}),
     "the 'cue ' chunk declares 3660000000 bytes, more than the 28 left in the file."},
    {"metadata chunk of 4 GB", wavWith({chunkDeclaring("bext", 0xFFFFFFFFu, "")}),
     "the 'bext' chunk declares 4294967295 bytes, more than the 0 left in the file."},
    {"cue points beyond the chunk", wavWith({wav::chunk("cue ", cuePoints(152500000, 1))}),
     "the 'cue ' chunk lists 152500000 cue points, more than its 28 bytes hold."},
    {"too many cue points", wavWith({wav::chunk("cue ", cuePoints(4097, 4097))}),
     "the 'cue ' chunk lists 4097 cue points; a cabinet impulse response has at most 4096."},
    {"sample loops beyond the chunk", wavWith({wav::chunk("smpl", sampleLoops(3, 2))}),
     "the 'smpl' chunk lists 3 sample loops, more than its 84 bytes hold."},
    {"label without its cue id", wavWith({wav::chunk("LIST", associatedData({wav::chunk("labl", "")}))}),
     "a 'labl' entry of the 'LIST' chunk declares 0 bytes, fewer than its 4 of fields."},
    {"region text without its fields", wavWith({wav::chunk("LIST", associatedData({wav::chunk("ltxt", "12345678")}))}),
     "a 'ltxt' entry of the 'LIST' chunk declares 8 bytes, fewer than its 20 of fields."},
    {"entry beyond the list", wavWith({wav::chunk("LIST", associatedData({chunkDeclaring("note", 40, u32le(1))}))}),
     "the 'LIST' chunk's entries run past its end."},
    {"too many chunks", wavWith(junk), "more than 1024 chunks; a cabinet impulse response has a few."},
    // The reader built a layout of 300 channels, of speaker types that do
    // not exist, while it was made.
    {"extensible format of 300 channels",
     wav::with_format_data(wav::with_field(wav::format_data(wav::extensible_form(16, false, 16)), 2, 300, 2), ""),
     "300 channels; a cabinet impulse response has 1 to 8."},
    {"aiff chunk beyond the file", aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aiffChunk("INST", "", 0x7FFFFFFFu)),
     "the 'INST' chunk declares 2147483647 bytes, more than the 0 left in the file."},
    {"aiff markers beyond the chunk",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aiffChunk("MARK", u16be(3) + marker("a") + marker("b"))),
     "the 'MARK' chunk lists 3 markers, more than its 18 bytes hold."},
    // The reader takes a 'ds64' data size of 2^63 or more as negative, steps
    // over the data by the data chunk's own size and reads the 3.66 GB cue
    // chunk after it.
    {"rf64 data size of 2^63", rf64(std::string(4, '\x10'), chunkDeclaring("cue ", 3660000000u, cuePoints(1, 1)), 0,
                                    std::uint64_t{1} << 63, 4),
     "the 'ds64' chunk's data size of 9223372036854775808 bytes runs past the file's 120 bytes."},
    {"rf64 data size of 2^63 - 1", rf64(std::string(4, '\x10'), {}, 0, (std::uint64_t{1} << 63) - 1),
     "the 'ds64' chunk's data size of 9223372036854775807 bytes runs past the file's 84 bytes."},
    {"rf64 data beyond the file", rf64(std::string(4, '\x10'), {}, 0, 6),
     "the 'ds64' chunk's data size of 6 bytes is more than the 4 bytes left after the 'data' chunk's header."},
    {"rf64 riff size beyond the file", rf64(std::string(4, '\x10'), {}, 1000),
     "the 'ds64' chunk's RIFF size of 1000 bytes runs past the file's 84 bytes."},
    {"metadata chunk over a megabyte",
     wavWith({wav::chunk("bext", std::string(cabinet_file::kMaxMetadataChunkBytes + 1, 'a'))}),
     "the 'bext' chunk declares 1048577 bytes of metadata; a cabinet impulse response has at most 1048576."},
    {"aiff metadata chunk over a megabyte",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1,
          aiffChunk("INST", std::string(cabinet_file::kMaxMetadataChunkBytes + 1, 'a'))),
     "the 'INST' chunk declares 1048577 bytes of metadata; a cabinet impulse response has at most 1048576."},
    // Taken as -16, the offset started the samples in the chunk's header.
    {"aiff sound data offset past its chunk", aiffWithOffset(0xFFFFFFF0u, 0),
     "the 'SSND' chunk's sound data starts at offset 4294967280, outside its 4 bytes of sound data."},
    {"aiff block size past its chunk", aiffWithOffset(0, 5),
     "the 'SSND' chunk's block size of 5 bytes is larger than its 4 bytes of sound data."},
    {"aiff sound data too short for its fields", aiff(2, 6, std::string("\0\0\0\0\0\0", 6)),
     "the 'SSND' chunk of 6 bytes is too short for its offset and block size."},
    // The frames after the offset would run into the 'MARK' chunk after it.
    {"aiff frames past the sound data", aiffWithOffset(2, 0, 3, aiffChunk("MARK", u16be(0))),
     "the header declares 3 frames of 2 bytes, more than the 4 bytes of sound data in its 'SSND' chunk."},
    {"aiff without sound data", aiffOf(commonChunk(2)), "the file has no 'SSND' chunk of sound data."},
    {"aiff whose version ends the reading before its sound data",
     aiffOf(commonChunk(2) + versionChunk(1) + soundChunk(std::string(4, '\x10'))),
     "the file has no 'SSND' chunk of sound data."},
    // The reader reads a format's 18 bytes of fields whatever size it
    // declares: here from the chunk after it (one channel, 65536 frames of 16
    // bits at 48 kHz), which then plays the marker chunk after the sound data.
    {"aiff format fields read from the chunk after it",
     aiffOf(aiffChunk("COMM", "", 0) + std::string("\x00\x01\x00\x01", 4) + u32be(16) +
            std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0\0\0\0\0\0\0", 16) + soundChunk(std::string(4, '\x10')) +
            aiffChunk("MARK", u16be(0))),
     "the header declares 6 frames of 2 bytes, more than the 4 bytes of sound data in its 'SSND' chunk."},
    {"aiff format fields past the end of the file",
     aiffOf(soundChunk(std::string(4, '\x10')) + aiffChunk("COMM", "", 0)),
     "the 'COMM' chunk's 18 bytes of fields run past the end of the file."},
    {"aiff markers without their count",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aiffChunk("MARK", "")),
     "the 'MARK' chunk of 0 bytes is too short for its count of markers."},
    {"aiff comments without their count",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aiffChunk("COMT", "x")),
     "the 'COMT' chunk of 1 bytes is too short for its count of comments."},
    {"aiff comment beyond the chunk",
     aiff(2, 8 + 4, std::string("\x40\x00\x20\x00", 4), 1, aiffChunk("COMT", u16be(1) + u32be(0) + u16be(0) + u16be(900) + "ab")),
     "the 'COMT' chunk lists 1 comments, more than its 12 bytes hold."},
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
                           aiffChunk("SSND", u32be(0) + u32be(0) + "\x40\x00");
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

} // namespace
