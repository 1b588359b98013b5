#pragma once
// Audio files written by the framework's own writers (WAV, AIFF, FLAC, Ogg
// Vorbis), with any metadata they write, for the targets that link the
// framework's audio formats: the plug-in's tests and its fuzz seeds.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include <juce_audio_formats/juce_audio_formats.h>

namespace zyl_builders
{

// Metadata of every kind the framework's WAV and AIFF writers write: cue
// points, labels, notes, a region, a loop, the instrument's notes, a
// description, the software and the beats.
inline juce::StringPairArray every_kind_of_metadata()
{
  juce::StringPairArray m;
  m.set("NumCuePoints", "2");
  m.set("Cue0Identifier", "1");
  m.set("Cue0Offset", "10");
  m.set("Cue1Identifier", "2");
  m.set("Cue1Offset", "100");
  m.set("NumCueLabels", "1");
  m.set("CueLabel0Identifier", "1");
  m.set("CueLabel0Text", "attack");
  m.set("NumCueNotes", "1");
  m.set("CueNote0Identifier", "2");
  m.set("CueNote0Text", "tail");
  m.set("NumCueRegions", "1");
  m.set("CueRegion0Identifier", "1");
  m.set("CueRegion0SampleLength", "90");
  m.set("CueRegion0Text", "body");
  m.set("NumSampleLoops", "1");
  m.set("Loop0Start", "10");
  m.set("Loop0End", "200");
  m.set("MidiUnityNote", "60");
  m.set("LowNote", "0");
  m.set("HighNote", "127");
  m.set(juce::WavAudioFormat::bwavDescription, "a 4x12 cabinet");
  m.set(juce::WavAudioFormat::riffInfoSoftware, "zyl");
  m.set(juce::WavAudioFormat::acidBeats, "4");
  return m;
}

// 256 frames of a decaying sine in each channel; empty when the format does
// not write this layout.
inline std::string written(juce::AudioFormat& format, double rate, int channels, int bits,
                           const juce::StringPairArray& metadata = {}, int quality = 0)
{
  juce::MemoryBlock block;
  {
    auto* out = new juce::MemoryOutputStream(block, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
      format.createWriterFor(out, rate, static_cast<unsigned>(channels), bits, metadata, quality));
    if (writer == nullptr)
    {
      delete out;
      return {};
    }
    juce::AudioBuffer<float> samples(channels, 256);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < 256; ++i)
        samples.setSample(c, i, static_cast<float>(std::exp(-i / 24.0) * std::sin(i * 0.3 + c)) * 0.8f);
    writer->writeFromAudioSampleBuffer(samples, 0, 256);
  }
  return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// `file` behind an ID3v2.4 tag of `tagBytes` bytes of padding after its
// header, with `flags`; a footer (flag 0x10) follows the tag when flagged.
inline std::string with_id3v2_tag(const std::string& file, std::uint32_t tagBytes, unsigned char flags = 0)
{
  std::string size;
  for (int i = 3; i >= 0; --i)
    size += static_cast<char>((tagBytes >> (7 * i)) & 0x7F); // syncsafe: 7 bits a byte
  const std::string fields = std::string("\x04\x00", 2) + static_cast<char>(flags) + size;
  const std::string footer = (flags & 0x10) != 0 ? "3DI" + fields : "";
  return "ID3" + fields + std::string(tagBytes, '\0') + footer + file;
}

} // namespace zyl_builders
