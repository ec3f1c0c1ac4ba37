#include "graph/src/resolvers/cron.h"

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/resolvers/shared_key.h"

namespace tarv_graph::resolvers {

void CronResolver::resolve(merged::MergedGraph& graph) const {
  pair_shared_keys(graph, tarv_code_domain::node_kind::CRON_JOB, tarv_code_domain::edge_category::SHARES_CRON_SCHEDULE);
}

}  // namespace tarv_graph::resolvers
