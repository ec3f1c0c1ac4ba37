#include "graph/src/blast.h"

#include "core/src/diag.h"

namespace tarv_graph::blast {

bool reach_debug() { return tarv_core::diag::debug_switch("ALGO"); }

}  // namespace tarv_graph::blast
