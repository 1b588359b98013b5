#include "fuzz/harness.h"

#include "model/slimmable.h"

#include <exception>
#include <iostream>
#include <streambuf>
#include <vector>

namespace zyl_fuzz
{
namespace
{
class NullBuffer : public std::streambuf
{
protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
};
} // namespace

void quiet_standard_error()
{
  static NullBuffer sink;
  std::cerr.rdbuf(&sink);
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
      state = state * 1664525u + 1013904223u;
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
