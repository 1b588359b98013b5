#pragma once
// Shared by the editor tests: access to the editor's parts, snapshots and
// pixel checks, a chooser launcher that answers without a dialog, and a
// fixture with a processor, an open editor and a private folder.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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
  ZYL_EDITOR_PART(knobs)
  ZYL_EDITOR_PART(captions)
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

  // The knob, and its caption, of the row of kEditorKnobs with that caption.
  juce::Slider& knob(std::string_view caption) { return e.knobs[knobIndex(caption)]; }
  juce::Label& caption(std::string_view caption) { return e.captions[knobIndex(caption)]; }
  static std::size_t knobIndex(std::string_view caption)
  {
    for (std::size_t i = 0; i < std::size(kEditorKnobs); ++i)
      if (caption == kEditorKnobs[i].caption)
        return i;
    throw std::invalid_argument("no knob captioned " + std::string(caption));
  }

  void tick() { e.timerCallback(); }
  void cycleModel(int delta) { e.cycleModel(delta); }
};

namespace editor_test
{

// What the window shows for each knob, in the order of kEditorKnobs; a knob
// added there without its row here does not build.
struct ExpectedKnob
{
  const char* caption;
  const char* parameter;
  bool chrome; // the chrome look and textSecondary caption, else the silver look and textPrimary
  juce::Rectangle<int> bounds, captionBounds;
};
inline const ExpectedKnob kExpectedKnobs[] = {
  {"IN", "input", false, {56, 62, 58, 58}, {56, 122, 58, 14}},
  {"GATE", "gate", false, {128, 62, 58, 58}, {128, 122, 58, 14}},
  {"OUT", "output", false, {872, 62, 58, 58}, {872, 122, 58, 14}},
  {"BASS", "bass", true, {40, 516, 84, 84}, {40, 602, 84, 14}},
  {"MIDDLE", "mid", true, {150, 516, 84, 84}, {150, 602, 84, 14}},
  {"TREBLE", "treble", true, {260, 516, 84, 84}, {260, 602, 84, 14}},
  {"PRESENCE", "presence", true, {370, 516, 84, 84}, {370, 602, 84, 14}},
  {"VOLUME", "output", true, {612, 516, 84, 84}, {612, 602, 84, 14}},
};
static_assert(std::size(kExpectedKnobs) == std::size(kEditorKnobs), "one expected row per knob of kEditorKnobs");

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
