#pragma once
// Addressing cells written from outside the build. A person or agent names a
// node by qname, optionally a kind name and the identity hint recorded when
// the cell was first written; `QnameIndex` turns that address into one node
// and `apply_cell_write` merges one validated write into every copy of it.
//
// A write changes all copies of a node or none: every copy is checked and
// every new payload computed before the first one is stored, so a stale index
// or an unreadable existing cell never leaves the copies disagreeing.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/external_inputs.h"
#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "core/src/result.h"
#include "graph/src/identity.h"
#include "graph/src/merged.h"

namespace tarv_graph::cells {

using tarv_core::NodeId;
using tarv_core::NodeKindId;

struct Bound {
  NodeId id;
  friend bool operator==(const Bound&, const Bound&) = default;
};
// The qname names nothing any more; the hint found exactly one node.
struct Rekeyed {
  NodeId id;
  identity::MoveTier tier;
  friend bool operator==(const Rekeyed&, const Rekeyed&) = default;
};
// Several nodes fit; `id` is the lowest of the qname's candidates.
struct Ambiguous {
  NodeId id;
  friend bool operator==(const Ambiguous&, const Ambiguous&) = default;
};
struct Orphaned {
  friend bool operator==(const Orphaned&, const Orphaned&) = default;
};
struct Rejected {
  std::string message;
  friend bool operator==(const Rejected&, const Rejected&) = default;
};
using CellTarget = std::variant<Bound, Rekeyed, Ambiguous, Orphaned, Rejected>;

// "bound", "rekeyed <tier>", "ambiguous", "orphaned", "rejected".
std::string target_word(const CellTarget& target);

// One graph's addresses, built once per batch of writes.
struct QnameIndex {
  // Every place a node of that id lies: (repository graph index, node index), walk order.
  absl::flat_hash_map<NodeId, std::vector<std::pair<size_t, size_t>>> positions;
  // Nodes with a qname and a kind, first occurrence of each id, ascending by id.
  std::map<std::string, std::vector<std::pair<NodeId, NodeKindId>>, std::less<>> by_qname;
  // Over the same repository graphs as the rest of the index: a hint rebinds
  // a cell within the repository it belongs to. Only a hint reads it, so an
  // index for hintless lookups goes without (it places and hashes every
  // node it covers).
  std::optional<identity::IdentityIndex> identities;

  // With `only_repo`, positions and qnames cover only the repository graphs of
  // `repo`. Without `hints`, `resolve` must never be given a hint.
  static QnameIndex build(const merged::MergedGraph& graph, bool only_repo, tarv_core::RepoId repo,
                          bool hints = true);
  // The same index for lookups of `qname` alone, without identities: it
  // holds only the nodes that carry that qname, so it answers a hintless
  // lookup of `qname` as `build` would, and nothing else.
  static QnameIndex build_for(const merged::MergedGraph& graph, bool only_repo, tarv_core::RepoId repo,
                              std::string_view qname);
  CellTarget resolve(std::string_view qname, std::optional<std::string_view> kind_name,
                     std::optional<std::string_view> hint) const;
};

// Validates and applies one write. The target says whether it was written
// (Bound, Rekeyed) or why not; the error is an index that does not match the
// graph, and nothing is written then.
tarv_core::Result<CellTarget> apply_cell_write(merged::MergedGraph& graph, const QnameIndex& index,
                                               const tarv_code_domain::external_inputs::CellWrite& write);

// Applies `writes` with the outcomes and the graph `apply_cell_write` gives
// when called on each in turn, but reads and rewrites each node's cell once,
// however many writes name it.
std::vector<tarv_core::Result<CellTarget>> apply_cell_writes(
    merged::MergedGraph& graph, const QnameIndex& index,
    std::span<const tarv_code_domain::external_inputs::CellWrite> writes);

// The cell type's name for ids 1..25, else the id in decimal.
std::string cell_name(tarv_core::CellTypeId type);

}  // namespace tarv_graph::cells
