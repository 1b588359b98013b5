#include "plugin/CabinetFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "model/chunk_walk.h"

namespace cabinet_file
{
namespace
{
using zyl::chunks::big_endian16;
using zyl::chunks::big_endian32;
using zyl::chunks::little_endian16;
using zyl::chunks::little_endian32;
using zyl::chunks::little_endian64;

bool is(const unsigned char* id, const char* name)
{
  return std::memcmp(id, name, 4) == 0;
}

// A chunk id as a message names it; bytes that are not printable as '?'.
juce::String quoted(const unsigned char* id)
{
  juce::String s = "'";
  for (int i = 0; i < 4; ++i)
    s += static_cast<char>(id[i] >= 0x20 && id[i] < 0x7F ? id[i] : '?');
  return s + "'";
}

// The file's bytes, read within the file only; `subject` is what the reasons
// call the file.
class Chunks
{
public:
  Chunks(const unsigned char* bytes, juce::int64 fileBytes, const juce::String& subject)
  : bytes_(bytes), fileBytes_(fileBytes), subject_(subject)
  {
  }

  bool read(juce::int64 at, unsigned char* out, int bytes) const
  {
    if (at < 0 || bytes > fileBytes_ - at)
      return false;
    std::memcpy(out, bytes_ + at, static_cast<size_t>(bytes));
    return true;
  }
  const unsigned char* bytes() const { return bytes_; }
  juce::int64 fileBytes() const { return fileBytes_; }
  const juce::String& subject() const { return subject_; }

private:
  const unsigned char* bytes_;
  juce::int64 fileBytes_;
  juce::String subject_;
};

juce::String beyondTheFile(const unsigned char* id, juce::int64 length, juce::int64 left)
{
  return "the " + quoted(id) + " chunk declares " + juce::String(length) + " bytes, more than the " +
         juce::String(left) + " left in the file.";
}

juce::String ds64BeyondTheFile(const char* what, std::uint64_t bytes, juce::int64 fileBytes)
{
  return "the 'ds64' chunk's " + juce::String(what) + " size of " + juce::String(bytes) +
         " bytes runs past the file's " + juce::String(fileBytes) + " bytes.";
}

juce::String ds64BeyondTheData(std::uint64_t bytes, juce::int64 left)
{
  return "the 'ds64' chunk's data size of " + juce::String(bytes) + " bytes is more than the " + juce::String(left) +
         " bytes left after the 'data' chunk's header.";
}

// The framework's readers read a metadata chunk whole into memory.
juce::String metadataTooLarge(const Chunks& file, const unsigned char* id, juce::int64 length)
{
  return "the " + quoted(id) + " chunk declares " + juce::String(length) + " bytes of metadata; " + file.subject() +
         " has at most " + juce::String(kMaxMetadataChunkBytes) + ".";
}

juce::String channelCount(juce::int64 channels, const juce::String& subject)
{
  return juce::String(channels) + " channels; " + subject + " has 1 to " + juce::String(kMaxChannels) + ".";
}

juce::String tooManyChunks(const Chunks& file)
{
  return "more than " + juce::String(zyl::kMaxChunks) + " chunks; " + file.subject() + " has a few.";
}

// A table of `count` entries of what `things` names: inside its chunk
// (`fits`), and not longer than a cabinet's metadata needs.
juce::String checkTable(const Chunks& file, const unsigned char* id, juce::int64 count, const char* things, bool fits,
                        juce::int64 chunkBytes)
{
  if (!fits)
    return "the " + quoted(id) + " chunk lists " + juce::String(count) + " " + things + ", more than its " +
           juce::String(chunkBytes) + " bytes hold.";
  if (count > kMaxTableEntries)
    return "the " + quoted(id) + " chunk lists " + juce::String(count) + " " + things + "; " + file.subject() +
           " has at most " + juce::String(kMaxTableEntries) + ".";
  return {};
}

// A chunk the framework's reader would misread, which no file here needs.
juce::String notRead(const Chunks& file, const unsigned char* id, const char* what)
{
  return "the " + quoted(id) + " chunk (" + what + ") is not read; " + file.subject() + " has none.";
}

// A fixed-size table after a count: 'cue ' (count, then 24-byte cue points)
// and 'smpl' (36 bytes with the count at 28, then 24-byte loops). The
// framework reads the count from a zero-filled copy of the chunk, so a chunk
// too short to hold it lists nothing.
juce::String checkFixedTable(const Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length,
                             int countAt, int headerBytes, const char* things)
{
  unsigned char count[4];
  if (length < countAt + 4 || !file.read(body + countAt, count, 4))
    return {};
  const juce::int64 n = little_endian32(count);
  const bool fits = n == 0 || (length >= headerBytes && n <= (length - headerBytes) / 24);
  return checkTable(file, id, n, things, fits, length);
}

// A 'LIST' chunk of associated data: sub-chunks, each inside the list; a label
// or note holds at least its 4-byte cue id and a region text its 20 bytes of
// fields (the framework reads the rest of the file as text otherwise).
juce::String checkAssociatedData(const Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length)
{
  const juce::int64 end = body + length;
  juce::int64 at = body + 4;
  juce::int64 entries = 0;
  while (at < end)
  {
    unsigned char header[8];
    if (end - at < 8 || !file.read(at, header, 8))
      return "the " + quoted(id) + " chunk's entries run past its end.";
    const juce::int64 bytes = little_endian32(header + 4);
    const juce::int64 least = is(header, "ltxt") ? 20 : (is(header, "labl") || is(header, "note") ? 4 : 0);
    if (bytes < least)
      return "a " + quoted(header) + " entry of the " + quoted(id) + " chunk declares " + juce::String(bytes) +
             " bytes, fewer than its " + juce::String(least) + " of fields.";
    if (bytes > end - at - 8)
      return "the " + quoted(id) + " chunk's entries run past its end.";
    if (++entries > kMaxTableEntries)
      return checkTable(file, id, entries, "entries", true, length);
    at += 8 + bytes + (bytes & 1);
  }
  return {};
}

// The chunks the framework's WAV reader walks, as it walks them.
juce::String checkRiff(const Chunks& file, const unsigned char* header)
{
  const bool rf64 = is(header, "RF64");
  std::uint64_t end = 8 + static_cast<std::uint64_t>(little_endian32(header + 4));
  juce::int64 at = 12;
  std::uint64_t rf64DataBytes = 0;
  if (rf64)
  {
    // Sizes in a 'ds64' chunk; the reader reads nothing more without it.
    unsigned char ds64[28];
    if (!file.read(12, ds64, 28) || !is(ds64, "ds64") || little_endian32(ds64 + 4) < 28)
      return {};
    const juce::int64 length = little_endian32(ds64 + 4);
    // The reader takes the RIFF size as unsigned and the data size as a
    // signed 64-bit count: a data size of 2^63 or more reads as negative, and
    // the reader then steps over the data chunk's own 32-bit size into the
    // chunks after it; near 2^63 its chunk end overflows. Both must lie
    // inside the file.
    const std::uint64_t riffBytes = little_endian64(ds64 + 8);
    rf64DataBytes = little_endian64(ds64 + 16);
    const auto inFile = static_cast<std::uint64_t>(file.fileBytes());
    if (riffBytes > inFile - 8)
      return ds64BeyondTheFile("RIFF", riffBytes, file.fileBytes());
    if (rf64DataBytes > inFile)
      return ds64BeyondTheFile("data", rf64DataBytes, file.fileBytes());
    end = riffBytes + 8;
    at = 20 + length + (length & 1);
  }
  juce::String reason;
  const auto walked = zyl::chunks::walk(
    file.bytes(), file.fileBytes(), at, static_cast<juce::int64>(end), zyl::chunks::ByteOrder::little_endian,
    [&](const zyl::chunks::Chunk& chunk) -> juce::int64
    {
      const juce::int64 body = chunk.body;
      const juce::int64 left = chunk.left;
      std::uint64_t length = chunk.length;
      if (is(chunk.id, "data"))
      {
        if (rf64 && rf64DataBytes > 0)
        {
          length = rf64DataBytes;
          if (length > static_cast<std::uint64_t>(left))
          {
            reason = ds64BeyondTheData(length, left);
            return zyl::chunks::kStopWalk;
          }
        }
        // Nothing after data beyond the file is read; what the header
        // declares of it is checked once the reader is made.
        if (length > static_cast<std::uint64_t>(left))
          return zyl::chunks::kStopWalk;
      }
      else if (length > static_cast<std::uint64_t>(left))
        reason = beyondTheFile(chunk.id, static_cast<juce::int64>(length), left);
      else if (length > static_cast<std::uint64_t>(kMaxMetadataChunkBytes))
        reason = metadataTooLarge(file, chunk.id, static_cast<juce::int64>(length));
      if (reason.isNotEmpty())
        return zyl::chunks::kStopWalk;
      const auto bytes = static_cast<juce::int64>(length);

      if (is(chunk.id, "fmt "))
      {
        // The reader makes a layout of as many channels as the format
        // declares while it is made (beyond a few hundred, of speaker types
        // that do not exist), before its channel count can be checked.
        unsigned char channels[2];
        if (bytes >= 4 && file.read(body + 2, channels, 2))
          if (const juce::int64 n = little_endian16(channels); n > kMaxChannels)
            reason = channelCount(n, file.subject());
      }
      else if (is(chunk.id, "cue "))
        reason = checkFixedTable(file, chunk.id, body, bytes, 0, 4, "cue points");
      else if (is(chunk.id, "smpl"))
        reason = checkFixedTable(file, chunk.id, body, bytes, 28, 36, "sample loops");
      // The framework's reader parses these chunks' XML with a parser that
      // reads past the end of unclosed text; a cabinet response needs none of it.
      else if (is(chunk.id, "iXML") || is(chunk.id, "axml"))
        reason = notRead(file, chunk.id, "XML metadata");
      else if (is(chunk.id, "LIST"))
      {
        unsigned char type[4];
        if (bytes >= 4 && file.read(body, type, 4) && is(type, "adtl"))
          reason = checkAssociatedData(file, chunk.id, body, bytes);
      }
      else if (bytes == 0 && !is(chunk.id, "data") && !is(chunk.id, "bext") && !is(chunk.id, "inst") &&
               !is(chunk.id, "INST") && !is(chunk.id, "acid") && !is(chunk.id, "Trkn"))
        return zyl::chunks::kStopWalk; // the reader stops at an empty chunk it does not know
      if (reason.isNotEmpty())
        return zyl::chunks::kStopWalk;
      return body + bytes + (bytes & 1);
    });
  if (walked.end == zyl::chunks::Walk::too_many_chunks)
    return tooManyChunks(file);
  return reason;
}

// An AIFF table of variable-sized entries after a 16-bit count: 'MARK'
// (2-byte id, 4-byte position, a Pascal string padded to even length) and
// 'COMT' (4-byte time, 2-byte marker, 2-byte length, text padded to even).
juce::String checkAiffTable(const Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length)
{
  const bool markers = is(id, "MARK");
  const char* things = markers ? "markers" : "comments";
  unsigned char count[2];
  if (length < 2 || !file.read(body, count, 2))
    return "the " + quoted(id) + " chunk of " + juce::String(length) + " bytes is too short for its count of " +
           things + ".";
  const juce::int64 n = big_endian16(count);
  const juce::int64 end = body + length;
  juce::int64 at = body + 2;
  for (juce::int64 i = 0; i < n && i <= kMaxTableEntries; ++i)
  {
    unsigned char entry[8];
    const int fixed = markers ? 7 : 8;
    if (end - at < fixed || !file.read(at, entry, fixed))
      return checkTable(file, id, n, things, false, length);
    // A marker's name counts its length byte in the padding; a comment's text does not.
    const juce::int64 text = markers ? entry[6] : big_endian16(entry + 6);
    at += fixed + text + (markers ? 1 - (text & 1) : (text & 1));
    // A last text's pad byte may lie beyond the chunk.
    if (at > end + 1)
      return checkTable(file, id, n, things, false, length);
  }
  return checkTable(file, id, n, things, true, length);
}

// The chunks the framework's AIFF reader walks (big-endian sizes), up to where
// it stops: a version it does not know, a 'COMM' chunk whose rate or
// compression it does not read, or a chunk it does not know once it has met
// 'FVER', 'COMM' and 'SSND'.
juce::String checkAiff(const Chunks& file, const unsigned char* header)
{
  const juce::int64 end = 8 + static_cast<std::int32_t>(big_endian32(header + 4));
  // What the reader makes of 'COMM' and 'SSND', in the order it meets them:
  // the frames it will read, their size, and the sound data they come from;
  // and whether it is made at all (a rate and channels).
  juce::int64 frames = 0;
  juce::int64 frameBytes = 0;
  juce::int64 soundBytes = -1;
  juce::int64 channels = 0;
  juce::int64 rate = 0;
  bool hasVersion = false;
  bool hasCommon = false;
  bool hasSound = false;
  juce::String reason;
  const auto walked = zyl::chunks::walk(
    file.bytes(), file.fileBytes(), 12, end, zyl::chunks::ByteOrder::big_endian,
    [&](const zyl::chunks::Chunk& chunk) -> juce::int64
    {
      const juce::int64 body = chunk.body;
      const juce::int64 left = chunk.left;
      const juce::int64 length = chunk.length;
      const bool known = is(chunk.id, "FVER") || is(chunk.id, "COMM") || is(chunk.id, "SSND") ||
                         is(chunk.id, "MARK") || is(chunk.id, "COMT") || is(chunk.id, "INST") ||
                         is(chunk.id, "basc") || is(chunk.id, "cate");
      if (!known && hasVersion && hasCommon && hasSound)
        return zyl::chunks::kStopWalk;
      if (is(chunk.id, "FVER"))
      {
        // Read whatever the chunk's size; a read past the file gives 0.
        hasVersion = true;
        unsigned char version[4];
        const std::uint32_t v = file.read(body, version, 4) ? big_endian32(version) : 0;
        if (v != 0 && v != 0xA2805140u)
          return zyl::chunks::kStopWalk;
      }
      if (is(chunk.id, "SSND"))
      {
        // The reader starts the samples at the offset after the block size,
        // taking the offset as signed: one past the chunk reads as negative
        // and plays the header as samples.
        hasSound = true;
        const juce::int64 held = std::min(length, left);
        unsigned char fields[8];
        if (held < 8 || !file.read(body, fields, 8))
          reason = "the 'SSND' chunk of " + juce::String(length) + " bytes is too short for its offset and block size.";
        else if (const juce::int64 offset = big_endian32(fields); offset > held - 8)
          reason = "the 'SSND' chunk's sound data starts at offset " + juce::String(offset) + ", outside its " +
                   juce::String(held - 8) + " bytes of sound data.";
        else if (const juce::int64 blockSize = big_endian32(fields + 4); blockSize > held - 8)
          reason = "the 'SSND' chunk's block size of " + juce::String(blockSize) + " bytes is larger than its " +
                   juce::String(held - 8) + " bytes of sound data.";
        else
        {
          frames = frameBytes > 0 ? std::min(frames, length / frameBytes) : 0;
          soundBytes = length - 8 - offset;
        }
        // What the header declares of sound data beyond the file is checked
        // once the reader is made.
        if (reason.isNotEmpty() || length > left)
          return zyl::chunks::kStopWalk;
      }
      else if (length > left)
        reason = beyondTheFile(chunk.id, length, left);
      else if (length > kMaxMetadataChunkBytes)
        reason = metadataTooLarge(file, chunk.id, length);
      if (reason.isNotEmpty())
        return zyl::chunks::kStopWalk;
      if (is(chunk.id, "COMM"))
      {
        // The reader reads its 18 bytes of fields whatever the chunk's size,
        // the rate into a buffer that a read past the file leaves unset.
        hasCommon = true;
        unsigned char common[18];
        if (!file.read(body, common, 18))
        {
          reason = "the 'COMM' chunk's 18 bytes of fields run past the end of the file.";
          return zyl::chunks::kStopWalk;
        }
        channels = big_endian16(common);
        frames = static_cast<std::int32_t>(big_endian32(common + 2));
        frameBytes = (channels * big_endian16(common + 6)) >> 3;
        const unsigned char* extended = common + 8;
        if (extended[0] != 0x40 || extended[1] > 0x1C)
          return zyl::chunks::kStopWalk;
        rate = big_endian32(extended + 2) >> (16414 - big_endian16(extended));
        if (length > 18)
        {
          unsigned char type[4] = {};
          const bool read = file.read(body + 18, type, 4);
          if (!read || !(is(type, "NONE") || is(type, "twos") || is(type, "sowt") || is(type, "fl32") ||
                         is(type, "FL32")))
          {
            rate = 0; // no reader is made
            return zyl::chunks::kStopWalk;
          }
        }
      }
      if (is(chunk.id, "MARK") || is(chunk.id, "COMT"))
        reason = checkAiffTable(file, chunk.id, body, length);
      // The framework's reader scans the tags of a "cate" chunk (loop
      // categories) past the end of the chunk; a cabinet response has none.
      else if (is(chunk.id, "cate"))
        reason = notRead(file, chunk.id, "loop categories");
      if (reason.isNotEmpty())
        return zyl::chunks::kStopWalk;
      const juce::int64 next = body + length;
      return next + (next & 1);
    });
  if (walked.end == zyl::chunks::Walk::too_many_chunks)
    return tooManyChunks(file);
  if (reason.isNotEmpty())
    return reason;
  // The reader is made from a rate and channels alone, and would read the
  // samples from wherever its unset start of sound data points.
  if (!hasSound && rate > 0 && channels > 0)
    return "the file has no 'SSND' chunk of sound data.";
  // Frames beyond the sound data would play the bytes after it.
  if (soundBytes >= 0 && frames > 0 && frames * frameBytes > soundBytes)
    return "the header declares " + juce::String(frames) + " frames of " + juce::String(frameBytes) +
           " bytes, more than the " + juce::String(soundBytes) + " bytes of sound data in its 'SSND' chunk.";
  return {};
}

} // namespace

juce::String checkFileSize(juce::int64 fileBytes)
{
  if (fileBytes > kMaxFileBytes)
    return "the file is " + juce::String(fileBytes) + " bytes, larger than a cabinet impulse response can be (" +
           juce::String(kMaxFileBytes) + " bytes).";
  return {};
}

juce::String checkChunks(const void* data, size_t size, const juce::String& subject)
{
  const Chunks file(static_cast<const unsigned char*>(data), static_cast<juce::int64>(size), subject);
  unsigned char header[12];
  if (!file.read(0, header, 12))
    return {};
  if ((is(header, "RIFF") || is(header, "RF64")) && is(header + 8, "WAVE"))
    return checkRiff(file, header);
  if (is(header, "FORM") && (is(header + 8, "AIFF") || is(header + 8, "AIFC")))
    return checkAiff(file, header);
  return {};
}

juce::String checkHeader(const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
  const auto channels = static_cast<juce::int64>(reader.numChannels);
  const auto bits = static_cast<juce::int64>(reader.bitsPerSample);
  if (channels < 1 || channels > kMaxChannels)
    return channelCount(channels, kCabinet);
  // Below a byte a sample, the framework's AIFF reader divides by a frame
  // size of zero bytes.
  if (bits < 8 || bits > 64)
    return "unsupported sample size of " + juce::String(bits) + " bits.";
  if (reader.lengthInSamples <= 0)
    return "file holds no audio.";
  return checkDeclaredData(reader, fileBytes);
}

juce::String checkDeclaredData(const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
  const auto format = reader.getFormatName();
  if (format != "WAV file" && format != "AIFF file")
    return {};
  const auto channels = static_cast<juce::int64>(reader.numChannels);
  const auto bits = static_cast<juce::int64>(reader.bitsPerSample);
  const juce::int64 frames = reader.lengthInSamples;
  if (channels < 1 || channels > 65535 || bits < 1 || bits > 64)
    return "unsupported layout of " + juce::String(channels) + " channels at " + juce::String(bits) + " bits.";
  // frames x channels x bits > 8 x size, without overflowing either side.
  constexpr auto kLargest = std::numeric_limits<juce::int64>::max();
  const juce::int64 bitsHeld = fileBytes <= 0 ? 0 : (fileBytes > kLargest / 8 ? kLargest : fileBytes * 8);
  if (frames > bitsHeld / (channels * bits))
    return "the header declares " + juce::String(frames) + " frames of " + juce::String(channels) + " channels at " +
           juce::String(bits) + " bits, more than the file's " + juce::String(fileBytes) + " bytes hold.";
  return {};
}

juce::String checkSamples(const juce::AudioBuffer<float>& samples)
{
  bool anySound = false;
  for (int c = 0; c < samples.getNumChannels(); ++c)
  {
    const float* x = samples.getReadPointer(c);
    const int n = samples.getNumSamples();
    if (!std::all_of(x, x + n, [](float s) { return std::isfinite(s); }))
      return "audio data holds values that are not finite.";
    // In double precision: the squares of finite floats, summed over ten
    // seconds at 768 kHz, stay far inside its range.
    double energy = 0.0;
    for (int i = 0; i < n; ++i)
      energy += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    if (energy > kMaxEnergy)
      return "the audio data is too loud to normalise (its energy, the sum of its squared samples, is " +
             juce::String(energy, 3, true) + "; at most " + juce::String(kMaxEnergy, 0, true) + ").";
    anySound = anySound || energy > 0.0;
  }
  if (!anySound)
    return "the audio data is silent (every sample is zero).";
  return {};
}

juce::String decode(const void* data, size_t size, Decoded& result)
{
  // Before any reader sees it: the framework's readers can scan a huge file
  // for seconds, and allocate what a metadata chunk declares.
  const auto fileBytes = static_cast<juce::int64>(size);
  if (const auto reason = checkFileSize(fileBytes); reason.isNotEmpty())
    return reason;
  if (const auto reason = checkChunks(data, size); reason.isNotEmpty())
    return reason;

  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(
    formats.createReaderFor(std::make_unique<juce::MemoryInputStream>(data, size, false)));
  if (reader == nullptr)
    return "not a WAV, AIFF, FLAC or Ogg Vorbis audio file.";

  const double rate = reader->sampleRate;
  if (!(rate > 0.0 && rate <= kMaxRate))
    return "unsupported sample rate " + juce::String(rate) + " Hz.";
  // Before any sample is read: a header declaring thousands of channels, or
  // more data than the file holds, would make the reader spin or read silence.
  if (const auto reason = checkHeader(*reader, fileBytes); reason.isNotEmpty())
    return reason;
  const auto maxLength = static_cast<juce::int64>(kMaxSeconds * rate);
  if (reader->lengthInSamples > maxLength)
    return "longer than " + juce::String(kMaxSeconds) + " seconds (" + juce::String(reader->lengthInSamples) +
           " samples at " + juce::String(rate) + " Hz).";

  const int channels = juce::jlimit(1, 2, static_cast<int>(reader->numChannels));
  const int length = static_cast<int>(reader->lengthInSamples);
  result.buffer.setSize(channels, length);
  if (!reader->read(result.buffer.getArrayOfWritePointers(), channels, 0, length))
    return "audio data could not be decoded.";
  if (const auto reason = checkSamples(result.buffer); reason.isNotEmpty())
    return reason;
  result.sampleRate = rate;
  return {};
}

} // namespace cabinet_file
