#include "plugin/ModelSlot.h"

#include <cstring>
#include <utility>

void ModelSlot::publish(std::shared_ptr<zyl::DSP> model)
{
  std::atomic_store(&published_, std::move(model));
}

bool ModelSlot::withdraw(const std::shared_ptr<zyl::DSP>& failed, const char* message)
{
  // Only the model that failed leaves: a load may have replaced it since the
  // block took its reference. The exchange takes the same lock as the
  // block's atomic_load.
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

const char* ModelSlot::failureMessage() const
{
  return failurePending_.load(std::memory_order_acquire) ? failureText_ : nullptr;
}

void ModelSlot::clearFailureMessage()
{
  failurePending_.store(false, std::memory_order_release);
}
