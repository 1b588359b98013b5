#pragma once
// Paths that must never block a loader or be read past their real end, made
// for one test, and a guard that ends a test whose call blocks instead of
// leaving the suite waiting forever; text and small model files that are not
// UTF-8 where a message quotes them.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/file_read.h"
#include "support/temp_dir.h"

namespace zyl_test
{

struct HostileFile
{
  std::string name;
  std::filesystem::path path;
  // What zyl::read_file_bytes gives for it: none for a kernel file that reads
  // (shorter than it stats).
  zyl::FileReadError error;
};

// In `dir`, each named with `extension`: a FIFO, a folder, a link to a FIFO
// (as a path swapped between a check and the open would be), a socket (whose
// open fails, so only a path refused unopened is refused as not regular), a
// sparse file one byte over `bound`, a file of no bytes, and links to
// /dev/zero, to a sysfs file that stats 4096 bytes and reads a few, and to
// procfs files that state no size: the process's status and the kernel log
// (whose messages a read takes from the system log), where the system has
// them.
inline std::vector<HostileFile> hostileFiles(const TempDir& dir, const std::string& extension, std::int64_t bound)
{
  using zyl::FileReadError;
  std::vector<HostileFile> files;
  const auto at = [&](const std::string& name) { return dir.path() / (name + extension); };

  if (::mkfifo(at("fifo").c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed");
  files.push_back({"fifo", at("fifo"), FileReadError::not_regular});
  std::filesystem::create_directory(at("folder"));
  files.push_back({"folder", at("folder"), FileReadError::not_regular});
  std::filesystem::create_symlink(at("fifo"), at("link-to-fifo"));
  files.push_back({"link to a fifo", at("link-to-fifo"), FileReadError::not_regular});

  {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = at("socket").string();
    if (socketPath.size() < sizeof(address.sun_path))
    {
      std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
      if (fd >= 0)
        ::close(fd);
      if (!bound)
        throw std::runtime_error("cannot make a socket");
      files.push_back({"socket", at("socket"), FileReadError::not_regular});
    }
  }

  {
    const int fd = ::open(at("over-the-bound").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bound + 1)) != 0)
      throw std::runtime_error("cannot make a sparse file");
    ::close(fd);
  }
  files.push_back({"over the bound", at("over-the-bound"), FileReadError::too_large});
  {
    const int fd = ::open(at("empty").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
      throw std::runtime_error("cannot make an empty file");
    ::close(fd);
  }
  files.push_back({"empty", at("empty"), FileReadError::empty});

  const auto link = [&](const std::string& name, const char* target, FileReadError error)
  {
    if (!std::filesystem::exists(target))
      return;
    std::filesystem::create_symlink(target, at(name));
    files.push_back({name, at(name), error});
  };
  link("zero", "/dev/zero", FileReadError::not_regular);
  link("cpu-online", "/sys/devices/system/cpu/online", FileReadError::none);
  link("status", "/proc/self/status", FileReadError::empty);
  // Some containers mask it with a device.
  struct stat kmsg{};
  if (::stat("/proc/kmsg", &kmsg) == 0)
    link("kmsg", "/proc/kmsg", S_ISREG(kmsg.st_mode) ? FileReadError::empty : FileReadError::not_regular);
  return files;
}

// The JSON library's text for no input, which the model-file road gives a file
// that states no bytes.
inline std::string emptyJsonError()
{
  try
  {
    std::istringstream none;
    nlohmann::json value;
    none >> value;
  }
  catch (const nlohmann::json::parse_error& e)
  {
    return e.what();
  }
  throw std::logic_error("an empty input parsed");
}

// Text that is not UTF-8, as a message may quote it, and the same text as it
// must reach the user: well-formed UTF-8 byte for byte, and each maximal
// subpart of an ill-formed sequence (its lead byte and the continuation bytes
// that could still have followed) as U+FFFD.
struct IllFormedText
{
  const char* name;
  std::string text;
  std::string shown;
};

inline const std::string kReplacement = "\xEF\xBF\xBD";

inline std::vector<IllFormedText> illFormedTexts()
{
  const std::string& r = kReplacement;
  return {
    {"well-formed multi-byte text", "Verst\xC3\xA4rker \xE2\x9C\x93 \xF0\x9F\x8E\xB8 \xEF\xBF\xBD",
     "Verst\xC3\xA4rker \xE2\x9C\x93 \xF0\x9F\x8E\xB8 \xEF\xBF\xBD"},
    {"control bytes", "Red\x1B[31m\r\x07\x7F\xC2\x9B", "Red\x1B[31m\r\x07\x7F\xC2\x9B"},
    {"lone continuation byte", "a\x80z", "a" + r + "z"},
    {"continuation bytes", "\x80\xBF\x80", r + r + r},
    {"C0 lead (overlong NUL)", "\xC0\x80", r + r},
    {"C0 lead before a quote", "\"\xC0\"", "\"" + r + "\""},
    {"C1 lead", "\xC1\xBF", r + r},
    {"F5 lead", "\xF5\x80\x80\x80", r + r + r + r},
    {"FF", "\xFF", r},
    {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
    {"overlong four-byte form", "\xF0\x80\x80\xAF", r + r + r + r},
    {"surrogate", "\xED\xA0\x80", r + r + r},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
    {"E0 before ASCII", "\xE0" "A", r + "A"},
    {"F0 before ASCII", "\xF0" "A", r + "A"},
    {"three-byte sequence cut at the end", "ab\xE2\x82", "ab" + r},
    {"four-byte sequence cut before ASCII", "\xF0\x9F\x8E" "b", r + "b"},
    {"lead before a character", "\xC3\xC3\xA9", r + "\xC3\xA9"},
    // The standard's own example of maximal subparts.
    {"the standard's example", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
     "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
}

// Model files whose parse error quotes bytes that are not UTF-8 (the parser
// quotes the token it stopped in as the file holds it), in a key (each of
// these once overran the framework's string copy) and in a value, and the end
// of the error as it must read.
struct IllFormedModelFile
{
  const char* name;
  std::string contents;
  std::string end;
};

inline std::vector<IllFormedModelFile> illFormedModelFiles()
{
  const std::string& r = kReplacement;
  const std::string key = "; expected string literal";
  return {
    {"key C0", "{\"\xC0\":1}", "object key - invalid string: ill-formed UTF-8 byte; last read: '\"" + r + "'" + key},
    {"key 80", "{\"\x80\":1}", "last read: '\"" + r + "'" + key},
    {"key E0 before ASCII", "{\"\xE0" "A\":1}", "last read: '\"" + r + "A'" + key},
    {"key F0 before ASCII", "{\"\xF0" "A\":1}", "last read: '\"" + r + "A'" + key},
    {"key overlong NUL", "{\"\xC0\x80\":1}", "last read: '\"" + r + "'" + key},
    {"key surrogate", "{\"\xED\xA0\x80\":1}", "last read: '\"" + r + r + "'" + key},
    {"value FF", "[\"\xFF\"]", "value - invalid string: ill-formed UTF-8 byte; last read: '\"" + r + "'"},
    {"value beyond U+10FFFF", "{\"version\": \"\xF4\x90\x80\x80\"}", "last read: '\"" + r + r + "'"},
    {"value cut sequence", "{\"architecture\": \"Amp\xE2\x82\"}", "last read: '\"Amp" + r + "\"'"},
    {"cut byte-order mark", "\xEF\xBB{}", "invalid BOM; must be 0xEF 0xBB 0xBF if given; last read: '" + r + "{'"},
  };
}

// Runs `call` on a thread of its own and waits at most `seconds` for it, then
// rethrows what it threw. A call still blocked then ends the test process with
// the reason: it may hold references into the test, and a blocked loader is
// the fault under test.
inline void mustReturnWithin(double seconds, const char* what, std::function<void()> call)
{
  auto done = std::make_shared<std::promise<void>>();
  auto returned = done->get_future();
  std::thread(
    [done, call = std::move(call)]
    {
      try
      {
        call();
        done->set_value();
      }
      catch (...)
      {
        done->set_exception(std::current_exception());
      }
    })
    .detach();
  if (returned.wait_for(std::chrono::duration<double>(seconds)) != std::future_status::ready)
  {
    std::fprintf(stderr, "%s blocked for more than %g s\n", what, seconds);
    std::_Exit(1);
  }
  returned.get(); // what the call threw
}

} // namespace zyl_test
