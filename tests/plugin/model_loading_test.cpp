/*
 * Tests the processor's handling of model files and its audio path. They cover loading and
 * reloading, failed loads that keep the previous model, models whose reset fails or throws once
 * the host prepares, clearing, a load racing a host preparation, and how blocks flow through the
 * model. ProcessorFixture supplies the processor and helpers that write model files; each model's
 * JSON options make the test model fail, block or throw on cue. Tests observe the processor
 * through the atomic shared pointer loadedModel, the modelLoaded flag and getLoadState.
 */
#include "plugin_support.h"

#include <sys/stat.h>

#include <cmath>
#include <thread>

namespace
{
using plugin_test::currentModel;
using plugin_test::ProcessorFixture;
using plugin_test::TestModel;
using json = nlohmann::json;

TEST_F(ProcessorFixture, ModelLoadedBeforePreparationIsResetForDefaultsThenForTheHost)
{
  // The second argument is the model's gain; 0.5 halves the signal, as the mono-mix test works
  // out.
  ASSERT_TRUE(processor->loadModel(writeModel("early.zyl", 0.5f)));
  auto* model = currentModel(*processor);
  ASSERT_NE(model, nullptr);
  // Reset, tried on the test signal, and reset again.
  ASSERT_EQ(model->resets.size(), 2u);
  // Before any prepareToPlay, both resets of the load use the default 48000 Hz and 512 samples.
  EXPECT_EQ(model->resets[0], std::make_pair(48000.0, 512));
  EXPECT_EQ(model->resets[1], std::make_pair(48000.0, 512));

  processor->prepareToPlay(44100.0, 1024);
  // Preparing adds a third reset at the host's settings, on the same model object.
  ASSERT_EQ(model->resets.size(), 3u);
  EXPECT_EQ(model->resets[2], std::make_pair(44100.0, 1024));
}

TEST_F(ProcessorFixture, SuccessfulLoadRecordsFileAndNameAndClearsTheError)
{
  // "[]" parses as JSON but is not an object, so this load fails and leaves an error that the good
  // load must clear.
  ASSERT_FALSE(processor->loadModel(writeText("bad.zyl", "[]")));
  EXPECT_FALSE(processor->getLoadState().lastError.isEmpty());

  const auto good = writeModel("Clean Amp.v2.zyl", 0.5f);
  EXPECT_TRUE(processor->loadModel(good));
  EXPECT_TRUE(processor->modelLoaded);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.modelFile, good);
  // Only the last extension is stripped: "Clean Amp.v2.zyl" gives "Clean Amp.v2".
  EXPECT_EQ(state.modelName, "Clean Amp.v2");
  EXPECT_TRUE(state.lastError.isEmpty());
}

TEST_F(ProcessorFixture, LoadingTheSameFileTwiceBuildsAFreshModel)
{
  const auto model = writeModel("same.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(model));
  auto first = std::atomic_load(&processor->loadedModel);
  ASSERT_TRUE(processor->loadModel(model));
  auto second = std::atomic_load(&processor->loadedModel);
  // Different shared pointers show the second load built a new model rather than reusing the
  // published one.
  EXPECT_NE(first, second);
  // Only its own load's two resets.
  EXPECT_EQ(dynamic_cast<TestModel*>(second.get())->resets.size(), 2u);
}

// Declared ahead so FailureCase's make can take the fixture by reference.
class ModelLoadFailureTest;

struct FailureCase
{
  const char* name;
  // Writes the file to load (or not) and returns it.
  std::function<juce::File(ModelLoadFailureTest&)> make;
  // Matched as a substring of lastError, not the whole message.
  const char* expectedError;
};

// The using-declarations make the fixture's file helpers public, so the case lambdas, which sit
// outside the class, can call them.
class ModelLoadFailureTest : public ProcessorFixture, public ::testing::WithParamInterface<FailureCase>
{
public:
  using ProcessorFixture::file;
  using ProcessorFixture::writeModel;
  using ProcessorFixture::writeText;
  // Gives the Fifo case the temporary folder's real path, which mkfifo needs.
  zyl_test::TempDir& folder() { return dir; }
};

TEST_P(ModelLoadFailureTest, KeepsThePreviousModelAndRecordsTheReason)
{
  const auto previousFile = writeModel("previous.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(previousFile));
  // The final check expects kMinPreparedBlockSize, not 128, as the model's block size, so the
  // prepared size reaches the model through that constant.
  processor->prepareToPlay(44100.0, 128);
  const auto previous = std::atomic_load(&processor->loadedModel);

  const auto bad = GetParam().make(*this);
  EXPECT_FALSE(processor->loadModel(bad));

  // The same shared pointer means the failed load published nothing.
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), previous);
  EXPECT_TRUE(processor->modelLoaded);
  const auto state = processor->getLoadState();
  EXPECT_EQ(state.modelFile, previousFile);
  EXPECT_EQ(state.modelName, "previous");
  EXPECT_TRUE(state.lastError.contains(GetParam().expectedError)) << state.lastError;

  // The model in use is still sized for the host.
  EXPECT_EQ(dynamic_cast<TestModel*>(previous.get())->resets.back(),
            std::make_pair(44100.0, ZYLPlayerProcessor::kMinPreparedBlockSize));
}

// Each case writes (or omits) its own bad file; the last lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
  Failures, ModelLoadFailureTest,
  ::testing::Values(
    FailureCase{"MissingFile", [](ModelLoadFailureTest& f) { return f.file("gone.zyl"); },
                "gone.zyl"},
    FailureCase{"NotJson",
                [](ModelLoadFailureTest& f) { return f.writeText("x.zyl", "{ nope"); },
                "x.zyl"},
    FailureCase{"UnknownArchitecture",
                [](ModelLoadFailureTest& f)
                {
                  // Valid JSON naming an architecture that nothing builds, so the error must quote
                  // the name.
                  return f.writeText(
                    "u.zyl", R"({"version":"0.7.0","architecture":"NoSuchNet","config":{},"weights":[]})");
                },
                "NoSuchNet"},
    FailureCase{"ParserRefuses",
                [](ModelLoadFailureTest& f)
                { return f.writeModel("p.zyl", 1.0f, {{"fail_in_parser", true}}); },
                "PluginTest: parser refused the config"},
    FailureCase{"ResetThrows",
                [](ModelLoadFailureTest& f)
                { return f.writeModel("r.zyl", 1.0f, {{"fail_reset_after", 0}}); },
                "PluginTest: reset refused"},
    FailureCase{"NoModelBuilt",
                [](ModelLoadFailureTest& f)
                { return f.writeModel("n.zyl", 1.0f, {{"return_null", true}}); },
                "Could not load model"},
    FailureCase{"TwoInputs",
                [](ModelLoadFailureTest& f)
                { return f.writeModel("two-in.zyl", 1.0f, {{"in_channels", 2}}); },
                "it has 2 input and 1 output channels; only models with one input and one output channel can be "
                "played."},
    FailureCase{"TwoOutputs",
                [](ModelLoadFailureTest& f)
                { return f.writeModel("two-out.zyl", 1.0f, {{"out_channels", 2}}); },
                "two-out.zyl]: it has 1 input and 2 output channels"},
    FailureCase{"Fifo",
                [](ModelLoadFailureTest& f)
                {
                  // A named pipe exists at the path but is not a regular file; the load is
                  // expected to fail with an error naming it.
                  const auto path = f.folder().path() / "pipe.zyl";
                  // If the pipe cannot be made, throwing makes the case error out instead of
                  // silently testing a missing file.
                  if (::mkfifo(path.c_str(), 0600) != 0)
                    throw std::runtime_error("mkfifo failed");
                  return f.file("pipe.zyl");
                },
                "pipe.zyl"}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessorFixture, ModelWhoseResetFailsInPreparationIsTakenOutOfPlay)
{
  // With fail_reset_after 2 the load's two resets succeed and the third, from prepareToPlay,
  // throws.
  ASSERT_TRUE(processor->loadModel(writeModel("fragile.zyl", 0.5f, {{"fail_reset_after", 2}})));
  EXPECT_NO_THROW(processor->prepareToPlay(44100.0, 256));
  // The failure is caught inside prepareToPlay and the model is unpublished rather than kept in
  // play.
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_TRUE(processor->getLoadState().lastError.contains("PluginTest: reset refused"));
}

// Whatever a model throws, the host never sees it.
TEST_F(ProcessorFixture, ModelThrowingSomethingElseThanAStandardExceptionIsContained)
{
  // Same as above, but the model throws an int, so the message falls back to "unknown error".
  const auto odd = writeModel("odd.zyl", 0.5f, {{"fail_reset_after", 2}, {"throw_int", true}});
  ASSERT_TRUE(processor->loadModel(odd));
  EXPECT_NO_THROW(processor->prepareToPlay(44100.0, 256));
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  // The host asked for 256 samples but the message says 512: the block size passed to the model is
  // raised from what the host announced.
  EXPECT_EQ(processor->getLoadState().lastError,
            "Model [" + odd.getFullPathName() +
              "] is silent: it cannot play at 44100 Hz with blocks of 512 samples (unknown error). It plays once "
              "the host runs at settings it fits.");

  // fail_reset_after 0 makes the load's first reset throw, so the load itself fails.
  const auto file = writeModel("odd-at-once.zyl", 0.5f, {{"fail_reset_after", 0}, {"throw_int", true}});
  bool loaded = true;
  EXPECT_NO_THROW(loaded = processor->loadModel(file));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(processor->getLoadState().lastError,
            "Could not load model [" + file.getFullPathName() + "]: unknown error.");
}

TEST_F(ProcessorFixture, ClearModelUnpublishesAndForgetsTheFile)
{
  ASSERT_TRUE(processor->loadModel(writeModel("a.zyl", 0.5f)));
  processor->clearModel();
  EXPECT_EQ(std::atomic_load(&processor->loadedModel), nullptr);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().modelFile, juce::File());
  EXPECT_TRUE(processor->getLoadState().modelName.isEmpty());
}

// A load whose reset overlaps a prepareToPlay with new settings must not publish
// a model sized for the old ones.
TEST_F(ProcessorFixture, LoadOverlappingPreparationEndsSizedForTheNewSettings)
{
  processor->prepareToPlay(44100.0, 64);
  // gate_reset makes the model's reset wait on ResetGate until it is released.
  const auto model = writeModel("slow.zyl", 0.5f, {{"gate_reset", true}});
  auto& gate = plugin_test::ResetGate::instance();
  gate.arm();
  std::thread loader([&] { EXPECT_TRUE(processor->loadModel(model)); });
  // Waiting here ensures the loader is inside the reset before the host starts preparing.
  gate.waitUntilEntered();
  std::thread host([&] { processor->prepareToPlay(96000.0, 1024); });
  // Gives the host thread time to enter prepareToPlay while the reset is held; this only makes the
  // overlap likely.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate.release();
  loader.join();
  host.join();

  auto* loaded = currentModel(*processor);
  ASSERT_NE(loaded, nullptr);
  // The last reset, and the buffer size it set, must reflect the host's new 96000 Hz and 1024
  // samples.
  EXPECT_EQ(loaded->resets.back(), std::make_pair(96000.0, 1024));
  EXPECT_EQ(loaded->max_buffer_size, 1024);
}

class ProcessingFixture : public ProcessorFixture
{
protected:
  // Runs one block of the given length through the processor, channel 0 = left.
  juce::AudioBuffer<float> run(const std::vector<float>& left, const std::vector<float>& right)
  {
    // Both vectors must have the same length; the block length comes from left.
    const int n = static_cast<int>(left.size());
    juce::AudioBuffer<float> buffer(2, n);
    buffer.copyFrom(0, 0, left.data(), n);
    buffer.copyFrom(1, 0, right.data(), n);
    juce::MidiBuffer midi;
    processor->processBlock(buffer, midi);
    return buffer;
  }
};

TEST_F(ProcessingFixture, ModelPlaysOnTheMonoMixIntoEveryOutput)
{
  ASSERT_TRUE(processor->loadModel(writeModel("half.zyl", 0.5f)));
  processor->prepareToPlay(48000.0, 16);
  const std::vector<float> left = {1.0f, -0.5f, 0.25f, 0.0f};
  const std::vector<float> right = {1.0f, 0.5f, 0.0f, 0.0f};
  const auto out = run(left, right);
  for (int i = 0; i < 4; ++i)
  {
    // The mono mix averages the two channels, then the model's 0.5 gain applies: i = 0 gives 0.5 *
    // 0.5 * (1 + 1) = 0.5, i = 1 gives 0.
    const float expected = 0.5f * 0.5f * (left[i] + right[i]);
    EXPECT_FLOAT_EQ(out.getSample(0, i), expected) << i;
    EXPECT_FLOAT_EQ(out.getSample(1, i), expected) << i;
  }
  // Four frames in one call: the whole block reached the model at once.
  EXPECT_EQ(currentModel(*processor)->lastFrames, 4);
}

TEST_F(ProcessingFixture, MonoInputPassesUnchangedInLevel)
{
  juce::AudioProcessor::BusesLayout layout;
  layout.inputBuses.add(juce::AudioChannelSet::mono());
  layout.outputBuses.add(juce::AudioChannelSet::stereo());
  // Mono in, stereo out must be an accepted layout.
  ASSERT_TRUE(processor->setBusesLayout(layout));
  processor->prepareToPlay(48000.0, 16);
  // Channel 1 of a mono-in buffer is output only; whatever it holds is not input.
  const auto out = run({0.5f, -0.25f}, {0.9f, 0.9f});
  EXPECT_FLOAT_EQ(out.getSample(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(out.getSample(1, 1), -0.25f);
}

TEST_F(ProcessingFixture, BlockLongerThanAnnouncedIsProcessedInSections)
{
  const auto model = writeModel("half.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(model));
  processor->prepareToPlay(48000.0, 512);
  // 3 * 512 + 7 = 1543 samples, longer than the announced 512, so the block must be cut into 512,
  // 512, 512 and 7.
  std::vector<float> signal(3 * 512 + 7);
  for (size_t i = 0; i < signal.size(); ++i)
    signal[i] = std::sin(0.1f * static_cast<float>(i));
  const auto out = run(signal, signal);
  // The model never received more frames than were announced.
  EXPECT_EQ(currentModel(*processor)->maxFrames, 512);

  // The same signal sent in blocks of the announced size.
  ZYLPlayerProcessor reference;
  ASSERT_TRUE(reference.loadModel(model));
  reference.prepareToPlay(48000.0, 512);
  juce::MidiBuffer midi;
  for (size_t start = 0; start < signal.size(); start += 512)
  {
    const int n = static_cast<int>(std::min<size_t>(512, signal.size() - start));
    juce::AudioBuffer<float> block(2, n);
    block.copyFrom(0, 0, signal.data() + start, n);
    block.copyFrom(1, 0, signal.data() + start, n);
    reference.processBlock(block, midi);
    for (int i = 0; i < n; ++i)
    {
      ASSERT_EQ(out.getSample(0, static_cast<int>(start) + i), block.getSample(0, i)) << start + i;
      ASSERT_EQ(out.getSample(1, static_cast<int>(start) + i), block.getSample(1, i)) << start + i;
    }
  }
  // Roughly the model's gain: the chain around it is flat here.
  EXPECT_NEAR(out.getSample(0, 50), 0.5f * signal[50], 1e-3f);
}

TEST_F(ProcessingFixture, EmptyBlockStillRunsTheModelWithNoFrames)
{
  ASSERT_TRUE(processor->loadModel(writeModel("half.zyl", 0.5f)));
  processor->prepareToPlay(48000.0, 32);
  // The load ends on a block of its own.
  const int loadCalls = currentModel(*processor)->processCalls;
  run({}, {});
  EXPECT_EQ(currentModel(*processor)->processCalls, loadCalls + 1);
  EXPECT_EQ(currentModel(*processor)->lastFrames, 0);
}

TEST_F(ProcessingFixture, ModelThatThrowsWhileProcessingGivesSilence)
{
  ASSERT_TRUE(
    processor->loadModel(writeModel("bad.zyl", 0.5f, plugin_test::faultyInPlay({{"throw_in_process", true}}))));
  processor->prepareToPlay(48000.0, 32);
  juce::AudioBuffer<float> out;
  // The exception stays inside processBlock and both samples come out as zero.
  EXPECT_NO_THROW(out = run({0.5f, 0.5f}, {0.5f, 0.5f}));
  EXPECT_EQ(out.getMagnitude(0, 2), 0.0f);
}

TEST_F(ProcessingFixture, UnpreparedProcessorOutputsSilence)
{
  ASSERT_TRUE(processor->loadModel(writeModel("half.zyl", 0.5f)));
  const int loadCalls = currentModel(*processor)->processCalls;
  const auto out = run({0.5f, 0.5f}, {0.5f, 0.5f});
  EXPECT_EQ(out.getMagnitude(0, 2), 0.0f);
  // Unprepared, the model is not called at all, not merely muted.
  EXPECT_EQ(currentModel(*processor)->processCalls, loadCalls);
}

TEST_F(ProcessingFixture, InputAndOutputGainsApply)
{
  processor->prepareToPlay(48000.0, 16);
  const auto set = [this](const char* id, float db)
  {
    auto* p = processor->apvts.getParameter(id);
    // Parameters take normalised values, so the dB figure is converted first.
    p->setValueNotifyingHost(p->convertTo0to1(db));
  };
  set("input", 6.0f);
  set("output", -12.0f);
  const auto out = run({0.5f}, {0.5f});
  // +6 dB in and -12 dB out with no model give -6 dB overall: 0.5 * 10^(-6/20) ≈ 0.2506.
  EXPECT_NEAR(out.getSample(0, 0), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
}

} // namespace
