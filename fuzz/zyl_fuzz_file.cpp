// Fuzz target: bytes -> a model file on disk -> the path form of get_dsp, so
// that file validation runs first, as for every file a user opens. A model that
// loads is reset and runs one block.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "fuzz/harness.h"
#include "model/get_dsp.h"

namespace
{
// One file name per process (libFuzzer's -jobs and -fork run several at once).
// The file exists only while an input runs, so that nothing is left behind
// when libFuzzer ends the process without running exit handlers.
std::filesystem::path gModelFile;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  zyl_fuzz::quiet_standard_error();
  // A file is written per input: in memory where the system offers it, which
  // runs several times faster than a disk-backed temporary folder.
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  const auto base = std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                        ? shm
                        : std::filesystem::temp_directory_path();
  std::string pattern = (base / "zyl-fuzz-XXXXXX").string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    std::abort();
  ::close(fd);
  gModelFile = pattern;
  std::filesystem::remove(gModelFile, ec);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  {
    std::ofstream out(gModelFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
      std::abort();
  }
  std::unique_ptr<zyl::DSP> model;
  try
  {
    model = zyl::get_dsp(gModelFile);
  }
  catch (const std::exception&)
  {
  }
  std::error_code ignored;
  std::filesystem::remove(gModelFile, ignored);
  if (model)
    zyl_fuzz::run_loaded_model(*model);
  return 0;
}
