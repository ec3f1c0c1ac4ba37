// The overlay delta: the same repositories built without and with their
// overlay, and what the overlay changed.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/rules/counts.h"
#include "engine/src/rules/gaps.h"

namespace tarv_engine::gaps {

namespace {

constexpr std::array<std::string_view, 3> kOrphanCategories{"unpaired_endpoint", "unresolved_endpoint",
                                                            "tag_only_queue"};

build::BuildOutcome build_once(const std::vector<std::string>& paths, bool incremental, bool overlay) {
  build::BuildOptions options;
  options.overlay = overlay;
  if (paths.size() == 1) return build::generate_one_opts(paths.front(), incremental, options);
  return build::generate_many_opts(paths, incremental, options);
}

int64_t clamp_i64(uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

}  // namespace

std::string OverlayDelta::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member_u64("rules", rules).member_u64("edges_without", edges_without);
  w.member_u64("edges_with", edges_with).key("added_by_category");
  write_delta(w, added_by_category);
  w.member_u64("orphans_without", orphans_without).member_u64("orphans_with", orphans_with).key("without");
  without.write(w);
  w.key("with");
  with.write(w);
  w.key("nodes_added_by_kind");
  write_delta(w, nodes_added_by_kind);
  w.member("verdict", verdict).end_object();
  return w.take();
}

tarv_core::Result<OverlayDelta> overlay_delta(const std::vector<std::string>& repo_paths, bool incremental) {
  if (repo_paths.empty()) return tarv_core::Error{"overlay_delta: no repo paths"};
  auto first = build_once(repo_paths, incremental, false);
  if (!first) return first.error();
  auto second = build_once(repo_paths, incremental, true);
  if (!second) return second.error();
  const auto& without = first.value();
  const auto& with = second.value();

  OverlayDelta d;
  // A directory given twice was built once: its rules count once too.
  std::vector<std::filesystem::path> counted;
  for (const std::string& p : repo_paths) {
    const std::filesystem::path dir(p);
    const bool again = std::any_of(counted.begin(), counted.end(), [&](const std::filesystem::path& c) {
      std::error_code ec;
      return std::filesystem::equivalent(c, dir, ec);
    });
    if (again) continue;
    counted.push_back(dir);
    auto loaded = tarv_code_domain::tarv_config::load(p);
    if (!loaded) continue;
    const auto& c = loaded->config;
    d.rules += c.route_prefix.size() + c.wrapper.size() + c.edge.size() + c.constants.size();
  }
  d.without = graph_counts(without.graph);
  d.with = graph_counts(with.graph);
  Roots roots(with.roots.begin(), with.roots.end());
  d.added_by_category = deltas(d.without.edges_by_category, d.with.edges_by_category);
  d.orphans_without = collect_rows(without.graph, {}, kOrphanCategories, {}).size();
  d.orphans_with = collect_rows(with.graph, {}, kOrphanCategories, declared_wrappers(roots)).size();
  d.nodes_added_by_kind = deltas(d.without.nodes_by_kind, d.with.nodes_by_kind);
  d.verdict = verdict(d.without, d.with);
  d.edges_without = without.edge_count;
  d.edges_with = with.edge_count;
  tarv_core::diag::linef("[overlay] {} rules, {:+} edges, orphans {}\u2192{}, gaps {}\u2192{}, verdict={}", d.rules,
                         clamp_i64(d.edges_with) - clamp_i64(d.edges_without), d.orphans_without, d.orphans_with,
                         d.without.total_gaps(), d.with.total_gaps(), d.verdict);
  return d;
}

}  // namespace tarv_engine::gaps
