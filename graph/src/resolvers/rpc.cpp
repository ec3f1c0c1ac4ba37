#include "graph/src/resolvers/rpc.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/resolvers/keyed_calls.h"

namespace tarv_graph::resolvers {

void RpcStackResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  namespace nk = tarv_code_domain::node_kind;
  namespace naming = tarv_code_domain::naming;
  const view::GraphView view(graph);
  const auto kinds = nodes_by_kind(graph);
  const KindIndex procedures_by_key =
      build_kind_index(view, nk::RPC_PROCEDURE, naming::kRpcProcedurePrefix, kinds.get());
  uint64_t calls = 0, paired = 0, procedures = 0;
  for (const auto& [key, list] : procedures_by_key) procedures += list.size();

  KeyedLinks links(view, "rpc", nk::RPC_CALL, nk::RPC_PROCEDURE, tarv_code_domain::edge_category::RPC_CALLS,
                   kinds.get());
  for_each_keyed_node(view, nk::RPC_CALL, naming::kRpcCallPrefix,
                      [&](const view::NodeRef& node, std::string_view key) {
                        ++calls;
                        auto hit = procedures_by_key.find(std::string(key));
                        if (hit == procedures_by_key.end()) return;
                        ++paired;
                        links.link(node, hit->second, /*once=*/true);
                      },
                      kinds.get());
  const size_t edges = links.edges();
  links.finish(out);
  if (procedures != 0 || calls != 0)
    out.linef("[trpc-link] calls={} paired={} procedures={} edges={} narrowed-by-host={}", calls, paired, procedures,
              edges, links.narrowed());
}

}  // namespace tarv_graph::resolvers
