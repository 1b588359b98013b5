// The composite models' process allocates, frees and locks nothing, also in
// the block that takes over a size change.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "model/slimmable.h"
#include "support/alloc_counter.h"
#include "support/composite_models.h"
#include "support/lock_counter.h"

namespace
{
using json = nlohmann::json;
using zyl_test::small_wavenet;

// Marks the first layer of a small WaveNet as slimmable with the uniform channel-slicing method,
// so the model can be given a size.
json slimmable_json(unsigned seed)
{
  json model = small_wavenet(seed, 1, 1, std::nullopt, 4).model_json();
  model["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};
  return model;
}

TEST(CompositesRealtime, ProcessAllocatesFreesAndLocksNothing)
{
  if (!zyl_test::allocation_counting_available() || !zyl_test::lock_counting_available())
    GTEST_SKIP() << "allocation or lock counting is not available in this build";
  const json a = small_wavenet(1).model_json();
  const json b = small_wavenet(2).model_json();
  struct Case
  {
    const char* name;
    json model;
    double size; // passed to SetSlimmableSize before the counted blocks; < 0 for none
  };
  // The chain nests a container and a slimmable model inside a sequential model.
  const Case cases[] = {
    {"chain", zyl_test::sequential_json({a, zyl_test::container_json({{0.5, a}, {1.0, b}}), slimmable_json(3)}), -1},
    {"container", zyl_test::container_json({{0.5, a}, {1.0, b}}), -1},
    {"container after a size change", zyl_test::container_json({{0.5, a}, {1.0, b}}), 0.2},
    {"slimmable", slimmable_json(4), -1},
    {"slimmable taking over a size change", slimmable_json(4), 0.3},
  };
  constexpr int kMax = 256;
  std::vector<double> in(kMax, 0.25), out(kMax, 0.0);
  double* ip = in.data();
  double* op = out.data();
  for (const Case& row : cases)
  {
    SCOPED_TRACE(row.name);
    auto model = zyl_test::load_model_file(row.model, true);
    // All sizing happens here, before the counters open. A size set next is requested outside the
    // count, so the block that takes it over is counted.
    model->Reset(48000.0, kMax);
    if (row.size >= 0)
      dynamic_cast<zyl::SlimmableModel&>(*model).SetSlimmableSize(row.size);
    zyl_test::ScopedAllocationCounter allocations;
    zyl_test::ScopedLockCounter locks;
    // Block lengths cover the maximum, a single frame, an odd length, zero and one short of the
    // maximum.
    for (int n : {kMax, 1, 17, 0, kMax - 1})
      model->process(&ip, &op, n);
    EXPECT_EQ(allocations.count(), 0);
    EXPECT_EQ(allocations.frees(), 0);
    EXPECT_EQ(locks.count(), 0);
  }
}

} // namespace
