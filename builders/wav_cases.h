/*
 * Builds named WAV byte strings, each paired with the refusal text a reader should give, or an
 * empty text for a file that must load. The small Format helpers change one or two fields over the
 * builder's defaults (mono, 48 kHz, 16-bit PCM). with_field patches single little-endian fields
 * inside already encoded format data, so a refused case differs from a good file only in the bytes
 * under test. reader_cases builds shared pieces first (a four-sample 16-bit mono file, its two
 * chunks and a 40-byte extensible format) and derives every case from them.
 */
#pragma once
// WAV impulse responses of every form the model loader reads, and one file
// for each reason it refuses one, in the order its checks run: each refused
// file passes every earlier check and fails exactly its own. Shared by the
// reader's tests and the WAV fuzz seeds.

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "builders/wav.h"

namespace zyl_builders
{
namespace wav
{

struct ReaderCase
{
  std::string name;   // a file name: letters, digits and dashes
  std::string bytes;  // the whole file
  std::string reason; // the refusal's reason, empty for a file that loads
};

// Integer PCM at the default 48 kHz; bits sets the container width directly, so pcm(8) selects the
// unsigned, offset-by-128 encoding in sample_data.
inline Format pcm(int bits, int channels = 1)
{
  Format f;
  f.channels = channels;
  f.bits = bits;
  return f;
}

inline Format ieee_float(int bits = 32)
{
  Format f;
  f.bits = bits;
  f.is_float = true;
  return f;
}

// Always 16-bit mono, so format_data writes a byte rate of sample_rate times 2 and a block
// alignment of 2: at_rate(999) writes 1998.
inline Format at_rate(std::uint32_t sample_rate)
{
  Format f = pcm(16);
  f.sample_rate = sample_rate;
  return f;
}

// Always mono, so format_data writes channel mask 4 (front centre); valid_bits 0 would fall back
// to the container bits.
inline Format extensible_form(int bits, bool is_float, int valid_bits)
{
  Format f;
  f.bits = bits;
  f.is_float = is_float;
  f.extensible = true;
  f.valid_bits = valid_bits;
  return f;
}

// The little-endian value written over bytes [at, at + width) of `bytes`.
inline std::string with_field(std::string bytes, std::size_t at, std::uint32_t value, int width)
{
  // Writes the width low-order bytes of value, low byte first, over a copy; at + width must lie
  // within bytes. Offsets used with format data follow format_data's layout: channels at 2, sample
  // rate at 4, byte rate at 8, block alignment at 12, bits at 14, extension size at 16, valid bits
  // at 18.
  for (int i = 0; i < width; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

inline std::string with_format_data(const std::string& format, const std::string& sample_bytes)
{
  // chunk() takes each length from the data actually passed, so truncated format data, such as 39
  // bytes, is declared as exactly that length.
  return riff({chunk("fmt ", format), chunk("data", sample_bytes)});
}

inline std::vector<ReaderCase> reader_cases()
{
  // Four mono samples make 8 bytes of 16-bit data; the stereo list holds three frames of two
  // channels.
  const std::vector<float> four = {0.0f, 0.5f, -0.5f, 0.25f};
  const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f};
  const std::string fmt16 = format_data(pcm(16));
  const std::string samples16 = sample_data(pcm(16), four);
  // The same bytes as riff({fmt, data}): a 16-byte format chunk body and an 8-byte data body.
  const std::string good = file_bytes(pcm(16), four);
  const std::string fmt = chunk("fmt ", fmt16);
  const std::string data = chunk("data", samples16);
  // Extension size 22 sits at 16, valid bits at 18, channel mask at 20, sub-format code at 24, and
  // the GUID's fixed tail at 28 to 39.
  const std::string ext24 = format_data(extensible_form(24, false, 24));
  const float inf = std::numeric_limits<float>::infinity();
  Format three = pcm(8, 3); // refused for its channels first, whatever its format
  Layout extra;
  // The one-byte "x" body is odd, so chunk() adds a pad byte; the file also carries extra chunks
  // in all three layout places.
  extra.before_format = {chunk("JUNK", "x")};
  extra.between = {chunk("LIST", "INFOabc")};
  extra.after_data = {chunk("smpl", std::string(12, '\0'))};

  // Byte 30 lies inside the GUID tail, so only the sub-format GUID changes while the size,
  // valid-bits and code fields stay as built.
  std::string guid_broken = ext24;
  guid_broken[30] = 0x11;
  // An odd last chunk whose pad byte the RIFF size does not count.
  const std::string odd_last = riff({fmt, data, std::string("junk\x03\0\0\0abc", 11)});
  // The reader walks at most 1024 chunks: the format, `empty` empty chunks
  // and the data.
  const auto with_empty_chunks = [&](int empty)
  {
    // Every slot starts as an 8-byte empty JUNK chunk, then both ends are replaced: empty = 1022
    // gives 1024 chunks, and 1023 gives 1025.
    std::vector<std::string> chunks(static_cast<std::size_t>(empty) + 2, chunk("JUNK", ""));
    chunks.front() = fmt;
    chunks.back() = data;
    return riff(chunks);
  };
  // A header as a sparse file's would read: RIFF and data sizes of a gigabyte
  // of float samples, with none of them there.
  const std::string gigabyte_header =
    riff({chunk("fmt ", format_data(ieee_float())), std::string("data\xF0\xFF\xFF\x3F", 8)}, 0x40000014LL);

  // Loadable files come first, then refused ones in check order. Worked sizes: the format chunk is
  // 24 bytes and the data chunk 16, so the true RIFF size is 4 + 24 + 16 = 44 and
  // riff-size-past-the-file declares 46. The byte-rate case writes 96001 where 48000 × 2 = 96000
  // belongs. Block alignment 4 is twice mono 16-bit's 2. In odd_last, the junk chunk declares 3
  // bytes but has no pad byte, and the RIFF size counts only the bytes present.
  return {
    {"pcm16-mono", good, ""},
    {"pcm24-mono", file_bytes(pcm(24), four), ""},
    {"pcm32-mono", file_bytes(pcm(32), four), ""},
    {"float32-mono", file_bytes(ieee_float(), four), ""},
    {"pcm16-stereo", file_bytes(pcm(16, 2), stereo), ""},
    {"float32-stereo", file_bytes([] { Format f = ieee_float(); f.channels = 2; return f; }(), stereo), ""},
    {"extensible-pcm24-in-32", file_bytes(extensible_form(32, false, 24), four), ""},
    {"extensible-pcm16", file_bytes(extensible_form(16, false, 16), four), ""},
    {"extensible-float32", file_bytes(extensible_form(32, true, 32), four), ""},
    {"extra-chunks-and-trailing-bytes", file_bytes(pcm(16, 2), stereo, extra) + "trailing", ""},
    {"largest-float", file_bytes(ieee_float(), {std::numeric_limits<float>::max(), -1.0f}), ""},
    {"1024-chunks", with_empty_chunks(1022), ""},

    {"eleven-bytes", good.substr(0, 11), "missing RIFF/WAVE header"},
    {"rifx", "RIFX" + good.substr(4), "expected RIFF/WAVE"},
    {"rf64", "RF64" + good.substr(4), "expected RIFF/WAVE"},
    {"not-wave", good.substr(0, 8) + "AVI " + good.substr(12), "expected RIFF/WAVE"},
    {"riff-size-3", riff({}, 3), "invalid RIFF size"},
    {"riff-size-past-the-file", riff({fmt, data}, static_cast<long long>(4 + fmt.size() + data.size() + 2)),
     "invalid RIFF size"},
    {"riff-size-4294967295", riff({fmt, data}, 4294967295LL), "invalid RIFF size"},
    {"gigabyte-header-without-the-samples", gigabyte_header, "invalid RIFF size"},
    {"no-chunks", riff({}), "missing, empty, or incomplete sample data"},
    {"five-bytes-of-chunks", riff({"abcde"}), "incomplete chunk header"},
    {"1025-chunks", with_empty_chunks(1023), "more than 1024 chunks"},
    {"chunk-length-4294967295", riff({std::string("LIST\xFF\xFF\xFF\xFF", 8)}), "chunk exceeds RIFF bounds"},
    {"odd-chunk-without-pad", odd_last, "chunk exceeds RIFF bounds"},
    {"format-of-14-bytes", riff({chunk("fmt ", fmt16.substr(0, 14)), data}), "invalid or duplicate format chunk"},
    {"second-format", riff({fmt, fmt, data}), "invalid or duplicate format chunk"},
    {"no-channels", with_format_data(with_field(fmt16, 2, 0, 2), samples16),
     "only mono or stereo impulse responses are supported"},
    {"three-channels", file_bytes(three, {0, 0, 0}), "only mono or stereo impulse responses are supported"},
    {"extensible-of-39-bytes", with_format_data(ext24.substr(0, 39), ""), "invalid extensible format"},
    {"extension-size-21", with_format_data(with_field(ext24, 16, 21, 2), ""), "invalid extensible format"},
    {"extension-past-the-chunk", with_format_data(with_field(ext24, 16, 23, 2), ""), "invalid extensible format"},
    {"valid-bits-0", with_format_data(with_field(ext24, 18, 0, 2), ""), "invalid valid-bits field"},
    {"valid-bits-above-container", with_format_data(with_field(ext24, 18, 25, 2), ""), "invalid valid-bits field"},
    {"unknown-sub-format", with_format_data(guid_broken, ""), "unsupported extensible subtype"},
    {"extensible-float-24-valid-bits", file_bytes(extensible_form(32, true, 24), four),
     "invalid floating-point valid-bits field"},
    {"pcm8", file_bytes(pcm(8), four), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"float64", file_bytes(ieee_float(64), four), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"float16", with_format_data(with_field(format_data(ieee_float()), 14, 16, 2), samples16),
     "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"extensible-pcm8", file_bytes(extensible_form(8, false, 8), four),
     "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"sample-rate-0", with_format_data(with_field(fmt16, 4, 0, 4), samples16), "invalid sample rate or block alignment"},
    {"block-alignment-4-for-mono-16", with_format_data(with_field(fmt16, 12, 4, 2), samples16),
     "invalid sample rate or block alignment"},
    {"byte-rate-off-by-one", with_format_data(with_field(fmt16, 8, 96001, 4), samples16),
     "invalid sample rate or block alignment"},
    // Rates no host runs: resampling would scale the response by the ratio.
    {"sample-rate-999", file_bytes(at_rate(999), four), "sample rate of 999 Hz is outside 1000 to 768000 Hz"},
    {"sample-rate-1000000", file_bytes(at_rate(1000000), four),
     "sample rate of 1000000 Hz is outside 1000 to 768000 Hz"},
    {"sample-rate-2147483647", file_bytes(at_rate(2147483647u), {0.5f}),
     "sample rate of 2147483647 Hz is outside 1000 to 768000 Hz"},
    {"data-before-format", riff({data, fmt}), "missing format or duplicate data chunk"},
    {"second-data", riff({fmt, data, data}), "missing format or duplicate data chunk"},
    {"seven-bytes-after-the-last-chunk", riff({fmt, data, "1234567"}), "incomplete chunk header"},
    {"no-data-chunk", riff({fmt}), "missing, empty, or incomplete sample data"},
    {"empty-data", riff({fmt, chunk("data", "")}), "missing, empty, or incomplete sample data"},
    {"half-a-frame", riff({fmt, chunk("data", samples16.substr(0, 7))}), "missing, empty, or incomplete sample data"},
    {"infinity", file_bytes(ieee_float(), {0.0f, inf}), "non-finite sample"},
    {"nan", file_bytes(ieee_float(), {std::nanf(""), 0.0f}), "non-finite sample"},
  };
}

} // namespace wav
} // namespace zyl_builders
