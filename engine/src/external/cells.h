#pragma once
// The side files `.tarv/cells.jsonl` and `.tarv/vectors.jsonl`: cells written
// from outside the build (constraints, decisions, conventions, vectors),
// applied to every build of the repository. A row names its node by qname,
// kind and identity hint; each row is reported by how its node was found.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/result.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/cells.h"
#include "graph/src/merged.h"

namespace tarv_engine::external::cells {

struct Tally {
  std::vector<std::string> details;
  uint64_t rows = 0, bound = 0, rekeyed = 0, ambiguous = 0, orphaned = 0, rejected = 0;
  std::array<uint64_t, 4> by_type{};  // CONSTRAINT, DECISION, CONV, VECTOR

  // Counts one applied row by its outcome (or the error that refused it).
  void count(const tarv_graph::merged::MergedGraph& graph, tarv_core::CellTypeId type, std::string_view label,
             const tarv_core::Result<tarv_graph::cells::CellTarget>& outcome);
};

// "CONSTRAINT=.. DECISION=.. CONV=.. VECTOR=..".
std::string report(const Tally& tally);

// True when at least one row was written.
bool apply_sidecar(tarv_graph::merged::MergedGraph& graph, const RepoInputs& inputs);

}  // namespace tarv_engine::external::cells
