#include "core/src/under_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace tarv_core::under_root
