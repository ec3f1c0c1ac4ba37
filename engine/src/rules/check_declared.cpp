// `check`: the graph's own declared rules.
#include "engine/src/external/declared.h"
#include "engine/src/rules/check.h"

namespace tarv_engine::check {

CheckReport check(const MergedGraph& graph) {
  auto rules = external::declared::declared_constraints(graph);
  return check_rules(graph, rules);
}

}  // namespace tarv_engine::check
