#include "model/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

namespace zyl
{
namespace
{
class Descriptor
{
public:
  explicit Descriptor(int fd)
  : fd_(fd)
  {
  }
  ~Descriptor()
  {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

FileBytes failure(FileReadError error, int system_error = 0, std::int64_t size = -1)
{
  FileBytes result;
  result.error = error;
  result.system_error = system_error;
  result.size = size;
  return result;
}

// The refusal the status of the file calls for, if any.
std::optional<FileBytes> refusal(const struct stat& status, std::int64_t max_bytes)
{
  if (!S_ISREG(status.st_mode))
    return failure(FileReadError::not_regular);
  if (status.st_size == 0)
    return failure(FileReadError::empty);
  if (status.st_size > max_bytes)
    return failure(FileReadError::too_large, 0, status.st_size);
  return std::nullopt;
}
} // namespace

FileBytes read_file_bytes(const std::filesystem::path& path, std::int64_t max_bytes)
{
  // A descriptor that only names the file (links followed) and opens
  // nothing: opening a device can act on it (a serial port resets the board
  // on it, a camera powers up) and opening a FIFO releases a writer waiting on
  // it, so the file is opened for reading only once it is known to be a
  // regular file, and then through this descriptor, never the path again,
  // which may name something else by then.
  const Descriptor named(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (named.get() < 0)
  {
    const int error = errno;
    return failure(error == ENOENT || error == ENOTDIR ? FileReadError::missing : FileReadError::cannot_open, error);
  }
  struct stat status{};
  if (::fstat(named.get(), &status) != 0)
    return failure(FileReadError::read_failed, errno);
  if (auto refused = refusal(status, max_bytes))
    return std::move(*refused);

  // The kernel reopens the very file a descriptor holds through /proc. Where
  // /proc is missing there is no such way, and opening the path instead could
  // open whatever was swapped in: the file is refused as one that cannot be
  // opened. Non-blocking, so that no read waits for data.
  char reopened[32];
  std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", named.get());
  const Descriptor file(::open(reopened, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0)
    return failure(FileReadError::cannot_open, errno);
  struct stat opened{};
  if (::fstat(file.get(), &opened) != 0)
    return failure(FileReadError::read_failed, errno);
  // Another file than the one checked only under a /proc that is not the kernel's.
  if (opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
    return failure(FileReadError::not_regular);
  // It may have been truncated or grown since.
  if (auto refused = refusal(opened, max_bytes))
    return std::move(*refused);
  const std::int64_t declared = opened.st_size;

  // Room for the declared size and one byte more, so that a file read to its
  // end costs one empty read; a file that grows while read grows it.
  FileBytes result;
  std::int64_t capacity = declared + 1;
  result.bytes.resize(static_cast<std::size_t>(capacity));
  std::int64_t held = 0;
  for (;;)
  {
    if (held == capacity)
    {
      if (held > max_bytes)
        return failure(FileReadError::too_large);
      capacity = std::min(std::max<std::int64_t>(capacity * 2, 65536), max_bytes + 1);
      result.bytes.resize(static_cast<std::size_t>(capacity));
    }
    const ssize_t n = ::read(file.get(), result.bytes.data() + held, static_cast<std::size_t>(capacity - held));
    if (n > 0)
    {
      held += n;
      continue;
    }
    if (n == 0)
      break;
    const int error = errno;
    if (error == EINTR)
      continue;
    if (error == EAGAIN || error == EWOULDBLOCK)
      return failure(FileReadError::would_block, error);
    return failure(FileReadError::read_failed, error);
  }
  result.bytes.resize(static_cast<std::size_t>(held));
  return result;
}

} // namespace zyl
