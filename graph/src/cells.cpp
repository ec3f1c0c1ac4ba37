#include "graph/src/cells.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/entries.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"

namespace tarv_graph::cells {

namespace ct = tarv_code_domain::cell_type;
namespace xi = tarv_code_domain::external_inputs;
using tarv_core::CellPayload;
using JsonValue = xi::JsonValue;

std::string target_word(const CellTarget& target) {
  struct {
    std::string operator()(const Bound&) const { return "bound"; }
    std::string operator()(const Rekeyed& r) const { return fmt::format("rekeyed {}", identity::tier_word(r.tier)); }
    std::string operator()(const Ambiguous&) const { return "ambiguous"; }
    std::string operator()(const Orphaned&) const { return "orphaned"; }
    std::string operator()(const Rejected&) const { return "rejected"; }
  } word;
  return std::visit(word, target);
}

std::string cell_name(tarv_core::CellTypeId type) {
  if (type.value >= 1 && type.value <= ct::kTable.size()) return std::string(ct::kTable[type.value - 1].name);
  return fmt::format("{}", type.value);
}

QnameIndex QnameIndex::build(const merged::MergedGraph& graph, bool only_repo, tarv_core::RepoId repo, bool hints) {
  QnameIndex index;
  if (hints) index.identities = identity::IdentityIndex::build(graph, only_repo ? std::optional(repo) : std::nullopt);
  for (size_t gi = 0; gi < graph.repos.size(); ++gi) {
    const types::RepoGraph& r = graph.repos[gi];
    if (only_repo && r.repo != repo) continue;
    for (size_t ni = 0; ni < r.nodes.size(); ++ni) {
      NodeId id = r.nodes[ni].id;
      auto& places = index.positions[id];
      places.emplace_back(gi, ni);
      if (places.size() > 1) continue;
      auto q = r.nav.node_qnames.find(id);
      auto k = r.nav.node_kinds.find(id);
      if (q != r.nav.node_qnames.end() && k != r.nav.node_kinds.end()) index.by_qname[std::string(q.text())].emplace_back(id, k->second);
    }
  }
  for (auto& [q, list] : index.by_qname)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return index;
}

QnameIndex QnameIndex::build_for(const merged::MergedGraph& graph, bool only_repo, tarv_core::RepoId repo,
                                 std::string_view qname) {
  QnameIndex index;
  absl::flat_hash_set<NodeId> named;
  for (const types::RepoGraph& r : graph.repos) {
    if (only_repo && r.repo != repo) continue;
    for (const auto& [id, q] : r.nav.node_qnames)
      if (q == qname) named.insert(id);
  }
  if (named.empty()) return index;
  // Positions and first occurrences in walk order, as `build` takes them.
  for (size_t gi = 0; gi < graph.repos.size(); ++gi) {
    const types::RepoGraph& r = graph.repos[gi];
    if (only_repo && r.repo != repo) continue;
    for (size_t ni = 0; ni < r.nodes.size(); ++ni) {
      NodeId id = r.nodes[ni].id;
      if (!named.contains(id)) continue;
      auto& places = index.positions[id];
      places.emplace_back(gi, ni);
      if (places.size() > 1) continue;
      auto q = r.nav.node_qnames.find(id);
      auto k = r.nav.node_kinds.find(id);
      if (q != r.nav.node_qnames.end() && k != r.nav.node_kinds.end() && q.text() == qname)
        index.by_qname[std::string(q.text())].emplace_back(id, k->second);
    }
  }
  for (auto& [q, list] : index.by_qname)
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return index;
}

CellTarget QnameIndex::resolve(std::string_view qname, std::optional<std::string_view> kind_name,
                               std::optional<std::string_view> hint) const {
  std::optional<NodeKindId> kind;
  if (kind_name) {
    kind = tarv_code_domain::node_kind::kind_id(*kind_name);
    if (!kind) return Rejected{"unknown node kind " + tarv_core::unicode::quoted(*kind_name)};
  }
  std::vector<NodeId> candidates;
  if (auto it = by_qname.find(qname); it != by_qname.end())
    for (const auto& [id, k] : it->second)
      if (!kind || k == *kind) candidates.push_back(id);
  if (candidates.size() == 1) return Bound{candidates[0]};
  if (hint) {
    if (!identities) return Rejected{"internal: this qname index was built for lookups without a hint"};
    identity::RebindOutcome found = identities->rebind(qname, kind, hint);
    if (auto* u = std::get_if<identity::Unique>(&found)) {
      if (std::find(candidates.begin(), candidates.end(), u->id) != candidates.end()) return Bound{u->id};
    } else if (auto* r = std::get_if<identity::Rekeyed>(&found)) {
      if (candidates.empty() && positions.contains(r->id)) return Rekeyed{r->id, r->tier};
    }
  }
  if (!candidates.empty()) return Ambiguous{candidates[0]};
  return Orphaned{};
}

namespace {

bool writable(tarv_core::CellTypeId type) {
  return type == ct::CONSTRAINT || type == ct::DECISION || type == ct::CONV || type == ct::VECTOR;
}

std::optional<NodeId> written_id(const CellTarget& target) {
  if (auto* b = std::get_if<Bound>(&target)) return b->id;
  if (auto* r = std::get_if<Rekeyed>(&target)) return r->id;
  return std::nullopt;
}

// What every write of a batch needs before the graph is touched: nothing
// when the write is refused or names no node to write.
struct Resolved {
  CellTarget target;
  std::optional<NodeId> id;
};

Resolved check_write(const QnameIndex& index, const xi::CellWrite& write) {
  if (!writable(write.cell))
    return {Rejected{fmt::format("cell type {} is not externally writable", cell_name(write.cell))}, std::nullopt};
  const auto* entry = std::get_if<xi::CellWrite::Entry>(&write.payload);
  const auto* vector = std::get_if<xi::CellWrite::Vector>(&write.payload);
  if ((write.cell == ct::VECTOR) != (vector != nullptr))
    return {Rejected{fmt::format(
                "cell type {} does not take this payload (VECTOR takes a vector, the others an entry)",
                cell_name(write.cell))},
            std::nullopt};
  std::optional<std::string> invalid =
      entry ? xi::validate_entry(write.cell, entry->entry) : xi::check_vector(vector->bytes, vector->dims);
  if (invalid) return {Rejected{std::move(*invalid)}, std::nullopt};
  CellTarget target = index.resolve(write.qname, write.kind, write.hint);
  std::optional<NodeId> id = written_id(target);
  if (id) {
    auto places = index.positions.find(*id);
    if (places == index.positions.end() || places->second.empty()) id.reset();
  }
  return {std::move(target), id};
}

// Writes `group` (writes of one cell type to one node, in order) into every
// copy of the node, or into none: the error or refusal that stopped it.
std::optional<tarv_core::Result<CellTarget>> write_group(merged::MergedGraph& graph, const QnameIndex& index,
                                                         NodeId id, tarv_core::CellTypeId cell,
                                                         std::span<const xi::CellWrite* const> group) {
  const auto& places = index.positions.find(id)->second;
  std::vector<const JsonValue*> entries;
  const xi::CellWrite::Vector* last_vector = nullptr;
  for (const xi::CellWrite* w : group) {
    if (const auto* e = std::get_if<xi::CellWrite::Entry>(&w->payload))
      entries.push_back(&e->entry);
    else
      last_vector = &std::get<xi::CellWrite::Vector>(w->payload);
  }
  // Check every copy and compute its payload first; write only when all are good.
  std::vector<CellPayload> payloads;
  payloads.reserve(places.size());
  for (const auto& [gi, ni] : places) {
    if (gi >= graph.repos.size() || ni >= graph.repos[gi].nodes.size() || graph.repos[gi].nodes[ni].id != id)
      return tarv_core::Result<CellTarget>(
          tarv_core::Error{fmt::format("stale QnameIndex: node {} is not at graph {} node {}", id.value, gi, ni)});
    if (last_vector) {
      payloads.push_back(CellPayload::bytes(last_vector->bytes));
      continue;
    }
    const tarv_core::Cell* existing = graph.repos[gi].nodes[ni].cell(cell);
    std::optional<CellPayload> old;
    if (existing) old = existing->payload;
    auto merged = xi::merge_entries(old, entries);
    if (!merged) return tarv_core::Result<CellTarget>(CellTarget{Rejected{merged.error}});
    payloads.push_back(std::move(*merged.value));
  }
  size_t k = 0;
  for (const auto& [gi, ni] : places) {
    auto& cells = graph.repos[gi].nodes[ni].cells;
    auto it = std::find_if(cells.begin(), cells.end(), [&](const tarv_core::Cell& c) { return c.cell_type == cell; });
    if (it != cells.end())
      it->payload = std::move(payloads[k]);
    else
      cells.push_back({cell, std::move(payloads[k])});
    ++k;
  }
  return std::nullopt;
}

}  // namespace

tarv_core::Result<CellTarget> apply_cell_write(merged::MergedGraph& graph, const QnameIndex& index,
                                               const xi::CellWrite& write) {
  return std::move(apply_cell_writes(graph, index, std::span(&write, 1)).front());
}

std::vector<tarv_core::Result<CellTarget>> apply_cell_writes(merged::MergedGraph& graph, const QnameIndex& index,
                                                             std::span<const xi::CellWrite> writes) {
  std::vector<tarv_core::Result<CellTarget>> out;
  out.reserve(writes.size());
  // Writes that reach a node, grouped by (node, cell type) in order of first
  // appearance: a node's new cells are added in the order one-by-one writing
  // would add them. A group's outcome does not depend on the groups before
  // it, as no two groups share a cell.
  struct Group {
    NodeId id;
    tarv_core::CellTypeId cell;
    std::vector<size_t> members;
  };
  std::vector<Group> groups;
  absl::flat_hash_map<std::pair<NodeId, tarv_core::CellTypeId>, size_t> group_of;
  for (size_t i = 0; i < writes.size(); ++i) {
    Resolved c = check_write(index, writes[i]);
    out.emplace_back(std::move(c.target));
    if (!c.id) continue;
    auto [it, added] = group_of.try_emplace(std::pair{*c.id, writes[i].cell}, groups.size());
    if (added) groups.push_back({*c.id, writes[i].cell, {}});
    groups[it->second].members.push_back(i);
  }
  std::vector<const xi::CellWrite*> members;
  for (const Group& g : groups) {
    members.clear();
    for (size_t i : g.members) members.push_back(&writes[i]);
    if (auto stopped = write_group(graph, index, g.id, g.cell, members))
      for (size_t i : g.members) out[i] = *stopped;
  }
  return out;
}

}  // namespace tarv_graph::cells
