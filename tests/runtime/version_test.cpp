/*
 * Tests the configuration version policy: is_version_supported rates a string as fully, partially
 * or not supported, verify_config_version turns that rating into silence, a warning on standard
 * error or an exception, and ParseVersion splits a string by stoi's rules. The expected ratings
 * put 0.5.0 up to 0.7.0 in full support and later 0.7 patches in partial support. A registered
 * checker may lift a rating but not lower one, and the last test leaves its checker registered.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/get_dsp.h"
#include "support/temp_dir.h"

namespace
{
using zyl::VersionSupport;

struct SupportCase
{
  std::string version;
  VersionSupport expected;
};

TEST(VersionPolicy, RatesVersionsAgainstTheSupportedRange)
{
  // Only three runs of digits joined by dots count, compared as numbers, so leading zeros pass;
  // any sign, space, suffix, extra part or missing part is unsupported.
  const SupportCase cases[] = {
    {"0.5.0", zyl::FullySupported},   {"0.6.12", zyl::FullySupported},  {"0.7.0", zyl::FullySupported},
    {"00.07.00", zyl::FullySupported}, {"0.5.99", zyl::FullySupported}, {"0.7.1", zyl::PartiallySupported},
    {"0.7.25", zyl::PartiallySupported}, {"0.4.9", zyl::Unsupported},   {"0.8.0", zyl::Unsupported},
    {"1.0.0", zyl::Unsupported},       {"1.7.0", zyl::Unsupported},     {"1.5.0", zyl::Unsupported},
    // Pattern misses.
    {"0.7", zyl::Unsupported},         {"v0.7.0", zyl::Unsupported},    {" 0.7.0", zyl::Unsupported},
    {"0.7.0-beta", zyl::Unsupported},  {"0.7.0\n", zyl::Unsupported},   {"", zyl::Unsupported},
    {"0..7.0", zyl::Unsupported},      {"0.7.0.1", zyl::Unsupported},   {"+0.7.0", zyl::Unsupported},
    {"0.7.a", zyl::Unsupported},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(zyl::is_version_supported(c.version), c.expected);
  }
}

TEST(VersionPolicy, VerifyThrowsWarnsOrStaysSilent)
{
  {
    zyl_test::CerrCapture cerr;
    EXPECT_NO_THROW(zyl::verify_config_version("0.7.0"));
    EXPECT_EQ(cerr.text(), "");
  }
  {
    zyl_test::CerrCapture cerr;
    EXPECT_NO_THROW(zyl::verify_config_version("0.7.3"));
    EXPECT_EQ(cerr.text(), "Model config is a partially-supported version 0.7.3. Continuing with partial support.\n");
  }
  // Each unsupported string is thrown back inside the message, newline included.
  for (const std::string v : {"0.8.0", "v0.7.0", " 0.7.0", "0.7.0\n"})
  {
    try
    {
      zyl::verify_config_version(v);
      ADD_FAILURE() << "no error for " << v;
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_EQ(std::string(e.what()), "Model config is an unsupported version " + v + ".");
    }
  }
}

TEST(VersionPolicy, MatchingVersionTooLargeForAnIntIsOutOfRange)
{
  try
  {
    // The string matches the pattern, but the minor part overflows int, so an out_of_range naming
    // the string escapes instead of the unsupported error.
    zyl::verify_config_version("0.99999999999.0");
    FAIL();
  }
  catch (const std::out_of_range& e)
  {
    EXPECT_STREQ(e.what(), "Version string out of range: 0.99999999999.0");
  }
}

TEST(VersionPolicy, HugeVersionStringsAreRatedWithoutDeepRecursion)
{
  // A regex engine that recurses per character overflows the stack on these.
  const std::string digits(200000, '7');
  // Without dots, or with a trailing letter, the pattern fails before any conversion; 100000 zeros
  // still read as 0, while a matching 200000-digit patch overflows.
  EXPECT_EQ(zyl::is_version_supported(digits), zyl::Unsupported);
  EXPECT_EQ(zyl::is_version_supported("0.7." + digits + "x"), zyl::Unsupported);
  EXPECT_EQ(zyl::is_version_supported(std::string(100000, '0') + ".7.0"), zyl::FullySupported);
  EXPECT_THROW(zyl::is_version_supported("0.7." + digits), std::out_of_range);
}

TEST(ParseVersion, FollowsStoiRules)
{
  // Parts beyond the third are ignored, and, as with stoi, leading space, a plus sign and trailing
  // characters are accepted.
  const auto v = zyl::ParseVersion("1.2.3.4");
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 2);
  EXPECT_EQ(v.patch, 3);
  const auto spaced = zyl::ParseVersion(" 4.+5.6x");
  EXPECT_EQ(spaced.major, 4);
  EXPECT_EQ(spaced.minor, 5);
  EXPECT_EQ(spaced.patch, 6);

  struct ErrorCase
  {
    std::string input;
    std::string message;
  };
  // Too few parts and non-numbers give invalid_argument; a negative part has its own message.
  const ErrorCase invalid[] = {
    {"1.2", "Invalid version string: 1.2"},
    {"a.b.c", "Invalid version string: a.b.c"},
    {"1.-2.3", "Negative version component: 1.-2.3"},
  };
  for (const auto& c : invalid)
  {
    SCOPED_TRACE(c.input);
    try
    {
      zyl::ParseVersion(c.input);
      ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_THROW(zyl::ParseVersion("1.2.99999999999"), std::out_of_range);
}

class AcceptsOnePointNine : public zyl::IVersionSupportChecker
{
public:
  VersionSupport support(const std::string& version) const override
  {
    return version == "1.9.0" ? zyl::FullySupported : zyl::Unsupported;
  }
};

TEST(VersionPolicy, RegisteredCheckerCanLiftButNotLower)
{
  // A null checker is refused, and before registration 1.9.0 is unsupported.
  EXPECT_THROW(zyl::register_version_support_checker(nullptr), std::invalid_argument);
  EXPECT_EQ(zyl::is_version_supported("1.9.0"), zyl::Unsupported);
  zyl::register_version_support_checker(std::make_shared<AcceptsOnePointNine>());
  EXPECT_EQ(zyl::is_version_supported("1.9.0"), zyl::FullySupported);
  // The built-in ratings stand: 0.7.1 stays partial even though the checker calls it unsupported.
  EXPECT_EQ(zyl::is_version_supported("0.6.0"), zyl::FullySupported);
  EXPECT_EQ(zyl::is_version_supported("0.7.1"), zyl::PartiallySupported);
}

} // namespace
