#pragma once
// RIFF/WAVE files byte by byte, in every format a WAV reader meets: integer
// PCM of 8 to 32 bits, 32- and 64-bit IEEE float, the plain and the extensible
// format chunk, any channel count, extra chunks before, between and after the
// "fmt " and "data" chunks (odd lengths padded), so tests and fuzz seeds can
// make good files and deliberately broken ones from the same pieces.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace zyl_builders
{
namespace wav
{

enum : std::uint16_t
{
  kPcm = 1,
  kFloat = 3,
  kExtensible = 0xFFFE
};

struct Format
{
  int channels = 1;
  std::uint32_t sample_rate = 48000;
  // Container bits per sample: 8, 16, 24 or 32 for PCM; 32 or 64 for float.
  int bits = 16;
  bool is_float = false;
  // The extensible format chunk (40 bytes) with the standard sub-format GUID.
  bool extensible = false;
  // Valid bits of the extensible form; 0 writes the container bits.
  int valid_bits = 0;
};

inline void put_u16(std::string& out, std::uint32_t v)
{
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put_u32(std::string& out, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One chunk: its id, length and data, and a pad byte after odd data (not
// counted in the length).
inline std::string chunk(const std::string& id, const std::string& data)
{
  std::string out = id.substr(0, 4);
  out.resize(4, ' ');
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  out += data;
  if (data.size() % 2 != 0)
    out.push_back('\0');
  return out;
}

// The "fmt " chunk's data: 16 bytes, or 40 for the extensible form.
inline std::string format_data(const Format& f)
{
  const std::uint32_t block = static_cast<std::uint32_t>(f.channels * (f.bits / 8));
  std::string out;
  put_u16(out, f.extensible ? kExtensible : (f.is_float ? kFloat : kPcm));
  put_u16(out, static_cast<std::uint32_t>(f.channels));
  put_u32(out, f.sample_rate);
  put_u32(out, f.sample_rate * block);
  put_u16(out, block);
  put_u16(out, static_cast<std::uint32_t>(f.bits));
  if (f.extensible)
  {
    put_u16(out, 22);
    put_u16(out, static_cast<std::uint32_t>(f.valid_bits > 0 ? f.valid_bits : f.bits));
    put_u32(out, f.channels == 2 ? 3u : 4u); // front left and right, or front centre
    put_u32(out, f.is_float ? kFloat : kPcm);
    static const unsigned char kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                                0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.append(reinterpret_cast<const char*>(kGuidTail), sizeof(kGuidTail));
  }
  return out;
}

// Interleaved samples in the format's encoding. PCM: the sample times
// 2^(bits - 1), rounded and clamped to the integer range (8-bit PCM is
// unsigned, offset by 128); float: the value itself.
inline std::string sample_data(const Format& f, const std::vector<float>& interleaved)
{
  std::string out;
  const int bytes = f.bits / 8;
  out.reserve(interleaved.size() * static_cast<std::size_t>(bytes));
  for (float s : interleaved)
  {
    if (f.is_float && f.bits == 64)
    {
      const double d = s;
      std::uint64_t raw;
      std::memcpy(&raw, &d, sizeof(raw));
      put_u32(out, static_cast<std::uint32_t>(raw & 0xFFFFFFFFu));
      put_u32(out, static_cast<std::uint32_t>(raw >> 32));
      continue;
    }
    if (f.is_float)
    {
      std::uint32_t raw;
      std::memcpy(&raw, &s, sizeof(raw));
      put_u32(out, raw);
      continue;
    }
    const double scale = std::ldexp(1.0, f.bits - 1);
    double v = std::nearbyint(static_cast<double>(s) * scale);
    v = v < -scale ? -scale : (v > scale - 1.0 ? scale - 1.0 : v);
    std::int64_t value = static_cast<std::int64_t>(v);
    if (f.bits == 8)
      value += 128;
    const std::uint64_t raw = static_cast<std::uint64_t>(value);
    for (int b = 0; b < bytes; ++b)
      out.push_back(static_cast<char>((raw >> (8 * b)) & 0xFF));
  }
  return out;
}

// "RIFF", the size (4 + every chunk's bytes unless riff_size overrides it),
// "WAVE", and the chunks as given.
inline std::string riff(const std::vector<std::string>& chunks, long long riff_size = -1)
{
  std::string body;
  for (const auto& c : chunks)
    body += c;
  std::string out = "RIFF";
  put_u32(out, riff_size >= 0 ? static_cast<std::uint32_t>(riff_size) : static_cast<std::uint32_t>(4 + body.size()));
  out += "WAVE";
  return out + body;
}

// Extra chunks around the two that matter.
struct Layout
{
  std::vector<std::string> before_format; // whole chunks (see chunk())
  std::vector<std::string> between;
  std::vector<std::string> after_data;
};

// A complete file: the format chunk, then the data chunk, with the layout's
// extra chunks in place.
inline std::string file_bytes(const Format& f, const std::vector<float>& interleaved, const Layout& layout = {})
{
  std::vector<std::string> chunks = layout.before_format;
  chunks.push_back(chunk("fmt ", format_data(f)));
  chunks.insert(chunks.end(), layout.between.begin(), layout.between.end());
  chunks.push_back(chunk("data", sample_data(f, interleaved)));
  chunks.insert(chunks.end(), layout.after_data.begin(), layout.after_data.end());
  return riff(chunks);
}

inline void put_u64(std::string& out, std::uint64_t v)
{
  put_u32(out, static_cast<std::uint32_t>(v));
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
}

// An RF64 file: a 'ds64' chunk with the RIFF and data sizes (the true ones
// unless given), the format chunk, a data chunk whose 32-bit size says "see
// ds64" unless given (a reader that does not take the 'ds64' size steps past
// the data by it), and any whole chunks after it.
inline std::string rf64_file(const Format& f, const std::string& samples, const std::string& after = {},
                             std::uint64_t riff_size = 0, std::uint64_t data_size = 0,
                             std::uint32_t data_chunk_size = 0xFFFFFFFFu)
{
  const std::string format = chunk("fmt ", format_data(f));
  const std::uint64_t size = 4 + 36 + format.size() + 8 + samples.size() + (samples.size() & 1) + after.size();
  std::string out = "RF64";
  put_u32(out, 0xFFFFFFFFu);
  out += "WAVEds64";
  put_u32(out, 28);
  put_u64(out, riff_size != 0 ? riff_size : size);
  put_u64(out, data_size != 0 ? data_size : samples.size());
  put_u64(out, f.channels * f.bits > 0 ? samples.size() * 8 / static_cast<std::uint64_t>(f.channels * f.bits) : 0);
  put_u32(out, 0);
  out += format + "data";
  put_u32(out, data_chunk_size);
  out += samples;
  if (samples.size() % 2 != 0)
    out.push_back('\0');
  return out + after;
}

// Channels one after the other (channel c is planar[c]) as interleaved frames.
inline std::vector<float> interleave(const std::vector<std::vector<float>>& planar)
{
  std::vector<float> out;
  const std::size_t frames = planar.empty() ? 0 : planar[0].size();
  out.reserve(frames * planar.size());
  for (std::size_t t = 0; t < frames; ++t)
    for (const auto& channel : planar)
      out.push_back(channel[t]);
  return out;
}

} // namespace wav
} // namespace zyl_builders
