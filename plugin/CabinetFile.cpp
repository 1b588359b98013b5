#include "plugin/CabinetFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace cabinet_file
{
namespace
{
std::uint32_t littleEndian32(const unsigned char* p)
{
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t littleEndian64(const unsigned char* p)
{
  return littleEndian32(p) | (static_cast<std::uint64_t>(littleEndian32(p + 4)) << 32);
}

std::uint32_t bigEndian32(const unsigned char* p)
{
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

std::uint32_t bigEndian16(const unsigned char* p)
{
  return (static_cast<std::uint32_t>(p[0]) << 8) | static_cast<std::uint32_t>(p[1]);
}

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

// Reads within the file only; `subject` is what the reasons call the file.
class Chunks
{
public:
  Chunks(juce::InputStream& stream, juce::int64 fileBytes, const juce::String& subject)
  : stream_(stream), fileBytes_(fileBytes), subject_(subject)
  {
  }

  bool read(juce::int64 at, unsigned char* out, int bytes)
  {
    return at >= 0 && bytes <= fileBytes_ - at && stream_.setPosition(at) && stream_.read(out, bytes) == bytes;
  }
  juce::int64 fileBytes() const { return fileBytes_; }
  const juce::String& subject() const { return subject_; }

private:
  juce::InputStream& stream_;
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
  return "more than " + juce::String(kMaxChunks) + " chunks; " + file.subject() + " has a few.";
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
juce::String checkFixedTable(Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length,
                             int countAt, int headerBytes, const char* things)
{
  unsigned char count[4];
  if (length < countAt + 4 || !file.read(body + countAt, count, 4))
    return {};
  const juce::int64 n = littleEndian32(count);
  const bool fits = n == 0 || (length >= headerBytes && n <= (length - headerBytes) / 24);
  return checkTable(file, id, n, things, fits, length);
}

// A 'LIST' chunk of associated data: sub-chunks, each inside the list; a label
// or note holds at least its 4-byte cue id and a region text its 20 bytes of
// fields (the framework reads the rest of the file as text otherwise).
juce::String checkAssociatedData(Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length)
{
  const juce::int64 end = body + length;
  juce::int64 at = body + 4;
  juce::int64 entries = 0;
  while (at < end)
  {
    unsigned char header[8];
    if (end - at < 8 || !file.read(at, header, 8))
      return "the " + quoted(id) + " chunk's entries run past its end.";
    const juce::int64 bytes = littleEndian32(header + 4);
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
juce::String checkRiff(Chunks& file, const unsigned char* header)
{
  const bool rf64 = is(header, "RF64");
  std::uint64_t end = 8 + static_cast<std::uint64_t>(littleEndian32(header + 4));
  juce::int64 at = 12;
  std::uint64_t rf64DataBytes = 0;
  if (rf64)
  {
    // Sizes in a 'ds64' chunk; the reader reads nothing more without it.
    unsigned char ds64[28];
    if (!file.read(12, ds64, 28) || !is(ds64, "ds64") || littleEndian32(ds64 + 4) < 28)
      return {};
    const juce::int64 length = littleEndian32(ds64 + 4);
    // The reader takes the RIFF size as unsigned and the data size as a
    // signed 64-bit count: a data size of 2^63 or more reads as negative, and
    // the reader then steps over the data chunk's own 32-bit size into the
    // chunks after it; near 2^63 its chunk end overflows. Both must lie
    // inside the file.
    const std::uint64_t riffBytes = littleEndian64(ds64 + 8);
    rf64DataBytes = littleEndian64(ds64 + 16);
    const auto inFile = static_cast<std::uint64_t>(file.fileBytes());
    if (riffBytes > inFile - 8)
      return ds64BeyondTheFile("RIFF", riffBytes, file.fileBytes());
    if (rf64DataBytes > inFile)
      return ds64BeyondTheFile("data", rf64DataBytes, file.fileBytes());
    end = riffBytes + 8;
    at = 20 + length + (length & 1);
  }
  for (int chunks = 0; static_cast<std::uint64_t>(at) < end && at <= file.fileBytes() - 8; ++chunks)
  {
    if (chunks == kMaxChunks)
      return tooManyChunks(file);
    unsigned char chunk[8];
    if (!file.read(at, chunk, 8))
      return {};
    const juce::int64 body = at + 8;
    const juce::int64 left = file.fileBytes() - body;
    std::uint64_t length = littleEndian32(chunk + 4);
    if (is(chunk, "data"))
    {
      if (rf64 && rf64DataBytes > 0)
      {
        length = rf64DataBytes;
        if (length > static_cast<std::uint64_t>(left))
          return ds64BeyondTheFile("data", length, file.fileBytes());
      }
      // Nothing after data beyond the file is read; what the header declares
      // of it is checked once the reader is made.
      if (length > static_cast<std::uint64_t>(left))
        return {};
    }
    else if (length > static_cast<std::uint64_t>(left))
      return beyondTheFile(chunk, static_cast<juce::int64>(length), left);
    else if (length > static_cast<std::uint64_t>(kMaxMetadataChunkBytes))
      return metadataTooLarge(file, chunk, static_cast<juce::int64>(length));
    const auto bytes = static_cast<juce::int64>(length);

    juce::String reason;
    if (is(chunk, "fmt "))
    {
      // The reader makes a layout of as many channels as the format declares
      // while it is made (beyond a few hundred, of speaker types that do not
      // exist), before its channel count can be checked.
      unsigned char channels[2];
      if (bytes >= 4 && file.read(body + 2, channels, 2))
        if (const juce::int64 n = channels[0] | (channels[1] << 8); n > kMaxChannels)
          return channelCount(n, file.subject());
    }
    else if (is(chunk, "cue "))
      reason = checkFixedTable(file, chunk, body, bytes, 0, 4, "cue points");
    else if (is(chunk, "smpl"))
      reason = checkFixedTable(file, chunk, body, bytes, 28, 36, "sample loops");
    // The framework's reader parses these chunks' XML with a parser that reads
    // past the end of unclosed text; a cabinet response needs none of it.
    else if (is(chunk, "iXML") || is(chunk, "axml"))
      reason = notRead(file, chunk, "XML metadata");
    else if (is(chunk, "LIST"))
    {
      unsigned char type[4];
      if (bytes >= 4 && file.read(body, type, 4) && is(type, "adtl"))
        reason = checkAssociatedData(file, chunk, body, bytes);
    }
    else if (bytes == 0 && !is(chunk, "data") && !is(chunk, "fmt ") && !is(chunk, "bext") && !is(chunk, "inst") &&
             !is(chunk, "INST") && !is(chunk, "axml") && !is(chunk, "iXML") && !is(chunk, "acid") &&
             !is(chunk, "Trkn"))
      return {}; // the reader stops at an empty chunk it does not know
    if (reason.isNotEmpty())
      return reason;
    at = body + bytes + (bytes & 1);
  }
  return {};
}

// An AIFF table of variable-sized entries after a 16-bit count: 'MARK'
// (2-byte id, 4-byte position, a Pascal string padded to even length) and
// 'COMT' (4-byte time, 2-byte marker, 2-byte length, text padded to even).
juce::String checkAiffTable(Chunks& file, const unsigned char* id, juce::int64 body, juce::int64 length)
{
  const bool markers = is(id, "MARK");
  const char* things = markers ? "markers" : "comments";
  unsigned char count[2];
  if (length < 2 || !file.read(body, count, 2))
    return checkTable(file, id, 0, things, false, length);
  const juce::int64 n = bigEndian16(count);
  const juce::int64 end = body + length;
  juce::int64 at = body + 2;
  for (juce::int64 i = 0; i < n && i <= kMaxTableEntries; ++i)
  {
    unsigned char entry[8];
    const int fixed = markers ? 7 : 8;
    if (end - at < fixed || !file.read(at, entry, fixed))
      return checkTable(file, id, n, things, false, length);
    // A marker's name counts its length byte in the padding; a comment's text does not.
    const juce::int64 text = markers ? entry[6] : bigEndian16(entry + 6);
    at += fixed + text + (markers ? 1 - (text & 1) : (text & 1));
    // A last text's pad byte may lie beyond the chunk.
    if (at > end + 1)
      return checkTable(file, id, n, things, false, length);
  }
  return checkTable(file, id, n, things, true, length);
}

// The chunks the framework's AIFF reader walks (big-endian sizes).
juce::String checkAiff(Chunks& file, const unsigned char* header)
{
  const juce::int64 end = 8 + static_cast<std::int32_t>(bigEndian32(header + 4));
  // What the reader makes of 'COMM' and 'SSND', in the order it meets them:
  // the frames it will read, their size, and the sound data they come from.
  juce::int64 frames = 0;
  juce::int64 frameBytes = 0;
  juce::int64 soundBytes = -1;
  juce::int64 at = 12;
  for (int chunks = 0; at < end && at <= file.fileBytes() - 8; ++chunks)
  {
    if (chunks == kMaxChunks)
      return tooManyChunks(file);
    unsigned char chunk[8];
    if (!file.read(at, chunk, 8))
      break;
    const juce::int64 body = at + 8;
    const juce::int64 left = file.fileBytes() - body;
    const juce::int64 length = bigEndian32(chunk + 4);
    if (is(chunk, "SSND"))
    {
      // The reader starts the samples at the offset after the block size,
      // taking the offset as signed: one past the chunk reads as negative and
      // plays the header as samples.
      const juce::int64 held = std::min(length, left);
      unsigned char fields[8];
      if (held < 8 || !file.read(body, fields, 8))
        return "the 'SSND' chunk of " + juce::String(length) + " bytes is too short for its offset and block size.";
      const juce::int64 offset = bigEndian32(fields);
      const juce::int64 blockSize = bigEndian32(fields + 4);
      if (offset > held - 8)
        return "the 'SSND' chunk's sound data starts at offset " + juce::String(offset) + ", outside its " +
               juce::String(held - 8) + " bytes of sound data.";
      if (blockSize > held - 8)
        return "the 'SSND' chunk's block size of " + juce::String(blockSize) + " bytes is larger than its " +
               juce::String(held - 8) + " bytes of sound data.";
      frames = frameBytes > 0 ? std::min(frames, length / frameBytes) : 0;
      soundBytes = length - 8 - offset;
      // What the header declares of sound data beyond the file is checked
      // once the reader is made.
      if (length > left)
        break;
    }
    else if (length > left)
      return beyondTheFile(chunk, length, left);
    else if (length > kMaxMetadataChunkBytes)
      return metadataTooLarge(file, chunk, length);
    if (is(chunk, "COMM"))
    {
      unsigned char common[8];
      if (length >= 8 && file.read(body, common, 8))
      {
        frames = static_cast<std::int32_t>(bigEndian32(common + 2));
        frameBytes = (bigEndian16(common) * bigEndian16(common + 6)) >> 3;
      }
    }
    if (is(chunk, "MARK") || is(chunk, "COMT"))
      if (const auto reason = checkAiffTable(file, chunk, body, length); reason.isNotEmpty())
        return reason;
    // The framework's reader scans the tags of a "cate" chunk (loop
    // categories) past the end of the chunk; a cabinet response has none.
    if (is(chunk, "cate"))
      return notRead(file, chunk, "loop categories");
    at = body + length;
    at += at & 1;
  }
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

juce::String checkChunks(juce::InputStream& stream, juce::int64 fileBytes, const juce::String& subject)
{
  Chunks file(stream, fileBytes, subject);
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

juce::String decode(std::unique_ptr<juce::InputStream> stream, Decoded& result)
{
  // Before any reader sees it: the framework's readers can scan a huge file
  // for seconds, and allocate what a metadata chunk declares.
  const juce::int64 fileBytes = stream->getTotalLength();
  if (const auto reason = checkFileSize(fileBytes); reason.isNotEmpty())
    return reason;
  {
    juce::BufferedInputStream buffered(*stream, 65536);
    if (const auto reason = checkChunks(buffered, fileBytes); reason.isNotEmpty())
      return reason;
  }
  if (!stream->setPosition(0))
    return "file could not be read.";

  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(std::move(stream)));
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
