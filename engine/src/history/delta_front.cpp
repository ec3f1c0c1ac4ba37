// The revision front: both builds in process on one parse cache, side by
// side, and the located delta between them. The revision's tree is written
// and git's renames are read beside the working tree's build: neither
// depends on it.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/history/delta.h"
#include "engine/src/history/git_rev.h"
#include "engine/src/pipeline/steps/heap_trim.h"

namespace tarv_engine::delta {

namespace {

namespace fs = std::filesystem;
using Failure = tarv_core::Result<RevDelta>;
using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Fills `out` in place, so that the indexes built on its graphs here stay
// with them for the answer that reads them next (a graph moved elsewhere
// keeps none); returns the error of a failure.
std::optional<tarv_core::Error> fill_delta(RevDelta& out, std::string_view repo_path, std::string_view base,
                                          const std::vector<WorkIndex>& warm) {
  std::error_code ec;
  if (!fs::is_directory(fs::path(repo_path), ec)) return tarv_core::Error{fmt::format("not a directory: {}", repo_path)};
  auto rev = git_rev::resolve_rev(repo_path, base);
  if (!rev) return tarv_core::Error{rev.error().message};

  // Both jobs only read the repository; a return before they are collected
  // waits for them, and the tree's directory goes with its result.
  const git_rev::Rev& resolved = *rev;
  auto tree_job = std::async(std::launch::async, [&]() -> tarv_core::Result<git_rev::Materialized> {
    auto tree = git_rev::materialize_rev(repo_path, resolved, git_rev::TreeScope::Checkout);
    if (!tree) return tree;
    const std::string tree_path = tree->root.path().string();
    if (!tarv_core::unicode::is_valid_utf8(tree_path)) return tarv_core::Error{"temp dir is not valid UTF-8: " + tree_path};
    return tree;
  });
  auto renames_job = std::async(std::launch::async, [&] { return git_rev::declared_renames(repo_path, resolved); });
  auto built = build_both(repo_path, std::move(tree_job));
  if (!built) return built.error();

  const auto t_builds = Clock::now();
  out.base_sha = rev->sha;
  out.answer.base = std::string(base);
  if (const auto& diff = built->base_diff)
    out.answer.files = DeltaFiles{diff->reused.size(), diff->reparsed.size(), diff->evicted.size()};
  out.base_build = std::move(built->base);
  out.work_build = std::move(built->work);
  out.tree_removal = std::move(built->removal);
  // The graphs are in place: the answer's indexes of the working graph
  // build from here on, beside the delta.
  const auto t_placed = Clock::now();
  std::vector<std::future<double>> warming;
  warming.reserve(warm.size());
  for (const WorkIndex& index : warm)
    warming.push_back(std::async(std::launch::async, [&index, &graph = out.work_build.graph, t_placed] {
      index(graph);
      return ms(t_placed, Clock::now());
    }));
  auto renames = renames_job.get();
  const auto t_renames = Clock::now();
  LocatedDelta located = locate_delta(out.base_build.graph, out.work_build.graph, renames);
  const auto t_located = Clock::now();
  double warmed = 0;
  for (auto& w : warming) {
    w.wait();
    // A failed index is the answer's to build and report.
    try {
      warmed = std::max(warmed, w.get());
    } catch (...) {
    }
  }
  tarv_core::diag::linef("[timing] rev renames={:.1f}ms delta={:.1f}ms answer_indexes={} ({:.1f}ms, waited {:.1f}ms)",
                         ms(t_builds, t_renames), ms(t_renames, t_located), warm.size(), warmed,
                         ms(t_located, Clock::now()));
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

tarv_core::Result<RevBuilds> build_both(std::string_view repo_path,
                                        std::future<tarv_core::Result<git_rev::Materialized>> tree_job) {
  const auto t_start = Clock::now();
  const std::string repo(repo_path);
  cache::ParseCache parse_cache = cache::ParseCache::load(repo);
  // The cache as the working tree's build leaves it once its files are
  // routed: what the revision's build would find after it. Nothing when
  // that build stopped first.
  std::promise<std::optional<cache::ParseCache>> routed;
  std::future<std::optional<cache::ParseCache>> routed_cache = routed.get_future();
  Clock::time_point t_routed = t_start, t_work = t_start;
  auto work_job = std::async(std::launch::async, [&] {
    bool handed = false;
    build::BuildOptions options;
    options.routed = [&](const cache::ParseCache& c) {
      t_routed = Clock::now();
      routed.set_value(c);
      handed = true;
    };
    std::optional<build::BuildOutcome> built;
    try {
      built.emplace(build::generate_one_inner(repo, repo, &parse_cache, options));
    } catch (...) {
      if (!handed) routed.set_value(std::nullopt);
      throw;
    }
    if (!handed) routed.set_value(std::nullopt);
    if (*built)
      if (auto failed = parse_cache.save_changed(repo))
        tarv_core::diag::linef("[incremental] {}: warning: failed to save parse cache: {}", repo, *failed);
    t_work = Clock::now();
    return std::move(*built);
  });

  std::optional<cache::ParseCache> base_cache = routed_cache.get();
  Clock::time_point t_tree = t_start, t_base = t_start;
  std::optional<build::BuildOutcome> base_build;
  RevBuilds out;
  {
    auto tree = tree_job.get();
    if (!tree) {
      build::BuildOutcome work = work_job.get();
      if (!work) return work.error();
      return tarv_core::Error{tree.error().message};
    }
    // A build that stopped before its files were routed has its failure;
    // otherwise the revision's build reads the cache the working tree's left.
    if (!base_cache) {
      build::BuildOutcome work = work_job.get();
      if (!work) return work.error();
      base_cache.emplace(parse_cache);
    }
    t_tree = Clock::now();
    base_build.emplace(build::generate_one_inner(repo, tree->root.path().string(), &*base_cache, build::BuildOptions{}));
    t_base = Clock::now();
    // The materialised tree served the revision's build only: it is removed
    // beside what follows, and before the result goes.
    out.removal = std::async(std::launch::async, [gone = std::move(*tree)]() mutable {
      git_rev::TempDir dir = std::move(gone.root);
    });
  }
  build::BuildOutcome work = work_job.get();
  tarv_core::diag::linef("[timing] rev work_routed={:.1f}ms tree={:.1f}ms base_build={:.1f}ms work_build={:.1f}ms",
                         ms(t_start, t_routed), ms(t_start, t_tree), ms(t_tree, t_base), ms(t_start, t_work));
  if (!work) return work.error();
  if (!*base_build) return base_build->error();
  out.work = std::move(work).value();
  out.base = std::move(*base_build).value();
  out.base_diff = base_cache->diff();
  return out;
}

void let_go(RevDelta&& d) {
  if (d.tree_removal.valid()) d.tree_removal.wait();
  build::heap_trim::release_later(std::move(d));
}

tarv_core::Result<RevDelta> graph_delta_vs_rev(std::string_view repo_path, std::string_view base,
                                               const std::vector<WorkIndex>& warm) {
  Failure result{RevDelta{}};
  if (auto failed = fill_delta(*result, repo_path, base, warm)) result = Failure(std::move(*failed));
  return result;
}

}  // namespace tarv_engine::delta
