#include "plugin/ModelSlot.h"

#include <algorithm>
#include <cstring>
#include <utility>

ModelSlot::ModelSlot(std::shared_ptr<zyl::DSP>& published)
: published_(published)
{
  timer_.startTimer(kReclaimIntervalMs);
}

ModelSlot::~ModelSlot()
{
  timer_.stopTimer();
}

void ModelSlot::publish(std::shared_ptr<zyl::DSP> model)
{
  {
    // Owned before it is published, so that no block ever holds the last reference.
    std::lock_guard<std::mutex> lock(ownedMutex_);
    if (model != nullptr)
      owned_.push_back(model);
  }
  std::atomic_store(&published_, std::move(model));
  reclaim();
}

bool ModelSlot::withdraw(const std::shared_ptr<zyl::DSP>& failed, const char* message)
{
  // Only the model that failed leaves: a load may have replaced it since the
  // block took its reference. The exchange takes the same lock as the
  // block's atomic_load; the references it drops are not the last ones.
  std::shared_ptr<zyl::DSP> expected = failed;
  if (!std::atomic_compare_exchange_strong(&published_, &expected, std::shared_ptr<zyl::DSP>()))
    return false;
  if (!failurePending_.load(std::memory_order_acquire))
  {
    std::strncpy(failureText_, message, sizeof(failureText_) - 1);
    failureText_[sizeof(failureText_) - 1] = '\0';
    failurePending_.store(true, std::memory_order_release);
  }
  return true;
}

void ModelSlot::reclaim()
{
  std::vector<std::shared_ptr<zyl::DSP>> unused;
  {
    std::lock_guard<std::mutex> lock(ownedMutex_);
    // Held by the slot alone: out of play (the published pointer would hold
    // it too) and held by no block. Nothing can take a new reference to such
    // a model, since only the published pointer hands them out.
    const auto heldByOthers = [](const std::shared_ptr<zyl::DSP>& m) { return m.use_count() > 1; };
    const auto firstUnused = std::stable_partition(owned_.begin(), owned_.end(), heldByOthers);
    std::move(firstUnused, owned_.end(), std::back_inserter(unused));
    owned_.erase(firstUnused, owned_.end());
  }
  // The count is read relaxed; this orders the blocks' last uses of the
  // models before their destruction here.
  std::atomic_thread_fence(std::memory_order_acquire);
  // Destroyed outside the lock: freeing a large model takes time.
  unused.clear();
}

int ModelSlot::retiredCount() const
{
  const auto inPlay = acquire();
  std::lock_guard<std::mutex> lock(ownedMutex_);
  return static_cast<int>(owned_.size()) - (inPlay != nullptr ? 1 : 0);
}

const char* ModelSlot::failureMessage() const
{
  return failurePending_.load(std::memory_order_acquire) ? failureText_ : nullptr;
}

void ModelSlot::clearFailureMessage()
{
  failurePending_.store(false, std::memory_order_release);
}
