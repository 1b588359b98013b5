#pragma once
// The one way the runtime, the plug-in and its tools read a user's file
// (model files, WAV models, cabinet responses, audio input): the path is
// resolved once to a descriptor that opens nothing, the file it names checked
// (a regular file, not empty, within the bound), then opened for reading
// through that descriptor without blocking, checked again on the open
// descriptor, read from it to its real end, and handed over as bytes in
// memory.
//
// Opening a device can act on it (a board on a serial port resets) and
// opening a FIFO releases a writer waiting on it, and a path checked and then
// opened can name another file by the open (a link flipped in between), so
// only the file checked is ever opened. Kernel files are regular by stat but
// state no size (reading one may consume it, as the kernel log's messages
// are) or one they do not read, or wait for data, and readers that trust a
// stream's declared length spin when the reads contradict it; so a file that
// states no bytes is not read, nothing waits for data, and every decoder runs
// over what was actually read.
//
// Threading: plain function; any thread.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace zyl
{

enum class FileReadError
{
  none,
  missing,     // nothing at the path (or a folder on its way is no folder)
  not_regular, // a folder, a FIFO, a device or a socket: reading it may block or never end
  cannot_open, // the open failed otherwise (permissions, a loop of links, no /proc): `system_error`
  too_large,   // more than the caller's bound: `size`
  empty,       // it states a size of 0 bytes (as kernel files do) and is not read
  would_block, // a read asked to wait for data
  read_failed, // a read failed: `system_error`
};

struct FileBytes
{
  FileReadError error = FileReadError::none;
  std::vector<unsigned char> bytes;
  // For too_large: the size the descriptor declared, or -1 when the file
  // stated a size within the bound but read past it.
  std::int64_t size = -1;
  // The errno of a failed open or read.
  int system_error = 0;

  bool ok() const { return error == FileReadError::none; }
};

// Reads the whole file at `path`, at most `max_bytes`. Never waits: a read
// that would is refused at once; a read interrupted by a signal is retried.
// Each caller words the failures in its own messages.
FileBytes read_file_bytes(const std::filesystem::path& path, std::int64_t max_bytes);

} // namespace zyl
