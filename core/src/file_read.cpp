#include "core/src/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace tarv_core::file_read {

namespace {

// A file that outgrows the size fstat gave grows its room by at least this.
constexpr size_t kLeastGrowth = size_t{64} << 10;

// `s` lengthened (or cut) to `n` bytes, for a read to fill; its room is
// kept when it already has it. Where the library can, the new bytes are
// left as they lie rather than cleared first.
void size_for_read(std::string& s, size_t n) {
#if defined(__cpp_lib_string_resize_and_overwrite)
  s.resize_and_overwrite(n, [](char*, size_t len) { return len; });
#else
  s.resize(n);
#endif
}

}  // namespace

int open_flags(bool follow_links) {
  return O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
}

const char* kind_of(uint32_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFDIR: return "a directory";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFLNK: return "a symbolic link";
    default: return "not a regular file";
  }
}

ReadResult read_regular_at(int dirfd, const char* name, size_t cap, bool follow_links) {
  int fd = ::openat(dirfd, name, open_flags(follow_links));
  if (fd < 0) {
    ReadResult r;
    r.error = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      r.status = ReadStatus::Missing;
    } else if (errno == ELOOP || errno == ENXIO) {
      r.status = ReadStatus::NotRegular;
      if (errno == ELOOP) r.mode = S_IFLNK;
    } else {
      r.status = ReadStatus::Unreadable;
    }
    return r;
  }
  return read_open(fd, cap);
}

ReadResult read_open(int fd, size_t cap) {
  std::string text;
  ReadResult r = read_open_into(fd, cap, text);
  r.text = std::move(text);
  return r;
}

ReadResult read_open_into(int fd, size_t cap, std::string& out) {
  ReadResult r;
  out.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    r.status = ReadStatus::Unreadable;
    ::close(fd);
    return r;
  }
  r.mode = static_cast<uint32_t>(st.st_mode & S_IFMT);
  r.device = static_cast<uint64_t>(st.st_dev);
  r.inode = static_cast<uint64_t>(st.st_ino);
  if (!S_ISREG(st.st_mode)) {
    r.status = ReadStatus::NotRegular;
    ::close(fd);
    return r;
  }
  r.size = static_cast<uint64_t>(st.st_size);
  if (r.size > cap) {
    r.status = ReadStatus::TooLarge;
    ::close(fd);
    return r;
  }
  // The kernel copies the file straight into the string, sized once at what
  // fstat gave and one byte more: a read that stops short exactly there has
  // met the end, so a file costs one read call and its bytes are written
  // once, by the kernel. The file may change while it is read, so a file
  // that fills the room is read on to its end, the room growing, and
  // nothing past the cap is ever kept.
  const size_t limit = cap == SIZE_MAX ? cap : cap + 1;
  const size_t expected = static_cast<size_t>(r.size);
  size_for_read(out, expected + 1);
  size_t got = 0;
  bool failed = false;
  for (;;) {
    if (got == out.size()) {
      if (got >= limit) break;
      size_for_read(out, std::min(limit, got + std::max(got, kLeastGrowth)));
    }
    const size_t want = out.size() - got;
    ssize_t n = ::read(fd, out.data() + got, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got == expected && static_cast<size_t>(n) < want) break;
  }
  ::close(fd);
  if (failed) {
    r.status = ReadStatus::Unreadable;
    out.clear();
    return r;
  }
  if (got > cap) {
    r.status = ReadStatus::TooLarge;
    out.clear();
    r.size = got;
    return r;
  }
  out.resize(got);
  r.size = got;
  r.status = ReadStatus::Ok;
  return r;
}

ReadResult read_regular(const std::filesystem::path& path, size_t cap) {
  return read_regular_at(AT_FDCWD, path.c_str(), cap, true);
}

ReadResult read_unlinked(const std::filesystem::path& path, size_t cap) {
  return read_regular_at(AT_FDCWD, path.c_str(), cap, false);
}

}  // namespace tarv_core::file_read
