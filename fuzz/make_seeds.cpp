// Writes the seed corpus into the folder given as the only argument, and checks
// every seed against the runtime: a seed meant to load must load through both
// the path form and the JSON form of get_dsp (and run a block), a near-miss
// must fail through both. A mismatch fails the build.

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/seeds.h"
#include "model/get_dsp.h"
#include "model/zyl_file.h"

namespace
{
// The error text, or empty when the seed loaded.
std::string load_error_via_path(const std::filesystem::path& file)
{
  try
  {
    auto model = zyl::get_dsp(file);
    zyl_fuzz::run_loaded_model(*model);
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what()[0] ? e.what() : "(empty message)";
  }
}

std::string load_error_via_json(const std::string& contents)
{
  try
  {
    std::istringstream stream(contents);
    auto model = zyl::get_dsp(zyl::parse_json_value(stream));
    zyl_fuzz::run_loaded_model(*model);
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what()[0] ? e.what() : "(empty message)";
  }
}
} // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::cerr << "usage: zyl_fuzz_seeds <output folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  std::ostream report(std::cerr.rdbuf());
  zyl_fuzz::quiet_standard_error();

  int failures = 0;
  const auto seeds = zyl_fuzz::all_seeds();
  for (const auto& seed : seeds)
  {
    const auto file = folder / seed.name;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << seed.contents;
    }
    for (const auto& error : {load_error_via_path(file), load_error_via_json(seed.contents)})
    {
      if (seed.loads && !error.empty())
      {
        report << "seed " << seed.name << " should load but fails: " << error << "\n";
        ++failures;
      }
      else if (!seed.loads && error.empty())
      {
        report << "seed " << seed.name << " should be refused but loads\n";
        ++failures;
      }
    }
  }
  if (failures != 0)
    return 1;
  report << "wrote " << seeds.size() << " seeds to " << folder.string() << "\n";
  return 0;
}
