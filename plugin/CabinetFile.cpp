#include "plugin/CabinetFile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ogg/ogg.h>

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

// The file handed to the framework's reader: the chunks it decodes, their
// headers and fields written here and their sound data left in the file's own
// bytes, so that no metadata chunk reaches the reader, which would turn each
// entry of a table into strings (thousands a chunk, across a thousand chunks).
class Rebuilt
{
public:
  struct Piece
  {
    juce::int64 start; // in the rebuilt file
    juce::int64 size;
    bool inFile;       // a range of the file's bytes, else of `own`
    juce::int64 from;  // where the range starts there
  };

  void put(const void* bytes, size_t n)
  {
    if (pieces_.empty() || pieces_.back().inFile)
      pieces_.push_back({size_, 0, false, static_cast<juce::int64>(own_.size())});
    own_.append(static_cast<const char*>(bytes), n);
    pieces_.back().size += static_cast<juce::int64>(n);
    size_ += static_cast<juce::int64>(n);
  }
  void put(const char* id) { put(id, 4); }
  void putLittleEndian(std::uint64_t v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      putByte(static_cast<unsigned char>(v >> (8 * i)));
  }
  void putBigEndian(std::uint64_t v, int bytes)
  {
    for (int i = bytes - 1; i >= 0; --i)
      putByte(static_cast<unsigned char>(v >> (8 * i)));
  }
  void putByte(unsigned char b) { put(&b, 1); }
  // Fields the reader reads one by one: a field not wholly inside the file
  // reads as zero.
  void putFields(const Chunks& file, juce::int64 at, std::initializer_list<int> widths)
  {
    for (const int width : widths)
    {
      unsigned char field[8] = {};
      file.read(at, field, width);
      put(field, static_cast<size_t>(width));
      at += width;
    }
  }
  void putFromFile(juce::int64 from, juce::int64 n)
  {
    if (n > 0)
      pieces_.push_back({size_, n, true, from});
    size_ += std::max<juce::int64>(n, 0);
  }
  // Rewrites bytes already put before any range of the file (the header's sizes).
  void overwriteLittleEndian(juce::int64 at, std::uint64_t v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      own_[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * i));
  }
  void overwriteBigEndian(juce::int64 at, std::uint64_t v, int bytes)
  {
    for (int i = 0; i < bytes; ++i)
      own_[static_cast<size_t>(at + i)] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
  }
  juce::int64 size() const { return size_; }
  const std::vector<Piece>& pieces() const { return pieces_; }
  const std::string& own() const { return own_; }

  // The format chunk names Ogg Vorbis: the WAV reader hands the whole file
  // to the Ogg Vorbis reader.
  bool vorbis = false;

private:
  std::string own_;
  std::vector<Piece> pieces_;
  juce::int64 size_ = 0;
};

// The rebuilt file as the framework's readers read a file in memory: a
// position past the end is taken as the end.
class RebuiltStream final : public juce::InputStream
{
public:
  RebuiltStream(const unsigned char* file, Rebuilt rebuilt) : file_(file), rebuilt_(std::move(rebuilt)) {}

  juce::int64 getTotalLength() override { return rebuilt_.size(); }
  bool isExhausted() override { return position_ >= rebuilt_.size(); }
  juce::int64 getPosition() override { return position_; }
  bool setPosition(juce::int64 position) override
  {
    position_ = juce::jlimit<juce::int64>(0, rebuilt_.size(), position);
    return true;
  }

  int read(void* destination, int bytes) override
  {
    auto* out = static_cast<char*>(destination);
    const auto& pieces = rebuilt_.pieces();
    // The piece holding the position: the last one starting at or before it.
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), position_,
                                  [](juce::int64 at, const Rebuilt::Piece& p) { return at < p.start; });
    int done = 0;
    while (done < bytes && piece != pieces.begin() && position_ < rebuilt_.size())
    {
      const auto& p = *std::prev(piece);
      const juce::int64 into = position_ - p.start;
      const int n = static_cast<int>(std::min<juce::int64>(bytes - done, p.size - into));
      const char* from = p.inFile ? reinterpret_cast<const char*>(file_) + p.from + into
                                  : rebuilt_.own().data() + p.from + into;
      std::memcpy(out + done, from, static_cast<size_t>(n));
      done += n;
      position_ += n;
      if (piece == pieces.end())
        break;
      ++piece;
    }
    return done;
  }

private:
  const unsigned char* file_;
  Rebuilt rebuilt_;
  juce::int64 position_ = 0;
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

juce::String channelCount(juce::int64 channels, const juce::String& subject)
{
  return juce::String(channels) + " channels; " + subject + " has 1 to " + juce::String(kMaxChannels) + ".";
}

juce::String tooManyChunks(const Chunks& file)
{
  return "more than " + juce::String(zyl::kMaxChunks) + " chunks; " + file.subject() + " has a few.";
}

// The chunks the framework's WAV reader reads by their size, turning their
// fields into metadata (and allocating what they declare): it steps over
// them, an empty one too, to the chunk after.
bool wavMetadata(const unsigned char* id)
{
  for (const char* known : {"bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
    if (is(id, known))
      return true;
  return false;
}

// Whether four bytes read as a chunk id: printable characters, as writers
// name their chunks.
bool printable(const unsigned char* id)
{
  return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// Whether the chunk header at `at` reads as one: a printable id, and a size
// (in `order`) inside the file.
bool headerAt(const Chunks& file, juce::int64 at, zyl::chunks::ByteOrder order)
{
  unsigned char header[8];
  if (!file.read(at, header, 8) || !printable(header))
    return false;
  const std::uint32_t size =
    order == zyl::chunks::ByteOrder::little_endian ? little_endian32(header + 4) : big_endian32(header + 4);
  return size <= file.fileBytes() - at - 8;
}

// The reason to give when an odd-sized chunk (`id`, `bytes` long) lacks the
// pad byte the reader steps over to the next header, which it then takes a
// byte late from `next`, garbled: an id starts a byte before, and what the
// reader takes has none, or one it does not `know` where one it knows starts
// before, or a size past the file where the one before fits; else empty.
template <typename Knows>
juce::String missingPad(const Chunks& file, const unsigned char* id, juce::int64 bytes, juce::int64 next,
                        zyl::chunks::ByteOrder order, Knows&& knows)
{
  unsigned char here[4];
  unsigned char there[4];
  if (!file.read(next - 1, here, 4) || !file.read(next, there, 4) || !printable(here))
    return {};
  const bool garbled = !printable(there) || (knows(here) && !knows(there)) ||
                       (headerAt(file, next - 1, order) && !headerAt(file, next, order));
  if (!garbled)
    return {};
  return "the " + quoted(id) + " chunk of " + juce::String(bytes) + " bytes has no pad byte before the " +
         quoted(here) + " chunk after it.";
}

// The reason to give when a format chunk (`id`) declares fewer `bytes` than
// its `fields`, which the reader reads whatever the size, and where it goes
// next, `next`, starts no chunk id (the fields the file holds there).
juce::String shortFields(const Chunks& file, const char* id, juce::int64 bytes, int fields, juce::int64 next)
{
  unsigned char there[4];
  if (bytes >= fields || !file.read(next, there, 4) || printable(there))
    return {};
  return "the '" + juce::String(id) + "' chunk declares " + juce::String(bytes) + " bytes, fewer than its " +
         juce::String(fields) + " bytes of fields, so the chunks after it are misread.";
}

// The chunks the framework's WAV reader walks, as it walks them, and into
// `rebuilt` (when given) the file it is handed: the same header, a 'ds64'
// chunk of the same data size in an RF64 file, and each format and data chunk
// it meets, in their order (every other chunk it reads is metadata).
juce::String checkRiff(const Chunks& file, const unsigned char* header, Rebuilt* rebuilt)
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
  if (rebuilt != nullptr)
  {
    // The RIFF sizes are set once the chunks are in.
    rebuilt->put(header, 12);
    if (rf64)
    {
      rebuilt->put("ds64");
      rebuilt->putLittleEndian(28, 4);
      rebuilt->putLittleEndian(0, 8);
      rebuilt->putLittleEndian(rf64DataBytes, 8);
      rebuilt->putLittleEndian(0, 8); // sample count
      rebuilt->putLittleEndian(0, 4); // table length
    }
  }
  juce::String reason;
  bool hasData = false;
  // Why the reader reads the chunks after one from the wrong place (an
  // odd-sized chunk without its pad byte, a format chunk shorter than its
  // fields): it then reads garbled chunks and misses what follows.
  juce::String misread;
  const auto knows = [](const unsigned char* id) { return is(id, "fmt ") || is(id, "data") || wavMetadata(id); };
  const auto walked = zyl::chunks::walk(
    file.bytes(), file.fileBytes(), at, static_cast<juce::int64>(end), zyl::chunks::ByteOrder::little_endian,
    [&](const zyl::chunks::Chunk& chunk) -> juce::int64
    {
      const juce::int64 body = chunk.body;
      const juce::int64 left = chunk.left;
      std::uint64_t length = chunk.length;
      // Past the end of the file the reader reads no further chunk.
      bool last = length > static_cast<std::uint64_t>(left);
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
          last = false;
        }
        hasData = true;
        // The reader reads the samples in place; an RF64 chunk keeps its own
        // 32-bit size, which the reader takes when the 'ds64' size is 0.
        if (rebuilt != nullptr)
        {
          rebuilt->put(chunk.id, 4);
          rebuilt->putLittleEndian(chunk.length, 4);
          rebuilt->putFromFile(body, static_cast<juce::int64>(std::min<std::uint64_t>(length, left)));
          if (!last && (length & 1) != 0)
            rebuilt->putByte(0);
        }
        // What the header declares of data beyond the file is checked once
        // the reader is made.
      }
      else if (last && (wavMetadata(chunk.id) || !hasData))
      {
        // The reader would allocate what a metadata chunk declares; before
        // any data, the file holds no sound for it.
        reason = beyondTheFile(chunk.id, static_cast<juce::int64>(length), left);
        return zyl::chunks::kStopWalk;
      }
      const auto bytes = static_cast<juce::int64>(length);

      if (is(chunk.id, "fmt "))
      {
        if (misread.isEmpty())
          misread = shortFields(file, "fmt ", bytes, 16, body + bytes + (bytes & 1));
        // The reader makes a layout of as many channels as the format
        // declares while it is made (beyond a few hundred, of speaker types
        // that do not exist), before its channel count can be checked.
        unsigned char channels[2];
        if (bytes >= 4 && file.read(body + 2, channels, 2))
          if (const juce::int64 n = little_endian16(channels); n > kMaxChannels)
          {
            reason = channelCount(n, file.subject());
            return zyl::chunks::kStopWalk;
          }
        // The reader divides by the rate while it is made (a rate of -1
        // traps there), before a rate that cannot play can be refused.
        unsigned char rate[4];
        if (file.read(body + 4, rate, 4))
          if (const auto hz = static_cast<std::int32_t>(little_endian32(rate)); !(hz > 0 && hz <= kMaxRate))
          {
            reason = "unsupported sample rate " + juce::String(hz) + " Hz.";
            return zyl::chunks::kStopWalk;
          }
        // What the reader reads of it: 16 bytes of fields whatever the
        // chunk's size (past a shorter one, the bytes after it), and the
        // extensible form's 24 more only from a chunk of 40 bytes or more.
        if (rebuilt != nullptr)
        {
          unsigned char tag[2] = {};
          file.read(body, tag, 2);
          const auto format = little_endian16(tag);
          rebuilt->vorbis = rebuilt->vorbis || (format >= 0x674F && format <= 0x6751) ||
                            (format >= 0x676F && format <= 0x6771);
          const bool extensible = bytes >= 40;
          rebuilt->put("fmt ");
          rebuilt->putLittleEndian(extensible ? 40 : 16, 4);
          rebuilt->putFields(file, body, {2, 2, 4, 4, 2, 2});
          if (extensible)
            rebuilt->putFields(file, body + 16, {4, 4, 4, 4, 4, 4});
        }
      }
      else if (bytes == 0 && !knows(chunk.id))
        return zyl::chunks::kStopWalk; // the reader stops at an empty chunk it does not know
      if (last)
        return zyl::chunks::kStopWalk;
      const juce::int64 next = body + bytes + (bytes & 1);
      if ((bytes & 1) != 0 && misread.isEmpty())
        misread = missingPad(file, chunk.id, bytes, next, zyl::chunks::ByteOrder::little_endian, knows);
      return next;
    });
  if (misread.isNotEmpty() && (reason.isNotEmpty() || !hasData || walked.end == zyl::chunks::Walk::too_many_chunks))
    return misread;
  if (walked.end == zyl::chunks::Walk::too_many_chunks)
    return tooManyChunks(file);
  if (reason.isNotEmpty())
    return reason;
  // A header cut short at the end of the file: the reader takes its size as
  // 0 and reads a data chunk of no samples, or a format of zeros.
  if (walked.end == zyl::chunks::Walk::ended && walked.offset >= 0 &&
      static_cast<std::uint64_t>(walked.offset) < end && file.fileBytes() - walked.offset >= 4 && rebuilt != nullptr)
  {
    unsigned char id[4];
    file.read(walked.offset, id, 4);
    if (is(id, "data") || is(id, "fmt "))
    {
      rebuilt->put(id, 4);
      rebuilt->putLittleEndian(is(id, "data") ? 0 : 16, 4);
      const unsigned char zeros[16] = {};
      if (is(id, "fmt "))
        rebuilt->put(zeros, sizeof(zeros));
    }
  }
  if (rebuilt != nullptr)
  {
    const auto riffBytes = static_cast<std::uint64_t>(rebuilt->size() - 8);
    if (rf64)
      rebuilt->overwriteLittleEndian(20, riffBytes, 8);
    else
      rebuilt->overwriteLittleEndian(4, riffBytes, 4);
  }
  return {};
}

// The chunks the framework's AIFF reader walks (big-endian sizes), up to where
// it stops: a version it does not know, a 'COMM' chunk whose rate or
// compression it does not read, or a chunk it does not know once it has met
// 'FVER', 'COMM' and 'SSND'; and into `rebuilt` (when given) the file it is
// handed: the same form, and each 'COMM' and 'SSND' chunk it meets, in their
// order. A version chunk only ends the reading, which the walk does itself.
juce::String checkAiff(const Chunks& file, const unsigned char* header, Rebuilt* rebuilt)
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
  juce::String misread; // as in a WAV file
  const auto knows = [](const unsigned char* id)
  {
    for (const char* known : {"FVER", "COMM", "SSND", "MARK", "COMT", "INST", "basc", "cate"})
      if (is(id, known))
        return true;
    return false;
  };
  if (rebuilt != nullptr)
    rebuilt->put(header, 12); // the size is set once the chunks are in
  juce::String reason;
  const auto walked = zyl::chunks::walk(
    file.bytes(), file.fileBytes(), 12, end, zyl::chunks::ByteOrder::big_endian,
    [&](const zyl::chunks::Chunk& chunk) -> juce::int64
    {
      const juce::int64 body = chunk.body;
      const juce::int64 left = chunk.left;
      const juce::int64 length = chunk.length;
      const bool known = knows(chunk.id);
      const bool metadata = known && !is(chunk.id, "FVER") && !is(chunk.id, "COMM") && !is(chunk.id, "SSND");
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
        else // the block size, an alignment the reader does not use, is copied as it is
        {
          frames = frameBytes > 0 ? std::min(frames, length / frameBytes) : 0;
          soundBytes = length - 8 - offset;
          // The reader aligns each chunk to an even offset of the file it
          // reads, and every chunk rebuilt starts at one.
          if (rebuilt != nullptr)
          {
            rebuilt->put(chunk.id, 4);
            rebuilt->putBigEndian(chunk.length, 4);
            rebuilt->put(fields, 8);
            rebuilt->putFromFile(body + 8, held - 8);
            if (length <= left && (length & 1) != 0)
              rebuilt->putByte(0);
          }
        }
        // What the header declares of sound data beyond the file is checked
        // once the reader is made.
        if (reason.isNotEmpty() || length > left)
          return zyl::chunks::kStopWalk;
      }
      else if (length > left && (metadata || !hasSound))
      {
        // The reader would allocate what a metadata chunk declares; a chunk
        // it reads only fields of, or none, ends its reading, which before
        // any sound data leaves none.
        reason = beyondTheFile(chunk.id, length, left);
        return zyl::chunks::kStopWalk;
      }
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
        // Its fields and, in a chunk of more than 18 bytes, the compression
        // type after them (past a shorter one, the bytes after it), which
        // the reader reads even from fields it then stops at.
        if (rebuilt != nullptr)
        {
          rebuilt->put(chunk.id, 4);
          rebuilt->putBigEndian(length > 18 ? 22 : 18, 4);
          rebuilt->put(common, 18);
          if (length > 18)
            rebuilt->putFields(file, body + 18, {4});
        }
        // Declared shorter than its fields, the reader reads the next chunk
        // from inside them.
        if (misread.isEmpty())
          misread = shortFields(file, "COMM", length, 18, body + length + ((body + length) & 1));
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
      if (length > left)
        return zyl::chunks::kStopWalk;
      const juce::int64 next = body + length;
      if ((next & 1) != 0 && misread.isEmpty())
        misread = missingPad(file, chunk.id, length, next + 1, zyl::chunks::ByteOrder::big_endian, knows);
      return next + (next & 1);
    });
  if (misread.isNotEmpty() && (reason.isNotEmpty() || !hasSound || walked.end == zyl::chunks::Walk::too_many_chunks))
    return misread;
  if (walked.end == zyl::chunks::Walk::too_many_chunks)
    return tooManyChunks(file);
  if (reason.isNotEmpty())
    return reason;
  if (rebuilt != nullptr)
    rebuilt->overwriteBigEndian(4, static_cast<std::uint64_t>(rebuilt->size() - 8), 4);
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

// The walk of a WAV or AIFF file (see checkChunks), and the file the reader
// is handed into `rebuilt` (when given); false for other files.
bool walkChunks(const Chunks& file, Rebuilt* rebuilt, juce::String& reason)
{
  unsigned char header[12];
  if (!file.read(0, header, 12))
    return false;
  if ((is(header, "RIFF") || is(header, "RF64")) && is(header + 8, "WAVE"))
    reason = checkRiff(file, header, rebuilt);
  else if (is(header, "FORM") && (is(header + 8, "AIFF") || is(header + 8, "AIFC")))
    reason = checkAiff(file, header, rebuilt);
  else
    return false;
  return true;
}

// Whether the file is FLAC by its start, as libFLAC reads one: its stream
// marker first, or straight after an ID3v2 tag ("ID3", version, flags and a
// syncsafe size) there. libFLAC takes nothing else after a tag, not even the
// tag's footer, but searches any other file to its end for the marker.
bool startsAsFlac(const unsigned char* bytes, size_t size)
{
  size_t at = 0;
  if (size >= 10 && std::memcmp(bytes, "ID3", 3) == 0)
  {
    at = 10;
    for (int i = 6; i < 10; ++i)
      at += static_cast<size_t>(bytes[i] & 0x7F) << (7 * (9 - i));
  }
  return at <= size && size - at >= 4 && std::memcmp(bytes + at, "fLaC", 4) == 0;
}

// What a Vorbis setup header makes libvorbis allocate (and sort, and fill)
// whatever the packet's size, read as libvorbis unpacks it (the Vorbis I
// setup header layout) up to where it would stop: the entries of
// its codebooks (five bytes declare a book of 8 million), their lookup values
// (entries times dimensions), and the entries of the decode map libvorbis
// makes for each residue: every pattern of partition classes its group book
// codes (classifications to the power of the book's dimensions) times the
// dimensions. The count stops once one passes its bound.
struct SetupHeader
{
  juce::int64 entries = 0;
  juce::int64 values = 0;
  juce::int64 decodeMap = 0;
};

int bitsFor(std::uint32_t v) // Vorbis I's ilog
{
  int bits = 0;
  for (; v != 0; v >>= 1)
    ++bits;
  return bits;
}

// The greatest r with r^dimensions <= entries (Vorbis I's lookup1_values).
juce::int64 lookup1Values(juce::int64 entries, juce::int64 dimensions)
{
  if (entries < 1 || dimensions < 1)
    return 0;
  const auto fits = [&](juce::int64 r)
  {
    juce::int64 power = 1;
    for (juce::int64 i = 0; i < dimensions; ++i)
      if ((power *= r) > entries)
        return false;
    return true;
  };
  auto r = static_cast<juce::int64>(std::floor(std::pow(static_cast<double>(entries), 1.0 / dimensions)));
  r = std::max<juce::int64>(r, 1);
  while (!fits(r))
    --r;
  while (fits(r + 1))
    ++r;
  return r;
}

SetupHeader readSetupHeader(unsigned char* packet, long bytes)
{
  SetupHeader setup;
  if (bytes < 8 || std::memcmp(packet, "\x05vorbis", 7) != 0)
    return setup;
  oggpack_buffer bits;
  oggpack_readinit(&bits, packet + 7, bytes - 7);
  const auto left = [&bits] { return juce::int64{8} * (bits.storage - oggpack_bytes(&bits)); };
  // The codebooks.
  struct Book
  {
    long entries;
    long dimensions;
  };
  std::vector<Book> books;
  const long count = oggpack_read(&bits, 8) + 1;
  for (long book = 0; book < count; ++book)
  {
    if (oggpack_read(&bits, 24) != 0x564342)
      return setup;
    const long dimensions = oggpack_read(&bits, 16);
    const long entries = oggpack_read(&bits, 24);
    if (entries == -1 ||
        bitsFor(static_cast<std::uint32_t>(dimensions)) + bitsFor(static_cast<std::uint32_t>(entries)) > 24)
      return setup;
    if ((setup.entries += entries) > kMaxOggCodebookEntries)
      return setup;
    // The codeword lengths.
    const long ordered = oggpack_read(&bits, 1);
    if (ordered == 0)
    {
      const long sparse = oggpack_read(&bits, 1);
      if (sparse == -1 || (entries * (sparse != 0 ? 1 : 5) + 7) / 8 > left() / 8)
        return setup;
      if (sparse == 0)
        oggpack_adv(&bits, static_cast<int>(entries * 5));
      else
        for (long i = 0; i < entries; ++i)
          if (oggpack_read(&bits, 1) == 1)
            oggpack_adv(&bits, 5);
    }
    else if (ordered == 1)
    {
      long length = oggpack_read(&bits, 5) + 1;
      bool read = length > 0;
      for (long i = 0; read && i < entries; ++length)
      {
        const long run = oggpack_read(&bits, bitsFor(static_cast<std::uint32_t>(entries - i)));
        read = run != -1 && length <= 32 && run <= entries - i && (run == 0 || ((run - 1) >> (length - 1)) <= 1);
        i += run;
      }
      if (!read)
        return setup;
    }
    else
      return setup;
    // The lookup table: none, or values each of the given bits.
    const long type = oggpack_read(&bits, 4);
    if (type == 1 || type == 2)
    {
      oggpack_adv(&bits, 64); // the minimum and the delta
      const long valueBits = oggpack_read(&bits, 4) + 1;
      if (oggpack_read(&bits, 1) == -1)
        return setup;
      const juce::int64 values = type == 1 ? lookup1Values(entries, dimensions) : juce::int64{entries} * dimensions;
      if ((setup.values += juce::int64{entries} * dimensions) > kMaxOggCodebookValues ||
          (values * valueBits + 7) / 8 > left() / 8)
        return setup;
      oggpack_adv(&bits, static_cast<int>(values * valueBits));
    }
    else if (type != 0)
      return setup;
    books.push_back({entries, dimensions});
  }
  // The time-domain placeholders, then the floors, stepped over.
  for (long times = oggpack_read(&bits, 6) + 1; times > 0; --times)
    if (oggpack_read(&bits, 16) != 0)
      return setup;
  for (long floors = oggpack_read(&bits, 6) + 1; floors > 0; --floors)
  {
    const long type = oggpack_read(&bits, 16);
    if (type == 0)
    {
      oggpack_adv(&bits, 8 + 16 + 16 + 6 + 8); // order, rate, Bark map size, amplitude bits and offset
      oggpack_adv(&bits, 8 * static_cast<int>(oggpack_read(&bits, 4) + 1)); // the books
    }
    else if (type == 1)
    {
      const long partitions = oggpack_read(&bits, 5);
      long classOf[32] = {};
      long classes = 0;
      for (long i = 0; i < partitions; ++i)
      {
        if ((classOf[i] = oggpack_read(&bits, 4)) < 0)
          return setup;
        classes = std::max(classes, classOf[i] + 1);
      }
      long classDimensions[16] = {};
      for (long c = 0; c < classes; ++c)
      {
        classDimensions[c] = oggpack_read(&bits, 3) + 1;
        const long subclasses = oggpack_read(&bits, 2);
        if (subclasses < 0)
          return setup;
        oggpack_adv(&bits, (subclasses != 0 ? 8 : 0) + (8 << subclasses)); // the master book, the subclass books
      }
      oggpack_adv(&bits, 2); // the multiplier
      const long rangeBits = oggpack_read(&bits, 4);
      long points = 0;
      for (long i = 0; i < partitions; ++i)
        points += classDimensions[classOf[i]];
      if (rangeBits < 0 || points > 63)
        return setup;
      oggpack_adv(&bits, static_cast<int>(points * rangeBits));
    }
    else
      return setup;
  }
  // The residues, each with its decode map.
  for (long residues = oggpack_read(&bits, 6) + 1; residues > 0; --residues)
  {
    const long type = oggpack_read(&bits, 16);
    if (type < 0 || type > 2)
      return setup;
    oggpack_adv(&bits, 24 * 3); // begin, end, partition size
    const long classifications = oggpack_read(&bits, 6) + 1;
    const long group = oggpack_read(&bits, 8);
    if (group < 0 || group >= static_cast<long>(books.size()))
      return setup;
    int stages = 0;
    for (long i = 0; i < classifications; ++i)
    {
      long cascade = oggpack_read(&bits, 3);
      const long more = oggpack_read(&bits, 1);
      const long high = more == 1 ? oggpack_read(&bits, 5) : 0;
      if (more < 0 || high < 0)
        return setup;
      cascade |= high << 3;
      for (; cascade != 0; cascade &= cascade - 1)
        ++stages;
    }
    oggpack_adv(&bits, 8 * stages); // the books of the stages
    juce::int64 patterns = 1;
    for (long d = 0; d < books[static_cast<size_t>(group)].dimensions; ++d)
      if ((patterns *= classifications) > books[static_cast<size_t>(group)].entries)
        return setup; // libvorbis refuses it
    if ((setup.decodeMap += patterns * books[static_cast<size_t>(group)].dimensions) > kMaxOggResidueDecodeMap)
      return setup;
  }
  return setup;
}

} // namespace

juce::String checkOggStreams(juce::InputStream& stream, const juce::String& subject)
{
  // The one logical stream, its packets numbered as libogg returns them (a
  // gap in its pages counts as one): 0 to 2 are its headers.
  struct Logical
  {
    ogg_stream_state state;
    long packets = 0;
    explicit Logical(int serial) { ogg_stream_init(&state, serial); }
    ~Logical() { ogg_stream_clear(&state); }
    Logical(const Logical&) = delete;
    Logical& operator=(const Logical&) = delete;
  };
  std::unique_ptr<Logical> logical;
  const auto oversized = [&subject](long packet, juce::int64 bytes) -> juce::String
  {
    const char* const what[] = {"identification header", "comment header", "setup header"};
    const juce::int64 bound = packet == 1 ? kMaxOggCommentHeaderBytes
                                          : (packet < 3 ? kMaxOggHeaderBytes : kMaxOggAudioPacketBytes);
    if (bytes <= bound)
      return {};
    return packet < 3 ? "the Ogg Vorbis " + juce::String(what[packet]) + " is more than " + juce::String(bound) +
                          " bytes; " + subject + " has a few kilobytes of headers."
                      : "an Ogg Vorbis audio packet is more than " + juce::String(bound) + " bytes; " + subject +
                          " has packets of a few kilobytes.";
  };
  // Its packets, as each page comes in; the reason to refuse the file.
  const auto pageIn = [&](ogg_page& page) -> juce::String
  {
    if (ogg_page_bos(&page) != 0)
    {
      if (logical != nullptr)
        return "more than one Ogg stream (chained or multiplexed); " + subject + " has one.";
      logical = std::make_unique<Logical>(ogg_page_serialno(&page));
    }
    // libvorbisfile decodes no other stream: its pages are skipped.
    if (logical == nullptr || ogg_stream_pagein(&logical->state, &page) != 0)
      return {};
    auto& s = *logical;
    ogg_packet packet;
    for (int out; (out = ogg_stream_packetout(&s.state, &packet)) != 0; ++s.packets)
    {
      if (out != 1)
        continue; // a gap
      if (auto reason = oversized(s.packets, packet.bytes); reason.isNotEmpty())
        return reason;
      // The comment count, after the vendor string (a count beyond the
      // packet is refused too); libvorbis makes a block for each comment.
      const unsigned char* p = packet.packet;
      const juce::int64 n = packet.bytes;
      if (s.packets == 1 && n >= 15 && std::memcmp(p, "\x03vorbis", 7) == 0)
        if (const juce::int64 vendor = little_endian32(p + 7); vendor <= n - 15)
          if (const juce::int64 comments = little_endian32(p + 11 + vendor); comments > kMaxOggComments)
            return "the comment header declares " + juce::String(comments) + " comments; " + subject +
                   " has a few.";
      if (s.packets == 2)
      {
        const auto setup = readSetupHeader(packet.packet, packet.bytes);
        if (setup.entries > kMaxOggCodebookEntries)
          return "the setup header's codebooks declare more than " + juce::String(kMaxOggCodebookEntries) +
                 " entries; " + subject + " has about 20,000.";
        if (setup.values > kMaxOggCodebookValues)
          return "the setup header's codebooks declare more than " + juce::String(kMaxOggCodebookValues) +
                 " lookup values; " + subject + " has about 100,000.";
        if (setup.decodeMap > kMaxOggResidueDecodeMap)
          return "the setup header's residues declare decode maps of more than " +
                 juce::String(kMaxOggResidueDecodeMap) + " entries; " + subject + " has a few hundred.";
      }
    }
    // The packet still arriving, bounded before libogg gathers more of it.
    return oversized(s.packets, static_cast<juce::int64>(s.state.body_fill - s.state.body_returned));
  };

  // Every page, found as libvorbisfile finds them (ogg_sync_pageseek), and
  // what lies outside them: bytes skipped, and page markers that start no
  // page (a damaged page, or junk that looks like one).
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  juce::String reason;
  bool anyPage = false;
  bool noFirstPage = false;
  juce::int64 before = 0;
  juce::int64 outside = 0;
  int strayMarkers = 0;
  const auto skipped = [&](juce::int64 bytes, bool marker)
  {
    strayMarkers += marker ? 1 : 0;
    // libvorbisfile looks for the first page in the first 64 KiB only: past
    // that, the reader takes nothing of the file, nor the walk.
    if (!anyPage)
      noFirstPage = (before += bytes) >= juce::int64{64} << 10;
    else
      outside += bytes;
    if (outside > kMaxOggBytesOutsidePages)
      reason = "more than " + juce::String(kMaxOggBytesOutsidePages) +
               " bytes that are not Ogg pages (junk, or damaged pages); " + subject + " has a few at most.";
    else if (strayMarkers > kMaxOggStrayMarkers)
      reason = "more than " + juce::String(kMaxOggStrayMarkers) +
               " Ogg page markers that begin no page (junk, or damaged pages); " + subject + " has a few at most.";
  };
  constexpr int kBlock = 1 << 16;
  for (bool more = true; reason.isEmpty();)
  {
    if (more)
    {
      char* buffer = ogg_sync_buffer(&sync, kBlock);
      const int read = buffer == nullptr ? 0 : stream.read(buffer, kBlock);
      more = read > 0;
      ogg_sync_wrote(&sync, std::max(read, 0));
    }
    ogg_page page;
    long out = 0;
    while (reason.isEmpty())
    {
      const unsigned char* head = sync.data + sync.returned;
      const long held = sync.fill - sync.returned;
      const bool marker = held >= 4 && std::memcmp(head, "OggS", 4) == 0;
      if ((out = ogg_sync_pageseek(&sync, &page)) == 0)
        break;
      if (out > 0)
      {
        anyPage = true;
        reason = pageIn(page);
      }
      else
        skipped(-out, marker);
      if (noFirstPage)
        break;
    }
    if (noFirstPage)
      break;
    if (more || reason.isNotEmpty())
      continue;
    // At the end: what is left starts no whole page. A page whose header
    // claims more than the rest must not hide pages inside the rest (which
    // a reader seeking near the end would find): it is stepped over by a
    // byte, and the search goes on.
    const long held = sync.fill - sync.returned;
    if (held < 27) // too short for a page header
    {
      skipped(held, false);
      break;
    }
    skipped(1, std::memcmp(sync.data + sync.returned, "OggS", 4) == 0);
    sync.returned += 1;
    sync.headerbytes = 0;
    sync.bodybytes = 0;
  }
  logical.reset();
  ogg_sync_clear(&sync);
  return reason;
}

juce::String checkFileSize(juce::int64 fileBytes)
{
  if (fileBytes > kMaxFileBytes)
    return "the file is " + juce::String(fileBytes) + " bytes, larger than a cabinet impulse response can be (" +
           juce::String(kMaxFileBytes) + " bytes).";
  return {};
}

juce::String checkChunks(const void* data, size_t size, const juce::String& subject)
{
  juce::String reason;
  walkChunks(Chunks(static_cast<const unsigned char*>(data), static_cast<juce::int64>(size), subject), nullptr,
             reason);
  return reason;
}

std::unique_ptr<juce::AudioFormatReader> createReader(const void* data, size_t size, juce::String& reason,
                                                      const juce::String& subject)
{
  juce::AudioFormatManager formats;
  formats.registerBasicFormats();
  return createReader(data, size, reason, subject, formats);
}

std::unique_ptr<juce::AudioFormatReader> createReader(const void* data, size_t size, juce::String& reason,
                                                      const juce::String& subject,
                                                      const juce::AudioFormatManager& formats)
{
  const auto* bytes = static_cast<const unsigned char*>(data);
  Rebuilt rebuilt;
  reason = {};
  std::unique_ptr<juce::InputStream> stream;
  bool vorbisInWav = false;
  if (walkChunks(Chunks(bytes, static_cast<juce::int64>(size), subject), &rebuilt, reason))
  {
    if (reason.isNotEmpty())
      return nullptr;
    vorbisInWav = rebuilt.vorbis;
    stream = std::make_unique<RebuiltStream>(bytes, std::move(rebuilt));
  }
  else
    stream = std::make_unique<juce::MemoryInputStream>(data, size, false);
  // The formats tried in their order, the Ogg pages walked before the Ogg
  // Vorbis reader reads them, and the FLAC reader, which would search the
  // file for its marker (most of a second in 64 MiB), handed only FLAC.
  const auto start = stream->getPosition();
  bool walked = false;
  for (int i = 0; i < formats.getNumKnownFormats(); ++i)
  {
    auto* format = formats.getKnownFormat(i);
    if (dynamic_cast<juce::FlacAudioFormat*>(format) != nullptr && !startsAsFlac(bytes, size))
      continue;
    const bool ogg = dynamic_cast<juce::OggVorbisAudioFormat*>(format) != nullptr;
    if (!walked && (ogg || (vorbisInWav && dynamic_cast<juce::WavAudioFormat*>(format) != nullptr)))
    {
      walked = true;
      reason = checkOggStreams(*stream, subject);
      if (reason.isNotEmpty())
        return nullptr;
      stream->setPosition(start);
    }
    if (auto* reader = format->createReaderFor(stream.get(), false))
    {
      stream.release(); // the reader's now
      return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
    stream->setPosition(start);
  }
  return nullptr;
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
  juce::String chunks;
  const auto reader = createReader(data, size, chunks);
  if (chunks.isNotEmpty())
    return chunks;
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
