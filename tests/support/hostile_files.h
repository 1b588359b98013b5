#pragma once
// Paths that must never block a loader or be read past their real end, made
// for one test, and a guard that ends a test whose call blocks instead of
// leaving the suite waiting forever.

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
