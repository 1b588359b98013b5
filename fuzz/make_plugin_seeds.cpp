// Writes the seed corpora of the plug-in's two targets and checks each seed
// against the code it feeds: a saved state or cabinet file that must be taken
// is taken, a near-miss is refused. A mismatch fails the build.
//
//   state seeds: saved states as the processor writes them (the parameter
//   tree with both paths), with paths that need escaping, and near-misses
//   (cut short, broken framing, unclosed references, a document type);
//   states just inside and just beyond the structure bounds of StateBlock.h
//   that fit the fuzzer's input length (depth, elements, CDATA sections,
//   attributes, a value as the next save writes it), markup hidden in
//   values, comments and CDATA, and markup the parser would read otherwise
//   than the scan;
//   cabinet seeds: every WAV of builders/wav_cases.h (unchecked: the
//   framework's reader takes forms the runtime's refuses), WAV, AIFF, FLAC and
//   Ogg Vorbis files written by the framework's own writers with metadata,
//   metadata tables of every kind, small and beyond their old bounds (never
//   handed to the reader), the chunk orders the reader reads its own way,
//   and files each of the cabinet checks refuses.
//
// Usage: zyl_fuzz_plugin_seeds <state seed folder> <cabinet seed folder>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>

#include "builders/wav.h"
#include "builders/wav_cases.h"
#include "fuzz/plugin_state.h"
#include "plugin/CabinetFile.h"
#include "plugin/SavedState.h"
#include "plugin/StateBlock.h"

namespace
{
namespace wav = zyl_builders::wav;

enum class Expect
{
  Taken,
  Refused,
  Either
};

struct Seed
{
  std::string name;
  std::string bytes;
  Expect expect;
};

// The nine parameters as the processor's tree holds them.
juce::XmlElement parameterTree(const juce::String& modelPath, const juce::String& irPath, float value)
{
  juce::XmlElement root("PARAMS");
  root.setAttribute("modelPath", modelPath);
  root.setAttribute("irPath", irPath);
  for (const char* id : {"input", "gate", "bass", "mid", "treble", "presence", "output", "cabOn", "tunerOn"})
  {
    auto* param = root.createNewChildElement("PARAM");
    param->setAttribute("id", id);
    param->setAttribute("value", value);
  }
  return root;
}

std::string repeated(const std::string& piece, size_t count)
{
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += piece;
  return out;
}

// The parameter tree with `extra` inside it after the parameters.
std::string stateWith(const std::string& extra)
{
  auto text = parameterTree("/amps/a.zyl", "", 0.5f).toString(juce::XmlElement::TextFormat().singleLine()).toStdString();
  text.insert(text.size() - std::string("</PARAMS>").size(), extra);
  return zyl_fuzz::frameState(text);
}

// The bounds of StateBlock.h whose states fit the fuzzer's inputs (the text
// bound does not, nor a plain value at its bound; the plug-in's tests cover
// them): one state at each, taken, and one just beyond it, refused.
void addStructureSeeds(std::vector<Seed>& seeds)
{
  const size_t depth = state_block::kMaxDepth;
  const size_t elements = state_block::kMaxElements;
  const size_t attributes = state_block::kMaxAttributes;
  const size_t value = state_block::kMaxValueBytes;
  const auto nested = [](size_t levels) { return repeated("<a>", levels) + repeated("</a>", levels); };
  // The tree holds ten elements and twenty attributes of its own, two levels deep.
  const struct
  {
    const char* name;
    std::string atBound;
    std::string beyond;
  } bounds[] = {
    {"depth", stateWith(nested(depth - 1)), stateWith(nested(depth))},
    {"elements", stateWith(repeated("<a/>", elements - 10)), stateWith(repeated("<a/>", elements - 9))},
    {"cdata-sections", stateWith(repeated("<![CDATA[]]>", elements - 10)),
     stateWith(repeated("<![CDATA[]]>", elements - 9))},
    // The restore adds the nine parameters a state lacks.
    {"elements-without-the-parameters", zyl_fuzz::frameState("<P>" + repeated("<a/>", elements - 10) + "</P>"),
     zyl_fuzz::frameState("<P>" + repeated("<a/>", elements - 9) + "</P>")},
    {"attributes", stateWith("<a" + repeated(" a=\"\"", attributes - 20) + "/>"),
     stateWith("<a" + repeated(" a=\"\"", attributes - 19) + "/>")},
    // Quotes the next save escapes in six bytes each.
    {"written-value", stateWith("<a v='" + std::string(value / 6, '"') + std::string(value % 6, 'x') + "'/>"),
     stateWith("<a v='" + std::string(value / 6, '"') + std::string(value % 6 + 1, 'x') + "'/>")},
  };
  for (const auto& b : bounds)
  {
    seeds.push_back({std::string("at-") + b.name + "-bound", b.atBound, Expect::Taken});
    seeds.push_back({std::string("beyond-") + b.name + "-bound", b.beyond, Expect::Refused});
  }
  const std::string deep = nested(4 * depth);
  seeds.push_back({"markup-in-values", stateWith("<a v=\"" + deep + "\" w='\"/>" + deep + "'/>"), Expect::Taken});
  seeds.push_back({"markup-in-comment-and-cdata", stateWith("<!--" + deep + "--><![CDATA[" + deep + "]]>"),
                   Expect::Taken});
  seeds.push_back({"parser-leniencies", zyl_fuzz::frameState("< P <!-- c --> a = '1' ><a></b ></P>"), Expect::Taken});
  seeds.push_back({"unquoted-value-before-markup", stateWith("<a v=1 w=\"" + deep + "\"/>"), Expect::Refused});
  seeds.push_back({"letter-beyond-ascii-in-a-name", stateWith("<a \xc3\xa4=\"" + deep + "\"/>"), Expect::Refused});
  seeds.push_back({"binary-attribute", stateWith("<a base64:x=\"-1.\"/>"), Expect::Refused});
}

std::vector<Seed> stateSeeds()
{
  const auto saved = zyl_fuzz::stateBlock(parameterTree("/home/player/amps/Crunch.zyl", "/home/player/cabs/4x12.wav", 0.5f));
  const auto fresh = zyl_fuzz::stateBlock(parameterTree("", "", 0.0f));
  const auto escaped = zyl_fuzz::stateBlock(
    parameterTree(juce::String::fromUTF8("/home/g/Verst\xc3\xa4rker & \"Amp\" <1> \xf0\x9f\x8e\xb8\t.zyl"),
                  "/cabs/a'b.wav", -12.5f));
  const std::string text = saved.substr(8, saved.size() - 9);
  std::vector<Seed> seeds = {
    {"saved-state", saved, Expect::Taken},
    {"fresh-state", fresh, Expect::Taken},
    {"escaped-paths", escaped, Expect::Taken},
    {"references", zyl_fuzz::frameState("<P a=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;\">x &amp; y</P>"), Expect::Taken},
    {"cut-block", saved.substr(0, saved.size() / 2), Expect::Refused},
    {"cut-text", zyl_fuzz::frameState(text.substr(0, text.size() / 2)), Expect::Refused},
    {"no-terminator", saved.substr(0, saved.size() - 1), Expect::Refused},
    {"hex-reference-at-the-end", zyl_fuzz::frameState("<C&#X"), Expect::Refused},
    {"hex-reference-in-content", zyl_fuzz::frameState("<P>&#x4"), Expect::Refused},
    {"document-type", zyl_fuzz::frameState("<!DOCTYPE P [<!ENTITY e \"<C&#38;#X\">]><P>&e;</P>"), Expect::Refused},
    {"cut-utf8", zyl_fuzz::frameState("<P a=\"\xF6"), Expect::Refused},
  };
  addStructureSeeds(seeds);
  return seeds;
}

std::string written(juce::AudioFormat& format, double rate, int channels, int bits,
                    const juce::StringPairArray& metadata, int quality = 0)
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

std::string be32(std::uint32_t v)
{
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be16(std::uint32_t v)
{
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string le32(std::uint32_t v)
{
  std::string s;
  wav::put_u32(s, v);
  return s;
}

// An AIFF chunk: id, big-endian length, data, a pad byte after odd data.
std::string aiffChunk(const std::string& id, const std::string& data)
{
  std::string s = id + be32(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() % 2 != 0)
    s.push_back('\0');
  return s;
}

// 16-bit mono at 48 kHz: a 'COMM' of `frames` frames, in an AIFF or (with a
// compression type) an AIFC.
std::string commonChunk(std::uint32_t frames, int bits = 16, const std::string& compression = {})
{
  return aiffChunk("COMM", be16(1) + be32(frames) + be16(static_cast<std::uint32_t>(bits)) +
                             std::string("\x40\x0E\xBB\x80\0\0\0\0\0\0", 10) + compression);
}

std::string form(const char* type, const std::string& chunks)
{
  return "FORM" + be32(4 + static_cast<std::uint32_t>(chunks.size())) + type + chunks;
}

std::string repeated(const std::string& piece, int count)
{
  std::string out;
  for (int i = 0; i < count; ++i)
    out += piece;
  return out;
}

// Metadata tables of every kind the framework's readers parse, in chunks of
// a few entries (for the fuzzer to mutate) and of more entries than each
// table was once allowed (for the replay): never handed to the reader, so
// taken. And the orders of chunks the reader still reads its own way.
void addMetadataTableSeeds(std::vector<Seed>& seeds)
{
  const auto wavAround = [](const std::vector<std::string>& before, const std::vector<std::string>& after)
  {
    wav::Layout layout;
    layout.before_format = before;
    layout.between = before;
    layout.after_data = after;
    return wav::file_bytes(wav::pcm(16), {0.5f, -0.25f, 0.125f}, layout);
  };
  const auto regionTexts = [](int n)
  {
    std::string s = "adtl";
    for (int i = 0; i < n; ++i)
      s += wav::chunk("ltxt", le32(static_cast<std::uint32_t>(i)) + std::string(16, '\0') + "r");
    return wav::chunk("LIST", s);
  };
  const auto labels = [](int n)
  {
    std::string s = "adtl";
    for (int i = 0; i < n; ++i)
      s += wav::chunk(i % 2 == 0 ? "labl" : "note", le32(static_cast<std::uint32_t>(i)) + "cab");
    return wav::chunk("LIST", s);
  };
  const auto cuePoints = [](int n)
  {
    const std::string point = le32(1) + le32(0) + "data" + le32(0) + le32(0) + le32(7);
    return wav::chunk("cue ", le32(static_cast<std::uint32_t>(n)) + repeated(point, n));
  };
  const auto sampleLoops = [](int n)
  {
    return wav::chunk("smpl", std::string(28, '\0') + le32(static_cast<std::uint32_t>(n)) + le32(0) +
                                repeated(le32(1) + le32(0) + le32(0) + le32(2) + le32(0) + le32(0), n));
  };
  const std::string sound("\x40\x00\x20\x00", 4);
  const auto aiffAfter = [&](const std::string& after)
  { return form("AIFF", commonChunk(2) + aiffChunk("SSND", be32(0) + be32(0) + sound) + after); };
  const auto markers = [](int n)
  {
    const std::string marker = be16(1) + be32(0) + std::string("\x01m", 2);
    return aiffChunk("MARK", be16(static_cast<std::uint32_t>(n)) + repeated(marker, n));
  };
  const auto comments = [](int n)
  {
    const std::string comment = be32(0) + be16(0) + be16(3) + std::string("abc\0", 4);
    return aiffChunk("COMT", be16(static_cast<std::uint32_t>(n)) + repeated(comment, n));
  };

  seeds.push_back({"tables-small.wav",
                   wavAround({labels(6), wav::chunk("LIST", "INFOISFT" + le32(3) + "zyl\0")},
                             {cuePoints(8), sampleLoops(4), regionTexts(6), wav::chunk("iXML", "<BWFXML><A>"),
                              wav::chunk("axml", "<ebuCore")}),
                   Expect::Taken});
  seeds.push_back(
    {"tables-small.aiff", aiffAfter(markers(8) + comments(4) + aiffChunk("cate", "drum")), Expect::Taken});
  seeds.push_back({"region-text-lists-4097.wav", wavAround({}, std::vector<std::string>(3, regionTexts(4097))),
                   Expect::Taken});
  seeds.push_back({"label-lists-4097.wav", wavAround({labels(4097)}, {labels(4097)}), Expect::Taken});
  seeds.push_back({"cue-chunks-4097.wav", wavAround({}, std::vector<std::string>(3, cuePoints(4097))), Expect::Taken});
  seeds.push_back({"loop-chunks-4097.wav", wavAround({}, {sampleLoops(4097)}), Expect::Taken});
  seeds.push_back({"mark-chunks-4097.aiff", aiffAfter(repeated(markers(4097), 3)), Expect::Taken});
  seeds.push_back({"comt-chunks-4097.aiff", aiffAfter(comments(4097)), Expect::Taken});

  // What the reader reads of the chunks it is handed: odd sizes padded, the
  // last of several, sound data before its format, AIFC compression types.
  const wav::Format pcm24 = wav::pcm(24);
  seeds.push_back({"odd-data-before-more-data.wav",
                   wav::riff({wav::chunk("fmt ", wav::format_data(pcm24)),
                              wav::chunk("data", wav::sample_data(pcm24, {0.5f, 0.25f, 0.125f})), cuePoints(2),
                              wav::chunk("fmt ", wav::format_data(pcm24)),
                              wav::chunk("data", wav::sample_data(pcm24, {-0.5f, -0.25f}))}),
                   Expect::Taken});
  seeds.push_back({"sound-before-format.aiff",
                   form("AIFF", aiffChunk("SSND", be32(0) + be32(0) + "\x40\x20\x10") + markers(2) + commonChunk(3, 8)),
                   Expect::Taken});
  for (const char* compression : {"sowt", "fl32"})
    seeds.push_back({std::string("aifc-") + compression + ".aiff",
                     form("AIFC", aiffChunk("FVER", be32(0xA2805140u)) +
                                    commonChunk(1, compression[0] == 'f' ? 32 : 16, std::string(compression) + "\0\0") +
                                    aiffChunk("SSND", be32(0) + be32(0) + std::string("\x3F\x00\x00\x00", 4)) +
                                    comments(2)),
                     Expect::Taken});
}

std::vector<Seed> cabinetSeeds()
{
  std::vector<Seed> seeds;
  for (const auto& c : wav::reader_cases())
    seeds.push_back({"runtime-" + c.name + ".wav", c.bytes, Expect::Either});

  juce::StringPairArray metadata;
  metadata.set("NumCuePoints", "2");
  metadata.set("Cue0Identifier", "1");
  metadata.set("Cue0Offset", "10");
  metadata.set("Cue1Identifier", "2");
  metadata.set("Cue1Offset", "100");
  metadata.set("NumCueLabels", "1");
  metadata.set("CueLabel0Identifier", "1");
  metadata.set("CueLabel0Text", "attack");
  metadata.set("NumCueNotes", "1");
  metadata.set("CueNote0Identifier", "2");
  metadata.set("CueNote0Text", "tail");
  metadata.set("NumCueRegions", "1");
  metadata.set("CueRegion0Identifier", "1");
  metadata.set("CueRegion0SampleLength", "90");
  metadata.set("CueRegion0Text", "body");
  metadata.set("NumSampleLoops", "1");
  metadata.set("Loop0Start", "10");
  metadata.set("Loop0End", "200");
  metadata.set("MidiUnityNote", "60");
  metadata.set("LowNote", "0");
  metadata.set("HighNote", "127");
  metadata.set(juce::WavAudioFormat::bwavDescription, "a 4x12 cabinet");
  metadata.set(juce::WavAudioFormat::riffInfoSoftware, "zyl");
  metadata.set(juce::WavAudioFormat::acidBeats, "4");

  juce::WavAudioFormat wavFormat;
  juce::AiffAudioFormat aiffFormat;
  juce::FlacAudioFormat flacFormat;
  juce::OggVorbisAudioFormat oggFormat;
  seeds.push_back({"framework-pcm24-stereo-metadata.wav", written(wavFormat, 48000, 2, 24, metadata), Expect::Taken});
  seeds.push_back({"framework-float32.wav", written(wavFormat, 44100, 1, 32, {}), Expect::Taken});
  seeds.push_back({"framework-pcm16-metadata.aiff", written(aiffFormat, 48000, 1, 16, metadata), Expect::Taken});
  seeds.push_back({"framework-pcm24-stereo.aiff", written(aiffFormat, 96000, 2, 24, {}), Expect::Taken});
  seeds.push_back({"framework-pcm16.flac", written(flacFormat, 48000, 1, 16, {}), Expect::Taken});
  seeds.push_back({"framework-stereo.ogg", written(oggFormat, 44100, 2, 16, {}, 0), Expect::Taken});

  wav::Layout cue;
  cue.after_data = {std::string("cue \x80\x7A\x28\xDA", 8) + std::string(28, '\0')};
  wav::Layout label;
  label.after_data = {wav::chunk("LIST", "adtl" + wav::chunk("labl", ""))};
  std::vector<float> loud(100, 3e38f);
  seeds.push_back({"cue-chunk-3.66GB.wav", wav::file_bytes(wav::pcm(16), {0.5f, 0.25f}, cue), Expect::Refused});
  seeds.push_back({"label-without-id.wav", wav::file_bytes(wav::pcm(16), {0.5f}, label), Expect::Taken});
  seeds.push_back({"too-loud.wav", wav::file_bytes(wav::ieee_float(), loud), Expect::Refused});
  seeds.push_back({"silent.wav", wav::file_bytes(wav::pcm(16), {0.0f, 0.0f}), Expect::Refused});

  // RF64: a good file, and 'ds64' sizes the framework's reader misreads.
  const std::string twoSamples("\x00\x40\x00\x20", 4);
  const std::string hugeCue = std::string("cue \x80\x7A\x28\xDA", 8) + std::string(28, '\0');
  seeds.push_back({"rf64.wav", wav::rf64_file(wav::pcm(16), twoSamples), Expect::Taken});
  // Read as negative, the data size leaves the reader stepping over the data
  // by the data chunk's own size, into the cue chunk.
  seeds.push_back({"rf64-data-size-2e63.wav",
                   wav::rf64_file(wav::pcm(16), twoSamples, hugeCue, 0, 1ull << 63,
                                  static_cast<std::uint32_t>(twoSamples.size())),
                   Expect::Refused});
  seeds.push_back({"rf64-data-size-2e63-less-1.wav",
                   wav::rf64_file(wav::pcm(16), twoSamples, hugeCue, 0, (1ull << 63) - 1), Expect::Refused});
  seeds.push_back({"rf64-riff-size-beyond.wav", wav::rf64_file(wav::pcm(16), twoSamples, {}, 1ull << 40),
                   Expect::Refused});
  // Metadata chunks of any size inside the file, and one declaring more.
  const auto withChunk = [](const std::string& c)
  {
    wav::Layout layout;
    layout.after_data = {c};
    return wav::file_bytes(wav::pcm(16), {0.5f, 0.25f}, layout);
  };
  seeds.push_back({"bext-1MiB.wav", withChunk(wav::chunk("bext", std::string(1 << 20, 'a'))), Expect::Taken});
  seeds.push_back({"bext-over-1MiB.wav", withChunk(wav::chunk("bext", std::string((1 << 20) + 1, 'a'))),
                   Expect::Taken});
  seeds.push_back({"bext-declaring-255MB.wav", withChunk(std::string("bext\x00\x00\x00\x0F", 8)), Expect::Refused});
  addMetadataTableSeeds(seeds);
  // AIFF sound data starting at an offset inside and past its chunk.
  const auto aiffOffset = [](std::uint32_t offset, std::uint32_t frames)
  {
    const std::string data = std::string(offset < 64 ? offset : 0, '\x7F') + std::string("\x40\x00\x20\x00", 4);
    return "FORM" + be32(4 + 26 + 16 + static_cast<std::uint32_t>(data.size())) + "AIFFCOMM" + be32(18) +
           std::string("\x00\x01", 2) + be32(frames) + std::string("\x00\x10\x40\x0E\xBB\x80\0\0\0\0\0\0", 12) +
           "SSND" + be32(8 + static_cast<std::uint32_t>(data.size())) + be32(offset) + be32(0) + data;
  };
  seeds.push_back({"aiff-offset-6.aiff", aiffOffset(6, 2), Expect::Taken});
  seeds.push_back({"aiff-offset-minus-16.aiff", aiffOffset(0xFFFFFFF0u, 2), Expect::Refused});
  seeds.push_back({"aiff-frames-past-sound-data.aiff", aiffOffset(6, 3), Expect::Refused});
  return seeds;
}

int writeAndCheck(const std::filesystem::path& folder, const std::vector<Seed>& seeds,
                  const std::function<juce::String(const std::string&)>& refusal)
{
  std::filesystem::create_directories(folder);
  int failures = 0;
  for (const auto& seed : seeds)
  {
    std::ofstream(folder / seed.name, std::ios::binary | std::ios::trunc) << seed.bytes;
    if (seed.expect == Expect::Either)
      continue;
    const auto reason = refusal(seed.bytes);
    if (seed.bytes.empty() || reason.isEmpty() != (seed.expect == Expect::Taken))
    {
      std::cerr << seed.name << ": expected " << (seed.expect == Expect::Taken ? "taken" : "refused") << ", got "
                << (reason.isEmpty() ? juce::String("taken") : reason) << "\n";
      ++failures;
    }
  }
  return failures;
}
} // namespace

int main(int argc, char** argv)
{
  if (argc != 3)
  {
    std::cerr << "usage: zyl_fuzz_plugin_seeds <state seed folder> <cabinet seed folder>\n";
    return 2;
  }
  int failures = writeAndCheck(argv[1], stateSeeds(),
                               [](const std::string& bytes)
                               {
                                 return readSavedState(bytes.data(), static_cast<int>(bytes.size()))
                                          ? juce::String()
                                          : juce::String("refused");
                               });
  failures += writeAndCheck(argv[2], cabinetSeeds(),
                            [](const std::string& bytes)
                            {
                              cabinet_file::Decoded response;
                              return cabinet_file::decode(bytes.data(), bytes.size(), response);
                            });
  return failures == 0 ? 0 : 1;
}
