#pragma once
// The reader of WAV impulse responses that are loaded as models.

#include <filesystem>
#include <vector>

namespace zyl
{
namespace detail
{

// Reads a RIFF/WAVE file of mono or stereo PCM (16, 24 or 32 bits) or 32-bit
// IEEE float, in the plain or the extensible format. Returns the samples as
// floats, channel after channel (channel c of frame f at c x frames + f), and
// sets sample_rate and channels, which are written only on success. Every
// failure throws std::runtime_error "Could not load WAV impulse response
// [path]: " and the reason. The file is read whole first (read_file_bytes, at
// most kMaxWavFileBytes) and decoded from what was read. Sizes from the header
// are checked against that, the chunk count against kMaxChunks and the
// frame count against kMaxLinearTaps (model/model_limits.h) before anything is
// allocated; the rate must lie within kMinLinearSampleRate to
// kMaxLinearSampleRate.
std::vector<float> load_wav_ir(const std::filesystem::path& path, double& sample_rate, int& channels);

} // namespace detail
} // namespace zyl
