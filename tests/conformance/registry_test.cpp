// The registry holds exactly the architectures the build promises
// (ZYL_ARCHITECTURES in model/CMakeLists.txt), and the conformance table plays
// every one of them. A unit left out of the build, or an architecture without
// rows, fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "conformance/models.h"
#include "model/get_dsp.h"

namespace
{

std::vector<std::string> promised_architectures()
{
  std::vector<std::string> names;
  std::istringstream list(ZYL_ARCHITECTURES);
  for (std::string name; std::getline(list, name, ',');)
    names.push_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Registry, HoldsExactlyThePromisedArchitectures)
{
  EXPECT_EQ(zyl::ConfigParserRegistry::instance().architectures(), promised_architectures());
}

TEST(Registry, EveryArchitectureHasConformanceRows)
{
  std::set<std::string> played;
  for (const auto& row : zyl_conformance::model_rows())
  {
    const std::string contents = row.contents();
    // WAV files are played by the "Linear" architecture.
    if (std::string(row.extension) == ".wav")
      played.insert("Linear");
    else
      played.insert(nlohmann::json::parse(contents).at("architecture").get<std::string>());
  }
  for (const auto& name : zyl::ConfigParserRegistry::instance().architectures())
    EXPECT_EQ(played.count(name), 1u) << name << " has no row in tests/conformance/models.cpp";
}

} // namespace
