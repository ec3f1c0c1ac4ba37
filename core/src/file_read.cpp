#include "core/src/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarv_core::file_read {

ReadResult read_regular_at(int dirfd, const char* name, size_t cap, bool follow_links) {
  ReadResult r;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below once fstat shows what it is.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  int fd = ::openat(dirfd, name, flags);
  if (fd < 0) {
    r.error = errno;
    if (errno == ENOENT || errno == ENOTDIR)
      r.status = ReadStatus::Missing;
    else if (errno == ELOOP || errno == ENXIO)
      r.status = ReadStatus::NotRegular;
    else
      r.status = ReadStatus::Unreadable;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    r.status = ReadStatus::Unreadable;
    ::close(fd);
    return r;
  }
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
