/*
 * Supplies the steps every fuzz target shares. InputFile, built once, writes each input's bytes to
 * one per-process file, loads them with get_dsp and deletes the file. A refusal whose text is not
 * UTF-8 aborts the run. run_loaded_model then takes a model that load returned (not null), resets
 * it and plays one or two blocks of noise.
 */
#include "fuzz/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "model/get_dsp.h"
#include "model/message_excerpt.h"
#include "model/slimmable.h"

namespace zyl_fuzz
{
namespace
{
class NullBuffer : public std::streambuf
{
protected:
  // Accepts every character without storing it, so std::cerr output vanishes; not_eof keeps even
  // an EOF argument from reading as a failure.
  int overflow(int c) override { return traits_type::not_eof(c); }
};
} // namespace

void abort_unless_well_formed(const std::exception& refusal)
{
  if (!zyl::is_well_formed_utf8(refusal.what()))
    std::abort();
}

void quiet_standard_error()
{
  // Static, so the buffer outlives every later write to std::cerr.
  static NullBuffer sink;
  std::cerr.rdbuf(&sink);
}

InputFile::InputFile(const char* suffix)
{
  // In memory runs several times faster than a disk-backed temporary folder.
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  const auto base = std::filesystem::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0
                        ? shm
                        : std::filesystem::temp_directory_path();
  const std::string suffix_text = suffix;
  std::string pattern = (base / "zyl-fuzz-XXXXXX").string() + suffix_text;
  // mkstemps fills the six X's in place, leaving the suffix's characters after them untouched.
  const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix_text.size()));
  if (fd < 0)
    std::abort();
  ::close(fd);
  path_ = pattern;
  // The file only reserves a unique name per process; it is absent until load writes it.
  std::filesystem::remove(path_, ec);
}

std::unique_ptr<zyl::DSP> InputFile::load(const std::uint8_t* data, std::size_t size) const
{
  {
    // The inner scope closes the stream, flushing the bytes before get_dsp opens the path.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
      std::abort();
  }
  std::unique_ptr<zyl::DSP> model;
  try
  {
    model = zyl::get_dsp(path_);
  }
  catch (const std::exception& e)
  {
    // A refusal with well-formed text is an expected outcome, and model stays null.
    abort_unless_well_formed(e);
  }
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  return model;
}

void run_loaded_model(zyl::DSP& model)
{
  try
  {
    model.Reset(kSampleRate, kBlockSize);
  }
  catch (const std::exception&)
  {
    return;
  }

  std::vector<std::vector<double>> inputs(static_cast<std::size_t>(model.in_channels), std::vector<double>(kBlockSize));
  std::vector<std::vector<double>> outputs(static_cast<std::size_t>(model.out_channels),
                                           std::vector<double>(kBlockSize, 0.0));
  std::uint32_t state = 0x2545F491u;
  for (auto& channel : inputs)
    for (double& sample : channel)
    {
      // Linear congruential step from a fixed seed, so every run feeds identical noise.
      state = state * 1664525u + 1013904223u;
      // The top 24 bits divided by 2^23 span [0, 2), so samples lie in [-1, 1); for example,
      // state>>8 = 2^23 gives 0.0.
      sample = static_cast<double>(state >> 8) / static_cast<double>(1u << 23) - 1.0;
    }
  std::vector<double*> inputPointers;
  std::vector<double*> outputPointers;
  for (auto& channel : inputs)
    inputPointers.push_back(channel.data());
  for (auto& channel : outputs)
    outputPointers.push_back(channel.data());

  model.process(inputPointers.data(), outputPointers.data(), kBlockSize);

  // A model that can run smaller is cut to its smallest size and plays it.
  if (auto* slimmable = dynamic_cast<zyl::SlimmableModel*>(&model))
  {
    try
    {
      // A throwing resize ends the run the same way a throwing Reset does.
      slimmable->SetSlimmableSize(0.0);
    }
    catch (const std::exception&)
    {
      return;
    }
    model.process(inputPointers.data(), outputPointers.data(), kBlockSize);
  }
}

} // namespace zyl_fuzz
