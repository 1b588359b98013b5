/*
 * Checks readTuner, which turns a frequency into a reading with a note name and octave, a cents
 * offset and an in-tune flag, along with the helpers that turn readings into text and a needle
 * colour. The first test walks a table of pitched frequencies and then inputs that must give no
 * pitch. The second test maps cents values onto the needle's three colour bands.
 */
#include <cmath>
#include <limits>

#include "plugin/TunerDisplay.h"
#include "tests/editor/painting_support.h"

TEST(TunerReadingTest, NotesOctavesAndCents)
{
  const float inf = std::numeric_limits<float>::infinity();
  const struct
  {
    float hz;
    const char* note;
    float cents;
    bool inTune;
    const char* centsText;
  } cases[] = {
    {440.0f, "A4", 0.0f, true, "+0 cents"},
    {452.0f, "A4", 46.6f, false, "+47 cents"},
    {466.0f, "A#4", -0.6f, true, "-1 cents"},
    {439.9f, "A4", -0.4f, true, "0 cents"},
    {442.549f, "A4", 10.0f, false, "+10 cents"},
    {82.41f, "E2", 0.0f, true, "+0 cents"},
    {261.63f, "C4", 0.0f, true, "+0 cents"},
    {16.3516f, "C0", 0.0f, true, "+0 cents"},
    {8.662f, "C#-1", 0.0f, true, "+0 cents"}, // note 1: the octave below 0 reads -1
    {1318.51f, "E6", 0.0f, true, "+0 cents"},
  };
  for (const auto& c : cases)
  {
    const TunerReading r = readTuner(c.hz);
    EXPECT_TRUE(r.hasPitch) << c.hz;
    EXPECT_EQ(r.noteText, c.note) << c.hz;
    EXPECT_NEAR(r.cents, c.cents, 0.1f) << c.hz;
    EXPECT_EQ(r.inTune, c.inTune) << c.hz;
    // The cents text is made from the reading's own cents. So 439.9 Hz reads -0.4 and prints "0
    // cents" with no sign, while an exact 0 prints "+0 cents".
    EXPECT_EQ(tunerCentsText(r.cents), c.centsText) << c.hz;
  }
  // Frequencies print with one decimal, so 82.41 Hz reads "82.4 Hz".
  EXPECT_EQ(tunerFrequencyText(readTuner(440.0f), 440.0f), "440.0 Hz");
  EXPECT_EQ(tunerFrequencyText(readTuner(82.41f), 82.41f), "82.4 Hz");

  // No pitch: zero, negative, not a number, infinite.
  for (const float hz : {0.0f, -3.0f, std::nanf(""), inf})
  {
    const TunerReading r = readTuner(hz);
    EXPECT_FALSE(r.hasPitch) << hz;
    EXPECT_EQ(r.noteText, "--");
    EXPECT_EQ(r.cents, 0.0f);
    EXPECT_FALSE(r.inTune);
    EXPECT_EQ(tunerFrequencyText(r, hz), "no signal");
  }
}

TEST(TunerReadingTest, NeedleColourBands)
{
  const juce::Colour green(0xFF7ED492), amber(0xFFF0C05A), red(0xFFE05252);
  const struct
  {
    float cents;
    juce::Colour colour;
  } cases[] = {{0, green}, {5.9f, green}, {-5.9f, green}, {6, amber}, {-10, amber}, {14.9f, amber},
               {15, red},  {-15, red},    {46.6f, red},   {-50, red}};
  // The bands go by the size of the offset in either direction: under 6 cents is green, 6 up to
  // just under 15 is amber, and 15 or more is red.
  for (const auto& c : cases)
    EXPECT_EQ(tunerNeedleColour(c.cents).getARGB(), c.colour.getARGB()) << c.cents;
}
