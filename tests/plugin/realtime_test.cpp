#include "plugin_support.h"

#include <cmath>
#include <thread>

#include "support/alloc_counter.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::ProcessorFixture;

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
  for (int block = 0; block < 100; ++block)
  {
    for (int i = 0; i < 256; ++i)
      buffer.setSample(0, i, 0.1f * std::sin(0.05f * static_cast<float>(block * 256 + i)));
    buffer.copyFrom(1, 0, buffer, 0, 0, 256);
    {
      zyl_test::ScopedAllocationCounter counter;
      processor->processBlock(buffer, midi);
      allocations += counter.count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(allocations, 0);
}

} // namespace
