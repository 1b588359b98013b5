#pragma once
// The seed corpus: model files of every form the runtime reads, small and large,
// and near-misses that must be refused. Generated from code so that the seeds
// follow the runtime's architectures as they are added.

#include <string>
#include <vector>

namespace zyl_fuzz
{

struct Seed
{
  std::string name;     // file name in the corpus folder
  std::string contents; // the file's bytes
  bool loads;           // whether get_dsp must build a model from it
  // A model at a work bound: its prewarm takes a fraction of a second in an
  // optimised build and a minute under the fuzz build's instrumentation, so
  // only its construction is checked, and it stays out of the corpus, whose
  // every input must run in milliseconds. The runtime's tests play it.
  bool heavy = false;
};

// Seeds for every registered architecture, plus file-level ones.
std::vector<Seed> all_seeds();

} // namespace zyl_fuzz
