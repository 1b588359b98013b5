// The command-line host checks every argument before it loads or writes
// anything, bounds what an input file can make it allocate, never replaces a
// folder, and tells why a named file does not play.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "builders/wav_cases.h"
#include "host/host_run.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace
{

using host_test::HostRun;
using host_test::runHost;

class HostArgumentsTest : public ::testing::Test
{
protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  zyl_test::TempDir dir;
};

TEST_F(HostArgumentsTest, BadArgumentsAreRefusedWithTheirReason)
{
  std::filesystem::create_directory(dir.path() / "folder");
  zyl_test::writeWav(dir.path() / "in.wav", {}, {0.5f, 0.25f});
  // Reading a FIFO blocks until a writer comes.
  for (const char* fifo : {"fifo-in.wav", "fifo-model.wav", "fifo-ir.wav"})
    ASSERT_EQ(::mkfifo(path(fifo).c_str(), 0600), 0);
  const std::string out = path("out.wav");
  const struct
  {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
    {{"--out", path("folder")}, "--out names " + path("folder") + ", a folder; it is not replaced"},
    {{"--out", path("nowhere/out.wav")}, "does not exist"},
    {{}, "render needs --out <file.wav>"},
    {{"--out", out, "--rate", "0"}, "--rate must be a number from 1000 to 768000, got \"0\""},
    {{"--out", out, "--rate", "-48000"}, "--rate must be a number from 1000 to 768000"},
    {{"--out", out, "--rate", "nan"}, "--rate must be a number from 1000 to 768000"},
    {{"--out", out, "--rate", "1e12"}, "--rate must be a number from 1000 to 768000"},
    {{"--out", out, "--rate", "48k"}, "--rate must be a number from 1000 to 768000"},
    {{"--out", out, "--seconds", "1e300"}, "--seconds must be a number from 0.001 to 699"},
    {{"--out", out, "--seconds", "-1"}, "--seconds must be a number from 0.001"},
    {{"--out", out, "--seconds", "nan"}, "--seconds must be a number from 0.001"},
    {{"--out", out, "--preroll", "inf"}, "--preroll must be a number from 0"},
    {{"--out", out, "--block", "0"}, "--block must be a whole number from 1 to 65536, got \"0\""},
    {{"--out", out, "--block", "1.5"}, "--block must be a whole number from 1 to 65536"},
    {{"--out", out, "--block", "1e9"}, "--block must be a whole number from 1 to 65536"},
    {{"--out", out, "--volume", "3"}, "unknown option \"--volume\""},
    {{"--out", out, "--rate"}, "--rate needs a value"},
    {{"--out", out, "--out", out}, "--out is given twice"},
    {{"--out", out, "stray"}, "unexpected argument \"stray\""},
    {{"--out", out, "--set", "input=nan"}, "--set input needs a finite number, got \"nan\""},
    {{"--out", out, "--set", "input"}, "--set needs <id>=<value>, got \"input\""},
    {{"--out", out, "--model", path("missing.zyl")}, "--model: no such file " + path("missing.zyl")},
    {{"--out", out, "--ir", path("missing.wav")}, "--ir: no such file"},
    {{"--out", out, "--in", path("in.wav"), "--rate", "44100"}, "with --in the input's own rate is used"},
    {{"--out", out, "--in", path("fifo-in.wav")},
     "--in names " + path("fifo-in.wav") + ", which is not a plain file; it is not read"},
    {{"--out", out, "--model", path("fifo-model.wav")}, "--model names " + path("fifo-model.wav") + ", which is not"},
    {{"--out", out, "--ir", path("fifo-ir.wav")}, "--ir names " + path("fifo-ir.wav") + ", which is not"},
  };
  for (const auto& c : cases)
  {
    std::vector<std::string> args = {"render", ZYL_VST3_BUNDLE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const auto run = runHost(args);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "folder"));
  EXPECT_FALSE(std::filesystem::exists(out));

  const auto signal = runHost({"signal", "--out", out, "--rate", "0"});
  EXPECT_EQ(signal.exitCode, 2);
  EXPECT_NE(signal.output.find("--rate must be a number from 1000 to 768000"), std::string::npos) << signal.output;
  const auto signalOption = runHost({"signal", "--out", out, "--block", "64"});
  EXPECT_EQ(signalOption.exitCode, 2);
  EXPECT_NE(signalOption.output.find("unknown option \"--block\""), std::string::npos) << signalOption.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Input files whose headers promise more than they hold are refused before
// the samples are read: a 4 GB data chunk once made the host grow to 11 GB.
TEST_F(HostArgumentsTest, InputWavIsBoundedByWhatTheFileHolds)
{
  std::string huge = zyl_test::wavBytes({1, 48000, 16}, {0.5f, 0.25f});
  for (int i = 0; i < 4; ++i)
    huge[40 + static_cast<size_t>(i)] = static_cast<char>(0xFE);
  dir.write("huge.wav", huge);
  dir.write("junk.wav", "not audio");
  // A metadata chunk the framework's reader would allocate whole while it is made.
  std::string cue = zyl_test::wavBytes({1, 48000, 16}, {0.5f, 0.25f});
  cue += std::string("cue ") + std::string("\x00\x00\x00\x40", 4) + std::string(4, '\0');
  const auto riffSize = static_cast<std::uint32_t>(cue.size() - 8);
  for (int i = 0; i < 4; ++i)
    cue[4 + static_cast<size_t>(i)] = static_cast<char>((riffSize >> (8 * i)) & 0xFF);
  dir.write("cue.wav", cue);
  // Refused by the chunk walk the cabinet loader shares, in the input's words.
  namespace wav = zyl_builders::wav;
  dir.write("channels.wav",
            wav::with_format_data(wav::with_field(wav::format_data(wav::extensible_form(16, false, 16)), 2, 300, 2), ""));
  // An RF64 file whose 'ds64' data size the framework's reader took as negative.
  dir.write("rf64.wav", wav::rf64_file(wav::pcm(16), std::string(4, '\x10'), {}, 0, std::uint64_t{1} << 63, 4));
  wav::Layout junk;
  junk.after_data.assign(1025, wav::chunk("JUNK", "ab"));
  dir.write("chunks.wav", wav::file_bytes(wav::pcm(16), {0.5f, 0.25f}, junk));
  const struct
  {
    const char* file;
    const char* reason;
  } cases[] = {
    {"huge.wav", "the header declares 2139062143 frames of 1 channels at 16 bits, more than the file's 48 bytes hold."},
    {"junk.wav", "not a WAV, AIFF, FLAC or Ogg Vorbis file"},
    {"cue.wav", "the 'cue ' chunk declares 1073741824 bytes, more than the 4 left in the file."},
    {"channels.wav", "300 channels; an input file has 1 to 8."},
    {"rf64.wav", "the 'ds64' chunk's data size of 9223372036854775808 bytes runs past the file's 84 bytes."},
    {"chunks.wav", "more than 1024 chunks; an input file has a few."},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    const auto run = runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--in", path(c.file)});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("cannot read audio from " + path(c.file) + ": " + c.reason), std::string::npos)
      << run.output;
    EXPECT_EQ(run.output.find("cabinet"), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(path("out.wav")));

  // Metadata is never handed to the framework's reader: a table of any length
  // and XML it would misread leave the input as it plays.
  wav::Layout metadata;
  std::string cuePoints = std::string("\x01\x20\x00\x00", 4) + std::string(8193 * 24, '\x01');
  metadata.after_data = {wav::chunk("cue ", cuePoints), wav::chunk("iXML", "<BWFXML><A>")};
  dir.write("metadata.wav", wav::file_bytes(wav::pcm(16), {0.5f, 0.25f}, metadata));
  const auto run = runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--in", path("metadata.wav")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(path("out.wav")));
}

// Inputs that must not block the host or be read past their real end: each
// refused at once with its reason, by the argument check or by the read.
TEST_F(HostArgumentsTest, InputsThatMustNotBlockAreRefusedAtOnce)
{
  using zyl::FileReadError;
  for (const auto& hostile : zyl_test::hostileFiles(dir, ".wav", (std::int64_t{1} << 30) + (1 << 20)))
  {
    SCOPED_TRACE(hostile.name);
    const std::string p = hostile.path.string();
    int exitCode = 1;
    std::string message;
    switch (hostile.error)
    {
      case FileReadError::not_regular:
        exitCode = 2;
        message = std::filesystem::is_directory(hostile.path) ? "--in: no such file " + p
                                                              : "--in names " + p + ", which is not a plain file";
        break;
      case FileReadError::too_large:
        message = "cannot read audio from " + p +
                  ": the file is 1074790401 bytes, larger than an input file can be (1074790400 bytes)";
        break;
      case FileReadError::would_block:
        message = "cannot read audio from " + p + ": it cannot be read without waiting";
        break;
      case FileReadError::empty:
        message = "cannot read audio from " + p + ": the file is empty";
        break;
      case FileReadError::none: // "0-7\n"
        message = "cannot read audio from " + p + ": not a WAV, AIFF, FLAC or Ogg Vorbis file";
        break;
      default:
        message = "cannot read audio from " + p + ": cannot be opened";
        break;
    }
    const auto run = runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--in", p}, 20);
    EXPECT_EQ(run.exitCode, exitCode) << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
  }
  EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

// An existing file is replaced by the new render; a file that does not load
// still renders (dry, as the plug-in plays it) and says why.
TEST_F(HostArgumentsTest, FilesThatDoNotLoadAreShownWithTheirReason)
{
  dir.write("out.wav", "old");
  dir.write("broken.zyl", "{ not a model");
  dir.write("junk.wav", "not audio at all");
  zyl_test::writeWav(dir.path() / "silent.wav", {}, {0.0f, 0.0f, 0.0f});
  const auto run = runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--seconds", "0.1", "--model",
                            path("broken.zyl"), "--ir", path("silent.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("restored model=none (Could not parse .zyl file [" + path("broken.zyl") + "]: "),
            std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("restored ir=none (Could not load impulse response [" + path("silent.wav") +
                            "]: the audio data is silent (every sample is zero).)\n"),
            std::string::npos)
    << run.output;
  EXPECT_GT(std::filesystem::file_size(path("out.wav")), 4800u);
}

// The reason a model does not load is written to the terminal with its
// control characters escaped (a name from the file can hold an ESC that would
// start an escape sequence, a CR that would overwrite the line), and a file
// whose parse error quoted bytes that are not UTF-8 (a key of one byte, C0,
// once made the host abort) shows them as U+FFFD.
TEST_F(HostArgumentsTest, ReasonsAreWrittenWithControlCharactersEscaped)
{
  const std::string badKey = zyl_test::illFormedModelFiles().front().contents;
  const struct
  {
    const char* file;
    std::string contents;
    std::string line;
  } cases[] = {
    {"escapes.zyl",
     R"({"version": "0.7.0", "architecture": "Red\u001b[31mAmp\r\u0007\u009b", "config": {}, "weights": [1]})",
     "restored model=none (No config parser registered for architecture: Red\\x1b[31mAmp\\x0d\\x07\\xc2\\x9b)\n"},
    {"key.zyl", badKey,
     "restored model=none (Could not parse .zyl file [" + path("key.zyl") +
       "]: [json.exception.parse_error.101] parse error at line 1, column 3: syntax error while parsing object key - "
       "invalid string: ill-formed UTF-8 byte; last read: '\"" + zyl_test::kReplacement +
       "'; expected string literal)\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.file);
    dir.write(c.file, c.contents);
    const auto run =
      runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--seconds", "0.1", "--model", path(c.file)});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
  }
}

// A model that loads but could not play (it would leave play on its first
// block) is shown as not restored, with the reason.
TEST_F(HostArgumentsTest, ModelThatCouldNotPlayIsShownWithItsReason)
{
  zyl_test::writeWav(dir.path() / "max.wav", {1, 48000, 32}, {FLT_MAX, -FLT_MAX, FLT_MAX});
  const auto run =
    runHost({"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--seconds", "0.1", "--model", path("max.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("restored model=none (Could not load model [" + path("max.wav") +
                            "]: on a test signal its output was not finite or beyond +60 dBFS; it would be taken "
                            "out of play.)\n"),
            std::string::npos)
    << run.output;
}

} // namespace
