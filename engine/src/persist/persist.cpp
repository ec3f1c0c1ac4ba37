#include "engine/src/persist/persist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/src/ascii.h"
#include "core/src/atomic_file.h"
#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/git_cmd.h"
#include "core/src/huge_pages.h"
#include "core/src/pool.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/answers/stored.h"
#include "graph/src/build_tasks.h"
#include "graph/src/view.h"
#include "store/src/staleness.h"

namespace tarv_engine::persist {

namespace fs = std::filesystem;
using tarv_core::RepoId;

const std::string_view kSelfIgnore = "# written by tarv - this directory is regenerated\n*\n";

std::string path_text(const fs::path& p) { return tarv_core::unicode::to_valid_utf8(p.native()); }

namespace {

// A git file (HEAD, a ref, packed-refs, gitdir, commondir) is small; a larger
// one is not what it claims to be.
constexpr size_t kGitFileCap = 1 << 20;

std::optional<std::string> read_small(const fs::path& p) {
  tarv_core::file_read::ReadResult r = tarv_core::file_read::read_regular(p, kGitFileCap);
  if (r.status != tarv_core::file_read::ReadStatus::Ok) return std::nullopt;
  return std::move(r.text);
}

std::string_view first_line_of(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_object_id(std::string_view s) {
  if (s.size() != 40 && s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A ref name read from HEAD stays inside the git directory.
bool is_plain_ref(std::string_view ref) {
  if (ref.empty() || ref.front() == '/' || ref.find('\0') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= ref.size()) {
    size_t slash = ref.find('/', start);
    std::string_view part = ref.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

std::optional<std::string> packed_ref(const fs::path& gitdir, std::string_view ref) {
  std::optional<std::string> text = read_small(gitdir / "packed-refs");
  if (!text) return std::nullopt;
  std::string_view rest = *text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == '^') continue;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    if (tarv_core::ascii::trim(line.substr(sp + 1)) == ref && is_object_id(line.substr(0, sp))) return std::string(line.substr(0, sp));
  }
  return std::nullopt;
}

bool is_regular_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace

fs::path default_layout_dir(const fs::path& repo) { return tarv_store::layout::default_gmap_dir(repo); }

std::string persist_marker(std::string_view writer, std::chrono::steady_clock::duration elapsed, const fs::path& dir) {
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  return fmt::format("[timing] persist writer={} {:.1f}ms dir={}", writer, ms, path_text(dir));
}

std::set<std::string> manifest_files(const tarv_store::layout::Manifest& manifest) {
  std::set<std::string> out;
  for (const auto& s : manifest.shards) out.insert(s.path);
  if (manifest.cross) out.insert(manifest.cross->path);
  return out;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// ---- paths ------------------------------------------------------------------

fs::path lenient_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path canon = fs::canonical(path, ec);
  if (!ec) return canon;
  fs::path abs = path.empty() ? path : fs::absolute(path, ec);
  if (ec || abs.empty()) return path;
  std::vector<fs::path> tail;  // innermost first
  fs::path cur = abs;
  while (true) {
    fs::path c = fs::canonical(cur, ec);
    if (!ec) {
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (*it == "..") {
          c = c.parent_path();
        } else if (*it == ".") {
          continue;
        } else {
          c /= *it;
        }
      }
      return c;
    }
    if (!cur.has_relative_path()) return abs;  // only the root is left
    tail.push_back(cur.filename());
    cur = cur.parent_path();
  }
}

std::optional<std::string> relative_root(const fs::path& base, const fs::path& target) {
  const fs::path b_abs = lenient_absolute(base);
  std::vector<fs::path> b(b_abs.begin(), b_abs.end());
  const fs::path t_abs = lenient_absolute(target);
  std::vector<fs::path> t(t_abs.begin(), t_abs.end());
  // A trailing empty component ("a/b/") names the same directory.
  if (!b.empty() && b.back().empty()) b.pop_back();
  if (!t.empty() && t.back().empty()) t.pop_back();
  if (b.empty() != t.empty()) return std::nullopt;
  if (!b.empty() && b.front() != t.front()) return std::nullopt;
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  auto plain = [](const fs::path& c) { return !c.empty() && c != "." && c != ".." && c != "/"; };
  std::vector<std::string> parts;
  for (size_t i = common; i < b.size(); ++i) {
    if (!plain(b[i])) return std::nullopt;
    parts.emplace_back("..");
  }
  for (size_t i = common; i < t.size(); ++i) {
    if (!plain(t[i]) || !tarv_core::unicode::is_valid_utf8(t[i].native())) return std::nullopt;
    parts.push_back(t[i].native());
  }
  if (parts.empty()) return std::string(".");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// ---- the checkout's commit ----------------------------------------------------

std::optional<std::string> commit_of_gitdir(const fs::path& gitdir) {
  std::optional<std::string> head = read_small(gitdir / "HEAD");
  if (!head) return std::nullopt;
  std::string_view line = tarv_core::ascii::trim(first_line_of(*head));
  if (is_object_id(line)) return std::string(line);
  if (line.substr(0, 4) != "ref:") return std::nullopt;
  std::string_view ref = tarv_core::ascii::trim(line.substr(4));
  if (!is_plain_ref(ref)) return std::nullopt;
  // A linked worktree keeps its branches in the common directory.
  std::vector<fs::path> dirs{gitdir};
  if (std::optional<std::string> common = read_small(gitdir / "commondir")) {
    std::string_view c = tarv_core::ascii::trim(first_line_of(*common));
    if (!c.empty()) {
      fs::path p(std::string{c});
      dirs.push_back(p.is_absolute() ? p : gitdir / p);
    }
  }
  for (const fs::path& d : dirs) {
    if (std::optional<std::string> loose = read_small(d / std::string(ref))) {
      std::string_view id = tarv_core::ascii::trim(first_line_of(*loose));
      if (is_object_id(id)) return std::string(id);
    }
    if (std::optional<std::string> packed = packed_ref(d, ref)) return packed;
  }
  return std::nullopt;
}

std::optional<std::string> checkout_rev(const fs::path& root) {
  std::error_code ec;
  fs::path dir = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // No commit is read from git files git itself would be refused on (one
  // borrowed from another checkout, say).
  if (tarv_core::git_cmd::check_repo_files(dir)) return std::nullopt;
  while (true) {
    const fs::path dotgit = dir / ".git";
    struct stat st {};
    if (::lstat(dotgit.c_str(), &st) == 0) {
      const bool link_to_dir = S_ISLNK(st.st_mode) && is_dir(dotgit);
      if (S_ISDIR(st.st_mode) || link_to_dir) {
        if (is_regular_nofollow(dotgit / "HEAD")) return commit_of_gitdir(dotgit);
      } else if (S_ISREG(st.st_mode)) {
        std::optional<std::string> text = read_small(dotgit);
        if (!text) return std::nullopt;
        std::string_view line = first_line_of(*text);
        if (line.size() < 7 || line.substr(0, 7) != "gitdir:") return std::nullopt;
        std::string_view rest = tarv_core::ascii::trim(line.substr(7));
        if (rest.empty()) return std::nullopt;
        fs::path target(std::string{rest});
        if (!target.is_absolute()) target = dir / target;
        if (!is_dir(target)) return std::nullopt;
        return commit_of_gitdir(target);
      } else {
        return std::nullopt;
      }
    }
    if (!dir.has_relative_path()) return std::nullopt;
    dir = dir.parent_path();
  }
}

// ---- the repository records ----------------------------------------------------

LayoutMeta layout_meta(const std::map<RepoId, std::string>& labels, const std::map<RepoId, std::string>& roots,
                       const std::vector<std::string>& parse_errors, const fs::path& dir) {
  std::set<RepoId> ids;
  for (const auto& [id, _] : labels) ids.insert(id);
  for (const auto& [id, _] : roots) ids.insert(id);
  LayoutMeta meta;
  for (RepoId id : ids) {
    tarv_store::layout::RepoMeta r{id, {}, std::nullopt, std::nullopt};
    if (auto l = labels.find(id); l != labels.end()) r.label = l->second;
    if (auto it = roots.find(id); it != roots.end()) {
      const fs::path root(it->second);
      r.root = relative_root(dir, root);
      if (!r.root) r.root = path_text(lenient_absolute(root));
      r.rev = checkout_rev(root);
    }
    meta.repos.push_back(std::move(r));
  }
  meta.parse_errors = parse_errors;
  return meta;
}

// ---- files around the layout ----------------------------------------------------

Status write_self_ignore(const fs::path& dir) {
  if (tarv_store::layout::on_disk_is(dir / ".gitignore", kSelfIgnore)) return std::nullopt;
  tarv_core::atomic_file::WriteOptions options;
  options.create_dirs = false;
  options.root = tarv_store::layout::write_root(dir).root;
  tarv_core::atomic_file::WriteResult r = tarv_core::atomic_file::write_file(dir / ".gitignore", kSelfIgnore, options);
  if (!r.ok) return r.error;
  return std::nullopt;
}

bool is_shard_name(std::string_view name) {
  if (name == "cross_stack.gmap") return true;
  if (name.size() <= 10 || name.substr(0, 5) != "repo-" || name.substr(name.size() - 5) != ".gmap") return false;
  std::string_view mid = name.substr(5, name.size() - 10);
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  size_t dash = mid.find('-');
  if (dash == std::string_view::npos) return digits(mid);
  return digits(mid.substr(0, dash)) && digits(mid.substr(dash + 1));
}

void remove_orphan_shards(const fs::path& root, const fs::path& rel, const std::set<std::string>& keep) {
  // Listed and removed below `root` without following a link: a `.tarv`
  // that points elsewhere must not lose that place its files.
  tarv_core::under_root::Listing listed = tarv_core::under_root::list_files(root, rel);
  const fs::path dir = root / rel;
  if (listed.fault) {
    tarv_core::diag::linef("[gmap] warning: orphan shards left in {}: {}", path_text(dir), listed.fault->text());
    return;
  }
  size_t removed = 0;
  for (const std::string& name : listed.files) {
    if (!tarv_core::unicode::is_valid_utf8(name) || !is_shard_name(name) || keep.count(name)) continue;
    if (auto fault = tarv_core::under_root::remove_file(root, rel / name)) {
      tarv_core::diag::linef("[gmap] warning: could not remove orphan shard {}: {}", path_text(dir / name),
                             fault->text());
      continue;
    }
    ++removed;
  }
  if (removed) tarv_core::diag::linef("[gmap] removed {} orphan shard(s) from {}", removed, path_text(dir));
}

void settle_manifest_mtime(const fs::path& dir, const struct timespec& time) {
  const fs::path manifest = dir / tarv_store::layout::kManifestFile;
  struct stat st {};
  if (::stat(manifest.c_str(), &st) != 0) return;
  const struct timespec& m = st.st_mtim;
  if (m.tv_sec > time.tv_sec || (m.tv_sec == time.tv_sec && m.tv_nsec >= time.tv_nsec)) return;
  auto warn = [&](int err) {
    tarv_core::diag::linef("[gmap] warning: could not refresh the mtime of {}: {}", path_text(manifest),
                           std::strerror(err));
  };
  int fd = ::open(manifest.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return warn(errno);
  const struct timespec times[2] = {{0, UTIME_OMIT}, time};
  if (::futimens(fd, times) != 0) warn(errno);
  ::close(fd);
}

struct timespec sources_clock() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

void note_roots(RootNotes& notes, const std::vector<std::string>& roots) {
  for (const std::string& root : roots)
    if (!root.empty() && !notes.count(root)) notes.emplace(root, tarv_store::layout::note_root(root));
}

bool backdate_for_later_edits(const fs::path& dir, const std::map<tarv_core::RepoId, std::string>& roots,
                              const struct timespec& read_from, const RootNotes& notes) {
  bool changed = false;
  for (const auto& entry : roots) {
    if (entry.second.empty()) continue;
    const auto noted = notes.find(entry.second);
    // The manifest records the `.tarv/` inputs as they stand now, and no
    // file time tells of them: one edited since the build read them leaves
    // nothing of the layout that may stand.
    if (noted != notes.end() && noted->second.known &&
        noted->second.inputs != tarv_store::layout::external_inputs_fingerprint(entry.second)) {
      tarv_core::diag::linef("[gmap] .tarv inputs changed since the graph was built; removing the manifest of {}",
                             path_text(dir));
      std::error_code ec;
      fs::remove(dir / tarv_store::layout::kManifestFile, ec);
      return true;
    }
    if (tarv_store::layout::changed_below_since(entry.second, dir, read_from,
                                                noted == notes.end() ? nullptr : &noted->second)) {
      changed = true;
      break;
    }
  }
  if (!changed) return false;
  const fs::path manifest = dir / tarv_store::layout::kManifestFile;
  const int fd = ::open(manifest.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  bool ok = fd >= 0;
  if (ok) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, read_from};
    ok = ::futimens(fd, times) == 0;
    ::close(fd);
  }
  // A manifest whose time could not move would stand for the older sources:
  // then nothing of it may stand at all.
  if (!ok) {
    tarv_core::diag::linef("[gmap] warning: sources changed while {} was written; removing its manifest",
                           path_text(dir));
    std::error_code ec;
    fs::remove(manifest, ec);
  }
  tarv_core::diag::linef("[gmap] sources changed since the graph was built: {} left stale", path_text(dir));
  return true;
}

// ---- writing ------------------------------------------------------------------

namespace {

using Written = tarv_store::layout::StoreResult<tarv_store::layout::Manifest>;

// The shards `write_shards` writes, then the answers' index beside them.
// The index's sections need only the graph, so they are made while the
// shards are still being written, and only the file's header waits for the
// manifest. The first save of a graph makes them by building each index the
// graph does not hold for its section alone; the graph then keeps the body,
// which a later save writes as it is. A body is made only once the last
// large shard has all its bytes, while that shard is synced and the small
// ones are written: beside the large shard's planning and writing it would
// take the pool's threads from them, and its indexes and sections would be
// held beside that shard's stored forms and lists, which is where the save's
// peak would land. A file the save will most likely keep as it is (current
// for the manifest there now, written for a graph of this one's lengths) is
// left to the check after the shards, so that an unchanged save does not
// make sections it then drops. A load without the file builds the indexes,
// so failing to write it only warns.
template <class WriteShards>
Written shards_and_index(const MergedGraph& graph, const fs::path& dir, WriteShards&& write_shards) {
  namespace stored = answers::stored;
  std::optional<Written> written;
  std::optional<stored::Body> body;
  auto shards = [&](tarv_store::layout::BytesMade made) {
    // The thread writing the shards waits only for the shards' own work,
    // never picking up a section of the index on the way.
    tbb::this_task_arena::isolate([&] { written = write_shards(std::move(made)); });
  };
  if (!tarv_graph::build::tasks::parallel() || stored::kept_on_save(graph, dir) || stored::body_kept(graph)) {
    shards({});
  } else {
    tarv_core::pool::global().run([&] {
      tbb::task_group later;
      // Spawned in an isolation of its own, so that the writing thread's
      // later waits leave it to the other threads. The large shard's
      // planning left its pages idle in the workers' arenas; they are
      // handed back first, so that the body's sections are not held beside
      // them.
      auto start = [&] {
        tbb::this_task_arena::isolate([&] {
          later.run([&] {
            tarv_core::pool::detail::note_worker_thread();
            tarv_core::huge_pages::give_back_free_pages();
            body = stored::make_body(graph, true);
          });
        });
      };
      try {
        shards(start);
      } catch (...) {
        later.wait();
        throw;
      }
      later.wait();
    });
  }
  if (!*written) return std::move(*written);
  const std::string manifest_bytes = tarv_store::layout::serialise_manifest(**written);
  const std::optional<std::string> e = body ? stored::write_body(std::move(*body), dir, manifest_bytes)
                                            : stored::write(graph, dir, manifest_bytes);
  if (e) tarv_core::diag::linef("[gmap] warning: could not write the answers' index to {}: {}", path_text(dir), *e);
  return std::move(*written);
}

}  // namespace

WriteOutcome write_layout(const MergedGraph& graph, const LayoutMeta& meta, const fs::path& dir,
                          std::string_view writer) {
  size_t labeled = 0, rooted = 0, revs = 0;
  for (const auto& r : meta.repos) {
    labeled += !r.label.empty();
    rooted += r.root.has_value();
    revs += r.rev.has_value();
  }
  // Repository graphs keep no property list of their own yet; the field of
  // the line stays so readers of the log keep their shape.
  const size_t properties = 0;
  tarv_core::diag::linef("[gmap] meta: repos={} labeled={} rooted={} rev_recorded={} parse_errors={} properties={} "
                         "pass_undo={} writer={}",
                         meta.repos.size(), labeled, rooted, revs, meta.parse_errors.size(), properties,
                         tarv_graph::view::GraphView(graph).undo_log().size(), writer);
  auto written = shards_and_index(graph, dir, [&](tarv_store::layout::BytesMade made) {
    return tarv_store::layout::write_merged_sharded_meta(graph, meta, dir, std::move(made));
  });
  if (!written)
    return {std::nullopt, fmt::format("{}: persist to {}: {}", writer, path_text(dir), written.error().display())};
  return {std::move(written).value(), {}};
}

tarv_store::layout::StoreResult<tarv_store::layout::Manifest> write_layout_for_repo(const MergedGraph& graph,
                                                                                    const LayoutMeta& meta,
                                                                                    const fs::path& dir,
                                                                                    const fs::path& repo_root) {
  return shards_and_index(graph, dir, [&](tarv_store::layout::BytesMade made) {
    return tarv_store::layout::write_merged_sharded_for_repo(graph, meta, dir, repo_root, std::move(made));
  });
}

Status persist_layout(const MergedGraph& graph, const LayoutMeta& meta, const fs::path& dir, std::string_view writer) {
  const auto start = std::chrono::steady_clock::now();
  WriteOutcome w = write_layout(graph, meta, dir, writer);
  if (!w.manifest) return w.error;
  tarv_core::diag::line(persist_marker(writer, std::chrono::steady_clock::now() - start, dir));
  return std::nullopt;
}

Status persist_graph(const MergedGraph& graph, const std::map<RepoId, std::string>& labels,
                     const std::map<RepoId, std::string>& roots, const std::vector<std::string>& parse_errors,
                     const fs::path& dir, std::string_view writer, std::string* written_manifest) {
  const auto start = std::chrono::steady_clock::now();
  auto fail = [&](const std::string& why) { return fmt::format("{}: persist to {}: {}", writer, path_text(dir), why); };
  if (auto e = tarv_store::layout::make_layout_dir(dir)) return fail(e->message);
  if (Status e = write_self_ignore(dir)) return fail(*e);
  const tarv_store::layout::WriteRoot where = tarv_store::layout::write_root(dir);

  const fs::path abs_dir = lenient_absolute(dir);
  std::set<fs::path> reported;
  for (const auto& [id, root_text] : roots) {
    const fs::path root(root_text);
    const fs::path legacy = root / ".ai" / "veldmap";
    const fs::path legacy_abs = lenient_absolute(legacy);
    if (is_regular_nofollow(legacy / "manifest.json") && legacy_abs != abs_dir && reported.insert(legacy_abs).second)
      tarv_core::diag::linef("[gmap] legacy layout ignored: {} (0.5.0 reads and writes .tarv/graph; safe to delete)",
                             path_text(legacy));
    // Stray shards an older writer left in `<repo>/.tarv` itself; the
    // legacy directory is never read or changed.
    if (lenient_absolute(default_layout_dir(root)) == abs_dir && !where.rel.empty())
      remove_orphan_shards(where.root, where.rel.parent_path(), {});
  }

  LayoutMeta meta = layout_meta(labels, roots, parse_errors, dir);
  WriteOutcome w = write_layout(graph, meta, dir, writer);
  if (!w.manifest) return w.error;
  const std::set<std::string> keep = manifest_files(*w.manifest);
  uint64_t bytes = 0;
  for (const std::string& name : keep) {
    std::error_code sec;
    uint64_t size = fs::file_size(dir / name, sec);
    if (!sec) bytes += size;
  }
  tarv_core::diag::linef("[gmap] wrote {} writer={} shards={} cross={} bytes={}", path_text(dir), writer,
                         w.manifest->shards.size(), tarv_graph::view::GraphView(graph).cross_edges().size(), bytes);
  remove_orphan_shards(where.root, where.rel, keep);
  if (written_manifest) *written_manifest = tarv_store::layout::serialise_manifest(*w.manifest);
  tarv_core::diag::line(persist_marker(writer, std::chrono::steady_clock::now() - start, dir));
  return std::nullopt;
}

}  // namespace tarv_engine::persist
