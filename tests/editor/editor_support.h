#pragma once
// Shared by the editor tests: access to the editor's parts, snapshots and
// pixel checks, a chooser launcher that answers without a dialog, and a
// fixture with a processor, an open editor and a private folder.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/PluginEditor.h"
#include "plugin/plugin_support.h"

namespace juce
{
// The framework's own step of its message loop (Linux), which these tests run
// by hand on the test thread.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// Reaches the editor's private parts (the editor names this struct a friend).
struct ZYLPlayerEditorTestAccess
{
  explicit ZYLPlayerEditorTestAccess(ZYLPlayerEditor& editor)
  : e(editor)
  {
  }
  ZYLPlayerEditor& e;

#define ZYL_EDITOR_PART(name)                                                                                          \
  auto& name() { return e.name; }
  ZYL_EDITOR_PART(processorRef)
  ZYL_EDITOR_PART(silverLookAndFeel)
  ZYL_EDITOR_PART(chromeLookAndFeel)
  ZYL_EDITOR_PART(inKnob)
  ZYL_EDITOR_PART(gateKnob)
  ZYL_EDITOR_PART(outKnob)
  ZYL_EDITOR_PART(bassKnob)
  ZYL_EDITOR_PART(middleKnob)
  ZYL_EDITOR_PART(trebleKnob)
  ZYL_EDITOR_PART(presenceKnob)
  ZYL_EDITOR_PART(volumeKnob)
  ZYL_EDITOR_PART(inLabel)
  ZYL_EDITOR_PART(gateLabel)
  ZYL_EDITOR_PART(outLabel)
  ZYL_EDITOR_PART(bassLabel)
  ZYL_EDITOR_PART(middleLabel)
  ZYL_EDITOR_PART(trebleLabel)
  ZYL_EDITOR_PART(presenceLabel)
  ZYL_EDITOR_PART(volumeLabel)
  ZYL_EDITOR_PART(prevModelButton)
  ZYL_EDITOR_PART(nextModelButton)
  ZYL_EDITOR_PART(loadModelButton)
  ZYL_EDITOR_PART(loadIRButton)
  ZYL_EDITOR_PART(cabButton)
  ZYL_EDITOR_PART(tunerButton)
  ZYL_EDITOR_PART(tunerHz)
  ZYL_EDITOR_PART(smoothedCents)
  ZYL_EDITOR_PART(tunerMode)
  ZYL_EDITOR_PART(tunerTick)
  ZYL_EDITOR_PART(fileChooser)
  ZYL_EDITOR_PART(shownModelName)
  ZYL_EDITOR_PART(shownIrName)
  ZYL_EDITOR_PART(shownError)
  ZYL_EDITOR_PART(inputMeter)
  ZYL_EDITOR_PART(outputMeter)
  ZYL_EDITOR_PART(modelArea)
  ZYL_EDITOR_PART(irArea)
  ZYL_EDITOR_PART(eqArea)
  ZYL_EDITOR_PART(keepStaticLayer)
#undef ZYL_EDITOR_PART

  void tick() { e.timerCallback(); }
  void cycleModel(int delta) { e.cycleModel(delta); }
};

namespace editor_test
{

// Delivers the messages waiting for the message thread (asynchronous
// updates, timer calls), as a host's event loop would.
inline void dispatchPendingMessages()
{
  for (int i = 0; i < 100000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
  {
  }
}

inline juce::Image snapshot(juce::Component& component)
{
  return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

inline int channelDistance(juce::Colour a, juce::Colour b)
{
  return std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                   std::abs(a.getBlue() - b.getBlue())});
}

// Pixels of the area whose colour is within tolerance of the colour (alpha ignored
// unless minAlpha is given).
inline int countPixels(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance,
                       int minAlpha = 0)
{
  int count = 0;
  area = area.getIntersection(image.getBounds());
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
    {
      const auto pixel = image.getPixelAt(x, y);
      if (pixel.getAlpha() >= minAlpha && channelDistance(pixel, colour) <= tolerance)
        ++count;
    }
  return count;
}

inline bool samePixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
  for (int y = area.getY(); y < area.getBottom(); ++y)
    for (int x = area.getX(); x < area.getRight(); ++x)
      if (a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB())
        return false;
  return true;
}

// A press of the left button at a point of the component.
inline juce::MouseEvent mousePressAt(juce::Component& component, juce::Point<int> position)
{
  const auto at = position.toFloat();
  const auto now = juce::Time::getCurrentTime();
  return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                          juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                          juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                          juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                          juce::MouseInputSource::defaultTiltY, &component, &component, now, at, now, 1, false);
}

// Records every chooser the editors open instead of showing a dialog; a test
// answers one later with a file, or with no file for a cancelled dialog.
class ChooserRecorder
{
public:
  struct Pending
  {
    ZYLPlayerEditor::ChooserRequest request;
    juce::FileChooser* chooser = nullptr;
    std::function<void(const juce::File&)> onChosen;
  };

  ChooserRecorder()
  {
    ZYLPlayerEditor::setChooserLauncher(
      [this](juce::FileChooser& chooser, const ZYLPlayerEditor::ChooserRequest& request,
             std::function<void(const juce::File&)> onChosen) {
        opened.push_back({request, &chooser, std::move(onChosen)});
      });
  }
  ~ChooserRecorder() { ZYLPlayerEditor::setChooserLauncher({}); }
  ChooserRecorder(const ChooserRecorder&) = delete;
  ChooserRecorder& operator=(const ChooserRecorder&) = delete;

  void answerLast(const juce::File& file)
  {
    ASSERT_FALSE(opened.empty());
    opened.back().onChosen(file);
  }

  std::vector<Pending> opened;
};

// A processor, an editor open on it, and a private folder for files.
class EditorFixture : public plugin_test::ProcessorFixture
{
protected:
  void openEditor()
  {
    editor = std::make_unique<ZYLPlayerEditor>(*processor);
    parts = std::make_unique<ZYLPlayerEditorTestAccess>(*editor);
  }
  void closeEditor()
  {
    parts.reset();
    editor.reset();
  }
  void TearDown() override { closeEditor(); }

  // Points at the editor, which tests open themselves (some first set the
  // processor up as a host would).
  std::unique_ptr<ZYLPlayerEditor> editor;
  std::unique_ptr<ZYLPlayerEditorTestAccess> parts;
};

} // namespace editor_test
