// Draws the pictures of the editor that the README shows, with the in-process
// snapshot (no display needed): the default look with the example model and a
// cabinet loaded, and the tuner hearing a slightly sharp A string.
// Usage: zyl_editor_pictures <folder>           writes editor.png and editor-tuner.png
//        zyl_editor_pictures --check <folder>   compares them with what it would write
// The palette is the process's (ZYL_PALETTE; unset gives the default one).

#include <cmath>
#include <iostream>
#include <memory>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "plugin/PluginEditor.h"
#include "plugin/PluginProcessor.h"

// The editor's seam for tests and tools (it names this struct a friend): the
// timer's step, called directly so every picture comes out the same.
struct ZYLPlayerEditorTestAccess
{
  static void tick(ZYLPlayerEditor& editor) { editor.timerCallback(); }
};

namespace
{
// Largest difference of one channel that still counts as the same picture:
// room for glyph edges from another build of the font renderer.
constexpr int kChannelTolerance = 8;

const char* const kPictures[] = {"editor.png", "editor-tuner.png"};

void play(ZYLPlayerProcessor& processor, double hz, float amplitude, int blocks)
{
  juce::AudioBuffer<float> block(2, 512);
  juce::MidiBuffer midi;
  int n = 0;
  for (int b = 0; b < blocks; ++b)
  {
    for (int i = 0; i < 512; ++i, ++n)
    {
      const float x = amplitude * (float)std::sin(2.0 * juce::MathConstants<double>::pi * hz * n / 48000.0);
      block.setSample(0, i, x);
      block.setSample(1, i, x);
    }
    processor.processBlock(block, midi);
  }
}

// A short decaying cabinet response from a fixed seed.
juce::File writeCabinet(const juce::File& folder)
{
  const juce::File file = folder.getChildFile("Closed Back 2x12.wav");
  juce::AudioBuffer<float> response(1, 4800);
  juce::Random random(12);
  for (int i = 0; i < response.getNumSamples(); ++i)
    response.setSample(0, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp(-i / 600.0f) * 0.5f);
  std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
  juce::WavAudioFormat wav;
  std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000.0, 1, 24, {}, 0));
  if (writer == nullptr)
    return {};
  stream.release();
  writer->writeFromAudioSampleBuffer(response, 0, response.getNumSamples());
  return file;
}

juce::Image picture(bool tuner, const juce::File& examples, const juce::File& scratch)
{
  ZYLPlayerProcessor processor;
  processor.prepareToPlay(48000.0, 512);
  processor.loadModel(examples.getChildFile("overdrive.zyl"));
  if (tuner)
  {
    auto* parameter = processor.apvts.getParameter("tunerOn");
    parameter->setValueNotifyingHost(1.0f);
  }
  // A string sounding, before the cabinet arrives: the cabinet's engine
  // prepares a response on its own thread, so the levels would depend on when
  // it is ready.
  play(processor, tuner ? 110.8 : 196.0, 0.45f, 16);
  processor.loadIR(writeCabinet(scratch));

  ZYLPlayerEditor editor(processor);
  // Two ticks take the meters and, in tuner mode, a pitch.
  ZYLPlayerEditorTestAccess::tick(editor);
  ZYLPlayerEditorTestAccess::tick(editor);
  juce::Image image;
  for (int i = 0; i < 8; ++i) // the tuner's needle settles over a few paints
    image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
  return image;
}

bool writePng(const juce::Image& image, const juce::File& file)
{
  file.deleteFile();
  juce::FileOutputStream out(file);
  return out.openedOk() && juce::PNGImageFormat().writeImageToStream(image, out);
}

// Pixels that differ by more than the tolerance in any channel.
int differingPixels(const juce::Image& a, const juce::Image& b)
{
  if (a.getBounds() != b.getBounds())
    return a.getWidth() * a.getHeight() + 1;
  int count = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x)
    {
      const juce::Colour p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
      const int d = juce::jmax(std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                               std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha()));
      count += d > kChannelTolerance;
    }
  return count;
}
} // namespace

int main(int argc, char** argv)
{
  const bool check = argc == 3 && juce::String(argv[1]) == "--check";
  if (argc != 2 && !check)
  {
    std::cerr << "usage: zyl_editor_pictures <folder> | --check <folder>\n";
    return 2;
  }
  const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[argc - 1]);
  const juce::File examples(ZYL_EXAMPLES_DIR);

  juce::ScopedJuceInitialiser_GUI framework;
  const juce::TemporaryFile scratchFolder;
  const juce::File scratch = scratchFolder.getFile();
  scratch.createDirectory();

  int status = 0;
  for (int i = 0; i < 2; ++i)
  {
    const juce::Image image = picture(i == 1, examples, scratch);
    const juce::File file = folder.getChildFile(kPictures[i]);
    if (check)
    {
      const juce::Image committed = juce::ImageFileFormat::loadFrom(file);
      const int differing = committed.isValid() ? differingPixels(image, committed) : -1;
      if (differing != 0)
      {
        std::cerr << file.getFullPathName() << " is out of date ("
                  << (differing < 0 ? juce::String("unreadable") : juce::String(differing) + " pixels differ")
                  << "); regenerate it with: bash scripts/pictures.sh\n";
        status = 1;
      }
    }
    else if (!writePng(image, file))
    {
      std::cerr << "cannot write " << file.getFullPathName() << "\n";
      status = 1;
    }
  }
  scratch.deleteRecursively();
  return status;
}
