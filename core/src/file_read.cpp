#include "core/src/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarv_core::file_read {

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
  ReadResult r;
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
  // Read the size fstat gave, then probe for more: the file may change while
  // it is read, and nothing past the cap is ever kept.
  r.text.resize(static_cast<size_t>(r.size));
  size_t got = 0;
  bool failed = false;
  auto fill = [&](char* buf, size_t len) -> ssize_t {
    for (;;) {
      ssize_t n = ::read(fd, buf, len);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        r.error = errno;
        failed = true;
      }
      return n;
    }
  };
  while (got < r.text.size()) {
    ssize_t n = fill(r.text.data() + got, r.text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  r.text.resize(got);
  if (!failed && got == r.size) {
    char probe[4096];
    for (;;) {
      ssize_t n = fill(probe, sizeof probe);
      if (n <= 0) break;
      r.text.append(probe, static_cast<size_t>(n));
      got += static_cast<size_t>(n);
      if (got > cap) break;
    }
  }
  ::close(fd);
  if (failed) {
    r.status = ReadStatus::Unreadable;
    r.text.clear();
    return r;
  }
  if (got > cap) {
    r.status = ReadStatus::TooLarge;
    r.text.clear();
    r.size = got;
    return r;
  }
  r.size = got;
  r.status = ReadStatus::Ok;
  return r;
}

ReadResult read_regular(const std::filesystem::path& path, size_t cap) {
  return read_regular_at(AT_FDCWD, path.c_str(), cap, true);
}

}  // namespace tarv_core::file_read
