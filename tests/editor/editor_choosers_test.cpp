// File choosers and stepping through the models of a folder.

#include <filesystem>

#include "editor/editor_support.h"
#include "support/wav_file.h"

namespace
{
using editor_test::ChooserRecorder;
using editor_test::EditorFixture;

// Drives the editor's file choosers and its stepping through a folder of models by way of a
// ChooserRecorder, which keeps each chooser request instead of showing a dialog, so a test can
// check its title, starting file, pattern and flags and then answer it with a file, or with no
// file for a cancelled dialog. Choosers opens an editor on the fixture's processor before each
// test. Stepping writes models into the fixture folder, each with its own gain, and tells what
// plays from the load state's file name and from whether the loaded DSP instance changed.
// kOpenOneFile is the flag set every chooser is expected to carry: open mode, files only.
constexpr int kOpenOneFile = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

class Choosers : public EditorFixture
{
protected:
  void SetUp() override { openEditor(); }

  // A member, so its constructor installs the chooser launcher for the whole test and its
  // destructor removes it; every test reads its opened list.
  ChooserRecorder choosers;
};

TEST_F(Choosers, AskForOneModelOrImpulseResponseFromTheLoadedFile)
{
  // Each chooser should start at the file of its kind that is loaded now, so a model and an
  // impulse response are loaded before the buttons are pressed.
  const auto model = writeModel("amp.zyl", 1.0f);
  ASSERT_TRUE(processor->loadModel(model));
  const auto ir = file("cab.wav");
  zyl_test::writeWav(ir.getFullPathName().toStdString(), {}, {1.0f, 0.5f, 0.25f});
  ASSERT_TRUE(processor->loadIR(ir));

  parts->loadModelButton().onClick();
  parts->loadIRButton().onClick();
  ASSERT_EQ(choosers.opened.size(), 2u);

  const auto& forModel = choosers.opened[0].request;
  EXPECT_EQ(forModel.title, "Load ZYL model");
  EXPECT_EQ(forModel.startingFile, model);
  EXPECT_EQ(forModel.pattern, "*.zyl");
  EXPECT_EQ(forModel.flags, kOpenOneFile);

  const auto& forIr = choosers.opened[1].request;
  EXPECT_EQ(forIr.title, "Load cabinet IR (.wav)");
  EXPECT_EQ(forIr.startingFile, ir);
  EXPECT_EQ(forIr.pattern, "*.wav");
  EXPECT_EQ(forIr.flags, kOpenOneFile);
}

TEST_F(Choosers, AChosenFileIsLoadedAndShown)
{
  parts->loadModelButton().onClick();
  // answerLast calls the stored callback as a user's choice would; the shown name is the file name
  // without its extension.
  choosers.answerLast(writeModel("Plexi.zyl", 1.0f));
  EXPECT_TRUE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().modelName, "Plexi");
  EXPECT_EQ(parts->shownModelName(), "Plexi");

  const auto ir = file("4x12.wav");
  zyl_test::writeWav(ir.getFullPathName().toStdString(), {}, {1.0f, 0.5f});
  parts->loadIRButton().onClick();
  choosers.answerLast(ir);
  EXPECT_TRUE(processor->irLoaded);
  EXPECT_EQ(parts->shownIrName(), "4x12");
}

TEST_F(Choosers, ACancelledOrMissingChoiceLoadsNothingButRefreshesTheNames)
{
  // Loaded behind the editor's back, so only a refresh shows it.
  ASSERT_TRUE(processor->loadModel(writeModel("Behind.zyl", 1.0f)));
  parts->loadModelButton().onClick();
  // An empty File stands for a cancelled dialog: nothing loads, yet the shown name is refreshed
  // from the load state.
  choosers.answerLast(juce::File());
  EXPECT_EQ(parts->shownModelName(), "Behind");

  parts->loadModelButton().onClick();
  // A file that does not exist loads nothing and leaves no error, so the earlier model stays
  // loaded.
  choosers.answerLast(file("never written.zyl"));
  EXPECT_EQ(processor->getLoadState().modelName, "Behind");
  EXPECT_EQ(processor->getLoadState().lastError, "");

  parts->loadIRButton().onClick();
  choosers.answerLast(juce::File());
  EXPECT_FALSE(processor->irLoaded);
}

TEST_F(Choosers, AChoiceArrivingAfterTheEditorClosedTouchesNothing)
{
  parts->loadModelButton().onClick();
  ASSERT_EQ(choosers.opened.size(), 1u);
  const auto model = writeModel("late.zyl", 1.0f);
  // The editor is destroyed while its chooser is still pending; the late answer must then not
  // reach the processor.
  closeEditor();
  choosers.answerLast(model);
  EXPECT_FALSE(processor->modelLoaded);
  EXPECT_EQ(processor->getLoadState().modelName, "");
}

TEST_F(Choosers, OpeningAChooserReplacesTheOneHeld)
{
  parts->loadModelButton().onClick();
  // fileChooser() is the chooser the editor holds, and the recorder's entry must point at that
  // same object.
  auto* first = parts->fileChooser().get();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(choosers.opened[0].chooser, first);
  parts->loadIRButton().onClick();
  // Both existed at once, so a different address means the first one is gone.
  EXPECT_NE(parts->fileChooser().get(), first);
  EXPECT_EQ(choosers.opened[1].chooser, parts->fileChooser().get());
}

// Stepping through a folder. Each model's gain tells which file is playing.
class Stepping : public Choosers
{
protected:
  juce::File model(const std::string& name)
  {
    // The pre-increment gives the first file gain 1, the second gain 2, and so on, so every file
    // holds a different model.
    return writeModel(name, static_cast<float>(++written));
  }
  juce::String playing() { return processor->getLoadState().modelFile.getFileName(); }
  // The raw address of the instance now loaded, read with std::atomic_load on the shared_ptr; a
  // different address after a step means a new load.
  zyl::DSP* instance() { return std::atomic_load(&processor->loadedModel).get(); }

  int written = 0;
};

TEST_F(Stepping, StepsWithoutWrappingAndLoadsNothingPastTheEnds)
{
  model("a.zyl");
  const auto b = model("b.zyl");
  model("c.zyl");
  ASSERT_TRUE(processor->loadModel(b));

  struct Step
  {
    int delta;
    const char* playing;
    bool loads;
  };
  // Starting on b: +1 loads c; +1 at the last file stays on c and loads nothing, with no wrap to
  // a; -1 twice reaches a; a further -1 stays; +1 returns to b.
  const Step steps[] = {
    {+1, "c.zyl", true}, {+1, "c.zyl", false}, {-1, "b.zyl", true},
    {-1, "a.zyl", true}, {-1, "a.zyl", false}, {+1, "b.zyl", true},
  };
  for (const auto& step : steps)
  {
    SCOPED_TRACE(step.playing);
    auto* before = instance();
    parts->cycleModel(step.delta);
    EXPECT_EQ(playing(), step.playing);
    EXPECT_EQ(instance() != before, step.loads);
    EXPECT_EQ(parts->shownModelName(), juce::File(step.playing).getFileNameWithoutExtension());
  }
  // Stepping while a listed file is loaded never opens a chooser.
  EXPECT_TRUE(choosers.opened.empty());
}

TEST_F(Stepping, MatchesTheExtensionInAnyCaseAndSortsByCharacterCode)
{
  for (const char* name : {"b.zyl", "AMP.ZYL", "alpha.zyl", "Zeta.Zyl", ".hidden.zyl"})
    model(name);
  // A text file, a name with .zyl only in its middle, and a directory named with the extension
  // must all be left out of the list.
  dir.write("notes.txt", "not a model");
  dir.write("amp.zyl.bak", "not a model");
  std::filesystem::create_directory(dir.path() / "folder.zyl");
  ASSERT_TRUE(processor->loadModel(file(".hidden.zyl")));

  // Character-code order puts upper case before lower case, so AMP and Zeta come before alpha and
  // b; .hidden.zyl sorts first because '.' precedes letters, so stepping from it starts at
  // AMP.ZYL.
  const char* expected[] = {"AMP.ZYL", "Zeta.Zyl", "alpha.zyl", "b.zyl"};
  for (const char* name : expected)
  {
    parts->cycleModel(+1);
    EXPECT_EQ(playing(), name);
  }
  // Past the last file, +1 stays on b.zyl.
  parts->cycleModel(+1);
  EXPECT_EQ(playing(), "b.zyl");
}

TEST_F(Stepping, AFailingNeighbourCannotBeSteppedOver)
{
  const auto a = model("a.zyl");
  // Broken JSON between two models: stepping onto it fails, keeps a.zyl playing and sets an error,
  // and a second press tries b again instead of skipping to c.
  writeText("b.zyl", "{ broken");
  model("c.zyl");
  ASSERT_TRUE(processor->loadModel(a));

  for (int press = 0; press < 2; ++press)
  {
    parts->cycleModel(+1);
    EXPECT_EQ(playing(), "a.zyl");
    EXPECT_EQ(parts->shownModelName(), "a");
    EXPECT_FALSE(processor->getLoadState().lastError.isEmpty());
  }
}

TEST_F(Stepping, FromAModelOutsideTheListBothWaysLoadTheFirstModel)
{
  // A model file without the extension, as an impulse response loaded as the model is.
  const auto outside = writeModel("capture.json", 1.0f);
  model("m2.zyl");
  model("m1.zyl");
  // In either direction a model that is not in the folder's list goes to the first listed file; m1
  // sorts before m2 although it was written later.
  for (int delta : {-1, +1})
  {
    SCOPED_TRACE(delta);
    ASSERT_TRUE(processor->loadModel(outside));
    parts->cycleModel(delta);
    EXPECT_EQ(playing(), "m1.zyl");
  }
}

TEST_F(Stepping, AFolderWithoutModelsLoadsNothing)
{
  // The only model lacks the .zyl extension, so the list is empty and neither direction loads
  // anything or opens a chooser.
  ASSERT_TRUE(processor->loadModel(writeModel("capture.json", 1.0f)));
  dir.write("notes.txt", "not a model");
  auto* before = instance();
  parts->cycleModel(+1);
  parts->cycleModel(-1);
  EXPECT_EQ(instance(), before);
  EXPECT_EQ(playing(), "capture.json");
  EXPECT_TRUE(choosers.opened.empty());
}

TEST_F(Stepping, WithoutALoadedFileTheButtonsOpenTheModelChooser)
{
  // With nothing loaded, both step buttons fall back to the model chooser.
  parts->prevModelButton().onClick();
  parts->nextModelButton().onClick();
  ASSERT_EQ(choosers.opened.size(), 2u);
  for (const auto& pending : choosers.opened)
    EXPECT_EQ(pending.request.title, "Load ZYL model");

  // The loaded file went away.
  const auto gone = model("gone.zyl");
  model("other.zyl");
  ASSERT_TRUE(processor->loadModel(gone));
  // After the loaded file is deleted, a step opens the chooser as well, and the load state still
  // names the missing file.
  ASSERT_TRUE(gone.deleteFile());
  parts->cycleModel(+1);
  EXPECT_EQ(choosers.opened.size(), 3u);
  EXPECT_EQ(playing(), "gone.zyl");
}

} // namespace
