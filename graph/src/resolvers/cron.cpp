#include "graph/src/resolvers/cron.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/resolvers/shared_key.h"

namespace tarv_graph::resolvers {

void CronResolver::collect(const merged::MergedGraph& graph, ResolverOutput& out) const {
  pair_shared_keys(graph, tarv_code_domain::node_kind::CRON_JOB, tarv_code_domain::edge_category::SHARES_CRON_SCHEDULE,
                   out.edges);
}

}  // namespace tarv_graph::resolvers
