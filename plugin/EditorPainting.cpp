// ZYLPlayerEditor's painting: the window behind the knobs and buttons, the
// tuner, and the two illustrations.

#include <cmath>

#include "plugin/EditorFonts.h"
#include "plugin/EditorIllustrations.h"
#include "plugin/PluginEditor.h"
#include "plugin/TunerDisplay.h"

namespace
{
using juce::Colour;
using juce::Justification;
using juce::Rectangle;

const Colour cream(0xFFF2EBD8);
const Colour plateValueGreen(0xFFDCEBC6);
const Colour red(0xFFE05252);
const Colour meterGreen(0xFF9ED07A);

// Names and messages come from files and loaders and may be of any length: they
// are cut at their box. The framework already drops the glyphs past its width
// but lets the last one reach a pixel beyond it, so the box also clips.
void drawTextCutAtBox(juce::Graphics& g, const juce::String& text, Rectangle<float> box, Justification justification)
{
  juce::Graphics::ScopedSaveState state(g);
  g.reduceClipRegion(box.getSmallestIntegerContainer());
  g.drawText(text, box, justification, false);
}

Rectangle<float> nonNegative(float x, float y, float w, float h)
{
  return {x, y, juce::jmax(0.0f, w), juce::jmax(0.0f, h)};
}

void drawPlate(juce::Graphics& g, Rectangle<int> area, Colour fill, float outlineAlpha, const juce::String& title,
               const juce::String& value)
{
  const Rectangle<float> r = area.toFloat();
  g.setColour(fill);
  g.fillRoundedRectangle(r, 6.0f);
  g.setColour(cream.withAlpha(outlineAlpha));
  g.drawRoundedRectangle(r, 6.0f, 1.4f);

  const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
  g.setColour(cream);
  g.setFont(editorFont(13.0f, juce::Font::bold));
  g.drawText(title, nonNegative(x + 4, y + 2, w - 8, juce::jmin(h - 4, 22.0f)), Justification::centred, false);

  const Rectangle<float> inner = nonNegative(x + 4, y + 2, w - 8, h - 4);
  const float valueHeight = juce::jmax(0.0f, juce::jmin(h - 4, 18.0f));
  g.setColour(plateValueGreen);
  g.setFont(editorFont(10.0f, juce::Font::plain));
  drawTextCutAtBox(g, value, inner.withTrimmedTop(inner.getHeight() - valueHeight), Justification::centred);
}

// A level meter of 56 px rising from y 122; a level that is not a number reads as 0.
void drawMeter(juce::Graphics& g, float x, float level, Colour well)
{
  g.setColour(well);
  g.fillRoundedRectangle(x, 66.0f, 7.0f, 56.0f, 2.0f);
  const float clamped = std::isnan(level) ? 0.0f : juce::jlimit(0.0f, 1.0f, level);
  const float bar = 56.0f * clamped;
  if (bar > 1.0f)
  {
    g.setColour(clamped > 0.9f ? red : meterGreen);
    g.fillRoundedRectangle(x, 122.0f - bar, 7.0f, bar, 2.0f);
  }
}

void drawNameBar(juce::Graphics& g, float x, const juce::String& name, Colour textPrimary)
{
  g.setColour(textPrimary.withAlpha(0.2f));
  g.fillRoundedRectangle(x, 156.0f, 250.0f, 26.0f, 5.0f);
  g.setColour(textPrimary);
  g.setFont(editorFont(13.0f, juce::Font::plain));
  drawTextCutAtBox(g, name, {x + 10.0f, 156.0f, 230.0f, 26.0f}, Justification::centredLeft);
}
} // namespace

bool ZYLPlayerEditor::StaticLayerKey::operator==(const StaticLayerKey& other) const
{
  return palette == other.palette && tuner == other.tuner && width == other.width && height == other.height &&
         knobBounds == other.knobBounds;
}

ZYLPlayerEditor::StaticLayerKey ZYLPlayerEditor::staticLayerKeyNow()
{
  StaticLayerKey key;
  key.palette = getUIPaletteIndex();
  key.tuner = processorRef.tunerOnParam->load() > 0.5f;
  key.width = getWidth();
  key.height = getHeight();
  for (size_t i = 0; i < kKnobCount; ++i)
    if (knobs[i].isVisible())
      key.knobBounds[i] = knobs[i].getBounds();
  return key;
}

// The timer repaints the whole window 24 times a second; most of it never
// changes, so that part is painted once into an image and copied. The two
// layers cover disjoint pixels (the plates, meters, lamp, name bars and tuner
// lie on plain panel, away from all lettering, pictures and knobs), so the
// result is the same as painting every item in turn. The copy is exact only
// pixel for pixel: a context that scales (a high-density display) paints
// everything each time.
void ZYLPlayerEditor::paint(juce::Graphics& g)
{
  const UIPalette& palette = getUIPalette();
  const StaticLayerKey key = staticLayerKeyNow();

  // A visible knob's body is part of the static layer; the knob draws only its top.
  for (juce::Slider& knob : knobs)
    setKnobBodyPaintedBelow(knob, keepStaticLayer && knob.isVisible());

  if (!keepStaticLayer || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
  {
    paintStaticLayer(g, palette, key.tuner);
  }
  else
  {
    if (!staticLayer.isValid() || !(key == staticLayerKey))
    {
      staticLayer = juce::Image(juce::Image::RGB, juce::jmax(1, key.width), juce::jmax(1, key.height), true,
                                juce::SoftwareImageType());
      juce::Graphics layer(staticLayer);
      paintStaticLayer(layer, palette, key.tuner);
      staticLayerKey = key;
    }
    g.drawImageAt(staticLayer, 0, 0);
  }
  paintStateLayer(g, palette, key.tuner);
}

void ZYLPlayerEditor::paintStaticLayer(juce::Graphics& g, const UIPalette& palette, bool tuner)
{
  const float W = (float)getWidth(), H = (float)getHeight();

  g.setGradientFill(juce::ColourGradient(palette.upperTop, 0.0f, 54.0f, palette.upperBottom, 0.0f, 480.0f, false));
  g.fillRect(0.0f, 0.0f, W, 480.0f);
  g.setColour(palette.headerBar);
  g.fillRect(0.0f, 0.0f, W, 54.0f);
  g.setGradientFill(juce::ColourGradient(palette.lowerTop, 0.0f, 480.0f, palette.lowerBottom, 0.0f, H, false));
  g.fillRect(nonNegative(0.0f, 480.0f, W, H - 480.0f));
  g.setColour(palette.divider);
  g.drawHorizontalLine(480, 0.0f, W);

  g.setColour(palette.textPrimary);
  g.setFont(editorFont(24.0f, juce::Font::bold | juce::Font::italic));
  g.drawText("ZYL PLAYER", Rectangle<float>(18, 8, 220, 26), Justification::centredLeft, false);
  g.setColour(palette.textPrimary.withAlpha(0.75f));
  g.setFont(editorFont(10.5f, juce::Font::bold));
  g.drawText("ORVANE STUDIO", Rectangle<float>(20, 34, 220, 14), Justification::centredLeft, false);

  if (!tuner)
  {
    g.setColour(palette.textPrimary);
    g.setFont(editorFont(16.0f, juce::Font::bold));
    g.drawText("Amp", Rectangle<float>(24, 158, 100, 20), Justification::centredLeft, false);
    g.drawText("Cab & Mics", Rectangle<float>(512, 158, 140, 20), Justification::centredLeft, false);

    g.setColour(palette.textPrimary.withAlpha(0.35f));
    g.drawVerticalLine(490, 156.0f, 452.0f);

    drawAmp(g, {24.0f, 196.0f, 440.0f, 210.0f});
    drawCab(g, {512.0f, 196.0f, 440.0f, 210.0f});
  }

  g.setColour(palette.textSecondary);
  g.setFont(editorFont(12.0f, juce::Font::bold));
  g.drawText("EQ", Rectangle<float>(30, 492, 60, 14), Justification::centredLeft, false);
  g.drawText("MASTER", Rectangle<float>(620, 492, 90, 14), Justification::centredLeft, false);

  g.setFont(editorFont(26.0f, juce::Font::bold | juce::Font::italic));
  g.drawText("ZYL Player", Rectangle<float>(730, 516, 200, 30), Justification::centredRight, false);
  g.setFont(editorFont(10.0f, juce::Font::bold));
  g.drawText("ORVANE CAPTURE", Rectangle<float>(730, 548, 200, 14), Justification::centredRight, false);

  // The knobs' bodies, clipped and placed as the framework paints a child.
  for (juce::Slider& knob : knobs)
  {
    if (!isKnobBodyPaintedBelow(knob))
      continue;
    auto* look = dynamic_cast<KnobLookAndFeel*>(&knob.getLookAndFeel());
    if (look == nullptr)
      continue;
    const auto bounds = look->getSliderLayout(knob).sliderBounds;
    const auto rotary = knob.getRotaryParameters();
    juce::Graphics::ScopedSaveState state(g);
    if (!g.reduceClipRegion(knob.getBounds()))
      continue;
    g.setOrigin(knob.getPosition());
    look->drawKnobBody(g, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), rotary.startAngleRadians,
                       rotary.endAngleRadians);
  }
}

void ZYLPlayerEditor::paintStateLayer(juce::Graphics& g, const UIPalette& palette, bool tuner)
{
  // Status plate: the load error, else the model's name.
  g.setColour(palette.well);
  g.fillRoundedRectangle(330.0f, 10.0f, 320.0f, 34.0f, 5.0f);
  const Rectangle<float> statusBox(338, 10, 304, 34);
  if (shownError.isNotEmpty())
  {
    g.setColour(red);
    g.setFont(editorFont(11.0f, juce::Font::bold));
    drawTextCutAtBox(g, "LOAD ERROR: " + shownError, statusBox, Justification::centred);
  }
  else
  {
    g.setColour(cream);
    g.setFont(editorFont(14.0f, juce::Font::bold));
    drawTextCutAtBox(g, shownModelName.isNotEmpty() ? shownModelName : juce::String("No model loaded"), statusBox,
                     Justification::centred);
  }

  const bool modelIn = processorRef.modelLoaded.load();
  const bool irIn = processorRef.irLoaded.load();
  const juce::String modelValue = shownModelName.isNotEmpty() ? shownModelName
                                  : shownError.isNotEmpty()   ? juce::String("load failed - click to retry")
                                                              : juce::String("click to load .zyl");
  drawPlate(g, modelArea, modelIn ? palette.plateActive : palette.plateIdle, modelIn ? 0.9f : 0.45f, "MODEL",
            modelValue);
  drawPlate(g, irArea, irIn ? palette.plateActive : palette.plateIdle, irIn ? 0.9f : 0.45f, "CAB IR",
            shownIrName.isNotEmpty() ? shownIrName : juce::String("click to load .wav"));
  drawPlate(g, eqArea, palette.plateActive, 0.9f, "EQ", "post");

  drawMeter(g, 118.0f, inputMeter, palette.well);
  drawMeter(g, 856.0f, outputMeter, palette.well);

  g.setColour(processorRef.gateGain.load() < 0.98f ? red : meterGreen);
  g.fillEllipse(196.0f, 66.0f, 9.0f, 9.0f);

  // The tuner follows the parameter itself; the buttons follow tunerMode, which
  // the timer updates, so the two may differ for one tick.
  if (tuner)
  {
    drawTuner(g, {24.0f, 150.0f, 932.0f, 316.0f});
  }
  else
  {
    drawNameBar(g, 150.0f, shownModelName.isNotEmpty() ? shownModelName : juce::String("(no .zyl loaded)"),
                palette.textPrimary);
    drawNameBar(g, 660.0f, shownIrName.isNotEmpty() ? shownIrName : juce::String("(no IR loaded)"),
                palette.textPrimary);
  }
}

void ZYLPlayerEditor::drawTuner(juce::Graphics& g, juce::Rectangle<float> area)
{
  // Without a held pitch, every paint analyses the input itself; tunerHz stays as the timer set it.
  float hz = tunerHz;
  if (!(hz > 0.0f))
    hz = processorRef.analysePitchHz();
  drawTunerPanel(g, area, hz, smoothedCents);
}

void ZYLPlayerEditor::drawAmp(juce::Graphics& g, juce::Rectangle<float> area)
{
  drawAmpIllustration(g, area);
}

void ZYLPlayerEditor::drawCab(juce::Graphics& g, juce::Rectangle<float> area)
{
  drawCabIllustration(g, area);
}
