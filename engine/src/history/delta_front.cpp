// The revision front: both builds in process, one after the other, on one
// in-memory parse cache, and the located delta between them. The revision's
// tree is written and git's renames are read beside the working tree's
// build: neither depends on it.
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/git_rev.h"

namespace tarv_engine::delta {

namespace {

namespace fs = std::filesystem;
using Failure = tarv_core::Result<RevDelta>;

// Fills `out` in place, so that the indexes built on its graphs here stay
// with them for the answer that reads them next (a graph moved elsewhere
// keeps none); returns the error of a failure.
std::optional<tarv_core::Error> fill_delta(RevDelta& out, std::string_view repo_path, std::string_view base) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(repo_path), ec)) return tarv_core::Error{fmt::format("not a directory: {}", repo_path)};
  auto rev = git_rev::resolve_rev(repo_path, base);
  if (!rev) return tarv_core::Error{rev.error().message};

  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  const auto t_start = Clock::now();
  // Both jobs only read the repository; a return before they are collected
  // waits for them, and the tree's directory goes with its result.
  const git_rev::Rev& resolved = *rev;
  auto tree_job = std::async(std::launch::async, [&] { return git_rev::materialize_rev(repo_path, resolved); });
  auto renames_job = std::async(std::launch::async, [&] { return git_rev::declared_renames(repo_path, resolved); });
  build::BuildOptions options;
  auto parse_cache = cache::ParseCache::load(repo_path);
  auto work = build::generate_one_inner(repo_path, repo_path, &parse_cache, options);
  if (!work) return work.error();
  if (auto failed = parse_cache.save_changed(repo_path))
    tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", repo_path, *failed);

  const auto t_work = Clock::now();
  Clock::time_point t_tree;
  std::optional<build::BuildOutcome> base_build;
  // The materialised tree lives for the base build only; it is removed
  // beside the comparison, and before the call returns.
  std::future<void> removal;
  {
    auto tree = tree_job.get();
    if (!tree) return tarv_core::Error{tree.error().message};
    const std::string tree_path = tree->root.path().string();
    if (!tarv_core::unicode::is_valid_utf8(tree_path)) return tarv_core::Error{"temp dir is not valid UTF-8: " + tree_path};
    t_tree = Clock::now();
    base_build.emplace(build::generate_one_inner(repo_path, tree_path, &parse_cache, options));
    removal = std::async(std::launch::async, [gone = std::move(*tree)]() mutable {
      git_rev::TempDir dir = std::move(gone.root);
    });
  }
  const auto t_base = Clock::now();
  if (!*base_build) return base_build->error();

  out.base_sha = rev->sha;
  out.answer.base = std::string(base);
  if (const auto& diff = parse_cache.diff())
    out.answer.files = DeltaFiles{diff->reused.size(), diff->reparsed.size(), diff->evicted.size()};
  out.base_build = std::move(*base_build).value();
  out.work_build = std::move(work).value();
  auto renames = renames_job.get();
  const auto t_renames = Clock::now();
  LocatedDelta located = locate_delta(out.base_build.graph, out.work_build.graph, renames);
  tarv_core::diag::linef("[timing] rev work_build={:.1f}ms tree={:.1f}ms base_build={:.1f}ms renames={:.1f}ms delta={:.1f}ms",
                         ms(t_start, t_work), ms(t_work, t_tree), ms(t_tree, t_base), ms(t_base, t_renames),
                         ms(t_renames, Clock::now()));
  DeltaCounts& c = out.answer.counts;
  c.nodes_added = located.delta.added.size();
  c.nodes_removed = located.delta.removed.size();
  c.nodes_modified = located.delta.changed.size();
  c.nodes_moved = located.delta.moved.size();
  c.edges_added = located.delta.edges_added.size();
  c.edges_removed = located.delta.edges_removed.size();
  c.edges_reconfidenced = located.delta.edges_changed.size();
  c.regions_excluded = located.regions_excluded;
  c.moves_ignored = located.delta.ignored_moves;
  const DeltaFiles& f = out.answer.files;
  tarv_core::diag::linef(
      "[delta] base={} files: reused={} reparsed={} evicted={} | nodes +{} -{} ~{} >{} | edges +{} -{} ~{} | "
      "regions_excluded={} ignored_moves={}",
      base, f.reused, f.reparsed, f.evicted, c.nodes_added, c.nodes_removed, c.nodes_modified, c.nodes_moved,
      c.edges_added, c.edges_removed, c.edges_reconfidenced, c.regions_excluded, c.moves_ignored);
  out.answer.nodes = std::move(located.nodes);
  out.answer.edges = std::move(located.edges);
  out.delta = std::move(located.delta);
  return std::nullopt;
}

}  // namespace

tarv_core::Result<RevDelta> graph_delta_vs_rev(std::string_view repo_path, std::string_view base) {
  Failure result{RevDelta{}};
  if (auto failed = fill_delta(*result, repo_path, base)) result = Failure(std::move(*failed));
  return result;
}

}  // namespace tarv_engine::delta
