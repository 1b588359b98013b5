#pragma once
// The walk over the chunks of a RIFF (WAV) or IFF (AIFF) file held in memory,
// shared by the WAV model reader and the plug-in's cabinet checks: the loop,
// its bound of kMaxChunks and the byte readers. What a chunk means, and where
// the next one starts, is the caller's per-chunk check.
//
// Threading: plain functions; any thread.

#include <cstdint>

#include "model/model_limits.h"

namespace zyl
{
namespace chunks
{

inline std::uint16_t little_endian16(const unsigned char* p)
{
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t little_endian32(const unsigned char* p)
{
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::uint64_t little_endian64(const unsigned char* p)
{
  return little_endian32(p) | (static_cast<std::uint64_t>(little_endian32(p + 4)) << 32);
}

inline std::uint16_t big_endian16(const unsigned char* p)
{
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t big_endian32(const unsigned char* p)
{
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// How a chunk header stores its size: RIFF little-endian, IFF big-endian.
enum class ByteOrder
{
  little_endian,
  big_endian,
};

struct Chunk
{
  const unsigned char* id; // its four bytes
  std::int64_t offset;     // of its 8-byte header
  std::int64_t body;       // offset + 8
  std::uint32_t length;    // the size its header declares
  std::int64_t left;       // bytes held from `body` to the end of the bytes walked
};

struct Walk
{
  enum End
  {
    ended,          // no further header starts before the end and lies inside the bytes
    stopped,        // the per-chunk check ended it
    too_many_chunks // a header after kMaxChunks of them
  };
  End end;
  // Where the walk ended: the header it did not visit, or the one whose check stopped it.
  std::int64_t offset;
};

// What a per-chunk check returns to end the walk at that chunk.
inline constexpr std::int64_t kStopWalk = -1;

// Visits the chunk headers from `start` while one starts before `end` and lies
// whole inside the `size` bytes, at most kMaxChunks of them. `check(const
// Chunk&)` returns the offset of the next header (past the chunk's own), or
// kStopWalk.
template <class Check>
Walk walk(const unsigned char* bytes, std::int64_t size, std::int64_t start, std::int64_t end, ByteOrder order,
          Check&& check)
{
  std::int64_t offset = start;
  for (int visited = 0;; ++visited)
  {
    if (offset < 0 || offset >= end || size - offset < 8)
      return {Walk::ended, offset};
    if (visited == kMaxChunks)
      return {Walk::too_many_chunks, offset};
    const unsigned char* header = bytes + offset;
    const std::uint32_t length =
      order == ByteOrder::little_endian ? little_endian32(header + 4) : big_endian32(header + 4);
    const std::int64_t next = check(Chunk{header, offset, offset + 8, length, size - offset - 8});
    if (next == kStopWalk)
      return {Walk::stopped, offset};
    offset = next;
  }
}

} // namespace chunks
} // namespace zyl
