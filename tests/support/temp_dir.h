/*
 * Gives a test a private temporary folder, deleted with everything in it when the object goes,
 * into which it can write files, and redirects std::cerr into a string for as long as a capture
 * object lives.
 */
#pragma once
// Test helpers: a private temporary folder, and capture of std::cerr.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace zyl_test
{

class TempDir
{
public:
  TempDir()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "zyl-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the new
    // folder's path.
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir()
  {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::string& contents) const
  {
    const auto file = path_ / name;
    // Binary mode writes the contents byte for byte, with no newline translation.
    std::ofstream out(file, std::ios::binary);
    out << contents;
    return file;
  }

private:
  std::filesystem::path path_;
};

// Redirects std::cerr into a string for the lifetime of the object.
class CerrCapture
{
public:
  // buffer_ is declared before old_, so it already exists when its stream buffer is handed to
  // std::cerr here.
  CerrCapture()
  : old_(std::cerr.rdbuf(buffer_.rdbuf()))
  {
  }
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

private:
  std::ostringstream buffer_;
  std::streambuf* old_;
};

} // namespace zyl_test
