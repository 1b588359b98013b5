#pragma once
// Shared by the processor tests: the JUCE set-up, a test architecture
// registered through the real registry, and a fixture that writes model files.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <juce_events/juce_events.h>

#include "model/get_dsp.h"
#include "plugin/PluginProcessor.h"
#include "support/temp_dir.h"

namespace plugin_test
{

// The processor needs the framework's message manager (its parameter state
// runs a timer); the test thread plays the message thread.
class JuceEnvironment : public ::testing::Environment
{
public:
  void SetUp() override { juce_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
  void TearDown() override { juce_.reset(); }

private:
  std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce_;
};

inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// Holds the next model call that asks for it until released: a Reset, so
// that a test can run prepareToPlay while a load is in the middle of its
// reset (instance()), or a process, so that a test can load while a block is
// running (forProcess()).
class ResetGate
{
public:
  static ResetGate& instance()
  {
    static ResetGate gate;
    return gate;
  }
  static ResetGate& forProcess()
  {
    static ResetGate gate;
    return gate;
  }
  void arm()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    entered_ = false;
    released_ = false;
  }
  void passThrough()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_)
      return;
    armed_ = false;
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  void waitUntilEntered()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void release()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool entered_ = false;
  bool released_ = false;
};

// Where and whether the test models with a "tag" (0 to 7) were destroyed;
// written by their destructors without allocating.
struct ModelLifetimes
{
  static constexpr int kTags = 8;
  std::atomic<int> destroyed[kTags] = {};
  std::atomic<std::thread::id> destroyedOn[kTags] = {};

  void reset()
  {
    for (int i = 0; i < kTags; ++i)
    {
      destroyed[i] = 0;
      destroyedOn[i] = std::thread::id();
    }
  }
};
inline ModelLifetimes modelLifetimes;

// "PluginTest" architecture. Config keys (all optional): "in_channels",
// "out_channels", "fail_reset_after" (the Reset with this index and later ones
// throw), "max_rate" (a Reset for a higher rate throws), "throw_in_process",
// "throw_int" (the failures above throw an int, not a standard exception),
// "return_null", "gate_reset", "gate_process" (process waits at
// ResetGate::forProcess()), "emit_nonfinite" (every third output sample NaN
// and the next +inf; with "nonfinite_above_rate", only after a Reset for a
// higher rate), "healthy_frames" (the two process faults above start
// only after this many frames), "healthy_through_load" (they start only
// after the frames the processor's load plays: its test and a block of
// silence; see faultyInPlay), "tag" (see
// ModelLifetimes). The one weight is the gain. processCalls, lastFrames and
// maxFrames count from the last Reset.
class TestModel : public zyl::DSP
{
public:
  TestModel(const nlohmann::json& config, float gain, double rate)
  : zyl::DSP(config.value("in_channels", 1), config.value("out_channels", 1), rate)
  , gain(gain)
  , tag(config.value("tag", -1))
  , gateProcess(config.value("gate_process", false))
  , failResetAfter(config.value("fail_reset_after", -1))
  , throwInProcess(config.value("throw_in_process", false))
  , throwInt(config.value("throw_int", false))
  , gateReset(config.value("gate_reset", false))
  , emitNonFinite(config.value("emit_nonfinite", false))
  , healthyFrames(config.value("healthy_frames", 0L))
  , healthyThroughLoad(config.value("healthy_through_load", false))
  , maxRate(config.value("max_rate", 0.0))
  , nonFiniteAboveRate(config.value("nonfinite_above_rate", 0.0))
  {
  }

  ~TestModel() override
  {
    if (tag >= 0 && tag < ModelLifetimes::kTags)
    {
      modelLifetimes.destroyedOn[tag] = std::this_thread::get_id();
      ++modelLifetimes.destroyed[tag];
    }
  }

  void process(double** input, double** output, int frames) override
  {
    if (gateProcess)
      ResetGate::forProcess().passThrough();
    ++processCalls;
    lastFrames = frames;
    maxFrames = std::max(maxFrames.load(), frames);
    const long loadFrames =
      healthyThroughLoad && !resets.empty() ? ModelSlot::kProbeFrames + resets.front().second : 0;
    const bool faulty = framesProcessed >= std::max(healthyFrames, loadFrames);
    framesProcessed += frames;
    if (throwInProcess && faulty)
    {
      if (throwInt)
        throw 42;
      throw std::runtime_error("PluginTest: process failed");
    }
    for (int i = 0; i < frames; ++i)
      output[0][i] = gain * input[0][i];
    const bool rateFaulty = nonFiniteAboveRate <= 0.0 || (!resets.empty() && resets.back().first > nonFiniteAboveRate);
    if (emitNonFinite && faulty && rateFaulty)
      for (int i = 0; i + 1 < frames; i += 3)
      {
        output[0][i] = std::numeric_limits<double>::quiet_NaN();
        output[0][i + 1] = std::numeric_limits<double>::infinity();
      }
  }

  void Reset(double sampleRate, int maxBufferSize) override
  {
    if (failResetAfter >= 0 && static_cast<int>(resets.size()) >= failResetAfter)
    {
      if (throwInt)
        throw 42;
      throw std::runtime_error("PluginTest: reset refused");
    }
    if (maxRate > 0.0 && sampleRate > maxRate)
      throw std::runtime_error("PluginTest: reset refused at " + std::to_string(static_cast<long>(sampleRate)) +
                               " Hz");
    if (gateReset)
      ResetGate::instance().passThrough();
    resets.emplace_back(sampleRate, maxBufferSize);
    processCalls = 0;
    lastFrames = -1;
    maxFrames = 0;
    zyl::DSP::Reset(sampleRate, maxBufferSize);
  }

  const float gain;
  const int tag;
  const bool gateProcess;
  const int failResetAfter;
  const bool throwInProcess;
  const bool throwInt;
  const bool gateReset;
  const bool emitNonFinite;
  const long healthyFrames;
  const bool healthyThroughLoad;
  const double maxRate;
  const double nonFiniteAboveRate;
  long framesProcessed = 0;
  std::vector<std::pair<double, int>> resets;
  std::atomic<int> processCalls{0};
  std::atomic<int> lastFrames{-1};
  std::atomic<int> maxFrames{0};
};

class TestModelConfig : public zyl::ModelConfig
{
public:
  explicit TestModelConfig(nlohmann::json config)
  : config_(std::move(config))
  {
  }
  std::unique_ptr<zyl::DSP> create(std::vector<float> weights, double rate) override
  {
    if (config_.value("return_null", false))
      return nullptr;
    if (weights.size() != 1)
      throw std::runtime_error("PluginTest: expected 1 weight");
    return std::make_unique<TestModel>(config_, weights[0], rate);
  }

private:
  nlohmann::json config_;
};

inline std::unique_ptr<zyl::ModelConfig> parseTestModel(const nlohmann::json& config, double)
{
  if (config.value("fail_in_parser", false))
    throw std::runtime_error("PluginTest: parser refused the config");
  return std::make_unique<TestModelConfig>(config);
}

inline const zyl::ConfigParserRegistration testModelRegistration("PluginTest", parseTestModel);

inline TestModel* currentModel(ZYLPlayerProcessor& processor)
{
  return dynamic_cast<TestModel*>(std::atomic_load(&processor.loadedModel).get());
}

// The config with its process faults held back until the model has played
// the processor's test at load, so they show only in play.
inline nlohmann::json faultyInPlay(nlohmann::json config)
{
  config["healthy_through_load"] = true;
  return config;
}

// Sets a parameter by its plain value, as the host or a knob does.
inline void setParameter(ZYLPlayerProcessor& processor, const char* id, float plain)
{
  auto* parameter = processor.apvts.getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// Runs the two channels through the processor in host blocks of the given
// length (the last one shorter) and returns the processed buffer.
inline juce::AudioBuffer<float> processInBlocks(ZYLPlayerProcessor& processor, const std::vector<float>& left,
                                                const std::vector<float>& right, int blockLength)
{
  const int n = static_cast<int>(left.size());
  juce::AudioBuffer<float> result(2, n);
  juce::MidiBuffer midi;
  for (int start = 0; start < n; start += blockLength)
  {
    const int length = std::min(blockLength, n - start);
    juce::AudioBuffer<float> block(2, length);
    block.copyFrom(0, 0, left.data() + start, length);
    block.copyFrom(1, 0, right.data() + start, length);
    processor.processBlock(block, midi);
    result.copyFrom(0, start, block, 0, 0, length);
    result.copyFrom(1, start, block, 1, 0, length);
  }
  return result;
}

inline std::vector<float> sine(double frequency, double amplitude, double sampleRate, int length)
{
  std::vector<float> s(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i)
    s[static_cast<size_t>(i)] =
      static_cast<float>(amplitude * std::sin(2.0 * juce::MathConstants<double>::pi * frequency * i / sampleRate));
  return s;
}

// Uniform noise in [-amplitude, amplitude] from a fixed seed.
inline std::vector<float> noise(double amplitude, int length, std::uint32_t seed = 1)
{
  std::vector<float> s(static_cast<size_t>(length));
  for (auto& v : s)
  {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<float>(amplitude * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
  }
  return s;
}

// A processor and a private folder to write model and impulse-response files into.
class ProcessorFixture : public ::testing::Test
{
protected:
  juce::File file(const std::string& name) const { return juce::File((dir.path() / name).string()); }

  juce::File writeModel(const std::string& name, float gain, const nlohmann::json& config = nlohmann::json::object())
  {
    const nlohmann::json model = {
      {"version", "0.7.0"}, {"architecture", "PluginTest"}, {"config", config}, {"weights", {gain}}};
    dir.write(name, model.dump());
    return file(name);
  }

  juce::File writeText(const std::string& name, const std::string& text)
  {
    dir.write(name, text);
    return file(name);
  }

  zyl_test::TempDir dir;
  std::unique_ptr<ZYLPlayerProcessor> processor = std::make_unique<ZYLPlayerProcessor>();
};

} // namespace plugin_test
