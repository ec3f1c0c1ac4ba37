#include "engine/src/overlay_loop/accept.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/src/atomic_file.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/under_root.h"
#include "engine/src/overlay_loop/overlay_file.h"
#include "engine/src/overlay_loop/writer.h"

namespace tarv_engine::overlay_loop::accept {

namespace fs = std::filesystem;
namespace tc = tarv_code_domain::tarv_config;
using tarv_core::Error;
using tarv_core::Result;

namespace {

// An exclusive advisory lock on `.tarv/overlay.lock`, held from the read of
// the overlay file to its replacement, so a second accept reads what the
// first one wrote. Closing the descriptor releases it.
//
// An accept that fails leaves the tree as it was: unless `keep` is called,
// the lock file and the `.tarv` directory the lock made are removed again
// (the directory only while empty). A lock file removed while another accept
// waits on it is noticed by that accept, which locks a new one.
class OverlayLock {
 public:
  static Result<OverlayLock> take(const std::string& repo_path) {
    struct stat st {};
    const bool made_dir = ::lstat((fs::path(repo_path) / ".tarv").c_str(), &st) != 0 && errno == ENOENT;
    for (;;) {
      tarv_core::under_root::Opened dir = tarv_core::under_root::open_dir(repo_path, ".tarv", true);
      if (!dir.dir)
        return Error{fmt::format("overlay accept: cannot lock {}: {}", tc::kOverlayFile,
                                 dir.fault ? dir.fault->text() : std::string("no .tarv directory"))};
      bool made_file = true;
      int fd = ::openat(dir.dir.fd(), "overlay.lock", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd < 0 && errno == EEXIST) {
        made_file = false;
        fd = ::openat(dir.dir.fd(), "overlay.lock", O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      }
      if (fd < 0)
        return Error{fmt::format("overlay accept: cannot lock {}: {}", tc::kOverlayFile, std::strerror(errno))};
      while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return Error{fmt::format("overlay accept: cannot lock {}: {}", tc::kOverlayFile, std::strerror(err))};
      }
      if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {  // removed by a failed accept while this one waited
        ::close(fd);
        continue;
      }
      return OverlayLock(repo_path, std::move(dir.dir), fd, made_file, made_dir);
    }
  }
  OverlayLock(OverlayLock&& o) noexcept
      : repo_(std::move(o.repo_)), dir_(std::move(o.dir_)), fd_(o.fd_), made_file_(o.made_file_),
        made_dir_(o.made_dir_), keep_(o.keep_) {
    o.fd_ = -1;
  }
  OverlayLock& operator=(OverlayLock&&) = delete;
  ~OverlayLock() {
    if (fd_ < 0) return;
    if (!keep_ && made_file_) ::unlinkat(dir_.fd(), "overlay.lock", 0);
    ::close(fd_);
    if (!keep_ && made_dir_) {
      dir_ = tarv_core::under_root::Dir();
      tarv_core::under_root::Opened root = tarv_core::under_root::open_dir(repo_, "", false);
      if (root.dir) ::unlinkat(root.dir.fd(), ".tarv", AT_REMOVEDIR);  // fails, as meant, unless empty
    }
  }
  // The accept succeeded: what the lock made stays.
  void keep() { keep_ = true; }

 private:
  OverlayLock(std::string repo, tarv_core::under_root::Dir dir, int fd, bool made_file, bool made_dir)
      : repo_(std::move(repo)), dir_(std::move(dir)), fd_(fd), made_file_(made_file), made_dir_(made_dir) {}
  std::string repo_;
  tarv_core::under_root::Dir dir_;
  int fd_ = -1;
  bool made_file_ = false, made_dir_ = false, keep_ = false;
};

std::optional<std::string> validate(std::string_view before, std::string_view after,
                                    const std::map<std::string_view, uint64_t>& added,
                                    const std::map<std::string_view, size_t>& removed) {
  // What is written must be what the loader reads: it ignores a file above its cap.
  if (after.size() > tc::kMaxOverlayBytes)
    return fmt::format("overlay accept: the new {} would not load as written: it is larger than the {} bytes the "
                       "loader reads; nothing written",
                       tc::kOverlayFile, tc::kMaxOverlayBytes);
  tc::LoadedConfig b = tc::parse_str(before), a = tc::parse_str(after);
  // The before-messages not yet matched, by text: a file of many equal
  // messages is not searched once per message.
  std::map<std::string, size_t> unused;
  for (std::string& m : writer::unlocated(b.errors)) ++unused[std::move(m)];
  std::vector<std::string> fresh;
  for (const std::string& m : a.errors) {
    auto it = unused.find(writer::split_location(m).second);
    if (it != unused.end() && it->second > 0) --it->second;
    else fresh.push_back(m);
  }
  if (!fresh.empty())
    return fmt::format("overlay accept: the new {} would not load as written: {}; nothing written", tc::kOverlayFile,
                       fmt::join(fresh, "; "));
  auto bc = b.section_counts(), ac = a.section_counts();
  for (size_t i = 0; i < bc.size(); ++i) {
    const std::string_view section = bc[i].first;
    int64_t expected = int64_t(bc[i].second);
    if (auto it = added.find(section); it != added.end()) expected += int64_t(it->second);
    if (auto it = removed.find(section); it != removed.end()) expected -= int64_t(it->second);
    expected = std::max<int64_t>(expected, 0);
    if (int64_t(ac[i].second) != expected)
      return fmt::format("overlay accept: the new {} loads {}={}, expected {}; nothing written", tc::kOverlayFile,
                         section, ac[i].second, expected);
  }
  return std::nullopt;
}

// Whether `text` has line breaks and every one of them is "\r\n".
bool ends_every_line_in_crlf(std::string_view text) {
  size_t breaks = 0;
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    if (i == 0 || text[i - 1] != '\r') return false;
    ++breaks;
  }
  return breaks > 0;
}

// `text` with every bare line feed written as "\r\n".
std::string with_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// `text` with every "\r\n" written as a bare line feed: in TOML a CRLF is
// a line end wherever it stands, a multi-line string included.
std::string without_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

}  // namespace

std::string AcceptSummary::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("added").begin_object();
  for (const auto& [k, v] : added) w.member_u64(k, v);
  w.end_object().member_u64("removed", removed).member_u64("duplicates", duplicates).member("file", file);
  w.member_bool("dry_run", dry_run).member_bool("written", written).member("diff", diff).end_object();
  return w.take();
}

std::optional<std::string> write_atomically(const fs::path& root, const fs::path& path, std::string_view text) {
  if (!path.has_parent_path()) return fmt::format("overlay accept: {} has no parent dir", path.string());
  tarv_core::atomic_file::WriteOptions options;
  options.root = root;
  options.create_dirs = true;
  options.durable = true;
  options.keep_mode = true;
  auto r = tarv_core::atomic_file::write_file(path, text, options);
  if (r) return std::nullopt;
  std::string_view reason = r.error;
  const std::string shown = path.string() + ": ";
  if (reason.starts_with(shown)) reason.remove_prefix(shown.size());
  return fmt::format("overlay accept: cannot write {}: {}", path.string(), reason);
}

Result<AcceptSummary> accept(const std::string& repo_path, std::optional<std::string_view> candidate_text,
                             const AcceptOptions& options) {
  if (!candidate_text) {
    if (options.remove.empty())
      return Error{"overlay accept: nothing to accept (give a candidate, gap ids to remove, or both)"};
    if (!options.only.empty())
      return Error{fmt::format("overlay accept: `only` ({}) names candidate stanzas, and no candidate was given",
                               fmt::join(options.only, ", "))};
  }
  const std::string surface = options.surface.empty() ? "engine" : options.surface;
  std::optional<writer::Candidate> candidate;
  if (candidate_text) {
    auto c = writer::into_result(writer::scan(*candidate_text));
    if (!c.ok()) return Error{"overlay accept: " + c.error().message};
    candidate = std::move(*c);
  }

  std::optional<OverlayLock> lock;
  if (!options.dry_run) {
    auto l = OverlayLock::take(repo_path);
    if (!l.ok()) return l.error();
    lock.emplace(std::move(*l));
  }
  OverlayFile file = read_overlay_file(repo_path);
  if (file.failure) return Error{fmt::format("overlay accept: cannot read {}: {}", tc::kOverlayFile, *file.failure)};
  if (file.not_utf8) return Error{fmt::format("overlay accept: {} is not valid UTF-8", tc::kOverlayFile)};
  const std::string base_text = file.exists ? file.text : std::string("version = 1\n");

  AcceptSummary s;
  s.file = (fs::path(repo_path) / tc::kOverlayFile).string();
  s.dry_run = options.dry_run;
  std::string working = base_text;
  if (candidate) {
    std::optional<std::vector<writer::StanzaRef>> selection;
    if (!options.only.empty()) {
      selection.emplace();
      // The first stanza of each handle, and the stanzas already chosen.
      std::map<std::string, size_t> by_handle;
      for (size_t i = 0; i < candidate->stanzas.size(); ++i) by_handle.emplace(candidate->stanzas[i].handle(), i);
      std::set<size_t> chosen;
      for (const std::string& h : options.only) {
        auto it = by_handle.find(h);
        if (it == by_handle.end()) {
          std::vector<std::string> handles;
          for (const auto& r : candidate->stanzas) handles.push_back(r.handle());
          return Error{fmt::format("overlay accept: stanza {} is not in the candidate (it has: {})", h,
                                   fmt::join(handles, ", "))};
        }
        if (chosen.insert(it->second).second) selection->push_back(candidate->stanzas[it->second]);
      }
    }
    auto merged = writer::merge(file.exists ? std::optional<std::string_view>(file.text) : std::nullopt, *candidate,
                                selection);
    if (!merged.ok()) return Error{"overlay accept: " + merged.error().message};
    for (const auto& [stanza, at] : merged->placed)
      if (!std::holds_alternative<writer::Duplicate>(at)) ++s.added[stanza.section];
    s.duplicates = merged->duplicates;
    working = std::move(merged->text);
  }
  std::map<std::string_view, size_t> removed;
  if (!options.remove.empty()) {
    auto r = remove_by_identity(repo_path, options.remove, base_text, working, surface);
    if (!r.ok()) return r.error();
    working = std::move(r->text);
    s.removed = r->removed;
    removed = std::move(r->per_section);
  }
  // The merge and the removal edit the text after a byte-order mark; the
  // file keeps its mark.
  if (file.exists && writer::drop_bom(file.text).size() != file.text.size() &&
      writer::drop_bom(working).size() == working.size())
    working.insert(0, file.text, 0, file.text.size() - writer::drop_bom(file.text).size());
  // So does a file whose every line ends in CRLF: the lines the merge
  // wrote end in a bare line feed. And a file (or the new one) with no CRLF
  // at all keeps its bare line feeds when the candidate's lines end in CRLF.
  if (file.exists && ends_every_line_in_crlf(file.text)) working = with_crlf(working);
  else if (base_text.find("\r\n") == std::string::npos) working = without_crlf(working);
  if (auto err = validate(base_text, working, s.added, removed)) return Error{*err};
  s.diff = unified_diff(file.exists ? std::string_view(file.text) : std::string_view(), file.exists, working);
  const bool same = file.exists && file.text == working;
  if (!same && !options.dry_run) {
    if (auto err = write_atomically(repo_path, fs::path(repo_path) / tc::kOverlayFile, working)) return Error{*err};
    s.written = true;
  }
  auto n = [&](std::string_view k) {
    auto it = s.added.find(k);
    return it == s.added.end() ? uint64_t(0) : it->second;
  };
  if (lock) lock->keep();
  uint64_t total = 0;
  for (const auto& [k, v] : s.added) total += v;
  tarv_core::diag::linef(
      "[overlay] accept repo={} added={} (route_prefix={} wrapper={} edge={} constants={} entrypoints={}) removed={} "
      "duplicates={} file={} dry_run={} surface={}",
      repo_path, total, n("route_prefix"), n("wrapper"), n("edge"), n("constants"), n("entrypoints"), s.removed,
      s.duplicates, tc::kOverlayFile, options.dry_run ? "true" : "false", surface);
  return s;
}

}  // namespace tarv_engine::overlay_loop::accept
