#pragma once
// Checks of a cabinet impulse-response file that the loader runs around the
// framework's decoding: before a reader is made (the file's size and, for WAV
// and AIFF, its chunk headers), before any sample is read (what the header
// declares), and on the decoded samples.
//
// The framework's readers trust their headers: a WAV or AIFF declaring
// thousands of channels makes the reader spin, the FLAC reader scans a file
// that is not FLAC to its end for its marker (so it is handed only one that
// starts as FLAC), and a header claiming more frames than the file holds
// decodes to silence. Its WAV and AIFF readers also parse every metadata
// chunk while they are made, turning each entry of a table into strings, so
// they are handed only the chunks they decode (createReader); its Ogg Vorbis
// reader unpacks every comment of every chained stream, so the streams and
// comments are counted first (checkOggStreams). Each check
// returns the reason for refusing the file, ending with a full stop, or an
// empty string when the file may go on.
//
// Threading: plain functions; any thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

#include "model/model_limits.h"

namespace cabinet_file
{

// A cabinet uses at most two channels; a file may carry a few more (surround
// captures) but not the thousands a damaged header can declare.
constexpr int kMaxChannels = 8;

// A file is read whole into memory before it is decoded (see
// zyl::kMaxCabinetFileBytes for what this admits).
constexpr juce::int64 kMaxFileBytes = zyl::kMaxCabinetFileBytes;

// Longest response accepted, in seconds at its own rate, and the highest rate
// accepted for one: together they bound what a file header can make the host
// allocate.
constexpr double kMaxSeconds = zyl::kMaxCabinetSeconds;
constexpr double kMaxRate = zyl::kMaxHostSampleRate;

// The engine normalises a response by the square root of its energy (the sum
// of its squared samples per channel), summed in single precision after
// resampling it to the host's rate, which can multiply the energy by the ratio
// of the rates (up to 768 kHz over 0.1 Hz); beyond this the sum can overflow
// and the cabinet would play silence.
constexpr double kMaxEnergy = 1e30;

juce::String checkFileSize(juce::int64 fileBytes);

// For WAV (RIFF and RF64) and AIFF files, the chunk headers the framework's
// reader follows, stepping over what it steps over (an empty chunk it knows
// too): every metadata chunk inside the file, and every chunk before the
// sound data (after it, one running past the file ends the reader's reading),
// at most zyl::kMaxChunks of them (a file needs a handful), an RF64 file's
// 'ds64' sizes inside the file, a WAV format chunk of at most kMaxChannels
// channels (the reader lays out every channel it declares), an AIFF file's
// 'COMM' fields inside the file, its sound-data offset inside its chunk with
// the frames the header declares after it, and a 'SSND' chunk in any AIFF the
// reader would be made for. Where the reader would take the chunks after one
// from the wrong place and miss the sound data (an odd-sized chunk without
// its pad byte, a format chunk declaring fewer bytes than its fields), the
// reason names that chunk. Other files pass. The walk is zyl::chunks::walk,
// over the file's bytes in memory, and ends where the framework's reader ends
// its own. The reasons call the file `subject` where they say what it may
// hold.
inline const char* const kCabinet = "a cabinet impulse response";
juce::String checkChunks(const void* data, size_t size, const juce::String& subject = kCabinet);

// The Ogg pages of `stream` (from where it is, to its end), walked before the
// framework's Ogg Vorbis reader opens it, whatever junk lies between them
// (libvorbisfile skips it): that reader unpacks the headers of every stream
// chained in a file (16,000 took seconds and 600 MB, and libvorbisfile loses
// the headers of a chain that breaks off), libvorbis makes a block for each
// comment a comment header declares (a 64 MiB header holds 16 million), which
// the reader then searches, and it gathers and unpacks each packet whole (one
// of 60 MB took a second and 200 MB). One stream may begin in the pages, its
// comment header declare at most kMaxOggComments comments (a picture is one
// comment), and its packets, codebooks and what lies outside its pages stay
// within the bounds below; the walk stops at the first page past a bound. The
// stream is left at its end.
constexpr int kMaxOggStreams = 1;
constexpr juce::int64 kMaxOggComments = 10000;
// libvorbis writes an identification header of 30 bytes (its fixed size in
// the Vorbis I format) and setup headers of 3 to 11 KB (every rate from
// 8 to 192 kHz, 1 to 8 channels, every quality); the bound is a hundred times
// that.
constexpr juce::int64 kMaxOggHeaderBytes = juce::int64{1} << 20;
// An encoder's vendor string and tags take a few hundred bytes; the bound
// leaves room for a cover picture of about 3 MB (a base64 comment).
constexpr juce::int64 kMaxOggCommentHeaderBytes = juce::int64{4} << 20;
// An audio packet codes one block, at most 8192 samples a channel (the
// largest block size the Vorbis I format allows); libvorbis writes at most
// 7 KB for 8 channels of full-scale noise at its highest quality. The bound is
// such a block of kMaxChannels channels stored raw as 32-bit floats.
constexpr juce::int64 kMaxOggAudioPacketBytes = juce::int64{8192} * kMaxChannels * 4;
// libvorbis allocates for every entry of the codebooks a setup header
// declares, and for their lookup values (entries times dimensions), however
// few bytes declare them (a 3 KB file of 256 books took 2 GB and 3 s); its own
// setup headers declare at most 19,413 entries and 85,928 values (of up to 49
// books), the bounds about 25 times that.
constexpr juce::int64 kMaxOggCodebookEntries = juce::int64{1} << 19;
constexpr juce::int64 kMaxOggCodebookValues = juce::int64{1} << 21;
// For each residue libvorbis makes a decode map of every pattern of partition
// classes its group book codes, a block for each (64 residues of a book of
// 2^18 entries in a 1.2 KB file took 1.4 GB and 4 s); its own setup headers'
// maps hold at most 400 entries.
constexpr juce::int64 kMaxOggResidueDecodeMap = juce::int64{1} << 16;
// What lies outside the pages: libvorbisfile searches it for pages again and
// again when it looks for the last page from the end, one 64 KiB step back at
// a time (60 MB of junk after the pages took it 4 s; 1 MiB of repeated page
// markers, each claiming a page whose checksum it computes, took 15 s). It
// finds a file's first page only within its first 64 KiB, and one page cut
// off at the end is less than that (a page holds at most 65,307 bytes). A
// damaged page or two leave a stray page marker each.
constexpr juce::int64 kMaxOggBytesOutsidePages = juce::int64{64} << 10;
constexpr int kMaxOggStrayMarkers = 16;
juce::String checkOggStreams(juce::InputStream& stream, const juce::String& subject = kCabinet);

// The framework's reader (of any format it reads) for a whole file in memory,
// once checkChunks passes: a WAV or AIFF reader is made from the file as it
// decodes it, rebuilt from the walked chunks (the header, the format chunks,
// the sound-data chunks, in their order) with the sound data read in place
// from `data`, which must outlive the reader; metadata chunks never reach it.
// The formats are tried in the framework's order, with checkOggStreams before
// the Ogg Vorbis reader (or a WAV reader that hands its file to it), and the
// FLAC reader only for a file that starts as FLAC (its marker first, or after
// an ID3v2 tag). Null with the reason when the chunks or the Ogg streams are
// refused, or with an empty reason when no format reads the file.
std::unique_ptr<juce::AudioFormatReader> createReader(const void* data, size_t size, juce::String& reason,
                                                      const juce::String& subject = kCabinet);
// The same, trying `formats` in their order.
std::unique_ptr<juce::AudioFormatReader> createReader(const void* data, size_t size, juce::String& reason,
                                                      const juce::String& subject,
                                                      const juce::AudioFormatManager& formats);

// Channels, sample size and checkDeclaredData.
juce::String checkHeader(const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// For the formats that store samples uncompressed (WAV, AIFF): whether the
// declared frames x channels x bytes fit in the file. Any audio file read whole
// (the command-line host's input too) is bounded by it.
juce::String checkDeclaredData(const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// The decoded channels: every sample finite, the energy of each at most
// kMaxEnergy, and not all of them zero.
juce::String checkSamples(const juce::AudioBuffer<float>& samples);

struct Decoded
{
  juce::AudioBuffer<float> buffer;
  double sampleRate = 0.0;
};

// Every check above around the framework's reading of a whole file read into
// memory (any format it reads; at most two channels are decoded): the reason
// for refusing it, or an empty string with the response in `result`.
juce::String decode(const void* data, size_t size, Decoded& result);

} // namespace cabinet_file
