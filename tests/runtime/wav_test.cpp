#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builders/wav.h"
#include "model/get_dsp.h"
#include "model/linear.h"
#include "model/wav.h"
#include "support/temp_dir.h"

namespace
{

namespace wav = zyl_builders::wav;

std::string error_of(const std::function<void()>& f)
{
  try
  {
    f();
  }
  catch (const std::exception& e)
  {
    return e.what();
  }
  return "(no exception)";
}

void set_u16(std::string& bytes, std::size_t at, std::uint32_t v)
{
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void set_u32(std::string& bytes, std::size_t at, std::uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string raw(std::initializer_list<unsigned char> bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

const std::vector<float> kFourSamples = {0.0f, 0.5f, -0.5f, 0.25f};

wav::Format pcm16(int channels = 1)
{
  wav::Format f;
  f.channels = channels;
  f.sample_rate = 48000;
  f.bits = 16;
  return f;
}

wav::Format extensible(int bits, bool is_float, int valid_bits)
{
  wav::Format f;
  f.bits = bits;
  f.is_float = is_float;
  f.extensible = true;
  f.valid_bits = valid_bits;
  return f;
}

// A format chunk's data with one field changed (offsets within the chunk data).
std::string format_with(const wav::Format& f, std::size_t at, std::uint32_t value, int width = 2)
{
  std::string data = wav::format_data(f);
  if (width == 2)
    set_u16(data, at, value);
  else
    set_u32(data, at, value);
  return data;
}

std::string file_with_format(const std::string& format_data, const std::string& sample_bytes)
{
  return wav::riff({wav::chunk("fmt ", format_data), wav::chunk("data", sample_bytes)});
}

const std::string kSamples16 = wav::sample_data(pcm16(), kFourSamples);

// Every refusal, in the order the reader checks: each file passes every
// earlier check and fails exactly this one.
TEST(WavReader, RefusalsInTheOrderOfTheChecks)
{
  const std::string good = wav::file_bytes(pcm16(), kFourSamples);
  const std::string fmt = wav::chunk("fmt ", wav::format_data(pcm16()));
  const std::string data = wav::chunk("data", kSamples16);
  // The last chunk has three bytes and no pad byte counted in the RIFF size.
  const std::string odd_last = wav::riff({fmt, data, "junk" + raw({3, 0, 0, 0}) + "abc"});
  std::string short_samples = good;
  short_samples.resize(short_samples.size() - 1);
  const float inf = std::numeric_limits<float>::infinity();
  wav::Format float32;
  float32.bits = 32;
  float32.is_float = true;
  wav::Format pcm8 = pcm16();
  pcm8.bits = 8;
  wav::Format float64 = float32;
  float64.bits = 64;
  wav::Format three = pcm16(3);
  three.bits = 8; // refused for its channels first, whatever the format
  const std::string guid_broken = [] {
    std::string d = wav::format_data(extensible(24, false, 24));
    d[30] = 0x11;
    return d;
  }();

  const struct
  {
    const char* name;
    std::string bytes;
    const char* reason;
  } cases[] = {
    {"eleven bytes", good.substr(0, 11), "missing RIFF/WAVE header"},
    {"RIFX", "RIFX" + good.substr(4), "expected RIFF/WAVE"},
    {"RF64", "RF64" + good.substr(4), "expected RIFF/WAVE"},
    {"WAVE missing", good.substr(0, 8) + "AVI " + good.substr(12), "expected RIFF/WAVE"},
    {"RIFF size 3", wav::riff({}, 3), "invalid RIFF size"},
    {"RIFF size past the file", wav::riff({fmt, data}, static_cast<long long>(4 + fmt.size() + data.size() + 2)),
     "invalid RIFF size"},
    {"RIFF size 4294967295", wav::riff({fmt, data}, 4294967295LL), "invalid RIFF size"},
    {"no chunks", wav::riff({}), "missing, empty, or incomplete sample data"},
    {"five bytes of chunks", wav::riff({"abcde"}), "incomplete chunk header"},
    {"chunk length 4294967295", wav::riff({"LIST" + raw({0xFF, 0xFF, 0xFF, 0xFF})}), "chunk exceeds RIFF bounds"},
    {"odd chunk without its pad byte", odd_last, "chunk exceeds RIFF bounds"},
    {"format of 14 bytes", wav::riff({wav::chunk("fmt ", wav::format_data(pcm16()).substr(0, 14)), data}),
     "invalid or duplicate format chunk"},
    {"second format", wav::riff({fmt, fmt, data}), "invalid or duplicate format chunk"},
    {"no channels", file_with_format(format_with(pcm16(), 2, 0), kSamples16),
     "only mono or stereo impulse responses are supported"},
    {"three channels", wav::file_bytes(three, {0, 0, 0}), "only mono or stereo impulse responses are supported"},
    {"extensible of 39 bytes", file_with_format(wav::format_data(extensible(24, false, 24)).substr(0, 39), ""),
     "invalid extensible format"},
    {"extension size 21", file_with_format(format_with(extensible(24, false, 24), 16, 21), ""),
     "invalid extensible format"},
    {"extension past the chunk", file_with_format(format_with(extensible(24, false, 24), 16, 23), ""),
     "invalid extensible format"},
    {"valid bits 0", file_with_format(format_with(extensible(24, false, 24), 18, 0), ""), "invalid valid-bits field"},
    {"valid bits above the container", file_with_format(format_with(extensible(24, false, 24), 18, 25), ""),
     "invalid valid-bits field"},
    {"unknown sub-format", file_with_format(guid_broken, ""), "unsupported extensible subtype"},
    {"extensible float of 24 valid bits", wav::file_bytes(extensible(32, true, 24), kFourSamples),
     "invalid floating-point valid-bits field"},
    {"8-bit PCM", wav::file_bytes(pcm8, kFourSamples), "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"64-bit float", wav::file_bytes(float64, kFourSamples),
     "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"16-bit float", file_with_format(format_with(float32, 14, 16), kSamples16),
     "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"extensible 8-bit", wav::file_bytes(extensible(8, false, 8), kFourSamples),
     "supported formats are PCM 16/24/32-bit and IEEE float 32-bit"},
    {"sample rate 0", file_with_format(format_with(pcm16(), 4, 0, 4), kSamples16),
     "invalid sample rate or block alignment"},
    {"block alignment 4 for mono 16-bit", file_with_format(format_with(pcm16(), 12, 4), kSamples16),
     "invalid sample rate or block alignment"},
    {"byte rate off by one", file_with_format(format_with(pcm16(), 8, 96001, 4), kSamples16),
     "invalid sample rate or block alignment"},
    {"data before format", wav::riff({data, fmt}), "missing format or duplicate data chunk"},
    {"second data", wav::riff({fmt, data, data}), "missing format or duplicate data chunk"},
    {"seven bytes after the last chunk", wav::riff({fmt, data, "1234567"}), "incomplete chunk header"},
    {"no data chunk", wav::riff({fmt}), "missing, empty, or incomplete sample data"},
    {"empty data", wav::riff({fmt, wav::chunk("data", "")}), "missing, empty, or incomplete sample data"},
    {"half a frame", wav::riff({fmt, wav::chunk("data", kSamples16.substr(0, 7))}),
     "missing, empty, or incomplete sample data"},
    {"infinity", wav::file_bytes(float32, {0.0f, inf}), "non-finite sample"},
    {"NaN", wav::file_bytes(float32, {std::nanf(""), 0.0f}), "non-finite sample"},
  };
  zyl_test::TempDir dir;
  for (const auto& c : cases)
  {
    const auto path = dir.write("ir.wav", c.bytes);
    double rate = -7.0;
    int channels = -7;
    EXPECT_EQ(error_of([&] { zyl::detail::load_wav_ir(path, rate, channels); }),
              "Could not load WAV impulse response [" + path.u8string() + "]: " + c.reason)
      << c.name;
    EXPECT_EQ(rate, -7.0) << c.name;
    EXPECT_EQ(channels, -7) << c.name;
  }
  const auto missing = dir.path() / "missing.wav";
  double rate = 0.0;
  int channels = 0;
  EXPECT_EQ(error_of([&] { zyl::detail::load_wav_ir(missing, rate, channels); }),
            "Could not load WAV impulse response [" + missing.u8string() + "]: cannot open file");
}

std::vector<float> read(const std::string& bytes, double& rate, int& channels)
{
  zyl_test::TempDir dir;
  return zyl::detail::load_wav_ir(dir.write("ir.wav", bytes), rate, channels);
}

std::vector<float> read(const std::string& bytes)
{
  double rate = 0.0;
  int channels = 0;
  return read(bytes, rate, channels);
}

std::string pcm_file(int bits, const std::string& sample_bytes, bool extensible_form = false, int valid_bits = 0)
{
  wav::Format f = extensible_form ? extensible(bits, false, valid_bits) : pcm16();
  f.bits = bits;
  return file_with_format(wav::format_data(f), sample_bytes);
}

// Samples at the ends of every integer range and the float ones as they are.
TEST(WavReader, SampleConversion)
{
  const struct
  {
    const char* name;
    std::string bytes;
    std::vector<float> expected;
  } cases[] = {
    {"16-bit", pcm_file(16, raw({0x00, 0x00, 0x00, 0x40, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF})),
     {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f, -1.0f / 32768.0f}},
    {"24-bit", pcm_file(24, raw({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00})),
     {-1.0f, static_cast<float>(8388607.0 / 8388608.0), static_cast<float>(1.0 / 8388608.0)}},
    {"32-bit", pcm_file(32, raw({0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0xC0})),
     {-1.0f, static_cast<float>(2147483647.0 / 2147483648.0), -0.5f}},
    {"extensible 24 valid bits in 32", pcm_file(32, raw({0x00, 0x01, 0x00, 0x80, 0x00, 0xFF, 0xFF, 0x7F}), true, 24),
     {static_cast<float>(-2147483392.0 / 2147483648.0), static_cast<float>(2147483392.0 / 2147483648.0)}},
    {"extensible 16-bit", pcm_file(16, raw({0x00, 0xC0}), true, 16), {-0.5f}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read(c.bytes), c.expected) << c.name;

  wav::Format float32;
  float32.bits = 32;
  float32.is_float = true;
  const std::vector<float> floats = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min(), 3.5f, -0.0f};
  EXPECT_EQ(read(wav::file_bytes(float32, floats)), floats);
  float32.extensible = true;
  EXPECT_EQ(read(wav::file_bytes(float32, floats)), floats);
}

TEST(WavReader, StereoIsPlanarAndOtherChunksAreSkipped)
{
  wav::Format f = pcm16(2);
  f.sample_rate = 44100;
  wav::Layout layout;
  layout.before_format = {wav::chunk("JUNK", "x")};
  layout.between = {wav::chunk("LIST", "INFOabc")};
  layout.after_data = {wav::chunk("smpl", std::string(12, '\0'))};
  std::string bytes = wav::file_bytes(f, {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, -0.125f}, layout);
  bytes += "trailing bytes after the RIFF end";
  double rate = 0.0;
  int channels = 0;
  EXPECT_EQ(read(bytes, rate, channels), (std::vector<float>{0.5f, 0.25f, 0.125f, -0.5f, -0.25f, -0.125f}));
  EXPECT_EQ(rate, 44100.0);
  EXPECT_EQ(channels, 2);
}

// ---------------------------------------------------------------------------
// The WAV road of the model loader

TEST(WavModel, RecordOfMonoAndStereoFiles)
{
  zyl_test::TempDir dir;
  for (int channels : {1, 2})
  {
    wav::Format f = pcm16(channels);
    f.sample_rate = 44100;
    std::vector<float> samples(2048 * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(i % 100) / 128.0f;
    const auto path = dir.write("ir.wav", wav::file_bytes(f, samples));

    zyl::dspData record;
    auto model = zyl::get_dsp(path, record);
    EXPECT_EQ(record.version, "0.7.0");
    EXPECT_EQ(record.architecture, "Linear");
    EXPECT_EQ(record.config, (nlohmann::json{{"bias", false},
                                             {"in_channels", 1},
                                             {"out_channels", channels},
                                             {"receptive_field", 2048u}}));
    EXPECT_TRUE(record.config["receptive_field"].is_number_unsigned());
    EXPECT_TRUE(record.metadata.is_null());
    EXPECT_EQ(record.weights.size(), 2048u * static_cast<std::size_t>(channels));
    EXPECT_EQ(record.expected_sample_rate, 44100.0);

    auto* linear = dynamic_cast<zyl::Linear*>(model.get());
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->in_channels, 1);
    EXPECT_EQ(linear->out_channels, channels);
    EXPECT_EQ(linear->get_requested_implementation(), zyl::LinearImplementation::Auto);
    EXPECT_EQ(linear->get_responses().size(), static_cast<std::size_t>(channels));
    // Channel 1's response is the file's second channel.
    EXPECT_EQ(linear->get_responses().back()[1], record.weights[2048u * (channels - 1) + 1]);
  }
}

TEST(WavModel, ExtensionDecidesTheRoad)
{
  zyl_test::TempDir dir;
  const std::string bytes = wav::file_bytes(pcm16(), kFourSamples);
  for (const char* name : {"AMP.WAV", "amp.Wav", "amp.wav"})
  {
    auto model = zyl::get_dsp(dir.write(name, bytes));
    EXPECT_NE(dynamic_cast<zyl::Linear*>(model.get()), nullptr) << name;
  }
  // Other names go to model-file validation, which refuses WAV bytes.
  for (const char* name : {"amp.wave", "amp.wav.bak", ".wav", "amp.zyl"})
  {
    const std::string error = error_of([&] { zyl::get_dsp(dir.write(name, bytes)); });
    EXPECT_EQ(error.find("Could not load WAV"), std::string::npos) << name << ": " << error;
    EXPECT_NE(error, "(no exception)") << name;
  }
  // A name with bytes above 127 in its extension.
  EXPECT_EQ(error_of([&] { zyl::get_dsp(dir.write("amp.w\xC3\x84v", bytes)); }).find("Could not load WAV"),
            std::string::npos);
}

// A loaded response plays: an impulse gives the file's samples back at the
// file's rate, and the response resampled at another.
TEST(WavModel, PlaysTheResponse)
{
  zyl_test::TempDir dir;
  wav::Format f;
  f.bits = 32;
  f.is_float = true;
  f.sample_rate = 48000;
  std::vector<float> response(3000);
  for (std::size_t i = 0; i < response.size(); ++i)
    response[i] = std::sin(0.01f * static_cast<float>(i)) * std::exp(-0.001f * static_cast<float>(i));
  auto model = zyl::get_dsp(dir.write("room.wav", wav::file_bytes(f, response)));
  model->Reset(48000.0, 256);
  std::vector<double> in(3000, 0.0), out(3000, 0.0);
  in[0] = 1.0;
  for (int pos = 0; pos < 3000; pos += 256)
  {
    double* i[] = {in.data() + pos};
    double* o[] = {out.data() + pos};
    model->process(i, o, std::min(256, 3000 - pos));
  }
  for (std::size_t t = 0; t < response.size(); ++t)
    ASSERT_NEAR(out[t], response[t], 1e-5) << t;

  model->Reset(96000.0, 256);
  EXPECT_EQ(model->GetPrewarmSamples(), 6000);
}

} // namespace
