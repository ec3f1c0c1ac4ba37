#pragma once
// The member maps in stages, for a caller that starts what reads the module
// member table before the type and interface tables are done.
#include <functional>

#include "graph/src/types.h"

namespace tarv_graph::build {

// As `build_member_tables`; `modules_ready` runs, on the building thread,
// once `graph.symbols.module_members` is whole, while the type and interface
// member maps are still to be filled. What it starts may read the module
// member table and `graph.nav`, but not the other member maps.
void build_member_tables(RepoGraph& graph, const std::function<void()>& modules_ready);

}  // namespace tarv_graph::build
