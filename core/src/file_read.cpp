#include "core/src/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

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
  // Read through a small buffer of the thread's own into a string reserved
  // at the size fstat gave: the string's bytes are written once, by the
  // copy, rather than cleared first and then read over, and the kernel's
  // copy lands in memory the cache already holds. The file may change while
  // it is read, so it is read to its end whatever its size was, and nothing
  // past the cap is ever kept.
  constexpr size_t kChunk = size_t{128} << 10;
  thread_local std::unique_ptr<char[]> t_chunk;
  if (!t_chunk) t_chunk.reset(new char[kChunk]);
  char* const chunk = t_chunk.get();
  out.reserve(static_cast<size_t>(r.size));
  size_t got = 0;
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, chunk, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      failed = true;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > cap) break;
    out.append(chunk, static_cast<size_t>(n));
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
