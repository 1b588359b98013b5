// What a load hands to the audio thread can play: a model is tried on a test
// signal before it is published, a model that the current settings cannot size
// (at a prepare or at its load) stays loaded for the next prepare it fits, and
// only regular files are opened.

#include "plugin_support.h"

#include <sys/stat.h>

#include <cfloat>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "builders/composite.h"
#include "builders/convnet.h"
#include "builders/linear.h"
#include "builders/lstm.h"
#include "builders/wav.h"
#include "builders/wavenet.h"
#include "model/model_limits.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::currentModel;
using plugin_test::ProcessorFixture;
using plugin_test::processInBlocks;
using plugin_test::sine;
using json = nlohmann::json;

constexpr double kRate = 48000.0;

juce::MemoryBlock saveState(ZYLPlayerProcessor& p)
{
  juce::MemoryBlock block;
  p.getStateInformation(block);
  return block;
}

juce::String savedModelPath(ZYLPlayerProcessor& p)
{
  const auto block = saveState(p);
  const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
  return xml == nullptr ? juce::String() : xml->getStringAttribute("modelPath");
}

// Restores a state that names the model, as a host reopening a project does.
void restoreNamingModel(ZYLPlayerProcessor& p, const juce::File& model)
{
  auto state = p.apvts.copyState();
  state.setProperty("modelPath", model.getFullPathName(), nullptr);
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(*state.createXml(), block);
  p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// The error of a loaded model that cannot be reset for the settings.
juce::String silentError(const juce::File& model, const char* settings, const juce::String& reason)
{
  return "Model [" + model.getFullPathName() + "] is silent: it cannot play at " + settings + " (" + reason +
         "). It plays once the host runs at settings it fits.";
}

float peakOf(const juce::AudioBuffer<float>& audio)
{
  return std::max(audio.getMagnitude(0, 0, audio.getNumSamples()), audio.getMagnitude(1, 0, audio.getNumSamples()));
}

// Files whose first block would take them out of play: refused by the test
// signal, or earlier by the runtime where it can tell at parse (then the
// reason is a part of the runtime's own message).
struct UnplayableCase
{
  const char* name;
  const char* file;
  std::function<std::string()> bytes;
  const char* reason;
  bool refusedAtParse = false;
  // The host's rate when the file is loaded.
  double rate = 48000.0;
};

const char* const kBeyondRange =
  "on a test signal its output was not finite or beyond +60 dBFS; it would be taken out of play.";

json testModel(float gain, const json& config = json::object())
{
  return {{"version", "0.7.0"}, {"architecture", "PluginTest"}, {"config", config}, {"weights", {gain}}};
}

class UnplayableModelTest : public ProcessorFixture, public ::testing::WithParamInterface<UnplayableCase>
{
};

TEST_P(UnplayableModelTest, IsRefusedAtLoadAndThePreviousModelPlaysOn)
{
  const auto previousFile = writeModel("previous.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(previousFile));
  processor->prepareToPlay(GetParam().rate, 512);
  const auto previous = std::atomic_load(&processor->loadedModel);

  const auto bad = writeText(GetParam().file, GetParam().bytes());
  EXPECT_FALSE(processor->loadModel(bad));
  if (GetParam().refusedAtParse)
    EXPECT_TRUE(processor->getLoadState().lastError.contains(GetParam().reason)) << processor->getLoadState().lastError;
  else
    EXPECT_EQ(processor->getLoadState().lastError,
              "Could not load model [" + bad.getFullPathName() + "]: " + GetParam().reason);
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), previous);
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().modelName, "previous");
  EXPECT_EQ(savedModelPath(*processor), previousFile.getFullPathName());

  const auto x = sine(110.0, 0.3, GetParam().rate, 512);
  const auto out = processInBlocks(*processor, x, x, 512);
  EXPECT_GT(out.getMagnitude(0, 0, 512), 0.05f);
  EXPECT_EQ(currentModel(*processor), previous.get());
}

std::string wavenetWithHeadScale(double scale)
{
  auto file = zyl_builders::wavenet::standard_model_file();
  file["weights"].back() = scale;
  return file.dump();
}

// A batch normalisation with the given variance and zero epsilon (zero divides
// by zero).
std::string convnetWithBatchNormVariance(double variance)
{
  namespace convnet = zyl_builders::convnet;
  convnet::Model m;
  m.channels = 4;
  m.dilations = {1, 2};
  m.batchnorm = true;
  auto file = convnet::model_file(m, 3);
  const auto C = static_cast<std::size_t>(m.channels);
  const std::size_t norm = convnet::block_weight_count(m, 0) - (4 * C + 1);
  for (std::size_t c = 0; c < C; ++c)
    file["weights"][norm + C + c] = variance;
  file["weights"][norm + 4 * C] = 0.0;
  return file.dump();
}

// A response trained at an absurd rate is scaled by that rate over the host's.
std::string linearAtDeclaredRate(double rate)
{
  zyl_builders::FileOptions options;
  options.sample_rate = rate;
  return zyl_builders::linear::model_file(zyl_builders::linear::Model{}, 5, 1.0, options).dump();
}

// An LSTM at 48 kHz whose cell grows by 1e-6 a sample whatever the input
// (the gates' biases saturate them, every weight but the head's is zero): its
// output, 1.25e5 times the cell, passes +60 dBFS after 8000 samples, past the
// test's end but well within its half-second prewarm.
std::string lstmThatGrowsDuringItsPrewarm()
{
  return zyl_builders::lstm::growing_cell_model_file(1e-6, 1.25e5).dump();
}

const char* const kBeyondRangeAfterPrewarm =
  "after its prewarm its output was not finite or beyond +60 dBFS; it would be taken out of play.";

INSTANTIATE_TEST_SUITE_P(
  Files, UnplayableModelTest,
  ::testing::Values(
    UnplayableCase{"HugeGain", "loud.zyl", [] { return testModel(1e30f).dump(); }, kBeyondRange},
    UnplayableCase{"NonFiniteOutput", "nan.zyl", [] { return testModel(0.5f, {{"emit_nonfinite", true}}).dump(); },
                   kBeyondRange},
    UnplayableCase{"ThrowsOnAudio", "throws.zyl",
                   [] { return testModel(0.5f, {{"throw_in_process", true}}).dump(); },
                   "it failed on a test signal: PluginTest: process failed"},
    UnplayableCase{"WaveNetHeadScale", "wavenet.zyl", [] { return wavenetWithHeadScale(1e30); }, kBeyondRange},
    UnplayableCase{"ConvNetBatchNorm", "convnet.zyl", [] { return convnetWithBatchNormVariance(0.0); },
                   "has a scale that is not finite", true},
    UnplayableCase{"LinearDeclaredRate", "linear.zyl", [] { return linearAtDeclaredRate(1e12); },
                   "Linear declared sample rate of 1000000000000 Hz is outside 1000 to 768000 Hz", true},
    UnplayableCase{"LstmThatGrowsDuringItsPrewarm", "grows.zyl", lstmThatGrowsDuringItsPrewarm,
                   kBeyondRangeAfterPrewarm},
    UnplayableCase{"WavOfFloatMax", "max.wav",
                   [] { return zyl_test::wavBytes({1, 48000, 32}, {FLT_MAX, -FLT_MAX, FLT_MAX}); },
                   kBeyondRange},
    // Cannot be reset at the host's rate, and fails the test where it can.
    UnplayableCase{"FailsTheTestWhereItFits", "fits-48k.zyl",
                   [] { return testModel(0.5f, {{"max_rate", 50000.0}, {"emit_nonfinite", true}}).dump(); },
                   kBeyondRange, false, 96000.0},
    // Fails the test at the host's rate only: refused, not kept for another.
    UnplayableCase{"FailsTheTestAtTheHostsRateOnly", "bad-at-96k.zyl",
                   [] { return testModel(0.5f, {{"nonfinite_above_rate", 50000.0}, {"emit_nonfinite", true}}).dump(); },
                   kBeyondRange, false, 96000.0}),
  [](const auto& info) { return std::string(info.param.name); });

// The test leaves a model as a freshly reset one: its first block matches
// that of a model that was only reset and then played the block of silence
// the load ends on, for every architecture whose Reset starts its state
// afresh (an LSTM's cells carry on from the test instead, as they carry on
// through every Reset).
struct FreshCase
{
  const char* name;
  const char* file;
  std::function<std::string()> bytes;
};

class TriedModelTest : public ProcessorFixture, public ::testing::WithParamInterface<FreshCase>
{
};

json cabinet(int taps)
{
  zyl_builders::linear::Model m;
  m.receptive_field = taps;
  return zyl_builders::linear::model_file(m, 5, 0.05);
}

TEST_P(TriedModelTest, StartsAsAFreshlyResetOne)
{
  dir.write(GetParam().file, GetParam().bytes());
  processor->prepareToPlay(kRate, 512);
  ASSERT_TRUE(processor->loadModel(file(GetParam().file))) << processor->getLoadState().lastError;
  auto fresh = zyl::get_dsp(dir.path() / GetParam().file);
  fresh->Reset(kRate, 512);
  std::vector<double> silence(512, 0.0);
  std::vector<double> expected(512);
  double* input[1] = {silence.data()};
  double* output[1] = {expected.data()};
  fresh->process(input, output, 512);

  const auto x = plugin_test::noise(0.3, 512);
  std::vector<double> in(x.begin(), x.end());
  input[0] = in.data();
  fresh->process(input, output, 512);
  std::vector<double> played(512);
  output[0] = played.data();
  std::atomic_load(&processor->loadedModel)->process(input, output, 512);
  EXPECT_EQ(played, expected);
}

INSTANTIATE_TEST_SUITE_P(
  Architectures, TriedModelTest,
  ::testing::Values(
    FreshCase{"WaveNet", "wavenet.zyl", [] { return zyl_builders::wavenet::standard_model_file().dump(); }},
    FreshCase{"ConvNet", "convnet.zyl",
              [] { return zyl_builders::convnet::model_file(zyl_builders::convnet::standard_model(true), 3, 0.6).dump(); }},
    FreshCase{"LinearFft", "cabinet.zyl", [] { return cabinet(3000).dump(); }},
    FreshCase{"Wav", "cabinet.wav",
              []
              {
                std::vector<float> taps(600);
                for (std::size_t i = 0; i < taps.size(); ++i)
                  taps[i] = 0.5f / static_cast<float>(i + 1);
                return zyl_test::wavBytes({1, 44100, 16}, taps);
              }},
    FreshCase{"WaveNetThenCabinet", "chain.zyl",
              []
              {
                return zyl_builders::sequential::model_file(
                         {zyl_builders::wavenet::standard_model_file(false), cabinet(2000)})
                  .dump();
              }}),
  [](const auto& info) { return std::string(info.param.name); });

// Counts its prewarms and resets; prewarms 1000 samples, plays at half gain.
class PrewarmCounter : public zyl::DSP
{
public:
  explicit PrewarmCounter(double rate)
  : zyl::DSP(1, 1, rate)
  {
  }
  void process(double** input, double** output, int frames) override
  {
    for (int i = 0; i < frames; ++i)
      output[0][i] = 0.5 * input[0][i];
  }
  int GetPrewarmSamples() override { return 1000; }
  void prewarm() override
  {
    ++prewarms;
    zyl::DSP::prewarm();
  }
  void Reset(double sampleRate, int maxBufferSize) override
  {
    ++resets;
    zyl::DSP::Reset(sampleRate, maxBufferSize);
  }
  int prewarms = 0;
  int resets = 0;
};

class PrewarmCounterConfig : public zyl::ModelConfig
{
public:
  std::unique_ptr<zyl::DSP> create(std::vector<float>, double rate) override
  {
    return std::make_unique<PrewarmCounter>(rate);
  }
};

const zyl::ConfigParserRegistration prewarmCounterRegistration(
  "PlayableLoadPrewarmCounter",
  [](const json&, double) -> std::unique_ptr<zyl::ModelConfig> { return std::make_unique<PrewarmCounterConfig>(); });

PrewarmCounter* counter(ZYLPlayerProcessor& p)
{
  return dynamic_cast<PrewarmCounter*>(std::atomic_load(&p.loadedModel).get());
}

// A load prewarms once: the test signal plays on a model reset without
// prewarm. A prepare for the settings the model was just reset for leaves it
// as it is; one for new settings, or after the model has played, resets it.
TEST_F(ProcessorFixture, LoadPrewarmsOnceAndAPrepareForTheSameSettingsLeavesTheModel)
{
  const json model = {
    {"version", "0.7.0"}, {"architecture", "PlayableLoadPrewarmCounter"}, {"config", json::object()}, {"weights", json::array()}};
  const auto path = writeText("counter.zyl", model.dump());
  processor->prepareToPlay(kRate, 512);
  ASSERT_TRUE(processor->loadModel(path)) << processor->getLoadState().lastError;
  auto* loaded = counter(*processor);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->prewarms, 1);
  EXPECT_TRUE(loaded->GetPrewarmOnReset());

  const int resets = loaded->resets;
  processor->prepareToPlay(kRate, 512);
  processor->prepareToPlay(kRate, 256); // the processor prepares 512 frames at least
  EXPECT_EQ(loaded->resets, resets);
  EXPECT_EQ(loaded->prewarms, 1);

  processor->prepareToPlay(96000.0, 512);
  EXPECT_EQ(loaded->resets, resets + 1);
  EXPECT_EQ(loaded->prewarms, 2);
  processor->prepareToPlay(96000.0, 512);
  EXPECT_EQ(loaded->prewarms, 2);

  const auto x = sine(110.0, 0.3, 96000.0, 512);
  processInBlocks(*processor, x, x, 512);
  processor->prepareToPlay(96000.0, 512);
  EXPECT_EQ(loaded->prewarms, 3);
  EXPECT_EQ(loaded->resets, resets + 2);
}

// A model whose Reset fails at a prepare (a Linear model that exceeds the tap
// limit at 96 kHz) leaves play silent but stays loaded and named, and plays
// again from the next prepare it fits.
TEST_F(ProcessorFixture, ModelThatDoesNotFitAPrepareComesBackAtOneItFits)
{
  const auto model = writeModel("fits-48k.zyl", 0.5f, {{"max_rate", 50000.0}});
  processor->prepareToPlay(kRate, 512);
  ASSERT_TRUE(processor->loadModel(model));
  const auto loaded = std::atomic_load(&processor->loadedModel);
  const auto x = sine(110.0, 0.3, 96000.0, 512);

  processor->prepareToPlay(96000.0, 512);
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().lastError,
            silentError(model, "96000 Hz with blocks of 512 samples", "PluginTest: reset refused at 96000 Hz"));
  EXPECT_EQ(processor->getLoadState().modelName, "fits-48k");
  EXPECT_EQ(savedModelPath(*processor), model.getFullPathName());
  const auto silent = processInBlocks(*processor, x, x, 512);
  EXPECT_EQ(silent.getMagnitude(0, 0, 512), 0.0f);
  EXPECT_EQ(silent.getMagnitude(1, 0, 512), 0.0f);

  // Still refused at another rate it does not fit.
  processor->prepareToPlay(88200.0, 512);
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_EQ(processor->getLoadState().lastError,
            silentError(model, "88200 Hz with blocks of 512 samples", "PluginTest: reset refused at 88200 Hz"));

  processor->prepareToPlay(kRate, 256);
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), loaded);
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  EXPECT_EQ(currentModel(*processor)->resets.back(), std::make_pair(kRate, 512));
  const auto played = processInBlocks(*processor, x, x, 512);
  EXPECT_GT(played.getMagnitude(0, 0, 512), 0.05f);
}

// The other order: the host prepares at 96 kHz, then a restore (or the
// editor) loads a model that fits 48 kHz only. It is tested where it fits,
// replaces the model in play, and stays silent but named and saved, as when a
// prepare cannot size the model in play, until a prepare it fits.
class LoadWhereModelDoesNotFitTest : public ProcessorFixture, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LoadWhereModelDoesNotFitTest, ModelIsKeptSilentUntilAPrepareItFits)
{
  const bool restore = GetParam();
  plugin_test::modelLifetimes.reset();
  const auto previous = writeModel("previous.zyl", 0.25f, {{"tag", 2}});
  ASSERT_TRUE(processor->loadModel(previous));
  processor->prepareToPlay(96000.0, 512);
  const auto model = writeModel("fits-48k.zyl", 0.5f, {{"max_rate", 50000.0}});
  if (restore)
    restoreNamingModel(*processor, model);
  else
    EXPECT_TRUE(processor->loadModel(model));

  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.lastError,
            silentError(model, "96000 Hz with blocks of 512 samples", "PluginTest: reset refused at 96000 Hz"));
  EXPECT_EQ(state.modelName, "fits-48k");
  EXPECT_EQ(state.modelFile, model);
  EXPECT_EQ(savedModelPath(*processor), model.getFullPathName());
  const auto x = sine(110.0, 0.3, 96000.0, 1024);
  EXPECT_EQ(peakOf(processInBlocks(*processor, x, x, 512)), 0.0f);
  // The model it replaced has left play for good.
  processor->releaseResources();
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[2], 1);

  processor->prepareToPlay(kRate, 512);
  auto* playing = currentModel(*processor);
  ASSERT_NE(playing, nullptr);
  EXPECT_EQ(playing->gain, 0.5f);
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  // It played the test and a block of silence at 48 kHz (it declares no rate)
  // before anything else.
  EXPECT_EQ(playing->resets.front(), std::make_pair(kRate, 512));
  EXPECT_EQ(playing->framesProcessed, ModelSlot::kProbeFrames + 512);
  EXPECT_GT(peakOf(processInBlocks(*processor, x, x, 512)), 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Loads, LoadWhereModelDoesNotFitTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Restore" : "Editor"; });

// The case as a file: a WAV response at 1 kHz whose 87,381 frames resample to
// 8,388,576 taps at 96 kHz, beyond the limit (they fit up to about 24 kHz).
// It comes into play at 2 kHz here, where sizing it takes far less time.
TEST_F(ProcessorFixture, WavResponseThatFitsOnlyAtLowerRatesWaitsForOne)
{
  std::vector<float> response(87381, 0.0f);
  response[0] = 1.0f;
  dir.write("long.wav", zyl_builders::wav::file_bytes({1, 1000, 16}, response));
  const auto wav = file("long.wav");
  processor->prepareToPlay(96000.0, 512);
  restoreNamingModel(*processor, wav);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.lastError, silentError(wav, "96000 Hz with blocks of 512 samples",
                                         "Resampled Linear impulse response is too large: 8388576 taps, above the "
                                         "limit of " + std::to_string(zyl::kMaxLinearTaps)));
  EXPECT_EQ(state.modelName, "long");
  EXPECT_EQ(savedModelPath(*processor), wav.getFullPathName());

  processor->prepareToPlay(2000.0, 512);
  EXPECT_NE(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  // A unit impulse at 1 kHz: the low A passes.
  const auto x = sine(110.0, 0.3, 2000.0, 2048);
  const auto out = processInBlocks(*processor, x, x, 512);
  EXPECT_GT(out.getMagnitude(0, 1024, 1024), 0.1f);
}

// A prepare that comes while such a load is testing the model elsewhere is
// not missed: the load readies it again for the new settings, where it fits.
TEST_F(ProcessorFixture, PrepareDuringTheLoadOfAModelThatDoesNotFitBringsItIntoPlay)
{
  processor->prepareToPlay(96000.0, 512);
  const auto model = writeModel("fits-48k.zyl", 0.5f, {{"max_rate", 50000.0}, {"gate_reset", true}});
  auto& gate = plugin_test::ResetGate::instance();
  gate.arm();
  std::thread loader([&] { EXPECT_TRUE(processor->loadModel(model)); });
  // Held in its first Reset that succeeds: the test at 48 kHz.
  gate.waitUntilEntered();
  std::thread host([&] { processor->prepareToPlay(kRate, 1024); });
  host.join();
  gate.release();
  loader.join();

  auto* playing = currentModel(*processor);
  ASSERT_NE(playing, nullptr);
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_EQ(playing->resets.back(), std::make_pair(kRate, 1024));
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
}

// A host's set-up thread that keeps a load busy: each block the model being
// loaded plays, it prepares once more with a new block size (512 + n for the
// n-th prepare) before the block returns, so every readying of the model sees
// new settings. It gives up after kMaxPrepares.
class PreparingHost
{
public:
  static constexpr int kMaxPrepares = 64;

  PreparingHost(ZYLPlayerProcessor& processor, double rate)
  : processor_(processor)
  , rate_(rate)
  , thread_([this] { run(); })
  {
  }
  ~PreparingHost() { stop(); }

  // On the loading thread, from the model's process.
  void prepareNow()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopping_ || asked_ >= kMaxPrepares)
      return;
    const int ask = ++asked_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ >= ask || stopping_; });
  }
  void stop()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
      thread_.join();
  }
  int prepares() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }

private:
  void run()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;)
    {
      changed_.wait(lock, [&] { return stopping_ || asked_ > done_; });
      if (stopping_)
        return;
      const int n = done_ + 1;
      lock.unlock();
      processor_.prepareToPlay(rate_, 512 + n);
      lock.lock();
      done_ = n;
      changed_.notify_all();
    }
  }

  ZYLPlayerProcessor& processor_;
  const double rate_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int asked_ = 0;
  int done_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

std::atomic<PreparingHost*> preparingHost{nullptr};

// Has the preparing host prepare at each block it plays; counts the test
// signals played (a load's Reset without prewarm starts one). Config:
// "max_rate" (a Reset for a higher rate throws).
class HostDrivenModel : public zyl::DSP
{
public:
  HostDrivenModel(double rate, double maxRate)
  : zyl::DSP(1, 1, rate)
  , maxRate(maxRate)
  {
  }
  void process(double** input, double** output, int frames) override
  {
    if (auto* host = preparingHost.load())
      host->prepareNow();
    for (int i = 0; i < frames; ++i)
      output[0][i] = 0.5 * input[0][i];
  }
  void Reset(double sampleRate, int maxBufferSize) override
  {
    if (maxRate > 0.0 && sampleRate > maxRate)
      throw std::runtime_error("HostDriven: reset refused at " + std::to_string(static_cast<long>(sampleRate)) + " Hz");
    if (!GetPrewarmOnReset())
      ++readyings;
    resets.emplace_back(sampleRate, maxBufferSize);
    zyl::DSP::Reset(sampleRate, maxBufferSize);
  }
  const double maxRate;
  int readyings = 0;
  std::vector<std::pair<double, int>> resets;
};

class HostDrivenConfig : public zyl::ModelConfig
{
public:
  explicit HostDrivenConfig(double maxRate)
  : maxRate_(maxRate)
  {
  }
  std::unique_ptr<zyl::DSP> create(std::vector<float>, double rate) override
  {
    return std::make_unique<HostDrivenModel>(rate, maxRate_);
  }

private:
  double maxRate_;
};

const zyl::ConfigParserRegistration hostDrivenRegistration(
  "PlayableLoadHostDriven", [](const json& config, double) -> std::unique_ptr<zyl::ModelConfig>
  { return std::make_unique<HostDrivenConfig>(config.value("max_rate", 0.0)); });

struct BusyHostCase
{
  const char* name;
  double rateAtLoad;
  double hostRate;
  double maxRate;
};

class LoadWhileTheHostPreparesTest : public ProcessorFixture, public ::testing::WithParamInterface<BusyHostCase>
{
};

// However often the host prepares with new settings while a load readies the
// model, the load readies it once and returns while the host is still at it,
// with the model in play for the latest settings, or set aside for them when
// it does not fit them (then a prepare it fits brings it into play).
TEST_P(LoadWhileTheHostPreparesTest, ReadiesTheModelOnceForTheLatestSettings)
{
  const BusyHostCase& c = GetParam();
  const json config = c.maxRate > 0.0 ? json{{"max_rate", c.maxRate}} : json::object();
  const auto path = writeText("busy.zyl", json{{"version", "0.7.0"},
                                               {"architecture", "PlayableLoadHostDriven"},
                                               {"config", config},
                                               {"weights", json::array()}}
                                            .dump());
  processor->prepareToPlay(c.rateAtLoad, 512);
  bool loaded = false;
  int prepares = 0;
  {
    PreparingHost host(*processor, c.hostRate);
    preparingHost = &host;
    loaded = processor->loadModel(path);
    prepares = host.prepares();
    preparingHost = nullptr;
  }
  ASSERT_TRUE(loaded) << processor->getLoadState().lastError;
  EXPECT_LT(prepares, PreparingHost::kMaxPrepares) << "the load outlasted the host's prepares";
  ASSERT_GT(prepares, 0);
  const std::pair<double, int> latest{c.hostRate, 512 + prepares};

  const bool fits = c.maxRate <= 0.0 || c.hostRate <= c.maxRate;
  if (!fits)
  {
    EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
    EXPECT_FALSE(processor->modelLoaded);
    const juce::String settings = juce::String(c.hostRate) + " Hz with blocks of " + juce::String(latest.second) + " samples";
    EXPECT_EQ(processor->getLoadState().lastError,
              silentError(path, settings.toRawUTF8(),
                          "HostDriven: reset refused at " + juce::String(static_cast<long>(c.hostRate)) + " Hz"));
    EXPECT_EQ(savedModelPath(*processor), path.getFullPathName());
    processor->prepareToPlay(c.maxRate, 512);
  }
  auto* model = dynamic_cast<HostDrivenModel*>(std::atomic_load(&processor->loadedModel).get());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
  EXPECT_EQ(model->readyings, 1);
  EXPECT_EQ(model->resets.back(), fits ? latest : std::make_pair(c.maxRate, 512));
}

INSTANTIATE_TEST_SUITE_P(
  Loads, LoadWhileTheHostPreparesTest,
  ::testing::Values(BusyHostCase{"FitsEverySetting", 48000.0, 44100.0, 0.0},
                    // Readied at its own rate: the one it was loaded at does not fit.
                    BusyHostCase{"FitsOnlyTheLatest", 96000.0, 48000.0, 50000.0},
                    BusyHostCase{"DoesNotFitTheLatest", 48000.0, 96000.0, 50000.0}),
  [](const auto& info) { return std::string(info.param.name); });

// A model set aside is replaced by the next load, or forgotten by a clear;
// neither brings it back.
TEST_F(ProcessorFixture, ModelSetAsideIsReplacedByALoadOrAClear)
{
  const auto fragile = writeModel("fragile.zyl", 0.5f, {{"max_rate", 50000.0}, {"tag", 1}});
  const auto other = writeModel("other.zyl", 0.25f);
  plugin_test::modelLifetimes.reset();
  for (const bool clear : {false, true})
  {
    SCOPED_TRACE(clear ? "clear" : "load");
    processor->prepareToPlay(kRate, 512);
    ASSERT_TRUE(processor->loadModel(fragile));
    processor->prepareToPlay(96000.0, 512);
    ASSERT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
    if (clear)
      processor->clearModel();
    else
      ASSERT_TRUE(processor->loadModel(other));
    processor->prepareToPlay(kRate, 512);
    auto* playing = currentModel(*processor);
    EXPECT_EQ(playing == nullptr ? 0.0f : playing->gain, clear ? 0.0f : 0.25f);
    EXPECT_EQ(processor->getLoadState().modelName, clear ? "" : "other");
  }
  processor->releaseResources();
  EXPECT_EQ(plugin_test::modelLifetimes.destroyed[1], 2);
}

// How the model comes to carry an error of its own before it is cleared.
enum class ModelError
{
  SetAsideAtItsLoad,
  SetAsideAtAPrepare,
  TakenOutOfPlay
};

class ClearedModelTest : public ProcessorFixture, public ::testing::WithParamInterface<ModelError>
{
protected:
  void leaveError(ModelError how)
  {
    switch (how)
    {
      case ModelError::SetAsideAtItsLoad:
      {
        // A WAV response at 1 kHz whose taps fit 48 kHz but not 96 kHz.
        std::vector<float> response(43690, 0.0f);
        response[0] = 1.0f;
        dir.write("long.wav", zyl_builders::wav::file_bytes({1, 1000, 16}, response));
        processor->prepareToPlay(96000.0, 512);
        ASSERT_TRUE(processor->loadModel(file("long.wav")));
        ASSERT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
        break;
      }
      case ModelError::SetAsideAtAPrepare:
        processor->prepareToPlay(kRate, 512);
        ASSERT_TRUE(processor->loadModel(writeModel("fits-48k.zyl", 0.5f, {{"max_rate", 50000.0}})));
        processor->prepareToPlay(96000.0, 512);
        ASSERT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
        break;
      case ModelError::TakenOutOfPlay:
      {
        processor->prepareToPlay(kRate, 512);
        ASSERT_TRUE(processor->loadModel(
          writeModel("throws.zyl", 0.5f, plugin_test::faultyInPlay({{"throw_in_process", true}}))));
        const auto x = sine(110.0, 0.3, kRate, 512);
        processInBlocks(*processor, x, x, 512);
        ASSERT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
        break;
      }
    }
    ASSERT_TRUE(processor->getLoadState().lastError.isNotEmpty());
  }
};

// Clearing a model clears its error, whether it was set aside or taken out
// of play; the cabinet's error stays.
TEST_P(ClearedModelTest, ClearsTheModelsError)
{
  const auto missingCab = file("missing-cab.wav");
  const juce::String cabError = [&]
  {
    ZYLPlayerProcessor other;
    other.loadIR(missingCab);
    return other.getLoadState().lastError;
  }();
  ASSERT_TRUE(cabError.isNotEmpty());
  leaveError(GetParam());
  if (HasFatalFailure())
    return;
  processor->loadIR(missingCab);
  ASSERT_NE(processor->getLoadState().lastError, cabError);

  processor->clearModel();
  EXPECT_EQ(processor->getLoadState().lastError, cabError);
  processor->prepareToPlay(kRate, 512);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.lastError, cabError);
  EXPECT_TRUE(state.modelName.isEmpty());
  EXPECT_EQ(savedModelPath(*processor), "");
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
}

INSTANTIATE_TEST_SUITE_P(Clears, ClearedModelTest,
                         ::testing::Values(ModelError::SetAsideAtItsLoad, ModelError::SetAsideAtAPrepare,
                                           ModelError::TakenOutOfPlay),
                         [](const auto& info)
                         {
                           switch (info.param)
                           {
                             case ModelError::SetAsideAtItsLoad:
                               return "SetAsideAtItsLoad";
                             case ModelError::SetAsideAtAPrepare:
                               return "SetAsideAtAPrepare";
                             case ModelError::TakenOutOfPlay:
                               break;
                           }
                           return "TakenOutOfPlay";
                         });

void makeFifo(const std::filesystem::path& path)
{
  if (::mkfifo(path.c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed");
}

// A FIFO named as a model or cabinet (by the editor or a saved state) is
// refused before anything opens it: opening one blocks until a writer comes.
TEST_F(ProcessorFixture, FifosAreRefusedBeforeAnythingOpensThem)
{
  const auto model = writeModel("amp.zyl", 0.5f);
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {1.0f, 0.5f});
  ASSERT_TRUE(processor->loadModel(model));
  ASSERT_TRUE(processor->loadIR(file("cab.wav")));
  const auto playing = std::atomic_load(&processor->loadedModel);
  makeFifo(dir.path() / "x.wav");
  makeFifo(dir.path() / "ir.wav");
  const auto fifoModel = file("x.wav");
  const auto fifoIr = file("ir.wav");

  EXPECT_FALSE(processor->loadModel(fifoModel));
  EXPECT_EQ(processor->getLoadState().lastError,
            "Could not load model [" + fifoModel.getFullPathName() + "]: not a regular file.");
  EXPECT_FALSE(processor->loadIR(fifoIr));
  EXPECT_TRUE(processor->getLoadState().lastError.contains("Could not load impulse response [" +
                                                           fifoIr.getFullPathName() + "]: not a regular file."));

  auto state = processor->apvts.copyState();
  state.setProperty("modelPath", fifoModel.getFullPathName(), nullptr);
  state.setProperty("irPath", fifoIr.getFullPathName(), nullptr);
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(*state.createXml(), block);
  processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));

  const auto after = processor->getLoadState();
  EXPECT_EQ(after.lastError, "Could not load model [" + fifoModel.getFullPathName() +
                               "]: not a regular file. Could not load impulse response [" +
                               fifoIr.getFullPathName() + "]: not a regular file.");
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), playing);
  EXPECT_EQ(after.modelName, "amp");
  EXPECT_EQ(after.irName, "cab");
}

} // namespace
