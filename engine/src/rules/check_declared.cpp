// `check`: the graph's own declared rules.
#include "engine/src/rules/check.h"

namespace tarv_engine::check {

CheckReport check(const MergedGraph& graph) { return check_rules(graph, {}); }

}  // namespace tarv_engine::check
