#include "store/src/staleness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "code-domain/src/repo/walk_gating.h"
#include "code-domain/src/snapshots/dir.h"
#include "core/src/atomic_file.h"
#include "core/src/build_stamp.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/pool.h"
#include "store/src/code_spans.h"

namespace tarv_store::layout {

namespace fs = std::filesystem;
using tarv_code_domain::walk_gating::IgnoreStack;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool left_out_of_fingerprint(std::string_view name) {
  return name == ".gitignore" || name == "parse_cache.bin" || name == "manifest.json" || ends_with(name, ".gmap") ||
         ends_with(name, ".lock") || ends_with(name, ".tmp") || tarv_core::atomic_file::temp_owner(name).has_value();
}

std::optional<std::string> hash_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), tarv_core::file_read::open_flags(true));
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // No reader takes more than this of a file under `.tarv/`: a larger one
  // is read by none, and its size and time of change stand for its bytes
  // (a sparse file of a terabyte would otherwise be read whole at every
  // build).
  if (static_cast<uint64_t>(st.st_size) > tarv_code_domain::snapshots::kSnapshotFileCap) {
    ::close(fd);
    const std::string meta = fmt::format("{} {}.{:09}", st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return fmt::format("{:016x}", XXH64(meta.data(), meta.size(), 0));
  }
  XXH64_state_t* state = XXH64_createState();
  XXH64_reset(state, 0);
  std::vector<char> buf(size_t{1} << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    XXH64_update(state, buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  const uint64_t h = XXH64_digest(state);
  XXH64_freeState(state);
  if (!ok) return std::nullopt;
  return fmt::format("{:016x}", h);
}

fs::path normalised(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (!ec) return c;
  c = fs::absolute(p, ec);
  if (!ec) return c;
  return p;
}

fs::path canonical_or_given(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

bool later(const struct timespec& t, const struct timespec& than) {
  return t.tv_sec > than.tv_sec || (t.tv_sec == than.tv_sec && t.tv_nsec > than.tv_nsec);
}

// Whether `path` equals `prefix` or lies below it, by whole components.
bool has_prefix(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace

bool store_verbose() {
  const char* v = std::getenv("TARV_STORE_VERBOSE");
  return v && std::string_view(v) == "1";
}

Fingerprint external_inputs_fingerprint(const fs::path& root) {
  Fingerprint out;
  const fs::path skip = root / ".tarv" / "graph";
  const std::string root_text = root.string();
  // A link is followed only to a file inside the repository (the `.tarv`
  // directory itself may be one): what a link to elsewhere reaches is no
  // input of this repository and is never read.
  std::error_code home_ec;
  const fs::path home = fs::canonical(root, home_ec);
  auto inside = [&](const fs::path& p) {
    std::error_code ec;
    const fs::path target = fs::canonical(p, ec);
    return !ec && !home_ec && code_section::path_under(target.native(), home.native());
  };
  std::vector<fs::path> stack;
  if (inside(root / ".tarv")) stack.push_back(root / ".tarv");
  while (!stack.empty()) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path& p = it->path();
      std::error_code sec;
      const fs::file_status link = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(link)) {
        if (p != skip) stack.push_back(p);
        continue;
      }
      bool candidate = fs::is_regular_file(link);
      if (fs::is_symlink(link)) candidate = fs::is_regular_file(fs::status(p, sec)) && !sec && inside(p);
      if (!candidate) continue;
      const std::string name = p.filename().string();
      if (left_out_of_fingerprint(name)) continue;
      const std::string full = p.string();
      if (full.compare(0, root_text.size(), root_text) != 0) continue;
      fs::path rel = fs::path(full.substr(root_text.size())).relative_path();
      std::string key;
      for (const fs::path& part : rel) {
        if (!key.empty()) key.push_back('/');
        key += part.string();
      }
      std::optional<std::string> h = hash_file(p);
      if (!h) continue;
      out.insert_or_assign(std::move(key), std::move(*h));
    }
  }
  return out;
}

std::map<tarv_core::RepoId, Fingerprint> inputs_by_repo(const std::vector<RepoMeta>& repos, const fs::path& dir) {
  std::vector<std::pair<tarv_core::RepoId, fs::path>> rooted;
  for (const RepoMeta& r : repos)
    if (r.root) rooted.emplace_back(r.id, dir / *r.root);
  std::map<tarv_core::RepoId, Fingerprint> out;
  if (rooted.size() < 2) return out;
  for (const auto& [id, root] : rooted) {
    Fingerprint fp = external_inputs_fingerprint(root);
    if (!fp.empty()) out.insert_or_assign(id, std::move(fp));
  }
  return out;
}

Fingerprint recorded_inputs(const Manifest& m, const fs::path& dir, const fs::path& repo_root) {
  if (m.external_inputs_by_repo.empty()) return m.external_inputs;
  const fs::path want = normalised(repo_root);
  for (const RepoMeta& r : m.repos) {
    if (!r.root) continue;
    if (normalised(dir / *r.root) != want) continue;
    auto it = m.external_inputs_by_repo.find(r.id);
    return it == m.external_inputs_by_repo.end() ? Fingerprint{} : it->second;
  }
  return m.external_inputs;
}

std::optional<std::string> first_changed_input(const Fingerprint& recorded, const Fingerprint& current) {
  auto a = recorded.begin(), b = current.begin();
  while (a != recorded.end() || b != current.end()) {
    if (b == current.end() || (a != recorded.end() && a->first < b->first)) return a->first;
    if (a == recorded.end() || b->first < a->first) return b->first;
    if (a->second != b->second) return a->first;
    ++a;
    ++b;
  }
  return std::nullopt;
}

namespace {

// One directory of the scan, with the ignore files that govern it: the
// directories below one without an ignore file of its own share its stack.
struct ScanDir {
  std::string path;
  std::shared_ptr<const IgnoreStack> stack;
  bool own_time = true;  // whether the directory's own time is compared
};

// What scanning one directory found: a newer entry, or the directories
// below it to scan next.
struct ScanStep {
  bool stale = false;
  uint64_t gated = 0, files = 0;
  std::vector<ScanDir> below;
};

// An entry of a directory read: its name's place in the names read with it,
// and its type as the directory reports it.
struct Entry {
  uint32_t at = 0, size = 0;
  unsigned char type = DT_UNKNOWN;
};

// Every entry of the open directory `fd` but "." and "..", the names one
// after another in `names`; a read that fails ends the list there.
void read_entries(int fd, std::string& names, std::vector<Entry>& entries) {
  constexpr size_t kBuffer = size_t{64} << 10;
  thread_local std::unique_ptr<char[]> t_buffer;
  if (!t_buffer) t_buffer.reset(new char[kBuffer]);
  char* const buffer = t_buffer.get();
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, kBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += e->d_reclen;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(name.size()), e->d_type});
      names.append(name);
    }
  }
}

// Whether the walk leaves out the directory `name` of the open directory
// `fd` (whose entries were read into `names` and `entries`), as
// `dir_is_gated` answers for its path: what the parent holds is answered from
// the entries read, and a marker inside the directory looked up relative to
// `fd`, so that no answer walks the whole path again.
bool dir_gated(int fd, const std::string& path, const std::string& name, const std::string& names,
               const std::vector<Entry>& entries, const IgnoreStack& stack) {
  auto entry = [&](const Entry& e) { return std::string_view(names).substr(e.at, e.size); };
  auto parent_has = [&](std::string_view n) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return entry(e) == n; });
  };
  auto parent_has_suffix = [&](std::string_view suffix) {
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      const std::string_view n = entry(e);
      return n.size() > suffix.size() && ends_with(n, suffix);
    });
  };
  std::string marker;
  auto has = [&](std::string_view n) {
    marker.assign(name);
    marker.push_back('/');
    marker.append(n);
    return ::faccessat(fd, marker.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
  };
  return tarv_code_domain::walk_gating::gate_of(path, name, stack, parent_has, parent_has_suffix, has) !=
         tarv_code_domain::walk_gating::Gate::None;
}

ScanStep scan_dir(ScanDir at, std::span<const std::string> pruned, const struct timespec& manifest_time) {
  ScanStep out;
  const std::string& path = at.path;
  // The directory is read through its descriptor into buffers of the
  // thread's own, and its entries are looked at relative to it: nothing
  // allocated per entry, and no walk of the whole path per entry.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A file deleted or renamed away leaves no file to compare, only the
  // modification time of the directory that held it: taken from the open
  // directory, or from its path when it cannot be read.
  struct stat dst {};
  if (at.own_time && (fd >= 0 ? ::fstat(fd, &dst) : ::stat(path.c_str(), &dst)) == 0 &&
      later(dst.st_mtim, manifest_time)) {
    if (fd >= 0) ::close(fd);
    out.stale = true;
    return out;
  }
  if (fd < 0) return out;
  thread_local std::string t_names, t_child, t_name;
  thread_local std::vector<Entry> t_entries;
  std::string &names = t_names, &child = t_child, &name = t_name;
  std::vector<Entry>& entries = t_entries;
  names.clear();
  entries.clear();
  read_entries(fd, names, entries);
  // Only a directory that lists an ignore file can add a layer: the others
  // share the stack they were given, unread and uncopied.
  std::shared_ptr<const IgnoreStack> shared = std::move(at.stack);
  for (const Entry& e : entries)
    if (std::string_view(names).substr(e.at, e.size) == ".gitignore") {
      auto own = std::make_shared<IgnoreStack>(*shared);
      if (own->push_dir(path)) shared = std::move(own);
      break;
    }
  const IgnoreStack& stack = *shared;
  child.assign(path);
  if (path != "/") child.push_back('/');
  const size_t base = child.size();
  for (const Entry& e : entries) {
    name.assign(names, e.at, e.size);
    child.resize(base);
    child.append(name);
    struct stat st {};
    unsigned char t = e.type;
    if (t == DT_UNKNOWN) {
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      t = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (t == DT_REG) {
      if (stack.is_ignored(child, false) || stack.is_excluded(child, false)) continue;
      ++out.files;
      if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (later(st.st_mtim, manifest_time)) {
        out.stale = true;
        break;
      }
    } else if (t == DT_DIR) {
      bool prune = name == ".git" || name == ".hg" || name == ".svn" || name == ".vs" || name == ".vscode" ||
                   name == ".idea" || name == ".tarv";
      for (const std::string& p : pruned) prune = prune || has_prefix(child, p);
      if (prune) {
        ++out.gated;
        continue;
      }
      if (dir_gated(fd, child, name, names, entries, stack)) {
        ++out.gated;
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && later(st.st_mtim, manifest_time)) {
          out.stale = true;
          break;
        }
        continue;
      }
      out.below.push_back({child, shared});
    }
  }
  ::close(fd);
  return out;
}

bool scan_from_root(const fs::path& repo_root, const fs::path& dir, const struct timespec& manifest_time,
                    bool root_time) {
  const fs::path root = canonical_or_given(repo_root);
  const std::string pruned[] = {canonical_or_given(dir).string(), (root / ".tarv" / "graph").string(),
                                (root / ".ai" / "veldmap").string()};
  uint64_t gated = 0, files = 0;
  bool stale = false;
  // Level by level, the directories of a level side by side on the pool;
  // the first level that finds a newer entry ends the scan.
  std::vector<ScanDir> level;
  level.push_back(
      {root.string(), std::make_shared<const IgnoreStack>(IgnoreStack::for_repo(root.string())), root_time});
  while (!level.empty() && !stale) {
    std::vector<ScanStep> steps = tarv_core::pool::par_map_owned(
        std::move(level), [&](ScanDir d) { return scan_dir(std::move(d), pruned, manifest_time); });
    level.clear();
    for (ScanStep& step : steps) {
      stale = stale || step.stale;
      gated += step.gated;
      files += step.files;
      for (ScanDir& d : step.below) level.push_back(std::move(d));
    }
  }
  if (store_verbose())
    tarv_core::diag::line(
        fmt::format("[gmap] stale-scan: gated={} files={} verdict={}", gated, files, stale ? "stale" : "fresh"));
  return stale;
}

}  // namespace

bool scan_for_newer(const fs::path& repo_root, const fs::path& dir, const struct timespec& manifest_time) {
  return scan_from_root(repo_root, dir, manifest_time, true);
}

namespace {

// The names of the directory's entries, sorted; none when it cannot be read.
std::optional<std::vector<std::string>> entry_names(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string names;
  std::vector<Entry> entries;
  read_entries(fd, names, entries);
  ::close(fd);
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.emplace_back(names, e.at, e.size);
  std::sort(out.begin(), out.end());
  return out;
}

// Whether the root's own entries differ from those noted, but for the ones
// this system makes on the way to a layout: `.tarv`, and the first directory
// on the way to `dir` when the layout lies below the root.
// The root's time is no shortcut: a change within the clock tick of the
// note leaves it as it was.
bool root_entries_changed(const fs::path& root, const fs::path& dir, const RootNote& at_start) {
  std::optional<std::vector<std::string>> now = entry_names(root.string());
  if (!now) return true;
  std::vector<std::string> made{".tarv"};
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (!ec && has_prefix(target.string(), root.string()) && target != root) {
    const fs::path rel = target.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") made.push_back(rel.begin()->string());
  }
  auto noted = [&](const std::string& name) {
    return std::binary_search(at_start.names.begin(), at_start.names.end(), name);
  };
  std::erase_if(*now, [&](const std::string& name) {
    return std::find(made.begin(), made.end(), name) != made.end() && !noted(name);
  });
  return *now != at_start.names;
}

}  // namespace

RootNote note_root(const fs::path& repo_root) {
  RootNote out;
  std::optional<std::vector<std::string>> names = entry_names(canonical_or_given(repo_root).string());
  if (!names) return out;
  out.known = true;
  out.names = std::move(*names);
  out.inputs = external_inputs_fingerprint(repo_root);
  return out;
}

bool changed_below_since(const fs::path& repo_root, const fs::path& dir, const struct timespec& since,
                         const RootNote* at_start) {
  // A file deleted or renamed away from the root itself leaves only the
  // root's entries to tell of it.
  if (at_start && at_start->known && root_entries_changed(canonical_or_given(repo_root), dir, *at_start)) {
    if (store_verbose()) tarv_core::diag::line("[gmap] stale-scan: the root's entries changed");
    return true;
  }
  return scan_from_root(repo_root, dir, since, false);
}

namespace {

// The recorded fingerprint of each repository root a layout records, by
// normalised root, the first repository of a root deciding: asked for many
// roots, the manifest's roots are normalised once, not once per root asked.
class RecordedInputs {
 public:
  RecordedInputs(const Manifest& m, const fs::path& dir) : m_(m) {
    if (m.external_inputs_by_repo.empty()) return;
    for (const RepoMeta& r : m.repos)
      if (r.root) by_root_.emplace(normalised(dir / *r.root), r.id);
  }

  Fingerprint of(const fs::path& repo_root) const {
    if (m_.external_inputs_by_repo.empty()) return m_.external_inputs;
    auto found = by_root_.find(normalised(repo_root));
    if (found == by_root_.end()) return m_.external_inputs;
    auto it = m_.external_inputs_by_repo.find(found->second);
    return it == m_.external_inputs_by_repo.end() ? Fingerprint{} : it->second;
  }

 private:
  const Manifest& m_;
  // Ordered as paths compare, so a root is found exactly when it equals one.
  std::map<fs::path, tarv_core::RepoId> by_root_;  // emplace keeps the first
};

// The tests of the manifest itself, which every root shares; the manifest
// when they pass and its modification time.
std::optional<std::pair<Manifest, struct timespec>> current_manifest(const fs::path& dir, ManifestMemo& memo) {
  const fs::path manifest = dir / kManifestFile;
  struct stat st {};
  if (::stat(manifest.c_str(), &st) != 0) return std::nullopt;
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_unlinked(manifest, size_t{64} << 20);
  if (r.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
  StoreResult<Manifest> m = parse_manifest(r.text, memo);
  if (!m) {
    const StoreError& e = m.error();
    if (e.kind == error::StoreErrorKind::UnsupportedManifestSchema && e.found)
      tarv_core::diag::line(
          fmt::format("[gmap] stale: manifest schema {} != {} - regenerating", *e.found, kManifestSchema));
    return std::nullopt;
  }
  if (m->engine_version != tarv_core::release() || m->build_stamp != tarv_core::build_stamp()) {
    tarv_core::diag::line(fmt::format("[gmap] stale: build stamp mismatch (manifest={}+{} build={}) \u2014 regenerating",
                                      m->engine_version, m->build_stamp, tarv_core::build_stamp()));
    return std::nullopt;
  }
  return std::pair<Manifest, struct timespec>(std::move(m).value(), st.st_mtim);
}

// The tests of one root: its `.tarv/` inputs, then its tree.
bool root_stale(const fs::path& dir, const fs::path& repo_root, const RecordedInputs& recorded,
                const struct timespec& manifest_time) {
  const Fingerprint current = external_inputs_fingerprint(repo_root);
  if (std::optional<std::string> changed = first_changed_input(recorded.of(repo_root), current)) {
    tarv_core::diag::line(fmt::format("[gmap] stale: external input changed ({}) - regenerating", *changed));
    return true;
  }
  return scan_for_newer(repo_root, dir, manifest_time);
}

bool stale_test(const fs::path& dir, const std::vector<fs::path>& roots, ManifestMemo& memo) {
  if (roots.empty()) return false;
  std::optional<std::pair<Manifest, struct timespec>> m = current_manifest(dir, memo);
  if (!m) return true;
  const RecordedInputs recorded(m->first, dir);
  for (const fs::path& root : roots)
    if (root_stale(dir, root, recorded, m->second)) return true;
  return false;
}

}  // namespace

bool is_gmap_stale(const fs::path& dir, const fs::path& repo_root) {
  ManifestMemo memo;
  return stale_test(dir, {repo_root}, memo);
}

bool is_gmap_stale(const fs::path& dir, const fs::path& repo_root, ManifestMemo& memo) {
  return stale_test(dir, {repo_root}, memo);
}

bool any_gmap_stale(const fs::path& dir, const std::vector<fs::path>& repo_roots, ManifestMemo& memo) {
  return stale_test(dir, repo_roots, memo);
}

}  // namespace tarv_store::layout
