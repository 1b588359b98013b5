#pragma once
// Checks of a cabinet impulse-response file that the loader runs around the
// framework's decoding: before a reader is made (the file's size), before any
// sample is read (what the header declares), and on the decoded samples.
//
// The framework's readers trust their headers: a WAV or AIFF declaring
// thousands of channels makes the reader spin, a huge file makes the FLAC
// reader scan it for seconds, and a header claiming more frames than the file
// holds decodes to silence. Each check returns the reason for refusing the
// file, ending with a full stop, or an empty string when the file may go on.
//
// Threading: plain functions; any thread.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace cabinet_file
{


// A cabinet uses at most two channels; a file may carry a few more (surround
// captures) but not the thousands a damaged header can declare.
constexpr int kMaxChannels = 8;

// Ten seconds of eight 32-bit channels at 768 kHz is 245,760,000 bytes; the
// rest is room for header and metadata chunks.
constexpr juce::int64 kMaxFileBytes = 256 * 1024 * 1024;

juce::String checkFileSize(juce::int64 fileBytes);

// Channels, sample size and checkDeclaredData.
juce::String checkHeader(const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// For the formats that store samples uncompressed (WAV, AIFF): whether the
// declared frames x channels x bytes fit in the file. Any audio file read whole
// (the command-line host's input too) is bounded by it.
juce::String checkDeclaredData(const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// The decoded channels: every sample finite, and not all of them zero.
juce::String checkSamples(const juce::AudioBuffer<float>& samples);

} // namespace cabinet_file
