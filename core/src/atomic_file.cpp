#include "core/src/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/src/under_root.h"

namespace tarv_core::atomic_file {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// A durable file's pages are handed to the disk every this many bytes as
// they are written, so the sync at commit waits for little more than the
// last stretch.
constexpr uint64_t kWritebackStep = 8 * 1024 * 1024;

std::atomic<uint64_t> g_temp_counter{0};

std::string os_error(int err) { return std::system_category().message(err); }

// Writes all of `data`, finishing short writes.
int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Starts the disk writing [from, to) of `fd` without waiting for it. Only a
// hint: the sync at commit reports what fails.
void start_writeback(int fd, uint64_t from, uint64_t to) {
#ifdef __linux__
  ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)from;
  (void)to;
#endif
}

fs::path normal_abs(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  if (ec) a = p;
  a = a.lexically_normal();
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a;
}

}  // namespace

std::string AtomicWriter::fault(std::string_view what, int err) const {
  if (err == 0) return fmt::format("{}: {}", display_, what);
  return fmt::format("{}: {}: {}", display_, what, os_error(err));
}

std::optional<std::string> AtomicWriter::open_dir(const fs::path& target, const WriteOptions& options) {
  close_all();
  durable_ = options.durable;
  const fs::path abs_target = normal_abs(target);
  display_ = target.string();
  name_ = abs_target.filename().string();
  if (name_.empty() || name_ == "." || name_ == "..") return fault("not a file path", 0);

  if (!options.root) {
    const fs::path parent = abs_target.parent_path();
    if (options.create_dirs) {
      std::error_code ec;
      fs::create_directories(parent, ec);
      if (ec) return fault("cannot create directory " + parent.string(), ec.value());
    }
    dir_fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return fault("cannot open directory " + parent.string(), errno);
    return std::nullopt;
  }

  const fs::path root = normal_abs(*options.root);
  const fs::path rel = abs_target.lexically_relative(root);
  if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".")
    return fault("is outside " + root.string(), 0);

  under_root::Opened dir = under_root::open_dir(root, rel.parent_path(), options.create_dirs);
  if (dir.fault) return fault(dir.fault->what, dir.fault->error);
  dir_fd_ = dir.dir.release();
  return std::nullopt;
}

std::optional<std::string> AtomicWriter::create_temp() {
  const long pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp_name_ = fmt::format("{}.tmp.{}.{}", name_, pid, g_temp_counter.fetch_add(1, std::memory_order_relaxed));
    fd_ = ::openat(dir_fd_, tmp_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) return std::nullopt;
    if (errno != EEXIST) break;
  }
  int err = errno;
  tmp_name_.clear();
  return fault("cannot create a temporary file", err);
}

std::optional<std::string> AtomicWriter::keep_target_mode() {
  struct stat st;
  if (::fstatat(dir_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::fchmod(fd_, st.st_mode & 0777) != 0) return fault("cannot keep the file's permissions", errno);
  return std::nullopt;
}

bool AtomicWriter::target_holds(std::string_view bytes) const {
  int fd = ::openat(dir_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == bytes.size();
  std::string chunk(same ? std::min(bytes.size(), kBufferSize) : 0, '\0');
  size_t at = 0;
  while (same && at < bytes.size()) {
    ssize_t n = ::read(fd, chunk.data(), std::min(chunk.size(), bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || std::memcmp(chunk.data(), bytes.data() + at, static_cast<size_t>(n)) != 0) {
      same = false;
      break;
    }
    at += static_cast<size_t>(n);
  }
  ::close(fd);
  return same;
}

std::optional<std::string> AtomicWriter::open(const fs::path& target, const WriteOptions& options) {
  if (auto err = open_dir(target, options)) {
    close_all();
    return err;
  }
  if (auto err = create_temp()) {
    close_all();
    return err;
  }
  return std::nullopt;
}

std::optional<std::string> AtomicWriter::put(std::string_view bytes) {
  if (int err = write_all(fd_, bytes.data(), bytes.size())) return fault("cannot write the temporary file", err);
  written_ += bytes.size();
  if (durable_ && written_ - handed_ >= kWritebackStep) {
    start_writeback(fd_, handed_, written_);
    handed_ = written_;
  }
  return std::nullopt;
}

std::optional<std::string> AtomicWriter::flush() {
  if (buf_.empty()) return std::nullopt;
  std::optional<std::string> err = put(buf_);
  buf_.clear();
  return err;
}

std::optional<std::string> AtomicWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fault("not open", 0);
  if (buf_.size() + bytes.size() < kBufferSize) {
    buf_.append(bytes);
    return std::nullopt;
  }
  std::optional<std::string> err = flush();
  if (!err && bytes.size() >= kBufferSize) {
    err = put(bytes);
  } else if (!err) {
    buf_.append(bytes);
  }
  if (err) abort();
  return err;
}

std::optional<std::string> AtomicWriter::commit() {
  if (fd_ < 0) return fault("not open", 0);
  std::optional<std::string> err = flush();
  if (!err && durable_ && ::fsync(fd_) != 0) err = fault("cannot sync the temporary file", errno);
  if (!err) {
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) err = fault("cannot close the temporary file", errno);
  }
  if (!err && ::renameat(dir_fd_, tmp_name_.c_str(), dir_fd_, name_.c_str()) != 0)
    err = fault("cannot rename the temporary file over the target", errno);
  if (err) {
    abort();
    return err;
  }
  tmp_name_.clear();
  // The rename is durable once the directory is; a failure here leaves the
  // new content in place, so it is not reported as a failed write.
  if (durable_) ::fsync(dir_fd_);
  close_all();
  return std::nullopt;
}

void AtomicWriter::abort() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (dir_fd_ >= 0 && !tmp_name_.empty()) ::unlinkat(dir_fd_, tmp_name_.c_str(), 0);
  tmp_name_.clear();
  buf_.clear();
  written_ = handed_ = 0;
}

void AtomicWriter::close_all() {
  abort();
  if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
}

AtomicWriter::~AtomicWriter() { close_all(); }

AtomicWriter::AtomicWriter(AtomicWriter&& o) noexcept
    : dir_fd_(std::exchange(o.dir_fd_, -1)),
      fd_(std::exchange(o.fd_, -1)),
      tmp_name_(std::move(o.tmp_name_)),
      name_(std::move(o.name_)),
      display_(std::move(o.display_)),
      buf_(std::move(o.buf_)),
      written_(o.written_),
      handed_(o.handed_),
      durable_(o.durable_) {
  o.tmp_name_.clear();
}

AtomicWriter& AtomicWriter::operator=(AtomicWriter&& o) noexcept {
  if (this != &o) {
    close_all();
    dir_fd_ = std::exchange(o.dir_fd_, -1);
    fd_ = std::exchange(o.fd_, -1);
    tmp_name_ = std::move(o.tmp_name_);
    o.tmp_name_.clear();
    name_ = std::move(o.name_);
    display_ = std::move(o.display_);
    buf_ = std::move(o.buf_);
    written_ = o.written_;
    handed_ = o.handed_;
    durable_ = o.durable_;
  }
  return *this;
}

WriteResult write_file(const fs::path& target, std::string_view bytes, const WriteOptions& options) {
  WriteResult result;
  AtomicWriter w;
  if (auto err = w.open_dir(target, options)) {
    result.error = std::move(*err);
    return result;
  }
  if (options.only_if_changed && w.target_holds(bytes)) {
    result.ok = true;
    return result;
  }
  std::optional<std::string> err = w.create_temp();
  if (!err && options.keep_mode) err = w.keep_target_mode();
  // In steps, so the disk starts on the first while the rest is copied.
  for (size_t at = 0; !err && at < bytes.size(); at += kWritebackStep)
    err = w.put(bytes.substr(at, kWritebackStep));
  if (!err) err = w.commit();
  if (err) {
    result.error = std::move(*err);
    return result;
  }
  result.ok = true;
  result.written = true;
  return result;
}

std::optional<long> temp_owner(std::string_view name) {
  // "<target>.tmp.<pid>.<n>": two runs of digits after the last ".tmp.".
  const size_t at = name.rfind(".tmp.");
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + 5);
  const size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  auto digits = [](std::string_view s) {
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(rest.substr(0, dot)) || !digits(rest.substr(dot + 1))) return std::nullopt;
  return std::stol(std::string(rest.substr(0, dot)));
}

size_t remove_dead_temps(const fs::path& root, const fs::path& rel) {
  under_root::Listing listed = under_root::list_files(root, rel);
  size_t removed = 0;
  for (const std::string& name : listed.files) {
    std::optional<long> pid = temp_owner(name);
    if (!pid || *pid <= 0 || *pid == static_cast<long>(::getpid())) continue;
    // A process that exists, even one we may not signal, may still rename it.
    if (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno != ESRCH) continue;
    if (!under_root::remove_file(root, rel / name)) ++removed;
  }
  return removed;
}

}  // namespace tarv_core::atomic_file
