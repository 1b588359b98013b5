#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "builders/wav_cases.h"
#include "model/get_dsp.h"
#include "model/model_limits.h"
#include "model/linear.h"
#include "model/wav.h"
#include "support/error_text.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

namespace
{

namespace wav = zyl_builders::wav;

using zyl_test::error_of;

std::string raw(std::initializer_list<unsigned char> bytes)
{
  return std::string(bytes.begin(), bytes.end());
}

const std::vector<float> kFourSamples = {0.0f, 0.5f, -0.5f, 0.25f};

// Every refusal, in the order the reader checks: each file passes every
// earlier check and fails exactly this one; and every accepted form loads.
TEST(WavReader, CasesInTheOrderOfTheChecks)
{
  const auto cases = wav::reader_cases();
  zyl_test::TempDir dir;
  for (const auto& c : cases)
  {
    const auto path = dir.write("ir.wav", c.bytes);
    double rate = -7.0;
    int channels = -7;
    if (c.reason.empty())
    {
      EXPECT_FALSE(zyl::detail::load_wav_ir(path, rate, channels).empty()) << c.name;
      EXPECT_EQ(rate, 48000.0) << c.name;
      EXPECT_GE(channels, 1) << c.name;
      continue;
    }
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

std::string refusal(const std::filesystem::path& path, const std::string& reason)
{
  return "Could not load WAV impulse response [" + path.u8string() + "]: " + reason;
}

// A FIFO would block the reader forever and a folder opens as a stream: neither
// is opened, by the reader or by the loader's WAV road.
TEST(WavReader, OnlyRegularFilesAreOpened)
{
  zyl_test::TempDir dir;
  const auto fifo = dir.path() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir.path() / "folder.wav";
  std::filesystem::create_directory(folder);
  for (const auto& path : {fifo, folder})
  {
    double rate = -7.0;
    int channels = -7;
    EXPECT_EQ(error_of([&] { zyl::detail::load_wav_ir(path, rate, channels); }), refusal(path, "cannot open file"));
    EXPECT_EQ(rate, -7.0);
    EXPECT_EQ(error_of([&] { zyl::get_dsp(path); }), refusal(path, "cannot open file"));
  }
}

// Every path that must not block, through the reader and the loader's WAV
// road: refused at once, a kernel file decoded from what it really reads.
TEST(WavReader, HostileFilesAreRefusedAtOnce)
{
  zyl_test::TempDir dir;
  for (const auto& hostile : zyl_test::hostileFiles(dir, ".wav", zyl::kMaxWavFileBytes))
  {
    SCOPED_TRACE(hostile.name);
    std::string reason = "cannot open file";
    if (hostile.error == zyl::FileReadError::too_large)
      reason = "file of " + std::to_string(zyl::kMaxWavFileBytes + 1) + " bytes is larger than the limit of " +
               std::to_string(zyl::kMaxWavFileBytes) + " bytes";
    else if (hostile.error == zyl::FileReadError::would_block)
      reason = "cannot read file without waiting";
    else if (hostile.error == zyl::FileReadError::none || hostile.error == zyl::FileReadError::empty) // "0-7\n", or none
      reason = "missing RIFF/WAVE header";
    zyl_test::mustReturnWithin(10.0, hostile.name.c_str(),
                               [&]
                               {
                                 double rate = -7.0;
                                 int channels = -7;
                                 EXPECT_EQ(error_of([&] { zyl::detail::load_wav_ir(hostile.path, rate, channels); }),
                                           refusal(hostile.path, reason));
                                 EXPECT_EQ(rate, -7.0);
                                 EXPECT_EQ(error_of([&] { zyl::get_dsp(hostile.path); }),
                                           refusal(hostile.path, reason));
                               });
  }
}

// The rate must be one a host runs: the response is resampled to the host's
// rate and scaled by the ratio, so 2147483647 Hz would play at a gain of 44739.
TEST(WavReader, DeclaredRateWithinWhatHostsRun)
{
  zyl_test::TempDir dir;
  const struct
  {
    std::uint32_t rate;
    bool loads;
  } cases[] = {{1000, true},       {768000, true},      {44100, true},     {999, false},
               {768001, false},    {1000000, false},    {2147483647u, false}};
  for (const auto& c : cases)
  {
    const auto path = dir.write("ir.wav", wav::file_bytes(wav::at_rate(c.rate), kFourSamples));
    if (c.loads)
    {
      auto model = zyl::get_dsp(path);
      EXPECT_EQ(model->expected_sample_rate, static_cast<double>(c.rate));
      continue;
    }
    EXPECT_EQ(error_of([&] { zyl::get_dsp(path); }),
              refusal(path, "sample rate of " + std::to_string(c.rate) + " Hz is outside 1000 to 768000 Hz"));
  }
}

// Files whose header declares more than any response holds, written sparse:
// the header alone, the rest of the size a hole of zeros. Unbounded, the reader
// would read and copy each whole (gigabytes, for seconds) or walk 134 million
// empty chunks one header at a time before refusing it; files larger than any
// response needs are refused by their size before anything is read.
TEST(WavReader, HugeFilesAreRefusedBeforeTheirSamplesAreRead)
{
  zyl_test::TempDir dir;
  constexpr std::int64_t kGigabyte = std::int64_t{1} << 30;
  const auto format_chunk = [](const wav::Format& f) { return wav::chunk("fmt ", wav::format_data(f)); };
  // RIFF size from the file size; with data_bytes >= 0 a data chunk of that
  // length follows the format.
  const auto sparse = [&](const std::string& name, const wav::Format& f, std::int64_t size, std::int64_t data_bytes)
  {
    std::string header = "RIFF";
    wav::put_u32(header, static_cast<std::uint32_t>(size - 8));
    header += "WAVE" + format_chunk(f);
    if (data_bytes >= 0)
    {
      header += "data";
      wav::put_u32(header, static_cast<std::uint32_t>(data_bytes));
    }
    const auto path = dir.write(name, header);
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    return path;
  };
  const wav::Format float32 = wav::ieee_float();
  const wav::Format pcm16 = wav::pcm(16);
  wav::Format stereo_float = float32;
  stereo_float.channels = 2;
  const std::int64_t limit = zyl::kMaxLinearTaps;
  const auto file_over_the_limit = [](std::int64_t bytes)
  {
    return "file of " + std::to_string(bytes) + " bytes is larger than the limit of " +
           std::to_string(zyl::kMaxWavFileBytes) + " bytes";
  };
  const struct
  {
    const char* name;
    std::filesystem::path path;
    std::string reason;
  } cases[] = {
    {"a gigabyte of empty chunks", sparse("chunks.wav", float32, kGigabyte, -1), file_over_the_limit(1073741824)},
    {"a gigabyte of float samples", sparse("gigabyte.wav", float32, kGigabyte, kGigabyte - 44),
     file_over_the_limit(1073741824)},
    {"100 MB of float samples", sparse("100mb.wav", float32, 104857600, 104857600 - 44),
     file_over_the_limit(104857600)},
    {"one stereo float frame past the limit",
     sparse("stereo-limit-1.wav", stereo_float, 44 + 8 * (limit + 1), 8 * (limit + 1)),
     "impulse response of 2097153 taps is longer than the limit of 2097152"},
    {"one frame past the limit", sparse("limit-1.wav", pcm16, 44 + 2 * (limit + 1), 2 * (limit + 1)),
     "impulse response of 2097153 taps is longer than the limit of 2097152"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { zyl::get_dsp(c.path); }), refusal(c.path, c.reason)) << c.name;

  // At the limit the samples are read.
  const auto longest = sparse("longest.wav", pcm16, 44 + 2 * limit, 2 * limit);
  double rate = 0.0;
  int channels = 0;
  const std::vector<float> samples = zyl::detail::load_wav_ir(longest, rate, channels);
  EXPECT_EQ(samples.size(), static_cast<std::size_t>(limit));
  EXPECT_EQ(channels, 1);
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

std::string pcm_file(int bits, const std::string& sample_bytes, bool extensible = false, int valid_bits = 0)
{
  const wav::Format f = extensible ? wav::extensible_form(bits, false, valid_bits) : wav::pcm(bits);
  return wav::with_format_data(wav::format_data(f), sample_bytes);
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

  wav::Format float32 = wav::ieee_float();
  const std::vector<float> floats = {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                     std::numeric_limits<float>::denorm_min(), 3.5f, -0.0f};
  EXPECT_EQ(read(wav::file_bytes(float32, floats)), floats);
  float32.extensible = true;
  EXPECT_EQ(read(wav::file_bytes(float32, floats)), floats);
}

TEST(WavReader, StereoIsPlanarAndOtherChunksAreSkipped)
{
  wav::Format f = wav::pcm(16, 2);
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
    wav::Format f = wav::pcm(16, channels);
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
  const std::string bytes = wav::file_bytes(wav::pcm(16), kFourSamples);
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
  const wav::Format f = wav::ieee_float();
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
