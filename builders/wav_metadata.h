#pragma once
// The metadata chunks of WAV and AIFF files, byte by byte: the tables a
// reader parses entry by entry (cue points, sample loops, labels and region
// texts, markers, comments), of any length and deliberately broken, and the
// AIFF chunks around the sound data, so tests and fuzz seeds build the same
// files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "builders/wav.h"

namespace zyl_builders
{
namespace wav
{

inline std::string u32le(std::uint32_t v)
{
  std::string s;
  put_u32(s, v);
  return s;
}

inline std::string u32be(std::uint32_t v)
{
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string u16be(std::uint32_t v)
{
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

inline std::string repeated(const std::string& piece, int count)
{
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// A 'cue ' chunk's data: the count, then `held` 24-byte cue points.
inline std::string cue_points(std::uint32_t count, std::size_t held)
{
  return u32le(count) + std::string(held * 24, '\x01');
}

// A 'smpl' chunk's data: 36 bytes with the loop count at 28, then `held`
// 24-byte loops.
inline std::string sample_loops(std::uint32_t count, std::size_t held)
{
  return std::string(28, '\0') + u32le(count) + u32le(0) + std::string(held * 24, '\x02');
}

// A 'LIST' chunk's data of associated data: "adtl" and whole entries (see chunk()).
inline std::string associated_data(const std::vector<std::string>& entries)
{
  std::string s = "adtl";
  for (const auto& e : entries)
    s += e;
  return s;
}

// A 'LIST' chunk of `count` region texts: a cue id, then a sample length,
// purpose, country, language, dialect and code page of zero, and a text.
inline std::string region_texts(int count)
{
  std::string s = "adtl";
  for (int i = 0; i < count; ++i)
    s += chunk("ltxt", u32le(static_cast<std::uint32_t>(i)) + std::string(16, '\0') + "r");
  return chunk("LIST", s);
}

// A 'LIST' chunk of `count` labels: a cue id and a text.
inline std::string labels(int count)
{
  std::string s = "adtl";
  for (int i = 0; i < count; ++i)
    s += chunk("labl", u32le(static_cast<std::uint32_t>(i)) + "cab");
  return chunk("LIST", s);
}

// A 16-bit mono file of three samples with `around` before its format chunk
// and again between it and the data chunk, and `after` after the data.
inline std::string with_metadata(const std::vector<std::string>& around, const std::vector<std::string>& after)
{
  Layout layout;
  layout.before_format = around;
  layout.between = around;
  layout.after_data = after;
  Format format;
  return file_bytes(format, {0.5f, -0.25f, 0.125f}, layout);
}

} // namespace wav

namespace aiff
{

// One chunk: id, big-endian length (the data's unless `declared` is given),
// data, and a pad byte after odd data.
inline std::string chunk(const std::string& id, const std::string& data, std::uint32_t declared)
{
  std::string s = id + wav::u32be(declared) + data;
  if (s.size() % 2 != 0)
    s.push_back('\0');
  return s;
}

inline std::string chunk(const std::string& id, const std::string& data)
{
  return chunk(id, data, static_cast<std::uint32_t>(data.size()));
}

// A "FORM" of the given type ("AIFF" or "AIFC") and chunks.
inline std::string form(const char* type, const std::string& chunks)
{
  return "FORM" + wav::u32be(4 + static_cast<std::uint32_t>(chunks.size())) + type + chunks;
}

// A 'COMM' chunk: mono frames of `bits` at 48 kHz (an 80-bit extended
// float), and an AIFC compression type after them when given.
inline std::string common(std::uint32_t frames, int bits = 16, const std::string& compression = {})
{
  return chunk("COMM", wav::u16be(1) + wav::u32be(frames) + wav::u16be(static_cast<std::uint32_t>(bits)) +
                         std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10) + compression);
}

// A 'SSND' chunk of sound data at offset 0.
inline std::string sound(const std::string& data)
{
  return chunk("SSND", wav::u32be(0) + wav::u32be(0) + data);
}

inline std::string version(std::uint32_t v)
{
  return chunk("FVER", wav::u32be(v));
}

// A 'MARK' entry: id, position, and a Pascal string padded to even length.
inline std::string marker(const std::string& name)
{
  std::string s = wav::u16be(1) + wav::u32be(0) + static_cast<char>(name.size()) + name;
  if (name.size() % 2 == 0)
    s.push_back('\0');
  return s;
}

inline std::string markers(int count)
{
  return chunk("MARK", wav::u16be(static_cast<std::uint32_t>(count)) + wav::repeated(marker("m"), count));
}

// A 'COMT' chunk of `count` comments: time, marker, length and a text.
inline std::string comments(int count)
{
  const std::string comment = wav::u32be(0) + wav::u16be(0) + wav::u16be(3) + std::string("abc\0", 4);
  return chunk("COMT", wav::u16be(static_cast<std::uint32_t>(count)) + wav::repeated(comment, count));
}

} // namespace aiff
} // namespace zyl_builders
