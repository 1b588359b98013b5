#pragma once
// Test helper: WAV files on disk from the shared WAV builder (builders/wav.h),
// which also makes deliberately odd files.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "builders/wav.h"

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
  if (spec.bitsPerSample != 16 && spec.bitsPerSample != 32)
    throw std::invalid_argument("wavBytes: 16 or 32 bits only");
  zyl_builders::wav::Format format;
  format.channels = spec.channels;
  format.sample_rate = spec.sampleRate;
  format.bits = spec.bitsPerSample;
  format.is_float = spec.bitsPerSample == 32;
  return zyl_builders::wav::file_bytes(format, interleaved);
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
