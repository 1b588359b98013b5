// Size changes from two threads while a third plays blocks, for the slimmable
// WaveNet and the container. Built with ThreadSanitizer, which fails the test
// on any data race; the blocks are counted, never timed.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "model/slimmable.h"
#include "support/composite_models.h"

namespace
{
using json = nlohmann::json;
using zyl_test::small_wavenet;

constexpr int kBlocks = 3000;
constexpr int kBlockSize = 32;

// Plays kBlocks blocks on this thread while two others change the size, each
// walking its own sequence of sizes; returns whether every sample was finite.
bool play_while_two_threads_resize(zyl::DSP& model, zyl::SlimmableModel& sizes)
{
  std::atomic<bool> playing{true};
  const auto resize = [&](std::vector<double> sequence) {
    for (std::size_t i = 0; playing.load(std::memory_order_relaxed); ++i)
    {
      sizes.SetSlimmableSize(sequence[i % sequence.size()]);
      std::this_thread::yield();
    }
  };
  std::thread first(resize, std::vector<double>{0.0, 0.4, 1.0, 0.7});
  std::thread second(resize, std::vector<double>{0.9, 0.1, 0.6, 0.3, 2.0});

  std::vector<double> in(kBlockSize), out(kBlockSize, 0.0);
  double* ip = in.data();
  double* op = out.data();
  bool finite = true;
  for (int block = 0; block < kBlocks; ++block)
  {
    for (int t = 0; t < kBlockSize; ++t)
      in[static_cast<std::size_t>(t)] = 0.5 * std::sin(0.01 * (block * kBlockSize + t));
    model.process(&ip, &op, kBlockSize);
    for (double v : out)
      finite = finite && std::isfinite(v);
  }
  playing.store(false);
  first.join();
  second.join();
  return finite;
}

TEST(SizeChangeThreads, SlimmableWavenet)
{
  json file = small_wavenet(1, 1, 1, std::nullopt, 6).model_json();
  file["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                              {"kwargs", {{"allowed_channels", {2, 4, 6}}}}};
  auto model = zyl_test::load_model_file(file);
  model->Reset(48000.0, kBlockSize);
  EXPECT_TRUE(play_while_two_threads_resize(*model, dynamic_cast<zyl::SlimmableModel&>(*model)));
}

TEST(SizeChangeThreads, Container)
{
  auto model = zyl_test::load_model_file(zyl_test::container_json(
    {{0.25, small_wavenet(1).model_json()}, {0.5, small_wavenet(2).model_json()}, {1.0, small_wavenet(3).model_json()}}));
  model->Reset(48000.0, kBlockSize);
  EXPECT_TRUE(play_while_two_threads_resize(*model, dynamic_cast<zyl::SlimmableModel&>(*model)));
}

} // namespace
