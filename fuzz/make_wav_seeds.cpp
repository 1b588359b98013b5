// Writes the WAV seed corpus (every form the reader accepts and one file per
// reason it refuses one, from builders/wav_cases.h) into a folder, and checks
// each against the loader: an accepted form must load through the path form of
// get_dsp and run a block, a refused one must fail with its reason. A mismatch
// fails the build.
//
// Usage: zyl_fuzz_wav_seeds <seed folder>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "builders/wav_cases.h"
#include "fuzz/harness.h"
#include "model/get_dsp.h"

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::cerr << "usage: zyl_fuzz_wav_seeds <seed folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  int failures = 0;
  for (const auto& c : zyl_builders::wav::reader_cases())
  {
    const auto file = folder / (c.name + ".wav");
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    std::string error;
    try
    {
      auto model = zyl::get_dsp(file);
      zyl_fuzz::run_loaded_model(*model);
    }
    catch (const std::exception& e)
    {
      error = e.what();
    }
    const bool ok = c.reason.empty() ? error.empty()
                                     : error.size() >= c.reason.size() &&
                                         error.compare(error.size() - c.reason.size(), c.reason.size(), c.reason) == 0;
    if (!ok)
    {
      std::cerr << c.name << ": expected " << (c.reason.empty() ? "a model" : c.reason) << ", got "
                << (error.empty() ? "a model" : error) << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
