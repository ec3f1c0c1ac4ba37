#include "core/src/under_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <system_error>

namespace tarv_core::under_root {

namespace fs = std::filesystem;

Dir::~Dir() {
  if (fd_ >= 0) ::close(fd_);
}

Dir& Dir::operator=(Dir&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

std::string Fault::text() const {
  if (error == 0) return what;
  return what + ": " + std::system_category().message(error);
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Opened fail(std::string what, int error) { return Opened{Dir(), Fault{std::move(what), error}}; }

}  // namespace

Opened open_dir(const fs::path& root, const fs::path& rel, bool create) {
  Dir dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail("cannot open directory " + root.string(), errno);
  fs::path walked = root;
  for (const fs::path& part : rel) {
    const std::string comp = part.string();
    if (comp.empty() || comp == "." || comp == "/") continue;
    walked /= part;
    if (comp == "..") return fail("refusing to leave the root at " + walked.string(), 0);
    int next = ::openat(dir.fd(), comp.c_str(), kDirFlags);
    if (next < 0 && errno == ENOENT && create) {
      if (::mkdirat(dir.fd(), comp.c_str(), 0777) != 0 && errno != EEXIST)
        return fail("cannot create directory " + walked.string(), errno);
      next = ::openat(dir.fd(), comp.c_str(), kDirFlags);
    }
    if (next < 0) {
      const int err = errno;
      struct stat st;
      if (::fstatat(dir.fd(), comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("refusing to follow the symbolic link " + walked.string(), 0);
      return fail("cannot open directory " + walked.string(), err);
    }
    dir = Dir(next);
  }
  return Opened{std::move(dir), std::nullopt};
}

std::optional<Fault> remove_file(const fs::path& root, const fs::path& rel) {
  const std::string name = rel.filename().string();
  if (name.empty() || name == "." || name == "..") return Fault{"not a file path: " + rel.string(), 0};
  Opened o = open_dir(root, rel.parent_path(), false);
  if (o.fault) {
    if (o.fault->missing()) return std::nullopt;
    return o.fault;
  }
  if (::unlinkat(o.dir.fd(), name.c_str(), 0) == 0 || errno == ENOENT) return std::nullopt;
  return Fault{"cannot remove " + (root / rel).string(), errno};
}

file_read::ReadResult read_file(const fs::path& root, const fs::path& rel, size_t cap) {
  const std::string name = rel.filename().string();
  file_read::ReadResult r;
  if (name.empty() || name == "." || name == "..") {
    r.status = file_read::ReadStatus::NotRegular;
    return r;
  }
  Opened o = open_dir(root, rel.parent_path(), false);
  if (o.fault) {
    if (o.fault->missing()) {
      r.status = file_read::ReadStatus::Missing;
    } else if (o.fault->error == 0 || o.fault->error == ENOTDIR) {
      r.status = file_read::ReadStatus::NotRegular;
    } else {
      r.status = file_read::ReadStatus::Unreadable;
      r.error = o.fault->error;
    }
    return r;
  }
  return file_read::read_regular_at(o.dir.fd(), name.c_str(), cap, false);
}

Listing list_files(const fs::path& root, const fs::path& rel) {
  Listing out;
  Opened o = open_dir(root, rel, false);
  if (o.fault) {
    if (!o.fault->missing()) out.fault = std::move(o.fault);
    return out;
  }
  DIR* d = ::fdopendir(o.dir.fd());
  if (!d) {
    out.fault = Fault{"cannot list " + (root / rel).string(), errno};
    return out;
  }
  o.dir.release();  // the listing owns it now
  while (dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    out.files.emplace_back(name);
  }
  ::closedir(d);
  std::sort(out.files.begin(), out.files.end());
  return out;
}

namespace {

// Whether the kernel takes openat2; cleared on the first ENOSYS (old
// kernels) or EPERM (sandboxes that filter the call).
std::atomic<bool> g_openat2{true};

// openat2 beneath `root_fd` with no link anywhere on `rel`: the descriptor,
// -1 with errno set, or -2 when the call is not available.
int open_beneath(int root_fd, std::string_view rel, int flags) {
  if (!g_openat2.load(std::memory_order_relaxed)) return -2;
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const std::string path(rel);
  for (;;) {
    long fd = ::syscall(SYS_openat2, root_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
      g_openat2.store(false, std::memory_order_relaxed);
      return -2;
    }
    return -1;
  }
}

// The components of a '/'-separated relative path; nothing when one of them
// is "..".
std::optional<std::vector<std::string_view>> components(std::string_view rel) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

}  // namespace

Opened open_dir_at(int root_fd, std::string_view rel) {
  auto parts = components(rel);
  if (!parts) return fail("refusing to leave the root at " + std::string(rel), 0);
  if (parts->empty()) {
    Dir d(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!d) return fail("cannot open directory .", errno);
    return Opened{std::move(d), std::nullopt};
  }
  int fd = open_beneath(root_fd, rel, kDirFlags);
  if (fd >= 0) return Opened{Dir(fd), std::nullopt};
  if (fd == -1 && errno == ENOENT) return fail("cannot open directory " + std::string(rel), ENOENT);
  // Any other failure (a link refused on the way, a file in a directory's
  // place) is named by the walk below, which follows no link either.
  Dir dir;
  int at = root_fd;
  std::string walked;
  for (std::string_view part : *parts) {
    if (!walked.empty()) walked.push_back('/');
    walked.append(part);
    const std::string comp(part);
    int next = ::openat(at, comp.c_str(), kDirFlags);
    if (next < 0) {
      const int err = errno;
      struct stat st {};
      if (::fstatat(at, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return fail("refusing to follow the symbolic link " + walked, 0);
      return fail("cannot open directory " + walked, err);
    }
    dir = Dir(next);
    at = dir.fd();
  }
  return Opened{std::move(dir), std::nullopt};
}

file_read::ReadResult read_file_at(int root_fd, std::string_view rel, size_t cap, bool follow_last) {
  file_read::ReadResult r;
  const size_t cut = rel.rfind('/');
  const std::string name(cut == std::string_view::npos ? rel : rel.substr(cut + 1));
  if (name.empty() || name == "." || name == ".." || !components(rel)) {
    r.status = file_read::ReadStatus::NotRegular;
    return r;
  }
  if (!follow_last) {
    // One call for the common case: the file and every directory above it.
    int fd = open_beneath(root_fd, rel, file_read::open_flags(false));
    if (fd >= 0) return file_read::read_open(fd, cap);
    if (fd == -1) {
      r.error = errno;
      if (r.error == ENOENT || r.error == ENOTDIR) {
        r.status = file_read::ReadStatus::Missing;
      } else if (r.error == ELOOP || r.error == EXDEV || r.error == ENXIO) {
        r.status = file_read::ReadStatus::NotRegular;
      } else {
        r.status = file_read::ReadStatus::Unreadable;
      }
      return r;
    }
  }
  Opened o = open_dir_at(root_fd, cut == std::string_view::npos ? std::string_view() : rel.substr(0, cut));
  if (o.fault) {
    r.error = o.fault->error;
    r.status = o.fault->missing() || o.fault->error == ENOTDIR ? file_read::ReadStatus::Missing
               : o.fault->error == 0                           ? file_read::ReadStatus::NotRegular
                                                               : file_read::ReadStatus::Unreadable;
    return r;
  }
  return file_read::read_regular_at(o.dir.fd(), name.c_str(), cap, follow_last);
}

}  // namespace tarv_core::under_root
