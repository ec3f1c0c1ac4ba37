// The engine's revision queries, answered by running the `git` program
// through core's argument-vector runner: resolving a revision, the paths and
// renames of the working tree against it, and a first-parent history.
#include "engine/src/history/git_rev.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <set>

#include <fmt/format.h>

#include "code-domain/src/repo/walk_gating.h"
#include "core/src/ascii.h"
#include "core/src/file_read.h"
#include "core/src/git_cmd.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "engine/src/history/git_rev_detail.h"
#include "engine/src/persist/persist.h"

namespace tarv_engine::git_rev {

namespace fs = std::filesystem;
namespace git_cmd = tarv_core::git_cmd;
using tarv_core::Error;

namespace {

std::string not_found(const std::string& error) { return fmt::format("git not found on PATH: {}", error); }

}  // namespace

namespace detail {

std::string path_text(const fs::path& p) { return tarv_core::unicode::to_valid_utf8(p.native()); }
std::string lossy(std::string_view s) { return tarv_core::unicode::to_valid_utf8(s); }

// Why a child did not run to its end: no git, a refused repository, a
// failed start (an argument list too long is not a missing git), or the
// time limit.
std::string start_failure(const git_cmd::Command& c, const std::string& error, int err) {
  if (err == ENOENT) return not_found(error);
  if (err == 0) return error;
  return fmt::format("could not start {}: {}", git_cmd::describe(c), error);
}

std::string timed_out(const git_cmd::Command& c, std::chrono::seconds limit) {
  return fmt::format("{} timed out after {} s in {} and was killed (TARV_GIT_TIMEOUT sets the limit in seconds)",
                     git_cmd::describe(c), limit.count(), path_text(c.repo));
}

std::string too_large(const git_cmd::Command& c, size_t cap) {
  return fmt::format("{} printed more than {} MiB in {} and was killed", git_cmd::describe(c), cap >> 20,
                     path_text(c.repo));
}

Result<std::optional<std::string>> output_of(const fs::path& repo, std::vector<std::string> args) {
  return git_output(repo, args);
}

Result<std::vector<std::optional<uint64_t>>> blob_sizes(const fs::path& repo, const std::vector<std::string>& oids) {
  git_cmd::Command c;
  c.repo = repo;
  c.args = {"cat-file", "--batch-check"};
  c.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  for (const std::string& oid : oids) {
    c.input += oid;
    c.input += '\n';
  }
  git_cmd::Outcome r = git_cmd::run(c);
  if (!r.started) return Error{start_failure(c, r.start_error, r.start_errno)};
  if (r.timed_out) return Error{timed_out(c, r.limit)};
  if (r.too_large) return Error{too_large(c, r.cap)};
  if (!r.status.success()) return Error{fmt::format("git cat-file --batch-check exited with {}", r.status.text())};
  std::vector<std::optional<uint64_t>> out(oids.size());
  size_t i = 0;
  for (std::string_view line : tarv_core::text::split(r.out, '\n')) {
    if (i == oids.size()) break;
    // "<oid> blob <size>", one line per id asked, in order.
    const size_t s1 = line.find(' ');
    const size_t s2 = s1 == std::string_view::npos ? s1 : line.find(' ', s1 + 1);
    if (s2 != std::string_view::npos && line.substr(0, s1) == oids[i] && line.substr(s1 + 1, s2 - s1 - 1) == "blob")
      out[i] = tarv_core::ascii::parse_u64(line.substr(s2 + 1));
    ++i;
  }
  return out;
}

}  // namespace detail

namespace {

// A revision text for messages: control characters (a NUL above all) shown
// escaped instead of cutting or garbling the line.
std::string shown_rev(std::string_view rev) {
  std::string out;
  for (char c : lossy(rev)) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\0') {
      out += "\\0";
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\x{:02x}", u);
    } else {
      out += c;
    }
  }
  return out;
}

bool is_hex_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return out;
}


std::optional<int64_t> parse_i64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (neg) return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
  return static_cast<int64_t>(v);
}

}  // namespace

namespace {

Result<std::optional<std::string>> run_command(git_cmd::Command& c) {
  c.env.emplace_back("GIT_OPTIONAL_LOCKS", "0");
  git_cmd::Outcome r = git_cmd::run(c);
  if (!r.started) return Error{start_failure(c, r.start_error, r.start_errno)};
  if (r.timed_out) return Error{timed_out(c, r.limit)};
  if (r.too_large) return Error{too_large(c, r.cap)};
  if (!r.status.success()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(r.out));
}

}  // namespace

Result<std::optional<std::string>> git_output(const fs::path& repo, const std::vector<std::string>& args) {
  git_cmd::Command c;
  c.repo = repo;
  c.args = args;
  return run_command(c);
}

std::optional<std::string> first_line(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string buf(4096, '\0');
  size_t have = 0;
  while (have < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  buf.resize(have);
  if (!tarv_core::unicode::is_valid_utf8(buf)) return std::nullopt;
  std::string_view line = buf;
  size_t nl = line.find('\n');
  if (nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return std::string(tarv_core::unicode::trim(line));
}

namespace {

// git uses the directory holding the `.git` it finds as the work tree unless
// `core.worktree` names another; another directory is refused, so nothing
// outside the repository is listed or read as its working tree.
std::optional<Error> foreign_work_tree(const fs::path& repo) {
  auto top = output_of(repo, {"rev-parse", "--show-toplevel"});
  if (!top.ok()) return Error{top.error().message};
  if (!top->has_value()) return std::nullopt;  // not a work tree: the revision lookup says so
  // git ends the path with one line feed; a directory's own name may end
  // with another, or with a carriage return.
  std::string text = **top;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::optional<fs::path> holder = git_cmd::enclosing_work_tree(repo);
  std::error_code e1, e2;
  fs::path reported = fs::canonical(fs::path(text), e1);
  fs::path expected = holder ? fs::canonical(*holder, e2) : fs::path();
  if (!e1 && !e2 && holder && reported == expected) return std::nullopt;
  return Error{fmt::format("refusing {}: git's work tree is {}, not the directory holding its .git (core.worktree "
                           "points elsewhere)",
                           path_text(repo), lossy(text))};
}

}  // namespace

Result<Rev> resolve_rev(const fs::path& repo, std::string_view rev) {
  auto unknown = [&] {
    return Error{fmt::format("not a git work tree or unknown rev {}: {}", shown_rev(rev), path_text(repo))};
  };
  // A NUL cannot reach a command line; refused like an option.
  if (!git_cmd::safe_rev(rev)) return unknown();
  if (auto foreign = foreign_work_tree(repo)) return *foreign;
  // The object is looked up first and peeled to its commit after: a suffix
  // written onto the text would join the pattern of a ":/<text>" revision.
  // Only a bare id is taken: "^HEAD" verifies too, printed as "^<id>".
  std::string sha;
  for (const std::string& suffix : {std::string(rev), std::string("^{commit}")}) {
    auto out = output_of(repo, {"rev-parse", "--verify", "--quiet", sha + suffix});
    if (!out.ok()) return Error{out.error().message};
    if (!out->has_value()) return unknown();
    sha = std::string(tarv_core::unicode::trim(lossy(**out)));
    if (!is_hex_id(sha)) return unknown();
  }
  return Rev{std::string(rev), std::move(sha)};
}

namespace {

// The paths in NUL-separated listings, sorted, once each, `.tarv/` left out.
std::vector<std::string> changed_paths(std::initializer_list<std::string_view> outputs) {
  std::set<std::string> paths;
  for (std::string_view out : outputs) {
    for (std::string_view piece : tarv_core::text::split(out, '\0')) {
      if (piece.empty()) continue;
      std::string p = lossy(piece);
      if (p == ".tarv" || p.starts_with(".tarv/")) continue;
      paths.insert(std::move(p));
    }
  }
  return {paths.begin(), paths.end()};
}

}  // namespace

namespace {

struct TreeItem {
  std::string mode;
  std::string oid;
};

// `ls-tree -r -z` or `ls-files -z --stage -t` records by path (bytes as
// listed); `tags` receives the status letter of ls-files records.
std::map<std::string, TreeItem> parse_listing(std::string_view out, bool tagged,
                                              std::map<std::string, char>* tags = nullptr) {
  std::map<std::string, TreeItem> items;
  for (std::string_view rec : tarv_core::text::split(out, '\0')) {
    if (rec.empty()) continue;
    char tag = 0;
    if (tagged) {
      if (rec.size() < 2 || rec[1] != ' ') continue;
      tag = rec[0];
      rec.remove_prefix(2);
    }
    size_t tab = rec.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view head = rec.substr(0, tab);
    size_t s1 = head.find(' ');
    if (s1 == std::string_view::npos) continue;
    size_t s2 = head.find(' ', s1 + 1);
    if (s2 == std::string_view::npos) continue;
    std::string_view mode = head.substr(0, s1);
    // ls-tree: "<mode> <type> <oid>"; ls-files --stage: "<mode> <oid> <stage>".
    std::string_view oid = tagged ? head.substr(s1 + 1, s2 - s1 - 1) : head.substr(s2 + 1);
    std::string path(rec.substr(tab + 1));
    if (tags != nullptr) (*tags)[path] = tag;
    items.insert_or_assign(std::move(path), TreeItem{std::string(mode), std::string(oid)});
  }
  return items;
}

// How one path of the index or the base tree stands in the working tree.
enum class Standing { Same, Changed, Deleted, Added };

// The working tree against the base revision, for the paths the index or the
// base tree lists, judged from the bytes read here (links never followed):
// git is never asked to read working-tree files, so no clean filter or
// fsmonitor the repository names can run. Gitlinks and entries marked
// skip-worktree are judged by their index entry.
struct WorkScan {
  std::map<std::string, TreeItem> base;
  std::map<std::string, TreeItem> index;
  std::map<std::string, Standing> standing;  // every path of either list
};

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A working copy that holds its blob with CRLF line ends, as a checkout
// under `eol=crlf` or `core.autocrlf` writes it (git sees no change).
constexpr size_t kMaxLineEndCheck = 64u << 20;

bool same_but_line_ends(int dir_fd, const char* name, const std::string& oid, blob_id::Format format) {
  tarv_core::file_read::ReadResult read =
      tarv_core::file_read::read_regular_at(dir_fd, name, kMaxLineEndCheck, /*follow_links=*/false);
  if (read.status != tarv_core::file_read::ReadStatus::Ok) return false;
  return blob_id::of_lf_bytes(format, read.text) == oid;
}

// The working tree's directories, reached from its top with no link on the
// way, as git reaches them: a path below a link (a directory replaced by a
// link to somewhere else) is not in the working tree, and git reads it as
// deleted; nor is one that climbs out of it. They are opened as paths only,
// so a directory git can search but not list serves as it serves git. Paths
// come in sorted order, so the last directory opened is kept.
class WorkDirs {
 public:
  explicit WorkDirs(const fs::path& repo) : top_(::open(repo.c_str(), kFlags)) {}
  ~WorkDirs() {
    for (int fd : {top_, last_})
      if (fd >= 0) ::close(fd);
  }
  WorkDirs(const WorkDirs&) = delete;
  WorkDirs& operator=(const WorkDirs&) = delete;

  // The open directory holding `path` (-1 when it cannot be reached so) and
  // the entry's name in it.
  int parent_of(const std::string& path, std::string* name) {
    const size_t slash = path.rfind('/');
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (top_ < 0 || slash == std::string::npos) return top_;
    const std::string_view dir = std::string_view(path).substr(0, slash);
    if (!last_dir_ || *last_dir_ != dir) {
      if (last_ >= 0) ::close(last_);
      last_dir_ = std::string(dir);
      last_ = open_below(dir);
    }
    return last_;
  }

 private:
  static constexpr int kFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

  int open_below(std::string_view dir) const {
    int at = -1;
    for (std::string_view part : tarv_core::text::split(dir, '/')) {
      if (part.empty() || part == "." || part == "..") {
        if (at >= 0) ::close(at);
        return -1;
      }
      const int next = ::openat(at >= 0 ? at : top_, std::string(part).c_str(), kFlags | O_NOFOLLOW);
      if (at >= 0) ::close(at);
      if (next < 0) return -1;
      at = next;
    }
    return at;
  }

  int top_ = -1;
  std::optional<std::string> last_dir_;
  int last_ = -1;
};

Result<WorkScan> scan_work_tree(const fs::path& repo, const Rev& rev) {
  auto tree = output_of(repo, {"ls-tree", "-r", "-z", rev.sha});
  if (!tree.ok()) return Error{tree.error().message};
  if (!tree->has_value()) return Error{fmt::format("git ls-tree {} failed in {}", shown_rev(rev.name), path_text(repo))};
  auto staged = output_of(repo, {"ls-files", "-z", "--stage", "-t"});
  if (!staged.ok()) return Error{staged.error().message};
  if (!staged->has_value()) return Error{fmt::format("git ls-files failed in {}", path_text(repo))};
  // A crafted tree can list exponentially many paths from a few objects;
  // past the files a revision's tree may hold, it is refused before any is
  // kept, as its materialisation refuses it.
  const uint64_t most = TreeLimits{}.entries;
  if (static_cast<uint64_t>(std::count((**tree).begin(), (**tree).end(), '\0')) > most)
    return Error{fmt::format("refusing the rev tree of {}: it lists more than {} files", shown_rev(rev.name), most)};
  WorkScan scan;
  scan.base = parse_listing(**tree, false);
  std::map<std::string, char> tags;
  scan.index = parse_listing(**staged, true, &tags);
  std::optional<blob_id::Format> format = blob_id::format_of(rev.sha);
  if (!format) return Error{fmt::format("unexpected object id {} in {}", rev.sha, path_text(repo))};
  // `core.fileMode` off: git takes a file's executable bit from the index,
  // never from the working tree.
  auto file_mode = output_of(repo, {"config", "--bool", "--get", "core.fileMode"});
  if (!file_mode.ok()) return Error{file_mode.error().message};
  const bool modes_from_index = file_mode->has_value() && trimmed_line(**file_mode) == "false";

  // First every path that its metadata settles; the others wait to be hashed.
  WorkDirs dirs(repo);
  struct ToHash {
    const std::string* path;
    const TreeItem* base;
    uint64_t size;  // of a file; 0 for a link
  };
  std::vector<ToHash> to_hash;
  uint64_t size = 0;
  auto judge = [&](const std::string& path) -> std::optional<Standing> {
    auto b = scan.base.find(path);
    auto i = scan.index.find(path);
    const TreeItem* in_base = b == scan.base.end() ? nullptr : &b->second;
    const TreeItem* in_index = i == scan.index.end() ? nullptr : &i->second;
    if (in_base != nullptr && in_index == nullptr) return Standing::Deleted;
    const bool by_index = tags[path] == 'S' || in_index->mode == "160000" || (in_base && in_base->mode == "160000");
    if (by_index) {
      if (in_base == nullptr) return Standing::Added;
      return in_base->mode == in_index->mode && in_base->oid == in_index->oid ? Standing::Same : Standing::Changed;
    }
    std::string name;
    const int dir = dirs.parent_of(path, &name);
    blob_id::WorkEntry work = dir < 0 ? blob_id::WorkEntry{} : blob_id::read_entry_at(dir, name.c_str(), *format, false);
    using Kind = blob_id::WorkEntry::Kind;
    if (work.kind != Kind::File && work.kind != Kind::Symlink)
      return in_base == nullptr ? Standing::Same : Standing::Deleted;
    if (in_base == nullptr) return Standing::Added;
    std::string mode = work.kind == Kind::Symlink ? "120000" : (work.executable ? "100755" : "100644");
    if (modes_from_index && work.kind == Kind::File && in_index != nullptr &&
        (in_index->mode == "100644" || in_index->mode == "100755"))
      mode = in_index->mode;
    if (mode != in_base->mode) return Standing::Changed;
    size = work.kind == Kind::File ? work.size : 0;
    return std::nullopt;
  };
  for (const auto& [path, item] : scan.base)
    if (auto s = judge(path)) scan.standing.emplace(path, *s);
    else to_hash.push_back({&path, &item, size});
  for (const auto& [path, _] : scan.index) {
    if (scan.standing.count(path) != 0 || scan.base.count(path) != 0) continue;
    if (auto s = judge(path)) scan.standing.emplace(path, *s);
  }

  // A file too large for the line-end check is the same only with the very
  // bytes of its blob, so one whose size differs is changed unread: a
  // working tree cannot make this scan read a huge (say sparse) file that
  // matches nothing in the revision.
  std::vector<size_t> large;
  std::vector<std::string> large_oids;
  for (size_t n = 0; n < to_hash.size(); ++n) {
    if (to_hash[n].size <= kMaxLineEndCheck) continue;
    large.push_back(n);
    large_oids.push_back(to_hash[n].base->oid);
  }
  std::vector<char> unread(to_hash.size(), 0);
  if (!large.empty()) {
    auto sizes = blob_sizes(repo, large_oids);
    if (!sizes.ok()) return Error{sizes.error().message};
    for (size_t k = 0; k < large.size(); ++k)
      if ((*sizes)[k] && *(*sizes)[k] != to_hash[large[k]].size) unread[large[k]] = 1;
  }
  for (size_t n = 0; n < to_hash.size(); ++n) {
    const std::string& path = *to_hash[n].path;
    const TreeItem& base = *to_hash[n].base;
    if (unread[n] != 0) {
      scan.standing.emplace(path, Standing::Changed);
      continue;
    }
    std::string name;
    const int dir = dirs.parent_of(path, &name);
    blob_id::WorkEntry work = dir < 0 ? blob_id::WorkEntry{} : blob_id::read_entry_at(dir, name.c_str(), *format);
    using Kind = blob_id::WorkEntry::Kind;
    Standing s = Standing::Changed;
    if (work.kind != Kind::File && work.kind != Kind::Symlink) {
      s = Standing::Deleted;
    } else if (work.oid == base.oid) {
      s = Standing::Same;
    } else if (!work.oid.empty() && work.kind == Kind::File && same_but_line_ends(dir, name.c_str(), base.oid, *format)) {
      s = Standing::Same;
    }
    scan.standing.emplace(path, s);
  }
  return scan;
}

// A FIFO or device named `.gitignore` in `dir`: git opens the ignore file of
// every directory it lists, and would block on one.
std::optional<std::string> blocking_ignore_file(const std::string& dir) {
  const std::string file = dir + "/.gitignore";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return std::nullopt;
  return fmt::format("refusing to run git: {} is {}, not a regular file", lossy(file),
                     tarv_core::file_read::kind_of(static_cast<uint32_t>(st.st_mode & S_IFMT)));
}

// Checks the ignore files `git ls-files --others --exclude-standard` run in
// `repo` would open: those of the directories from the top of the work tree
// down to `repo`, and of every directory below it that is not ignored
// (links are not followed). Nested repositories are walked too: git tells
// one by a valid git directory, which a `.git` entry alone does not make.
std::optional<std::string> check_untracked_walk(const fs::path& repo) {
  namespace gating = tarv_code_domain::walk_gating;
  std::error_code ec;
  fs::path start = fs::absolute(repo, ec).lexically_normal();
  if (ec) return std::nullopt;
  while (start.has_relative_path() && start.filename().empty()) start = start.parent_path();
  const fs::path top = git_cmd::enclosing_work_tree(start).value_or(start);
  gating::IgnoreStack stack;
  stack.root = top.native();
  const fs::path rel = start.lexically_relative(top);
  fs::path at = top;
  for (const fs::path& part : rel) {  // the directories above `repo`
    if (part == ".") break;
    if (auto bad = blocking_ignore_file(at.native())) return bad;
    stack.push_dir(at.native());
    at /= part;
  }
  constexpr size_t kMaxDepth = 256;
  struct Dir {
    std::string path;
    gating::IgnoreStack stack;
    size_t depth;
  };
  std::vector<Dir> todo = {{start.native(), std::move(stack), 0}};
  while (!todo.empty()) {
    Dir d = std::move(todo.back());
    todo.pop_back();
    if (auto bad = blocking_ignore_file(d.path)) return bad;
    d.stack.push_dir(d.path);
    DIR* listing = ::opendir(d.path.c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> subdirs;
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == ".." || name == ".git") continue;
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat st {};
        is_dir = ::lstat((d.path + "/" + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }
      if (is_dir) subdirs.push_back(d.path + "/" + std::string(name));
    }
    ::closedir(listing);
    if (d.depth >= kMaxDepth) continue;
    for (std::string& sub : subdirs)
      if (!d.stack.is_ignored(sub, true)) todo.push_back({std::move(sub), d.stack, d.depth + 1});
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::string>> changed_files(const fs::path& repo, const Rev& rev) {
  auto scan = scan_work_tree(repo, rev);
  if (!scan.ok()) return Error{scan.error().message};
  std::string changed;
  for (const auto& [path, standing] : scan->standing) {
    if (standing == Standing::Same) continue;
    changed += path;
    changed.push_back('\0');
  }
  if (auto bad = check_untracked_walk(repo)) return Error{*bad};
  auto others = output_of(repo, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!others.ok()) return Error{others.error().message};
  if (!others->has_value()) return Error{fmt::format("git ls-files failed in {}", path_text(repo))};
  return changed_paths({changed, *others.value()});
}

std::vector<RenamePair> parse_name_status(std::string_view bytes) {
  std::vector<RenamePair> out;
  std::vector<std::string_view> pieces = tarv_core::text::split(bytes, '\0');
  size_t i = 0;
  while (i < pieces.size()) {
    std::string status = lossy(pieces[i++]);
    if (status.empty()) continue;
    if (i >= pieces.size()) break;
    std::string first = lossy(pieces[i++]);
    bool two = status.front() == 'R' || status.front() == 'C';
    if (!two) continue;
    if (i >= pieces.size()) break;
    std::string second = lossy(pieces[i++]);
    if (status.front() == 'R') out.emplace_back(std::move(first), std::move(second));
  }
  return out;
}

namespace {

// `path` in git's C quotes, which git takes off where it reads a path that
// opens with a double quote.
std::string c_quoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      out += fmt::format("\\{:03o}", u);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

// A path as one line of `--stdin-paths`: as it stands, or in git's C quotes
// when a line feed or carriage return in it would cut or change the line.
std::string stdin_path_line(std::string_view path) {
  if (path.find_first_of("\n\r") == std::string_view::npos) return std::string(path);
  return c_quoted(path);
}

// A directory as one entry of GIT_ALTERNATE_OBJECT_DIRECTORIES, whose entries
// are separated by ':': a path holding one (a repository under "a:b/"), or
// opening with a double quote, goes in git's C quotes, else git would look
// for the repository's objects in the pieces and find none.
std::string alternate_entry(std::string_view path) {
  if (path.find(':') == std::string_view::npos && !path.starts_with('"')) return std::string(path);
  return c_quoted(path);
}

// The submodules gone from the index that an added path displaces, as
// adding it to the base index would: one where the path needs a directory,
// or one below an added file. Both lists are in path order.
std::set<const std::string*> displaced_orphans(const std::vector<const std::string*>& orphans,
                                               const std::vector<const std::string*>& added) {
  std::set<const std::string*> out;
  auto less = [](const std::string* a, std::string_view b) { return std::string_view(*a) < b; };
  auto has_added = [&](std::string_view path) {
    auto at = std::lower_bound(added.begin(), added.end(), path, less);
    return at != added.end() && **at == path;
  };
  for (const std::string* orphan : orphans) {
    const std::string below = *orphan + "/";
    auto at = std::lower_bound(added.begin(), added.end(), std::string_view(below), less);
    bool clash = at != added.end() && (*at)->starts_with(below);
    for (size_t slash = orphan->find('/'); !clash && slash != std::string::npos; slash = orphan->find('/', slash + 1))
      clash = has_added(std::string_view(*orphan).substr(0, slash));
    if (clash) out.insert(orphan);
  }
  return out;
}

// Added files so large that git could pair none of them with a deleted
// file: at its least similarity (half) a file more than twice the size of
// every deleted one matches none. Hashing them would only cost time and
// space (a sparse file of a terabyte, say), so they are left out; the sizes
// of the deleted blobs are asked for only when an added file is large.
constexpr uint64_t kLargeAdded = 64u << 20;

Result<std::set<const std::string*>> unpairable_added(const fs::path& repo, const WorkScan& scan,
                                                      const std::vector<const std::string*>& added) {
  std::set<const std::string*> out;
  std::vector<std::pair<const std::string*, uint64_t>> large;
  for (const std::string* path : added) {
    struct stat st {};
    if (::lstat((repo / fs::path(*path)).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) > kLargeAdded)
      large.emplace_back(path, static_cast<uint64_t>(st.st_size));
  }
  if (large.empty()) return out;
  std::vector<std::string> deleted;
  for (const auto& [path, standing] : scan.standing) {
    if (standing != Standing::Deleted) continue;
    const TreeItem& item = scan.base.at(path);
    if (item.mode != "160000") deleted.push_back(item.oid);
  }
  auto sizes = blob_sizes(repo, deleted);
  if (!sizes.ok()) return Error{sizes.error().message};
  uint64_t most = 0;
  for (const std::optional<uint64_t>& size : *sizes) {
    if (!size) return out;  // a size git does not give: every file stays
    most = std::max(most, *size);
  }
  for (const auto& [path, size] : large)
    if (size > most && size - most > most) out.insert(path);
  return out;
}

// The renames git would find between `rev` and the working tree (its
// deleted paths paired with the paths added to the index), found on trees
// alone: the working tree's new files are hashed into a scratch object
// directory, a scratch index holds the base tree without the deletions and
// with the additions, and git compares that index with the base, so it never
// reads the working tree itself. The index is written in path order, which
// git appends in one pass; removing paths from a copy of the base index
// instead would shift it once per deleted path.
Result<std::vector<RenamePair>> work_tree_renames(const fs::path& repo, const Rev& rev) {
  auto scan = scan_work_tree(repo, rev);
  if (!scan.ok()) return Error{scan.error().message};
  // The base entries kept (submodules gone from the index among them, as
  // they are left out of the pairing), those submodules, and the added
  // paths, each in path order.
  std::vector<std::pair<const std::string*, const TreeItem*>> kept;
  std::vector<const std::string*> orphans, added;
  size_t deleted = 0;
  for (const auto& [path, standing] : scan->standing) {
    const auto base = scan->base.find(path);
    if (base != scan->base.end()) {
      const bool gitlink = base->second.mode == "160000";
      if (standing != Standing::Deleted || gitlink) kept.emplace_back(&path, &base->second);
      if (standing == Standing::Deleted && gitlink) orphans.push_back(&path);
      if (standing == Standing::Deleted && !gitlink) ++deleted;
    }
    if (standing == Standing::Added && scan->index.at(path).mode != "160000") added.push_back(&path);
  }
  if (deleted == 0 || added.empty()) return std::vector<RenamePair>();
  if (orphans.empty()) {
    auto unpairable = unpairable_added(repo, *scan, added);
    if (!unpairable.ok()) return Error{unpairable.error().message};
    std::erase_if(added, [&](const std::string* p) { return unpairable->count(p) != 0; });
    if (added.empty()) return std::vector<RenamePair>();
  }

  auto prefix = output_of(repo, {"rev-parse", "--show-prefix"});
  auto objects = output_of(repo, {"rev-parse", "--path-format=absolute", "--git-path", "objects"});
  for (const auto* r : {&prefix, &objects})
    if (!r->ok()) return Error{r->error().message};
  if (!prefix->has_value() || !objects->has_value()) return std::vector<RenamePair>();
  const std::string top_prefix = trimmed_line(**prefix);
  auto scratch = TempDir::make(repo);
  if (!scratch.ok()) return Error{scratch.error().message};
  const fs::path dir = scratch->path();
  std::error_code ec;
  fs::create_directories(dir / "objects", ec);
  if (ec) return Error{fmt::format("cannot create {}: {}", path_text(dir / "objects"), ec.message())};
  const std::vector<std::pair<std::string, std::string>> env = {
      {"GIT_OBJECT_DIRECTORY", (dir / "objects").string()},
      {"GIT_ALTERNATE_OBJECT_DIRECTORIES", alternate_entry(trimmed_line(**objects))},
      {"GIT_INDEX_FILE", (dir / "index").string()}};
  // A split index would put its shared part into the repository's own git
  // directory, beside its index: the scratch index is kept whole.
  auto run_here = [&](std::vector<std::string> args, std::string input) {
    git_cmd::Command c;
    c.repo = repo;
    c.args = {"-c", "core.splitIndex=false"};
    c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    c.env = env;
    c.input = std::move(input);
    return run_command(c);
  };

  // Each added path's bytes as the blob git would store (links as their text).
  // git reads the paths from inside the repository, so they are given whole.
  const fs::path top = fs::absolute(repo, ec);
  if (ec) return std::vector<RenamePair>();
  std::string paths;
  std::vector<std::string> modes;
  for (size_t n = 0; n < added.size(); ++n) {
    const fs::path work = top / fs::path(*added[n]);
    struct stat st {};
    if (::lstat(work.c_str(), &st) != 0) return std::vector<RenamePair>();
    fs::path source = work;
    if (S_ISLNK(st.st_mode)) {
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
      ssize_t got = ::readlink(work.c_str(), target.data(), target.size());
      if (got < 0 || static_cast<size_t>(got) >= target.size()) return std::vector<RenamePair>();
      target.resize(static_cast<size_t>(got));
      source = dir / fmt::format("link-{}", n);
      int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd < 0) return std::vector<RenamePair>();
      bool wrote = ::write(fd, target.data(), target.size()) == static_cast<ssize_t>(target.size());
      ::close(fd);
      if (!wrote) return std::vector<RenamePair>();
      modes.emplace_back("120000");
    } else if (S_ISREG(st.st_mode)) {
      modes.emplace_back((st.st_mode & S_IXUSR) != 0 ? "100755" : "100644");
    } else {
      return std::vector<RenamePair>();
    }
    paths += stdin_path_line(source.native());
    paths.push_back('\n');
  }
  auto hashed = run_here({"hash-object", "-w", "--no-filters", "--stdin-paths"}, paths);
  if (!hashed.ok()) return Error{hashed.error().message};
  if (!hashed->has_value()) return std::vector<RenamePair>();
  std::vector<std::string> ids;
  {
    std::string_view rest = **hashed;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (!line.empty()) ids.emplace_back(line);
    }
  }
  if (ids.size() != added.size()) return std::vector<RenamePair>();

  // The kept and the added entries merged in path order (one prefix for
  // all keeps that order).
  const std::set<const std::string*> displaced = displaced_orphans(orphans, added);
  std::string info;
  info.reserve((kept.size() + added.size()) * (top_prefix.size() + rev.sha.size() + 40));
  auto put = [&](std::string_view mode, std::string_view oid, const std::string& path) {
    info.append(mode).append(" ").append(oid).append("\t").append(top_prefix).append(path);
    info.push_back('\0');
  };
  size_t next = 0;
  for (const auto& [path, item] : kept) {
    for (; next < added.size() && *added[next] < *path; ++next) put(modes[next], ids[next], *added[next]);
    if (displaced.count(path) == 0) put(item->mode, item->oid, *path);
  }
  for (; next < added.size(); ++next) put(modes[next], ids[next], *added[next]);
  auto updated = run_here({"update-index", "-z", "--index-info"}, std::move(info));
  if (!updated.ok()) return Error{updated.error().message};
  if (!updated->has_value()) return std::vector<RenamePair>();
  auto out = run_here({"diff-index", "--cached", "--relative", "-M", "--name-status", "-z", "--no-color",
                       "--no-ext-diff", "--no-textconv", rev.sha, "--"},
                      "");
  if (!out.ok()) return Error{out.error().message};
  if (!out->has_value()) return std::vector<RenamePair>();
  return parse_name_status(**out);
}

}  // namespace

std::vector<RenamePair> declared_renames(const fs::path& repo, const Rev& rev) {
  if (!git_cmd::safe_rev(rev.sha)) return {};
  auto renames = work_tree_renames(repo, rev);
  if (!renames.ok()) return {};
  return std::move(*renames);
}

std::vector<RenamePair> renames_between(const fs::path& repo, std::string_view from, std::string_view to) {
  if ((!from.empty() && from.front() == '-') || (!to.empty() && to.front() == '-')) return {};
  if (from.find('\0') != std::string_view::npos || to.find('\0') != std::string_view::npos) return {};
  auto out = output_of(repo, {"diff", "--relative", "-M", "--name-status", "-z", "--no-color", "--no-ext-diff",
                              "--no-textconv", std::string(from), std::string(to), "--"});
  if (!out.ok() || !out->has_value()) return {};
  return parse_name_status(**out);
}

std::vector<RevInfo> parse_log_records(std::string_view bytes) {
  std::vector<std::string_view> pieces = tarv_core::text::split(bytes, '\0');
  if (pieces.size() % 3 == 1 && pieces.back().empty()) pieces.pop_back();
  std::vector<RevInfo> out;
  for (size_t i = 0; i + 3 <= pieces.size(); i += 3) {
    std::string id(tarv_core::unicode::trim(lossy(pieces[i])));
    if (!is_hex_id(id)) continue;
    std::string t(tarv_core::unicode::trim(lossy(pieces[i + 1])));
    std::optional<int64_t> time = parse_i64(t);
    if (!time) continue;
    out.push_back(RevInfo{lower(id), lossy(pieces[i + 2]), *time});
  }
  return out;
}

Result<std::vector<RevInfo>> first_parent_log(const fs::path& repo, const Rev& head, size_t max_count) {
  auto listed = output_of(repo, {"rev-list", "--first-parent", fmt::format("--max-count={}", max_count), head.sha, "--"});
  if (!listed.ok()) return Error{listed.error().message};
  if (!listed->has_value()) return Error{fmt::format("git rev-list {} failed in {}", head.name, path_text(repo))};
  std::vector<std::string> ids;
  std::string text = lossy(**listed);
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    line = tarv_core::unicode::trim(line);
    if (is_hex_id(line)) ids.push_back(lower(line));
  }
  if (ids.empty()) return std::vector<RevInfo>();
  std::vector<std::string> args = {"log", "--no-walk=unsorted", "--no-show-signature", "--no-color", "--no-mailmap",
                                   "--format=%H%x00%ct%x00%s", "-z"};
  args.insert(args.end(), ids.begin(), ids.end());
  args.emplace_back("--");
  auto logged = output_of(repo, std::move(args));
  if (!logged.ok()) return Error{logged.error().message};
  if (!logged->has_value()) return Error{fmt::format("git log failed in {}", path_text(repo))};
  std::vector<RevInfo> records = parse_log_records(**logged);
  std::vector<RevInfo> out;
  out.reserve(ids.size());
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto found = std::find_if(records.begin(), records.end(), [&](const RevInfo& r) { return r.sha == *it; });
    if (found == records.end())
      return Error{fmt::format("git log did not list commit {} in {}", *it, path_text(repo))};
    out.push_back(*found);
  }
  return out;
}

std::optional<std::string> commit_of_gitdir(const fs::path& gitdir) { return persist::commit_of_gitdir(gitdir); }

}  // namespace tarv_engine::git_rev
