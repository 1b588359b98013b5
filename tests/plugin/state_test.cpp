#include "plugin_support.h"

#include <functional>
#include <thread>

#include "plugin/PluginParameters.h"
#include "plugin/SavedState.h"
#include "plugin/StateBlock.h"
#include "support/wav_file.h"

namespace
{
using plugin_test::currentModel;
using plugin_test::ProcessorFixture;

juce::MemoryBlock saveState(ZYLPlayerProcessor& processor)
{
  juce::MemoryBlock block;
  processor.getStateInformation(block);
  return block;
}

void restoreState(ZYLPlayerProcessor& processor, const juce::MemoryBlock& block)
{
  processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

std::unique_ptr<juce::XmlElement> stateXml(const juce::MemoryBlock& block)
{
  return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock blockFromXml(const juce::XmlElement& xml)
{
  juce::MemoryBlock block;
  juce::AudioProcessor::copyXmlToBinary(xml, block);
  return block;
}

float value(ZYLPlayerProcessor& processor, const char* id)
{
  return processor.apvts.getRawParameterValue(id)->load();
}

void setValue(ZYLPlayerProcessor& processor, const char* id, float plain)
{
  auto* p = processor.apvts.getParameter(id);
  p->setValueNotifyingHost(p->convertTo0to1(plain));
}


TEST_F(ProcessorFixture, FreshStateHasEmptyPathsAndRestoresTheSameValues)
{
  const auto block = saveState(*processor);
  const auto xml = stateXml(block);
  ASSERT_NE(xml, nullptr);
  EXPECT_EQ(xml->getTagName(), "PARAMS");
  ASSERT_TRUE(xml->hasAttribute("modelPath"));
  ASSERT_TRUE(xml->hasAttribute("irPath"));
  EXPECT_EQ(xml->getStringAttribute("modelPath"), "");
  EXPECT_EQ(xml->getStringAttribute("irPath"), "");

  ZYLPlayerProcessor other;
  setValue(other, "input", 7.5f);
  restoreState(other, block);
  for (const ParameterInfo& p : kParameters)
    EXPECT_EQ(value(other, p.id), value(*processor, p.id)) << p.id;
  EXPECT_FALSE(other.modelLoaded);
  EXPECT_FALSE(other.irLoaded);
}

TEST_F(ProcessorFixture, SavedStateRestoresValuesModelAndImpulseResponse)
{
  const auto model = writeModel("amp.zyl", 0.5f);
  const auto ir = file("cab.wav");
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {1.0f, 0.5f, 0.25f});
  ASSERT_TRUE(processor->loadModel(model));
  ASSERT_TRUE(processor->loadIR(ir));
  setValue(*processor, "output", -6.5f);
  setValue(*processor, "tunerOn", 1.0f);

  const auto block = saveState(*processor);
  const auto xml = stateXml(block);
  EXPECT_EQ(xml->getStringAttribute("modelPath"), model.getFullPathName());
  EXPECT_EQ(xml->getStringAttribute("irPath"), ir.getFullPathName());

  ZYLPlayerProcessor other;
  restoreState(other, block);
  EXPECT_EQ(value(other, "output"), -6.5f);
  EXPECT_EQ(value(other, "tunerOn"), 1.0f);
  EXPECT_TRUE(other.modelLoaded);
  EXPECT_TRUE(other.irLoaded);
  const auto state = other.getLoadState();
  EXPECT_EQ(state.modelFile, model);
  EXPECT_EQ(state.modelName, "amp");
  EXPECT_EQ(state.irFile, ir);
  EXPECT_EQ(state.irName, "cab");
}

TEST_F(ProcessorFixture, StateOfAnotherTreeTypeIsStillApplied)
{
  auto xml = stateXml(saveState(*processor));
  xml->setTagName("SOMETHING_ELSE");
  xml->getChildByAttribute("id", "bass")->setAttribute("value", 4.0);
  restoreState(*processor, blockFromXml(*xml));
  EXPECT_EQ(value(*processor, "bass"), 4.0f);
}

TEST_F(ProcessorFixture, RestoreNamingAMissingModelKeepsTheLoadedOne)
{
  ASSERT_TRUE(processor->loadModel(writeModel("kept.zyl", 0.5f)));
  auto* kept = currentModel(*processor);

  auto xml = stateXml(saveState(*processor));
  xml->setAttribute("modelPath", file("deleted.zyl").getFullPathName());
  xml->getChildByAttribute("id", "gate")->setAttribute("value", -40.0);
  restoreState(*processor, blockFromXml(*xml));

  EXPECT_EQ(value(*processor, "gate"), -40.0f);
  EXPECT_EQ(currentModel(*processor), kept);
  EXPECT_EQ(processor->getLoadState().modelName, "kept");
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());
}

TEST_F(ProcessorFixture, RestoringTheSameStateTwiceLoadsTheModelTwice)
{
  ASSERT_TRUE(processor->loadModel(writeModel("twice.zyl", 0.5f)));
  const auto block = saveState(*processor);

  ZYLPlayerProcessor other;
  restoreState(other, block);
  auto first = std::atomic_load(&other.loadedModel);
  restoreState(other, block);
  auto second = std::atomic_load(&other.loadedModel);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // Only its own load's two resets.
  EXPECT_EQ(dynamic_cast<plugin_test::TestModel*>(second.get())->resets.size(), 2u);
}

TEST_F(ProcessorFixture, RestoredModelThatFailsLeavesItsReasonAndGoesOnWithTheImpulseResponse)
{
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {1.0f, 0.5f});
  auto xml = stateXml(saveState(*processor));
  xml->setAttribute("modelPath", writeText("broken.zyl", "{ not json").getFullPathName());
  xml->setAttribute("irPath", file("cab.wav").getFullPathName());
  restoreState(*processor, blockFromXml(*xml));

  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_TRUE(processor->getLoadState().lastError.contains("broken.zyl"));
  EXPECT_TRUE(processor->irLoaded);
  EXPECT_EQ(processor->getLoadState().irName, "cab");
}

TEST_F(ProcessorFixture, UnreadableBlocksChangeNothing)
{
  setValue(*processor, "mid", 3.0f);
  const std::string notXml = "this is not a state";
  juce::MemoryBlock badXml;
  {
    // The framework's wrapper around text that is not XML.
    juce::MemoryOutputStream out(badXml, false);
    out.writeInt(0x21324356);
    out.writeInt(5);
    out.write("<<<<<", 5);
    out.writeByte(0);
  }
  const std::vector<juce::MemoryBlock> blocks = {
    juce::MemoryBlock(notXml.data(), notXml.size()), badXml, juce::MemoryBlock()};
  for (const auto& block : blocks)
  {
    processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(value(*processor, "mid"), 3.0f);
  }
}

// A project that names files by relative paths names nothing: it is not resolved
// against the host's working folder.
TEST_F(ProcessorFixture, RelativePathsInAStateAreIgnored)
{
  auto xml = stateXml(saveState(*processor));
  xml->setAttribute("modelPath", "amp.zyl");
  xml->setAttribute("irPath", "cab.wav");
  const auto previous = juce::File::getCurrentWorkingDirectory();
  juce::File(dir.path().string()).setAsCurrentWorkingDirectory();
  writeModel("amp.zyl", 0.5f);
  zyl_test::writeWav(dir.path() / "cab.wav", {}, {1.0f});
  restoreState(*processor, blockFromXml(*xml));
  previous.setAsCurrentWorkingDirectory();

  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_FALSE(processor->irLoaded);
}

// Restores on the host's thread while the editor's thread copies the names: each
// copy is of one load, never a mix of two.
TEST_F(ProcessorFixture, LoadStateIsNeverSeenHalfWritten)
{
  const auto a = writeModel("a.zyl", 0.5f);
  const auto b = writeModel("a-much-longer-model-name.zyl", 0.25f);
  std::atomic<bool> done{false};
  std::atomic<int> inconsistent{0};
  std::thread reader(
    [&]
    {
      while (!done)
      {
        const auto state = processor->getLoadState();
        if (state.modelName != state.modelFile.getFileNameWithoutExtension())
          ++inconsistent;
      }
    });
  for (int i = 0; i < 200; ++i)
    processor->loadModel(i % 2 == 0 ? a : b);
  done = true;
  reader.join();
  EXPECT_EQ(inconsistent, 0);
}

// A restore whose model fails, beside a load or a clear on another thread, in
// both orders (held at a model's Reset): the next save names the model in
// play, or the restore's file while its error shows.
TEST_F(ProcessorFixture, RestoreBesideALoadOrAClearSavesWhatPlaysOrWhatFailedWithItsError)
{
  auto& gate = plugin_test::ResetGate::instance();
  const auto playing = writeModel("playing.zyl", 0.5f);
  const auto other = writeModel("other.zyl", 0.25f);
  // Held in its first Reset; its second one fails the load.
  const juce::String kRefused = "PluginTest: reset refused";
  const auto broken = writeModel("broken.zyl", 1.0f, {{"gate_reset", true}, {"fail_reset_after", 1}});
  auto xml = stateXml(saveState(*processor));
  xml->setAttribute("modelPath", broken.getFullPathName());
  const auto state = blockFromXml(*xml);

  const struct
  {
    const char* name;
    std::function<void()> meanwhile;
    const char* modelName;
  } whileTheRestoreLoads[] = {
    {"load", [&] { ASSERT_TRUE(processor->loadModel(other)); }, "other"},
    {"clear", [&] { processor->clearModel(); }, ""},
  };
  for (const auto& c : whileTheRestoreLoads)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(processor->loadModel(playing));
    gate.arm();
    std::thread host([&] { restoreState(*processor, state); });
    gate.waitUntilEntered();
    c.meanwhile();
    gate.release();
    host.join();
    const auto status = processor->getLoadState();
    EXPECT_EQ(status.modelName, c.modelName);
    EXPECT_EQ(status.lastError, kRefused);
    EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute("modelPath"), broken.getFullPathName());
  }

  // A load held in its Reset while the restore fails, then done.
  ASSERT_TRUE(processor->loadModel(playing));
  const auto held = writeModel("held.zyl", 0.25f, {{"gate_reset", true}});
  gate.arm();
  std::thread loader([&] { EXPECT_TRUE(processor->loadModel(held)); });
  gate.waitUntilEntered();
  restoreState(*processor, state);
  EXPECT_EQ(processor->getLoadState().lastError, kRefused);
  gate.release();
  loader.join();
  const auto status = processor->getLoadState();
  EXPECT_EQ(status.modelName, "held");
  EXPECT_TRUE(status.lastError.isEmpty()) << status.lastError;
  EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute("modelPath"), held.getFullPathName());
}

TEST_F(ProcessorFixture, RestoreWithMissingParametersAppliesThoseItHolds)
{
  setValue(*processor, "presence", 5.0f);
  auto xml = stateXml(saveState(*processor));
  xml->getChildByAttribute("id", "bass")->setAttribute("value", -7.5);
  xml->getChildByAttribute("id", "tunerOn")->setAttribute("value", 1.0);
  for (const char* id : {"presence", "gate", "cabOn"})
    xml->removeChildElement(xml->getChildByAttribute("id", id), true);

  ZYLPlayerProcessor fresh;
  restoreState(fresh, blockFromXml(*xml));
  EXPECT_EQ(value(fresh, "bass"), -7.5f);
  EXPECT_EQ(value(fresh, "tunerOn"), 1.0f);
  // What the state lacks keeps the value it had: here the defaults.
  EXPECT_EQ(value(fresh, "presence"), 0.0f);
  EXPECT_EQ(value(fresh, "gate"), -80.0f);
  EXPECT_EQ(value(fresh, "cabOn"), 1.0f);

  // The next save lists every parameter again.
  const auto saved = stateXml(saveState(fresh));
  for (const ParameterInfo& p : kParameters)
    EXPECT_NE(saved->getChildByAttribute("id", p.id), nullptr) << p.id;
}

// A parameter the host moved to a value between the steps (hosts and
// automation do; a validator's random run does) before a state is restored.
struct StrayValueCase
{
  const char* id;
  float savedPlain;
  float strayNormalised;
};

void PrintTo(const StrayValueCase& c, std::ostream* os)
{
  *os << c.id << " saved " << c.savedPlain << ", then " << c.strayNormalised;
}

class RestoreAfterStrayValueTest : public ProcessorFixture, public ::testing::WithParamInterface<StrayValueCase>
{
};

// Whatever value the host left, each parameter reads back exactly the value
// saved, in plain and in normalised form, toggles included: a stray value
// that rounds to the saved state is replaced as well.
TEST_P(RestoreAfterStrayValueTest, EveryParameterReportsTheSavedValue)
{
  const auto& c = GetParam();
  setValue(*processor, c.id, c.savedPlain);
  const auto block = saveState(*processor);
  std::vector<float> saved;
  for (const ParameterInfo& p : kParameters)
    saved.push_back(processor->apvts.getParameter(p.id)->getValue());

  processor->apvts.getParameter(c.id)->setValueNotifyingHost(c.strayNormalised);
  restoreState(*processor, block);

  for (size_t i = 0; i < saved.size(); ++i)
  {
    SCOPED_TRACE(kParameters[i].id);
    EXPECT_EQ(processor->apvts.getParameter(kParameters[i].id)->getValue(), saved[i]);
  }
  EXPECT_EQ(value(*processor, c.id), c.savedPlain);
}

INSTANTIATE_TEST_SUITE_P(Values, RestoreAfterStrayValueTest,
                         ::testing::Values(StrayValueCase{"cabOn", 0.0f, 0.2177f}, StrayValueCase{"cabOn", 1.0f, 0.7f},
                                           StrayValueCase{"cabOn", 0.0f, 0.9f}, StrayValueCase{"tunerOn", 0.0f, 0.2177f},
                                           StrayValueCase{"tunerOn", 1.0f, 0.5001f},
                                           StrayValueCase{"tunerOn", 1.0f, 0.1f},
                                           StrayValueCase{"gate", -40.0f, 0.123456f},
                                           StrayValueCase{"bass", 3.5f, 0.61f}));

struct MissingFileCase
{
  const char* name;
  const char* property;
  // Relative to the test folder when it starts with '/'.
  const char* path;
};

class MissingFileRestoreTest : public ProcessorFixture, public ::testing::WithParamInterface<MissingFileCase>
{
protected:
  juce::String requestedPath() const
  {
    const std::string p = GetParam().path;
    return p[0] == '/' ? juce::String((dir.path() / "gone" / p.substr(1)).string()) : juce::String(p);
  }
  bool isModel() const { return std::string(GetParam().property) == "modelPath"; }
};

// A project reopened where its model or cabinet file is missing (another
// machine, a drive not mounted) must not lose the path when it is saved again.
TEST_P(MissingFileRestoreTest, PathIsSavedAgainUntilSomethingElseIsLoaded)
{
  const auto property = GetParam().property;
  const auto playing = writeModel("playing.zyl", 0.5f);
  ASSERT_TRUE(processor->loadModel(playing));
  zyl_test::writeWav(dir.path() / "playing.wav", {}, {1.0f, 0.5f});
  ASSERT_TRUE(processor->loadIR(file("playing.wav")));

  auto xml = stateXml(saveState(*processor));
  xml->setAttribute(property, requestedPath());
  restoreState(*processor, blockFromXml(*xml));

  // Nothing is unloaded, and nothing is reported.
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_TRUE(processor->irLoaded);
  EXPECT_EQ(processor->getLoadState().modelFile, playing);
  EXPECT_TRUE(processor->getLoadState().lastError.isEmpty());

  // Saved twice: still the project's path.
  for (int save = 0; save < 2; ++save)
  {
    const auto saved = stateXml(saveState(*processor));
    EXPECT_EQ(saved->getStringAttribute(property), requestedPath()) << "save " << save;
  }
  // The other file is saved as it plays.
  const auto other = isModel() ? "irPath" : "modelPath";
  EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute(other),
            (isModel() ? file("playing.wav") : playing).getFullPathName());

  // Loading something else replaces it.
  if (isModel())
  {
    const auto next = writeModel("next.zyl", 0.25f);
    ASSERT_TRUE(processor->loadModel(next));
    EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute(property), next.getFullPathName());
  }
  else
  {
    zyl_test::writeWav(dir.path() / "next.wav", {}, {1.0f});
    ASSERT_TRUE(processor->loadIR(file("next.wav")));
    EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute(property), file("next.wav").getFullPathName());
  }
}

// A later restore that asks for no file saves what plays again.
TEST_P(MissingFileRestoreTest, RestoreWithoutThePathForgetsIt)
{
  const auto property = GetParam().property;
  auto xml = stateXml(saveState(*processor));
  xml->setAttribute(property, requestedPath());
  restoreState(*processor, blockFromXml(*xml));
  xml->setAttribute(property, "");
  restoreState(*processor, blockFromXml(*xml));
  EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute(property), "");
}

INSTANTIATE_TEST_SUITE_P(
  Files, MissingFileRestoreTest,
  ::testing::Values(MissingFileCase{"Model", "modelPath", "/amp.zyl"},
                    MissingFileCase{"ModelByRelativePath", "modelPath", "amps/amp.zyl"},
                    MissingFileCase{"ImpulseResponse", "irPath", "/cab.wav"},
                    MissingFileCase{"ImpulseResponseByRelativePath", "irPath", "cab.wav"}),
  [](const auto& info) { return std::string(info.param.name); });

// A file that is there but does not load is reported and, like a missing
// one, saved again: the project keeps naming it.
TEST_F(ProcessorFixture, RestoredModelThatFailsIsSavedAgain)
{
  auto xml = stateXml(saveState(*processor));
  const auto broken = writeText("broken.zyl", "{ not json").getFullPathName();
  xml->setAttribute("modelPath", broken);
  restoreState(*processor, blockFromXml(*xml));
  EXPECT_FALSE(processor->getLoadState().lastError.isEmpty());
  EXPECT_EQ(stateXml(saveState(*processor))->getStringAttribute("modelPath"), broken);
}

// A state block around the text, as the framework frames one.
juce::MemoryBlock framed(const std::string& text)
{
  juce::MemoryBlock block;
  block.append("VC2!", 4);
  const auto length = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i)
  {
    const char byte = static_cast<char>((length >> (8 * i)) & 0xFF);
    block.append(&byte, 1);
  }
  block.append(text.data(), text.size() + 1);
  return block;
}

std::string repeated(const std::string& piece, size_t count)
{
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// "<P .../>" whose attribute values the next save writes in `bytes` in all:
// quotes, escaped in six bytes each, then letters.
std::string writtenAttributes(size_t bytes)
{
  std::string text = "<P";
  for (int i = 0; bytes > 0; ++i)
  {
    const size_t value = std::min<size_t>(bytes, 60000);
    text += " v" + std::to_string(i) + "='" + std::string(value / 6, '"') + std::string(value % 6, 'x') + "'";
    bytes -= value;
  }
  return text + "/>";
}

// The restore adds an entry for each parameter a state lacks and the save both
// paths (here of loaded files whose names the save escapes at length): a
// state at a bound with them counted is taken, saved, and taken again as it
// was saved; one beyond it is refused at once, so a project is never saved in
// a form that reopens with defaults.
TEST_F(ProcessorFixture, StatesAtTheBoundsAreTakenAgainOnceSaved)
{
  std::filesystem::path folder = dir.path();
  for (int level = 0; level < 19; ++level)
    folder /= std::string(200, '"');
  std::filesystem::create_directories(folder);
  const auto model = writeModel((folder / "amp.zyl").string().substr(dir.path().string().size() + 1), 0.5f);
  std::vector<float> response = {1.0f, 0.5f, 0.25f};
  zyl_test::writeWav(folder / "cab.wav", {}, response);
  ASSERT_TRUE(processor->loadModel(model));
  ASSERT_TRUE(processor->loadIR(juce::File((folder / "cab.wav").string())));
  const auto loaded = saveState(*processor);

  const size_t parameters = kParameterCount;
  std::string attributes = "<P";
  for (size_t i = 0; i < state_block::kMaxAttributes - 2 * parameters - 2; ++i)
    attributes += " a" + std::to_string(i) + "=\"1\"";
  // The text: the most written attribute values the checks take.
  const auto& next = whatTheNextSaveAdds();
  const auto within = [&](size_t bytes)
  {
    const auto text = writtenAttributes(bytes);
    return state_block::structureWithinBounds(text.data(), text.size(), next);
  };
  size_t most = 0;
  for (size_t step = state_block::kMaxTextBytes; step > 0; step /= 2)
    if (within(most + step))
      most += step;
  ASSERT_GT(most, state_block::kMaxTextBytes / 2);

  const struct
  {
    const char* name;
    std::string atBound;
    std::string beyond;
  } cases[] = {
    {"elements", "<P>" + repeated("<a/>", state_block::kMaxElements - 1 - parameters) + "</P>",
     "<P>" + repeated("<a/>", state_block::kMaxElements - parameters) + "</P>"},
    {"attributes", attributes + "/>", attributes + " b=\"1\"/>"},
    {"text", writtenAttributes(most), writtenAttributes(most + 1)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    restoreState(*processor, loaded);
    restoreState(*processor, framed(c.beyond));
    EXPECT_EQ(saveState(*processor), loaded);

    restoreState(*processor, framed(c.atBound));
    const auto saved = saveState(*processor);
    ASSERT_NE(saved, loaded);
    restoreState(*processor, loaded);
    restoreState(*processor, saved);
    EXPECT_EQ(saveState(*processor), saved);
    EXPECT_EQ(processor->getLoadState().modelFile, model);
  }
}

} // namespace
