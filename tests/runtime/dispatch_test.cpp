#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "model/dispatch.h"

namespace
{
using zyl::dispatch::KernelSet;
namespace fs = std::filesystem;

std::vector<std::string> split_features(const std::string& list)
{
  std::vector<std::string> names;
  std::stringstream stream(list);
  for (std::string name; std::getline(stream, name, ',');)
    names.push_back(name);
  return names;
}

std::set<std::string> features_of(KernelSet set)
{
  const std::vector<std::string> names = split_features(zyl::dispatch::kernel_set_features(set));
  return {names.begin(), names.end()};
}

KernelSet widest_with(const std::set<std::string>& cpu)
{
  return zyl::dispatch::widest_kernel_set([&](const std::string& name) { return cpu.count(name) > 0; });
}

// CPUs that have some of the extensions: a set is chosen only when the CPU
// has every extension its kernels are compiled for. The AVX-512 LSTM uses the
// VL and DQ forms, which AVX-512F alone (the first Xeon Phi) lacks.
TEST(KernelDispatch, ChoosesASetOnlyWithEveryExtensionItsKernelsUse)
{
#if !ZYL_X86_KERNELS
  GTEST_SKIP() << "no instruction-set kernels on this platform";
#endif
  const struct
  {
    std::set<std::string> cpu;
    KernelSet expected;
  } cases[] = {
    {{}, KernelSet::Baseline},
    {{"avx2"}, KernelSet::Baseline},
    {{"fma"}, KernelSet::Baseline},
    {{"avx2", "fma"}, KernelSet::Avx2},
    {{"avx512f", "avx2", "fma"}, KernelSet::Avx2},
    {{"avx512f", "avx512dq", "avx2", "fma"}, KernelSet::Avx2},
    {{"avx512f", "avx512vl", "avx2", "fma"}, KernelSet::Avx2},
    {{"avx512f", "avx512dq", "avx512vl", "avx2"}, KernelSet::Baseline},
    {{"avx512f", "avx512dq", "avx512vl", "avx2", "fma"}, KernelSet::Avx512},
  };
  for (const auto& c : cases)
  {
    std::string cpu;
    for (const std::string& name : c.cpu)
      cpu += name + " ";
    EXPECT_EQ(widest_with(c.cpu), c.expected) << "CPU with: " << cpu;
  }
}

// Whatever the lists hold: the CPU with all of a set's extensions gets it,
// and one without any single one of them gets a narrower set.
TEST(KernelDispatch, EveryExtensionOfASetIsAskedFor)
{
#if !ZYL_X86_KERNELS
  GTEST_SKIP() << "no instruction-set kernels on this platform";
#endif
  for (KernelSet set : {KernelSet::Avx2, KernelSet::Avx512})
  {
    const std::set<std::string> all = features_of(set);
    ASSERT_FALSE(all.empty()) << zyl::dispatch::kernel_set_name(set);
    EXPECT_EQ(widest_with(all), set) << zyl::dispatch::kernel_set_name(set);
    for (const std::string& missing : all)
    {
      std::set<std::string> cpu = all;
      cpu.erase(missing);
      EXPECT_LT(static_cast<int>(widest_with(cpu)), static_cast<int>(set))
        << zyl::dispatch::kernel_set_name(set) << " without " << missing;
    }
  }
  // The AVX-512 set runs the AVX2 kernels too.
  for (const std::string& name : features_of(KernelSet::Avx2))
    EXPECT_EQ(features_of(KernelSet::Avx512).count(name), 1u) << name;
  EXPECT_STREQ(zyl::dispatch::kernel_set_features(KernelSet::Baseline), "");
}

// This CPU: the sets offered are those whose every extension it reports, and
// the probes answer as the compiler's own check does.
TEST(KernelDispatch, OffersThisCpuExactlyTheSetsItHasEveryExtensionFor)
{
  for (KernelSet set : zyl::dispatch::kKernelSets)
  {
    bool has_all = true;
    for (const std::string& name : features_of(set))
      has_all = has_all && zyl::dispatch::cpu_has_feature(name);
    EXPECT_EQ(zyl::dispatch::kernel_set_available(set), has_all) << zyl::dispatch::kernel_set_name(set);
  }
  EXPECT_EQ(zyl::dispatch::best_kernel_set(), zyl::dispatch::widest_kernel_set(zyl::dispatch::cpu_has_feature));
#if ZYL_X86_KERNELS
  __builtin_cpu_init();
  EXPECT_EQ(zyl::dispatch::cpu_has_feature("avx2"), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(zyl::dispatch::cpu_has_feature("fma"), __builtin_cpu_supports("fma") != 0);
  EXPECT_EQ(zyl::dispatch::cpu_has_feature("avx512f"), __builtin_cpu_supports("avx512f") != 0);
  EXPECT_EQ(zyl::dispatch::cpu_has_feature("avx512dq"), __builtin_cpu_supports("avx512dq") != 0);
  EXPECT_EQ(zyl::dispatch::cpu_has_feature("avx512vl"), __builtin_cpu_supports("avx512vl") != 0);
#endif
  for (const char* unknown : {"", "avx512", "avx2,fma", "no-such-extension"})
    EXPECT_FALSE(zyl::dispatch::cpu_has_feature(unknown)) << '"' << unknown << '"';
}

// --- The sources against the lists --------------------------------------

std::string read_file(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with comments blanked out (line breaks kept, so positions still
// give line numbers); string and character literals are left as they are.
std::string without_comments(const std::string& text)
{
  std::string out = text;
  for (std::size_t i = 0; i < out.size(); ++i)
  {
    const bool char_literal = out[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(out[i - 1])));
    if (out[i] == '"' || char_literal)
    {
      const char quote = out[i];
      for (++i; i < out.size() && out[i] != quote; ++i)
        if (out[i] == '\\')
          ++i;
    }
    else if (out.compare(i, 2, "//") == 0)
    {
      for (; i < out.size() && out[i] != '\n'; ++i)
        out[i] = ' ';
    }
    else if (out.compare(i, 2, "/*") == 0)
    {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i)
        if (out[i] != '\n')
          out[i] = ' ';
      --i;
    }
  }
  return out;
}

int line_of(const std::string& text, std::size_t position)
{
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(position), '\n'));
}

// The text between the parenthesis at `open` and its match.
std::string parenthesised(const std::string& text, std::size_t open)
{
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i)
  {
    if (text[i] == '(')
      ++depth;
    else if (text[i] == ')' && --depth == 0)
      return text.substr(open + 1, i - open - 1);
  }
  return text.substr(open + 1);
}

std::vector<fs::path> files_under(const fs::path& folder, const std::set<std::string>& extensions,
                                  const std::set<std::string>& names = {})
{
  std::vector<fs::path> files;
  if (!fs::is_directory(folder))
    return files;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
  {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.rfind("build", 0) == 0 || name[0] == '.'))
      it.disable_recursion_pending();
    else if (it->is_regular_file() && (extensions.count(it->path().extension().string()) > 0 || names.count(name) > 0))
      files.push_back(it->path());
  }
  return files;
}

bool is_identifier_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The positions of the opening parentheses of every "target (" in the text
// that is not the end of a longer name.
std::vector<std::size_t> target_openings(const std::string& text)
{
  std::vector<std::size_t> openings;
  for (std::size_t at = text.find("target"); at != std::string::npos; at = text.find("target", at + 1))
  {
    if (at > 0 && is_identifier_char(text[at - 1]))
      continue;
    std::size_t i = at + 6;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i < text.size() && text[i] == '(')
      openings.push_back(i);
  }
  return openings;
}

// The contents of the string literals in the text, and the text with each
// literal replaced by a space.
std::vector<std::string> split_literals(const std::string& text, std::string& rest)
{
  std::vector<std::string> literals;
  rest.clear();
  for (std::size_t i = 0; i < text.size(); ++i)
  {
    if (text[i] != '"')
    {
      rest += text[i];
      continue;
    }
    std::string inner;
    for (++i; i < text.size() && text[i] != '"'; ++i)
    {
      if (text[i] == '\\' && i + 1 < text.size())
        ++i;
      inner += text[i];
    }
    literals.push_back(inner);
    rest += ' ';
  }
  return literals;
}

bool starts_with(const std::string& text, const std::string& prefix)
{
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Options a target attribute may carry that tune code generation and enable
// no instruction.
bool is_tuning_option(const std::string& option)
{
  for (const std::string prefix : {"prefer-vector-width=", "tune="})
    if (starts_with(option, prefix) && option.size() > prefix.size())
      return true;
  return false;
}

// Every target attribute or pragma of the shipped code names its extensions
// through one of the two lists, which the CPU check asks about; string
// literals beside a list may only tune code generation.
TEST(KernelDispatch, EveryTargetAttributeNamesItsExtensionsThroughTheLists)
{
  const fs::path root = ZYL_SOURCE_DIR;
  int attributes = 0;
  for (const char* folder : {"model", "plugin"})
    for (const fs::path& file : files_under(root / folder, {".cpp", ".h", ".hpp", ".inc"}))
    {
      const std::string text = without_comments(read_file(file));
      for (const std::size_t open : target_openings(text))
      {
        const std::string argument = parenthesised(text, open);
        const std::string where = fs::relative(file, root).string() + ":" + std::to_string(line_of(text, open));
        ++attributes;
        std::string rest;
        for (const std::string& inner : split_literals(argument, rest))
          for (const std::string& option : split_features(inner))
          {
            EXPECT_TRUE(option.empty() || is_tuning_option(option))
              << where << ": \"" << option << "\" is named outside ZYL_AVX2_FEATURES and ZYL_AVX512_FEATURES";
          }
        // Outside the literals: exactly one list.
        std::stringstream words(rest);
        int lists = 0;
        for (std::string word; words >> word;)
        {
          if (word == "ZYL_AVX2_FEATURES" || word == "ZYL_AVX512_FEATURES")
            ++lists;
          else
            ADD_FAILURE() << where << ": target(" << argument << ") takes its extensions from " << word
                          << ", not from ZYL_AVX2_FEATURES or ZYL_AVX512_FEATURES";
        }
        EXPECT_EQ(lists, 1) << where << ": target(" << argument << ")";
      }
    }
  // The two in dispatch.h at least: the scan found the sources.
  EXPECT_GE(attributes, 2);
}

// A compiler flag that enables an extension for a whole unit must name one
// the AVX-512 set's check asks about; a whole architecture cannot be checked.
TEST(KernelDispatch, EveryExtensionFlagOfTheBuildIsInTheLists)
{
  const fs::path root = ZYL_SOURCE_DIR;
  const std::set<std::string> allowed = features_of(KernelSet::Avx512);
  const std::vector<std::string> extensions = {"avx",    "sse", "ssse",   "fma", "f16c", "bmi",  "popcnt", "lzcnt",
                                               "aes",    "pclmul", "sha", "vaes", "gfni", "movbe", "amx",   "xop"};
  int files = 0;
  for (const fs::path& file : files_under(root, {".cmake"}, {"CMakeLists.txt"}))
  {
    ++files;
    const std::string text = read_file(file);
    for (std::size_t at = text.find("-m"); at != std::string::npos; at = text.find("-m", at + 1))
    {
      if (at > 0 && std::string(" \t\n\"'(;").find(text[at - 1]) == std::string::npos)
        continue;
      std::size_t end = at + 2;
      while (end < text.size() && (is_identifier_char(text[end]) || std::string(".=-,").find(text[end]) != std::string::npos))
        ++end;
      const std::string name = text.substr(at + 2, end - at - 2);
      const bool enables = starts_with(name, "arch=") ||
                           std::any_of(extensions.begin(), extensions.end(),
                                       [&](const std::string& prefix) { return starts_with(name, prefix); });
      EXPECT_TRUE(!enables || (!starts_with(name, "arch=") && allowed.count(name) > 0))
        << fs::relative(file, root).string() << ":" << line_of(text, at) << ": -m" << name
        << " enables what the kernel sets' CPU check does not ask about";
    }
  }
  EXPECT_GE(files, 2);
}

} // namespace
