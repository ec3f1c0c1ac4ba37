#pragma once
// Reading input files safely: only regular files are read (never a FIFO, a
// device or a directory), and never more than a cap, so nothing a repository
// contains can block or exhaust the reader.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tarv_core::file_read {

enum class ReadStatus : uint8_t {
  Ok,
  Missing,     // no such file (or a dangling link)
  NotRegular,  // a directory, FIFO, socket, device, or a link where links are refused
  TooLarge,    // larger than the cap; nothing read
  Unreadable,  // open or read failed (permissions, I/O error)
};

struct ReadResult {
  ReadStatus status = ReadStatus::Missing;
  std::string text;  // the whole file when status is Ok
  uint64_t size = 0; // the file's size when known
  int error = 0;     // errno of a failed open or read
  uint32_t mode = 0; // the file type bits (S_IFMT) when known, for messages
  uint64_t device = 0, inode = 0;  // what was read, when it was opened
};

// Reads `name` relative to the directory `dirfd` (AT_FDCWD for the current
// directory or an absolute name). With `follow_links` false a symbolic link
// is NotRegular.
ReadResult read_regular_at(int dirfd, const char* name, size_t cap, bool follow_links);

// Reads the open descriptor `fd` (which it closes) as `read_regular_at` does
// once the file is open: regular files only, at most `cap` bytes.
ReadResult read_open(int fd, size_t cap);
// The same into `out` instead of the result's text, which stays empty:
// `out` holds the file when the status is Ok and nothing otherwise, and
// keeps the room it had, so a caller reading many files one after another
// holds one buffer of the largest instead of a new one per file.
ReadResult read_open_into(int fd, size_t cap, std::string& out);

// The flags every input is opened with: read-only, and non-blocking so a FIFO
// in a file's place cannot stall the open (it is refused once fstat shows it).
int open_flags(bool follow_links);

// What a file of type bits `mode` is, for messages: "a FIFO", "a directory",
// "a socket", "a device", "a symbolic link"; "not a regular file" otherwise.
const char* kind_of(uint32_t mode);

// Reads a path, following links: for files the user named (a report, a
// layout directory), never for inputs a repository names.
ReadResult read_regular(const std::filesystem::path& path, size_t cap);

// Reads a path without following a link at the file itself (NotRegular with
// the mode of a link): for inputs a repository names where no root is known.
ReadResult read_unlinked(const std::filesystem::path& path, size_t cap);

}  // namespace tarv_core::file_read
