#include "engine/src/external/declared.h"

namespace tarv_engine::external::declared {

std::vector<std::pair<tarv_core::NodeId, ConstraintRule>> declared_constraints(const tarv_graph::merged::MergedGraph&) {
  return {};
}

void report_rules(const tarv_graph::merged::MergedGraph&) {}

}  // namespace tarv_engine::external::declared
