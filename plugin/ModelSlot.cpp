#include "plugin/ModelSlot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace
{
// A plucked low A string (Karplus-Strong from seeded noise, so broadband at
// first) peaking at 0.5: about a guitar's level at an interface's input.
const std::vector<double>& pluckedString()
{
  static const std::vector<double> signal = []
  {
    constexpr size_t kPeriod = 436; // 110 Hz at 48 kHz
    std::vector<double> line(kPeriod);
    std::uint32_t seed = 1;
    for (double& v : line)
    {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
    }
    std::vector<double> x(ModelSlot::kProbeFrames);
    double peak = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
      const size_t j = i % kPeriod;
      x[i] = line[j];
      // The string's loss: a two-tap average, slightly damped.
      line[j] = 0.498 * (line[j] + line[(j + 1) % kPeriod]);
      peak = std::max(peak, std::abs(x[i]));
    }
    for (double& v : x)
      v *= 0.5 / peak;
    return x;
  }();
  return signal;
}
} // namespace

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
    // Owned before it is published, so that no block ever holds the last
    // reference. The one step that can fail, before anything changes.
    std::lock_guard<std::mutex> lock(ownedMutex_);
    if (model != nullptr)
      owned_.push_back(model);
  }
  std::atomic_store(&published_, std::move(model));
  {
    // Only now: a block that found no model in between stays silent, as it
    // does while one is aside, rather than playing the dry input.
    std::lock_guard<std::mutex> lock(ownedMutex_);
    aside_.reset();
    hasAside_.store(false, std::memory_order_release);
  }
  reclaim();
}

void ModelSlot::publishAside(std::shared_ptr<zyl::DSP> model)
{
  {
    std::lock_guard<std::mutex> lock(ownedMutex_);
    owned_.push_back(model);
    aside_ = std::move(model);
    hasAside_.store(true, std::memory_order_release);
  }
  std::atomic_store(&published_, std::shared_ptr<zyl::DSP>());
  reclaim();
}

void ModelSlot::setAside()
{
  auto model = acquire();
  if (model == nullptr)
    return;
  {
    std::lock_guard<std::mutex> lock(ownedMutex_);
    aside_ = model;
    hasAside_.store(true, std::memory_order_release);
  }
  std::atomic_store(&published_, std::shared_ptr<zyl::DSP>());
}

std::shared_ptr<zyl::DSP> ModelSlot::asideModel() const
{
  std::lock_guard<std::mutex> lock(ownedMutex_);
  return aside_;
}

void ModelSlot::bringBack()
{
  std::shared_ptr<zyl::DSP> model;
  {
    std::lock_guard<std::mutex> lock(ownedMutex_);
    model = std::move(aside_);
    hasAside_.store(false, std::memory_order_release);
  }
  // Still owned: it never left owned_.
  if (model != nullptr)
    std::atomic_store(&published_, std::move(model));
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

void ModelSlot::reclaim() noexcept
{
  std::vector<std::shared_ptr<zyl::DSP>> unused;
  {
    std::lock_guard<std::mutex> lock(ownedMutex_);
    // Held by the slot alone: out of play (the published pointer would hold
    // it too) and held by no block. Nothing can take a new reference to such
    // a model, since only the published pointer hands them out. The
    // partition does without its buffer when there is no memory for one.
    const auto heldByOthers = [](const std::shared_ptr<zyl::DSP>& m) { return m.use_count() > 1; };
    const auto firstUnused = std::stable_partition(owned_.begin(), owned_.end(), heldByOthers);
    try
    {
      unused.reserve(static_cast<size_t>(owned_.end() - firstUnused));
    }
    catch (const std::bad_alloc&)
    {
      // They stay retired, for the next reclaim.
      return;
    }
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
  return static_cast<int>(owned_.size()) - (inPlay != nullptr ? 1 : 0) - (aside_ != nullptr ? 1 : 0);
}

void ModelSlot::noteFreshReset(const zyl::DSP* model, double sampleRate, int blockSize)
{
  freshModel_ = model;
  freshRate_ = sampleRate;
  freshBlockSize_ = blockSize;
  // Before the publication (whose store a block's load synchronises with), so
  // that a block playing the model clears it after this.
  fresh_.store(true);
}

void ModelSlot::forgetFreshReset()
{
  freshModel_ = nullptr;
  fresh_.store(false);
}

bool ModelSlot::isFreshlyResetFor(const zyl::DSP* model, double sampleRate, int blockSize) const
{
  return fresh_.load() && model != nullptr && model == freshModel_ && sampleRate == freshRate_ &&
         blockSize == freshBlockSize_;
}

const char* ModelSlot::failureMessage() const
{
  return failurePending_.load(std::memory_order_acquire) ? failureText_ : nullptr;
}

void ModelSlot::clearFailureMessage()
{
  failurePending_.store(false, std::memory_order_release);
}

void ModelSlot::makePlayable(zyl::DSP& model, double sampleRate, int blockSize, const std::string& path,
                             bool* resetFailed)
{
  const auto reset = [&]()
  {
    try
    {
      model.Reset(sampleRate, blockSize);
    }
    catch (...)
    {
      if (resetFailed != nullptr)
        *resetFailed = true;
      throw;
    }
  };
  // The test runs on a model sized but not prewarmed; the one prewarm (which
  // can take a good part of the load) comes with the reset after it.
  const bool prewarms = model.GetPrewarmOnReset();
  model.SetPrewarmOnReset(false);
  try
  {
    reset();
    playTestSignal(model, blockSize, path);
  }
  catch (...)
  {
    model.SetPrewarmOnReset(prewarms);
    throw;
  }
  model.SetPrewarmOnReset(prewarms);
  reset();
  playSilence(model, blockSize, path);
}

namespace
{
// Plays one block of a load's checks through the model; `when` says which
// ("on a test signal", "after its prewarm") in the refusal, which names the
// file.
void playCheckedBlock(zyl::DSP& model, double** in, double** out, int frames, const std::string& path,
                      const char* when)
{
  const auto refused = [&path](const std::string& reason)
  { return std::runtime_error("Could not load model [" + path + "]: " + reason); };
  try
  {
    model.process(in, out, frames);
  }
  catch (const std::exception& e)
  {
    throw refused(std::string("it failed ") + when + ": " + e.what());
  }
  for (int i = 0; i < frames; ++i)
    if (!(std::abs(out[0][i]) <= ModelSlot::kMaxOutput))
      throw refused(std::string(when) +
                    " its output was not finite or beyond +60 dBFS; it would be taken out of play.");
}
} // namespace

void ModelSlot::playTestSignal(zyl::DSP& model, int blockSize, const std::string& path)
{
  const std::vector<double>& signal = pluckedString();
  std::vector<double> input(static_cast<size_t>(blockSize));
  std::vector<double> output(static_cast<size_t>(blockSize));
  double* in[1] = {input.data()};
  double* out[1] = {output.data()};
  for (int start = 0; start < kProbeFrames; start += blockSize)
  {
    const int n = std::min(blockSize, kProbeFrames - start);
    std::copy(signal.begin() + start, signal.begin() + start + n, input.begin());
    playCheckedBlock(model, in, out, n, path, "on a test signal");
  }
}

// The first block played from the state the model starts in, which the
// prewarm may have carried away from the one the test ended in.
void ModelSlot::playSilence(zyl::DSP& model, int blockSize, const std::string& path)
{
  std::vector<double> input(static_cast<size_t>(blockSize), 0.0);
  std::vector<double> output(static_cast<size_t>(blockSize));
  double* in[1] = {input.data()};
  double* out[1] = {output.data()};
  playCheckedBlock(model, in, out, blockSize, path, "after its prewarm");
}
