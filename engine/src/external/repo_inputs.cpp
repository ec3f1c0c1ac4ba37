#include "engine/src/external/repo_inputs.h"

#include <filesystem>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/src/confidence.h"
#include "core/src/diag.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "engine/src/external/cells.h"
#include "engine/src/external/declared.h"
#include "engine/src/external/entrypoints.h"
#include "engine/src/external/history.h"
#include "engine/src/external/overlay.h"
#include "engine/src/external/scip.h"
#include "engine/src/external/test_reports.h"
#include "engine/src/passes/evidence_sites.h"
#include "graph/src/view.h"

namespace tarv_engine::external {

namespace tc = tarv_code_domain::tarv_config;
using tarv_graph::merged::MergedGraph;

namespace {

constexpr size_t kMaxDetailLines = 32;

// Every prefix a route holds becomes a key of the HTTP resolver for that
// route, so what route prefixes cost is their number times the routes they
// reach: without a bound, a file of many prefix stanzas over the whole
// repository takes gigabytes. Real gateways mount a route under a handful.
constexpr uint32_t kMaxRoutePrefixes = 64;

// Whether the switch has anything to turn off in this configuration.
bool declares_switched(const tc::LoadedConfig& config) {
  const tc::TarvConfig& c = config.config;
  return !c.constants.empty() || !c.route_prefix.empty() || !c.wrapper.empty() || !c.edge.empty();
}

}  // namespace

void print_details(std::string_view tag, std::span<const std::string> details) {
  for (size_t i = 0; i < details.size() && i < kMaxDetailLines; ++i)
    tarv_core::diag::linef("{} {}", tag, details[i]);
  if (details.size() > kMaxDetailLines)
    tarv_core::diag::linef("{} ... {} more detail lines", tag, details.size() - kMaxDetailLines);
}

std::string qname_of(const MergedGraph& graph, tarv_core::NodeId id) {
  if (std::optional<std::string_view> q = tarv_graph::view::GraphView(graph).qname_of(id)) return std::string(*q);
  return fmt::format("{}", id.value);
}

void RepoInputs::report_overlay(std::string_view source) const {
  if (!config) return;
  std::string sections;
  for (const auto& [name, n] : config->section_counts()) {
    if (!sections.empty()) sections.push_back(' ');
    sections += fmt::format("{}={}", name, n);
  }
  tarv_core::diag::linef("[overlay] loaded {} repo={} version={} ({}) errors={}", source, label,
                         config->config.version, sections, config->errors.size());
  for (const auto& e : config->errors) tarv_core::diag::linef("[overlay] error: {}", e);
}

RepoInputs repo_inputs(tarv_core::RepoId repo, std::string root, std::string label,
                       const std::optional<std::string>& overlay_text) {
  RepoInputs in;
  in.root = std::move(root);
  in.label = std::move(label);
  in.repo = repo;
  std::string_view source = tc::kOverlayFile;
  if (overlay_text) {
    in.config = tc::parse_str(*overlay_text);
    source = "overlay_text";
  } else {
    in.config = tc::load(std::filesystem::path(in.root));
  }
  in.report_overlay(source);
  return in;
}

tarv_graph::resolvers::http::RouteMounts RepoInputs::route_mounts(const MergedGraph& graph,
                                                                  std::span<const RepoInputs> inputs, bool overlay) {
  tarv_graph::resolvers::http::RouteMounts mounts;
  auto declares = [](const RepoInputs& in) { return in.config && !in.config->config.route_prefix.empty(); };
  if (!overlay || std::none_of(inputs.begin(), inputs.end(), declares)) return mounts;
  const answers::Locator locator(graph);
  for (const RepoInputs& in : inputs) {
    if (!declares(in)) continue;
    const auto routes = overlay::server_routes(graph, locator, in);
    uint64_t unlocatable = 0, mounted = 0;
    for (const auto& [id, file] : routes)
      if (!file) ++unlocatable;
    const auto& stanzas = in.config->config.route_prefix;
    // The prefixes each route holds, by their number among the file's
    // distinct prefixes; a prefix it holds already may still raise its
    // confidence when the route is full.
    absl::flat_hash_map<std::string_view, uint32_t> prefix_ids;
    absl::flat_hash_set<std::pair<size_t, uint32_t>> held;
    std::vector<uint32_t> taken(routes.size());
    uint64_t refused = 0;
    for (const auto& stanza : stanzas) {
      const std::string scope = overlay::mount_scope(graph, stanza.value.scope);
      const auto confidence =
          stanza.value.origin == tc::Origin::human ? tarv_core::Confidence::Medium : tarv_core::Confidence::Weak;
      const uint32_t prefix = prefix_ids.try_emplace(stanza.value.prefix, prefix_ids.size()).first->second;
      for (size_t i = 0; i < routes.size(); ++i) {
        const auto& [id, file] = routes[i];
        if (!file || !answers::in_scope(*file, scope)) continue;
        if (!held.contains({i, prefix})) {
          if (taken[i] >= kMaxRoutePrefixes) {
            ++refused;
            continue;
          }
          held.insert({i, prefix});
          ++taken[i];
        }
        mounts.add(id, stanza.value.prefix, confidence);
        ++mounted;
      }
    }
    tarv_core::diag::linef("[overlay] route_prefix repo={} stanzas={} mounted={} unlocatable={}", in.label,
                           stanzas.size(), mounted, unlocatable);
    if (refused > 0)
      tarv_core::diag::linef("[overlay] route_prefix repo={} refused={} (a route takes at most {} prefixes)", in.label,
                             refused, kMaxRoutePrefixes);
  }
  return mounts;
}

void apply_external_cells(MergedGraph& graph, std::span<const RepoInputs> inputs) {
  bool changed = false;
  for (const RepoInputs& in : inputs) {
    changed |= cells::apply_sidecar(graph, in);
    changed |= history::history_cells(graph, in);
    if (in.config) changed |= declared::apply_declared_cells(graph, in, *in.config);
    changed |= test_reports::ingest_test_reports(graph, in);
    if (in.config) changed |= entrypoints::apply_declared_entrypoints(graph, in, *in.config);
  }
  if (!changed) return;
  declared::report_rules(graph);
  (void)passes::fill_evidence_sites(graph);
  graph.sort_cross_edges();
}

void apply_external_edges(MergedGraph& graph, std::span<const RepoInputs> inputs, bool overlay) {
  overlay::EdgeStage stage;
  for (const RepoInputs& in : inputs) {
    if (overlay && in.config) {
      (void)overlay::apply_overlay_edges(graph, in, *in.config, stage);
    } else if (!overlay && in.config && declares_switched(*in.config)) {
      tarv_core::diag::linef("[overlay] disabled (--no-overlay) repo={}", in.label);
    }
    (void)history::history_edges(graph, in);
    (void)scip::scip_edges(graph, in);
  }
}

}  // namespace tarv_engine::external
