// How long a model load started from the editor holds the message thread: the
// standard WaveNet chosen in the model chooser, and stepped to with ">" and
// "<", through the editor's own buttons and its chooser callback. The host's
// window cannot repaint meanwhile, so this is the freeze a user sees. The
// framework is set up by the benchmarks' main.

#include <memory>

#include "plugin/PluginEditor.h"
#include "standard_wavenet.h"

namespace
{

juce::TextButton* findButton(juce::Component& editor, const juce::String& text)
{
  for (auto* child : editor.getChildren())
    if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text)
      return button;
  return nullptr;
}

// Two copies of the standard WaveNet in a folder of their own.
struct Folder
{
  Folder()
  {
    dir.createDirectory();
    const auto json = juce::String(zyl_bench::standard_wavenet_json(zyl_bench::WaveNetForm::Plain).dump());
    dir.getChildFile("a.zyl").replaceWithText(json);
    dir.getChildFile("b.zyl").replaceWithText(json);
  }
  ~Folder() { dir.deleteRecursively(); }

  juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("zyl-editor-bench", "");
};

struct OpenEditor
{
  OpenEditor()
  {
    processor.prepareToPlay(zyl_bench::kSampleRate, 512);
    ZYLPlayerEditor::setChooserLauncher(
      [this](juce::FileChooser&, const ZYLPlayerEditor::ChooserRequest&,
             std::function<void(const juce::File&)> onChosen) { pending = std::move(onChosen); });
    editor = std::make_unique<ZYLPlayerEditor>(processor);
  }
  ~OpenEditor()
  {
    editor.reset();
    ZYLPlayerEditor::setChooserLauncher({});
  }

  ZYLPlayerProcessor processor;
  std::unique_ptr<ZYLPlayerEditor> editor;
  std::function<void(const juce::File&)> pending;
};

// The load alone, without the editor around it: the peer of the two below.
void BM_ProcessorLoadsStandardWaveNet(benchmark::State& state)
{
  Folder folder;
  OpenEditor open;
  const auto model = folder.dir.getChildFile("a.zyl");
  for (auto _ : state)
    if (!open.processor.loadModel(model))
    {
      state.SkipWithError("the model did not load");
      return;
    }
}
BENCHMARK(BM_ProcessorLoadsStandardWaveNet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChooserLoadsStandardWaveNet(benchmark::State& state)
{
  Folder folder;
  OpenEditor open;
  auto* load = findButton(*open.editor, "LOAD MODEL");
  if (load == nullptr)
  {
    state.SkipWithError("no LOAD MODEL button");
    return;
  }
  const auto model = folder.dir.getChildFile("a.zyl");
  for (auto _ : state)
  {
    load->onClick();
    open.pending(model);
  }
  if (!open.processor.modelLoaded)
    state.SkipWithError("the model did not load");
}
BENCHMARK(BM_ChooserLoadsStandardWaveNet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepLoadsStandardWaveNet(benchmark::State& state)
{
  Folder folder;
  OpenEditor open;
  if (!open.processor.loadModel(folder.dir.getChildFile("a.zyl")))
  {
    state.SkipWithError("the model did not load");
    return;
  }
  auto* next = findButton(*open.editor, ">");
  auto* previous = findButton(*open.editor, "<");
  bool forward = true;
  for (auto _ : state)
  {
    (forward ? next : previous)->onClick();
    forward = !forward;
  }
  if (open.processor.getLoadState().lastError.isNotEmpty())
    state.SkipWithError("a step failed to load");
}
BENCHMARK(BM_StepLoadsStandardWaveNet)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
