#include "plugin_support.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "support/wav_file.h"

// Counts heap allocations made by the thread that is inside a counted section.
namespace
{
thread_local bool tCounting = false;
thread_local int tAllocations = 0;

void* countedAlloc(std::size_t size)
{
  if (tCounting)
    ++tAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}

struct CountAllocations
{
  CountAllocations()
  {
    tAllocations = 0;
    tCounting = true;
  }
  ~CountAllocations() { tCounting = false; }
  int count() const { return tAllocations; }
};
} // namespace

void* operator new(std::size_t size)
{
  return countedAlloc(size);
}
void* operator new[](std::size_t size)
{
  return countedAlloc(size);
}
void operator delete(void* p) noexcept
{
  std::free(p);
}
void operator delete[](void* p) noexcept
{
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

namespace
{
using plugin_test::ProcessorFixture;

// The block that takes a new impulse response over, and the blocks after it,
// allocate nothing on the audio thread: the response was decoded on the
// loading thread and only moves.
TEST_F(ProcessorFixture, ProcessBlockAllocatesNothingWithModelAndImpulseResponse)
{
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
  int allocations = 0;
  for (int block = 0; block < 100; ++block)
  {
    for (int i = 0; i < 256; ++i)
      buffer.setSample(0, i, 0.1f * std::sin(0.05f * static_cast<float>(block * 256 + i)));
    buffer.copyFrom(1, 0, buffer, 0, 0, 256);
    {
      CountAllocations counter;
      processor->processBlock(buffer, midi);
      allocations += counter.count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(allocations, 0);
}

} // namespace
