/*
 * Builds a fixed-size editor whose knobs, captions and attachments come from the kEditorKnobs
 * table. Buttons step through models, open file choosers, toggle the cabinet and the tuner
 * parameter. A 24 Hz timer polls the processor's peaks, load state, tuner and cab parameters and
 * repaints. Each chooser's callback loads the chosen file through the processor, then re-reads the
 * names. Choosers go to a process-wide launcher when one is set, otherwise to an asynchronous
 * dialog.
 */
#include "plugin/PluginEditor.h"

#include <algorithm>

namespace
{
const juce::Colour kCream(0xFFF2EBD8);
const juce::Colour kTunerOnRed(0xFFB03A2E);

// The meters follow a rise at once and fall by this factor per timer tick.
constexpr float kMeterFall = 0.82f;

// Shared by every editor and living for the program; while it is empty, launchChooser falls back
// to launchDialog.
ZYLPlayerEditor::ChooserLauncher& chooserLauncher()
{
  static ZYLPlayerEditor::ChooserLauncher launcher;
  return launcher;
}

// launchAsync returns at once; onChosen runs later with the dialog's result.
void launchDialog(juce::FileChooser& chooser, const ZYLPlayerEditor::ChooserRequest& request,
                  std::function<void(const juce::File&)> onChosen)
{
  chooser.launchAsync(request.flags,
                      [onChosen = std::move(onChosen)](const juce::FileChooser& done) { onChosen(done.getResult()); });
}
} // namespace

ZYLPlayerEditor::ZYLPlayerEditor(ZYLPlayerProcessor& processor)
  : juce::AudioProcessorEditor(processor), processorRef(processor)
{
  setLookAndFeel(&silverLookAndFeel);
  setSize(980, 640);
  setResizable(false, false);

  // Knob, caption and attachment i all belong to row i of kEditorKnobs.
  for (size_t i = 0; i < kKnobCount; ++i)
    setupKnob(knobs[i], captions[i], kEditorKnobs[i].caption);

  // The upper row keeps the window's look.
  for (size_t i = 0; i < kKnobCount; ++i)
    if (kEditorKnobs[i].row == EditorKnob::lower)
      knobs[i].setLookAndFeel(&chromeLookAndFeel);

  auto& apvts = processorRef.apvts;
  for (size_t i = 0; i < kKnobCount; ++i)
    knobAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
      apvts, kParameters[kEditorKnobs[i].parameter].id, knobs[i]);

  const auto face = getUIPalette().buttonFace;
  for (auto* button : {&prevModelButton, &nextModelButton, &loadModelButton, &loadIRButton, &cabButton})
  {
    button->setColour(juce::TextButton::buttonColourId, face);
    button->setColour(juce::TextButton::textColourOffId, kCream);
    addAndMakeVisible(*button);
  }
  prevModelButton.onClick = [this] { cycleModel(-1); };
  nextModelButton.onClick = [this] { cycleModel(+1); };
  loadModelButton.onClick = [this] { openModelChooser(); };
  loadIRButton.onClick = [this] { openIRChooser(); };
  cabButton.onClick = [this] { toggleCab(); };

  tunerButton.setClickingTogglesState(true);
  tunerButton.setColour(juce::TextButton::buttonColourId, face);
  tunerButton.setColour(juce::TextButton::buttonOnColourId, kTunerOnRed);
  tunerButton.setColour(juce::TextButton::textColourOffId, kCream);
  tunerButton.setColour(juce::TextButton::textColourOnId, kCream);
  addAndMakeVisible(tunerButton);
  tunerAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
    apvts, kParameters[kTunerOnParameter].id, tunerButton);

  // Read directly so the load and cab buttons are hidden from the first paint rather than from the
  // first timer tick.
  tunerMode = processorRef.tunerOnParam->load() > 0.5f;
  for (auto* button : {&loadModelButton, &loadIRButton, &cabButton})
    button->setVisible(!tunerMode);

  showCabState();

  // Names taken now so the first paint shows them; the timer only copies them when they change.
  const auto names = processorRef.getLoadState();
  shownModelName = names.modelName;
  shownIrName = names.irName;
  repaint();
  // Each tick scales a meter by 0.82, so a held peak falls to half in about 3.5 ticks, roughly 145
  // ms at 24 Hz.
  startTimerHz(24);
}

ZYLPlayerEditor::~ZYLPlayerEditor()
{
  // No component may outlive its look-and-feel's use: the looks are members
  // destroyed after the knobs, but detach them before anything goes.
  for (auto& knob : knobs)
    knob.setLookAndFeel(nullptr);
  // The editor's own look is detached too, after the knobs.
  setLookAndFeel(nullptr);
}

void ZYLPlayerEditor::setupKnob(juce::Slider& knob, juce::Label& caption, const juce::String& text)
{
  knob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
  knob.setTextBoxStyle(juce::Slider::NoTextBox, false, 0, 0);
  // What a screen reader announces for the knob.
  knob.setTitle(text);
  addAndMakeVisible(knob);

  caption.setText(text, juce::dontSendNotification);
  caption.setJustificationType(juce::Justification::centred);
  caption.setFont(juce::Font(12.0f, juce::Font::bold));
  addAndMakeVisible(caption);
}

void ZYLPlayerEditor::resized()
{
  const auto& palette = getUIPalette();
  for (size_t i = 0; i < kKnobCount; ++i)
  {
    const EditorKnob& knob = kEditorKnobs[i];
    knobs[i].setBounds(knob.x, knob.y, knob.size, knob.size);
    captions[i].setBounds(knob.x, knob.y + knob.size + 2, knob.size, 14);
    captions[i].setColour(juce::Label::textColourId,
                          knob.row == EditorKnob::upper ? palette.textPrimary : palette.textSecondary);
  }

  // Fixed coordinates, valid because the window keeps its 980 by 640 size.
  prevModelButton.setBounds(298, 15, 26, 24);
  nextModelButton.setBounds(656, 15, 26, 24);

  // Only hit-tested in mouseDown; clicking them opens the model or IR chooser.
  modelArea = {300, 66, 130, 62};
  irArea = {446, 66, 130, 62};
  eqArea = {592, 66, 90, 62};

  loadModelButton.setBounds(150, 420, 120, 26);
  loadIRButton.setBounds(660, 420, 110, 26);
  cabButton.setBounds(782, 420, 110, 26);
  tunerButton.setBounds(706, 78, 100, 38);
}

void ZYLPlayerEditor::timerCallback()
{
  // A rise shows at once; otherwise the meter decays, so meter 1.0 with a new peak of 0.2 becomes
  // 0.82.
  inputMeter = std::max(processorRef.inputPeak.load(), inputMeter * kMeterFall);
  outputMeter = std::max(processorRef.outputPeak.load(), outputMeter * kMeterFall);

  const auto state = processorRef.getLoadState();
  if (state.modelName != shownModelName || state.irName != shownIrName)
  {
    shownModelName = state.modelName;
    shownIrName = state.irName;
    repaint();
  }
  // Copied on every tick and drawn by the repaint at the end of this callback.
  shownError = state.lastError;

  if (processorRef.tunerOnParam->load() > 0.5f)
  {
    if (!tunerMode)
    {
      tunerMode = true;
      for (auto* button : {&loadModelButton, &loadIRButton, &cabButton})
        button->setVisible(false);
    }
    // Pitch is analysed on every second tick only, about 12 times a second.
    if (++tunerTick % 2 == 0)
      tunerHz = processorRef.analysePitchHz();
  }
  else if (tunerMode)
  {
    tunerMode = false;
    for (auto* button : {&loadModelButton, &loadIRButton, &cabButton})
      button->setVisible(true);
  }

  // A host or its automation can switch the cabinet while the window is open.
  showCabState();

  repaint();
}

void ZYLPlayerEditor::mouseDown(const juce::MouseEvent& event)
{
  const auto position = event.getPosition();
  if (modelArea.contains(position))
    openModelChooser();
  else if (irArea.contains(position))
    openIRChooser();
}

void ZYLPlayerEditor::toggleCab()
{
  auto* cabOn = processorRef.apvts.getParameter(kParameters[kCabOnParameter].id);
  // The parameter's normalised value, 0 or 1 for this toggle.
  const bool wasOn = cabOn->getValue() > 0.5f;
  // One gesture, so a host recording automation sees a single discrete change.
  cabOn->beginChangeGesture();
  cabOn->setValueNotifyingHost(wasOn ? 0.0f : 1.0f);
  cabOn->endChangeGesture();
  // Set at once rather than waiting for the next tick's showCabState.
  cabButton.setButtonText(wasOn ? "CAB: OFF" : "CAB: ON");
}

void ZYLPlayerEditor::showCabState()
{
  // setButtonText repaints only when the text changes.
  cabButton.setButtonText(processorRef.cabOnParam->load() > 0.5f ? "CAB: ON" : "CAB: OFF");
}

void ZYLPlayerEditor::refreshNames()
{
  const auto state = processorRef.getLoadState();
  shownModelName = state.modelName;
  shownIrName = state.irName;
  repaint();
}

// ---------------------------------------------------------------------------
// File choosers and model stepping

void ZYLPlayerEditor::setChooserLauncher(ChooserLauncher launcher)
{
  chooserLauncher() = std::move(launcher);
}

void ZYLPlayerEditor::openModelChooser()
{
  // The dialog starts at the model file in use and shows only files matching the pattern.
  launchChooser({"Load ZYL model", processorRef.getLoadState().modelFile, "*.zyl",
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles},
                [this](const juce::File& file) { processorRef.loadModel(file); });
}

void ZYLPlayerEditor::openIRChooser()
{
  launchChooser({"Load cabinet IR (.wav)", processorRef.getLoadState().irFile, "*.wav",
                 juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles},
                [this](const juce::File& file) { processorRef.loadIR(file); });
}

void ZYLPlayerEditor::launchChooser(const ChooserRequest& request, std::function<void(const juce::File&)> load)
{
  // Replacing the held chooser destroys it, and with it its pending callback.
  fileChooser = std::make_unique<juce::FileChooser>(request.title, request.startingFile, request.pattern, true,
                                                    false, nullptr);
  // The callback belongs to the chooser, which this editor owns; the safe
  // pointer also covers a launcher that outlives the editor.
  auto onChosen = [editor = juce::Component::SafePointer<ZYLPlayerEditor>(this),
                   load = std::move(load)](const juce::File& file) {
    // Set to null once the editor is gone, so neither load nor refresh runs then.
    if (editor == nullptr)
      return;
    // A cancelled dialog yields no existing file: nothing loads, but the names are still
    // refreshed.
    if (file.existsAsFile())
      load(file);
    editor->refreshNames();
  };
  // A std::function converts to false while empty.
  if (auto& launcher = chooserLauncher())
    launcher(*fileChooser, request, std::move(onChosen));
  else
    launchDialog(*fileChooser, request, std::move(onChosen));
}

void ZYLPlayerEditor::cycleModel(int delta)
{
  const auto current = processorRef.getLoadState().modelFile;
  // With no model loaded, or its file gone, stepping opens the chooser instead.
  if (!current.existsAsFile())
  {
    openModelChooser();
    return;
  }

  // "*.zyl" without regard to case, as on a case-insensitive file system.
  juce::Array<juce::File> models;
  // Only the model's own folder, not its subfolders; every file is listed and filtered here so
  // that the match ignores case.
  for (const auto& file : current.getParentDirectory().findChildFiles(juce::File::findFiles, false, "*",
                                                                      juce::File::FollowSymlinks::yes))
    if (file.getFileName().matchesWildcard("*.zyl", true))
      models.add(file);
  if (models.isEmpty())
    return;

  // By name in character-code order, so upper case sorts before lower case.
  std::sort(models.begin(), models.end(),
            [](const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

  const int last = models.size() - 1;
  const int index = models.indexOf(current);
  // With models a, b, c and the current one b (index 1), +1 gives 2 (c). At c, +1 clamps back to
  // 2, so nothing loads and nothing wraps. A current file missing from the list gives delta - 1,
  // -2 or 0, both clamped to 0, so either direction loads the first model.
  const int target = juce::jlimit(0, last, index >= 0 ? index + delta : delta - 1);
  // Loading only when the target differs avoids reloading the same model at either end.
  if (target != index)
    processorRef.loadModel(models.getReference(target));

  // Names are re-read after the step whether or not a load was made.
  refreshNames();
}
