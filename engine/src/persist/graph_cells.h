#pragma once
// Cell writes addressed through a built graph rather than a repository path:
// the graph decides which repository owns the node, the write goes to that
// repository's side file and default layout, and then into the graph itself
// so that later answers over it see the cell.
#include <map>
#include <optional>
#include <string>

#include "core/src/result.h"
#include "engine/src/persist/cells.h"
#include "graph/src/merged.h"

namespace tarv_engine::persist {

// The repository a write goes to, with its node when the address names one.
struct Owner {
  tarv_core::RepoId repo;
  std::optional<tarv_core::NodeId> node;
};

// An address that names no node, or nodes in several repositories, is
// refused.
tarv_core::Result<Owner> owning_repo(const tarv_graph::merged::MergedGraph& graph, const std::string& qname,
                                     const std::optional<std::string>& kind, const std::optional<std::string>& hint);

// A failure's message is what the caller shows; a refused address or write is
// an invalid argument, a side file or layout that could not be read or
// written an io error.
tarv_core::Result<tarv_store::cells::CellWriteOutcome> set_cell_in(
    tarv_graph::merged::MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& roots,
    tarv_store::cells::CellWrite write);

// Nothing when the side file held no such entry.
tarv_core::Result<std::optional<tarv_store::cells::CellWriteOutcome>> remove_cell_in(
    tarv_graph::merged::MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& roots,
    const tarv_store::cells::CellRemoval& removal);

}  // namespace tarv_engine::persist
