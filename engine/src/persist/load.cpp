#include "engine/src/persist/load.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include "core/src/build_stamp.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "core/src/under_root.h"
#include "core/src/unicode.h"
#include "engine/src/answers/stored.h"
#include "engine/src/persist/persist.h"
#include "graph/src/view.h"
#include "store/src/layout.h"
#include "store/src/load_clock.h"
#include "store/src/staleness.h"

namespace tarv_engine::persist {

namespace fs = std::filesystem;
using tarv_store::error::StoreError;

void (*rebuilt_before_write)() = nullptr;

namespace {

uint64_t node_total(const build::GenerateResult& r) { return tarv_graph::view::GraphView(r.graph).node_count(); }

uint64_t edge_total(const build::GenerateResult& r) { return tarv_graph::view::GraphView(r.graph).edge_count(); }

// Why a repository's own layout directory (`.tarv/graph`) is not read: a
// link stands on the way, so what it reaches is no layout of this
// repository (and a rebuild is not written there either).
std::optional<std::string> linked_layout_dir(const fs::path& dir) {
  const tarv_store::layout::WriteRoot w = tarv_store::layout::write_root(dir);
  if (w.rel.empty()) return std::nullopt;
  tarv_core::under_root::Opened o = tarv_core::under_root::open_dir(w.root, w.rel, false);
  if (o.fault && o.fault->error == 0) return o.fault->text();
  return std::nullopt;
}

// Whether `dir/manifest.json` is known not to exist (a failed look for any
// other reason leaves it open).
bool manifest_missing(const fs::path& dir) {
  struct stat st {};
  const fs::path m = dir / tarv_store::layout::kManifestFile;
  return ::stat(m.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

struct Roots {
  // The recorded roots, resolved against the layout; staleness is tested
  // against them (reading only).
  std::vector<fs::path> check;
  // The roots a rebuild may build and write back for.
  std::vector<fs::path> rebuild;
};

Roots rebuild_roots(const fs::path& dir, const std::optional<fs::path>& repo_path,
                    const std::optional<tarv_store::layout::LenientManifest>& manifest) {
  Roots out;
  if (repo_path) {
    out.check = out.rebuild = {*repo_path};
    return out;
  }
  if (!manifest || manifest->repos.empty()) return out;
  // A default layout whose roots leave its repository (a crafted manifest)
  // is neither scanned nor rebuilt through them.
  const bool in_repo = tarv_store::layout::repo_root_of_gmap_dir(dir).has_value();
  for (const auto& r : manifest->repos)
    if (!r.root || (in_repo && !tarv_store::layout::recorded_root(dir, *r.root))) return out;
  const fs::path abs_dir = lenient_absolute(dir);
  bool all_default = true;
  std::set<fs::path> seen;
  for (const auto& r : manifest->repos) {
    fs::path root = lenient_absolute(dir / *r.root);
    if (lenient_absolute(default_layout_dir(root)) != abs_dir) all_default = false;
    // A directory recorded twice is one checkout, built once.
    if (seen.insert(root).second) out.check.push_back(std::move(root));
  }
  if (all_default) out.rebuild = out.check;
  return out;
}

LoadError refusal(const fs::path& dir, const std::string& reason, const std::string& text) {
  return LoadError{fmt::format("{}: needs rebuild ({}); {}", path_text(dir), reason, text), "", true};
}

std::variant<Loaded, LoadError> rebuild_with(const fs::path& dir, const std::vector<fs::path>& roots,
                                             const std::string& reason, bool rebuild) {
  if (!rebuild) return refusal(dir, reason, "rebuild disabled by the caller");
  if (roots.empty()) return refusal(dir, reason, "pass repo_path to rebuild it");
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec))
      return refusal(dir, reason, fmt::format("cannot rebuild: repo root {} does not exist", path_text(root)));
    if (!tarv_core::unicode::is_valid_utf8(root.native()))
      return refusal(dir, reason, fmt::format("cannot rebuild: repo root {} is not UTF-8", path_text(root)));
  }
  const bool persist = !tarv_core::diag::env_flag("TARV_NO_PERSIST");
  RootNotes notes;
  if (persist) {
    std::vector<std::string> noted;
    for (const fs::path& r : roots) noted.push_back(r.native());
    note_roots(notes, noted);
  }
  const struct timespec began = sources_clock();
  build::BuildOutcome outcome = [&] {
    if (roots.size() == 1) {
      const std::string root = roots.front().native();
      return persist ? build::generate_one_opts(root, true, build::BuildOptions{})
                     : build::generate_one_inner(root, root, nullptr, build::BuildOptions{});
    }
    std::vector<std::string> paths;
    for (const fs::path& r : roots) paths.push_back(r.native());
    return build::generate_many_opts(paths, false, build::BuildOptions{});
  }();
  if (!outcome) return refusal(dir, reason, "rebuild failed: " + outcome.error().message);
  build::GenerateResult result = std::move(outcome).value();
  if (persist) {
    if (rebuilt_before_write) rebuilt_before_write();
    std::string manifest;
    if (Status e = persist_graph(result.graph, result.labels, result.roots, result.parse_errors, dir, "rebuild",
                                 &manifest)) {
      tarv_core::diag::linef("[gmap] warning: rebuilt {} but could not write it: {}", path_text(dir), *e);
    } else {
      settle_manifest_mtime(dir, began);
      // A source edited while the rebuild ran is not in the graph written.
      backdate_for_later_edits(dir, result.roots, began, notes);
      // The answers' indexes were built to be written beside the layout, but
      // those built slots do not move with the graph to the caller; the file
      // just written is attached as a load attaches it, so the caller's first
      // question makes them from it instead of building them again.
      (void)answers::stored::attach(result.graph, dir, manifest);
    }
  }
  tarv_core::diag::linef("[gmap] rebuilt {} ({})", path_text(dir), reason);
  return Loaded{std::move(result), reason};
}

}  // namespace

std::string LoadError::display() const {
  if (hint.empty()) return message;
  return fmt::format("{} - {}", message, hint);
}

LoadError LoadError::from_store(const fs::path& dir, const StoreError& error) {
  std::optional<std::string> reason = error.rebuild_reason();
  LoadError out;
  out.message = fmt::format("{}: {}", path_text(dir), reason ? *reason : error.display());
  out.needs_rebuild = error.needs_rebuild();
  out.hint = out.needs_rebuild ? "rebuild the graph" : "";
  return out;
}

namespace {

// The answers' stored file, prepared while the layout is read, and the
// manifest bytes it was checked against.
struct Ahead {
  std::string manifest;
  std::shared_ptr<answers::stored::Prepared> file;
};

// `loaded_line`, when given, receives the "[gmap] loaded" line instead of it
// being printed, for a caller that may still let the read go unused. With
// `ahead`, the answers' file is not attached here: the caller attaches it
// (`attach_ahead`) once what was prepared beside the read is done.
std::variant<LayoutLoad, StoreError> read_layout_with(const fs::path& dir, tarv_store::layout::ManifestMemo& memo,
                                                      std::string* loaded_line = nullptr, bool ahead = false) {
  // The answers' stored indexes are tied to the manifest: they are checked
  // against the very bytes the layout was read with, which the read leaves
  // in the memo, so a manifest rewritten meanwhile is never mistaken for them.
  auto read = tarv_store::layout::read_merged_sharded_counted(dir, memo);
  if (!read) return read.error();
  tarv_store::layout::LayoutRead& layout = read.value();
  LayoutLoad out;
  build::GenerateResult& r = out.result;
  r.graph = std::move(layout.graph);
  r.parse_errors = std::move(layout.meta.parse_errors);
  for (const auto& repo : layout.meta.repos) {
    // A later record of one id wins.
    if (!repo.label.empty()) r.labels[repo.id] = repo.label;
    if (repo.root) {
      // A root that does not exist is kept as written, except in a
      // repository's default layout, which names no root outside it.
      if (std::optional<fs::path> root = tarv_store::layout::recorded_root(dir, *repo.root))
        r.roots[repo.id] = path_text(*root);
      else if (!tarv_store::layout::repo_root_of_gmap_dir(dir))
        r.roots[repo.id] = path_text(dir / *repo.root);
    }
  }
  r.node_count = node_total(r);
  r.edge_count = edge_total(r);
  std::string line = fmt::format("[gmap] loaded {}: repos={} labeled={} parse_errors={} properties={} pass_undo={}",
                                 path_text(dir), layout.meta.repos.size(), r.labels.size(), r.parse_errors.size(), 0,
                                 tarv_graph::view::GraphView(r.graph).undo_log().size());
  if (loaded_line)
    *loaded_line = std::move(line);
  else
    tarv_core::diag::line(line);
  out.unresolved_spans = layout.unresolved_spans;
  if (ahead) return out;
  tarv_store::load_clock::Phase attach_phase("attach");
  if (out.unresolved_spans == 0 && memo.read && *memo.read)
    (void)answers::stored::attach(r.graph, dir, memo.bytes);
  return out;
}

// The answers' file attached to a graph read whole with `memo`: the one
// prepared beside the read when it was checked against the very manifest
// bytes the read used, else read now.
void attach_ahead(const LayoutLoad& loaded, const fs::path& dir, const tarv_store::layout::ManifestMemo& memo,
                  Ahead& ahead) {
  tarv_store::load_clock::Phase attach_phase("attach");
  if (loaded.unresolved_spans != 0 || !memo.read || !*memo.read) return;
  if (ahead.file && ahead.manifest == memo.bytes)
    (void)answers::stored::attach_prepared(loaded.result.graph, *ahead.file);
  else
    (void)answers::stored::attach(loaded.result.graph, dir, memo.bytes);
}

}  // namespace

std::variant<LayoutLoad, StoreError> read_layout(const fs::path& dir) {
  tarv_store::layout::ManifestMemo memo;
  return read_layout_with(dir, memo);
}

std::variant<Loaded, LoadError> load_or_rebuild(const fs::path& dir, const std::optional<fs::path>& repo_path,
                                                bool rebuild) {
  if (std::optional<std::string> linked = linked_layout_dir(dir))
    return rebuild_with(dir, rebuild_roots(dir, repo_path, std::nullopt).rebuild, *linked, rebuild);
  // Each step reads the manifest as it stands then, but one parse serves
  // them all while its bytes stay the same.
  tarv_store::layout::ManifestMemo memo;
  tarv_store::load_clock::Phase manifest_phase("manifest");
  const std::optional<tarv_store::layout::LenientManifest> manifest =
      tarv_store::layout::read_manifest_lenient(dir, memo);
  const Roots roots = rebuild_roots(dir, repo_path, manifest);
  std::optional<std::string> reason;
  bool scan = false;
  if (!manifest) {
    if (manifest_missing(dir)) reason = "no layout";
  } else if (manifest->schema_version != tarv_store::layout::kManifestSchema) {
    reason = fmt::format("old format (manifest schema {}, this build reads {})", manifest->schema_version,
                         tarv_store::layout::kManifestSchema);
  } else if (manifest->build_stamp != tarv_core::build_stamp()) {
    reason = fmt::format("written by another tarv build ({})",
                         manifest->build_stamp.empty() ? std::string("no build stamp") : manifest->build_stamp);
  } else if (auto strict = tarv_store::layout::read_manifest(dir, memo); !strict && strict.error().rebuild_reason()) {
    // Damage the lenient read passes over (a shard path that leaves the
    // layout, a malformed entry) is named as itself, not as staleness.
    reason = strict.error().rebuild_reason();
  } else {
    scan = true;
  }
  manifest_phase.end();
  if (!reason) {
    // The sources are scanned for changes while the layout is read, each
    // with a memo of its own: a stale layout's read is let go unused, and
    // a current one is served without waiting for the scan to finish first.
    // The answers' file is read and unpacked beside them, against the
    // manifest as it was read here.
    std::optional<std::variant<LayoutLoad, StoreError>> read_result;
    std::string loaded_line;
    bool stale = false;
    tarv_store::layout::ManifestMemo scan_memo;
    if (scan) scan_memo = memo;
    Ahead ahead;
    const bool prepare = memo.read && *memo.read;
    if (prepare) ahead.manifest = memo.bytes;
    tarv_core::pool::par_map_ordered(std::vector<int>{0, 1, 2}, [&](int task) {
      if (task == 2) {
        tarv_store::load_clock::Phase phase("prepare");
        if (prepare) ahead.file = answers::stored::prepare(dir, ahead.manifest);
      } else if (task == 0) {
        tarv_store::load_clock::Phase phase("scan");
        // Isolated: while the scan waits on a level of its directories, its
        // thread runs only the scan's own work, not a long task of the read
        // that would hold the scan's end back past the read's.
        tbb::this_task_arena::isolate(
            [&] { stale = scan && tarv_store::layout::any_gmap_stale(dir, roots.check, scan_memo); });
      } else {
        tarv_store::load_clock::Phase phase("read");
        read_result.emplace(read_layout_with(dir, memo, &loaded_line, true));
      }
      return true;
    });
    if (stale) {
      read_result.reset();  // not held beside the rebuilt graph
      ahead.file.reset();
      return rebuild_with(dir, roots.rebuild, "stale: sources changed since the layout was written", rebuild);
    }
    auto& read = *read_result;
    if (!loaded_line.empty()) tarv_core::diag::line(loaded_line);
    if (auto* err = std::get_if<StoreError>(&read)) {
      std::optional<std::string> why = err->rebuild_reason();
      if (!why) return LoadError::from_store(dir, *err);
      reason = std::move(why);
    } else {
      LayoutLoad& loaded = std::get<LayoutLoad>(read);
      attach_ahead(loaded, dir, memo, ahead);
      if (loaded.unresolved_spans == 0) return Loaded{std::move(loaded.result), std::nullopt};
      reason = fmt::format("source changed since the layout was written: {} code spans unresolved",
                           loaded.unresolved_spans);
      // Not held beside the rebuilt graph either.
      tarv_graph::merged::release(std::move(loaded.result.graph));
    }
  }
  return rebuild_with(dir, roots.rebuild, *reason, rebuild);
}

}  // namespace tarv_engine::persist
