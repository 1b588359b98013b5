// Fuzz target: bytes -> a file on disk -> the path form of get_dsp, as for
// every file a user opens: a model file (validation first), or, built with
// ZYL_FUZZ_FILE_SUFFIX ".wav", an impulse response (the WAV reader, then the
// Linear model). A model that loads is reset and runs one block.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/harness.h"

#ifndef ZYL_FUZZ_FILE_SUFFIX
#define ZYL_FUZZ_FILE_SUFFIX ".zyl"
#endif

namespace
{
std::unique_ptr<zyl_fuzz::InputFile> gFile;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zyl_fuzz::quiet_standard_error();
  gFile = std::make_unique<zyl_fuzz::InputFile>(ZYL_FUZZ_FILE_SUFFIX);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  if (auto model = gFile->load(data, size))
    zyl_fuzz::run_loaded_model(*model);
  return 0;
}
