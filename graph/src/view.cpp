// Node handles' table lookups, counts and the point-lookup index.
#include "graph/src/view.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/src/edge_index.h"
#include "graph/src/resolvers/http_route.h"

namespace tarv_graph::view {

namespace {

// Where each id's first record sits: (repository graph, row).
using Rows = absl::flat_hash_map<NodeId, std::pair<uint32_t, uint32_t>>;

std::shared_ptr<const Rows> rows_of(const MergedGraph& g) {
  return g.derived().get_over_nodes<Rows>("view.rows", g.nodes_shape(), [&] {
    Rows out;
    size_t total = 0;
    for (const auto& r : g.repos) total += r.nodes.size();
    out.reserve(total);
    for (uint32_t gi = 0; gi < g.repos.size(); ++gi)
      for (uint32_t row = 0; row < g.repos[gi].nodes.size(); ++row) out.try_emplace(g.repos[gi].nodes[row].id, gi, row);
    return out;
  });
}

template <typename Map>
std::optional<std::string_view> text_in(const Map& m, NodeId id) {
  auto it = m.find(id);
  if (it == m.end()) return std::nullopt;
  return std::string_view((*it).second);
}

}  // namespace

std::optional<tarv_core::NodeKindId> NodeRef::kind() const {
  auto it = g_->nav.node_kinds.find(n_->id);
  if (it == g_->nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> NodeRef::name_if() const { return text_in(g_->nav.node_names, n_->id); }
std::optional<std::string_view> NodeRef::qname_if() const { return text_in(g_->nav.node_qnames, n_->id); }

std::optional<NodeId> NodeRef::parent() const {
  auto it = g_->nav.parents.find(n_->id);
  if (it == g_->nav.parents.end()) return std::nullopt;
  return it->second;
}

std::optional<tarv_core::NodeKindId> NodeRef::parent_kind() const {
  const std::optional<NodeId> p = parent();
  if (!p) return std::nullopt;
  auto it = g_->nav.node_kinds.find(*p);
  if (it == g_->nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

size_t NodeRange::size() const {
  size_t n = 0;
  for (size_t i = first_; i < last_; ++i) n += (*repos_)[i].nodes.size();
  return n;
}

std::vector<tarv_core::RepoId> GraphView::repo_ids() const {
  std::vector<tarv_core::RepoId> out;
  out.reserve(g_->repos.size());
  for (const auto& r : g_->repos) out.push_back(r.repo);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

size_t GraphView::node_count() const { return nodes().size(); }

std::vector<uint64_t> GraphView::stamp() const {
  std::vector<uint64_t> out;
  out.reserve(1 + 5 * g_->repos.size());
  out.push_back(g_->repos.size());
  for (const auto& r : g_->repos) {
    out.push_back(reinterpret_cast<uintptr_t>(r.nodes.data()));
    out.push_back(r.nodes.size());
    out.push_back(r.nav.node_kinds.size());
    out.push_back(r.nav.node_names.size());
    out.push_back(r.nav.node_qnames.size());
  }
  return out;
}

const void* GraphView::current(const Kept& kept) const {
  const auto& repos = g_->repos;
  const std::vector<uint64_t>& s = kept.stamp;
  if (!kept.index || s.size() != 1 + 5 * repos.size() || s[0] != repos.size()) return nullptr;
  for (size_t i = 0; i < repos.size(); ++i) {
    const auto& r = repos[i];
    const uint64_t* at = s.data() + 1 + 5 * i;
    if (at[0] != reinterpret_cast<uintptr_t>(r.nodes.data()) || at[1] != r.nodes.size() ||
        at[2] != r.nav.node_kinds.size() || at[3] != r.nav.node_names.size() || at[4] != r.nav.node_qnames.size())
      return nullptr;
  }
  return kept.index.get();
}

std::optional<uint32_t> GraphView::first_holding(Table table, NodeId id) const {
  const auto& repos = g_->repos;
  auto holds = [&](uint32_t gi) {
    const auto& nav = repos[gi].nav;
    switch (table) {
      case Table::kinds: return nav.node_kinds.contains(id);
      case Table::names: return nav.node_names.contains(id);
      case Table::qnames: return nav.node_qnames.contains(id);
    }
    return false;
  };
  // A few graphs are asked in turn; many share one index per table.
  constexpr size_t kAskInTurn = 4;
  if (repos.size() <= kAskInTurn) {
    for (uint32_t gi = 0; gi < repos.size(); ++gi)
      if (holds(gi)) return gi;
    return std::nullopt;
  }
  using First = absl::flat_hash_map<NodeId, uint32_t>;
  static constexpr const char* kKeys[] = {"view.first-kinds", "view.first-names", "view.first-qnames"};
  Kept& kept = first_[static_cast<size_t>(table)];
  const First* first = static_cast<const First*>(current(kept));
  if (first) {
    auto it = first->find(id);
    if (it == first->end()) return std::nullopt;
    return it->second;
  }
  // Under the graph's own shape, which counts every node list and table:
  // the derived cache keeps one shape, and a slot under another would drop
  // every other index of the graph each time it is fetched.
  std::shared_ptr<const First> built = g_->derived().get<First>(kKeys[static_cast<size_t>(table)], g_->shape(), [&] {
    First out;
    // Sized once for every table's entries, rather than rehashed as it grows.
    size_t entries = 0;
    for (const auto& r : repos)
      entries += table == Table::kinds   ? r.nav.node_kinds.size()
                 : table == Table::names ? r.nav.node_names.size()
                                         : r.nav.node_qnames.size();
    out.reserve(entries);
    auto take = [&](const auto& map, uint32_t gi) {
      for (const auto& entry : map) out.try_emplace(entry.first, gi);
    };
    for (uint32_t gi = 0; gi < repos.size(); ++gi) {
      const auto& nav = repos[gi].nav;
      if (table == Table::kinds) take(nav.node_kinds, gi);
      else if (table == Table::names) take(nav.node_names, gi);
      else take(nav.node_qnames, gi);
    }
    return out;
  });
  first = built.get();
  kept = Kept{stamp(), std::move(built)};
  auto it = first->find(id);
  if (it == first->end()) return std::nullopt;
  return it->second;
}

std::optional<tarv_core::NodeKindId> GraphView::kind_of(NodeId id) const {
  const std::optional<uint32_t> gi = first_holding(Table::kinds, id);
  if (!gi) return std::nullopt;
  return g_->repos[*gi].nav.node_kinds.find(id)->second;
}

std::optional<tarv_core::NodeKindId> GraphView::kind_of_met_in(size_t graph, NodeId id) const {
  constexpr size_t kAskBefore = 4;
  if (graph > kAskBefore || graph >= g_->repos.size()) return kind_of(id);
  for (size_t gi = 0; gi <= graph; ++gi)
    if (auto k = kind_in(gi, id)) return k;
  return kind_of(id);
}

std::optional<std::string_view> GraphView::name_of(NodeId id) const {
  const std::optional<uint32_t> gi = first_holding(Table::names, id);
  if (!gi) return std::nullopt;
  return std::string_view(g_->repos[*gi].nav.node_names.find(id).text());
}

std::optional<std::string_view> GraphView::qname_of(NodeId id) const {
  const std::optional<uint32_t> gi = first_holding(Table::qnames, id);
  if (!gi) return std::nullopt;
  return std::string_view(g_->repos[*gi].nav.node_qnames.find(id).text());
}

std::optional<std::string_view> GraphsView::name_in(size_t graph, NodeId id) const {
  return text_in((*repos_)[graph].nav.node_names, id);
}

std::optional<std::string_view> GraphsView::qname_in(size_t graph, NodeId id) const {
  return text_in((*repos_)[graph].nav.node_qnames, id);
}

std::optional<NodeId> GraphsView::parent_in(size_t graph, NodeId id) const {
  const auto& parents = (*repos_)[graph].nav.parents;
  auto it = parents.find(id);
  if (it == parents.end()) return std::nullopt;
  return it->second;
}

std::vector<GraphView::NodeBlock> GraphView::node_blocks(size_t size) const {
  std::vector<NodeBlock> out;
  for (uint32_t gi = 0; gi < g_->repos.size(); ++gi) {
    const size_t n = g_->repos[gi].nodes.size();
    for (size_t at = 0; at < n; at += size) out.push_back(NodeBlock{gi, at, std::min(at + size, n)});
  }
  return out;
}

std::vector<std::span<const Edge>> edge_blocks_of(std::span<const Edge> list, size_t size) {
  std::vector<std::span<const Edge>> out;
  for (size_t at = 0; at < list.size(); at += size) out.push_back(list.subspan(at, std::min(size, list.size() - at)));
  return out;
}

std::vector<std::span<const Edge>> GraphView::edge_blocks(size_t size) const {
  std::vector<std::span<const Edge>> out;
  auto add = [&](std::span<const Edge> list) {
    const std::vector<std::span<const Edge>> blocks = edge_blocks_of(list, size);
    out.insert(out.end(), blocks.begin(), blocks.end());
  };
  for (const auto& r : g_->repos) add(r.edges);
  add(g_->cross_edges);
  return out;
}

std::optional<NodeRef> GraphView::node(NodeId id) const {
  const auto& repos = g_->repos;
  const Rows* rows = static_cast<const Rows*>(current(rows_));
  if (!rows) {
    std::shared_ptr<const Rows> built = rows_of(*g_);
    rows = built.get();
    rows_ = Kept{stamp(), std::move(built)};
  }
  auto it = rows->find(id);
  if (it == rows->end()) return std::nullopt;
  const auto& g = repos[it->second.first];
  return NodeRef(g, g.nodes[it->second.second], it->second.first);
}

resolvers::http::HttpRouteMatcher GraphView::route_matcher() const {
  return resolvers::http::HttpRouteMatcher(*this);
}

bool GraphView::has_routes() const {
  resolvers::http::HttpMatchStats scratch;
  return !resolvers::http::build_route_index(*this, {}, nullptr, scratch).by_path.empty();
}

void GraphWriter::append_cross_edges(std::vector<Edge> edges) {
  if (g_->cross_edges.empty()) {
    g_->cross_edges = std::move(edges);
    return;
  }
  g_->cross_edges.insert(g_->cross_edges.end(), std::make_move_iterator(edges.begin()),
                         std::make_move_iterator(edges.end()));
}

void GraphWriter::set_confidence(const NodeRef& node, tarv_core::Confidence to) {
  g_->repos[node.graph()].nodes[node.row()].confidence = to;
}

void GraphWriter::append_cell(const NodeRef& node, tarv_core::Cell cell) {
  g_->repos[node.graph()].nodes[node.row()].cells.push_back(std::move(cell));
}

void GraphWriter::put_cell(const NodeRef& node, tarv_core::CellTypeId type, tarv_core::CellPayload payload) {
  auto& cells = g_->repos[node.graph()].nodes[node.row()].cells;
  for (tarv_core::Cell& c : cells)
    if (c.cell_type == type) {
      c.payload = std::move(payload);
      return;
    }
  cells.push_back(tarv_core::Cell{type, std::move(payload)});
}

void GraphWriter::erase_cell(const NodeRef& node, tarv_core::CellTypeId type) {
  auto& cells = g_->repos[node.graph()].nodes[node.row()].cells;
  auto it = std::find_if(cells.begin(), cells.end(), [&](const tarv_core::Cell& c) { return c.cell_type == type; });
  if (it != cells.end()) cells.erase(it);
}

void GraphWriter::log_undo(std::span<const std::pair<NodeId, tarv_core::Confidence>> entries) {
  auto& log = g_->pass_undo;
  log.insert(log.end(), entries.begin(), entries.end());
  if (log.size() < 2) return;
  std::stable_sort(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  log.erase(std::unique(log.begin(), log.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            log.end());
}

MergedGraph subset_of(const MergedGraph& graph, std::span<const NodeId> ids) {
  const absl::flat_hash_set<NodeId> keep(ids.begin(), ids.end());
  size_t total = 0;
  for (const auto& r : graph.repos) total += r.nodes.size();
  // Many ids, or a graph that lists an id twice (the row index holds its
  // first record only): every record is read.
  if (keep.size() * 8 > total) return graph.subset(ids);
  const std::shared_ptr<const Rows> rows = rows_of(graph);
  if (rows->size() != total) return graph.subset(ids);
  std::vector<NodeId> distinct(keep.begin(), keep.end());
  std::sort(distinct.begin(), distinct.end());
  auto kept = [&](NodeId id) { return keep.contains(id); };

  MergedGraph out;
  out.repos.resize(graph.repos.size());
  std::vector<std::vector<uint32_t>> node_rows(graph.repos.size());
  for (NodeId id : distinct)
    if (auto it = rows->find(id); it != rows->end()) node_rows[it->second.first].push_back(it->second.second);
  // The edges between kept nodes, by the list that holds them and their
  // place in it; read whole when the graph has no by-source index yet.
  std::vector<std::vector<size_t>> edge_at(graph.repos.size() + 1);
  if (auto by_source = graph.derived().ready<edge_index::EdgesBySource>("graph:edges-by-source", graph.shape())) {
    for (NodeId id : distinct)
      for (const Edge* e : by_source->from(id)) {
        if (!kept(e->to)) continue;
        size_t list = graph.repos.size();
        for (size_t gi = 0; gi < graph.repos.size(); ++gi) {
          const auto& edges = graph.repos[gi].edges;
          const std::less<const Edge*> before;
          if (!edges.empty() && !before(e, edges.data()) && before(e, edges.data() + edges.size())) {
            list = gi;
            break;
          }
        }
        const Edge* base = list < graph.repos.size() ? graph.repos[list].edges.data() : graph.cross_edges.data();
        edge_at[list].push_back(static_cast<size_t>(e - base));
      }
  } else {
    auto scan = [&](const std::vector<Edge>& edges, std::vector<size_t>& at) {
      for (size_t i = 0; i < edges.size(); ++i)
        if (kept(edges[i].from) && kept(edges[i].to)) at.push_back(i);
    };
    for (size_t gi = 0; gi < graph.repos.size(); ++gi) scan(graph.repos[gi].edges, edge_at[gi]);
    scan(graph.cross_edges, edge_at.back());
  }
  for (auto& at : edge_at) std::sort(at.begin(), at.end());

  for (size_t gi = 0; gi < graph.repos.size(); ++gi) {
    const types::RepoGraph& r = graph.repos[gi];
    types::RepoGraph& s = out.repos[gi];
    s.repo = r.repo;
    std::sort(node_rows[gi].begin(), node_rows[gi].end());
    for (uint32_t row : node_rows[gi]) s.nodes.push_back(r.nodes[row]);
    for (size_t i : edge_at[gi]) s.edges.push_back(r.edges[i]);
    const auto& nav = r.nav;
    for (NodeId id : distinct) {
      if (auto it = nav.node_names.find(id); it != nav.node_names.end()) s.nav.node_names.emplace(id, it.text());
      if (auto it = nav.node_qnames.find(id); it != nav.node_qnames.end()) s.nav.node_qnames.emplace(id, it.text());
      if (auto it = nav.node_kinds.find(id); it != nav.node_kinds.end()) s.nav.node_kinds.emplace(id, it->second);
      if (auto it = nav.parents.find(id); it != nav.parents.end() && kept(it->second)) s.nav.parents.emplace(id, it->second);
      if (auto it = nav.children.find(id); it != nav.children.end()) {
        std::vector<NodeId> members;
        for (NodeId c : it->second)
          if (kept(c)) members.push_back(c);
        if (!members.empty()) s.nav.children.emplace(id, std::move(members));
      }
    }
  }
  for (size_t i : edge_at.back()) out.cross_edges.push_back(graph.cross_edges[i]);
  return out;
}

}  // namespace tarv_graph::view
