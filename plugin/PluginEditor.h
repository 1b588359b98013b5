#pragma once

#include <array>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/KnobLookAndFeels.h"
#include "plugin/PluginProcessor.h"
#include "plugin/UIPalette.h"

// The plug-in's window: a fixed 980 x 640 component with eight knobs bound to
// the processor's parameters, six buttons, the MODEL, CAB IR and EQ plates, and
// a 24 Hz timer that follows meters, file names, the load error and the tuner.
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

  // The eight knobs of allKnobs(); the static layer keeps one rectangle per knob.
  static constexpr size_t kKnobCount = 8;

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
  std::array<juce::Slider*, kKnobCount> allKnobs();

  ZYLPlayerProcessor& processorRef;

  SilverLookAndFeel silverLookAndFeel;
  ChromeLookAndFeel chromeLookAndFeel;

  juce::Slider inKnob, gateKnob, outKnob, bassKnob, middleKnob, trebleKnob, presenceKnob, volumeKnob;
  juce::Label inLabel, gateLabel, outLabel, bassLabel, middleLabel, trebleLabel, presenceLabel, volumeLabel;

  using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
  std::unique_ptr<SliderAttachment> inAttachment, gateAttachment, outAttachment, bassAttachment, middleAttachment,
    trebleAttachment, presenceAttachment, volumeAttachment;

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
