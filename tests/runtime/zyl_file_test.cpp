#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "model/get_dsp.h"
#include "model/zyl_file.h"
#include "support/error_text.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

namespace
{
using zyl::ZylFileValidationError;
using zyl_test::TempDir;

std::string validationMessage(const std::filesystem::path& path)
{
  try
  {
    zyl::validate_zyl_file(path);
  }
  catch (const ZylFileValidationError& e)
  {
    return e.what();
  }
  return "<no error>";
}

struct ContentCase
{
  const char* name;
  std::string contents;
  std::string expected; // "" when the file must be accepted; the text after "[P]: " otherwise
};

TEST(ValidateZylFile, ContentCasesGiveTheirMessagesInCheckOrder)
{
  const std::string all = R"("version": "0.7.0", "architecture": "X", "config": {}, "weights": [])";
  const ContentCase cases[] = {
    {"accepted", "{" + all + "}", ""},
    {"text_after_object_ignored", "{" + all + "} trailing garbage {", ""},
    {"root_array", "[1, 2]", "Invalid .zyl file [%]: root JSON value must be an object."},
    {"root_number", "42", "Invalid .zyl file [%]: root JSON value must be an object."},
    {"empty_object", "{}", "Invalid .zyl file [%]: missing required key \"version\"."},
    {"missing_architecture", R"({"weights": [], "config": {}, "version": "0.7.0"})",
     "Invalid .zyl file [%]: missing required key \"architecture\"."},
    {"missing_config_other_order", R"({"weights": [], "architecture": "X", "version": "0.7.0"})",
     "Invalid .zyl file [%]: missing required key \"config\"."},
    {"missing_weights", R"({"config": 1, "architecture": "X", "version": "0.7.0"})",
     "Invalid .zyl file [%]: missing required key \"weights\"."},
    {"version_kind_not_checked", R"({"version": 7, "architecture": 1, "config": 1, "weights": 1})", ""},
  };
  TempDir dir;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto path = dir.write(std::string(c.name) + ".zyl", c.contents);
    std::string expected = c.expected;
    if (expected.empty())
    {
      EXPECT_NO_THROW(zyl::validate_zyl_file(path));
      continue;
    }
    expected.replace(expected.find('%'), 1, path.string());
    EXPECT_EQ(validationMessage(path), expected);
  }
}

TEST(ValidateZylFile, ParseErrorsAreWrappedWithTheLibraryText)
{
  TempDir dir;
  for (const std::string contents : {"", "{\"version\": ", "{,}"})
  {
    SCOPED_TRACE(contents);
    const auto path = dir.write("broken.zyl", contents);
    std::string libraryText;
    try
    {
      std::istringstream in(contents);
      nlohmann::json j;
      in >> j;
    }
    catch (const nlohmann::json::parse_error& e)
    {
      libraryText = e.what();
    }
    ASSERT_FALSE(libraryText.empty());
    EXPECT_EQ(validationMessage(path), "Could not parse .zyl file [" + path.string() + "]: " + libraryText);
  }
}

TEST(ValidateZylFile, NumberOverflowIsNotWrapped)
{
  TempDir dir;
  const auto path = dir.write("overflow.zyl", R"({"version": "0.7.0", "weights": [1e999]})");
  EXPECT_THROW(zyl::validate_zyl_file(path), nlohmann::json::out_of_range);
}

TEST(ValidateZylFile, PathsThatAreNotReadableFiles)
{
  TempDir dir;
  const auto missing = dir.path() / "missing.zyl";
  EXPECT_EQ(validationMessage(missing), "Could not validate .zyl file [" + missing.string() + "]: file does not exist.");

  const auto folder = dir.path() / "folder.zyl";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(validationMessage(folder), "Could not validate .zyl file [" + folder.string() + "]: file could not be read.");

  // Opening a FIFO for reading would block until a writer appears.
  const auto fifo = dir.path() / "fifo.zyl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(validationMessage(fifo), "Could not validate .zyl file [" + fifo.string() + "]: file could not be read.");
}

// Through the model-file road and the loader alike: each refused at once with
// its reason, a kernel file decoded from what it really reads.
TEST(ValidateZylFile, HostileFilesAreRefusedAtOnce)
{
  TempDir dir;
  for (const auto& hostile : zyl_test::hostileFiles(dir, ".zyl", zyl::kMaxModelFileBytes))
  {
    SCOPED_TRACE(hostile.name);
    const std::string p = hostile.path.string();
    std::string expected = "Could not validate .zyl file [" + p + "]: file could not be read.";
    if (hostile.error == zyl::FileReadError::too_large)
      expected = "Could not validate .zyl file [" + p + "]: file is 268435457 bytes, larger than the limit of " +
                 "268435456 bytes.";
    else if (hostile.error == zyl::FileReadError::would_block)
      expected = "Could not validate .zyl file [" + p + "]: file could not be read without waiting.";
    else if (hostile.error == zyl::FileReadError::empty)
      expected = "Could not parse .zyl file [" + p + "]: " + zyl_test::emptyJsonError();
    else if (hostile.error == zyl::FileReadError::none) // "0-7\n": a number
      expected = "Invalid .zyl file [" + p + "]: root JSON value must be an object.";
    zyl_test::mustReturnWithin(10.0, hostile.name.c_str(),
                               [&]
                               {
                                 EXPECT_EQ(validationMessage(hostile.path), expected);
                                 EXPECT_EQ(zyl_test::error_of([&] { zyl::get_dsp(hostile.path); }), expected);
                               });
  }
}

TEST(ValidateZylFile, RelativePathIsReportedAsGiven)
{
  const std::filesystem::path relative = "no/such/dir/model.zyl";
  EXPECT_EQ(validationMessage(relative), "Could not validate .zyl file [no/such/dir/model.zyl]: file does not exist.");
}

TEST(ValidateZylFile, DeepNestingFailsWithAClearError)
{
  TempDir dir;
  const std::size_t depth = 200000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  const auto path = dir.write("deep.zyl", R"({"version": "0.7.0", "architecture": "X", "weights": [], "config": )" + nested + "}");
  EXPECT_EQ(validationMessage(path), "Could not parse .zyl file [" + path.string() + "]: JSON nesting is deeper than 64 levels");
}

TEST(ParseJsonValue, AcceptsNestingUpToTheLimit)
{
  const std::size_t depth = zyl::kMaxJsonNestingDepth;
  std::istringstream ok(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_NO_THROW(zyl::parse_json_value(ok));
  std::istringstream deep("{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}");
  EXPECT_THROW(zyl::parse_json_value(deep), zyl::JsonNestingError);
}

TEST(ZylFileValidationError, IsARuntimeError)
{
  const zyl::ZylFileValidationError e("text");
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), "text");
}

} // namespace
