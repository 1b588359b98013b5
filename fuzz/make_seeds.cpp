// Writes the seed corpus into a folder and checks every seed against the
// runtime: a seed meant to load must load through both the path form and the
// JSON form of get_dsp (and run a block), a near-miss must fail through both.
// A mismatch fails the build. With a dictionary given, also writes the fuzz
// dictionary: the base dictionary's entries, then every key and every string
// value of the seeds (so an architecture's keys come from its builder).
//
// Usage: zyl_fuzz_seeds <seed folder> [<base dictionary> <dictionary out>]

#include <exception>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>
#include <iostream>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/seeds.h"
#include "model/get_dsp.h"
#include "model/message_excerpt.h"
#include "model/zyl_file.h"

namespace
{
// The error text, or empty when the seed loaded (and, unless it is heavy, played).
std::string load_error_via_path(const std::filesystem::path& file, bool heavy)
{
  try
  {
    auto model = zyl::get_dsp(file);
    if (!heavy)
      zyl_fuzz::run_loaded_model(*model);
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what()[0] ? e.what() : "(empty message)";
  }
}

std::string load_error_via_json(const std::string& contents, bool heavy)
{
  try
  {
    auto model = zyl::get_dsp(zyl::parse_json_value(contents));
    if (!heavy)
      zyl_fuzz::run_loaded_model(*model);
    return {};
  }
  catch (const std::exception& e)
  {
    return e.what()[0] ? e.what() : "(empty message)";
  }
}
// Every object key and string value of a JSON value, as they stand in a file.
void collect_words(const nlohmann::json& value, std::set<std::string>& words)
{
  if (value.is_object())
    for (const auto& [key, member] : value.items())
    {
      words.insert(nlohmann::json(key).dump());
      collect_words(member, words);
    }
  else if (value.is_array())
    for (const auto& element : value)
      collect_words(element, words);
  else if (value.is_string())
    words.insert(value.dump());
}

// A dictionary entry: the word in quotes, with quotes and backslashes escaped
// and every byte that is not printable ASCII (libFuzzer refuses the whole
// dictionary otherwise) as \xHH.
std::string dictionary_entry(const std::string& word)
{
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string entry = "\"";
  for (char c : word)
  {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E)
    {
      entry += "\\x";
      entry.push_back(kDigits[byte >> 4]);
      entry.push_back(kDigits[byte & 0xF]);
      continue;
    }
    if (c == '"' || c == '\\')
      entry.push_back('\\');
    entry.push_back(c);
  }
  return entry + "\"";
}

bool write_dictionary(const std::filesystem::path& base, const std::filesystem::path& out,
                      const std::vector<zyl_fuzz::Seed>& seeds)
{
  std::set<std::string> words;
  for (const auto& seed : seeds)
  {
    const auto parsed = nlohmann::json::parse(seed.contents, nullptr, false);
    if (!parsed.is_discarded())
      collect_words(parsed, words);
  }
  std::ifstream in(base, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in)
    return false;
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << text.str() << "\n# every key and string of the seed corpus (fuzz/seeds.cpp, from builders/)\n";
  for (const auto& word : words)
    if (word.size() <= 66) // longer strings are not words worth splicing in
      file << dictionary_entry(word) << "\n";
  return static_cast<bool>(file);
}
} // namespace

int main(int argc, char** argv)
{
  if (argc != 2 && argc != 4)
  {
    std::cerr << "usage: zyl_fuzz_seeds <seed folder> [<base dictionary> <dictionary out>]\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  std::ostream report(std::cerr.rdbuf());
  zyl_fuzz::quiet_standard_error();

  int failures = 0;
  const auto seeds = zyl_fuzz::all_seeds();
  for (const auto& seed : seeds)
  {
    const auto file = folder / seed.name;
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << seed.contents;
    }
    const auto errors = {load_error_via_path(file, seed.heavy), load_error_via_json(seed.contents, seed.heavy)};
    // Checked, but kept out of the corpus.
    if (seed.heavy)
      std::filesystem::remove(file);
    for (const auto& error : errors)
    {
      if (seed.loads && !error.empty())
      {
        report << "seed " << seed.name << " should load but fails: " << error << "\n";
        ++failures;
      }
      else if (!seed.loads && error.empty())
      {
        report << "seed " << seed.name << " should be refused but loads\n";
        ++failures;
      }
    }
    // The file road's refusal is what a user is shown: whatever the file
    // holds, its text is UTF-8 (a parse error quotes the file's bytes).
    if (!zyl::is_well_formed_utf8(*errors.begin()))
    {
      report << "seed " << seed.name << " is refused with text that is not UTF-8: " << *errors.begin() << "\n";
      ++failures;
    }
  }
  if (failures != 0)
    return 1;
  if (argc == 4 && !write_dictionary(argv[2], argv[3], seeds))
  {
    report << "cannot write the dictionary " << argv[3] << " from " << argv[2] << "\n";
    return 1;
  }
  report << "wrote " << seeds.size() << " seeds to " << folder.string() << "\n";
  return 0;
}
