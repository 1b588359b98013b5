/*
 * Loads a WAV impulse response and returns its samples as floats. read_wav_file reads the whole
 * file under kMaxWavFileBytes, and load_wav_ir checks the RIFF/WAVE header. It then walks the
 * chunks with chunks::walk to find one "fmt " chunk, which parse_format decodes and checks,
 * followed by one "data" chunk. Each sample is converted to float and stored channel after
 * channel. Every failure goes through Reader::fail, which throws, and the output parameters are
 * assigned only after the last check.
 */
#include "model/wav.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "model/chunk_walk.h"
#include "model/file_read.h"
#include "model/model_limits.h"

namespace zyl
{
namespace detail
{
namespace
{

using chunks::little_endian16;
using chunks::little_endian32;

// The standard extensible sub-format GUIDs share these bytes after their first four.
const unsigned char kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Pairs the path, kept as UTF-8 for messages, with a reference to one file's bytes; the vector
// must outlive the reader.
class Reader
{
public:
  Reader(const std::filesystem::path& path, const std::vector<unsigned char>& bytes)
  : path_(path.u8string())
  , bytes_(bytes)
  {
  }

  // [[noreturn]] lets each caller treat a fail call as the end of that path, as read_wav_file's
  // switch cases and the final call do.
  [[noreturn]] void fail(const std::string& reason) const
  {
    throw std::runtime_error("Could not load WAV impulse response [" + path_ + "]: " + reason);
  }

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

  // The `count` bytes at `offset`, which must lie inside what was read.
  const unsigned char* at(std::int64_t offset, std::int64_t count) const
  {
    // Written so that no sum can overflow: count is compared with size() - offset instead of
    // adding offset + count. Example: offset 10, count 4 and size 12 give 4 > 2, which fails.
    if (offset < 0 || count < 0 || offset > size() || count > size() - offset)
      fail("truncated file");
    return bytes_.data() + offset;
  }

private:
  std::string path_;
  const std::vector<unsigned char>& bytes_;
};

struct Format
{
  int channels = 0;
  std::uint32_t sample_rate = 0;
  int bits = 0;
  int block_align = 0;
  bool is_float = false;
};

// The checks of a "fmt " chunk's first 40 bytes (zero-filled past its length).
Format parse_format(const Reader& reader, const unsigned char* f, std::uint32_t length)
{
  const std::uint16_t tag = little_endian16(f);
  Format format;
  format.channels = little_endian16(f + 2);
  format.sample_rate = little_endian32(f + 4);
  const std::uint32_t byte_rate = little_endian32(f + 8);
  format.block_align = little_endian16(f + 12);
  format.bits = little_endian16(f + 14);
  if (format.channels == 0 || format.channels > 2)
    reader.fail("only mono or stereo impulse responses are supported");

  // The tag itself, or, for the extensible format (0xFFFE), the sub-format code taken from the
  // first four bytes of the GUID.
  std::uint32_t effective = tag;
  if (tag == 0xFFFE)
  {
    const std::uint32_t extension = little_endian16(f + 16);
    const std::uint32_t valid_bits = little_endian16(f + 18);
    // The extension must be at least 22 bytes, and the chunk must hold the 18 bytes before it plus
    // the extension. Example: an extension of 22 needs a length of at least 40.
    if (length < 40 || extension < 22 || length < extension + 18)
      reader.fail("invalid extensible format");
    if (valid_bits == 0 || valid_bits > static_cast<std::uint32_t>(format.bits))
      reader.fail("invalid valid-bits field");
    if (std::memcmp(f + 28, kGuidTail, sizeof(kGuidTail)) != 0)
      reader.fail("unsupported extensible subtype");
    effective = little_endian32(f + 24);
    // An extensible float format must use every container bit; PCM may declare fewer valid bits
    // than its container.
    if (effective == 3 && valid_bits != static_cast<std::uint32_t>(format.bits))
      reader.fail("invalid floating-point valid-bits field");
  }
  const bool pcm = effective == 1 && (format.bits == 16 || format.bits == 24 || format.bits == 32);
  const bool ieee = effective == 3 && format.bits == 32;
  if (!pcm && !ieee)
    reader.fail("supported formats are PCM 16/24/32-bit and IEEE float 32-bit");
  format.is_float = ieee;
  // bits is 16, 24 or 32 here, so bits / 8 is exact. Example: stereo 24-bit audio at 48000 Hz
  // needs block_align 6 and byte_rate 288000. The product is taken in 64 bits so it cannot wrap.
  if (format.sample_rate == 0 || format.block_align != format.channels * (format.bits / 8) ||
      static_cast<std::uint64_t>(format.block_align) * format.sample_rate != byte_rate)
    reader.fail("invalid sample rate or block alignment");
  if (!is_linear_sample_rate(format.sample_rate))
    reader.fail(linear_sample_rate_reason(format.sample_rate));
  return format;
}

// The file's bytes, or the reason in the reader's words.
std::vector<unsigned char> read_wav_file(const std::filesystem::path& path)
{
  FileBytes file = read_file_bytes(path, kMaxWavFileBytes);
  const Reader reader(path, file.bytes);
  switch (file.error)
  {
    case FileReadError::none:
      return std::move(file.bytes);
    // No header in no bytes.
    case FileReadError::empty:
      // The empty result then fails in load_wav_ir as "missing RIFF/WAVE header".
      return {};
    case FileReadError::too_large:
      // The message depends on whether a size was reported (non-negative) or the limit was only
      // passed while reading.
      reader.fail(file.size >= 0 ? "file of " + std::to_string(file.size) + " bytes is larger than the limit of " +
                                     std::to_string(kMaxWavFileBytes) + " bytes"
                                 : "file reads more than the limit of " + std::to_string(kMaxWavFileBytes) + " bytes");
    case FileReadError::would_block:
      reader.fail("cannot read file without waiting");
    case FileReadError::read_failed:
      reader.fail("cannot read file");
    // A folder, a FIFO or a device is never read.
    case FileReadError::missing:
    case FileReadError::not_regular:
    case FileReadError::cannot_open:
      // These three cases reach the single "cannot open file" failure below.
      break;
  }
  reader.fail("cannot open file");
}

} // namespace

std::vector<float> load_wav_ir(const std::filesystem::path& path, double& sample_rate, int& channels)
{
  const std::vector<unsigned char> bytes = read_wav_file(path);
  const Reader reader(path, bytes);
  const std::int64_t file_size = reader.size();
  if (file_size < 12)
    reader.fail("missing RIFF/WAVE header");

  const unsigned char* header = reader.at(0, 12);
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
    reader.fail("expected RIFF/WAVE");
  // Every extent is computed in 64 bits: a 32-bit size near 2^32 plus a header
  // or a pad byte must not wrap.
  const std::int64_t riff_size = little_endian32(header + 4);
  // A size below 4 cannot even hold "WAVE", and the file must hold the 8-byte RIFF header plus
  // riff_size bytes.
  if (riff_size < 4 || file_size < riff_size + 8)
    reader.fail("invalid RIFF size");
  // Exactly 4 means the "WAVE" id with no chunks after it.
  if (riff_size == 4)
    reader.fail("missing, empty, or incomplete sample data");
  // 5 to 11 leaves fewer than the 8 bytes a chunk header needs after "WAVE".
  if (riff_size < 12)
    reader.fail("incomplete chunk header");

  // The bytes after the RIFF end are not walked.
  const std::int64_t riff_end = riff_size + 8;
  bool have_format = false;
  Format format;
  bool have_data = false;
  std::int64_t data_offset = 0;
  std::int64_t data_length = 0;
  // Walks from offset 12 to the RIFF end; the callback returns the offset of the next chunk.
  const auto walked = chunks::walk(
    bytes.data(), riff_end, 12, riff_end, chunks::ByteOrder::little_endian,
    [&](const chunks::Chunk& chunk)
    {
      const std::int64_t length = chunk.length;
      // Chunk bodies are padded to an even length. Example: a length of 7 occupies 8 bytes, so the
      // pad byte must also lie inside the RIFF.
      const std::int64_t padded = length + (length & 1);
      if (chunk.left < padded)
        reader.fail("chunk exceeds RIFF bounds");
      if (std::memcmp(chunk.id, "fmt ", 4) == 0)
      {
        if (length < 16 || have_format)
          reader.fail("invalid or duplicate format chunk");
        // The buffer is zero-filled so parse_format can read up to byte 40 of a 16-byte chunk. The
        // plain formats never use the bytes past 16, and the extensible check rejects a chunk
        // shorter than 40.
        unsigned char data[40] = {};
        const std::int64_t held = length < 40 ? length : 40;
        std::memcpy(data, reader.at(chunk.body, held), static_cast<std::size_t>(held));
        format = parse_format(reader, data, static_cast<std::uint32_t>(length));
        have_format = true;
      }
      else if (std::memcmp(chunk.id, "data", 4) == 0)
      {
        // A data chunk must come after the format chunk; only its position and length are kept.
        if (!have_format || have_data)
          reader.fail("missing format or duplicate data chunk");
        have_data = true;
        data_offset = chunk.body;
        data_length = length;
      }
      return chunk.body + padded;
    });
  // Ended short of the RIFF end: 1 to 7 bytes left, too few for a header.
  if (walked.end == chunks::Walk::ended && walked.offset != riff_end)
    reader.fail("incomplete chunk header");
  if (walked.end == chunks::Walk::too_many_chunks)
    reader.fail("more than " + std::to_string(kMaxChunks) + " chunks");

  // block_align is at least 2 here (parse_format tied it to channels × bytes per sample), so the
  // divisor is nonzero.
  if (!have_data || data_length == 0 || data_length % format.block_align != 0)
    reader.fail("missing, empty, or incomplete sample data");

  // The data chunk lies inside the file (its extent was checked against the
  // RIFF end, and that against the file's size), and its frames are checked
  // against the longest response a Linear model holds before any is allocated.
  const std::int64_t frames = data_length / format.block_align;
  if (frames > kMaxLinearTaps)
    reader.fail(linear_taps_reason(frames));
  const int count = format.channels;
  std::vector<float> samples(static_cast<std::size_t>(frames * count), 0.0f);

  const int bytes_per_sample = format.bits / 8;
  // The integer full scale: for 16 bits, 2^-15, so 32767 maps to just under 1.0.
  const double scale = std::ldexp(1.0, -(format.bits - 1));
  const std::uint64_t sign = std::uint64_t{1} << (format.bits - 1);
  const std::int64_t total = frames * count;
  // One bounds check covers every sample read in the loop.
  const unsigned char* data = reader.at(data_offset, total * bytes_per_sample);
  for (std::int64_t i = 0; i < total; ++i)
  {
    const unsigned char* p = data + i * bytes_per_sample;
    float value;
    if (format.is_float)
    {
      const std::uint32_t raw = little_endian32(p);
      std::memcpy(&value, &raw, sizeof(value));
      if (!std::isfinite(value))
        reader.fail("non-finite sample");
    }
    else
    {
      std::uint64_t raw = 0;
      for (int b = 0; b < bytes_per_sample; ++b)
        raw |= static_cast<std::uint64_t>(p[b]) << (8 * b);
      std::int64_t signed_value = static_cast<std::int64_t>(raw);
      // Sign extension. Example: the 24-bit bytes FF FF FF give raw 16777215; subtracting 2^24
      // gives -1, which maps to -1/8388608.
      if (raw & sign)
        signed_value -= static_cast<std::int64_t>(sign << 1);
      value = static_cast<float>(static_cast<double>(signed_value) * scale);
    }
    // Interleaved index i belongs to channel i % count and frame i / count. Example: stereo with
    // 100 frames, i = 3 is channel 1, frame 1, stored at 101.
    samples[static_cast<std::size_t>((i % count) * frames + i / count)] = value;
  }

  sample_rate = static_cast<double>(format.sample_rate);
  channels = format.channels;
  return samples;
}

} // namespace detail
} // namespace zyl
