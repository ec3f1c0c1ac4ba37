#include "graph/src/roles.h"

#include <algorithm>
#include <bitset>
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

// A filter over a few node ids, small enough to stay in cache: a clear bit
// means the id is surely not among them, so the scans over every node and
// every edge hash only the few ids that may be.
class IdFilter {
 public:
  void add(NodeId id) { bits_.set(slot(id)); }
  bool maybe(NodeId id) const { return bits_.test(slot(id)); }

 private:
  static constexpr int kBits = 16;
  static size_t slot(NodeId id) { return static_cast<size_t>((id.value * 0x9E3779B97F4A7C15ull) >> (64 - kBits)); }
  std::bitset<size_t{1} << kBits> bits_;
};

// A fold target's rank and node position; `kNone` for a qname no
// declaration has.
using Target = std::pair<int, size_t>;
constexpr Target kNone{std::numeric_limits<int>::max(), std::numeric_limits<size_t>::max()};

std::optional<NodeKindId> kind_of(const types::RepoGraph& graph, NodeId id) {
  auto it = graph.nav.node_kinds.find(id);
  if (it == graph.nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

// A qname's place in a filter of `kPrints` bits, from its length and its
// last two bytes.
constexpr size_t kPrints = size_t{1} << 16;
size_t print_of(std::string_view qname) {
  uint32_t key = static_cast<uint32_t>(qname.size()) * 0x9E3779B1u;
  if (!qname.empty()) key ^= static_cast<uint8_t>(qname.back()) * 0x85EBCA77u;
  if (qname.size() > 1) key ^= static_cast<uint8_t>(qname[qname.size() - 2]) * 0xC2B2AE3Du;
  key ^= key >> 15;
  key *= 0x2C1B3C6Du;
  return (key >> 16) & (kPrints - 1);
}

// The overlays in node order, and the best declaration for each qname they
// carry.
struct Found {
  std::vector<std::pair<size_t, NodeKindId>> overlays;  // node position, role kind
  absl::flat_hash_map<std::string_view, Target> best;
};

// Overlays are few: the kind and qname tables are walked once for the ids
// that matter, and a pass over the nodes finds where those ids stand. Empty
// when the graph holds no overlay.
Found find_overlays(const types::RepoGraph& graph) {
  Found found;
  const auto& nav = graph.nav;
  absl::flat_hash_set<NodeId> role_ids;
  IdFilter wanted;  // the overlays and the declarations that share their qnames
  for (const auto& [id, kind] : nav.node_kinds)
    if (is_role_kind(kind)) {
      role_ids.insert(id);
      wanted.add(id);
    }
  if (role_ids.empty()) return found;
  // The lengths of the overlays' qnames, and a filter of their lengths and
  // last bytes: most declarations' qnames fail one of the two, and are
  // passed over without hashing them.
  std::vector<bool> best_lengths;
  std::vector<bool> best_prints(kPrints, false);
  for (NodeId id : role_ids) {
    auto q = nav.node_qnames.find(id);
    if (q == nav.node_qnames.end()) continue;
    found.best.try_emplace(q.text(), kNone);
    if (best_lengths.size() <= q.text().size()) best_lengths.resize(q.text().size() + 1, false);
    best_lengths[q.text().size()] = true;
    best_prints[print_of(q.text())] = true;
  }
  // Declarations that share an overlay's qname, with their rank. The
  // qnames of a fitting length are read far apart in memory: they are
  // gathered first, then compared on the pool, each read asked for ahead.
  std::vector<std::pair<NodeId, std::string_view>> fitting;
  fitting.reserve(nav.node_qnames.size());
  for (const auto& [id, qname] : nav.node_qnames) {
    const size_t len = qname.size();
    if (len < best_lengths.size() && best_lengths[len]) fitting.emplace_back(id, qname);
  }
  constexpr size_t kAhead = 16;
  // The filter reads a qname's last bytes first.
  auto ask_tail = [](std::string_view q) { __builtin_prefetch(q.data() + (q.empty() ? 0 : q.size() - 1)); };
  const size_t fit_chunks = (fitting.size() + kGrain - 1) / kGrain;
  std::vector<std::vector<size_t>> hits(fit_chunks);
  build::tasks::for_chunks(fit_chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      const size_t begin = c * kGrain, end = std::min(fitting.size(), (c + 1) * kGrain);
      for (size_t i = begin; i < std::min(end, begin + kAhead); ++i) ask_tail(fitting[i].second);
      for (size_t i = begin; i < end; ++i) {
        if (i + kAhead < end) ask_tail(fitting[i + kAhead].second);
        const std::string_view qname = fitting[i].second;
        if (best_prints[print_of(qname)] && found.best.contains(qname)) hits[c].push_back(i);
      }
    }
  });
  absl::flat_hash_map<NodeId, std::pair<std::string_view, int>> declared;
  for (const auto& chunk : hits)
    for (size_t i : chunk) {
      auto k = kind_of(graph, fitting[i].first);
      if (!k) continue;
      if (auto rank = target_rank(*k)) {
        declared.try_emplace(fitting[i].first, fitting[i].second, *rank);
        wanted.add(fitting[i].first);
      }
    }
  // Where the overlays and those declarations stand, each chunk's share in
  // node order, joined in chunk order.
  const size_t chunks = (graph.nodes.size() + kGrain - 1) / kGrain;
  std::vector<std::vector<size_t>> at(chunks);
  build::tasks::for_chunks(chunks, 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c) {
      const size_t end = std::min(graph.nodes.size(), (c + 1) * kGrain);
      for (size_t i = c * kGrain; i < end; ++i) {
        const NodeId id = graph.nodes[i].id;
        if (wanted.maybe(id) && (role_ids.contains(id) || declared.contains(id))) at[c].push_back(i);
      }
    }
  });
  // In node order a later declaration wins only with a lower rank.
  for (const auto& chunk : at)
    for (size_t i : chunk) {
      const NodeId id = graph.nodes[i].id;
      if (auto d = declared.find(id); d != declared.end()) {
        auto& b = found.best.find(d->second.first)->second;
        if (d->second.second < b.first) b = {d->second.second, i};
      } else {
        found.overlays.emplace_back(i, *kind_of(graph, id));
      }
    }
  return found;
}

// The overlays to fold and what their targets gain from them.
struct FoldPlan {
  absl::flat_hash_map<NodeId, NodeId> fold;  // overlay -> target
  IdFilter folded;                            // the keys of `fold`
  IdFilter targets;                           // the keys of `new_roles`
  std::vector<NodeId> overlay_order;          // the folded overlays, in node order
  std::vector<NodeId> target_order;
  absl::flat_hash_map<NodeId, std::vector<NodeKindId>> new_roles;
  absl::flat_hash_map<NodeId, std::vector<Cell>> copied;

  bool folds(NodeId id) const { return folded.maybe(id) && fold.contains(id); }
  NodeId map_id(NodeId id) const {
    if (!folded.maybe(id)) return id;
    auto it = fold.find(id);
    return it == fold.end() ? id : it->second;
  }
};

FoldPlan plan_fold(const types::RepoGraph& graph, const Found& found, RoleFoldStats& stats) {
  FoldPlan plan;
  for (const auto& [i, kind] : found.overlays) {
    const auto& node = graph.nodes[i];
    auto q = graph.nav.node_qnames.find(node.id);
    const Target* hit = nullptr;
    if (q != graph.nav.node_qnames.end()) {
      auto b = found.best.find(q.text());
      if (b != found.best.end() && b->second != kNone) hit = &b->second;
    }
    if (!hit) {
      ++stats.standalone;
      continue;
    }
    NodeId target = graph.nodes[hit->second].id;
    if (plan.fold.contains(node.id)) continue;  // one record per id; defensive
    ++stats.folded[role_slot(kind)];
    plan.fold.emplace(node.id, target);
    plan.folded.add(node.id);
    plan.targets.add(target);
    plan.overlay_order.push_back(node.id);
    if (!plan.new_roles.contains(target)) plan.target_order.push_back(target);
    plan.new_roles[target].push_back(kind);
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
  IdFilter moved_from;  // the sources of both sets
  for (const auto& chunk : moved_at)
    for (size_t i : chunk) {
      const auto& e = graph.edges[i];
      moved_candidates.insert({e.from, e.to, e.category});
      if (e.category == ec::CONTAINS) moved_contains.insert({e.from, e.to});
      moved_from.add(e.from);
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
        if (!moved_from.maybe(e.from)) continue;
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
  for (NodeId overlay : plan.overlay_order) {
    auto ch = nav.children.find(overlay);
    if (ch == nav.children.end()) continue;
    std::vector<NodeId> kids = std::move(ch->second);
    nav.children.erase(ch);
    NodeId target = fold.find(overlay)->second;
    for (NodeId kid : kids) {
      if (kid == target || plan.folds(kid)) continue;
      auto p = nav.parents.find(kid);
      if (p != nav.parents.end() && p->second == overlay) p->second = target;
      auto& list = nav.children[target];
      if (std::find(list.begin(), list.end(), kid) == list.end()) list.push_back(kid);
    }
  }
  // Every child list drops the overlays, each on its own on the pool; the
  // lists left empty go after, in table order.
  std::vector<std::pair<NodeId, std::vector<NodeId>*>> lists;
  lists.reserve(nav.children.size());
  for (auto& [parent, list] : nav.children) lists.emplace_back(parent, &list);
  std::vector<uint8_t> emptied(lists.size(), 0);
  build::tasks::for_chunks(lists.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      auto& list = *lists[i].second;
      const size_t before = list.size();
      std::erase_if(list, [&](NodeId id) { return plan.folds(id); });
      emptied[i] = before != 0 && list.empty();
    }
  });
  for (size_t i = 0; i < lists.size(); ++i)
    if (emptied[i]) nav.children.erase(lists[i].first);
}

// Gives each target, at its first position, one ROLE cell with its own roles
// and its overlays', and the overlays' other cells it lacks.
void give_roles(types::RepoGraph& graph, FoldPlan& plan) {
  absl::flat_hash_map<NodeId, size_t> pos;
  pos.reserve(plan.new_roles.size());
  for (size_t i = 0; i < graph.nodes.size(); ++i)
    if (plan.targets.maybe(graph.nodes[i].id) && plan.new_roles.contains(graph.nodes[i].id)) pos.try_emplace(graph.nodes[i].id, i);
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
                                 tarv_code_domain::SiteList& sites, std::vector<tarv_code_domain::UnresolvedRef>& refs) {
  RoleFoldStats stats;
  const Found found = find_overlays(graph);
  if (found.overlays.empty()) return stats;
  FoldPlan plan = plan_fold(graph, found, stats);
  if (plan.fold.empty()) return stats;
  repoint_edges(graph, plan);
  build::tasks::for_chunks(calls.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) calls[i].from = plan.map_id(calls[i].from);
  });
  build::tasks::for_chunks(sites.block_count(), 1, [&](size_t begin, size_t end) {
    for (size_t b = begin; b < end; ++b)
      for (NodeId& from : sites.callers(b)) from = plan.map_id(from);
  });
  build::tasks::for_chunks(refs.size(), kGrain, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      refs[i].from = plan.map_id(refs[i].from);
      refs[i].from_module = plan.map_id(refs[i].from_module);
    }
  });
  move_nav(graph, plan);
  std::erase_if(graph.nodes, [&](const tarv_core::Node& n) { return plan.folds(n.id); });
  give_roles(graph, plan);
  return stats;
}

}  // namespace tarv_graph::roles
