#include "graph/src/roles.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/role.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/build_tasks.h"

namespace tarv_graph::roles {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Cell;
using tarv_core::NodeId;

// Fold targets and their preference (lower wins); none for other kinds.
std::optional<int> target_rank(NodeKindId kind) {
  switch (kind.value) {
    case nk::CLASS.value: return 0;
    case nk::STRUCT.value: return 1;
    case nk::FUNCTION.value: return 2;
    case nk::INTERFACE.value: return 3;
    case nk::ENUM.value: return 4;
    case nk::METHOD.value: return 5;
    case nk::PACKAGE.value: return 6;
    default: return std::nullopt;
  }
}

size_t role_slot(NodeKindId kind) { return static_cast<size_t>(kind.value - kRoleKinds[0].value); }

struct EdgeKey {
  NodeId from, to;
  tarv_core::EdgeCategoryId category;
  friend bool operator==(const EdgeKey&, const EdgeKey&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const EdgeKey& k) {
    return H::combine(std::move(h), k.from, k.to, k.category);
  }
};

}  // namespace

bool is_role_kind(NodeKindId kind) { return kind >= kRoleKinds.front() && kind <= kRoleKinds.back(); }

bool RoleFoldStats::any() const {
  if (standalone != 0) return true;
  return std::any_of(folded.begin(), folded.end(), [](uint64_t n) { return n != 0; });
}

std::string RoleFoldStats::marker() const {
  uint64_t total = 0;
  std::string parts;
  for (size_t i = 0; i < kRoleKinds.size(); ++i) {
    total += folded[i];
    if (i) parts += ' ';
    parts += fmt::format("{}={}", nk::name(kRoleKinds[i]), folded[i]);
  }
  return fmt::format("[roles] folded {} overlays into declarations ({}) standalone={}", total, parts, standalone);
}

std::vector<NodeKindId> roles_in(bool known, NodeKindId kind, std::span<const Cell> cells) {
  std::vector<NodeKindId> out;
  if (known && is_role_kind(kind)) out.push_back(kind);
  for (const Cell& c : cells) {
    if (auto roles = tarv_code_domain::cells::read<tarv_code_domain::cells::Roles>(c))
      out.insert(out.end(), roles->kinds.begin(), roles->kinds.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Cell role_cell(std::vector<NodeKindId> kinds) {
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Roles{std::move(kinds)});
}

namespace {

// The scans over every node and every edge run in chunks on the pool; each
// chunk writes only its own slots, or keeps its own findings, which are
// joined in chunk order.
constexpr size_t kGrain = 16384;

// A fold target's rank and node position; `kNone` for a qname no
// declaration has.
using Target = std::pair<int, size_t>;
constexpr Target kNone{std::numeric_limits<int>::max(), std::numeric_limits<size_t>::max()};
using Kinds = std::vector<std::optional<NodeKindId>>;

std::optional<NodeKindId> kind_of(const types::RepoGraph& graph, NodeId id) {
  auto it = graph.nav.node_kinds.find(id);
  if (it == graph.nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

// Each node's kind, read once: the scans share it, and no kind changes
// before the fold.
Kinds node_kinds(const types::RepoGraph& graph) {
  Kinds kind_at(graph.nodes.size());
  build::tasks::for_chunks(graph.nodes.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) kind_at[i] = kind_of(graph, graph.nodes[i].id);
  });
  return kind_at;
}

// Fills `best` with qname -> best declaration, for the qnames that overlays
// carry; false when the graph holds no overlay.
bool best_targets(const types::RepoGraph& graph, const Kinds& kind_at,
                  absl::flat_hash_map<std::string_view, Target>& best) {
  const auto& nav = graph.nav;
  // The lengths of those qnames: most declarations' qnames are of another
  // length, and are passed over without hashing them.
  std::vector<bool> best_lengths;
  bool any_role = false;
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& k = kind_at[i];
    if (!k || !is_role_kind(*k)) continue;
    any_role = true;
    if (auto q = nav.node_qnames.find(graph.nodes[i].id); q != nav.node_qnames.end()) {
      best.try_emplace(q->second, kNone);
      if (best_lengths.size() <= q->second.size()) best_lengths.resize(q->second.size() + 1, false);
      best_lengths[q->second.size()] = true;
    }
  }
  if (!any_role) return false;
  // Each chunk finds its own best declaration per qname; the chunks are then
  // taken in node order, so a later declaration wins only with a lower
  // rank, as in one pass over the nodes.
  struct Candidate {
    std::string_view qname;
    int rank;
    size_t at;
  };
  const size_t node_chunks = (graph.nodes.size() + kGrain - 1) / kGrain;
  std::vector<std::vector<Candidate>> found(node_chunks);
  build::tasks::for_chunks(node_chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      absl::flat_hash_map<std::string_view, size_t> mine;  // qname -> slot in found[c]
      const size_t end = std::min(graph.nodes.size(), (c + 1) * kGrain);
      for (size_t i = c * kGrain; i < end; ++i) {
        const auto& k = kind_at[i];
        if (!k) continue;
        auto rank = target_rank(*k);
        if (!rank) continue;
        auto q = nav.node_qnames.find(graph.nodes[i].id);
        if (q == nav.node_qnames.end()) continue;
        const size_t len = q->second.size();
        if (len >= best_lengths.size() || !best_lengths[len]) continue;
        if (!best.contains(q->second)) continue;
        auto [slot, fresh] = mine.try_emplace(q->second, found[c].size());
        if (fresh) found[c].push_back({q->second, *rank, i});
        else if (*rank < found[c][slot->second].rank) found[c][slot->second] = {q->second, *rank, i};
      }
    }
  });
  for (const auto& chunk : found)
    for (const Candidate& cand : chunk) {
      auto it = best.find(cand.qname);
      if (cand.rank < it->second.first) it->second = {cand.rank, cand.at};
    }
  return true;
}

// The overlays to fold and what their targets gain from them.
struct FoldPlan {
  absl::flat_hash_map<NodeId, NodeId> fold;  // overlay -> target
  std::vector<NodeId> target_order;
  absl::flat_hash_map<NodeId, std::vector<NodeKindId>> new_roles;
  absl::flat_hash_map<NodeId, std::vector<Cell>> copied;

  NodeId map_id(NodeId id) const {
    auto it = fold.find(id);
    return it == fold.end() ? id : it->second;
  }
};

FoldPlan plan_fold(const types::RepoGraph& graph, const Kinds& kind_at,
                   const absl::flat_hash_map<std::string_view, Target>& best, RoleFoldStats& stats) {
  FoldPlan plan;
  for (size_t i = 0; i < graph.nodes.size(); ++i) {
    const auto& node = graph.nodes[i];
    const auto& k = kind_at[i];
    if (!k || !is_role_kind(*k)) continue;
    auto q = graph.nav.node_qnames.find(node.id);
    const Target* hit = nullptr;
    if (q != graph.nav.node_qnames.end()) {
      auto b = best.find(q->second);
      if (b != best.end() && b->second != kNone) hit = &b->second;
    }
    if (!hit) {
      ++stats.standalone;
      continue;
    }
    NodeId target = graph.nodes[hit->second].id;
    if (plan.fold.contains(node.id)) continue;  // one record per id; defensive
    ++stats.folded[role_slot(*k)];
    plan.fold.emplace(node.id, target);
    if (!plan.new_roles.contains(target)) plan.target_order.push_back(target);
    plan.new_roles[target].push_back(*k);
    auto& cells = plan.copied[target];
    for (const Cell& c : node.cells)
      if (c.cell_type != ct::ROLE) cells.push_back(c);
  }
  return plan;
}

// Re-points the edges, then drops the ones folding made redundant. Only the
// moved edges' keys are looked up, so only those are collected.
void repoint_edges(types::RepoGraph& graph, const FoldPlan& plan) {
  const size_t edge_chunks = (graph.edges.size() + kGrain - 1) / kGrain;
  std::vector<uint8_t> moved(graph.edges.size(), 0);
  std::vector<std::vector<size_t>> moved_at(edge_chunks);
  build::tasks::for_chunks(edge_chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      const size_t end = std::min(graph.edges.size(), (c + 1) * kGrain);
      for (size_t i = c * kGrain; i < end; ++i) {
        auto& e = graph.edges[i];
        NodeId f = plan.map_id(e.from), t = plan.map_id(e.to);
        if (f == e.from && t == e.to) continue;
        moved[i] = 1;
        e.from = f;
        e.to = t;
        moved_at[c].push_back(i);
      }
    }
  });
  absl::flat_hash_set<EdgeKey> moved_candidates;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> moved_contains;
  for (const auto& chunk : moved_at)
    for (size_t i : chunk) {
      const auto& e = graph.edges[i];
      moved_candidates.insert({e.from, e.to, e.category});
      if (e.category == ec::CONTAINS) moved_contains.insert({e.from, e.to});
    }
  moved_at.clear();
  // Both findings are sets: the chunks' shares are joined in any order.
  struct Unmoved {
    absl::flat_hash_set<EdgeKey> keys;
    absl::flat_hash_set<std::pair<NodeId, NodeId>> defines;
  };
  std::vector<Unmoved> unmoved(edge_chunks);
  build::tasks::for_chunks(edge_chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      const size_t end = std::min(graph.edges.size(), (c + 1) * kGrain);
      for (size_t i = c * kGrain; i < end; ++i) {
        const auto& e = graph.edges[i];
        if (!moved[i] && moved_candidates.contains(EdgeKey{e.from, e.to, e.category}))
          unmoved[c].keys.insert({e.from, e.to, e.category});
        if (e.category == ec::DEFINES && moved_contains.contains({e.from, e.to}))
          unmoved[c].defines.insert({e.from, e.to});
      }
    }
  });
  absl::flat_hash_set<EdgeKey> unmoved_keys;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> defines;
  for (auto& u : unmoved) {
    unmoved_keys.insert(u.keys.begin(), u.keys.end());
    defines.insert(u.defines.begin(), u.defines.end());
  }
  unmoved.clear();
  absl::flat_hash_set<EdgeKey> moved_keys;
  size_t out = 0;
  for (size_t i = 0; i < graph.edges.size(); ++i) {
    auto& e = graph.edges[i];
    bool keep = true;
    if (moved[i]) {
      EdgeKey key{e.from, e.to, e.category};
      if (e.from == e.to) keep = false;
      else if (e.category == ec::CONTAINS && defines.contains({e.from, e.to})) keep = false;
      else if (unmoved_keys.contains(key)) keep = false;
      else if (!moved_keys.insert(key).second) keep = false;
    }
    if (!keep) continue;
    if (out != i) graph.edges[out] = std::move(e);
    ++out;
  }
  graph.edges.resize(out);
}

// Navigation tables: the overlays' entries go, their children move to the
// targets.
void move_nav(types::RepoGraph& graph, const FoldPlan& plan) {
  auto& nav = graph.nav;
  const auto& fold = plan.fold;
  for (const auto& [overlay, target] : fold) {
    nav.node_names.erase(overlay);
    nav.node_qnames.erase(overlay);
    nav.node_kinds.erase(overlay);
    nav.parents.erase(overlay);
  }
  // Overlays in node order so that moved children keep a fixed order.
  for (const auto& node : graph.nodes) {
    auto f = fold.find(node.id);
    if (f == fold.end()) continue;
    auto ch = nav.children.find(node.id);
    if (ch == nav.children.end()) continue;
    std::vector<NodeId> kids = std::move(ch->second);
    nav.children.erase(ch);
    NodeId target = f->second;
    for (NodeId kid : kids) {
      if (kid == target || fold.contains(kid)) continue;
      auto p = nav.parents.find(kid);
      if (p != nav.parents.end() && p->second == node.id) p->second = target;
      auto& list = nav.children[target];
      if (std::find(list.begin(), list.end(), kid) == list.end()) list.push_back(kid);
    }
  }
  for (auto it = nav.children.begin(); it != nav.children.end();) {
    auto& list = it->second;
    size_t before = list.size();
    std::erase_if(list, [&](NodeId id) { return fold.contains(id); });
    if (before != 0 && list.empty()) nav.children.erase(it++);
    else ++it;
  }
}

// Gives each target, at its first position, one ROLE cell with its own roles
// and its overlays', and the overlays' other cells it lacks.
void give_roles(types::RepoGraph& graph, FoldPlan& plan) {
  absl::flat_hash_map<NodeId, size_t> pos;
  pos.reserve(plan.new_roles.size());
  for (size_t i = 0; i < graph.nodes.size(); ++i)
    if (plan.new_roles.contains(graph.nodes[i].id)) pos.try_emplace(graph.nodes[i].id, i);
  for (NodeId target : plan.target_order) {
    auto p = pos.find(target);
    if (p == pos.end()) continue;
    auto& cells = graph.nodes[p->second].cells;
    auto k = kind_of(graph, target);
    std::vector<NodeKindId> kinds = roles_in(k.has_value(), k.value_or(0), cells);
    const auto& extra = plan.new_roles[target];
    kinds.insert(kinds.end(), extra.begin(), extra.end());
    Cell role = role_cell(std::move(kinds));
    auto first = std::find_if(cells.begin(), cells.end(), [](const Cell& c) { return c.cell_type == ct::ROLE; });
    if (first == cells.end()) {
      cells.push_back(std::move(role));
    } else {
      *first = std::move(role);
      size_t keep_at = static_cast<size_t>(first - cells.begin());
      size_t w = keep_at + 1;
      for (size_t i = keep_at + 1; i < cells.size(); ++i) {
        if (cells[i].cell_type == ct::ROLE) continue;
        if (w != i) cells[w] = std::move(cells[i]);
        ++w;
      }
      cells.resize(w);
    }
    for (Cell& c : plan.copied[target]) {
      if (std::find(cells.begin(), cells.end(), c) == cells.end()) cells.push_back(std::move(c));
    }
  }
}

}  // namespace

RoleFoldStats fold_role_overlays(types::RepoGraph& graph, std::vector<tarv_code_domain::CallSite>& calls,
                                 std::vector<tarv_code_domain::UnresolvedRef>& refs) {
  RoleFoldStats stats;
  const Kinds kind_at = node_kinds(graph);
  absl::flat_hash_map<std::string_view, Target> best;
  if (!best_targets(graph, kind_at, best)) return stats;
  FoldPlan plan = plan_fold(graph, kind_at, best, stats);
  if (plan.fold.empty()) return stats;
  repoint_edges(graph, plan);
  build::tasks::for_chunks(calls.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) calls[i].from = plan.map_id(calls[i].from);
  });
  build::tasks::for_chunks(refs.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      refs[i].from = plan.map_id(refs[i].from);
      refs[i].from_module = plan.map_id(refs[i].from_module);
    }
  });
  move_nav(graph, plan);
  std::erase_if(graph.nodes, [&](const tarv_core::Node& n) { return plan.fold.contains(n.id); });
  give_roles(graph, plan);
  return stats;
}

}  // namespace tarv_graph::roles
