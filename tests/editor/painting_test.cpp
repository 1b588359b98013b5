#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "plugin/TunerDisplay.h"
#include "tests/editor/editor_support.h"
#include "tests/editor/painting_support.h"

namespace
{
const juce::Colour cream(0xFFF2EBD8);
const juce::Colour red(0xFFE05252);
const juce::Colour meterGreen(0xFF9ED07A);
const juce::Colour plateValueGreen(0xFFDCEBC6);
const juce::Colour tunerPanel(0xFF1B1B1E);

// Boxes of the window's text.
const juce::Rectangle<int> statusBox(338, 10, 304, 34);
const juce::Rectangle<int> modelValueBox(304, 108, 122, 18);
const juce::Rectangle<int> irValueBox(450, 108, 122, 18);
const juce::Rectangle<int> modelNameBar(160, 156, 230, 26);
const juce::Rectangle<int> noteBox(44, 202, 250, 120);

class PaintingTest : public editor_test::EditorFixture
{
protected:
  void SetUp() override { openEditor(); }

  // The window's own painting, without its knobs and buttons.
  juce::Image paintWindow() const
  {
    return renderImage(980, 640, juce::Colours::transparentBlack, [this](juce::Graphics& g) { editor->paint(g); });
  }

  void showTexts(const juce::String& modelName, const juce::String& irName, const juce::String& error)
  {
    parts->shownModelName() = modelName;
    parts->shownIrName() = irName;
    parts->shownError() = error;
  }

  void setTuner(bool on) { plugin_test::setParameter(*processor, "tunerOn", on ? 1.0f : 0.0f); }

  const UIPalette& palette = getUIPalette();
};

int countNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
  return editor_test::countPixels(image, area, colour, tolerance);
}

// Pixels of the image that differ from the reference outside the given boxes.
int differencesOutside(const juce::Image& a, const juce::Image& b, std::initializer_list<juce::Rectangle<int>> boxes)
{
  int count = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
    {
      bool inside = false;
      for (const auto& box : boxes)
        inside = inside || box.contains(x, y);
      count += !inside && a.getPixelAt(x, y).getARGB() != b.getPixelAt(x, y).getARGB();
    }
  return count;
}
} // namespace

TEST_F(PaintingTest, PanelsHeaderAndLetteringTakeThePaletteColours)
{
  const juce::Image image = paintWindow();
  EXPECT_TRUE(pixelNear(image, 5, 5, palette.headerBar, 0));
  EXPECT_TRUE(pixelNear(image, 975, 479, palette.upperBottom, 3));
  EXPECT_TRUE(pixelNear(image, 975, 481, palette.lowerTop, 3));
  EXPECT_TRUE(pixelNear(image, 975, 639, palette.lowerBottom, 3));
  EXPECT_TRUE(pixelNear(image, 975, 480, palette.divider, 0));
  // Title, headings and name bars in the primary colour, captions and footer in the secondary.
  EXPECT_GT(countNear(image, {18, 8, 220, 26}, palette.textPrimary, 4), 100);
  EXPECT_GT(countNear(image, {24, 158, 100, 20}, palette.textPrimary, 4), 20);
  EXPECT_GT(countNear(image, {30, 492, 60, 14}, palette.textSecondary, 4), 10);
  EXPECT_GT(countNear(image, {730, 516, 200, 30}, palette.textSecondary, 4), 100);
  EXPECT_GT(countNear(image, {730, 548, 200, 14}, palette.textSecondary, 4), 20);
  // The separator between the pictures.
  EXPECT_TRUE(pixelNear(image, 490, 300, blend(image.getPixelAt(492, 300), palette.textPrimary, 0.35f), 3));

  if (getUIPaletteIndex() == 2)
  {
    EXPECT_EQ(image.getPixelAt(5, 5).getARGB(), 0xFF7D5F30u);
    EXPECT_GT(countNear(image, {18, 8, 220, 26}, juce::Colour(0xFF3A2A12), 4), 100);
  }
}

// The role checks above, in a child process for each palette (the palette is
// fixed once per process).
TEST_F(PaintingTest, EveryPaletteColoursItsRoles)
{
  if (std::getenv("ZYL_PALETTE") != nullptr)
    GTEST_SKIP() << "runs in the parent process only";
  const juce::String exe = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
  for (int index = 0; index < kUIPaletteCount; ++index)
  {
    const juce::String command = "ZYL_PALETTE=" + juce::String(index) + " '" + exe +
                                 "' --gtest_filter=PaintingTest.PanelsHeaderAndLetteringTakeThePaletteColours"
                                 " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.toRawUTF8()), 0) << "palette " << index;
  }
}

TEST_F(PaintingTest, StatusPlateShowsTheModelNameOrTheLoadError)
{
  const struct
  {
    const char* name;
    const char* error;
    juce::Colour shown, absent;
  } cases[] = {
    {"", "", cream, red},               // "No model loaded"
    {"Clean Twin", "", cream, red},     // the name
    {"Clean Twin", "bad file", red, cream}, // the error wins over the name
    {"", "bad file", red, cream},
  };
  for (const auto& c : cases)
  {
    showTexts(c.name, "", c.error);
    const juce::Image image = paintWindow();
    EXPECT_GT(countNear(image, statusBox, c.shown, 6), 40) << c.name << " / " << c.error;
    EXPECT_EQ(countNear(image, statusBox, c.absent, 6), 0) << c.name << " / " << c.error;
  }
}

TEST_F(PaintingTest, FailedLoadsAfterAndBeforeAModel)
{
  const auto tick = [this] { parts->tick(); };
  ASSERT_TRUE(processor->loadModel(writeModel("clean.zyl", 1.0f)));
  tick();
  const juce::Image loaded = paintWindow();
  EXPECT_TRUE(pixelNear(loaded, 303, 96, palette.plateActive, 1));
  EXPECT_GT(countNear(loaded, modelValueBox, plateValueGreen, 6), 5);

  // A failed load with the model still playing: the error in red on the status
  // plate, the model's name still on its plate.
  EXPECT_FALSE(processor->loadModel(writeText("broken.zyl", "{ not json")));
  tick();
  const juce::Image failed = paintWindow();
  EXPECT_GT(countNear(failed, statusBox, red, 6), 40);
  EXPECT_TRUE(pixelNear(failed, 303, 96, palette.plateActive, 1));
  EXPECT_TRUE(editor_test::samePixels(loaded, failed, modelValueBox));

  // A successful load clears the error from both plates.
  ASSERT_TRUE(processor->loadModel(writeModel("clean2.zyl", 1.0f)));
  tick();
  EXPECT_EQ(countNear(paintWindow(), statusBox, red, 6), 0);

  // A failed first load: the MODEL plate asks for a retry on the idle fill.
  closeEditor();
  processor = std::make_unique<ZYLPlayerProcessor>();
  openEditor();
  const juce::Image neverLoaded = paintWindow();
  EXPECT_FALSE(processor->loadModel(writeText("broken2.zyl", "{ not json")));
  tick();
  const juce::Image firstFailed = paintWindow();
  EXPECT_TRUE(pixelNear(firstFailed, 303, 96, palette.plateIdle, 1));
  EXPECT_GT(countNear(firstFailed, modelValueBox, plateValueGreen, 6), 5);
  EXPECT_FALSE(editor_test::samePixels(neverLoaded, firstFailed, modelValueBox)); // not "click to load .zyl"
}

TEST_F(PaintingTest, PlatesIdleAndActive)
{
  const struct
  {
    bool model, ir;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases)
  {
    processor->modelLoaded.store(c.model);
    processor->irLoaded.store(c.ir);
    const juce::Image image = paintWindow();
    EXPECT_TRUE(pixelNear(image, 303, 96, c.model ? palette.plateActive : palette.plateIdle, 1)) << c.model;
    EXPECT_TRUE(pixelNear(image, 449, 96, c.ir ? palette.plateActive : palette.plateIdle, 1)) << c.ir;
    EXPECT_TRUE(pixelNear(image, 595, 96, palette.plateActive, 1)); // EQ is always active
    // Titles in cream, values in the plate green.
    for (const int x : {300, 446})
    {
      EXPECT_GT(countNear(image, {x + 4, 68, 122, 22}, cream, 6), 20);
      EXPECT_GT(countNear(image, {x + 4, 108, 122, 18}, plateValueGreen, 6), 20);
    }
    // The outline is stronger on an active plate.
    const auto outline = [&](int x) { return colourDistance(image.getPixelAt(x, 96), image.getPixelAt(x + 3, 96)); };
    EXPECT_GT(outline(300), c.model ? 40 : 10);
    EXPECT_GT(outline(446), c.ir ? 40 : 10);
  }
}

TEST_F(PaintingTest, MeterBarsFollowTheClampedLevel)
{
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct
  {
    float level;
    int rows; // full rows of bar at the meter's centre column
    juce::Colour colour;
  } cases[] = {
    {0.95f, 53, red}, // 53.2 px, from y 68.8
    {0.01f, 0, meterGreen}, // 0.56 px is not above 1: no bar
    {2.0f, 56, red},
    {0.5f, 28, meterGreen},
    {0.9f, 50, meterGreen}, // red only above 0.9
    {nan, 0, meterGreen},
    {inf, 56, red},
    {-inf, 0, meterGreen},
    {-0.5f, 0, meterGreen},
  };
  for (const auto& c : cases)
  {
    parts->inputMeter() = c.level;
    parts->outputMeter() = c.level;
    const juce::Image image = paintWindow();
    for (const int x : {121, 859})
    {
      const int bar = countNear(image, {x, 60, 1, 70}, c.colour, 3);
      EXPECT_EQ(bar, c.rows) << "level " << c.level << " at x " << x;
      // Nothing of either colour above the well or below its floor.
      EXPECT_EQ(countNear(image, {x - 3, 40, 7, 26}, red, 30) + countNear(image, {x - 3, 40, 7, 26}, meterGreen, 30), 0);
      EXPECT_EQ(countNear(image, {x - 3, 123, 7, 20}, red, 30) + countNear(image, {x - 3, 123, 7, 20}, meterGreen, 30),
                0);
      if (c.rows == 0)
      {
        EXPECT_TRUE(pixelNear(image, x, 100, palette.well, 1)) << c.level;
      }
    }
  }
}

TEST_F(PaintingTest, GateLampIsRedWhileTheGateAttenuates)
{
  const struct
  {
    float gain;
    juce::Colour colour;
  } cases[] = {{0.0f, red}, {0.5f, red}, {0.979f, red}, {0.98f, meterGreen}, {1.0f, meterGreen}};
  for (const auto& c : cases)
  {
    processor->gateGain.store(c.gain);
    EXPECT_TRUE(pixelNear(paintWindow(), 200, 70, c.colour, 1)) << c.gain;
  }
}

TEST_F(PaintingTest, TunerModeReplacesNamesAndPicturesOnly)
{
  showTexts("Clean Twin", "Room.wav", "");
  parts->inputMeter() = 0.5f;
  const juce::Image normal = paintWindow();
  EXPECT_TRUE(pixelNear(normal, 58, 225, juce::Colour(0xFF3A3D42), 3)); // an amplifier rivet
  showTexts("", "Room.wav", "");
  EXPECT_FALSE(editor_test::samePixels(normal, paintWindow(), modelNameBar)); // the name, not "(no .zyl loaded)"
  showTexts("Clean Twin", "Room.wav", "");

  setTuner(true);
  const juce::Image tuner = paintWindow();
  // The tuner's panel where the headings, name bars and pictures were.
  for (const auto& p : {juce::Point<int>(58, 225), {30, 165}, {200, 168}, {700, 168}, {490, 300}, {900, 440}})
    EXPECT_TRUE(pixelNear(tuner, p.x, p.y, tunerPanel, 2)) << p.toString();
  // Header, plates, meters, lamp, captions and footer are painted as before.
  for (const auto& area : {juce::Rectangle<int>(0, 0, 980, 130), juce::Rectangle<int>(0, 480, 980, 160)})
    EXPECT_TRUE(editor_test::samePixels(normal, tuner, area)) << area.toString();
}

TEST_F(PaintingTest, TunerShowsNoteNeedleAndColours)
{
  setTuner(true);
  const juce::Colour green(0xFF7ED492), amber(0xFFF0C05A), darkGrey(0xFF666666);
  const struct
  {
    float hz;
    juce::Colour note, needle;
    float needleX; // where the needle settles
  } cases[] = {
    {440.0f, green, green, 624.0f},
    {452.0f, cream, red, 624.0f + 46.6f / 50 * 270},
    {466.0f, green, green, 624.0f - 0.61f / 50 * 270},
    {442.549f, cream, amber, 624.0f + 10.0f / 50 * 270},
    {500.0f, cream, red, 624.0f + 21.3f / 50 * 270}, // B4 +21 cents
  };
  for (const auto& c : cases)
  {
    parts->smoothedCents() = 0.0f;
    parts->tunerHz() = c.hz;
    juce::Image image;
    for (int i = 0; i < 12; ++i) // each paint moves the needle 60 % of the way
      image = paintWindow();
    EXPECT_GT(countNear(image, noteBox, c.note, 3), 300) << c.hz;
    EXPECT_EQ(countNear(image, noteBox, c.note == green ? cream : green, 3), 0) << c.hz;
    const int x = (int)std::floor(c.needleX);
    EXPECT_TRUE(pixelNear(image, x, 270, c.needle, 3)) << c.hz;
    EXPECT_TRUE(pixelNear(image, x - 6, 270, tunerPanel, 2)) << c.hz;
    EXPECT_TRUE(pixelNear(image, x + 6, 270, tunerPanel, 2)) << c.hz;
    EXPECT_GT(countNear(image, {354, 328, 540, 18}, c.needle, 3), 20) << c.hz; // the cents text
    EXPECT_EQ(parts->tunerHz(), c.hz); // only read by the painting
  }

  // The needle stops at the ends of the scale.
  parts->tunerHz() = 440.0f;
  parts->smoothedCents() = 400.0f;
  const juce::Image pinned = paintWindow(); // smoothed: 400 + (0 - 400) * 0.6 = 160
  EXPECT_TRUE(pixelNear(pinned, 894, 270, green, 3));

  // No signal (a silent processor): "--" in dark grey, no needle, and the needle keeps its place.
  parts->tunerHz() = 0.0f;
  parts->smoothedCents() = 12.0f;
  const juce::Image none = paintWindow();
  EXPECT_GT(countNear(none, noteBox, darkGrey, 3), 100);
  EXPECT_GT(countNear(none, {354, 328, 540, 18}, juce::Colour(0xFF888888), 3), 5); // "play a string"
  EXPECT_EQ(countNear(none, {354, 230, 541, 80}, green, 40) + countNear(none, {354, 230, 541, 80}, red, 40) +
              countNear(none, {354, 230, 541, 80}, amber, 40),
            0);
  EXPECT_EQ(parts->smoothedCents(), 12.0f);
}

TEST_F(PaintingTest, WithoutAHeldPitchEveryPaintAnalysesTheInput)
{
  processor->prepareToPlay(48000.0, 512);
  setTuner(true);
  // 113 Hz: A2 and 47 cents.
  const auto tone = plugin_test::sine(113.0, 0.5, 48000.0, 8192);
  plugin_test::processInBlocks(*processor, tone, tone, 512);
  parts->tunerHz() = 0.0f;
  parts->smoothedCents() = 0.0f;

  const juce::Image first = paintWindow();
  EXPECT_NEAR(parts->smoothedCents(), 0.6f * 47.0f, 1.5f);
  paintWindow();
  EXPECT_NEAR(parts->smoothedCents(), 0.84f * 47.0f, 1.5f); // a second paint analysed again
  EXPECT_EQ(parts->tunerHz(), 0.0f);
  EXPECT_GT(countNear(first, noteBox, cream, 3), 300);
}

TEST_F(PaintingTest, LongAndUnusualTextsAreCutAtTheirBoxes)
{
  juce::String rightToLeft = juce::CharPointer_UTF8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xd8\xa7\xd9\x84\xd8\xb9\xd8\xa7\xd9\x84\xd9\x85 Twin");
  juce::String combining = juce::CharPointer_UTF8("Cle\xcc\x81\xcc\x81\xcc\x81n Tw\xcc\x88in \xe2\x80\xae reversed");
  const juce::String longName = juce::String::repeatedString("Marshallish Plexi ", 17).substring(0, 300);
  const juce::String longError = juce::String::repeatedString("[/very/long/path/model.zyl]: unexpected token ", 90);
  ASSERT_EQ(longName.length(), 300);
  ASSERT_GE(longError.getNumBytesAsUTF8(), 4096u);
  processor->modelLoaded.store(true);
  processor->irLoaded.store(true);

  const struct
  {
    juce::String name, error;
  } cases[] = {{longName, ""}, {rightToLeft, ""}, {combining, ""}, {longName, longError}, {"", longError}};
  for (const auto& c : cases)
  {
    for (const bool tuner : {false, true})
    {
      setTuner(tuner);
      showTexts("x", "y", c.error.isEmpty() ? juce::String() : juce::String("z"));
      const juce::Image reference = paintWindow();
      showTexts(c.name, c.name, c.error);
      const juce::Image image = paintWindow();
      const juce::Rectangle<int> irNameBar(670, 156, 230, 26);
      EXPECT_EQ(differencesOutside(image, reference, {statusBox, modelValueBox, irValueBox, modelNameBar, irNameBar}),
                0)
        << c.name.substring(0, 20) << " tuner " << tuner;
    }
  }
}

// The window keeps what never changes as an image and the knobs draw only
// their tops over it; both must give exactly the pixels of painting everything.
TEST_F(PaintingTest, KeptStaticLayerGivesThePixelsOfAFullPaint)
{
  showTexts("Clean Twin", "Room.wav", "");
  parts->inputMeter() = 0.7f;
  const struct
  {
    bool tuner;
    float knobPosition;
    bool hideVolume;
  } cases[] = {{false, 0.0f, false}, {false, 0.37f, false}, {true, 1.0f, false}, {false, 0.8f, true}};
  for (const auto& c : cases)
  {
    setTuner(c.tuner);
    for (juce::Slider* knob : {&parts->knob("IN"), &parts->knob("BASS"), &parts->knob("VOLUME")})
      knob->setValue(knob->proportionOfLengthToValue(c.knobPosition), juce::sendNotificationSync);
    parts->knob("VOLUME").setVisible(!c.hideVolume);

    parts->keepStaticLayer() = false;
    const juce::Image full = editor_test::snapshot(*editor);
    parts->keepStaticLayer() = true;
    editor_test::snapshot(*editor); // builds the layer
    const juce::Image kept = editor_test::snapshot(*editor);
    EXPECT_EQ(countDifferentPixels(full, kept), 0) << "tuner " << c.tuner << " position " << c.knobPosition;
    parts->knob("VOLUME").setVisible(true);
  }
  // A knob's pointer still moves over the kept layer.
  parts->knob("BASS").setValue(parts->knob("BASS").proportionOfLengthToValue(0.0), juce::sendNotificationSync);
  const juce::Image atZero = editor_test::snapshot(*editor);
  parts->knob("BASS").setValue(parts->knob("BASS").proportionOfLengthToValue(1.0), juce::sendNotificationSync);
  EXPECT_FALSE(editor_test::samePixels(atZero, editor_test::snapshot(*editor), parts->knob("BASS").getBounds()));
}

// The tuner's paints analyse the input while the audio thread goes on
// writing it, and find the note (the audio thread never waits for them: it
// only bumps a sequence counter around its writes).
TEST_F(PaintingTest, TunerPaintsWhileTheAudioThreadPlays)
{
  processor->prepareToPlay(48000.0, 64);
  setTuner(true);
  parts->tunerHz() = 0.0f;
  std::atomic<bool> done{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer(2, 64);
    long t = 0;
    while (!done)
    {
      for (int i = 0; i < 64; ++i, ++t)
      {
        const float x = 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 196.0 * (double)t / 48000.0);
        buffer.setSample(0, i, x);
        buffer.setSample(1, i, x);
      }
      processor->processBlock(buffer, midi);
      ++blocks;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  while (blocks < 200)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int greenNotes = 0;
  for (int i = 0; i < 20; ++i) // G3, in tune
    greenNotes += countNear(paintWindow(), noteBox, juce::Colour(0xFF7ED492), 3) > 300;
  done = true;
  audio.join();
  EXPECT_GE(greenNotes, 18);
}
