// A revision's tree written out into a temporary directory the ordinary
// build reads: unchanged files copied from the working tree, the others
// streamed from `git cat-file --batch`, and the `.tarv/` side inputs beside.
// A file larger than every reader of the build takes is only a hole of its
// size, and the whole tree is held to `TreeLimits`: a small repository can
// name far more content than a disk holds.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "code-domain/src/snapshots/dir.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/git_cmd.h"
#include "core/src/pool.h"
#include "core/src/split.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/history/git_rev_detail.h"
#include "engine/src/persist/persist.h"
#include "engine/src/pipeline/languages/c_includes.h"
#include "engine/src/pipeline/steps/walk.h"
#include "store/src/staleness.h"

namespace tarv_engine::git_rev {

namespace fs = std::filesystem;
namespace git_cmd = tarv_core::git_cmd;
using tarv_core::Error;

// ---- temporary directories --------------------------------------------------

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

TempDir::TempDir(TempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& o) noexcept {
  if (this != &o) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

namespace {

// Whether the directory `p` is `dir` or lies below it, both taken with their
// links resolved; false when either cannot be resolved.
bool within(const fs::path& p, const fs::path& dir) {
  std::error_code e1, e2;
  const fs::path a = fs::canonical(p, e1), d = fs::canonical(dir, e2);
  if (e1 || e2) return false;
  return std::mismatch(d.begin(), d.end(), a.begin(), a.end()).first == d.end();
}

// Where temporary directories go, in the order to try: `base` (absolute),
// unless it lies inside `outside`; then first /tmp and /var/tmp, those of
// them outside it, and `base` only when none of them takes one (a repository
// at the file system's root, a sandbox that lets nothing but the checkout be
// written).
std::vector<fs::path> temp_bases(fs::path base, const fs::path& outside) {
  std::error_code ec;
  if (fs::path abs = fs::absolute(base, ec); !ec) base = std::move(abs);
  if (outside.empty() || !within(base, outside)) return {base};
  std::vector<fs::path> out;
  for (const char* other : {"/tmp", "/var/tmp"})
    if (fs::is_directory(other, ec) && !within(other, outside)) out.emplace_back(other);
  out.push_back(std::move(base));
  return out;
}

}  // namespace

Result<TempDir> TempDir::make(const fs::path& outside) {
  static std::atomic<uint64_t> seq{0};
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  auto since = std::chrono::system_clock::now().time_since_epoch();
  uint64_t nanos = since.count() < 0
                       ? 0
                       : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() %
                                               1000000000);
  std::string last;
  fs::path base;
  for (const fs::path& candidate : temp_bases(std::move(tmp), outside)) {
    base = candidate;
    for (int attempt = 0; attempt < 16; ++attempt) {
      uint64_t n = seq.fetch_add(1);
      fs::path dir = base / fmt::format("tarv-delta-{}-{}-{:08x}", ::getpid(), n, nanos);
      if (::mkdir(dir.c_str(), 0700) == 0) {
        TempDir t;
        t.path_ = dir;
        return t;
      }
      int err = errno;
      last = std::strerror(err);
      if (err != EEXIST) break;
    }
  }
  return Error{fmt::format("cannot create a temp dir under {}: {}", path_text(base), last)};
}

// ---- materialisation ---------------------------------------------------------

namespace {

enum class EntryKind { File, Symlink, Gitlink };

struct Entry {
  std::string oid;
  std::string path;  // bytes as listed
  EntryKind kind;
};

bool safe_tree_path(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = p.find('/', start);
    std::string_view part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A link target that stays inside the tree from a link `depth` directories deep.
// The system cuts a target at its first NUL, so one holding a NUL ("..\0/x")
// would become another link than the one judged here.
bool safe_link_target(std::string_view target, size_t depth) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
  size_t climbs = 0;
  bool named = false;
  size_t start = 0;
  for (;;) {
    size_t slash = target.find('/', start);
    std::string_view part =
        target.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") {
      if (named) return false;
      ++climbs;
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return climbs <= depth;
}

// Stops at the first record past `max_entries`, so a crafted listing costs
// no more memory than an allowed one.
Result<std::vector<Entry>> parse_tree(std::string_view listing, const Rev& rev, uint64_t max_entries) {
  std::vector<Entry> out;
  for (std::string_view rec : tarv_core::text::split(listing, '\0')) {
    if (rec.empty()) continue;
    size_t tab = rec.find('\t');
    auto bad = [&] { return Error{fmt::format("unexpected ls-tree record: {}", lossy(rec))}; };
    if (tab == std::string_view::npos) return bad();
    std::string_view head = rec.substr(0, tab);
    if (!tarv_core::unicode::is_valid_utf8(head)) return bad();
    size_t s1 = head.find(' ');
    if (s1 == std::string_view::npos) return bad();
    size_t s2 = head.find(' ', s1 + 1);
    if (s2 == std::string_view::npos || head.find(' ', s2 + 1) != std::string_view::npos) return bad();
    std::string_view mode = head.substr(0, s1), type = head.substr(s1 + 1, s2 - s1 - 1), oid = head.substr(s2 + 1);
    std::string_view path = rec.substr(tab + 1);
    EntryKind kind;
    if (type == "blob") {
      kind = mode == "120000" ? EntryKind::Symlink : EntryKind::File;
    } else if (type == "commit") {
      kind = EntryKind::Gitlink;
    } else {
      continue;
    }
    if (!safe_tree_path(path)) return Error{fmt::format("refusing unsafe path in the rev tree: {}", lossy(path))};
    if (out.size() >= max_entries)
      return Error{fmt::format("refusing the rev tree of {}: it lists more than {} files", rev.name, max_entries)};
    out.push_back(Entry{std::string(oid), std::string(path), kind});
  }
  // A crafted tree could list a path twice, or a path below a link entry;
  // either would let one entry write through another.
  std::set<std::string_view> seen, links;
  for (const Entry& e : out) {
    if (!seen.insert(e.path).second)
      return Error{fmt::format("refusing unsafe path in the rev tree: {}", lossy(e.path))};
    if (e.kind == EntryKind::Symlink) links.insert(e.path);
  }
  for (const Entry& e : out) {
    for (size_t slash = e.path.find('/'); slash != std::string::npos; slash = e.path.find('/', slash + 1))
      if (links.count(std::string_view(e.path).substr(0, slash)) != 0)
        return Error{fmt::format("refusing unsafe path in the rev tree: {}", lossy(e.path))};
  }
  return out;
}

// Buffered reads from the contents pipe.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  // Reads up to and including a line feed; `err` set on a read error.
  bool line(std::string& out, std::string& err) {
    out.clear();
    for (;;) {
      if (pos_ == len_ && !fill(err)) return !err.empty() ? false : true;
      if (pos_ == len_) return true;  // end of stream
      const char* b = buf_ + pos_;
      const void* nl = std::memchr(b, '\n', len_ - pos_);
      size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b) + 1 : len_ - pos_;
      out.append(b, take);
      pos_ += take;
      if (nl) return true;
    }
  }
  // Exactly `n` bytes into `sink(chunk)`; false with `err` on error or end.
  template <typename Sink>
  bool exact(uint64_t n, Sink&& sink, std::string& err) {
    while (n > 0) {
      if (pos_ == len_) {
        if (!fill(err)) return false;
        if (pos_ == len_) {
          err = "failed to fill whole buffer";
          return false;
        }
      }
      size_t take = static_cast<size_t>(std::min<uint64_t>(n, len_ - pos_));
      if (!sink(std::string_view(buf_ + pos_, take), err)) return false;
      pos_ += take;
      n -= take;
    }
    return true;
  }

 private:
  // Refills; false with `err` set on a read error; true at the end with no bytes.
  bool fill(std::string& err) {
    pos_ = len_ = 0;
    for (;;) {
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = std::strerror(errno);
        return false;
      }
      len_ = static_cast<size_t>(n);
      return true;
    }
  }

  int fd_;
  char buf_[8192];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// The content bytes one revision may still write, shared by the parallel
// copies and the stream from git.
class Budget {
 public:
  Budget(const Rev& rev, uint64_t bytes)
      : limit_(bytes), refusal_(fmt::format("refusing the rev tree of {}: its files hold more than {} bytes", rev.name,
                                            bytes)) {}
  // Takes `n` bytes; false, taking none, when fewer are left.
  bool take(uint64_t n) {
    uint64_t used = used_.load(std::memory_order_relaxed);
    do {
      if (n > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
    return true;
  }
  // Whether `n` more bytes would fit, taking none.
  bool fits(uint64_t n) const { return n <= limit_ - used_.load(std::memory_order_relaxed); }
  const std::string& refusal() const { return refusal_; }

 private:
  uint64_t limit_;
  std::atomic<uint64_t> used_{0};
  std::string refusal_;
};

// The most bytes any reader of the build takes from a file at `path`: the
// walk's cap for every file, more for the few that other readers look up by
// name (the side inputs under `.tarv/`, compilation databases, and
// CMakeLists.txt, which the C include roots read up to 8 MiB). A larger file
// is read by none of them; only its size can matter.
uint64_t read_cap(std::string_view path) {
  if (path.starts_with(".tarv/")) return tarv_code_domain::snapshots::kSnapshotFileCap;
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "compile_commands.json") return build::c_includes::kMaxCompileCommandsBytes;
  if (name == "CMakeLists.txt") return build::c_includes::kMaxCmakeBytes;
  return walk::WalkOptions{}.max_file_bytes;
}

std::optional<std::string> make_parents(const fs::path& dest) {
  std::error_code ec;
  fs::create_directories(dest.parent_path(), ec);
  if (ec) return fmt::format("materialise {}: {}", path_text(dest.parent_path()), ec.message());
  return std::nullopt;
}

// Writes one blob's content straight to its file as it arrives, within the
// revision's budget.
struct FileSink {
  int fd = -1;
  fs::path dest;
  Budget* budget = nullptr;
  bool failed = false;  // the error is the sink's own, not the reader's
  bool operator()(std::string_view chunk, std::string& err) {
    if (!budget->take(chunk.size())) {
      err = budget->refusal();
      failed = true;
      return false;
    }
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = fmt::format("materialise {}: {}", path_text(dest), std::strerror(errno));
        failed = true;
        return false;
      }
      chunk.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

// A file no reader takes whole, made as a hole of its size: each reader
// finds what a checkout gives it (a file too large to read) and the disk
// holds none of it.
std::optional<std::string> write_hole(const fs::path& dest, uint64_t size) {
  if (auto bad = make_parents(dest)) return bad;
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fmt::format("materialise {}: {}", path_text(dest), std::strerror(errno));
  int failed = 0;
  if (size > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    failed = EFBIG;
  } else if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    failed = errno;
  }
  ::close(fd);
  if (failed != 0) return fmt::format("materialise {}: {}", path_text(dest), std::strerror(failed));
  return std::nullopt;
}

// Working copies checked out with CRLF line ends (`eol=crlf`,
// `core.autocrlf`) hold other bytes than their LF blobs. A blob read from
// git for such a working copy is written with the same line ends, as a
// checkout would, so line ends alone never differ between the two trees.
enum Taken : char { kFromGit = 0, kCopied = 1, kFromGitCrlf = 2 };

// Text whose every line feed ends a CRLF (at least one; no NUL byte).
bool crlf_text(std::string_view s) {
  if (s.find('\0') != std::string_view::npos) return false;
  size_t at = s.find('\n');
  if (at == std::string_view::npos) return false;
  for (; at != std::string_view::npos; at = s.find('\n', at + 1))
    if (at == 0 || s[at - 1] != '\r') return false;
  return true;
}

// Writes a blob with each lone LF as CRLF.
struct CrlfSink {
  FileSink& out;
  bool after_cr = false;
  std::string buf;
  bool operator()(std::string_view chunk, std::string& err) {
    buf.clear();
    for (char c : chunk) {
      if (c == '\n' && !after_cr) buf.push_back('\r');
      buf.push_back(c);
      after_cr = c == '\r';
    }
    return out(buf, err);
  }
};

// One reply of `cat-file --batch` for `e`, handled as it streams.
// Links are made after every file, so no file write can pass through one.
using PendingLinks = std::vector<std::pair<std::string, fs::path>>;

// The longest link target the system stores (PATH_MAX less its NUL); a
// blob claiming to be a longer one is no link this system can make.
constexpr uint64_t kMaxLinkTarget = 4095;

std::optional<std::string> read_frame(Reader& in, const Entry& e, bool crlf, const fs::path& root, Materialized& m,
                                      PendingLinks& links, Budget& budget) {
  std::string line, err;
  if (!in.line(line, err)) return fmt::format("git cat-file: {}", err);
  std::string header(tarv_core::unicode::trim_end(lossy(line)));
  std::vector<std::string_view> parts;
  {
    std::string_view h = header;
    size_t start = 0;
    for (;;) {
      size_t sp = h.find(' ', start);
      parts.push_back(h.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
      if (sp == std::string_view::npos) break;
      start = sp + 1;
    }
  }
  if (parts.size() != 3 || parts[1] != "blob" || parts[0] != e.oid)
    return fmt::format("git cat-file: expected blob {}, got {}", e.oid, persist::debug_quoted(header));
  std::optional<uint64_t> size = tarv_core::ascii::parse_u64(parts[2]);
  if (!size) return fmt::format("git cat-file: bad frame header {}", persist::debug_quoted(lossy(line)));

  fs::path dest = root / fs::path(e.path);
  auto blob_err = [&](const std::string& why) { return fmt::format("git cat-file: blob {}: {}", e.oid, why); };
  if (e.kind == EntryKind::File) {
    if (auto bad = make_parents(dest)) {
      // Drain nothing more: the call fails and the process is killed.
      return bad;
    }
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fmt::format("materialise {}: {}", path_text(dest), std::strerror(errno));
    FileSink sink{fd, dest, &budget};
    std::string why;
    bool ok = false;
    if (crlf) {
      CrlfSink lines{sink, false, {}};
      ok = in.exact(*size, lines, why);
    } else {
      ok = in.exact(*size, sink, why);
    }
    ::close(fd);
    if (!ok) return sink.failed ? why : blob_err(why);
    m.files += 1;
  } else if (*size > kMaxLinkTarget) {
    // No link can hold it: passed over unread rather than held in memory.
    std::string why;
    auto skip = [](std::string_view, std::string&) { return true; };
    if (!in.exact(*size, skip, why)) return blob_err(why);
    m.skipped_symlinks += 1;
  } else {
    std::string target;
    std::string why;
    auto collect = [&](std::string_view chunk, std::string&) {
      target.append(chunk);
      return true;
    };
    if (!in.exact(*size, collect, why)) return blob_err(why);
    size_t depth = static_cast<size_t>(std::count(e.path.begin(), e.path.end(), '/'));
    if (!safe_link_target(target, depth)) {
      m.skipped_symlinks += 1;
    } else {
      std::error_code ec;
      fs::create_directories(dest.parent_path(), ec);
      if (ec) {
        m.skipped_symlinks += 1;
      } else {
        links.emplace_back(std::move(target), std::move(dest));
      }
    }
  }
  std::string why;
  auto skip = [](std::string_view, std::string&) { return true; };
  if (!in.exact(1, skip, why)) return blob_err(why);
  return std::nullopt;
}

// `taken[i]` marks entries whose content is already written (copied from
// the working tree); git reads the others, with CRLF line ends where marked.
std::optional<std::string> stream_blobs(const fs::path& repo, const std::vector<Entry>& entries,
                                        const std::vector<char>& taken, Materialized& m, Budget& budget) {
  std::vector<const Entry*> blobs;
  std::vector<char> crlf;
  for (size_t i = 0; i < entries.size(); ++i) {
    const char t = i < taken.size() ? taken[i] : static_cast<char>(kFromGit);
    if (entries[i].kind == EntryKind::Gitlink || t == kCopied) continue;
    blobs.push_back(&entries[i]);
    crlf.push_back(t == kFromGitCrlf ? 1 : 0);
  }
  if (blobs.empty()) return std::nullopt;

  // Sizes first, so git never inflates what is not written: a file no reader
  // takes becomes a hole, a link blob no link can hold is passed over, and
  // what is left must fit the budget before any of it is read.
  std::vector<std::string> oids;
  oids.reserve(blobs.size());
  for (const Entry* e : blobs) oids.push_back(e->oid);
  auto sizes = blob_sizes(repo, oids);
  if (!sizes.ok()) return sizes.error().message;
  size_t kept = 0;
  uint64_t pending = 0;
  for (size_t b = 0; b < blobs.size(); ++b) {
    const Entry& e = *blobs[b];
    const std::optional<uint64_t> size = (*sizes)[b];
    if (size && e.kind == EntryKind::File && *size > read_cap(e.path)) {
      if (auto bad = write_hole(m.root.path() / fs::path(e.path), *size)) return bad;
      m.files += 1;
      continue;
    }
    if (size && e.kind == EntryKind::Symlink && *size > kMaxLinkTarget) {
      m.skipped_symlinks += 1;
      continue;
    }
    if (size && e.kind == EntryKind::File) pending += *size;
    blobs[kept] = blobs[b];
    crlf[kept] = crlf[b];
    ++kept;
  }
  blobs.resize(kept);
  crlf.resize(kept);
  if (!budget.fits(pending)) return budget.refusal();
  if (blobs.empty()) return std::nullopt;

  git_cmd::Command c;
  c.repo = repo;
  c.args = {"cat-file", "--batch"};
  c.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  c.in = git_cmd::Stream::Pipe;
  c.out = git_cmd::Stream::Pipe;
  c.err = git_cmd::Stream::Null;
  std::string start_error;
  int start_errno = 0;
  std::optional<git_cmd::Child> child = git_cmd::Child::spawn(c, &start_error, &start_errno);
  if (!child) return start_failure(c, start_error, start_errno);
  if (child->in_fd() < 0 || child->out_fd() < 0) {
    child->kill();
    git_cmd::ExitStatus ignored;
    (void)child->wait(ignored);
    return std::string("git cat-file: no pipes");
  }

  // The feeder owns the write end; it closes it when done.
  int in_fd = child->release_in();
  std::vector<std::string> ids;
  ids.reserve(blobs.size());
  for (const Entry* e : blobs) ids.push_back(e->oid);
  std::string feed_error;
  std::thread feeder([in_fd, ids = std::move(ids), &feed_error] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::string buf;
    buf.reserve(8192 + 80);
    auto flush = [&]() -> bool {
      std::string_view rest = buf;
      while (!rest.empty()) {
        ssize_t n = ::write(in_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          feed_error = std::strerror(errno);
          return false;
        }
        rest.remove_prefix(static_cast<size_t>(n));
      }
      buf.clear();
      return true;
    };
    for (const std::string& id : ids) {
      buf += id;
      buf += '\n';
      if (buf.size() >= 8192 && !flush()) break;
    }
    if (feed_error.empty()) flush();
    ::close(in_fd);
  });

  Reader reader(child->out_fd());
  std::optional<std::string> loop_error;
  PendingLinks links;
  for (size_t b = 0; b < blobs.size(); ++b) {
    loop_error = read_frame(reader, *blobs[b], crlf[b] != 0, m.root.path(), m, links, budget);
    if (loop_error) {
      child->kill();
      break;
    }
  }
  child->close_out();
  feeder.join();
  git_cmd::ExitStatus status;
  std::optional<std::string> wait_error = child->wait(status);
  if (child->timed_out()) return timed_out(c, child->limit());
  if (wait_error) return fmt::format("git cat-file: {}", *wait_error);
  if (loop_error) return loop_error;
  if (!feed_error.empty()) return fmt::format("git cat-file: writing oids: {}", feed_error);
  if (!status.success()) return fmt::format("git cat-file --batch exited with {}", status.text());
  for (const auto& [target, dest] : links) {
    if (::symlink(target.c_str(), dest.c_str()) != 0)
      return fmt::format("materialise {}: {}", path_text(dest), std::strerror(errno));
    m.symlinks += 1;
  }
  return std::nullopt;
}

// Files larger than this are always read from git.
constexpr size_t kMaxCopied = 64u << 20;

// A revision differs from the working tree in a few files: every other
// file's content is copied from the working tree, in parallel, once its
// bytes are seen to hash to the entry's blob id (so a file edited, filtered
// or swapped meanwhile is simply read from git; an object the repository
// lost is not missed when the working tree still holds its bytes). Files
// are reached from the
// repository's directory with no link followed on the way or at the file.
// Returns, per entry, whether it was written here (a `Taken`); an error
// text when a write fails.
Result<std::vector<char>> copy_unchanged(const fs::path& repo, const std::vector<Entry>& entries, Materialized& m,
                                         Budget& budget) {
  std::vector<char> taken(entries.size(), 0);
  std::vector<size_t> files;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].kind == EntryKind::File) files.push_back(i);
  if (files.empty()) return taken;
  tarv_core::under_root::Opened top = tarv_core::under_root::open_dir(repo, "", false);
  if (top.fault) return taken;  // everything is read from git
  const int top_fd = top.dir.fd();

  // Directories first, once each, so the workers only create files.
  {
    std::set<std::string_view> dirs;
    for (size_t i : files) {
      const std::string& p = entries[i].path;
      size_t slash = p.rfind('/');
      if (slash != std::string::npos) dirs.insert(std::string_view(p).substr(0, slash));
    }
    for (std::string_view d : dirs)
      if (auto bad = make_parents(m.root.path() / fs::path(std::string(d)) / "x")) return Error{*bad};
  }

  const fs::path& root = m.root.path();
  auto copy_one = [&](size_t i) -> std::optional<std::string> {
    const Entry& e = entries[i];
    std::optional<blob_id::Format> format = blob_id::format_of(e.oid);
    if (!format) return std::nullopt;
    // A file over its read cap is left to git, which knows the blob's size.
    const size_t cap = static_cast<size_t>(std::min<uint64_t>(kMaxCopied, read_cap(e.path)));
    tarv_core::file_read::ReadResult read = tarv_core::under_root::read_file_at(top_fd, e.path, cap, /*follow_last=*/false);
    if (read.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
    if (blob_id::of_bytes(*format, read.text) != e.oid && blob_id::of_lf_bytes(*format, read.text) != e.oid) {
      if (crlf_text(read.text)) taken[i] = kFromGitCrlf;
      return std::nullopt;
    }
    fs::path dest = root / fs::path(e.path);
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fmt::format("materialise {}: {}", path_text(dest), std::strerror(errno));
    FileSink sink{fd, dest, &budget};
    std::string why;
    bool ok = sink(read.text, why);
    ::close(fd);
    if (!ok) return why;
    taken[i] = kCopied;
    return std::nullopt;
  };
  std::vector<std::optional<std::string>> failures = tarv_core::pool::par_map_ordered(files, copy_one);
  for (const auto& f : failures)
    if (f) return Error{*f};
  for (char t : taken) m.files += t == kCopied ? 1 : 0;
  return taken;
}

// Side inputs are small files; a larger one is left out like any other
// unreadable input.
constexpr size_t kMaxSideInput = 64u << 20;

std::optional<std::string> copy_untracked_inputs(const fs::path& repo, const std::vector<Entry>& entries,
                                                 Materialized& m, Budget& budget) {
  std::set<std::string> in_tree;
  for (const Entry& e : entries) in_tree.insert(lossy(e.path));
  tarv_store::layout::Fingerprint inputs = tarv_store::layout::external_inputs_fingerprint(repo);
  if (inputs.empty()) return std::nullopt;
  auto listed = output_of(repo, {"ls-files", "-z", "--", ".tarv"});
  if (!listed.ok()) return listed.error().message;
  std::set<std::string> tracked;
  if (listed->has_value())
    for (std::string_view piece : tarv_core::text::split(**listed, '\0'))
      if (!piece.empty()) tracked.insert(lossy(piece));
  for (const auto& [key, _] : inputs) {
    if (in_tree.count(key) != 0 || tracked.count(key) != 0) continue;
    if (!safe_tree_path(key)) continue;
    // Regular files only, reached through real directories: a link (to a
    // file outside the repository, say) is never copied through.
    bool through_link = false;
    fs::path at = repo;
    for (const fs::path& part : fs::path(key).parent_path()) {
      at /= part;
      struct stat st {};
      if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) through_link = true;
    }
    if (through_link) continue;
    tarv_core::file_read::ReadResult read = tarv_core::file_read::read_regular_at(
        AT_FDCWD, (repo / key).c_str(), kMaxSideInput, /*follow_links=*/false);
    if (read.status != tarv_core::file_read::ReadStatus::Ok) continue;
    fs::path dest = m.root.path() / key;
    if (auto bad = make_parents(dest)) return bad;
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return fmt::format("copy {}: {}", key, std::strerror(errno));
    FileSink sink{fd, dest, &budget};
    std::string why;
    bool ok = sink(read.text, why);
    ::close(fd);
    if (!ok) return why;
    m.snapshots += 1;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The paths a sparse checkout keeps out of the working tree: marked
// skip-worktree in the index and absent from the working tree (a marked file
// that is there is part of it).
Result<std::set<std::string>> outside_checkout(const fs::path& repo) {
  auto listed = output_of(repo, {"ls-files", "-z", "-t"});
  if (!listed.ok()) return Error{listed.error().message};
  std::set<std::string> out;
  if (!listed->has_value()) return out;
  for (std::string_view rec : tarv_core::text::split(**listed, '\0')) {
    if (rec.size() < 3 || rec[0] != 'S' || rec[1] != ' ') continue;
    std::string path(rec.substr(2));
    struct stat st {};
    if (::lstat((repo / fs::path(path)).c_str(), &st) != 0 && errno == ENOENT) out.insert(std::move(path));
  }
  return out;
}

}  // namespace

Result<Materialized> materialize_rev(const fs::path& repo, const Rev& rev, TreeScope scope) {
  return materialize_rev(repo, rev, TreeLimits{}, scope);
}

Result<Materialized> materialize_rev(const fs::path& repo, const Rev& rev, const TreeLimits& limits,
                                     TreeScope scope) {
  if (!git_cmd::safe_rev(rev.sha))
    return Error{fmt::format("not a git work tree or unknown rev {}: {}", rev.name, path_text(repo))};
  auto listing = output_of(repo, {"ls-tree", "-r", "-z", rev.sha});
  if (!listing.ok()) return Error{listing.error().message};
  if (!listing->has_value()) return Error{fmt::format("git ls-tree {} failed in {}", rev.name, path_text(repo))};
  auto entries = parse_tree(**listing, rev, limits.entries);
  if (!entries.ok()) return Error{entries.error().message};
  if (scope == TreeScope::Checkout) {
    auto outside = outside_checkout(repo);
    if (!outside.ok()) return Error{outside.error().message};
    if (!outside->empty())
      std::erase_if(*entries, [&](const Entry& e) { return e.kind != EntryKind::Gitlink && outside->count(e.path) != 0; });
  }

  auto dir = TempDir::make(repo);
  if (!dir.ok()) return Error{dir.error().message};
  Materialized m;
  m.root = std::move(dir.value());
  for (const Entry& e : *entries)
    if (e.kind == EntryKind::Gitlink) m.gitlinks_skipped += 1;

  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
  };
  const auto t_start = Clock::now();
  Budget budget(rev, limits.bytes);
  auto taken = copy_unchanged(repo, *entries, m, budget);
  if (!taken.ok()) return Error{taken.error().message};
  const uint64_t copied = m.files;
  const auto t_copied = Clock::now();
  if (auto bad = stream_blobs(repo, *entries, *taken, m, budget)) return Error{*bad};
  const auto t_git = Clock::now();
  if (auto bad = copy_untracked_inputs(repo, *entries, m, budget)) return Error{*bad};
  tarv_core::diag::linef("[timing] tree copied={} ({:.1f}ms) from_git={} ({:.1f}ms) side_inputs={:.1f}ms", copied,
                         ms(t_start, t_copied), m.files - copied, ms(t_copied, t_git), ms(t_git, Clock::now()));

  tarv_core::diag::linef(
      "[delta] materialized {} files from {} (gitlinks_skipped={} symlinks={} skipped_symlinks={} snapshots={})",
      m.files, rev.name, m.gitlinks_skipped, m.symlinks, m.skipped_symlinks, m.snapshots);
  return m;
}

}  // namespace tarv_engine::git_rev
