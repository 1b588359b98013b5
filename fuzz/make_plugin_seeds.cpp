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
//   Ogg Vorbis files of comments up to and beyond their bound and a chained
//   one, behind junk between their pages, packets, codebooks and junk at and
//   beyond their bounds, empty chunks before the sound data and chunks read
//   from the wrong place, and files each of the cabinet checks refuses.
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

#include "builders/framework_audio.h"
#include "builders/ogg_vorbis.h"
#include "builders/wav.h"
#include "builders/wav_cases.h"
#include "builders/wav_metadata.h"
#include "fuzz/plugin_state.h"
#include "plugin/CabinetFile.h"
#include "plugin/SavedState.h"
#include "plugin/StateBlock.h"

namespace
{
namespace wav = zyl_builders::wav;
namespace aiff = zyl_builders::aiff;
using wav::repeated;
using wav::u32le;
using wav::with_metadata;
using zyl_builders::written;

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

// Metadata tables of every kind the framework's readers parse, in chunks of
// a few entries (for the fuzzer to mutate) and of more entries than each
// table was once allowed (for the replay): never handed to the reader, so
// taken. And the orders of chunks the reader still reads its own way.
void addMetadataTableSeeds(std::vector<Seed>& seeds)
{
  const auto cuePoints = [](int n)
  {
    const std::string point = u32le(1) + u32le(0) + "data" + u32le(0) + u32le(0) + u32le(7);
    return wav::chunk("cue ", u32le(static_cast<std::uint32_t>(n)) + repeated(point, n));
  };
  const auto sampleLoops = [](int n)
  { return wav::chunk("smpl", wav::sample_loops(static_cast<std::uint32_t>(n), static_cast<std::size_t>(n))); };
  const std::string sound("\x40\x00\x20\x00", 4);
  const auto aiffAfter = [&](const std::string& after)
  { return aiff::form("AIFF", aiff::common(2) + aiff::sound(sound) + after); };

  seeds.push_back({"tables-small.wav",
                   with_metadata({wav::labels(6), wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")},
                                 {cuePoints(8), sampleLoops(4), wav::region_texts(6), wav::chunk("iXML", "<BWFXML><A>"),
                                  wav::chunk("axml", "<ebuCore")}),
                   Expect::Taken});
  seeds.push_back({"tables-small.aiff", aiffAfter(aiff::markers(8) + aiff::comments(4) + aiff::chunk("cate", "drum")),
                   Expect::Taken});
  const auto three = [](const std::string& chunk) { return std::vector<std::string>(3, chunk); };
  seeds.push_back({"region-text-lists-4097.wav", with_metadata({}, three(wav::region_texts(4097))), Expect::Taken});
  seeds.push_back({"label-lists-4097.wav", with_metadata({wav::labels(4097)}, {wav::labels(4097)}), Expect::Taken});
  seeds.push_back({"cue-chunks-4097.wav", with_metadata({}, three(cuePoints(4097))), Expect::Taken});
  seeds.push_back({"loop-chunks-4097.wav", with_metadata({}, {sampleLoops(4097)}), Expect::Taken});
  seeds.push_back({"mark-chunks-4097.aiff", aiffAfter(repeated(aiff::markers(4097), 3)), Expect::Taken});
  seeds.push_back({"comt-chunks-4097.aiff", aiffAfter(aiff::comments(4097)), Expect::Taken});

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
                   aiff::form("AIFF", aiff::sound("\x40\x20\x10") + aiff::markers(2) + aiff::common(3, 8)),
                   Expect::Taken});
  for (const char* compression : {"sowt", "fl32"})
  {
    const int bits = compression[0] == 'f' ? 32 : 16;
    seeds.push_back({std::string("aifc-") + compression + ".aiff",
                     aiff::form("AIFC", aiff::version(0xA2805140u) +
                                          aiff::common(1, bits, std::string(compression) + std::string(2, '\0')) +
                                          aiff::sound(std::string("\x3F\x00\x00\x00", 4)) + aiff::comments(2)),
                     Expect::Taken});
  }
}

// Ogg Vorbis files with junk between their pages (pages of a kilobyte, the
// comment count after a vendor string of 16 KB, so that there are gaps
// enough), packets at and beyond their bounds, codebooks of millions of
// entries in a few bytes, and junk beyond its bound around the pages.
void addOggSeeds(std::vector<Seed>& seeds, const std::string& ogg)
{
  namespace vorbis = zyl_builders::ogg;
  const auto small = [](const std::string& stream) { return vorbis::repaged(stream, [](long, ogg_packet&) {}, 1024); };
  const auto withComments = [&](std::uint32_t n)
  { return small(vorbis::with_comment_header(ogg, vorbis::comment_packet(n, {}, std::string(16 << 10, 'V')))); };
  const auto everyPage = [](const std::string& stream)
  {
    std::vector<long> pages;
    for (long i = 0; i <= vorbis::page_count(stream); ++i)
      pages.push_back(i);
    return vorbis::with_junk(stream, pages, "x");
  };
  seeds.push_back({"junk-between-pages-comments-10000.ogg", everyPage(withComments(10000)), Expect::Taken});
  seeds.push_back({"junk-between-pages-comments-10001.ogg", everyPage(withComments(10001)), Expect::Refused});
  seeds.push_back({"junk-between-pages-chained-2.ogg", everyPage(vorbis::chained(withComments(0), 2)),
                   Expect::Refused});
  seeds.push_back({"junk-after-pages-64KiB.ogg", ogg + std::string(64 << 10, 'x'), Expect::Taken});
  seeds.push_back({"junk-after-pages-over-64KiB.ogg", ogg + std::string((64 << 10) + 1, 'x'), Expect::Refused});
  seeds.push_back({"stray-page-markers-17.ogg", ogg + repeated("OggS" + std::string(28, 'x'), 17), Expect::Refused});
  seeds.push_back({"audio-packet-256KiB.ogg", vorbis::with_packet_padded(ogg, 3, 256 << 10), Expect::Taken});
  seeds.push_back({"audio-packet-over-256KiB.ogg", vorbis::with_packet_padded(ogg, 3, (256 << 10) + 1),
                   Expect::Refused});
  seeds.push_back({"setup-header-over-1MiB.ogg", vorbis::with_packet_padded(ogg, 2, (1 << 20) + 1), Expect::Refused});
  const std::vector<vorbis::Codebook> books(256, {1, (1u << 23) - 1});
  seeds.push_back({"codebooks-of-8-million-entries.ogg", vorbis::with_packet(ogg, 2, vorbis::setup_header(books)),
                   Expect::Refused});
  seeds.push_back({"codebook-of-2e22-values.ogg",
                   vorbis::with_packet(ogg, 2, vorbis::setup_header({{16, 1u << 18, true}})), Expect::Refused});
  seeds.push_back({"residue-decode-maps-of-2e18-patterns.ogg",
                   vorbis::with_packet(ogg, 2, vorbis::setup_header({{18, 1u << 18}},
                                                                    std::vector<vorbis::Residue>(64, {0, 2}))),
                   Expect::Refused});
}

// Chunks the framework's readers step over before the sound data, and
// chunks they read from the wrong place: empty ones they know, odd ones
// without their pad byte, format chunks declaring fewer bytes than their
// fields, an RF64 data size less than its chunk, an AIFF block size larger
// than its sound data.
void addChunkOrderSeeds(std::vector<Seed>& seeds)
{
  const std::string sound("\x40\x00\x20\x00", 4);
  const std::string format = wav::chunk("fmt ", wav::format_data(wav::pcm(16)));
  std::vector<std::string> empty;
  for (const char* id : {"LIST", "cue ", "smpl", "iXML", "axml", "bext", "inst", "acid", "Trkn"})
    empty.push_back(wav::chunk(id, ""));
  std::vector<std::string> beforeFormat = empty;
  beforeFormat.push_back(format);
  beforeFormat.push_back(wav::chunk("data", sound));
  seeds.push_back({"empty-chunks-before-format.wav", wav::riff(beforeFormat), Expect::Taken});
  std::vector<std::string> beforeData = {format};
  beforeData.insert(beforeData.end(), empty.begin(), empty.end());
  beforeData.push_back(wav::chunk("data", sound));
  seeds.push_back({"empty-chunks-before-data.wav", wav::riff(beforeData), Expect::Taken});
  const auto unpadded = [](const std::string& id, const std::string& data)
  { return id + u32le(static_cast<std::uint32_t>(data.size())) + data; };
  seeds.push_back({"odd-chunk-unpadded-before-data.wav",
                   wav::riff({format, unpadded("LIST", "INFOa"), wav::chunk("data", sound)}), Expect::Refused});
  seeds.push_back({"odd-chunk-unpadded-after-data.wav",
                   wav::riff({format, wav::chunk("data", sound), unpadded("JUNK", "abc"),
                              wav::chunk("LIST", "INFOISFT" + u32le(3) + "zyl")}),
                   Expect::Taken});
  seeds.push_back({"format-declaring-no-bytes.wav",
                   wav::riff({"fmt " + u32le(0) + wav::format_data(wav::pcm(16)), wav::chunk("data", sound)}),
                   Expect::Refused});
  seeds.push_back({"rf64-data-size-less-than-its-chunk.wav",
                   wav::rf64_file(wav::pcm(16), std::string("\x00\x40\x00\x20\x00\x10\x00\x08", 8),
                                  wav::chunk("cue ", wav::cue_points(1, 1)), 0, 4, 8),
                   Expect::Taken});
  const std::string fields = aiff::common(2).substr(8);
  seeds.push_back({"comm-declaring-no-bytes-after-sound.aiff",
                   aiff::form("AIFF", aiff::sound(sound) + aiff::chunk("COMM", fields, 0) + aiff::markers(1)),
                   Expect::Taken});
  seeds.push_back({"comm-declaring-no-bytes-before-sound.aiff",
                   aiff::form("AIFF", aiff::chunk("COMM", fields, 0) + aiff::sound(sound)), Expect::Refused});
  seeds.push_back({"odd-chunk-unpadded-before-sound.aiff",
                   aiff::form("AIFF", aiff::common(2) + "NAME" + wav::u32be(3) + "cab" + aiff::sound(sound)),
                   Expect::Refused});
  seeds.push_back({"block-size-larger-than-sound.aiff",
                   aiff::form("AIFF", aiff::common(2) + aiff::chunk("SSND", wav::u32be(0) + wav::u32be(64) + sound)),
                   Expect::Taken});
}

std::vector<Seed> cabinetSeeds()
{
  std::vector<Seed> seeds;
  for (const auto& c : wav::reader_cases())
    seeds.push_back({"runtime-" + c.name + ".wav", c.bytes, Expect::Either});

  const auto metadata = zyl_builders::every_kind_of_metadata();

  juce::WavAudioFormat wavFormat;
  juce::AiffAudioFormat aiffFormat;
  juce::FlacAudioFormat flacFormat;
  juce::OggVorbisAudioFormat oggFormat;
  seeds.push_back({"framework-pcm24-stereo-metadata.wav", written(wavFormat, 48000, 2, 24, metadata), Expect::Taken});
  seeds.push_back({"framework-float32.wav", written(wavFormat, 44100, 1, 32, {}), Expect::Taken});
  seeds.push_back({"framework-pcm16-metadata.aiff", written(aiffFormat, 48000, 1, 16, metadata), Expect::Taken});
  seeds.push_back({"framework-pcm24-stereo.aiff", written(aiffFormat, 96000, 2, 24, {}), Expect::Taken});
  const std::string flac = written(flacFormat, 48000, 1, 16, {});
  seeds.push_back({"framework-pcm16.flac", flac, Expect::Taken});
  seeds.push_back({"id3v2-tag-before.flac", zyl_builders::with_id3v2_tag(flac, 64), Expect::Taken});
  const std::string ogg = written(oggFormat, 44100, 2, 16, {}, 0);
  seeds.push_back({"framework-stereo.ogg", ogg, Expect::Taken});
  namespace vorbis = zyl_builders::ogg;
  seeds.push_back({"comments-10000.ogg", vorbis::with_comment_header(ogg, vorbis::comment_packet(10000)),
                   Expect::Taken});
  seeds.push_back({"comments-10001.ogg", vorbis::with_comment_header(ogg, vorbis::comment_packet(10001)),
                   Expect::Refused});
  seeds.push_back({"chained-2.ogg", vorbis::chained(ogg, 2), Expect::Refused});
  addOggSeeds(seeds, ogg);
  addChunkOrderSeeds(seeds);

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
    return "FORM" + wav::u32be(4 + 26 + 16 + static_cast<std::uint32_t>(data.size())) + "AIFFCOMM" + wav::u32be(18) +
           std::string("\x00\x01", 2) + wav::u32be(frames) + std::string("\x00\x10\x40\x0E\xBB\x80\0\0\0\0\0\0", 12) +
           "SSND" + wav::u32be(8 + static_cast<std::uint32_t>(data.size())) + wav::u32be(offset) + wav::u32be(0) + data;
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
