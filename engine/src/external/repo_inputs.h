#pragma once
// What a build knows of one repository's own inputs under `.tarv/`: its
// overlay configuration, side files and snapshots. Built once per repository
// before the pass run and read by every applier of the external inputs.
//
// The appliers plug into two fixed orders: the edge appliers run inside the
// pass run (pass `external_edges`), the cell appliers after it. Each takes
// the merged graph and one repository's inputs, never fails, and reports on
// standard error.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/http_route.h"

namespace tarv_engine::external {

struct RepoInputs {
  std::string root;   // the repository root as the build received it
  std::string label;  // names the repository in diagnostics ("repo=")
  std::optional<tarv_code_domain::tarv_config::LoadedConfig> config;
  tarv_core::RepoId repo;

  // The "[overlay] loaded" line and one "[overlay] error:" line per problem;
  // `source` says where the configuration came from.
  void report_overlay(std::string_view source) const;

  // The `[[route_prefix]]` stanzas of every repository as mounts for the HTTP
  // resolver; empty with the overlay off.
  static tarv_graph::resolvers::http::RouteMounts route_mounts(const tarv_graph::merged::MergedGraph& graph,
                                                               std::span<const RepoInputs> inputs, bool overlay);
};

// Loads the overlay configuration: `overlay_text` when given, else the file
// `.tarv/overlay.toml` under `root` (none when it does not exist).
RepoInputs repo_inputs(tarv_core::RepoId repo, std::string root, std::string label,
                       const std::optional<std::string>& overlay_text = std::nullopt);

// The cell appliers of every repository in build order; when any changed the
// graph, the declared-rule report, the evidence sites and the cross-edge order
// are brought up to date once for the whole build.
void apply_external_cells(tarv_graph::merged::MergedGraph& graph, std::span<const RepoInputs> inputs);

// The edge appliers of every repository in build order. With the overlay off
// no declared edge is applied.
void apply_external_edges(tarv_graph::merged::MergedGraph& graph, std::span<const RepoInputs> inputs, bool overlay);

// The node's qname from the first repository graph that names it, else its
// id in decimal.
std::string qname_of(const tarv_graph::merged::MergedGraph& graph, tarv_core::NodeId id);

// Detail lines under `tag`: the first 32, then "<tag> ... N more detail lines".
void print_details(std::string_view tag, std::span<const std::string> details);

}  // namespace tarv_engine::external
