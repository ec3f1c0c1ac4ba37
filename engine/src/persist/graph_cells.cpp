#include "engine/src/persist/graph_cells.h"

#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/json_reader.h"
#include "engine/src/persist/persist.h"
#include "graph/src/cells.h"
#include "graph/src/identity.h"
#include "graph/src/view.h"

namespace tarv_engine::persist {

namespace gc = tarv_graph::cells;
namespace store = tarv_store::cells;
using tarv_code_domain::external_inputs::CellWrite;

namespace {

std::optional<tarv_core::NodeId> node_of(const gc::CellTarget& t) {
  if (auto* b = std::get_if<gc::Bound>(&t)) return b->id;
  if (auto* r = std::get_if<gc::Rekeyed>(&t)) return r->id;
  return std::nullopt;
}

const std::string* root_of(const std::map<tarv_core::RepoId, std::string>& roots, tarv_core::RepoId repo) {
  auto it = roots.find(repo);
  return it == roots.end() ? nullptr : &it->second;
}

// The graph's qname index for lookups of `qname` (with `kind` and `hint`):
// only the nodes of that qname, unless the qname and kind alone name no single
// node and a hint is there to settle it, which takes the whole index with the
// identities (every node of the graph placed and hashed).
gc::QnameIndex index_for(const tarv_graph::merged::MergedGraph& graph, bool only_repo, tarv_core::RepoId repo,
                         std::string_view qname, const std::optional<std::string>& kind,
                         const std::optional<std::string>& hint) {
  gc::QnameIndex index = gc::QnameIndex::build_for(graph, only_repo, repo, qname);
  if (hint && !std::holds_alternative<gc::Bound>(index.resolve(qname, kind, std::nullopt)))
    return gc::QnameIndex::build(graph, only_repo, repo);
  return index;
}

constexpr std::string_view kNoRoot = "no repo root known for this graph; call tarv_py.write_cell(repo_path, ...)";

// The store's error as the engine's: a write the store refused is an invalid
// argument; any other (a file that could not be read, written or trusted) an
// io error. The message is the store's own.
tarv_core::Error from_store(const tarv_store::error::StoreError& e) {
  if (e.kind == tarv_store::error::StoreErrorKind::InvalidCellWrite) return tarv_core::Error::invalid_argument(e.display());
  return tarv_core::Error::io(e.display());
}

}  // namespace

tarv_core::Result<Owner> owning_repo(const tarv_graph::merged::MergedGraph& graph, const std::string& qname,
                                     const std::optional<std::string>& kind, const std::optional<std::string>& hint) {
  const auto all = index_for(graph, false, tarv_core::RepoId(0), qname, kind, hint);
  const tarv_graph::view::GraphView view(graph);
  if (auto node = node_of(all.resolve(qname, kind, hint)))
    if (std::optional<tarv_graph::view::NodeRef> ref = view.node(*node)) return Owner{view.repo_of(ref->graph()), node};
  const std::vector<tarv_core::RepoId> ids = view.repo_ids();
  if (ids.size() == 1) return Owner{ids.front(), std::nullopt};
  std::vector<Owner> hits;
  for (tarv_core::RepoId id : ids) {
    const auto one = index_for(graph, true, id, qname, kind, hint);
    if (auto node = node_of(one.resolve(qname, kind, hint))) hits.push_back({id, node});
  }
  if (hits.size() == 1) return hits.front();
  if (hits.empty())
    return tarv_core::Error::invalid_argument(
        fmt::format("no node {} in this graph's {} repos; call tarv_py.write_cell(repo_path, ...) to write it anyway",
                    debug_quoted(qname), ids.size()));
  return tarv_core::Error::invalid_argument(fmt::format(
      "{} names a node in {} of this graph's repos; pass kind=, or call tarv_py.write_cell(repo_path, ...) for the one "
      "meant",
      debug_quoted(qname), hits.size()));
}

tarv_core::Result<store::CellWriteOutcome> set_cell_in(tarv_graph::merged::MergedGraph& graph,
                                                       const std::map<tarv_core::RepoId, std::string>& roots,
                                                       CellWrite write) {
  auto owner = owning_repo(graph, write.qname, write.kind, write.hint);
  if (!owner) return owner.error();
  const Owner& o = owner.value();
  const std::string* root = root_of(roots, o.repo);
  if (!root) return tarv_core::Error::invalid_argument(std::string(kNoRoot));
  if (!write.hint && o.node)
    if (auto ident = tarv_graph::identity::identity_of(graph, *o.node)) write.hint = ident->hint();
  auto r = store::write_cell(*root, default_layout_dir(*root), o.repo, write);
  if (auto* e = std::get_if<tarv_store::error::StoreError>(&r)) return from_store(*e);
  auto& outcome = std::get<store::CellWriteOutcome>(r);
  // The graph takes the row as stored (after redaction).
  CellWrite memory = std::move(write);
  if (outcome.entry)
    if (auto stored = tarv_core::json::parse(*outcome.entry)) memory.payload = CellWrite::Entry{std::move(stored).value()};
  memory.kind = outcome.kind;
  memory.hint = outcome.hint;
  const auto index = index_for(graph, true, o.repo, memory.qname, memory.kind, memory.hint);
  auto applied = gc::apply_cell_write(graph, index, memory);
  if (!applied) return tarv_core::Error::invalid_argument(applied.error().message);
  graph.invalidate_derived();
  outcome.set_target(applied.value());
  return std::move(outcome);
}

tarv_core::Result<std::optional<store::CellWriteOutcome>> remove_cell_in(
    tarv_graph::merged::MergedGraph& graph, const std::map<tarv_core::RepoId, std::string>& roots,
    const store::CellRemoval& removal) {
  auto owner = owning_repo(graph, removal.qname, std::nullopt, std::nullopt);
  if (!owner) return owner.error();
  const Owner& o = owner.value();
  const std::string* root = root_of(roots, o.repo);
  if (!root) return tarv_core::Error::invalid_argument(std::string(kNoRoot));
  auto r = store::remove_cell_entry(*root, default_layout_dir(*root), o.repo, removal);
  if (auto* e = std::get_if<tarv_store::error::StoreError>(&r)) return from_store(*e);
  auto& outcome = std::get<std::optional<store::CellWriteOutcome>>(r);
  if (!outcome) return std::move(outcome);
  const store::CellRemoval addressed =
      store::CellRemoval::with_hint(store::CellRemoval::with_kind(removal, outcome->kind), outcome->hint);
  const auto index = index_for(graph, true, o.repo, addressed.qname, addressed.kind, addressed.hint);
  auto applied = store::apply_cell_removal(graph, index, addressed);
  if (applied) outcome->set_target(applied.value());
  return std::move(outcome);
}

}  // namespace tarv_engine::persist
