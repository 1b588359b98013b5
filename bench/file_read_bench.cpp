// What reading a user's file whole costs the loading thread beyond the bytes:
// BM_ReadFileBytes/<bytes> reads a file of that size from the page cache
// through zyl::read_file_bytes, checks and opens included.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "model/file_read.h"

namespace
{
void BM_ReadFileBytes(benchmark::State& state)
{
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() /
                    ("zyl_file_read_bench_" + std::to_string(::getpid()) + "_" + std::to_string(bytes));
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
  }
  for (auto _ : state)
  {
    const auto file = zyl::read_file_bytes(path, std::int64_t{1} << 30);
    if (!file.ok())
    {
      state.SkipWithError("the file was refused");
      break;
    }
    benchmark::DoNotOptimize(file.bytes.data());
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ReadFileBytes)->Arg(4096)->Arg(1 << 20);
} // namespace
