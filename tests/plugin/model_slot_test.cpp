#include "plugin_support.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "plugin/ModelSlot.h"
#include "support/alloc_counter.h"

namespace juce
{
// One step of the framework's message loop (what its dispatch loop repeats):
// lets the test thread, which plays the message thread, run due timers.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using plugin_test::modelLifetimes;
using plugin_test::TestModel;

std::shared_ptr<zyl::DSP> taggedModel(int tag)
{
  return std::make_shared<TestModel>(nlohmann::json{{"tag", tag}}, 1.0f, 48000.0);
}

class ModelSlotTest : public ::testing::Test
{
protected:
  void SetUp() override { modelLifetimes.reset(); }

  // Runs `whileHeld` on this thread while another thread, playing the audio
  // thread, holds a reference to the model in play; that thread then runs
  // `onAudioThread` and drops its reference. Returns the allocations and
  // frees the audio thread made in those two steps.
  std::pair<long, long> holdOnAudioThread(const std::function<void()>& whileHeld,
                                          const std::function<void(const std::shared_ptr<zyl::DSP>&)>& onAudioThread)
  {
    std::atomic<int> step{0};
    long allocations = 0;
    long frees = 0;
    std::thread audio(
      [&]
      {
        auto held = slot.acquire();
        step = 1;
        while (step != 2)
          std::this_thread::yield();
        zyl_test::ScopedAllocationCounter counter;
        onAudioThread(held);
        held.reset();
        allocations = counter.count();
        frees = counter.frees();
      });
    while (step != 1)
      std::this_thread::yield();
    whileHeld();
    step = 2;
    audio.join();
    return {allocations, frees};
  }

  std::shared_ptr<zyl::DSP> published;
  ModelSlot slot{published};
};

struct LeaveCase
{
  const char* name;
  // Takes the model out of play on this thread, or does nothing.
  std::function<void(ModelSlot&)> leaveHere;
  // Takes it out on the audio thread, with the block's reference, or does nothing.
  std::function<void(ModelSlot&, const std::shared_ptr<zyl::DSP>&)> leaveOnAudioThread;
};

void PrintTo(const LeaveCase& c, std::ostream* os)
{
  *os << c.name;
}

class ModelLeavingPlayTest : public ModelSlotTest, public ::testing::WithParamInterface<LeaveCase>
{
};

// However a model leaves play while a block holds it, the block's reference
// is not the last: dropping it on the audio thread frees nothing, and the
// model dies in the next reclaim, on the thread that runs it.
TEST_P(ModelLeavingPlayTest, IsFreedByReclaimNeverByTheBlock)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocation counting is not available in this build";
  slot.publish(taggedModel(0));

  const auto [allocations, frees] = holdOnAudioThread([&] { GetParam().leaveHere(slot); },
                                                      [&](const auto& held) { GetParam().leaveOnAudioThread(slot, held); });
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(modelLifetimes.destroyed[0], 0);
  EXPECT_EQ(slot.retiredCount(), 1);

  slot.reclaim();
  EXPECT_EQ(modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(modelLifetimes.destroyedOn[0].load(), std::this_thread::get_id());
  EXPECT_EQ(slot.retiredCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
  Ways, ModelLeavingPlayTest,
  ::testing::Values(LeaveCase{"Replaced", [](ModelSlot& s) { s.publish(taggedModel(1)); }, [](auto&, const auto&) {}},
                    LeaveCase{"Cleared", [](ModelSlot& s) { s.publish(nullptr); }, [](auto&, const auto&) {}},
                    LeaveCase{"WithdrawnAfterFailing", [](ModelSlot&) {},
                              [](ModelSlot& s, const std::shared_ptr<zyl::DSP>& held)
                              { ASSERT_TRUE(s.withdraw(held, "failed")); }}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelSlotTest, ReclaimKeepsWhatABlockStillHoldsAndWhatPlays)
{
  slot.publish(taggedModel(0));
  auto held = slot.acquire();
  slot.publish(taggedModel(1));
  slot.reclaim();
  EXPECT_EQ(modelLifetimes.destroyed[0], 0);
  held.reset();
  slot.reclaim();
  EXPECT_EQ(modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(modelLifetimes.destroyed[1], 0);
  EXPECT_EQ(slot.acquire().get(), published.get());
  EXPECT_NE(slot.acquire(), nullptr);
}

TEST_F(ModelSlotTest, ModelNoBlockHoldsIsFreedByThePublishThatReplacesIt)
{
  slot.publish(taggedModel(0));
  slot.publish(taggedModel(1));
  EXPECT_EQ(modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(slot.retiredCount(), 0);
}

// A model set aside is out of play but not retired: reclaim keeps it, and
// bringBack puts the same model in play again; a publish retires it instead.
TEST_F(ModelSlotTest, ModelSetAsideIsKeptUntilItComesBackOrIsReplaced)
{
  slot.publish(taggedModel(0));
  const zyl::DSP* model = slot.acquire().get();
  slot.setAside();
  EXPECT_EQ(slot.acquire(), nullptr);
  EXPECT_TRUE(slot.hasAside());
  slot.reclaim();
  EXPECT_EQ(modelLifetimes.destroyed[0], 0);
  EXPECT_EQ(slot.retiredCount(), 0);
  EXPECT_EQ(slot.asideModel().get(), model);

  slot.bringBack();
  EXPECT_EQ(slot.acquire().get(), model);
  EXPECT_FALSE(slot.hasAside());
  EXPECT_EQ(slot.asideModel(), nullptr);

  slot.setAside();
  slot.publish(taggedModel(1));
  EXPECT_FALSE(slot.hasAside());
  EXPECT_EQ(modelLifetimes.destroyed[0], 1);
  slot.bringBack();
  EXPECT_EQ(slot.acquire().get(), published.get());
  EXPECT_NE(slot.acquire().get(), model);
}

TEST_F(ModelSlotTest, WithdrawLeavesANewerModelInPlay)
{
  slot.publish(taggedModel(0));
  const auto failed = slot.acquire();
  slot.publish(taggedModel(1));
  EXPECT_FALSE(slot.withdraw(failed, "failed"));
  EXPECT_EQ(slot.failureMessage(), nullptr);
  ASSERT_NE(slot.acquire(), nullptr);
  EXPECT_NE(slot.acquire(), failed);

  const auto current = slot.acquire();
  EXPECT_TRUE(slot.withdraw(current, "first"));
  EXPECT_EQ(slot.acquire(), nullptr);
  ASSERT_NE(slot.failureMessage(), nullptr);
  EXPECT_STREQ(slot.failureMessage(), "first");
}

TEST_F(ModelSlotTest, FirstFailureMessageWaitsUntilCleared)
{
  slot.publish(taggedModel(0));
  ASSERT_TRUE(slot.withdraw(slot.acquire(), "first"));
  slot.publish(taggedModel(1));
  ASSERT_TRUE(slot.withdraw(slot.acquire(), "second"));
  EXPECT_STREQ(slot.failureMessage(), "first");
  slot.clearFailureMessage();
  EXPECT_EQ(slot.failureMessage(), nullptr);
  slot.publish(taggedModel(2));
  ASSERT_TRUE(slot.withdraw(slot.acquire(), std::string(2000, 'x').c_str()));
  EXPECT_EQ(std::string(slot.failureMessage()), std::string(511, 'x'));
}

// With no further load, the message thread's timer frees a model that a
// block held when it was replaced.
TEST_F(ModelSlotTest, TimerOnTheMessageThreadFreesAModelLeftByABlock)
{
  slot.publish(taggedModel(0));
  holdOnAudioThread([&] { slot.publish(taggedModel(1)); }, [](const auto&) {});
  ASSERT_EQ(modelLifetimes.destroyed[0], 0);
  // Generous: the machine may be loaded; the timer fires every half second.
  for (int i = 0; i < 2000 && modelLifetimes.destroyed[0] == 0; ++i)
  {
    juce::dispatchNextMessageOnSystemQueue(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(modelLifetimes.destroyed[0], 1);
  EXPECT_EQ(modelLifetimes.destroyedOn[0].load(), std::this_thread::get_id());
}

TEST_F(ModelSlotTest, DestructionFreesEveryModelLeft)
{
  {
    std::shared_ptr<zyl::DSP> pointer;
    ModelSlot local{pointer};
    local.publish(taggedModel(2));
    auto held = local.acquire();
    local.publish(taggedModel(3));
    const auto failed = local.acquire();
    ASSERT_TRUE(local.withdraw(failed, "failed"));
    held.reset();
  }
  EXPECT_EQ(modelLifetimes.destroyed[2], 1);
  EXPECT_EQ(modelLifetimes.destroyed[3], 1);
}
} // namespace
