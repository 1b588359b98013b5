#pragma once
// The table of models that the conformance suite plays: one row per model
// file, every architecture the runtime builds. A new architecture joins by
// adding its rows to models.cpp (from its builder in builders/) and its name to
// ZYL_ARCHITECTURES in model/CMakeLists.txt.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace zyl_conformance
{

// How far the output may depend on how the same signal is cut into blocks.
enum class BlockSplit
{
  // Bit for bit the same at every block size.
  Exact,
  // Within single-precision rounding (the architecture sums in another order
  // at some block sizes, as an FFT convolution does).
  Rounding
};

struct ModelRow
{
  // The test name: letters, digits and underscores.
  std::string name;
  // The file's bytes; written to a file named "model" + extension and loaded
  // through the path form of zyl::get_dsp.
  std::function<std::string()> contents;
  BlockSplit split = BlockSplit::Exact;
  const char* extension = ".zyl";
  // How close a model fed its prewarm count of silence must come to one fed
  // far more: 0 when its state is exactly settled by then (finite memory, as a
  // WaveNet's), else the largest difference its decaying state may leave.
  double settle_tolerance = 0.0;
  // Skipped in the sanitizer builds, which run about ten times slower: a model
  // that runs the same code as smaller rows, many times over.
  bool large = false;
};

const std::vector<ModelRow>& model_rows();

// How the test framework names a row in its messages.
inline void PrintTo(const ModelRow& row, std::ostream* out)
{
  *out << row.name;
}

} // namespace zyl_conformance
