#include "plugin_support.h"

#include "builders/wavenet.h"

#include <cmath>
#include <functional>
#include <thread>

#include "support/alloc_counter.h"
#include "support/lock_counter.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::ProcessorFixture;
using plugin_test::setParameter;

// The standard-size WaveNet (builders/wavenet.h), whose layers run the
// vectorised product kernels.
nlohmann::json standard_wavenet()
{
  return zyl_builders::wavenet::standard_model_file();
}

// The block that takes a new impulse response over, and the blocks after it,
// allocate nothing on the audio thread: the response was decoded on the
// loading thread and only moves.
TEST_F(ProcessorFixture, ProcessBlockAllocatesNothingWithModelAndImpulseResponse)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  ASSERT_TRUE(processor->loadModel(writeModel("half.zyl", 0.5f)));
  processor->prepareToPlay(48000.0, 256);
  std::vector<float> ir(512, 0.0f);
  ir[0] = 1.0f;
  ir[300] = 0.25f;
  zyl_test::writeWav(dir.path() / "cab.wav", {}, ir);

  juce::AudioBuffer<float> buffer(2, 256);
  juce::MidiBuffer midi;
  buffer.clear();
  processor->processBlock(buffer, midi);

  ASSERT_TRUE(processor->loadIR(file("cab.wav")));
  long allocations = 0;
  long frees = 0;
  for (int block = 0; block < 100; ++block)
  {
    for (int i = 0; i < 256; ++i)
      buffer.setSample(0, i, 0.1f * std::sin(0.05f * static_cast<float>(block * 256 + i)));
    buffer.copyFrom(1, 0, buffer, 0, 0, 256);
    {
      zyl_test::ScopedAllocationCounter counter;
      processor->processBlock(buffer, midi);
      allocations += counter.count();
      frees += counter.frees();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
}

// The whole chain while every knob moves, the tuner and the cabinet switch
// and the host sends blocks longer than it announced: no allocation, and no lock
// but the one inside the atomic load of the model, once per block. That lock is
// told apart by its address: the C++ library keeps the mutex of an atomic
// shared-pointer operation in a table indexed by the pointer's address, so a
// load of the processor's model pointer on the test thread takes the same one.
class FullChainRealtimeTest : public ProcessorFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(FullChainRealtimeTest, AllocatesNothingAndTakesOnlyTheModelLock)
{
  if (!zyl_test::allocation_counting_available() || !zyl_test::lock_counting_available())
    GTEST_SKIP() << "allocation or lock counting is not available in this build";
  {
    // The counter sees the locks of the C++ library, and tells them apart.
    std::mutex probe;
    std::mutex other;
    zyl_test::ScopedLockCounter counter(probe.native_handle());
    probe.lock();
    probe.unlock();
    other.lock();
    other.unlock();
    ASSERT_EQ(counter.count(), 2);
    ASSERT_EQ(counter.others(), 1);
    ASSERT_EQ(counter.first_lock(), probe.native_handle());
  }

  const std::string model = GetParam();
  juce::File modelFile;
  if (model == "test")
    modelFile = writeModel("half.zyl", 0.5f);
  else if (model == "standard")
    modelFile = writeText("standard.zyl", standard_wavenet().dump());
  else
    modelFile = juce::File(ZYL_EXAMPLES_DIR "/" + model);
  ASSERT_TRUE(processor->loadModel(modelFile)) << processor->getLoadState().lastError;

  const void* modelLock = nullptr;
  {
    zyl_test::ScopedLockCounter probe;
    const auto loaded = std::atomic_load(&processor->loadedModel);
    ASSERT_EQ(probe.count(), 1);
    modelLock = probe.first_lock();
  }
  std::vector<float> ir(2048, 0.0f);
  for (size_t i = 0; i < ir.size(); ++i)
    ir[i] = std::exp(-0.005f * static_cast<float>(i)) * ((i * 7919) % 13 < 6 ? 1.0f : -1.0f);
  zyl_test::writeWav(dir.path() / "cab.wav", {}, ir);
  ASSERT_TRUE(processor->loadIR(file("cab.wav")));
  processor->prepareToPlay(48000.0, 256);

  juce::MidiBuffer midi;
  const char* const bands[] = {"bass", "mid", "treble", "presence"};
  long allocations = 0;
  long frees = 0;
  long locks = 0;
  long otherLocks = 0;
  int blocks = 0;
  for (int block = 0; block < 200; ++block)
  {
    const int n = block % 5 == 3 ? 700 : (block % 7 == 2 ? 1 : 256);
    setParameter(*processor, bands[block % 4], static_cast<float>((block * 37) % 31 - 15));
    setParameter(*processor, "gate", -80.0f + static_cast<float>((block * 13) % 68));
    setParameter(*processor, "input", static_cast<float>((block * 11) % 49 - 24));
    setParameter(*processor, "output", static_cast<float>((block * 5) % 49 - 24));
    setParameter(*processor, "tunerOn", block % 20 < 3 ? 1.0f : 0.0f);
    setParameter(*processor, "cabOn", block % 30 < 25 ? 1.0f : 0.0f);
    juce::AudioBuffer<float> buffer(2, n);
    for (int i = 0; i < n; ++i)
    {
      const float x = (block % 10 < 7 ? 0.2f : 0.0002f) * std::sin(0.031f * static_cast<float>(block * 256 + i));
      buffer.setSample(0, i, x);
      buffer.setSample(1, i, -x);
    }
    {
      zyl_test::ScopedAllocationCounter allocationCounter;
      zyl_test::ScopedLockCounter lockCounter(modelLock);
      processor->processBlock(buffer, midi);
      allocations += allocationCounter.count();
      frees += allocationCounter.frees();
      locks += lockCounter.count();
      otherLocks += lockCounter.others();
    }
    ++blocks;
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(std::isfinite(buffer.getSample(0, i)));
    if (block % 10 == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(locks, blocks);
  EXPECT_EQ(otherLocks, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, FullChainRealtimeTest, ::testing::Values("test", "overdrive.zyl", "standard"),
                         [](const auto& info)
                         {
                           const std::string name = info.param;
                           return name == "test" ? std::string("TestModel")
                                                 : name == "standard" ? std::string("StandardWaveNet")
                                                                      : std::string("Overdrive");
                         });

// Where a model that a running block still holds is freed once it has left
// play: by the next thing on another thread that looks, never by the block.
// Heap use of silent blocks through the processor on the calling thread.
struct HeapUse
{
  long allocations = -1;
  long frees = -1;
};

HeapUse silentBlocks(ZYLPlayerProcessor& processor, int frames, int blocks)
{
  juce::AudioBuffer<float> buffer(2, frames);
  juce::MidiBuffer midi;
  buffer.clear();
  zyl_test::ScopedAllocationCounter counter;
  for (int i = 0; i < blocks; ++i)
    processor.processBlock(buffer, midi);
  return {counter.count(), counter.frees()};
}

class ModelLeftByABlockTest;

struct ReclaimCase
{
  const char* name;
  std::function<void(ModelLeftByABlockTest&)> reclaim;
};

void PrintTo(const ReclaimCase& c, std::ostream* os)
{
  *os << c.name;
}

class ModelLeftByABlockTest : public ProcessorFixture, public ::testing::WithParamInterface<ReclaimCase>
{
public:
  using ProcessorFixture::processor;
  using ProcessorFixture::writeModel;
};

// A load publishes while a block is inside the previous model's process (held
// there by the test): the block runs on with its own reference and drops it
// at its end, which frees nothing on the audio thread.
TEST_P(ModelLeftByABlockTest, IsFreedOffTheAudioThread)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  plugin_test::modelLifetimes.reset();
  ASSERT_TRUE(processor->loadModel(writeModel("held.zyl", 0.5f, {{"tag", 0}, {"gate_process", true}})));
  processor->prepareToPlay(48000.0, 256);

  auto& gate = plugin_test::ResetGate::forProcess();
  gate.arm();
  HeapUse block;
  std::thread audio([&] { block = silentBlocks(*processor, 256, 1); });
  gate.waitUntilEntered();
  const bool loaded = processor->loadModel(writeModel("next.zyl", 1.0f, {{"tag", 1}}));
  gate.release();
  audio.join();
  ASSERT_TRUE(loaded);

  EXPECT_EQ(block.allocations, 0);
  EXPECT_EQ(block.frees, 0);
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[0], 0) << "freed at the end of the block";
  GetParam().reclaim(*this);
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(plugin_test::modelLifetimes.destroyedOn[0].load(), std::this_thread::get_id());
}

INSTANTIATE_TEST_SUITE_P(
  Reclaims, ModelLeftByABlockTest,
  ::testing::Values(ReclaimCase{"NextLoad", [](ModelLeftByABlockTest& t)
                                { ASSERT_TRUE(t.processor->loadModel(t.writeModel("third.zyl", 1.0f))); }},
                    ReclaimCase{"ClearModel", [](ModelLeftByABlockTest& t) { t.processor->clearModel(); }},
                    ReclaimCase{"ReleaseResources", [](ModelLeftByABlockTest& t) { t.processor->releaseResources(); }},
                    ReclaimCase{"Destruction", [](ModelLeftByABlockTest& t) { t.processor.reset(); }}),
  [](const auto& info) { return std::string(info.param.name); });

// A model that throws in process leaves play on the audio thread, but is not
// freed there: that block frees only what the exception itself allocated, and
// the blocks after it allocate and free nothing.
TEST_F(ProcessorFixture, ModelThrowingInProcessIsFreedOffTheAudioThread)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  plugin_test::modelLifetimes.reset();
  ASSERT_TRUE(
    processor->loadModel(writeModel("throws.zyl", 1.0f,
                                    plugin_test::faultyInPlay(
                                      {{"tag", 0}, {"throw_in_process", true}, {"throw_int", true}}))));
  processor->prepareToPlay(48000.0, 128);

  HeapUse failing;
  HeapUse later;
  std::thread audio(
    [&]
    {
      failing = silentBlocks(*processor, 128, 1);
      later = silentBlocks(*processor, 128, 10);
    });
  audio.join();

  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().lastError, "The model failed while processing audio.");
  EXPECT_EQ(failing.frees, failing.allocations);
  EXPECT_EQ(later.allocations, 0);
  EXPECT_EQ(later.frees, 0);
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[0], 0) << "freed on the audio thread";
  processor->releaseResources();
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(plugin_test::modelLifetimes.destroyedOn[0].load(), std::this_thread::get_id());
}

// The pitch analysis runs beside the audio thread without a lock of its own.
TEST_F(ProcessorFixture, PitchAnalysisBesideTheAudioThreadTakesNoLockThere)
{
  if (!zyl_test::lock_counting_available())
    GTEST_SKIP() << "lock counting is not available in this build";
  processor->prepareToPlay(48000.0, 64);
  std::atomic<bool> done{false};
  std::atomic<long> audioLocks{0};
  std::atomic<int> audioBlocks{0};
  std::thread audio(
    [&]
    {
      juce::MidiBuffer midi;
      juce::AudioBuffer<float> buffer(2, 64);
      int t = 0;
      while (!done)
      {
        for (int i = 0; i < 64; ++i, ++t)
        {
          const float x = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(t) / 48000.0f);
          buffer.setSample(0, i, x);
          buffer.setSample(1, i, x);
        }
        zyl_test::ScopedLockCounter counter;
        processor->processBlock(buffer, midi);
        audioLocks += counter.count();
        ++audioBlocks;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  while (audioBlocks < 200)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int i = 0; i < 50; ++i)
    processor->analysePitchHz();
  done = true;
  audio.join();
  EXPECT_EQ(audioLocks.load(), static_cast<long>(audioBlocks.load()));
}

} // namespace
