#include "graph/src/resolvers/config.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/resolvers/shared_key.h"

namespace tarv_graph::resolvers {

void ConfigResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  pair_shared_keys(graph, tarv_code_domain::node_kind::CONFIG_KEY, tarv_code_domain::edge_category::SHARES_CONFIG,
                   out.edges);
}

}  // namespace tarv_graph::resolvers
