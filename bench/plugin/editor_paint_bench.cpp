// The editor's repaint, which its timer asks for 24 times a second on the
// host's message thread: the whole window with its knobs and buttons painted
// into a 980 x 640 image by the software renderer, in normal and tuner mode;
// beside it the window's own painting, the two illustrations, and the pitch
// analysis that the tuner runs from painting while no pitch is held, and the
// window showing the longest load error the processor keeps.
// The palette is the process's (ZYL_PALETTE); scripts/bench.sh runs each.

#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin/EditorIllustrations.h"
#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

// The editor's seam for tests (it names this struct a friend).
struct ZYLPlayerEditorTestAccess
{
  static float& tunerHz(ZYLPlayerEditor& editor) { return editor.tunerHz; }
  static void tick(ZYLPlayerEditor& editor) { editor.timerCallback(); }
};

namespace
{
void setParameter(ZYLPlayerProcessor& p, const char* id, float plain)
{
  auto* parameter = p.apvts.getParameter(id);
  parameter->setValueNotifyingHost(parameter->convertTo0to1(plain));
}

// Fills the tuner's ring with a string's worth of 110 Hz (or silence).
void playInto(ZYLPlayerProcessor& processor, double hz)
{
  processor.prepareToPlay(48000.0, 512);
  juce::AudioBuffer<float> block(2, 512);
  juce::MidiBuffer midi;
  int n = 0;
  for (int b = 0; b < 16; ++b)
  {
    for (int i = 0; i < 512; ++i, ++n)
    {
      const float x = hz > 0 ? 0.5f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * hz * n / 48000.0) : 0.0f;
      block.setSample(0, i, x);
      block.setSample(1, i, x);
    }
    processor.processBlock(block, midi);
  }
}

enum class Mode
{
  Normal,
  Tuner,         // a string sounds and the timer holds its pitch
  TunerAnalysing, // no pitch held: every paint analyses the input (the worst case)
  LoadError       // normal, showing the longest error a refused model and cabinet leave
};

// A model file whose architecture is a 10 MB name, and a cabinet from a path
// of some 3000 bytes: the processor keeps the start of each message.
void refuseLongFiles(ZYLPlayerProcessor& processor)
{
  const juce::File model = juce::File::createTempFile(".zyl");
  model.replaceWithText(juce::String("{\"version\": \"0.7.0\", \"architecture\": \"") +
                        juce::String::repeatedString("x", 10 << 20) + "\", \"config\": {}, \"weights\": []}");
  processor.loadModel(model);
  model.deleteFile();
  juce::File cabinet = juce::File::getSpecialLocation(juce::File::tempDirectory);
  for (int i = 0; i < 12; ++i)
    cabinet = cabinet.getChildFile(juce::String::repeatedString(juce::String::charToString('a' + i), 240));
  processor.loadIR(cabinet.getChildFile("cab.wav"));
}

void BM_EditorPaint(benchmark::State& state, Mode mode, bool wholeWindow)
{
  ZYLPlayerProcessor processor;
  playInto(processor, 110.0);
  setParameter(processor, "tunerOn", mode == Mode::Normal ? 0.0f : 1.0f);
  if (mode == Mode::LoadError)
    refuseLongFiles(processor);
  ZYLPlayerEditor editor(processor);
  // The timer's tick takes the error to show.
  if (mode == Mode::LoadError)
    ZYLPlayerEditorTestAccess::tick(editor);
  // What the timer holds after its second tick in tuner mode.
  if (mode == Mode::Tuner)
    ZYLPlayerEditorTestAccess::tunerHz(editor) = processor.analysePitchHz();
  juce::Image image(juce::Image::ARGB, 980, 640, true, juce::SoftwareImageType());
  for (auto _ : state)
  {
    juce::Graphics g(image);
    if (wholeWindow)
      editor.paintEntireComponent(g, true);
    else
      editor.paint(g);
  }
  state.counters["palette"] = getUIPaletteIndex();
  state.counters["error_bytes"] = (double)processor.getLoadState().lastError.getNumBytesAsUTF8();
  state.counters["paints_per_s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Illustrations(benchmark::State& state)
{
  juce::Image image(juce::Image::ARGB, 980, 640, true, juce::SoftwareImageType());
  for (auto _ : state)
  {
    juce::Graphics g(image);
    drawAmpIllustration(g, {24.0f, 196.0f, 440.0f, 210.0f});
    drawCabIllustration(g, {512.0f, 196.0f, 440.0f, 210.0f});
  }
}

// Arg: the sine's frequency (0: silence, which stops at the level check).
void BM_AnalysePitch(benchmark::State& state)
{
  ZYLPlayerProcessor processor;
  playInto(processor, (double)state.range(0));
  float hz = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(hz = processor.analysePitchHz());
  state.counters["hz"] = hz;
}
} // namespace

BENCHMARK_CAPTURE(BM_EditorPaint, window_normal, Mode::Normal, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorPaint, window_tuner, Mode::Tuner, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorPaint, window_tuner_analysing, Mode::TunerAnalysing, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorPaint, window_load_error, Mode::LoadError, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorPaint, paint_only_normal, Mode::Normal, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EditorPaint, paint_only_tuner, Mode::Tuner, false)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Illustrations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalysePitch)->Arg(110)->Arg(0)->Unit(benchmark::kMillisecond);
