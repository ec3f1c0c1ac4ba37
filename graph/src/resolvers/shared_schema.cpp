#include "graph/src/resolvers/shared_schema.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/nodes_by_kind.h"

namespace tarv_graph::resolvers {

namespace {

namespace nk = tarv_code_domain::node_kind;

constexpr std::array<std::string_view, 12> kSchemaWords = {"Schema", "Validator", "Type",    "Model",
                                                           "Entity", "DTO",       "Dto",     "Input",
                                                           "Output", "Params",    "Request", "Response"};

bool has_schema_word(std::string_view qname) {
  return std::any_of(kSchemaWords.begin(), kSchemaWords.end(),
                     [&](std::string_view w) { return qname.find(w) != std::string_view::npos; });
}

// Whether the graphs that hold typed nodes belong to more than one
// repository.
bool spans_two_repos(const view::GraphView& view) {
  std::optional<tarv_core::RepoId> seen;
  for (size_t r = 0; r < view.graph_count(); ++r) {
    if (view.nodes_of(r).empty() || view.kind_count_in(r) == 0) continue;
    if (seen && *seen != view.repo_of(r)) return true;
    seen = view.repo_of(r);
  }
  return false;
}

}  // namespace

void SharedSchemaResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  absl::flat_hash_map<std::string_view, std::vector<PairMember>> groups;
  std::vector<std::string_view> names;  // first-seen order
  uint64_t indexed = 0, in_namespace_packages = 0;
  const view::GraphView view(graph);
  // Pairs join two repositories: a build of one has none to make, and its
  // types are not looked at (nor the kind index built for them).
  if (!spans_two_repos(view)) return;
  const auto kinds = nodes_by_kind(graph);
  for (size_t r = 0; r < view.graph_count(); ++r) {
    if (view.nodes_of(r).empty() || view.kind_count_in(r) == 0) continue;
    auto children_of = [&](NodeId id) { return view.children_in(r, id); };
    // The few packages and schema-named types, so that the children of a
    // module are tested against small sets rather than the kind table.
    absl::flat_hash_set<NodeId> packages, schema_types;
    for (uint32_t at : kinds->positions(r, nk::PACKAGE)) packages.insert(view.node_at(r, at).id());
    for (tarv_core::NodeKindId kind : {nk::CLASS, nk::INTERFACE, nk::STRUCT})
      for (uint32_t at : kinds->positions(r, kind)) {
        const NodeId id = view.node_at(r, at).id();
        const std::optional<std::string_view> q = view.qname_in(r, id);
        if (q && has_schema_word(*q)) schema_types.insert(id);
      }
    for (uint32_t at_module : kinds->positions(r, nk::MODULE)) {
      const view::NodeRef module = view.node_at(r, at_module);
      std::vector<std::pair<NodeId, bool>> scopes{{module.id(), false}};
      for (NodeId child : children_of(module.id()))
        if (packages.contains(child)) scopes.emplace_back(child, true);
      for (auto [scope, in_package] : scopes) {
        for (NodeId type : children_of(scope)) {
          if (!schema_types.contains(type)) continue;
          ++indexed;
          if (in_package) ++in_namespace_packages;
          // A type without a name says nothing about what it shares.
          const std::optional<std::string_view> n = view.name_in(r, type);
          if (!n || n->empty()) continue;
          auto [it, fresh] = groups.try_emplace(*n);
          if (fresh) names.push_back(*n);
          it->second.push_back({type, view.repo_of(r), module.confidence()});
        }
      }
    }
  }
  std::vector<tarv_core::Edge> edges;
  for (std::string_view name : names)
    emit_cross_repo_pairs(groups[name], tarv_code_domain::edge_category::SHARES_SCHEMA, std::nullopt, std::nullopt,
                          edges);
  std::stable_sort(edges.begin(), edges.end(), [](const tarv_core::Edge& a, const tarv_core::Edge& b) {
    return std::pair(a.from.value, a.to.value) < std::pair(b.from.value, b.to.value);
  });
  if (!edges.empty())
    out.linef("[schema] indexed {} schema types ({} in namespace packages), {} cross-repo pairs", indexed,
              in_namespace_packages, edges.size());
  out.edges.insert(out.edges.end(), std::make_move_iterator(edges.begin()), std::make_move_iterator(edges.end()));
}

}  // namespace tarv_graph::resolvers
