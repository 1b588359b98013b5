#pragma once
// The one way the runtime, the plug-in and its tools read a user's file
// (model files, WAV models, cabinet responses, audio input): a path that is
// not a regular file is refused unopened, the file opened once without
// blocking, checked again on the open descriptor, read from that descriptor
// to its real end, and handed over as bytes in memory.
//
// Opening a device can act on it (a board on a serial port resets), so the
// path's status comes first; but the status and the file later opened can
// differ (a link flipped in between), kernel files are regular by stat but may
// read shorter than they stat or wait for data, and readers that trust a
// stream's declared length spin when the reads contradict it; so the
// descriptor's own status decides, nothing waits for data, and every decoder
// runs over what was actually read.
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
  cannot_open, // the open failed otherwise (permissions, a loop of links): `system_error`
  too_large,   // more than the caller's bound: `size`
  would_block, // a read asked to wait for data (as a kernel log does)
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
