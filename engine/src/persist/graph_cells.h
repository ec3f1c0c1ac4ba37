#pragma once
// Cell writes addressed through a built graph rather than a repository path:
// the graph decides which repository owns the node, the write goes to that
// repository's side file and default layout, and then into the graph itself
// so that later answers over it see the cell.
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "engine/src/persist/cells.h"
#include "graph/src/merged.h"

namespace tarv_engine::persist {

// The repository a write goes to, with its node when the address names one.
struct Owner {
  tarv_core::RepoId repo;
  std::optional<tarv_core::NodeId> node;
};

std::variant<Owner, std::string> owning_repo(const tarv_graph::merged::MergedGraph& graph, const std::string& qname,
                                             const std::optional<std::string>& kind,
                                             const std::optional<std::string>& hint);

// A failure is the message the caller shows.
std::variant<tarv_store::cells::CellWriteOutcome, std::string> set_cell_in(
    tarv_graph::merged::MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& roots,
    tarv_store::cells::CellWrite write);

// Nothing when the side file held no such entry.
std::variant<std::optional<tarv_store::cells::CellWriteOutcome>, std::string> remove_cell_in(
    tarv_graph::merged::MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& roots,
    const tarv_store::cells::CellRemoval& removal);

}  // namespace tarv_engine::persist
