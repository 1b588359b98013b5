#include "model/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
} // namespace

FileBytes read_file_bytes(const std::filesystem::path& path, std::int64_t max_bytes)
{
  // Opening a device can act on it (a serial port resets the board on it, a
  // camera powers up), so a path that is not a regular file is never opened.
  // A path swapped after this is caught on the descriptor below.
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0)
  {
    const int error = errno;
    return failure(error == ENOENT || error == ENOTDIR ? FileReadError::missing : FileReadError::cannot_open, error);
  }
  if (!S_ISREG(status.st_mode))
    return failure(FileReadError::not_regular);

  // Non-blocking, so that opening a FIFO swapped in returns at once instead of
  // waiting for a writer; the descriptor's own type decides.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0)
  {
    const int error = errno;
    return failure(error == ENOENT || error == ENOTDIR ? FileReadError::missing : FileReadError::cannot_open, error);
  }
  if (::fstat(file.get(), &status) != 0)
    return failure(FileReadError::read_failed, errno);
  if (!S_ISREG(status.st_mode))
    return failure(FileReadError::not_regular);
  const std::int64_t declared = status.st_size;
  if (declared > max_bytes)
    return failure(FileReadError::too_large, 0, declared);

  // Room for the declared size and one byte more, so that a file read to its
  // end costs one empty read; kernel files that declare nothing grow it.
  FileBytes result;
  std::int64_t capacity = std::min(std::max<std::int64_t>(declared, 0), max_bytes) + 1;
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
