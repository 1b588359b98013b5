#pragma once
// Test helper: writes RIFF/WAVE files byte by byte, so tests can make both good
// files and deliberately odd ones.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zyl_test
{

struct WavSpec
{
  int channels = 1;
  std::uint32_t sampleRate = 48000;
  // 16 (integer PCM) or 32 (IEEE float).
  int bitsPerSample = 16;
};

// Samples are interleaved, in [-1, 1] for 16-bit files.
inline std::string wavBytes(const WavSpec& spec, const std::vector<float>& interleaved)
{
  const bool isFloat = spec.bitsPerSample == 32;
  if (!isFloat && spec.bitsPerSample != 16)
    throw std::invalid_argument("wavBytes: 16 or 32 bits only");
  const std::uint32_t bytesPerSample = static_cast<std::uint32_t>(spec.bitsPerSample / 8);
  const std::uint32_t dataSize = static_cast<std::uint32_t>(interleaved.size()) * bytesPerSample;

  std::string out;
  const auto u32 = [&out](std::uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const auto u16 = [&out](std::uint32_t v)
  {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  out += "RIFF";
  u32(36 + dataSize);
  out += "WAVEfmt ";
  u32(16);
  u16(isFloat ? 3 : 1);
  u16(static_cast<std::uint32_t>(spec.channels));
  u32(spec.sampleRate);
  u32(spec.sampleRate * static_cast<std::uint32_t>(spec.channels) * bytesPerSample);
  u16(static_cast<std::uint32_t>(spec.channels) * bytesPerSample);
  u16(static_cast<std::uint32_t>(spec.bitsPerSample));
  out += "data";
  u32(dataSize);
  for (float s : interleaved)
  {
    if (isFloat)
    {
      std::uint32_t bits;
      std::memcpy(&bits, &s, sizeof(bits));
      u32(bits);
    }
    else
    {
      const float clamped = s < -1.0f ? -1.0f : (s > 1.0f ? 1.0f : s);
      u16(static_cast<std::uint32_t>(static_cast<std::int16_t>(clamped * 32767.0f)) & 0xFFFF);
    }
  }
  return out;
}

inline void writeWav(const std::filesystem::path& file, const WavSpec& spec, const std::vector<float>& interleaved)
{
  std::ofstream stream(file, std::ios::binary);
  const auto bytes = wavBytes(spec, interleaved);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream)
    throw std::runtime_error("writeWav: cannot write " + file.string());
}

} // namespace zyl_test
