#pragma once

#include <array>
#include <functional>
#include <iterator>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/KnobLookAndFeels.h"
#include "plugin/PluginParameters.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UIPalette.h"

// One knob of the window, bound to a float parameter of kParameters.
struct EditorKnob
{
  // The upper row takes the window's SilverLookAndFeel and textPrimary
  // captions, the lower row ChromeLookAndFeel and textSecondary captions.
  enum Row
  {
    upper,
    lower
  };
  const char* caption; // also the knob's title, which a screen reader announces
  ParameterIndex parameter;
  Row row;
  // The knob's square; its caption is the 14-pixel strip 2 pixels below it.
  int x, y, size;
};

// The window's knobs, in the order they are made and bound: the one list that
// the editor, its painting and its tests read.
inline constexpr EditorKnob kEditorKnobs[] = {
  {"IN", kInputParameter, EditorKnob::upper, 56, 62, 58},
  {"GATE", kGateParameter, EditorKnob::upper, 128, 62, 58},
  {"OUT", kOutputParameter, EditorKnob::upper, 872, 62, 58},
  {"BASS", kBassParameter, EditorKnob::lower, 40, 516, 84},
  {"MIDDLE", kMidParameter, EditorKnob::lower, 150, 516, 84},
  {"TREBLE", kTrebleParameter, EditorKnob::lower, 260, 516, 84},
  {"PRESENCE", kPresenceParameter, EditorKnob::lower, 370, 516, 84},
  // A second control of the output level: it and OUT show and set the same parameter.
  {"VOLUME", kOutputParameter, EditorKnob::lower, 612, 516, 84},
};

namespace editor_knob_table
{
constexpr bool everyKnobHasAFloatParameter()
{
  for (const EditorKnob& knob : kEditorKnobs)
    if (knob.parameter < 0 || knob.parameter >= kParameterCount || kParameters[knob.parameter].toggle)
      return false;
  return true;
}

constexpr bool everyKnobHasACaptionAndASize()
{
  for (const EditorKnob& knob : kEditorKnobs)
    if (knob.caption == nullptr || *knob.caption == '\0' || knob.size <= 0)
      return false;
  return true;
}
} // namespace editor_knob_table

static_assert(editor_knob_table::everyKnobHasAFloatParameter(),
              "a knob of kEditorKnobs names no float parameter of kParameters");
static_assert(editor_knob_table::everyKnobHasACaptionAndASize(), "a knob of kEditorKnobs has no caption or size");

// The plug-in's window: a fixed 980 x 640 component with the knobs of
// kEditorKnobs bound to the processor's parameters, six buttons, the MODEL,
// CAB IR and EQ plates, and a 24 Hz timer that follows meters, file names, the
// load error and the tuner.
//
// Threading: message thread only. The processor's file names and error text are
// read through getLoadState(), which is consistent with loads that a host's
// state restore runs on another thread; meters, flags and parameter values are
// atomics read without a lock. Model loads started here (choosers, stepping)
// run on the message thread.
class ZYLPlayerEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
  explicit ZYLPlayerEditor(ZYLPlayerProcessor& processor);
  ~ZYLPlayerEditor() override;

  void mouseDown(const juce::MouseEvent& event) override;
  void paint(juce::Graphics& g) override;
  void resized() override;

  // What a file chooser asks for; handed to the chooser launcher.
  struct ChooserRequest
  {
    juce::String title;
    juce::File startingFile;
    juce::String pattern;
    int flags = 0;
  };
  // Shows a chooser and later calls onChosen with the chosen file (no file
  // when the dialog was cancelled). The default launches the chooser
  // asynchronously; the callback lives in the chooser, so destroying the
  // chooser cancels it. Tests install their own to answer without a dialog.
  using ChooserLauncher =
    std::function<void(juce::FileChooser& chooser, const ChooserRequest& request,
                       std::function<void(const juce::File&)> onChosen)>;
  // Replaces the launcher for every editor of the process; an empty function
  // restores the default.
  static void setChooserLauncher(ChooserLauncher launcher);

private:
  friend struct ZYLPlayerEditorTestAccess;

  void timerCallback() override;

  void setupKnob(juce::Slider& knob, juce::Label& caption, const juce::String& text);
  void refreshNames();
  void toggleCab();
  // The CAB caption from "cabOn", at opening and on every tick.
  void showCabState();

  // File choosers and model stepping.
  void openModelChooser();
  void openIRChooser();
  void launchChooser(const ChooserRequest& request, std::function<void(const juce::File&)> load);
  void cycleModel(int delta);

  // Painting of the window's parts.
  void drawTuner(juce::Graphics& g, juce::Rectangle<float> area);
  void drawAmp(juce::Graphics& g, juce::Rectangle<float> area);
  void drawCab(juce::Graphics& g, juce::Rectangle<float> area);

  // The static layer keeps one rectangle per knob.
  static constexpr size_t kKnobCount = std::size(kEditorKnobs);

  // paint() in two layers that never overlap: what no state changes (panels,
  // lettering, the illustrations, the knobs' bodies), which it keeps as an
  // image, and what the state shows (plates, meters, lamp, names, tuner).
  struct StaticLayerKey
  {
    int palette = -1;
    bool tuner = false;
    int width = 0, height = 0;
    std::array<juce::Rectangle<int>, kKnobCount> knobBounds{}; // empty for a hidden knob
    bool operator==(const StaticLayerKey& other) const;
  };
  StaticLayerKey staticLayerKeyNow();
  void paintStaticLayer(juce::Graphics& g, const UIPalette& palette, bool tuner);
  void paintStateLayer(juce::Graphics& g, const UIPalette& palette, bool tuner);

  ZYLPlayerProcessor& processorRef;

  SilverLookAndFeel silverLookAndFeel;
  ChromeLookAndFeel chromeLookAndFeel;

  // One of each per row of kEditorKnobs, in its order; the attachments go
  // before the captions and the knobs they bind.
  std::array<juce::Slider, kKnobCount> knobs;
  std::array<juce::Label, kKnobCount> captions;
  std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, kKnobCount> knobAttachments;

  juce::TextButton prevModelButton{"<"};
  juce::TextButton nextModelButton{">"};
  juce::TextButton loadModelButton{"LOAD MODEL"};
  juce::TextButton loadIRButton{"LOAD IR"};
  juce::TextButton cabButton{"CAB: ON"};
  juce::TextButton tunerButton{"TUNER"};

  std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> tunerAttachment;

  float tunerHz = 0.0f;
  float smoothedCents = 0.0f;
  bool tunerMode = false;
  int tunerTick = 0;

  std::unique_ptr<juce::FileChooser> fileChooser;

  juce::String shownModelName, shownIrName, shownError;

  float inputMeter = 0.0f;
  float outputMeter = 0.0f;

  juce::Rectangle<int> modelArea, irArea, eqArea;

  // The static layer as last painted, and what it was painted for. Without
  // it (tests compare the two) every paint draws everything and the knobs
  // draw their bodies themselves.
  bool keepStaticLayer = true;
  juce::Image staticLayer;
  StaticLayerKey staticLayerKey;

  JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZYLPlayerEditor)
};
