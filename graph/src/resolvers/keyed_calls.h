#pragma once
// The resolvers that pair one side with the other by a key written in both
// qnames (GraphQL operations to resolvers, RPC calls to procedures, queue
// producers to consumers): which nodes take part under which key, and the
// edges from a call to the targets its key names once the host has narrowed
// them.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/naming/endpoint.h"
#include "graph/src/merged.h"
#include "graph/src/resolvers/host.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/resolver.h"
#include "graph/src/view.h"

namespace tarv_graph::resolvers {

// Calls `visit(node, key)` for every node of exactly `kind` whose route (its
// qname with any owner suffix split off) starts with `prefix`; `key` is the
// rest of the route. Repository order, then node order. `kinds`, when
// given, is the nodes-by-kind index of `view`.
template <typename Visit>
void for_each_keyed_node(const view::GraphsView& view, tarv_core::NodeKindId kind, std::string_view prefix,
                         Visit&& visit, const NodesByKind* kinds = nullptr) {
  for_each_of_kind(view, kinds, kind, [&](size_t, const view::NodeRef& node) {
    const std::optional<std::string_view> qname = node.qname_if();
    if (!qname) return;
    std::string_view route = tarv_code_domain::endpoint::split_owner(*qname).route;
    if (!route.starts_with(prefix)) return;
    visit(node, route.substr(prefix.size()));
  });
}

// Collects the edges of one resolver from calls to their candidate targets.
// A call whose candidates the host narrowed gets the "host" evidence on each
// of its edges, counted by the resolver's rule tally.
class KeyedLinks {
 public:
  // `kinds`, when given, is the nodes-by-kind index of `view` and outlives
  // the links.
  KeyedLinks(const view::GraphsView& view, std::string resolver, tarv_core::NodeKindId call_kind,
             tarv_core::NodeKindId target_kind, tarv_core::EdgeCategoryId category,
             const NodesByKind* kinds = nullptr);

  // Adds the edges from `call` to `targets` after narrowing them; with
  // `once`, a (call, target) pair already linked is not linked again. Returns
  // the number of edges added.
  size_t link(const view::NodeRef& call, std::vector<ServiceTarget> targets, bool once = false);

  size_t edges() const { return edges_.size(); }
  // Calls whose candidates the host narrowed.
  size_t narrowed() const { return narrowed_.size(); }

  // Adds the rule tally's line and moves the edges to `out`.
  void finish(ResolverOutput& out);

 private:
  host::SideNarrowing narrowing_;
  RuleTally tally_;
  tarv_core::EdgeCategoryId category_;
  absl::flat_hash_set<NodeId> narrowed_;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> linked_;
  std::vector<tarv_core::Edge> edges_;
};

}  // namespace tarv_graph::resolvers
