#pragma once
// Reaching files under a root directory without following symbolic links.
//
// Everything tarv keeps for a repository lives below it (`.tarv/...`), and a
// link planted in the tree (`.tarv` or `.tarv/graph` pointing elsewhere) must
// never redirect a write, a removal or a read out of it. So the directories
// between the root and the file are opened one component at a time with
// `openat(O_NOFOLLOW | O_DIRECTORY)`, and the file is then removed or read
// relative to the last one. The root itself is followed: the caller named it.
//
// The atomic writer, the cache purge and every later remover share this walk.
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/file_read.h"

namespace tarv_core::under_root {

// An owned directory descriptor.
class Dir {
 public:
  Dir() = default;
  explicit Dir(int fd) : fd_(fd) {}
  ~Dir();
  Dir(Dir&& o) noexcept : fd_(o.release()) {}
  Dir& operator=(Dir&& o) noexcept;
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over; the caller closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Why a walk or an operation failed. `what` names the step and the path
// ("cannot open directory /r/.tarv", "refusing to follow the symbolic link
// /r/.tarv"); `error` is the errno of the failing call, 0 for a refused link.
struct Fault {
  std::string what;
  int error = 0;
  bool missing() const { return error == ENOENT; }
  // "<what>" or "<what>: <system message>".
  std::string text() const;
  friend bool operator==(const Fault&, const Fault&) = default;
};

struct Opened {
  Dir dir;                     // open on success
  std::optional<Fault> fault;  // set on failure
};

// Opens the directory `rel` (relative; "" or "." for the root itself) under
// `root`. With `create`, missing directories are made on the way.
Opened open_dir(const std::filesystem::path& root, const std::filesystem::path& rel, bool create);

// Removes the file `rel` under `root`. A missing file or directory on the way
// is not a failure (there is nothing to remove). A link at `rel` itself is
// removed, never its target.
std::optional<Fault> remove_file(const std::filesystem::path& root, const std::filesystem::path& rel);

// Reads the regular file `rel` under `root`, at most `cap` bytes; a link on
// the way reads as NotRegular, like a link at the file itself.
file_read::ReadResult read_file(const std::filesystem::path& root, const std::filesystem::path& rel, size_t cap);

// The regular files (links excluded) directly in the directory `rel` under
// `root`, sorted by name. A missing directory lists nothing.
struct Listing {
  std::vector<std::string> files;
  std::optional<Fault> fault;
};
Listing list_files(const std::filesystem::path& root, const std::filesystem::path& rel);

// The same walks from a directory already open, for callers that reach many
// files under one root (the repository walk). `rel` uses '/' separators and
// no link may stand anywhere on it; the kernel resolves it in one call where
// it can (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), else it is
// walked one component at a time.
Opened open_dir_at(int root_fd, std::string_view rel);

// Reads the regular file `rel` under the open directory `root_fd`. No link
// may stand on the way; with `follow_last` a link at `rel` itself is
// followed (the caller vouches for its target, say by comparing the device
// and inode the result carries).
file_read::ReadResult read_file_at(int root_fd, std::string_view rel, size_t cap, bool follow_last);

}  // namespace tarv_core::under_root
