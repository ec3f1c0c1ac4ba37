#pragma once
// The co-change gap audit: file pairs that history says change together (the
// CO_CHANGES edges the history pass adds between modules) while the graph
// holds no static link between them (the co-change answer's file links).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/node_id.h"
#include "graph/src/merged.h"

namespace tarv_engine::gaps {

struct PairGap {
  std::string lo_file;  // the bytewise smaller path
  std::string hi_file;
  std::optional<std::string> lo_language;
  std::optional<std::string> hi_language;
  uint32_t cochanges = 0;
  uint32_t ratio_permille = 0;
  bool cross_language = false;
  tarv_core::NodeId lo_node;
  tarv_core::NodeId hi_node;
};

// The unlinked pairs, most co-changes first, then by paths; prints the
// "[cochange]" line with `surface`.
std::vector<PairGap> cochange_audit(const tarv_graph::merged::MergedGraph& graph, std::string_view surface);

}  // namespace tarv_engine::gaps
