#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "builders/linear.h"
#include "model/get_dsp.h"
#include "model/zyl_file.h"
#include "support/alloc_counter.h"
#include "support/composite_models.h"
#include "support/error_text.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "support/wav_file.h"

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
    // Tokens at and past their bound; a number with every digit of a double is far inside it.
    {"longest_string", "{" + all + ", \"text\": \"" + std::string(zyl::kMaxJsonTokenBytes, 'a') + "\"}", ""},
    {"string_past_its_bound", "{" + all + ", \"text\": \"" + std::string(zyl::kMaxJsonTokenBytes + 1, 'a') + "\"}",
     "Could not parse .zyl file [%]: JSON string is longer than 1048576 bytes"},
    {"number_with_every_digit", "{" + all + ", \"n\": -0." + std::string(1074, '7') + "}", ""},
    {"number_past_its_bound", "{" + all + ", \"n\": 0." + std::string(zyl::kMaxJsonTokenBytes - 1, '7') + "}",
     "Could not parse .zyl file [%]: JSON number is longer than 1048576 bytes"},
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
      expected = "Could not validate .zyl file [" + p + "]: file is " + std::to_string(zyl::kMaxModelFileBytes + 1) +
                 " bytes, larger than the limit of " + std::to_string(zyl::kMaxModelFileBytes) + " bytes.";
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
  EXPECT_NO_THROW(zyl::parse_json_value(std::string(depth, '[') + std::string(depth, ']')));
  EXPECT_THROW(zyl::parse_json_value("{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"),
               zyl::JsonNestingError);
}

// The items, comma-separated, in an array.
std::string array_of(const std::string& item, std::size_t count)
{
  std::string text = "[";
  text.reserve(count * (item.size() + 1) + 2);
  for (std::size_t i = 0; i < count; ++i)
    text.append(i == 0 ? "" : ",").append(item);
  return text + "]";
}

// An object of count members with distinct keys, each holding the value.
std::string object_of(const std::string& value, std::size_t count)
{
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i)
    text.append(i == 0 ? "\"" : ",\"").append(std::to_string(i)).append("\":").append(value);
  return text + "}";
}

struct CountCase
{
  const char* name;
  std::string (*document)(std::size_t count); // a document of count + 1 values or nodes
  bool nodes;                                 // bounded by the node count, not the value count
};

const CountCase kCountCases[] = {
  {"numbers", [](std::size_t n) { return array_of("0", n); }, false},
  {"nulls_and_booleans", [](std::size_t n) { return array_of("null,true", n / 2); }, false},
  {"empty_arrays", [](std::size_t n) { return array_of("[]", n); }, true},
  {"empty_objects", [](std::size_t n) { return array_of("{}", n); }, true},
  {"empty_strings", [](std::size_t n) { return array_of("\"\"", n); }, true},
  // Each member is a key and its value.
  {"keys", [](std::size_t n) { return object_of("0", n); }, true},
};

std::string size_reason(const CountCase& c, std::size_t bound)
{
  return "JSON document holds more than " + std::to_string(bound) +
         (c.nodes ? " arrays, objects, strings and keys" : " values");
}

std::string size_error(const CountCase& c, std::size_t count, const zyl::JsonBounds& bounds)
{
  try
  {
    zyl::parse_json_value(c.document(count), bounds);
  }
  catch (const zyl::JsonSizeError& e)
  {
    return e.what();
  }
  return "<no error>";
}

// Each document of count + 1 values or nodes fits bounds of exactly that and
// is refused, with the bound, by one less.
TEST(ParseJsonValue, DocumentsAreBoundedByTheirCountsOfValuesAndNodes)
{
  const std::size_t count = 1000;
  for (const auto& c : kCountCases)
  {
    SCOPED_TRACE(c.name);
    zyl::JsonBounds bounds;
    (c.nodes ? bounds.nodes : bounds.values) = count + 1;
    EXPECT_EQ(size_error(c, count, bounds), "<no error>");
    (c.nodes ? bounds.nodes : bounds.values) = count;
    EXPECT_EQ(size_error(c, count, bounds), size_reason(c, count));
  }
}

// A model file of many small values, the JSON library's document of which
// would take some 20 times its size: refused with its bound once the document
// reaches it, through the file's validation and, where a nested model holds
// them, the loader. The memory the refused document took is shown by its
// blocks: one a node at most, all given back.
TEST(ValidateZylFile, DocumentsOfManySmallValuesAreRefusedAtTheirBound)
{
  TempDir dir;
  const std::string model = R"("version": "0.7.0", "architecture": "Linear", "weights": [1.0], "sample_rate": 48000,
    "config": {"receptive_field": 1, "bias": false})";
  for (const auto& c : kCountCases)
  {
    // One of the value cases: each parses eight million values.
    if (!c.nodes && &c != &kCountCases[0])
      continue;
    SCOPED_TRACE(c.name);
    const std::size_t bound = c.nodes ? zyl::kMaxJsonNodes : zyl::kMaxJsonValues;
    const std::string flood = c.document(bound);
    const auto file = dir.write("file.zyl", "{" + model + ", \"ignored\": " + flood + "}");
    const long live = zyl_test::live_allocations();
    {
      zyl_test::ScopedAllocationCounter counter;
      EXPECT_EQ(validationMessage(file),
                "Could not parse .zyl file [" + file.string() + "]: " + size_reason(c, bound));
      // Besides the nodes: the file's bytes, the parser's, each array's growth, the message.
      if (zyl_test::allocation_counting_available())
      {
        EXPECT_LE(counter.count(), static_cast<long>(c.nodes ? bound : 0) + 256);
      }
    }
    EXPECT_EQ(zyl_test::live_allocations(), live);

    const auto chain = dir.write("chain.zyl", R"({"version": "0.7.0", "architecture": "Sequential", "weights": [],
      "config": {"models": [{)" + model + ", \"ignored\": " + flood + "}]}}");
    EXPECT_EQ(zyl_test::error_of([&] { zyl::get_dsp(chain); }),
              "Could not parse .zyl file [" + chain.string() + "]: " + size_reason(c, bound));
  }
}

// Strings (keys included) and numbers are followed as the lexer reads them:
// refused at the byte past their bound, however the document goes on, and
// only within the document's value.
TEST(ParseJsonValue, StringsAndNumbersAreBoundedByTheirLength)
{
  zyl::JsonBounds bounds;
  bounds.token_bytes = 8;
  const std::string string_error = "JSON string is longer than 8 bytes";
  const std::string number_error = "JSON number is longer than 8 bytes";
  const struct
  {
    const char* text;
    std::string error; // "" when accepted
  } cases[] = {
    {R"(["abcdefgh", 12345678, -1.5e+30, {"abcdefgh": true}, false])", ""},
    {R"(["abcdefghi"])", string_error},
    {R"({"abcdefghi": 1})", string_error},
    {R"([123456789])", number_error},
    {R"([-0.0000001])", number_error},
    {R"([1.5e+0001])", number_error},
    // An escaped quote does not end the string; escapes count as written.
    {R"(["\"abcdef"])", ""},
    {R"(["\"abcdefg"])", string_error},
    {R"(["\u00e9cd", "\u00e9cde"])", string_error},
    // Each token counts alone.
    {R"([12345678,12345678,"12345678",12345678])", ""},
    {R"("abcdefghijklmnop)", string_error},
    {R"({} "abcdefghijklmnop" 1234567890123)", ""},
    // The file's own errors before a long token are the library's.
    {R"([1,,"abcdefghijklmnop"])", "parse error"},
    {R"([1e999, 1234567890123])", "number overflow"},
    {R"([1, 1e9999])", "number overflow"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::string error;
    try
    {
      zyl::parse_json_value(c.text, bounds);
    }
    catch (const zyl::JsonTokenError& e)
    {
      error = e.what();
    }
    catch (const nlohmann::json::parse_error&)
    {
      error = "parse error";
    }
    catch (const nlohmann::json::out_of_range&)
    {
      error = "number overflow";
    }
    EXPECT_EQ(error, c.error);
  }
  // Long tokens, wherever they sit: a number, a string and a key at the bound
  // and one byte past it, each after 0 to 40 bytes of other text.
  bounds.token_bytes = 40;
  for (std::size_t offset = 0; offset <= 40; ++offset)
    for (std::size_t length : {40, 41})
    {
      const std::string pad = "[" + std::string(offset, ' ');
      const std::string longest = "0." + std::string(length - 2, '5');
      const std::string text = std::string(length, 'a');
      const bool refused = length > bounds.token_bytes;
      for (const auto& [document, message] :
           {std::pair{pad + longest + "]", "JSON number is longer than 40 bytes"},
            std::pair{pad + "\"" + text + "\"]", "JSON string is longer than 40 bytes"},
            std::pair{pad + "{\"" + text + "\": 1}]", "JSON string is longer than 40 bytes"},
            std::pair{pad + "1, \"\\\"" + text.substr(2) + "\", 2]", "JSON string is longer than 40 bytes"}})
      {
        SCOPED_TRACE(document);
        std::string error;
        try
        {
          zyl::parse_json_value(document, bounds);
        }
        catch (const zyl::JsonTokenError& e)
        {
          error = e.what();
        }
        EXPECT_EQ(error, refused ? message : "");
      }
    }
}

// The library's destructor gathers a container's descendants on a heap stack
// of its own; released instead, a parsed document allocates nothing on its way
// out.
TEST(ReleaseJson, EmptiesAParsedDocumentWithoutAllocating)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocations are not counted under the sanitizers";
  const std::size_t depth = zyl::kMaxJsonNestingDepth - 2;
  auto document = zyl::parse_json_value("{\"a\": [" + array_of(object_of("[1, \"x\", {}]", 50), 50) + ", " +
                                        std::string(depth, '[') + std::string(depth, ']') + "]}");
  zyl_test::ScopedAllocationCounter counter;
  zyl::release_json(document);
  EXPECT_EQ(counter.count(), 0);
  EXPECT_TRUE(document.is_object());
  EXPECT_TRUE(document.empty());
}

// Exits with 0 when the parse, with 16 MB of address space left, throws
// std::bad_alloc, and 1 when it does not.
[[noreturn]] void parse_with_little_memory_left(const std::string& text)
{
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const auto mapped = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  const rlimit limit{mapped + (rlim_t{16} << 20), RLIM_INFINITY};
  ::setrlimit(RLIMIT_AS, &limit);
  try
  {
    zyl::parse_json_value(text);
  }
  catch (const std::bad_alloc&)
  {
    std::_Exit(0);
  }
  std::_Exit(1);
}

// Under an address limit a little above what the process maps, a document
// within its bounds outgrows the memory left while it is built. The exception
// leaves the parse as an exception, not through a destructor that needs
// memory to tear the half-built document down (which would end the process).
TEST(ParseJsonValue, RunningOutOfMemoryWhileBuildingThrowsBadAlloc)
{
  // Also false under the sanitizers, whose shadow memory an address limit refuses.
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "not under the sanitizers";
  const std::string text = "{\"a\": " + kCountCases[2].document(zyl::kMaxJsonNodes - 2) + "}";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(parse_with_little_memory_left(text), ::testing::ExitedWithCode(0), "");
}

// Loads of small files, each with its nth allocation failing, for every n the
// load makes: each loads or throws. None may end the process, as a JSON value
// that the library's destructor tears down would when that needs memory.
TEST(GetDsp, EveryFailedAllocationOfALoadLoadsOrThrows)
{
  if (!zyl_test::allocation_counting_available())
    GTEST_SKIP() << "allocations are not counted under the sanitizers";
  using nlohmann::json;
  TempDir dir;
  zyl_builders::linear::Model two_taps;
  two_taps.receptive_field = 2;
  const json linear = zyl_builders::linear::model_file(two_taps, 1);
  auto conditioned_spec = zyl_test::small_wavenet(1).spec;
  conditioned_spec.condition = std::make_shared<zyl_test::ref::ModelSpec>(zyl_test::small_wavenet(2).spec);
  const json conditioned = zyl_test::ref::Model(conditioned_spec, 3).model_json();
  json slimmable = conditioned;
  slimmable["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"}};

  const struct
  {
    const char* name;
    std::filesystem::path path;
  } cases[] = {
    {"example overdrive", std::filesystem::path(ZYL_SOURCE_DIR) / "examples" / "overdrive.zyl"},
    {"WAV model", dir.write("ir.wav", zyl_test::wavBytes({}, {0.5f, -0.25f, 0.125f}))},
    {"chain", dir.write("chain.zyl", zyl_test::sequential_json({zyl_test::small_wavenet(4).model_json(), linear},
                                                               48000.0).dump())},
    {"container", dir.write("container.zyl",
                            zyl_test::container_json({{0.5, linear}, {1.0, zyl_test::sequential_json({linear})}})
                              .dump())},
    {"condition model", dir.write("conditioned.zyl", conditioned.dump())},
    {"slimmable with a condition model", dir.write("slimmable.zyl", slimmable.dump())},
    // The parser replaces the first value of a repeated key.
    {"repeated key", dir.write("repeated.zyl", R"({"config": {"a": [1, [2, {"b": 3}]]}, "version": "0.7.0",
      "architecture": "Linear", "config": {"receptive_field": 2, "bias": false}, "weights": [0.5, 0.25]})")},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    long allocations = 0;
    {
      zyl_test::ScopedAllocationCounter counter;
      zyl::get_dsp(c.path);
      allocations = counter.count();
    }
    ASSERT_GT(allocations, 0);
    long thrown = 0;
    for (long n = 1; n <= allocations; ++n)
    {
      try
      {
        const zyl_test::ScopedAllocationFailure failure(n);
        zyl::get_dsp(c.path);
      }
      catch (const std::exception&)
      {
        ++thrown;
      }
    }
    EXPECT_GT(thrown, 0);
  }
}

TEST(ZylFileValidationError, IsARuntimeError)
{
  const zyl::ZylFileValidationError e("text");
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), "text");
}

} // namespace
