// The window: its layout, bindings, buttons, timer and plate clicks.

#include <atomic>
#include <cmath>
#include <iterator>
#include <thread>
#include <vector>

#include "editor/editor_support.h"

namespace
{
using editor_test::EditorFixture;

// Checks the editor window against fixed expectations: the bounds of every button, knob and
// caption (the knob rows from kExpectedKnobs), their looks and colours, the binding in both
// directions between knobs and parameters, and the updates the timer makes to the cab caption,
// tuner mode, meters and shown names. Each test starts from an editor opened in SetUp; a test that
// needs some processor state in place when the editor is built closes it, changes the state and
// opens it again. parameter() reads a parameter's raw value by id, in plain rather than normalised
// units. Timer work runs only when a test calls tick(), so each step of a test is one timer
// callback.
class EditorWindow : public EditorFixture
{
protected:
  void SetUp() override { openEditor(); }

  float parameter(const char* id) { return processor->apvts.getRawParameterValue(id)->load(); }
};

TEST_F(EditorWindow, HasTheFixedSizeAndLayout)
{
  EXPECT_EQ(editor->getWidth(), 980);
  EXPECT_EQ(editor->getHeight(), 640);
  EXPECT_FALSE(editor->isResizable());

  struct Placement
  {
    juce::Component* component;
    juce::Rectangle<int> bounds;
  };
  auto& p = *parts;
  // Bounds are in the editor's coordinates; each listed part must also be a direct child of the
  // editor and visible.
  std::vector<Placement> table = {
    {&p.prevModelButton(), {298, 15, 26, 24}},   {&p.nextModelButton(), {656, 15, 26, 24}},
    {&p.loadModelButton(), {150, 420, 120, 26}}, {&p.loadIRButton(), {660, 420, 110, 26}},
    {&p.cabButton(), {782, 420, 110, 26}},       {&p.tunerButton(), {706, 78, 100, 38}},
  };
  for (size_t i = 0; i < std::size(editor_test::kExpectedKnobs); ++i)
  {
    table.push_back({&p.knobs()[i], editor_test::kExpectedKnobs[i].bounds});
    table.push_back({&p.captions()[i], editor_test::kExpectedKnobs[i].captionBounds});
  }
  for (const auto& row : table)
  {
    // The title and name in the message tell which component failed.
    EXPECT_EQ(row.component->getBounds(), row.bounds) << row.component->getTitle() << row.component->getName();
    EXPECT_EQ(row.component->getParentComponent(), editor.get());
    EXPECT_TRUE(row.component->isVisible());
  }
  // The plates are plain rectangles, not components; the plate-click tests use their edges.
  EXPECT_EQ(p.modelArea(), juce::Rectangle<int>(300, 66, 130, 62));
  EXPECT_EQ(p.irArea(), juce::Rectangle<int>(446, 66, 130, 62));
  EXPECT_EQ(p.eqArea(), juce::Rectangle<int>(592, 66, 90, 62));
}

TEST_F(EditorWindow, KnobsCaptionsAndButtonsAreSetUp)
{
  auto& p = *parts;
  for (size_t i = 0; i < std::size(editor_test::kExpectedKnobs); ++i)
  {
    const auto& row = editor_test::kExpectedKnobs[i];
    SCOPED_TRACE(row.caption);
    const juce::Slider& knob = p.knobs()[i];
    const juce::Label& caption = p.captions()[i];
    EXPECT_EQ(knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(knob.getTitle(), row.caption);
    // The lower row (BASS to VOLUME) uses the chrome look and the upper row the silver one, as the
    // chrome flag of each row says.
    juce::LookAndFeel* expected = row.chrome ? static_cast<juce::LookAndFeel*>(&p.chromeLookAndFeel())
                                             : static_cast<juce::LookAndFeel*>(&p.silverLookAndFeel());
    EXPECT_EQ(&knob.getLookAndFeel(), expected);
    EXPECT_EQ(caption.getText(), row.caption);
    EXPECT_EQ(caption.getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_FLOAT_EQ(caption.getFont().getHeight(), 12.0f);
    EXPECT_TRUE(caption.getFont().isBold());
    EXPECT_EQ(caption.findColour(juce::Label::textColourId),
              row.chrome ? getUIPalette().textSecondary : getUIPalette().textPrimary);
  }
  EXPECT_EQ(&editor->getLookAndFeel(), static_cast<juce::LookAndFeel*>(&p.silverLookAndFeel()));

  const std::pair<juce::TextButton*, const char*> buttons[] = {
    {&p.prevModelButton(), "<"},       {&p.nextModelButton(), ">"}, {&p.loadModelButton(), "LOAD MODEL"},
    {&p.loadIRButton(), "LOAD IR"},    {&p.cabButton(), "CAB: ON"}, {&p.tunerButton(), "TUNER"},
  };
  for (const auto& [button, text] : buttons)
  {
    SCOPED_TRACE(text);
    EXPECT_EQ(button->getButtonText(), text);
    EXPECT_EQ(button->findColour(juce::TextButton::buttonColourId), getUIPalette().buttonFace);
    // The text colour is a literal here, not a palette entry.
    EXPECT_EQ(button->findColour(juce::TextButton::textColourOffId), juce::Colour(0xFFF2EBD8));
  }
  // Only the tuner button toggles, and it alone has its on colours checked.
  EXPECT_TRUE(p.tunerButton().getClickingTogglesState());
  EXPECT_EQ(p.tunerButton().findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xFFB03A2E));
  EXPECT_EQ(p.tunerButton().findColour(juce::TextButton::textColourOnId), juce::Colour(0xFFF2EBD8));
}

TEST_F(EditorWindow, KnobsFollowAndSetTheirParameters)
{
  auto& p = *parts;
  for (size_t i = 0; i < std::size(editor_test::kExpectedKnobs); ++i)
  {
    const auto& row = editor_test::kExpectedKnobs[i];
    SCOPED_TRACE(row.caption);
    juce::Slider& knob = p.knobs()[i];
    // A value of the range that differs from knob to knob, so that a knob
    // bound to nothing cannot pass on the value another one left.
    const auto& range = processor->apvts.getParameter(row.parameter)->getNormalisableRange();
    // Thirty percent of the way into the range plus 0.1 per knob index, then snapped; for a range
    // of -20 to 20 at index 2 that is -20 + 12 + 0.2 = -7.8 before snapping, so no two knobs are
    // set to the same value.
    const double plain = range.snapToLegalValue(range.start + 0.3f * (range.end - range.start) + 0.1f * i);
    knob.setValue(plain, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(parameter(row.parameter), static_cast<float>(plain));
    // A change from the host side, 1 above, must move the knob; the tolerance allows for the float
    // round trip.
    plugin_test::setParameter(*processor, row.parameter, static_cast<float>(plain) + 1.0f);
    EXPECT_NEAR(knob.getValue(), plain + 1.0, 1e-4);
  }
}

TEST_F(EditorWindow, VolumeAndOutTurnTogether)
{
  auto& p = *parts;
  // VOLUME and OUT are both bound to the output parameter, so turning either one moves the other.
  p.knob("VOLUME").setValue(-9.0, juce::sendNotificationSync);
  EXPECT_FLOAT_EQ(parameter("output"), -9.0f);
  EXPECT_NEAR(p.knob("OUT").getValue(), -9.0, 1e-4);

  p.knob("OUT").setValue(5.0, juce::sendNotificationSync);
  EXPECT_FLOAT_EQ(parameter("output"), 5.0f);
  EXPECT_NEAR(p.knob("VOLUME").getValue(), 5.0, 1e-4);
}

TEST_F(EditorWindow, CabButtonShowsTheSavedStateAndToggles)
{
  // cabOn is turned off before the editor exists, so the caption must come from the parameter when
  // the editor is built.
  closeEditor();
  plugin_test::setParameter(*processor, "cabOn", 0.0f);
  openEditor();
  auto& cab = parts->cabButton();
  EXPECT_EQ(cab.getButtonText(), "CAB: OFF");

  cab.onClick();
  EXPECT_EQ(cab.getButtonText(), "CAB: ON");
  EXPECT_GT(parameter("cabOn"), 0.5f);

  cab.onClick();
  EXPECT_EQ(cab.getButtonText(), "CAB: OFF");
  EXPECT_LT(parameter("cabOn"), 0.5f);
}

// The host (or its automation) switches the cabinet while the window is open:
// the caption follows within one tick, and the next click switches from the
// state the caption shows.
TEST_F(EditorWindow, CabCaptionFollowsTheParameterOnTheTimer)
{
  auto& cab = parts->cabButton();
  ASSERT_EQ(cab.getButtonText(), "CAB: ON");
  struct Step
  {
    float hostValue;
    const char* caption;
  };
  // The repeated 0 checks that a tick with an unchanged value leaves the caption alone; the list
  // ends on OFF, so the click below switches to ON.
  const Step steps[] = {{0.0f, "CAB: OFF"}, {0.0f, "CAB: OFF"}, {1.0f, "CAB: ON"}, {0.0f, "CAB: OFF"}};
  for (const auto& step : steps)
  {
    plugin_test::setParameter(*processor, "cabOn", step.hostValue);
    parts->tick();
    EXPECT_EQ(cab.getButtonText(), step.caption) << "host value " << step.hostValue;
  }

  cab.onClick();
  EXPECT_EQ(cab.getButtonText(), "CAB: ON");
  EXPECT_GT(parameter("cabOn"), 0.5f);
  parts->tick();
  // The tick after a click must not undo it.
  EXPECT_EQ(cab.getButtonText(), "CAB: ON") << "the tick agrees with the click";

  // Also while the tuner hides the button: it shows the right state again.
  plugin_test::setParameter(*processor, "tunerOn", 1.0f);
  parts->tick();
  plugin_test::setParameter(*processor, "cabOn", 0.0f);
  parts->tick();
  // The cab was switched off while the button was hidden; when the tuner goes off, the button
  // comes back showing OFF.
  plugin_test::setParameter(*processor, "tunerOn", 0.0f);
  parts->tick();
  EXPECT_TRUE(cab.isVisible());
  EXPECT_EQ(cab.getButtonText(), "CAB: OFF");
}

TEST_F(EditorWindow, TunerButtonSetsTheParameter)
{
  auto& tuner = parts->tunerButton();
  tuner.setToggleState(true, juce::sendNotificationSync);
  EXPECT_GT(parameter("tunerOn"), 0.5f);
  tuner.setToggleState(false, juce::sendNotificationSync);
  EXPECT_LT(parameter("tunerOn"), 0.5f);

  plugin_test::setParameter(*processor, "tunerOn", 1.0f);
  EXPECT_TRUE(tuner.getToggleState());
}

TEST_F(EditorWindow, TunerModeFollowsTheParameterOnTheTimer)
{
  auto& p = *parts;
  juce::Button* hidden[] = {&p.loadModelButton(), &p.loadIRButton(), &p.cabButton()};

  // A 110 Hz note in the tuner's ring.
  processor->prepareToPlay(48000.0, 512);
  const auto note = plugin_test::sine(110.0, 0.5, 48000.0, 8192);
  plugin_test::processInBlocks(*processor, note, note, 512);

  plugin_test::setParameter(*processor, "tunerOn", 1.0f);
  // Tuner mode follows the parameter only on a tick, not when the parameter changes.
  EXPECT_FALSE(p.tunerMode());
  p.tick();
  EXPECT_TRUE(p.tunerMode());
  for (auto* button : hidden)
    EXPECT_FALSE(button->isVisible());
  // The step buttons stay visible in tuner mode; only the load and cab buttons hide.
  EXPECT_TRUE(p.prevModelButton().isVisible());
  EXPECT_TRUE(p.nextModelButton().isVisible());
  EXPECT_EQ(p.tunerHz(), 0.0f) << "the first pitch comes on the second tick";

  p.tick();
  EXPECT_NEAR(p.tunerHz(), 110.0f, 0.5f);
  p.tick();
  // Three ticks have passed in tuner mode; leaving the mode keeps this count and the last pitch.
  EXPECT_EQ(p.tunerTick(), 3);

  plugin_test::setParameter(*processor, "tunerOn", 0.0f);
  p.tick();
  EXPECT_FALSE(p.tunerMode());
  for (auto* button : hidden)
    EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(p.tunerTick(), 3);
  EXPECT_NEAR(p.tunerHz(), 110.0f, 0.5f);
}

TEST_F(EditorWindow, OpensInTunerModeWhenTheTunerIsOn)
{
  closeEditor();
  plugin_test::setParameter(*processor, "tunerOn", 1.0f);
  openEditor();
  EXPECT_TRUE(parts->tunerMode());
  EXPECT_FALSE(parts->loadModelButton().isVisible());
  EXPECT_FALSE(parts->loadIRButton().isVisible());
  EXPECT_FALSE(parts->cabButton().isVisible());
  EXPECT_TRUE(parts->tunerButton().getToggleState());
}

TEST_F(EditorWindow, MetersRiseAtOnceAndFallPerTick)
{
  auto& p = *parts;
  processor->inputPeak = 1.0f;
  processor->outputPeak = 0.5f;
  p.tick();
  EXPECT_FLOAT_EQ(p.inputMeter(), 1.0f);
  EXPECT_FLOAT_EQ(p.outputMeter(), 0.5f);

  processor->inputPeak = 0.0f;
  processor->outputPeak = 0.0f;
  for (int i = 0; i < 10; ++i)
    p.tick();
  // With no new peak, each tick multiplies a meter by 0.82; after ten ticks 1.0 falls to about
  // 0.137 and 0.5 to about 0.069.
  EXPECT_NEAR(p.inputMeter(), std::pow(0.82, 10), 1e-5);
  EXPECT_NEAR(p.outputMeter(), 0.5 * std::pow(0.82, 10), 1e-5);

  processor->inputPeak = 0.3f;
  // A peak above the decayed value is taken at once, not blended with it.
  p.tick();
  EXPECT_FLOAT_EQ(p.inputMeter(), 0.3f);
}

TEST_F(EditorWindow, TimerBringsNamesAndTheErrorUpToDate)
{
  auto& p = *parts;
  ASSERT_TRUE(processor->loadModel(writeModel("Clean Amp.zyl", 1.0f)));
  // The name appears on the next tick, not at load time.
  EXPECT_EQ(p.shownModelName(), "");
  p.tick();
  EXPECT_EQ(p.shownModelName(), "Clean Amp");
  EXPECT_EQ(p.shownError(), "");

  // A failed load keeps the earlier name and shows an error; the next good load clears the error.
  ASSERT_FALSE(processor->loadModel(writeText("broken.zyl", "{ not json")));
  p.tick();
  EXPECT_EQ(p.shownModelName(), "Clean Amp");
  EXPECT_FALSE(p.shownError().isEmpty());

  ASSERT_TRUE(processor->loadModel(writeModel("Crunch.zyl", 2.0f)));
  p.tick();
  EXPECT_EQ(p.shownModelName(), "Crunch");
  EXPECT_EQ(p.shownError(), "");
}

TEST_F(EditorWindow, OpensWithTheLoadedNames)
{
  closeEditor();
  // Loaded before the editor exists, so the name must be shown as soon as it is built.
  ASSERT_TRUE(processor->loadModel(writeModel("Lead.zyl", 1.0f)));
  openEditor();
  EXPECT_EQ(parts->shownModelName(), "Lead");
}

TEST_F(EditorWindow, NamesLoadedOnAnotherThreadArriveWhole)
{
  // A host may restore state on a thread of its own while the timer runs;
  // every name the editor shows must be one that was loaded.
  const juce::File models[] = {writeModel("first model.zyl", 1.0f), writeModel("second model.zyl", 2.0f)};
  std::atomic<bool> done{false};
  std::thread loader([&] {
    // Two hundred loads alternate between the two files while the test thread ticks until the
    // loader is done and at least five ticks have run.
    for (int i = 0; i < 200; ++i)
      processor->loadModel(models[i % 2]);
    done = true;
  });
  int ticks = 0;
  while (!done || ticks < 5)
  {
    parts->tick();
    const auto shown = parts->shownModelName();
    // Empty is allowed until the first load lands; any other text, such as a mix of the two names,
    // fails.
    EXPECT_TRUE(shown.isEmpty() || shown == "first model" || shown == "second model") << shown;
    ++ticks;
  }
  loader.join();
}

TEST_F(EditorWindow, PlateClicksOpenTheirChoosers)
{
  struct Click
  {
    juce::Point<int> at;
    const char* opens; // chooser title, or nullptr for none
  };
  // Corners of each plate: the model plate at 300,66 with size 130 by 62 spans x 300 to 429 and y
  // 66 to 127, so x 430 and y 128 fall just outside; the IR plate spans x 446 to 575 the same way.
  // The EQ plate opens nothing.
  const Click clicks[] = {
    {{300, 66}, "Load ZYL model"},
    {{429, 127}, "Load ZYL model"},
    {{430, 66}, nullptr},
    {{300, 128}, nullptr},
    {{446, 66}, "Load cabinet IR (.wav)"},
    {{575, 127}, "Load cabinet IR (.wav)"},
    {{576, 100}, nullptr},
    {{600, 80}, nullptr}, // the EQ plate
    {{10, 300}, nullptr},
  };
  for (const auto& click : clicks)
  {
    SCOPED_TRACE(click.at.toString());
    // A new recorder for each click, so each count starts at zero and the launcher is removed when
    // it goes out of scope.
    editor_test::ChooserRecorder choosers;
    editor->mouseDown(editor_test::mousePressAt(*editor, click.at));
    if (click.opens == nullptr)
      EXPECT_TRUE(choosers.opened.empty());
    else
    {
      ASSERT_EQ(choosers.opened.size(), 1u);
      EXPECT_EQ(choosers.opened[0].request.title, click.opens);
    }
  }
}

TEST_F(EditorWindow, PlateClicksWorkInTunerMode)
{
  plugin_test::setParameter(*processor, "tunerOn", 1.0f);
  parts->tick();
  ASSERT_TRUE(parts->tunerMode());
  editor_test::ChooserRecorder choosers;
  // Points inside the model plate and the IR plate, which both still open their choosers while the
  // tuner is shown.
  editor->mouseDown(editor_test::mousePressAt(*editor, {350, 90}));
  editor->mouseDown(editor_test::mousePressAt(*editor, {500, 90}));
  ASSERT_EQ(choosers.opened.size(), 2u);
  EXPECT_EQ(choosers.opened[0].request.pattern, "*.zyl");
  EXPECT_EQ(choosers.opened[1].request.pattern, "*.wav");
}

} // namespace
