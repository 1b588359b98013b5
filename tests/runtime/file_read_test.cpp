// The one road every loader reads a file by: refusals at once, never a wait,
// and exactly the bytes a file reads, whatever its status declared.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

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
    {"empty", "", kBound, FileReadError::none},
    {"at the bound", binary, 12, FileReadError::none},
    {"one byte over", binary, 11, FileReadError::too_large},
    {"larger than the first read", std::string(3 * 65536 + 7, 'x'), kBound, FileReadError::none},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto file = read_file_bytes(dir.write("file", c.contents), c.bound);
    EXPECT_EQ(file.error, c.error);
    if (c.error == FileReadError::none)
    {
      EXPECT_EQ(text(file), c.contents);
    }
    else
    {
      EXPECT_EQ(file.size, static_cast<std::int64_t>(c.contents.size()));
    }
  }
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

// Kernel files that state no size and read more: past the bound they are
// refused, without a size to show.
TEST(ReadFileBytes, AFileThatReadsPastItsStatedSizeStopsAtTheBound)
{
  const std::filesystem::path maps = "/proc/self/maps";
  if (!std::filesystem::exists(maps))
    GTEST_SKIP() << "no /proc/self/maps";
  const auto whole = read_file_bytes(maps, kBound);
  ASSERT_EQ(whole.error, FileReadError::none);
  ASSERT_GT(whole.bytes.size(), 64u);
  const auto cut = read_file_bytes(maps, 64);
  EXPECT_EQ(cut.error, FileReadError::too_large);
  EXPECT_EQ(cut.size, -1);
  EXPECT_TRUE(cut.bytes.empty());
}

} // namespace
