// A refusal quotes at most an excerpt of what the file holds: a file whose
// architecture, version, number or token is a megabyte long is refused with a
// message of a few hundred bytes that keeps the usual text around the
// excerpt, and short values are quoted whole.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "builders/linear.h"
#include "builders/wavenet.h"
#include "model/get_dsp.h"
#include "model/message_excerpt.h"
#include "model/model_limits.h"
#include "support/error_text.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

namespace
{
using json = nlohmann::json;

// The longest values a file may hold, less room for what the cases put
// around them in one string or number.
constexpr std::size_t kLong = zyl::kMaxJsonTokenBytes - 16;

// Room for every message's own text around the path and one excerpt.
constexpr std::size_t kMessageRoom = 400;

std::string cut(const std::string& value)
{
  return value.substr(0, zyl::kMaxExcerptBytes) + "... (" + std::to_string(value.size()) + " bytes)";
}

TEST(MessageExcerpt, ShortTextIsUnchangedAndLongTextCutAtACharacter)
{
  const std::string e_acute = "\xC3\xA9"; // two bytes
  const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes
  const struct
  {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
    {"empty", "", ""},
    {"short", "WaveNet", "WaveNet"},
    {"at_the_limit", std::string(64, 'a'), std::string(64, 'a')},
    {"control_bytes_kept", "0.7.0\n\x1B[31m\r\x07", "0.7.0\n\x1B[31m\r\x07"},
    // A message is read as a C string: what follows a NUL would be lost unmarked.
    {"nul", std::string("0.7.0\n\0x", 8), "0.7.0\n... (8 bytes)"},
    {"nul_first", std::string("\0abc", 4), "... (4 bytes)"},
    {"nul_after_the_limit", std::string(65, 'a') + '\0', std::string(64, 'a') + "... (66 bytes)"},
    {"one_over", std::string(65, 'a'), std::string(64, 'a') + "... (65 bytes)"},
    {"two_byte_character_across_the_cut", std::string(63, 'a') + e_acute + "b",
     std::string(63, 'a') + "... (66 bytes)"},
    {"two_byte_character_before_the_cut", std::string(62, 'a') + e_acute + "bc",
     std::string(62, 'a') + e_acute + "... (66 bytes)"},
    {"four_byte_character_across_the_cut", std::string(61, 'a') + clef + "b",
     std::string(61, 'a') + "... (66 bytes)"},
    {"megabyte", std::string(kLong, 'x'), std::string(64, 'x') + "... (" + std::to_string(kLong) + " bytes)"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyl::excerpt(c.text), c.expected);
  }
  EXPECT_EQ(zyl::excerpt("abcdef", 3), "abc... (6 bytes)");
}

// Bytes that are not UTF-8 (a parse error quotes the file's own) are shown as
// U+FFFD, one for each maximal subpart, whether the text is cut or not; the
// cut backs off only a well-formed character.
TEST(MessageExcerpt, IllFormedUtf8IsReplacedAndNeverCut)
{
  for (const auto& c : zyl_test::illFormedTexts())
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyl::is_well_formed_utf8(c.text), c.text == c.shown);
    EXPECT_EQ(zyl::well_formed_utf8(c.text), c.shown);
    EXPECT_EQ(zyl::excerpt(c.text), c.shown);
    const std::string cut = zyl::excerpt(std::string(60, 'a') + c.text + std::string(64, 'z'));
    EXPECT_TRUE(zyl::is_well_formed_utf8(cut)) << cut;
    EXPECT_EQ(cut.substr(0, 60), std::string(60, 'a'));
  }
  const std::string& r = zyl_test::kReplacement;
  const std::string a63(63, 'a');
  const struct
  {
    const char* name;
    std::string text;
    std::string expected;
  } cuts[] = {
    {"continuation_bytes_at_the_cut", a63 + "\x80\x80", a63 + r + "... (65 bytes)"},
    {"cut_sequence_across_the_cut", a63 + "\xE2\x82" + "b", a63 + r + "... (66 bytes)"},
    {"lead_before_the_cut", a63 + "\xF0" + "bc", a63 + r + "... (66 bytes)"},
    {"well_formed_character_across_the_cut", a63 + "\xE2\x82\xAC", a63 + "... (66 bytes)"},
    {"nul_after_ill_formed_bytes", std::string("\xC0\0x", 3), r + "... (3 bytes)"},
    {"megabyte_of_ill_formed_bytes", std::string(kLong, '\xFF'),
     [&] {
       std::string shown;
       for (int i = 0; i < 64; ++i)
         shown += r;
       return shown;
     }() + "... (" + std::to_string(kLong) + " bytes)"},
  };
  for (const auto& c : cuts)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyl::excerpt(c.text), c.expected);
  }
}

std::string libraryParseError(const std::string& document)
{
  try
  {
    [[maybe_unused]] const json parsed = json::parse(document);
  }
  catch (const json::exception& e)
  {
    return e.what();
  }
  return "(parsed)";
}

// The library's own texts for short documents come back byte for byte; a long
// token is cut with what follows it kept.
TEST(MessageExcerpt, LibraryErrorsKeepTheirTextAroundTheToken)
{
  for (const std::string document :
       {"", "{", "{,}", "[1, 2", "nul", "{\"a\" 1}", "{\"a\x01\"}", "1e999", "[-1e400]", "{\"k\": tru}"})
  {
    SCOPED_TRACE(document);
    const std::string text = libraryParseError(document);
    EXPECT_EQ(zyl::json_error_excerpt(text), text);
  }
  // The token the parser stopped in is the file's own bytes.
  for (const auto& file : zyl_test::illFormedModelFiles())
  {
    SCOPED_TRACE(file.name);
    const std::string text = zyl::json_error_excerpt(libraryParseError(file.contents));
    EXPECT_TRUE(zyl::is_well_formed_utf8(text)) << text;
    ASSERT_GE(text.size(), file.end.size());
    EXPECT_EQ(text.substr(text.size() - file.end.size()), file.end);
  }

  const std::string k(kLong, 'k');
  const std::string zeros(kLong, '0');
  const struct
  {
    const char* name;
    std::string document;
    std::string end; // of the excerpted text
  } cases[] = {
    {"string_value", "[\"" + k + "\x01\"]", "; last read: '" + cut("\"" + k + "<U+0001>") + "'"},
    {"object_key", "{\"" + k + "\x01\"}", "; last read: '" + cut("\"" + k + "<U+0001>") + "'; expected string literal"},
    {"number", "[1." + zeros + "e]", "; last read: '" + cut("1." + zeros + "e]") + "'"},
    {"number_overflow", "[1" + zeros + "]", "number overflow parsing '" + cut("1" + zeros) + "'"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string text = zyl::json_error_excerpt(libraryParseError(c.document));
    EXPECT_LT(text.size(), kMessageRoom);
    ASSERT_GE(text.size(), c.end.size());
    EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end);
  }
}

// A WaveNet file whose first layer array's config the edit changes.
std::string wavenetWith(const std::function<void(json& layer)>& edit)
{
  json file = zyl_builders::wavenet::model_file(zyl_builders::wavenet::Model{}, 1u);
  edit(file["config"]["layers"][0]);
  return file.dump();
}

std::string linearWith(const std::function<void(json& file)>& edit)
{
  zyl_builders::linear::Model model;
  json file = zyl_builders::linear::model_file(model, 1u);
  edit(file);
  return file.dump();
}

// Every site that quotes a file's value, through the file road: each message
// is bounded, keeps its text around the excerpt, and names the file where it
// does.
TEST(MessageExcerpt, RefusalsOfFilesWithLongValuesQuoteAnExcerpt)
{
  const std::string x(kLong, 'x');
  const std::string nines(kLong, '9');
  const std::string zeros(kLong, '0');
  const struct
  {
    const char* name;
    std::string contents;
    std::string expected; // % stands for the path
  } cases[] = {
    {"architecture", linearWith([&](json& f) { f["architecture"] = x; }),
     "No config parser registered for architecture: " + cut(x)},
    {"version", linearWith([&](json& f) { f["version"] = "0.7.0" + x; }),
     "Model config is an unsupported version " + cut("0.7.0" + x) + "."},
    {"version_out_of_range", linearWith([&](json& f) { f["version"] = "0." + nines + ".0"; }),
     "Version string out of range: " + cut("0." + nines + ".0")},
    {"activation", wavenetWith([&](json& layer) { layer["activation"] = x; }), "Unknown activation type: " + cut(x)},
    {"activation_object", wavenetWith([&](json& layer) { layer["activation"] = {{"type", x}}; }),
     "Unknown activation type: " + cut(x)},
    {"gating_mode", wavenetWith([&](json& layer) { layer["gating_mode"] = x; }), "Invalid gating_mode: " + cut(x)},
    {"slimmable_method", wavenetWith([&](json& layer) { layer["slimmable"] = {{"method", x}}; }),
     "SlimmableWavenet: unsupported slimmable method '" + cut(x) + "'"},
    {"linear_implementation", linearWith([&](json& f) { f["config"]["implementation"] = x; }),
     "Unsupported Linear implementation: " + cut(x)},
    {"architecture_with_nul", linearWith([&](json& f) { f["architecture"] = std::string("Red\0Amp", 7); }),
     "No config parser registered for architecture: Red... (7 bytes)"},
    {"activation_with_nul", wavenetWith([&](json& layer) { layer["activation"] = std::string("Tanh\0", 5); }),
     "Unknown activation type: Tanh... (5 bytes)"},
    {"number_text", R"({"version": "0.7.0", "weights": [1)" + zeros + "]}",
     "[json.exception.out_of_range.406] number overflow parsing '" + cut("1" + zeros) + "'"},
  };
  zyl_test::TempDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(std::string(c.name) + ".zyl", c.contents);
    const std::string message = zyl_test::error_of([&] { zyl::get_dsp(path); });
    EXPECT_LT(message.size(), kMessageRoom);
    EXPECT_EQ(message, c.expected);
  }
}

TEST(MessageExcerpt, ParseErrorsQuoteAnExcerptOfTheToken)
{
  const std::string x(kLong, 'x');
  const struct
  {
    const char* name;
    std::string contents;
    std::string end;
  } cases[] = {
    {"string", "{\"version\": \"" + x + "\x01\"}", cut("\"" + x + "<U+0001>") + "'"},
    {"key", "{\"" + x + "\x01\": 1}", cut("\"" + x + "<U+0001>") + "'; expected string literal"},
    {"number", "{\"weights\": [1." + std::string(kLong, '0') + "e]}", cut("1." + std::string(kLong, '0') + "e]") + "'"},
  };
  zyl_test::TempDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(std::string(c.name) + ".zyl", c.contents);
    const std::string start = "Could not parse .zyl file [" + path.string() + "]: [json.exception.parse_error.101] ";
    const std::string message = zyl_test::error_of([&] { zyl::get_dsp(path); });
    EXPECT_LT(message.size(), path.string().size() + kMessageRoom);
    EXPECT_EQ(message.substr(0, start.size()), start);
    ASSERT_GE(message.size(), c.end.size());
    EXPECT_EQ(message.substr(message.size() - c.end.size()), c.end);
  }
}

// The small files whose parse error quoted bytes that are not UTF-8: each
// message names the file and is well-formed.
TEST(MessageExcerpt, ParseErrorsOfFilesThatAreNotUtf8AreWellFormed)
{
  zyl_test::TempDir dir;
  int index = 0;
  for (const auto& file : zyl_test::illFormedModelFiles())
  {
    SCOPED_TRACE(file.name);
    const auto path = dir.write("ill-formed-" + std::to_string(index++) + ".zyl", file.contents);
    const std::string message = zyl_test::error_of([&] { zyl::get_dsp(path); });
    EXPECT_TRUE(zyl::is_well_formed_utf8(message)) << message;
    const std::string start = "Could not parse .zyl file [" + path.string() + "]: [json.exception.parse_error.101] ";
    EXPECT_EQ(message.substr(0, start.size()), start);
    ASSERT_GE(message.size(), file.end.size());
    EXPECT_EQ(message.substr(message.size() - file.end.size()), file.end);
  }
}

// A long patch of a 0.7 version (zeros read as 0.7.1) is read with a warning
// of bounded length.
TEST(MessageExcerpt, PartialSupportWarningQuotesAnExcerpt)
{
  const std::string version = "0.7." + std::string(kLong, '0') + "1";
  zyl_test::TempDir dir;
  const auto path = dir.write("partial.zyl", linearWith([&](json& f) { f["version"] = version; }));
  zyl_test::CerrCapture cerr;
  EXPECT_NE(zyl::get_dsp(path), nullptr);
  const std::string line =
    "Model config is a partially-supported version " + cut(version) + ". Continuing with partial support.\n";
  EXPECT_EQ(cerr.text(), line + line);
}

TEST(MessageExcerpt, VersionParseErrorsQuoteAnExcerpt)
{
  const std::string x(kLong, 'x');
  EXPECT_EQ(zyl_test::error_of([&] { zyl::ParseVersion(x); }), "Invalid version string: " + cut(x));
  EXPECT_EQ(zyl_test::error_of([&] { zyl::ParseVersion("1.-2.3" + x); }),
            "Negative version component: " + cut("1.-2.3" + x));
}

} // namespace
