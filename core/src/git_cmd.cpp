#include "core/src/git_cmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/file_read.h"
#include "core/src/unicode.h"

extern char** environ;

namespace tarv_core::git_cmd {
namespace {

// Variables that would point git at another repository than `-C` names, or
// at files outside it standing for its own (a shallow or graft list that
// rewrites its history).
constexpr std::array<std::string_view, 10> kRepoVars = {
    "GIT_DIR",          "GIT_WORK_TREE",         "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY",  "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",    "GIT_PREFIX",            "GIT_SHALLOW_FILE",
    "GIT_GRAFT_FILE",
};

std::string_view var_name(const char* entry) {
  std::string_view e(entry);
  size_t eq = e.find('=');
  return eq == std::string_view::npos ? e : e.substr(0, eq);
}

// git never reaches a remote: a partial clone's lazy fetch (or any transport
// a repository's config allows, such as ext::) would run what it names.
constexpr std::array<std::string_view, 3> kOffline = {
    "GIT_ALLOW_PROTOCOL=",
    "GIT_NO_LAZY_FETCH=1",
    "GIT_TERMINAL_PROMPT=0",
};

// The `git` program of the search path, looked up in its absolute entries
// only: an empty or relative entry names the process's working directory,
// which may be the very repository being read, and a `git` file there is its
// content, not the installed tool. ENOENT when no entry holds one.
std::optional<std::string> find_git(int* err) {
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    // Unset: the system's default search path, as execvp uses it.
    const size_t n = ::confstr(_CS_PATH, nullptr, 0);
    path.resize(n);
    if (n > 0) ::confstr(_CS_PATH, path.data(), n);
    path.resize(path.find('\0') == std::string::npos ? path.size() : path.find('\0'));
  }
  int found_err = ENOENT;
  for (size_t start = 0; start <= path.size();) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    const std::string_view dir = std::string_view(path).substr(start, colon - start);
    start = colon + 1;
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate(dir);
    if (candidate.back() != '/') candidate.push_back('/');
    candidate += "git";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) != 0) {
      found_err = EACCES;
      continue;
    }
    return candidate;
  }
  *err = found_err;
  return std::nullopt;
}

std::vector<std::string> child_environment(const Command& c) {
  std::vector<std::string> env;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p) {
    std::string_view name = var_name(*p);
    bool drop = false;
    for (std::string_view v : kRepoVars) drop = drop || name == v;
    for (std::string_view v : kOffline) drop = drop || name == var_name(v.data());
    for (const auto& [k, _] : c.env) drop = drop || name == k;
    if (!drop) env.emplace_back(*p);
  }
  for (std::string_view v : kOffline) env.emplace_back(v);
  for (const auto& [k, v] : c.env) env.push_back(k + "=" + v);
  return env;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipe {
  int fd[2] = {-1, -1};
  bool open() { return ::pipe2(fd, O_CLOEXEC) == 0; }
  void close_both() {
    close_fd(fd[0]);
    close_fd(fd[1]);
  }
};

std::string errno_text(int err) { return std::strerror(err); }

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return unicode::to_valid_utf8(p.native()); }

enum class Kind { Missing, Directory, Regular, Other };

// The type of what `p` names, links followed (git follows them too).
Kind kind_of_path(const fs::path& p, uint32_t* mode = nullptr) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return Kind::Missing;
  if (mode != nullptr) *mode = static_cast<uint32_t>(st.st_mode & S_IFMT);
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISREG(st.st_mode)) return Kind::Regular;
  return Kind::Other;
}

std::string not_regular(const fs::path& p, uint32_t mode) {
  return fmt::format("refusing to run git: {} is {}, not a regular file", shown(p), file_read::kind_of(mode));
}

// The text after `gitdir: ` in a small regular file (a `.git` file or
// `commondir`), as a path relative to `base`.
std::optional<fs::path> pointer_file(const fs::path& file, const fs::path& base, std::string_view tag) {
  file_read::ReadResult r = file_read::read_regular_at(AT_FDCWD, file.c_str(), 64 * 1024, true);
  if (r.status != file_read::ReadStatus::Ok) return std::nullopt;
  std::string_view text = r.text;
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  if (!text.starts_with(tag)) return std::nullopt;
  text.remove_prefix(tag.size());
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path p{std::string(text)};
  return p.is_absolute() ? p : base / p;
}

// Files git opens in a git directory early on; a FIFO or device in their
// place would stall it.
constexpr std::array<std::string_view, 11> kGitDirFiles = {
    "HEAD",        "config",          "config.worktree", "packed-refs", "index",
    "commondir",   "shallow",         "info/exclude",    "info/attributes",
    "info/grafts", "objects/info/alternates"};

// Files at the top of the work tree that git opens as it lists, diffs, logs
// or blames (the ignore rules, the attributes, the author map).
constexpr std::array<std::string_view, 3> kWorkTreeFiles = {".gitignore", ".gitattributes", ".mailmap"};

std::optional<std::string> check_regular(const fs::path& dir, std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const fs::path p = dir / name;
    uint32_t mode = 0;
    Kind k = kind_of_path(p, &mode);
    if (k == Kind::Directory || k == Kind::Other) return not_regular(p, mode);
  }
  return std::nullopt;
}

// One `key = value` of a git config file: section and key lowered, the
// subsection as written.
struct ConfigEntry {
  std::string section, subsection, key, value;
};

// The entries of a git config text, read as git reads them (quotes, escapes,
// comments, line continuations). Reading stops at the first malformed line,
// where git itself stops with an error.
std::vector<ConfigEntry> parse_config(std::string_view t) {
  std::vector<ConfigEntry> out;
  std::string section, subsection;
  size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  auto next = [&]() -> int {  // "\r\n" reads as "\n"; -1 at the end
    if (i >= t.size()) return -1;
    char c = t[i++];
    if (c == '\r' && i < t.size() && t[i] == '\n') c = t[i++];
    return static_cast<unsigned char>(c);
  };
  auto peek = [&]() -> int { return i < t.size() ? static_cast<unsigned char>(t[i]) : -1; };
  auto blank = [](int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  auto skip_line = [&] {
    for (int c = next(); c != -1 && c != '\n'; c = next()) {
    }
  };
  // The value after '=' up to the end of its (possibly continued) line.
  auto value = [&](std::string& v) {
    bool quoted = false;
    size_t spaces = 0;
    for (;;) {
      int c = next();
      if (c == -1 || c == '\n') return !quoted;
      if (!quoted && (c == ';' || c == '#')) {
        skip_line();
        return true;
      }
      if (!quoted && blank(c)) {
        if (!v.empty()) ++spaces;
        continue;
      }
      v.append(spaces, ' ');
      spaces = 0;
      if (c == '\\') {
        c = next();
        switch (c) {
          case '\n': continue;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'n': c = '\n'; break;
          case '\\': case '"': break;
          default: return false;
        }
      } else if (c == '"') {
        quoted = !quoted;
        continue;
      }
      v.push_back(static_cast<char>(c));
    }
  };
  for (;;) {
    int c = next();
    if (c == -1) break;
    if (c == '\n' || blank(c)) continue;
    if (c == '#' || c == ';') {
      skip_line();
      continue;
    }
    if (c == '[') {
      section.clear();
      subsection.clear();
      while (peek() != -1 && (ascii::is_alnum(static_cast<char>(peek())) || peek() == '-' || peek() == '.'))
        section.push_back(ascii::lower(static_cast<char>(next())));
      while (blank(peek())) next();
      if (peek() == '"') {
        next();
        for (c = next(); c != '"'; c = next()) {
          if (c == -1 || c == '\n') return out;
          if (c == '\\') c = next();
          if (c == -1 || c == '\n') return out;
          subsection.push_back(static_cast<char>(c));
        }
      } else if (size_t dot = section.find('.'); dot != std::string::npos) {
        subsection = section.substr(dot + 1);
        section.resize(dot);
      }
      if (next() != ']' || section.empty()) return out;
      continue;
    }
    if (!ascii::is_alnum(static_cast<char>(c)) || section.empty()) return out;
    ConfigEntry e{section, subsection, std::string(1, ascii::lower(static_cast<char>(c))), {}};
    while (peek() != -1 && (ascii::is_alnum(static_cast<char>(peek())) || peek() == '-'))
      e.key.push_back(ascii::lower(static_cast<char>(next())));
    while (blank(peek())) next();
    if (peek() == '=') {
      next();
      if (!value(e.value)) return out;
    } else if (peek() == '#' || peek() == ';' || peek() == '\n' || peek() == -1) {
      skip_line();
    } else {
      return out;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// A path value as git expands it: "~/" and "~user/" from the home
// directory, a relative path against `base`. Nothing for a form git cannot
// expand either, nor for "%(prefix)/" (git's install directory).
std::optional<fs::path> expand_path(const std::string& v, const fs::path& base) {
  if (v.empty() || v.find('\0') != std::string::npos || v.starts_with("%(prefix)/")) return std::nullopt;
  if (v.front() != '~') {
    fs::path p{v};
    return p.is_absolute() ? p : base / p;
  }
  const size_t slash = v.find('/');
  const std::string user = v.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? std::string() : v.substr(slash + 1);
  if (user.empty()) {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    return fs::path(home) / rest;
  }
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return fs::path(pw.pw_dir) / rest;
}

constexpr int kMaxIncludeDepth = 10;  // git refuses to go deeper
constexpr size_t kConfigCap = 8u << 20;

// The files a repository's config file makes git open: its includes (every
// condition taken as met, nested ones too) and the ignore and attribute
// files and diff order it names. Each must be a regular file when present.
std::optional<std::string> check_config(const fs::path& file, const fs::path& top, int depth) {
  file_read::ReadResult r = file_read::read_regular_at(AT_FDCWD, file.c_str(), kConfigCap, true);
  if (r.status == file_read::ReadStatus::NotRegular) return not_regular(file, r.mode);
  if (r.status != file_read::ReadStatus::Ok) return std::nullopt;
  for (const ConfigEntry& e : parse_config(r.text)) {
    const bool include = e.key == "path" && (e.section == "include" || e.section == "includeif");
    const bool named = e.subsection.empty() &&
                       ((e.section == "core" && (e.key == "excludesfile" || e.key == "attributesfile")) ||
                        (e.section == "diff" && e.key == "orderfile"));
    if (!include && !named) continue;
    // git expands this form against its own install directory, which
    // nothing here knows; a repository has no business there, and leaving
    // the file unchecked would let it name a FIFO.
    if (e.value.starts_with("%(prefix)/")) {
      return fmt::format("refusing to run git: {} names a file under git's install prefix (%(prefix)/)", shown(file));
    }
    // An include is relative to the file naming it; the others are opened
    // from the top of the work tree, where git runs.
    std::optional<fs::path> target = expand_path(e.value, include ? file.parent_path() : top);
    if (!target) continue;
    if (include) {
      if (depth >= kMaxIncludeDepth) continue;
      if (auto bad = check_config(*target, top, depth + 1)) return bad;
      continue;
    }
    uint32_t mode = 0;
    Kind k = kind_of_path(*target, &mode);
    if (k == Kind::Directory || k == Kind::Other) return not_regular(*target, mode);
  }
  return std::nullopt;
}

// How deep `check_entries` goes below a tree it walks whole (refs).
constexpr size_t kMaxDepth = 64;

// A FIFO or a device among the entries of `dir` (links followed, as git
// follows them), or in the directories below it down to `depth` levels:
// git would block opening one. Only entries the listing does not already
// show as regular files or directories are looked at one by one. Sockets
// are left alone (git's fsmonitor daemon keeps one there).
std::optional<std::string> check_entries(const fs::path& dir, size_t depth_limit) {
  std::vector<std::pair<fs::path, size_t>> stack = {{dir, 0}};
  while (!stack.empty()) {
    auto [at, depth] = std::move(stack.back());
    stack.pop_back();
    DIR* d = ::opendir(at.c_str());
    if (d == nullptr) continue;
    std::optional<std::string> bad;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (e->d_type == DT_DIR) {
        if (depth < depth_limit) stack.emplace_back(at / name, depth + 1);
        continue;
      }
      if (e->d_type == DT_REG || e->d_type == DT_SOCK) continue;
      const fs::path p = at / name;
      struct stat st {};
      if (::stat(p.c_str(), &st) != 0) continue;
      if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        bad = not_regular(p, static_cast<uint32_t>(st.st_mode & S_IFMT));
        break;
      }
    }
    ::closedir(d);
    if (bad) return bad;
  }
  return std::nullopt;
}

// A line of an alternates file: a path, C-quoted when it starts with '"'.
std::optional<std::string> alternate_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  if (line.front() != '"') return std::string(line);
  std::string out;
  for (size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= line.size()) {
      out.push_back(c);
      continue;
    }
    c = line[++i];
    if (c >= '0' && c <= '7' && i + 2 < line.size()) {
      out.push_back(static_cast<char>(((c - '0') << 6) | ((line[i + 1] - '0') << 3) | (line[i + 2] - '0')));
      i += 2;
      continue;
    }
    constexpr std::string_view kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
    const size_t k = kFrom.find(c);
    out.push_back(k == std::string_view::npos ? c : kTo[k]);
  }
  return std::nullopt;  // unterminated: git ignores it too
}

constexpr int kMaxAlternateDepth = 5;  // git's own limit

// An object directory's small files git reads before any object (commit
// graphs, pack indexes, the alternates), its loose objects (any of which a
// call may read), and the same of every object directory its alternates
// name, to git's depth. The loose objects are seen through one listing of
// each fan-out directory, whose entry types stand for them: a repository's
// objects are regular files, so none is looked at alone.
std::optional<std::string> check_object_dir(const fs::path& objects, int depth) {
  // The fan-out directories, info and pack, one level below.
  if (auto bad = check_entries(objects, 1)) return bad;
  if (auto bad = check_entries(objects / "info/commit-graphs", 0)) return bad;
  if (depth >= kMaxAlternateDepth) return std::nullopt;
  file_read::ReadResult r =
      file_read::read_regular_at(AT_FDCWD, (objects / "info/alternates").c_str(), kConfigCap, true);
  if (r.status != file_read::ReadStatus::Ok) return std::nullopt;
  std::string_view text = r.text;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::optional<std::string> alt = alternate_line(line);
    if (!alt || alt->empty() || alt->find('\0') != std::string::npos) continue;
    fs::path dir{*alt};
    if (dir.is_relative()) dir = objects / dir;
    if (kind_of_path(dir) != Kind::Directory) continue;
    if (auto bad = check_object_dir(dir, depth + 1)) return bad;
  }
  return std::nullopt;
}

// The loose object of the commit HEAD names through loose refs, the first
// object nearly every call reads. `common` holds the shared refs and objects.
std::optional<std::string> check_head_object(const fs::path& gitdir, const fs::path& common) {
  constexpr int kMaxSymrefDepth = 5;
  fs::path ref = gitdir / "HEAD";
  for (int i = 0; i <= kMaxSymrefDepth; ++i) {
    file_read::ReadResult r = file_read::read_regular_at(AT_FDCWD, ref.c_str(), 4096, true);
    if (r.status != file_read::ReadStatus::Ok) return std::nullopt;
    std::string_view text = r.text;
    text = text.substr(0, text.find('\n'));
    if (text.starts_with("ref: ")) {
      text.remove_prefix(5);
      if (text.empty() || text.find('\0') != std::string_view::npos || text.find("..") != std::string_view::npos)
        return std::nullopt;
      ref = kind_of_path(gitdir / text) == Kind::Missing ? common / text : gitdir / text;
      continue;
    }
    auto hex = [](char c) { return ascii::is_digit(c) || (c >= 'a' && c <= 'f'); };
    if ((text.size() != 40 && text.size() != 64) || !std::all_of(text.begin(), text.end(), hex)) return std::nullopt;
    const fs::path object = common / "objects" / text.substr(0, 2) / text.substr(2);
    uint32_t mode = 0;
    const Kind k = kind_of_path(object, &mode);
    if (k == Kind::Directory || k == Kind::Other) return not_regular(object, mode);
    return std::nullopt;
  }
  return std::nullopt;
}

// A `commondir` file makes git take refs and objects from the directory it
// names. git writes one only in a linked work tree's administrative
// directory, `<common>/worktrees/<id>`; naming any other directory (say
// another checkout's `.git`) would show that repository's history as this
// tree's.
bool serves_as_common(const fs::path& common, const fs::path& gitdir) {
  std::error_code e1, e2;
  const fs::path inner = fs::canonical(gitdir, e1);
  const fs::path trees = fs::canonical(common / "worktrees", e2);
  return !e1 && !e2 && inner.parent_path() == trees;
}

bool is_link(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The path up to its last `.git` name: the git directory of a checkout it
// lies in, if any.
std::optional<fs::path> enclosing_dot_git(const fs::path& p) {
  std::optional<fs::path> found;
  fs::path at;
  for (const fs::path& part : p) {
    at /= part;
    if (part == ".git") found = at;
  }
  return found;
}

// Links among the files that give a git directory its history (tools such
// as repo's checkouts keep them elsewhere) must not lead into another
// checkout's `.git`: its refs or objects would read as this repository's.
std::optional<std::string> check_borrowed_entries(const fs::path& gitdir) {
  std::error_code ec;
  const fs::path own = fs::canonical(gitdir, ec);
  if (ec) return std::nullopt;
  const std::optional<fs::path> own_checkout = enclosing_dot_git(own);
  for (const char* name : {"HEAD", "refs", "packed-refs", "objects", "logs"}) {
    const fs::path p = gitdir / name;
    if (!is_link(p)) continue;
    const fs::path target = fs::canonical(p, ec);
    if (ec) continue;
    const std::optional<fs::path> checkout = enclosing_dot_git(target);
    if (!checkout || checkout == own_checkout) continue;
    return fmt::format("refusing to run git: {} links to {}, inside another checkout's git directory {}", shown(p),
                       shown(target), shown(*checkout));
  }
  return std::nullopt;
}

// `top`: the work tree the git directory serves (its parent for a bare one).
// Besides the named files: every FIFO or device among the git directory's
// own entries (split index, sparse-checkout, ...), under its refs, and in
// its object directories' small files.
std::optional<std::string> check_git_dir(const fs::path& gitdir, const fs::path& top, bool follow_common) {
  if (auto bad = check_regular(gitdir, kGitDirFiles)) return bad;
  if (auto bad = check_borrowed_entries(gitdir)) return bad;
  for (const char* sub : {"", "info"})
    if (auto bad = check_entries(gitdir / sub, 0)) return bad;
  if (auto bad = check_entries(gitdir / "refs", kMaxDepth)) return bad;
  if (auto bad = check_object_dir(gitdir / "objects", 0)) return bad;
  for (const char* name : {"config", "config.worktree"})
    if (auto bad = check_config(gitdir / name, top, 0)) return bad;
  if (follow_common) {
    std::optional<fs::path> common = pointer_file(gitdir / "commondir", gitdir, "");
    if (common && kind_of_path(*common) != Kind::Directory) common.reset();
    if (common && !serves_as_common(*common, gitdir)) {
      return fmt::format(
          "refusing to run git: {} names {} as its common directory, which does not hold it among its work trees",
          shown(gitdir / "commondir"), shown(*common));
    }
    if (auto bad = check_head_object(gitdir, common.value_or(gitdir))) return bad;
    if (common) return check_git_dir(*common, top, false);
  }
  return std::nullopt;
}

bool looks_bare(const fs::path& dir) {
  return kind_of_path(dir / "objects") == Kind::Directory && kind_of_path(dir / "refs") == Kind::Directory;
}

bool same_entry(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

// The last `core.worktree` of a git directory's own config file.
std::optional<std::string> configured_work_tree(const fs::path& gitdir) {
  file_read::ReadResult r = file_read::read_regular_at(AT_FDCWD, (gitdir / "config").c_str(), kConfigCap, true);
  if (r.status != file_read::ReadStatus::Ok) return std::nullopt;
  std::optional<std::string> found;
  for (ConfigEntry& e : parse_config(r.text))
    if (e.section == "core" && e.subsection.empty() && e.key == "worktree") found = std::move(e.value);
  return found;
}

// Whether `gitdir` lies inside `outer`'s `modules` directory, links resolved.
bool under_modules(const fs::path& gitdir, const fs::path& outer) {
  std::error_code e1, e2;
  const fs::path inner = fs::canonical(gitdir, e1);
  const fs::path modules = fs::canonical(outer / "modules", e2);
  if (e1 || e2) return false;
  const fs::path rel = inner.lexically_relative(modules);
  return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A `.git` file makes git use the git directory it names, wherever that is.
// git writes one for a linked work tree and for a submodule, and links the
// git directory back in both cases; a pointer without that link (say to
// another checkout's `.git`) would show that repository's history and files
// as this tree's, so it is refused.
std::optional<std::string> check_pointer(const fs::path& dot_git, const fs::path& top, const fs::path& gitdir) {
  // A linked work tree: its administrative directory names this `.git` file
  // (git never makes it a link; one to that file is another tree's pointer).
  if (auto back = pointer_file(gitdir / "gitdir", gitdir, ""); back && !is_link(dot_git) && same_entry(*back, dot_git))
    return std::nullopt;
  // A submodule: its git directory names this directory as its work tree,
  // or, without one named, lies under the superproject's git directory.
  if (auto work = configured_work_tree(gitdir)) {
    if (auto p = expand_path(*work, gitdir); p && same_entry(*p, top)) return std::nullopt;
  } else {
    for (fs::path up = top.parent_path(); up.has_relative_path(); up = up.parent_path()) {
      const fs::path outer = up / ".git";
      const Kind k = kind_of_path(outer);
      if (k == Kind::Missing) continue;
      std::optional<fs::path> outer_dir = k == Kind::Directory ? std::optional<fs::path>(outer)
                                          : k == Kind::Regular ? pointer_file(outer, up, "gitdir: ")
                                                               : std::nullopt;
      if (outer_dir && under_modules(gitdir, *outer_dir)) return std::nullopt;
      break;
    }
  }
  return fmt::format(
      "refusing to run git: {} points to {}, a git directory that does not link back to {} (neither a linked work "
      "tree nor a submodule of it)",
      shown(dot_git), shown(gitdir), shown(top));
}

// A `.git` that is a symbolic link into another work tree's git directory
// borrows that repository as a `.git` file naming it would, and is held to
// the same test. A link to a git directory kept apart (no `.git` among the
// names of its resolved path) is left alone.
std::optional<std::string> check_linked_git_dir(const fs::path& dot_git, const fs::path& top) {
  if (!is_link(dot_git)) return std::nullopt;
  std::error_code ec;
  const fs::path target = fs::canonical(dot_git, ec);
  if (ec) return std::nullopt;
  const fs::path here = fs::canonical(top, ec);
  if (!ec && target == here / ".git") return std::nullopt;
  if (!enclosing_dot_git(target)) return std::nullopt;
  return check_pointer(dot_git, top, target);
}

// Walks up from `repo` as git's discovery does; `found` receives the
// directory holding `.git`.
std::optional<std::string> discover(const fs::path& repo, std::optional<fs::path>* found) {
  std::error_code ec;
  fs::path dir = fs::absolute(repo, ec).lexically_normal();
  if (ec) return std::nullopt;
  while (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
  for (;;) {
    const fs::path dot_git = dir / ".git";
    uint32_t mode = 0;
    std::optional<std::string> refused;
    switch (kind_of_path(dot_git, &mode)) {
      case Kind::Directory:
        if (found != nullptr) *found = dir;
        refused = check_linked_git_dir(dot_git, dir);
        if (!refused) refused = check_git_dir(dot_git, dir, true);
        break;
      case Kind::Regular: {
        if (found != nullptr) *found = dir;
        auto target = pointer_file(dot_git, dir, "gitdir: ");
        // A broken or dangling pointer: git reports it itself.
        if (!target || kind_of_path(*target) != Kind::Directory) return std::nullopt;
        refused = check_pointer(dot_git, dir, *target);
        if (!refused) refused = check_git_dir(*target, dir, true);
        break;
      }
      case Kind::Other:
        return fmt::format("refusing to run git: {} is {}", shown(dot_git), file_read::kind_of(mode));
      case Kind::Missing:
        if (looks_bare(dir)) return check_git_dir(dir, dir, true);
        {
          fs::path up = dir.parent_path();
          if (up == dir || up.empty()) return std::nullopt;
          dir = std::move(up);
        }
        continue;
    }
    if (refused) return refused;
    return check_regular(dir, kWorkTreeFiles);
  }
}

}  // namespace

const std::vector<std::string> kSafetyArgs = {
    "-c", "safe.bareRepository=explicit", "-c", "core.fsmonitor=false",
    "-c", "core.hooksPath=/dev/null",     "-c", "log.showSignature=false",
    // No author map: nothing read needs mapped names, and a map file the
    // configuration names could be anything.
    "-c", "log.mailmap=false",            "-c", "mailmap.file=",
    "-c", "mailmap.blob=",
    // Commit texts come out as UTF-8 whatever encoding the configuration
    // asks for: one of two bytes a character would put NULs among the
    // fields that NULs separate.
    "-c", "i18n.logOutputEncoding=UTF-8",
};

std::chrono::seconds default_time_limit() {
  constexpr int64_t kDefault = 300, kMax = 1000000;
  const char* v = std::getenv("TARV_GIT_TIMEOUT");
  if (v == nullptr || *v == '\0') return std::chrono::seconds(kDefault);
  int64_t n = 0;
  for (const char* c = v; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::chrono::seconds(kDefault);
    n = std::min<int64_t>(n * 10 + (*c - '0'), kMax);
  }
  return std::chrono::seconds(n < 1 ? kDefault : n);
}

std::optional<std::string> check_repo_files(const fs::path& repo) { return discover(repo, nullptr); }

std::optional<fs::path> enclosing_work_tree(const fs::path& repo) {
  std::optional<fs::path> found;
  (void)discover(repo, &found);
  return found;
}

std::string describe(const Command& command) {
  std::string out = "git";
  // The settings before the sub-command say nothing about what ran.
  size_t first = 0;
  while (first + 1 < command.args.size() && command.args[first] == "-c") first += 2;
  for (size_t i = first; i < command.args.size(); ++i) {
    const std::string& a = command.args[i];
    if (out.size() > 120) {
      out += " ...";
      break;
    }
    out += ' ';
    std::string_view arg = a;
    if (arg.size() > 60) arg = arg.substr(0, 60);
    for (char c : arg) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        out += c == '\0' ? std::string("\\0") : fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
      } else {
        out += c;
      }
    }
    if (arg.size() < a.size()) out += "...";
  }
  return unicode::to_valid_utf8(out);
}

namespace {

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

}  // namespace

bool safe_rev(std::string_view rev) {
  return !rev.empty() && rev.front() != '-' && rev.find('\0') == std::string_view::npos;
}

std::string ExitStatus::text() const {
  if (exited) return fmt::format("exit status: {}", code);
  return fmt::format("signal: {}", signal);
}

// Kills the child's process group once the time limit passes, unless
// cancelled first.
struct Child::Watchdog {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool fired = false;
  std::thread thread;

  Watchdog(pid_t group, std::chrono::seconds limit) {
    thread = std::thread([this, group, limit] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!wake.wait_for(lock, limit, [this] { return stop; })) {
        fired = true;
        ::kill(-group, SIGKILL);
      }
    });
  }
  // Called while the child is not yet reaped, so its group id is still its own.
  void cancel() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }
  ~Watchdog() { cancel(); }
};

Child::~Child() {
  if (pid_ > 0) {
    kill();
    ExitStatus ignored;
    (void)wait(ignored);
  }
  watchdog_.reset();
  close_in();
  close_out();
  close_err();
}

Child::Child(Child&& o) noexcept
    : pid_(o.pid_), limit_(o.limit_), watchdog_(std::move(o.watchdog_)), in_(o.in_), out_(o.out_), err_(o.err_) {
  o.pid_ = -1;
  o.in_ = o.out_ = o.err_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    this->~Child();
    new (this) Child(std::move(o));
  }
  return *this;
}

int Child::release_in() {
  int fd = in_;
  in_ = -1;
  return fd;
}

void Child::close_in() { close_fd(in_); }
void Child::close_out() { close_fd(out_); }
void Child::close_err() { close_fd(err_); }

void Child::kill() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

bool Child::timed_out() const {
  if (!watchdog_) return false;
  std::lock_guard<std::mutex> lock(watchdog_->mutex);
  return watchdog_->fired;
}

std::optional<std::string> Child::wait(ExitStatus& status) {
  close_in();
  close_out();
  close_err();
  if (pid_ <= 0) return std::string("no child to wait for");
  // Wait for the end without reaping, so the watchdog can never signal a
  // group id the system has handed to another process.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (watchdog_) watchdog_->cancel();
  int raw = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid_, &raw, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) {
    int err = errno;
    pid_ = -1;
    return errno_text(err);
  }
  pid_ = -1;
  status = status_of(raw);
  return std::nullopt;
}

std::optional<Child> Child::spawn(const Command& command, std::string* error, int* start_errno) {
  if (auto refused = check_repo_files(command.repo)) {
    if (error != nullptr) *error = *refused;
    if (start_errno != nullptr) *start_errno = 0;
    return std::nullopt;
  }
  std::vector<std::string> argv_s;
  argv_s.reserve(command.args.size() + kSafetyArgs.size() + 3);
  argv_s.emplace_back("git");
  argv_s.emplace_back("-C");
  argv_s.push_back(command.repo.string());
  for (const auto& a : kSafetyArgs) argv_s.push_back(a);
  for (const auto& a : command.args) argv_s.push_back(a);
  std::vector<char*> argv;
  argv.reserve(argv_s.size() + 1);
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s = child_environment(command);
  std::vector<char*> envp;
  envp.reserve(env_s.size() + 1);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto fail = [&](int err) {
    if (error != nullptr) *error = errno_text(err);
    if (start_errno != nullptr) *start_errno = err;
    return std::nullopt;
  };

  Pipe in, out, err;
  auto close_all = [&] {
    in.close_both();
    out.close_both();
    err.close_both();
  };
  const bool pipe_in = command.in == Stream::Pipe;
  const bool pipe_out = command.out != Stream::Null;
  const bool pipe_err = command.err != Stream::Null;
  if ((pipe_in && !in.open()) || (pipe_out && !out.open()) || (pipe_err && !err.open())) {
    int e = errno;
    close_all();
    return fail(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipe_in) {
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (pipe_out) {
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  if (pipe_err) {
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Its own process group: the watchdog kills git with whatever it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  int rc = 0;
  if (std::optional<std::string> program = find_git(&rc))
    rc = ::posix_spawn(&pid, program->c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    close_all();
    return fail(rc);
  }

  Child c;
  c.pid_ = pid;
  c.limit_ = command.time_limit.count() > 0 ? command.time_limit : default_time_limit();
  c.watchdog_ = std::make_unique<Watchdog>(pid, c.limit_);
  if (pipe_in) {
    close_fd(in.fd[0]);
    c.in_ = in.fd[1];
    in.fd[1] = -1;
  }
  if (pipe_out) {
    close_fd(out.fd[1]);
    c.out_ = out.fd[0];
    out.fd[0] = -1;
  }
  if (pipe_err) {
    close_fd(err.fd[1]);
    c.err_ = err.fd[0];
    err.fd[0] = -1;
  }
  return c;
}

Outcome run(const Command& command) {
  Outcome r;
  Command c = command;
  c.in = command.input.empty() ? Stream::Null : Stream::Pipe;
  auto child = Child::spawn(c, &r.start_error, &r.start_errno);
  if (!child) return r;
  r.started = true;
  r.limit = child->limit();
  r.cap = command.max_captured > 0 ? command.max_captured : kMaxCaptured;

  // The input goes in from its own thread, which blocks SIGPIPE for itself:
  // a child that stops reading gives it EPIPE, not a signal.
  std::thread feeder;
  if (!command.input.empty()) {
    int in_fd = child->release_in();
    feeder = std::thread([in_fd, &input = command.input] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &set, nullptr);
      std::string_view rest = input;
      while (!rest.empty()) {
        ssize_t n = ::write(in_fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
      ::close(in_fd);
    });
  }

  // Drain both streams together.
  std::array<pollfd, 2> fds{};
  std::array<std::string*, 2> sinks{&r.out, &r.err};
  fds[0] = {child->out_fd(), POLLIN, 0};
  fds[1] = {child->err_fd(), POLLIN, 0};
  char buf[65536];
  for (;;) {
    int live = 0;
    for (auto& p : fds) live += p.fd >= 0 ? 1 : 0;
    if (live == 0) break;
    // A helper that left git's process group could keep a pipe open after
    // the watchdog fired: look again every second.
    int n = ::poll(fds.data(), fds.size(), 1000);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (child->timed_out()) break;
      continue;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
        if (r.out.size() + r.err.size() > r.cap) {
          r.too_large = true;
          child->kill();
          break;
        }
      } else if (got == 0 || errno != EINTR) {
        fds[i].fd = -1;  // closed by the child; the Child closes our end
      }
    }
    if (r.too_large) break;
  }
  if (auto e = child->wait(r.status)) {
    r.status = ExitStatus{};
  }
  if (feeder.joinable()) feeder.join();
  r.timed_out = child->timed_out();
  if (r.timed_out || r.too_large) r.status = ExitStatus{};
  if (r.too_large) {
    r.out = std::string();
    r.err = std::string();
  }
  if (command.out != Stream::Capture) r.out.clear();
  if (command.err != Stream::Capture) r.err.clear();
  return r;
}

Outcome run(const std::filesystem::path& repo, std::span<const std::string> args) {
  Command c;
  c.repo = repo;
  c.args.assign(args.begin(), args.end());
  return run(c);
}

}  // namespace tarv_core::git_cmd
