// Runs the command-line VST3 host against the built bundle: what a DAW sees of
// the module (its factory and parameters), and audio rendered through it after
// a state restore.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "builders/convnet.h"
#include "builders/lstm.h"
#include "model/get_dsp.h"
#include "host/host_run.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

namespace
{

using host_test::HostRun;
using host_test::runHost;

std::vector<std::string> lines(const std::string& text)
{
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    result.push_back(line);
  return result;
}

// The "key=value" fields of each "class N" section of the factory listing.
std::vector<std::map<std::string, std::string>> classSections(const std::string& text)
{
  std::vector<std::map<std::string, std::string>> sections;
  const std::regex field(R"(^  ([a-z-]+)=(.*)$)");
  const std::regex processor(R"(^  processor-interface ([0-9A-F ]+) \(bytes [0-9A-F]+\)=(.*)$)");
  for (const auto& line : lines(text))
  {
    std::smatch m;
    if (line.rfind("class ", 0) == 0 && line.find('=') == std::string::npos)
      sections.emplace_back();
    else if (!sections.empty() && std::regex_match(line, m, processor))
      sections.back()["processor-interface"] = m[1].str() + "=" + m[2].str();
    else if (!sections.empty() && std::regex_match(line, m, field))
      sections.back()[m[1]] = m[2];
    else if (!sections.empty() && line.rfind("  unicode ", 0) == 0)
      sections.back()["unicode"] = line.substr(10);
  }
  return sections;
}

struct ClassCase
{
  const char* category;
  const char* subcategories;
  const char* cid;
  const char* processorInterface;
};

TEST(Vst3Factory, ListsTheThreeClassesWithTheirIdentity)
{
  const auto run = runHost({"factory", ZYL_VST3_BUNDLE});
  ASSERT_EQ(run.exitCode, 0) << run.output;

  EXPECT_NE(run.output.find("exports GetPluginFactory=yes ModuleEntry=yes ModuleExit=yes InitDll=no ExitDll=no\n"),
            std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("factory vendor=\"Ostrevan\" url=\"\" email=\"\" flags=16\n"), std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("classes 3\n"), std::string::npos);
  EXPECT_NE(run.output.find("class 3 lookup=refused\n"), std::string::npos);

  // M = "Ostr" = 4F737472, P = "ZyPl" = 5A79506C.
  const std::vector<ClassCase> expected = {
    {"Audio Module Class", "Fx|Distortion", "ABCDEF01 9182FAEB 4F737472 5A79506C",
     "0101ABAB ABCDEF01 4F737472 5A79506C=yes"},
    {"Component Controller Class", "Fx|Distortion", "ABCDEF01 1234ABCD 4F737472 5A79506C",
     "0101ABAB ABCDEF01 4F737472 5A79506C=yes (unconnected)"},
    {"Plugin Compatibility Class", "", "ABCDEF01 C0DEF00D 4F737472 5A79506C", nullptr}};

  auto sections = classSections(run.output);
  ASSERT_EQ(sections.size(), expected.size()) << run.output;
  for (size_t i = 0; i < expected.size(); ++i)
  {
    SCOPED_TRACE(expected[i].category);
    auto s = sections[i];
    EXPECT_EQ(s["name"], "\"ZYL Player\"");
    EXPECT_EQ(s["category"], std::string("\"") + expected[i].category + "\"");
    EXPECT_EQ(s["subcategories"], std::string("\"") + expected[i].subcategories + "\"");
    EXPECT_EQ(s["vendor"], "\"Ostrevan\"");
    EXPECT_EQ(s["version"], "\"1.5.1\"");
    EXPECT_EQ(s["sdk"], "\"VST 3.7.8\"");
    EXPECT_EQ(s["cardinality"], "0x7FFFFFFF");
    EXPECT_EQ(s["flags"], "0");
    EXPECT_EQ(s["unicode"], "name=\"ZYL Player\" vendor=\"Ostrevan\" version=\"1.5.1\" sdk=\"VST 3.7.8\"");
    // The four words; bytes 8 to 15 are the characters of M then P.
    const std::string cid = s["cid"];
    EXPECT_EQ(cid.substr(0, 35), expected[i].cid);
    const auto bytes = cid.find("(bytes ");
    ASSERT_NE(bytes, std::string::npos);
    EXPECT_EQ(cid.substr(bytes + 7 + 16, 16), "4F7374725A79506C");
    if (expected[i].processorInterface != nullptr)
    {
      EXPECT_EQ(s["processor-interface"], expected[i].processorInterface);
    }
  }
  EXPECT_EQ(sections[2]["compatibility"], "[]");
}

TEST(Vst3Host, SeesTheParametersAndTheFrameworksBypass)
{
  const auto run = runHost({"params", ZYL_VST3_BUNDLE});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("plugin name=\"ZYL Player\" vendor=\"Ostrevan\" version=\"1.5.1\""), std::string::npos)
    << run.output;
  EXPECT_NE(run.output.find("buses in=2 out=2\n"), std::string::npos);

  const std::vector<std::pair<std::string, std::string>> expected = {
    {"Input", "0.0"},  {"Gate", "-80.0"},    {"Bass", "0.0"},   {"Middle", "0.0"},   {"Treble", "0.0"},
    {"Presence", "0.0"}, {"Output", "0.0"}, {"Cab On", "On"}, {"Tuner On", "Off"}, {"Bypass", "Off"}};
  const std::regex param(R"re(^param (\d+) id=\d+ name="([^"]*)" default=(\S+) .*$)re");
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& line : lines(run.output))
  {
    std::smatch m;
    if (std::regex_match(line, m, param))
      seen.emplace_back(m[2], m[3]);
  }
  EXPECT_EQ(seen, expected) << run.output;
}

struct Levels
{
  double inputRms = 0.0;
  double outputRms = 0.0;
  double outputPeak = 0.0;
};

Levels levelsOf(const std::string& output)
{
  Levels levels;
  const std::regex line(R"(^(input|output) +peak (-?[0-9.]+) dBFS rms (-?[0-9.]+) dBFS$)");
  for (const auto& l : lines(output))
  {
    std::smatch m;
    if (!std::regex_match(l, m, line))
      continue;
    if (m[1] == "input")
      levels.inputRms = std::stod(m[3]);
    else
    {
      levels.outputPeak = std::stod(m[2]);
      levels.outputRms = std::stod(m[3]);
    }
  }
  return levels;
}

class RenderTest : public ::testing::Test
{
protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }

  HostRun render(std::vector<std::string> extra)
  {
    std::vector<std::string> args = {"render", ZYL_VST3_BUNDLE, "--out", path("out.wav"), "--seconds", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runHost(args);
  }

  zyl_test::TempDir dir;
};

struct RenderCase
{
  const char* name;
  std::vector<std::string> options;
  // Output level relative to the input, in dB.
  double gainDb;
  const char* restoredIr;
};

class RenderGainTest : public RenderTest, public ::testing::WithParamInterface<RenderCase>
{
};

// A unit impulse as the cabinet: the engine normalises it to 0.125 (-18.06 dB).
TEST_P(RenderGainTest, RendersAfterRestoringTheState)
{
  zyl_test::writeWav(dir.path() / "unit.wav", {}, {1.0f, 0.0f, 0.0f});
  dir.write("junk.wav", "not audio at all");
  std::vector<std::string> options;
  for (const auto& o : GetParam().options)
    options.push_back(o == "@unit" ? path("unit.wav") : (o == "@junk" ? path("junk.wav") : o));

  const auto run = render(options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string restoredIr = GetParam().restoredIr[0] == '@' ? path(GetParam().restoredIr + 1)
                                                                  : std::string(GetParam().restoredIr);
  // A refused file is shown as "none" and the start of the loader's reason.
  const bool refused = restoredIr.rfind("none (", 0) == 0;
  EXPECT_NE(run.output.find("restored ir=" + restoredIr + (refused ? "" : "\n")), std::string::npos) << run.output;
  const auto levels = levelsOf(run.output);
  EXPECT_NEAR(levels.outputRms - levels.inputRms, GetParam().gainDb, 0.05) << run.output;
  EXPECT_GT(std::filesystem::file_size(path("out.wav")), 2u * 4u * 48000u);
}

INSTANTIATE_TEST_SUITE_P(
  Renders, RenderGainTest,
  ::testing::Values(RenderCase{"Plain", {}, 0.0, "none"},
                    RenderCase{"OutputGain", {"--set", "output=-6"}, -6.0, "none"},
                    RenderCase{"InputGain", {"--set", "input=3.5"}, 3.5, "none"},
                    RenderCase{"Cabinet", {"--ir", "@unit"}, -18.06, "@unit.wav"},
                    RenderCase{"CabinetSwitchedOff", {"--ir", "@unit", "--set", "cabOn=0"}, 0.0, "@unit.wav"},
                    RenderCase{"UndecodableCabinetIsRefused", {"--ir", "@junk"}, 0.0, "none (Could not load impulse response ["}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, ModelThatCannotLoadLeavesTheSignalDryAndIsShownWithItsReason)
{
  dir.write("broken.zyl", "{ not a model");
  const auto run = render({"--model", path("broken.zyl")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("restored model=none (Could not parse .zyl file [" + path("broken.zyl") + "]: "),
            std::string::npos)
    << run.output;
  const auto levels = levelsOf(run.output);
  EXPECT_NEAR(levels.outputRms, levels.inputRms, 0.05);
}

// The example overdrive played through the real plug-in, against the same model
// run in-process on the same input (defaults: gate open for this level, flat
// tone stack, unity gains).
TEST_F(RenderTest, ModelPlaysThroughThePlugin)
{
  const std::string model = ZYL_EXAMPLES_DIR "/overdrive.zyl";
  std::vector<float> input(48000);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
  zyl_test::writeWav(dir.path() / "in.wav", {1, 48000, 32}, input);

  auto reference = zyl::get_dsp(std::filesystem::path(model));
  reference->Reset(48000.0, 512);
  std::vector<double> block(512);
  double sumSquares = 0.0;
  for (size_t start = 0; start < input.size(); start += block.size())
  {
    const int n = static_cast<int>(std::min(block.size(), input.size() - start));
    for (int i = 0; i < n; ++i)
      block[i] = input[start + i];
    double* channel[] = {block.data()};
    reference->process(channel, channel, n);
    for (int i = 0; i < n; ++i)
      sumSquares += block[i] * block[i];
  }
  const double expectedRmsDb = 10.0 * std::log10(sumSquares / static_cast<double>(input.size()));

  const auto run = render({"--model", model, "--in", path("in.wav")});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("restored model=" + model + "\n"), std::string::npos) << run.output;
  const auto levels = levelsOf(run.output);
  EXPECT_NEAR(levels.outputRms, expectedRmsDb, 0.05) << run.output;
  // The overdrive adds gain and clips: louder than the input, peak bounded.
  EXPECT_GT(levels.outputRms, levels.inputRms + 3.0) << run.output;
  EXPECT_LT(levels.outputPeak, 0.0) << run.output;
}

// Models that pass the plug-in's test at load and leave play later. An LSTM
// whose cell grows by 1e-6 a sample whatever the input (the gates' biases
// saturate them, every weight but the head's is zero): its output, 1.25e5
// times the cell, passes 1000 after 8000 samples. Without a declared rate it
// prewarms for one sample, so the load's test and first block end within
// 3000 samples and the model leaves play about 0.1 s into the render.
nlohmann::json growingLstm()
{
  zyl_builders::FileOptions options;
  options.sample_rate.reset();
  return zyl_builders::lstm::growing_cell_model_file(1e-6, 1.25e5, options);
}

// A ConvNet whose output is the input, smoothed over two samples, plus 1e4
// times the part of it above 0.6: silent beyond the test's peak of 0.5 only.
nlohmann::json convnetLoudAbove()
{
  zyl_builders::convnet::Model m;
  m.channels = 2;
  m.dilations = {1};
  m.activation = "ReLU";
  // Both channels' two taps, their biases, then the head's weights and bias.
  return zyl_builders::convnet::model_file(m, {0.5, 0.5, 0.5, 0.5, 10.0, -0.6, 1.0, 1e4, -10.0});
}

struct LeftPlayCase
{
  const char* name;
  std::function<nlohmann::json()> model;
  std::vector<std::string> options;
  bool leavesPlay;
};

class ModelInPlayTest : public RenderTest, public ::testing::WithParamInterface<LeftPlayCase>
{
};

// A render never looks clean when the plug-in took its model out of play.
TEST_P(ModelInPlayTest, RenderEndsWithThePluginsErrorWhenTheModelLeftPlay)
{
  dir.write("amp.zyl", GetParam().model().dump());
  std::vector<std::string> options = {"--model", path("amp.zyl")};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  const auto run = render(options);

  EXPECT_NE(run.output.find("restored model=" + path("amp.zyl") + "\n"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(path("out.wav")));
  const std::string error = "zyl_vst3_host: the model left play during the render: The model was taken out of "
                            "play: its output was not finite or beyond +60 dBFS.\n";
  EXPECT_EQ(run.exitCode, GetParam().leavesPlay ? 3 : 0) << run.output;
  EXPECT_EQ(run.output.find(error) != std::string::npos, GetParam().leavesPlay) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
  Models, ModelInPlayTest,
  ::testing::Values(LeftPlayCase{"LstmWhoseCellGrowsPastTheTest", growingLstm, {}, true},
                    LeftPlayCase{"ConvNetAboveTheTestsLevel", convnetLoudAbove, {"--set", "input=12"}, true},
                    LeftPlayCase{"ConvNetAtTheTestsLevel", convnetLoudAbove, {}, false}),
  [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, UnknownParameterIsAUsageError)
{
  const auto run = render({"--set", "volume=3"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.output.find("the plug-in has no parameter \"volume\""), std::string::npos) << run.output;
}

TEST_F(RenderTest, GuitarSignalPeaksAtMinusSixDecibels)
{
  const auto run = runHost({"signal", "--out", path("guitar.wav"), "--seconds", "1"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("signal peak -6.00 dBFS"), std::string::npos) << run.output;
  EXPECT_GT(std::filesystem::file_size(path("guitar.wav")), 4u * 48000u);
}

} // namespace
