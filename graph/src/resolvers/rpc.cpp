#include "graph/src/resolvers/rpc.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/endpoint.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/host.h"

namespace tarv_graph::resolvers {

void RpcStackResolver::resolve(merged::MergedGraph& graph) const {
  namespace nk = tarv_code_domain::node_kind;
  namespace naming = tarv_code_domain::naming;
  const KindIndex procedures_by_key = build_kind_index(graph.repos, nk::RPC_PROCEDURE, naming::kRpcProcedurePrefix);
  uint64_t calls = 0, paired = 0, procedures = 0;
  for (const auto& [key, list] : procedures_by_key) procedures += list.size();

  host::SideNarrowing narrowing(graph.repos, nk::RPC_CALL, nk::RPC_PROCEDURE);
  RuleTally tally("rpc", std::array<std::string_view, 1>{"host"});
  absl::flat_hash_set<std::pair<NodeId, NodeId>> written;
  absl::flat_hash_set<NodeId> narrowed;
  std::vector<tarv_core::Edge> edges;
  for (const auto& repo : graph.repos) {
    const auto& nav = repo.nav;
    for (const auto& node : repo.nodes) {
      auto k = nav.node_kinds.find(node.id);
      if (k == nav.node_kinds.end() || k->second != nk::RPC_CALL) continue;
      auto q = nav.node_qnames.find(node.id);
      if (q == nav.node_qnames.end()) continue;
      std::string_view route = tarv_code_domain::endpoint::split_owner(q->second).route;
      if (!route.starts_with(naming::kRpcCallPrefix)) continue;
      ++calls;
      auto hit = procedures_by_key.find(std::string(route.substr(naming::kRpcCallPrefix.size())));
      if (hit == procedures_by_key.end()) continue;
      ++paired;
      std::vector<ServiceTarget> targets = hit->second;
      const bool by_host = narrowing.narrow(node.id, targets);
      if (by_host) narrowed.insert(node.id);
      for (const auto& target : targets) {
        if (!written.insert({node.id, target.id}).second) continue;
        tarv_core::Edge edge{node.id, target.id, tarv_code_domain::edge_category::RPC_CALLS,
                             weaker(node.confidence, target.confidence), {}};
        if (by_host) edge.cells.push_back(tally.cell("host"));
        edges.push_back(std::move(edge));
      }
    }
  }
  tally.report();
  if (procedures != 0 || calls != 0)
    tarv_core::diag::linef("[trpc-link] calls={} paired={} procedures={} edges={} narrowed-by-host={}", calls, paired,
                           procedures, edges.size(), narrowed.size());
  graph.cross_edges.insert(graph.cross_edges.end(), std::make_move_iterator(edges.begin()),
                           std::make_move_iterator(edges.end()));
}

}  // namespace tarv_graph::resolvers
