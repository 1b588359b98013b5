// Fuzz target: bytes as a cabinet impulse-response file -> every check the
// plug-in's cabinet loader runs (size, the WAV and AIFF chunk walk, header,
// samples) around the framework's readers (WAV, AIFF, FLAC, Ogg Vorbis), over
// the bytes in memory as ImpulseResponseLoader::read runs them once it has
// read the file whole; the convolution engine is left out. A response that
// decodes must be what the engine is promised: one or two channels of finite
// samples, not all zero, at a rate it accepts.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "plugin/CabinetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  cabinet_file::Decoded response;
  const auto reason = cabinet_file::decode(data, size, response);
  if (reason.isNotEmpty())
    return 0;
  const auto& buffer = response.buffer;
  if (buffer.getNumChannels() < 1 || buffer.getNumChannels() > 2 || buffer.getNumSamples() < 1 ||
      !(response.sampleRate > 0.0 && response.sampleRate <= cabinet_file::kMaxRate) ||
      buffer.getNumSamples() > cabinet_file::kMaxSeconds * response.sampleRate)
    std::abort();
  if (cabinet_file::checkSamples(buffer).isNotEmpty())
    std::abort();
  return 0;
}
