#pragma once
// Every bound a model file can meet, and the helpers that refuse a file beyond
// one. Real models sit far inside each bound; the bounds keep a file of a few
// hundred bytes from exhausting memory or keeping the loading thread (the
// host's UI thread, in the plug-in) busy for seconds. Each bound is checked
// before anything is allocated in proportion to it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace zyl
{
// ---------------------------------------------------------------------------
// Model files

// Far beyond any real model (a container of sequences of WaveNets with
// condition models nests about a dozen levels), and low enough that loading
// the deepest chain of nested models stays well inside a small thread stack.
inline constexpr std::size_t kMaxJsonNestingDepth = 64;

// Bytes of a model file, which is read whole before it is parsed. The model
// with the most weights is the longest stereo Linear, kMaxLinearTaps taps a
// channel: 4,194,306 weights (a WAV model is at most stereo and the plug-in
// plays one channel; a WaveNet, ConvNet or LSTM within kMaxSampleWork holds
// some 150 thousand, each a multiply-add of a sample, and a chain within
// kMaxChainPrewarmSamples responses of a million taps in all). A weight takes
// at most 34 bytes as text: the 24 characters of the longest double
// ("-2.2250738585072014e-308"), a comma, and a line break with the 8 spaces of
// a file indented by 4; 142.6 MB in all, and the bound adds 8 MB for the rest
// of the file. Real models are a few hundred kilobytes (a typical WaveNet) to
// some tens of megabytes (the largest LSTMs). A larger file is refused before
// anything of it is read.
inline constexpr std::int64_t kMaxModelFileBytes = std::int64_t{36} * 2 * (std::int64_t{1} << 21);

// Values of a model file's JSON document (numbers, booleans, nulls, strings,
// arrays and objects, each counted once): twice the taps of the longest stereo
// response, room for the largest model above with its config and metadata. A
// value takes 16 bytes in its array, so a document refused here has taken at
// most 128 MB (192 MB while its largest array last grew). A container's
// submodels, all in its file, share the bound.
inline constexpr std::size_t kMaxJsonValues = std::size_t{1} << 23;

// Values that the document holds in a heap block of their own, some 50 to 100
// bytes each: arrays, objects, strings and object members (a key each). A
// model needs few: a WaveNet of kMaxLayers layer arrays of one layer each,
// every option written out (some 70 keys, strings, arrays and objects an
// array), would hold about 300 thousand. At the bound a file of three-byte
// empty arrays or strings has taken some 60 MB, where the library's document
// of all of it would take 20 times the file's size.
inline constexpr std::size_t kMaxJsonNodes = std::size_t{1} << 20;

// Bytes of one string (a key included) or number of a model file's JSON. The
// JSON library gathers a token whole, in two buffers, before anything can look
// at it, and quotes it whole in a parse error: one number of 150 million digits
// took 1.1 GB and 14 s to refuse. The longest number a model needs is a
// double written with every digit of its exact value, at most 1077
// characters ("-0." and the 1074 fractional digits of the smallest
// subnormal); the names a model reads (its architecture, activations, keys)
// take a few dozen bytes. A megabyte leaves room for any text a model's
// metadata carries, and a token past it is refused as soon as the parse
// reaches it, having taken a few megabytes.
inline constexpr std::size_t kMaxJsonTokenBytes = std::size_t{1} << 20;
static_assert(kMaxJsonTokenBytes >= 3 + std::numeric_limits<double>::digits - std::numeric_limits<double>::min_exponent,
              "a double written out exactly must fit a token");

// ---------------------------------------------------------------------------
// Sizes, shared by the architectures

// Floats of weights a model's layers may hold (WaveNet, ConvNet, LSTM): a
// typical WaveNet holds some 14 thousand. Grouped layers count the dense form
// they are held in.
inline constexpr long long kMaxWeightStorage = 1LL << 26;
// A ConvNet's channel counts; an LSTM's input_size and hidden_size.
inline constexpr int kMaxChannels = 4096;
// Layers of a WaveNet (every array and post-stack head stage).
inline constexpr int kMaxLayers = 4096;
// Layers of an LSTM: real ones have one or two.
inline constexpr int kMaxLstmLayers = 32;
// Samples a WaveNet looks back (its prewarm length), and 1 plus the sum of a
// ConvNet's dilations; a typical WaveNet looks back 4 thousand.
inline constexpr long long kMaxReceptiveField = 1LL << 17;
// Length of a Buffer's input history (32 receptive fields at least).
inline constexpr std::int64_t kMaxHistoryLength = 2147483647;

// ---------------------------------------------------------------------------
// Work: what loading and playing a model costs in time

// Every architecture counts the work of one sample of its process
// (DSP::multiply_adds_per_sample) as multiply-adds, and its other costs (a
// layer's fixed step, activations and gate functions, products whose weights
// outgrow a core's cache) as the multiply-adds of the same time on the build
// machine, where one core runs some 11 to 14 of the costliest admitted
// shapes' a nanosecond (bench/loading_bench.cpp shows the figure). A
// composite sums the models it runs.

// Work of one sample: about 12 us on one core of the build machine, so that a
// model plays a 512-frame block at 48 kHz in some 6 of its 10.7 ms on one
// core. Real models take a tenth of it (the standard WaveNet some 16
// thousand).
inline constexpr double kMaxSampleWork = 1.5e5;

// Half a second at 768 kHz: an LSTM declaring a higher rate prewarms no longer.
inline constexpr int kMaxLstmPrewarmSamples = 384000;
// Silence a Sequential chain's prewarm may take (about 22 seconds at 48 kHz).
inline constexpr long long kMaxChainPrewarmSamples = 1LL << 20;
// Work of a prewarm: the samples it feeds times the work of each. About
// 0.22 s on one core of the build machine, which a prewarm takes on the
// loading thread at a load and on the host's thread at each prepare for new
// settings. Real WaveNets, ConvNets and cabinets take a few hundredths of it;
// it admits LSTMs of one layer of up to 135 hidden units at 48 kHz (88 at
// 96 kHz) and two of up to 72 (48), a WaveNet before a response of about 2 s
// at 48 kHz (bench/loading_bench.cpp times the largest of each kind).
inline constexpr double kMaxPrewarmWork = 2.5e9;

// ---------------------------------------------------------------------------
// Sample rates and audio files

// The sample rates, in Hz, that the plug-in plays at (the range any host
// runs) and that its host tool renders at. An impulse response declaring a
// higher rate is refused too (a Linear model's, a WAV model's, a cabinet's).
inline constexpr double kMinHostSampleRate = 1000.0;
inline constexpr double kMaxHostSampleRate = 768000.0;

// Most chunks a walk over a WAV or AIFF file visits (model/chunk_walk.h).
// Real files hold a handful; a gigabyte of empty 8-byte chunks (a sparse file
// of a few kilobytes on disk) would keep the walk reading headers for minutes.
inline constexpr int kMaxChunks = 1024;

// ---------------------------------------------------------------------------
// Linear models and WAV impulse responses

// Longest response, in taps, that a Linear model holds or resamples to (about
// 44 s at 48 kHz, 11 s at 192 kHz): a very low training rate played at a high
// one must not make Reset allocate and transform hundreds of megabytes, and
// real cabinet and room responses last seconds.
inline constexpr int kMaxLinearTaps = 1 << 21;
// The model-file bounds above are set from the longest stereo response.
static_assert(kMaxModelFileBytes == std::int64_t{36} * 2 * kMaxLinearTaps,
              "a model file holds the longest stereo Linear, 36 bytes a weight");
static_assert(kMaxJsonValues == 2 * std::size_t{2} * kMaxLinearTaps,
              "a model file's document holds two stereo responses of the longest");

// The declared (training) rate of a Linear model or a WAV impulse response, in
// Hz: the range any host runs, and the plug-in's own. Resampling scales a
// response by the ratio of the rates, so a response declared at 2147483647 Hz
// plays one tap at a gain of 44739 at 48 kHz, and one at 1e40 Hz plays
// non-finite samples from the first block.
inline constexpr double kMinLinearSampleRate = kMinHostSampleRate;
inline constexpr double kMaxLinearSampleRate = kMaxHostSampleRate;

// Bytes of a WAV file loaded as a model, which is read whole before it is
// decoded: the longest response it may hold (kMaxLinearTaps frames of stereo
// 32-bit samples, 16 MiB) and 4 MiB of room for its header and metadata chunks.
inline constexpr std::int64_t kMaxWavFileBytes = std::int64_t{8} * kMaxLinearTaps + (std::int64_t{4} << 20);

// ---------------------------------------------------------------------------
// Cabinet impulse responses (read by the plug-in, decoded by the framework)

// Longest cabinet response, in seconds at its own rate (at most
// kMaxHostSampleRate): with the rate, it bounds what a file's header can make
// the loader allocate.
inline constexpr double kMaxCabinetSeconds = 10.0;

// Bytes of a cabinet file, which is read whole before it is decoded, so a
// refusal costs at most this much memory and the time to read it (well under
// a second). The longest response a cabinet takes, 10 s of stereo 32-bit
// samples at 768 kHz, is 61,440,000 bytes; the rest is room for header and
// metadata chunks. Wider files fit while they hold no more: 8 channels of
// 32-bit samples for 10 s at up to 192 kHz.
inline constexpr std::int64_t kMaxCabinetFileBytes = std::int64_t{64} << 20;
static_assert(kMaxCabinetFileBytes > static_cast<std::int64_t>(kMaxCabinetSeconds * kMaxHostSampleRate) * 2 * 4,
              "the longest stereo 32-bit cabinet response must fit in a cabinet file");

// ---------------------------------------------------------------------------
// Helpers

// A number as every message shows it: whole numbers below 1e15 in full
// ("1000000"), others in the fewest digits that read back as the same value
// ("44100.5", "1e+40"; a float as a float: "0.1", not "0.100000001490116").
std::string number_text(double value);
std::string number_text(float value);

// Throws std::length_error "<statement>, more than the supported maximum of
// <limit>".
[[noreturn]] void throw_more_than_maximum(const std::string& statement, double limit);
// Throws std::length_error "<subject> is more than the supported maximum of
// <limit>".
[[noreturn]] void throw_is_more_than_maximum(const std::string& subject, double limit);
// Throws std::runtime_error "<architecture>: the model needs <needed> weights,
// but <provided> were provided" (in the singular for 1).
[[noreturn]] void throw_too_few_weights(const std::string& architecture, double needed, std::size_t provided);

// Throws std::length_error "<architecture>: a sample would take N
// multiply-adds, more than the supported maximum of M" when work_per_sample
// exceeds kMaxSampleWork.
void check_sample_work(const std::string& architecture, double work_per_sample);

// Throws std::length_error "<architecture>: prewarm would take N
// multiply-adds, more than the supported maximum of M" when samples times
// work_per_sample exceeds kMaxPrewarmWork.
void check_prewarm_work(const std::string& architecture, double samples, double work_per_sample);

// Linear models and WAV impulse responses

// A rate within the range above; NaN is not.
inline bool is_linear_sample_rate(double rate)
{
  return rate >= kMinLinearSampleRate && rate <= kMaxLinearSampleRate;
}

// "sample rate of <rate> Hz is outside 1000 to 768000 Hz".
inline std::string linear_sample_rate_reason(double rate)
{
  return "sample rate of " + number_text(rate) + " Hz is outside " + number_text(kMinLinearSampleRate) +
         " to " + number_text(kMaxLinearSampleRate) + " Hz";
}

// "impulse response of <taps> taps is longer than the limit of 2097152".
inline std::string linear_taps_reason(long long taps)
{
  return "impulse response of " + number_text(static_cast<double>(taps)) + " taps is longer than the limit of " +
         number_text(static_cast<double>(kMaxLinearTaps));
}

} // namespace zyl
