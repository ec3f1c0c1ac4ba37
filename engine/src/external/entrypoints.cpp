#include "engine/src/external/entrypoints.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "graph/src/view.h"

namespace tarv_engine::external::entrypoints {

namespace tc = tarv_code_domain::tarv_config;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
using tarv_graph::view::GraphView;
using tarv_graph::view::GraphWriter;
using tarv_graph::view::NodeRef;

namespace {

// {"decl":..,"pattern":..,"source":"config"}, compact.
tarv_core::CellPayload entrypoint_payload(std::string_view decl, std::string_view pattern) {
  tarv_core::json::Writer w;
  w.begin_object().member("decl", decl).member("pattern", pattern).member("source", "config").end_object();
  return tarv_core::CellPayload::json(w.take());
}

}  // namespace

QnameTable QnameTable::build(const MergedGraph& graph, std::optional<tarv_core::RepoId> repo) {
  QnameTable t;
  absl::flat_hash_set<NodeId> entered;
  const GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (repo && view.repo_of(gi) != *repo) continue;
    for (const NodeRef node : view.nodes_of(gi)) {
      const std::optional<std::string_view> q = node.qname_if();
      if (!q || !entered.insert(node.id()).second) continue;
      t.ids[std::string(*q)].push_back(node.id());
    }
  }
  return t;
}

std::vector<NodeId> QnameTable::matches(std::string_view pattern) const {
  if (!pattern.ends_with("::*")) {
    auto it = ids.find(pattern);
    return it == ids.end() ? std::vector<NodeId>{} : it->second;
  }
  const std::string prefix = std::string(pattern.substr(0, pattern.size() - 1));  // keeps "::"
  std::vector<NodeId> out;
  for (auto it = ids.lower_bound(prefix); it != ids.end() && it->first.starts_with(prefix); ++it)
    out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

bool apply_declared_entrypoints(MergedGraph& graph, const RepoInputs& inputs, const tc::LoadedConfig& config) {
  const auto& patterns = config.config.entrypoints.qnames;
  if (patterns.empty()) return false;
  const QnameTable own = QnameTable::build(graph, inputs.repo);
  std::optional<QnameTable> whole;
  GraphWriter writer(graph);
  const GraphView view = writer.view();
  // Every copy of every node, and the nodes some source has already marked.
  absl::flat_hash_map<NodeId, std::vector<NodeRef>> places;
  absl::flat_hash_set<NodeId> seen;
  for (const NodeRef node : view.nodes()) {
    places[node.id()].push_back(node);
    if (node.cell(tarv_code_domain::cell_type::ENTRYPOINT)) seen.insert(node.id());
  }
  uint64_t matched = 0, unmatched = 0, cross_repo = 0;
  std::vector<std::string> details;
  // A pattern met again names the nodes it named the first time, all of
  // them marked by then, so only its counts are repeated: matching it again
  // would copy everything it names once per repetition, which a file of one
  // broad pattern written many times makes the product of the two sizes.
  struct Met {
    bool any = false, cross = false;
  };
  absl::flat_hash_map<std::string_view, Met> met;
  for (const auto& p : patterns) {
    const std::string decl = config.decl_of(p.start);
    if (auto again = met.find(p.value); again != met.end()) {
      if (again->second.cross) ++cross_repo;
      if (!again->second.any) {
        ++unmatched;
        details.push_back(fmt::format("unmatched pattern={} {}", p.value, decl));
      }
      continue;
    }
    std::vector<NodeId> ids = own.matches(p.value);
    Met& first = met[p.value];
    if (ids.empty()) {
      if (!whole) whole = QnameTable::build(graph, std::nullopt);
      ids = whole->matches(p.value);
      first.cross = !ids.empty();
      if (first.cross) ++cross_repo;
    }
    first.any = !ids.empty();
    if (ids.empty()) {
      ++unmatched;
      details.push_back(fmt::format("unmatched pattern={} {}", p.value, decl));
      continue;
    }
    const tarv_core::CellPayload payload = entrypoint_payload(decl, p.value);
    for (NodeId id : ids) {
      if (!seen.insert(id).second) continue;
      for (const NodeRef& node : places[id])
        writer.append_cell(node, tarv_core::Cell{tarv_code_domain::cell_type::ENTRYPOINT, payload});
      ++matched;
    }
  }
  tarv_core::diag::linef("[entrypoints] declared repo={} patterns={} matched_nodes={} unmatched_patterns={}{}",
                         inputs.label, patterns.size(), matched, unmatched,
                         cross_repo > 0 ? fmt::format(" cross_repo={}", cross_repo) : std::string());
  print_details("[entrypoints]", details);
  return matched > 0;
}

}  // namespace tarv_engine::external::entrypoints
