#pragma once
// Places the evidence of every edge at a file and line taken from its end
// nodes, and the summary line of the edges of a finished pass run.
#include <cstdint>
#include <map>
#include <string>

#include "graph/src/merged.h"

namespace tarv_engine::passes {

struct FillStats {
  uint64_t edges = 0;
  uint64_t missing = 0;
  uint64_t site = 0;
  uint64_t from_node = 0;
  uint64_t to_node = 0;
  uint64_t file = 0;
  uint64_t none = 0;
  std::map<std::string, uint64_t> emitters;
  uint64_t synthetic_module = 0;

  void report() const;
};

FillStats fill_evidence_sites(tarv_graph::merged::MergedGraph& graph);

// "[edge-cells] intra=.. cross=.. with_cells=..", the text printed.
std::string edge_cells_line(const tarv_graph::merged::MergedGraph& graph);
void edge_cells_marker(const tarv_graph::merged::MergedGraph& graph);

}  // namespace tarv_engine::passes
