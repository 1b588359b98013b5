// The one road every loader reads a file by: refusals at once, never a wait,
// and exactly the bytes a file reads, whatever its status declared.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/klog.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "model/file_read.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"

namespace
{
using zyl::FileReadError;
using zyl::read_file_bytes;

constexpr std::int64_t kBound = 1 << 20;

std::string text(const zyl::FileBytes& file)
{
  return std::string(file.bytes.begin(), file.bytes.end());
}

TEST(ReadFileBytes, HostileFilesAreRefusedAtOnceOrReadToTheirRealEnd)
{
  zyl_test::TempDir dir;
  for (const auto& hostile : zyl_test::hostileFiles(dir, ".bin", kBound))
  {
    SCOPED_TRACE(hostile.name);
    zyl::FileBytes file;
    zyl_test::mustReturnWithin(10.0, hostile.name.c_str(), [&] { file = read_file_bytes(hostile.path, kBound); });
    EXPECT_EQ(file.error, hostile.error);
    if (hostile.error == FileReadError::too_large)
    {
      EXPECT_EQ(file.size, kBound + 1);
    }
    if (hostile.error == FileReadError::none)
    {
      // Read to its real end, not to the size it states.
      struct stat status{};
      ASSERT_EQ(::stat(hostile.path.c_str(), &status), 0);
      EXPECT_GT(file.bytes.size(), 0u);
      EXPECT_LT(static_cast<std::int64_t>(file.bytes.size()), static_cast<std::int64_t>(status.st_size));
    }
  }
}

TEST(ReadFileBytes, RegularFilesReadWholeUpToTheBound)
{
  zyl_test::TempDir dir;
  const std::string binary("RIFF\0\xff\n\r\x80zyl", 12);
  const struct
  {
    const char* name;
    std::string contents;
    std::int64_t bound;
    FileReadError error;
  } cases[] = {
    {"binary", binary, kBound, FileReadError::none},
    {"empty", "", kBound, FileReadError::empty},
    {"at the bound", binary, 12, FileReadError::none},
    {"one byte over", binary, 11, FileReadError::too_large},
    {"larger than the first read", std::string(3 * 65536 + 7, 'x'), kBound, FileReadError::none},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto file = read_file_bytes(dir.write("file", c.contents), c.bound);
    EXPECT_EQ(file.error, c.error);
    if (c.error == FileReadError::too_large)
    {
      EXPECT_EQ(file.size, static_cast<std::int64_t>(c.contents.size()));
    }
    EXPECT_EQ(text(file), c.error == FileReadError::none ? c.contents : "");
  }
}

// Users keep links to their models: a link is followed to the file it names.
TEST(ReadFileBytes, ALinkReadsTheFileItNames)
{
  zyl_test::TempDir dir;
  std::filesystem::create_symlink(dir.write("model", "{}"), dir.path() / "link");
  const auto file = read_file_bytes(dir.path() / "link", kBound);
  ASSERT_EQ(file.error, FileReadError::none);
  EXPECT_EQ(text(file), "{}");
}

TEST(ReadFileBytes, MissingPathsAndUnopenableFiles)
{
  zyl_test::TempDir dir;
  const auto plain = dir.write("plain", "x");
  EXPECT_EQ(read_file_bytes(dir.path() / "missing", kBound).error, FileReadError::missing);
  // A regular file where a folder should be.
  EXPECT_EQ(read_file_bytes(plain / "below", kBound).error, FileReadError::missing);
  std::filesystem::create_symlink("loop", dir.path() / "loop");
  const auto loop = read_file_bytes(dir.path() / "loop", kBound);
  EXPECT_EQ(loop.error, FileReadError::cannot_open);
  EXPECT_EQ(loop.system_error, ELOOP);
}

// Kernel files state no size, and reading one can consume it: the kernel
// log's messages are taken from the system log by the read.
TEST(ReadFileBytes, FilesThatStateNoBytesAreRefusedUnread)
{
  for (const char* kernelFile : {"/proc/self/status", "/proc/self/maps"})
  {
    SCOPED_TRACE(kernelFile);
    if (!std::filesystem::exists(kernelFile))
      continue;
    const auto file = read_file_bytes(kernelFile, kBound);
    EXPECT_EQ(file.error, FileReadError::empty);
    EXPECT_TRUE(file.bytes.empty());
  }
}

TEST(ReadFileBytes, TheKernelLogIsRefusedWithItsMessagesLeftUnread)
{
  // What the kernel log holds unread, where this process may see it.
  constexpr int kSizeUnread = 9; // SYSLOG_ACTION_SIZE_UNREAD
  const auto unread = [] { return ::klogctl(kSizeUnread, nullptr, 0); };
  if (!std::filesystem::is_regular_file("/proc/kmsg") || unread() <= 0)
    GTEST_SKIP() << "no unread kernel log to see";
  const int before = unread();
  EXPECT_EQ(read_file_bytes("/proc/kmsg", kBound).error, FileReadError::empty);
  EXPECT_GE(unread(), before);
}

// A path flipped between a file and a FIFO while it is read over and over, as
// one swapped between a check and the open would be: each read gives the
// file's bytes or refuses the FIFO, and none opens the FIFO, which would
// release a writer waiting in its open.
TEST(ReadFileBytes, APathFlippedToAFifoIsNeverOpened)
{
  zyl_test::TempDir dir;
  const auto file = dir.write("file", "{}");
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto flipped = dir.path() / "flipped";
  std::filesystem::create_hard_link(file, flipped);

  std::atomic<bool> done{false};
  std::atomic<int> released{0};
  std::thread writer(
    [&]
    {
      for (;;)
      {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0)
          ::close(fd);
        if (done)
          return;
        ++released;
      }
    });
  std::atomic<int> flips{0};
  std::thread flipper(
    [&]
    {
      // The path always names one of the two: a new link renamed over it.
      const auto next = dir.path() / "next";
      for (bool toFifo = true; !done; toFifo = !toFifo, ++flips)
      {
        std::filesystem::create_hard_link(toFifo ? fifo : file, next);
        std::filesystem::rename(next, flipped);
      }
    });

  int reads = 0;
  int refusals = 0;
  while (reads + refusals < 10000 || flips < 10000)
  {
    const auto result = read_file_bytes(flipped, kBound);
    if (result.ok())
    {
      ++reads;
      EXPECT_EQ(text(result), "{}");
    }
    else
    {
      ++refusals;
      EXPECT_EQ(result.error, FileReadError::not_regular);
    }
  }
  done = true;
  flipper.join();
  // Releases the writer, which then counts nothing and ends.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  writer.join();
  ::close(reader);
  EXPECT_EQ(released, 0) << reads << " reads, " << refusals << " refusals, " << flips << " flips";
}

// Without /proc no descriptor can be reopened, and the path may name another
// file than the one checked by its open: nothing is opened. Under a /proc that
// is not the kernel's, the file opened for the descriptor is another: refused.
// Shown in a child process in a mount namespace of its own, where that is
// allowed.
TEST(ReadFileBytes, WithoutTheKernelsProcNoFileIsRead)
{
  enum Outcome
  {
    both_refused,
    read_without_proc,
    read_another_file,
    no_namespace,
  };
  zyl_test::TempDir dir;
  const auto file = dir.write("file", "{}");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    // The mounts made private first, so that hiding /proc reaches no other namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
      std::_Exit(no_namespace);
    const auto withoutProc = read_file_bytes(file, kBound);
    if (withoutProc.error != FileReadError::cannot_open || withoutProc.system_error != ENOENT)
      std::_Exit(read_without_proc);

    // Another file where the descriptor the read takes next would be reopened.
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(next);
    std::filesystem::create_directories("/proc/self/fd");
    std::ofstream("/proc/self/fd/" + std::to_string(next)) << "planted";
    if (read_file_bytes(file, kBound).error != FileReadError::not_regular)
      std::_Exit(read_another_file);
    std::_Exit(both_refused);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == no_namespace)
    GTEST_SKIP() << "no mount namespace of its own";
  EXPECT_EQ(WEXITSTATUS(status), both_refused);
}

} // namespace
