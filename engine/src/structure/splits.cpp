#include "engine/src/structure/splits.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <variant>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/cut.h"
#include "activation/src/algo/cycles.h"
#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/scope.h"
#include "engine/src/structure/cycles.h"
#include "engine/src/structure/module_imports.h"
#include "graph/src/view.h"

namespace tarv_engine::splits {

using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
namespace algo = tarv_activation::algo;
namespace wg = tarv_activation::algo::community;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
using U128 = unsigned __int128;

namespace {

constexpr uint32_t kNoCommunity = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kNoUnit = std::numeric_limits<uint32_t>::max();
constexpr size_t kTopMembers = 10;
constexpr size_t kModules = 20;
constexpr size_t kWriters = 5;
constexpr size_t kSharedNames = 5;

const tarv_activation::profile::DomainTables& tables() { return tarv_activation::profile::code_tables(); }

bool is_data_store(std::optional<tarv_core::NodeKindId> k) {
  return k && (*k == nk::DATA_ENTITY || *k == nk::DATABASE || *k == nk::CACHE || *k == nk::BLOB_STORE ||
               *k == nk::SEARCH_INDEX);
}

struct Candidate {
  communities::ViewNode v;
  uint32_t community = 0;
};

struct MemberEdge {
  uint32_t a;
  uint32_t b;
  uint32_t w;
  const tarv_core::Edge* edge;
};

struct Members {
  std::vector<Candidate> list;
  std::vector<MemberEdge> edges;
};

// Keeps the flagged members, renumbered in order, and the edges between kept ones.
Members retain(Members in, const std::vector<bool>& keep) {
  Members out;
  std::vector<uint32_t> renumber(in.list.size(), kNoUnit);
  for (size_t i = 0; i < in.list.size(); ++i)
    if (keep[i]) {
      renumber[i] = static_cast<uint32_t>(out.list.size());
      out.list.push_back(std::move(in.list[i]));
    }
  for (const MemberEdge& e : in.edges)
    if (renumber[e.a] != kNoUnit && renumber[e.b] != kNoUnit)
      out.edges.push_back({renumber[e.a], renumber[e.b], e.w, e.edge});
  return out;
}

Members weighted(const MergedGraph& graph, std::vector<Candidate> candidates) {
  Members in;
  for (auto& c : candidates)
    if (!is_data_store(c.v.kind)) in.list.push_back(std::move(c));
  absl::flat_hash_map<NodeId, uint32_t> pos;
  for (uint32_t i = 0; i < in.list.size(); ++i) pos.try_emplace(in.list[i].v.id, i);
  std::vector<bool> marked(in.list.size(), false);
  for (const tarv_core::Edge& e : graph.all_edges()) {
    uint32_t w = tables().community_weight(e.category);
    if (w == 0) continue;
    auto f = pos.find(e.from);
    if (f == pos.end()) continue;
    auto t = pos.find(e.to);
    if (t == pos.end() || f->second == t->second) continue;
    in.edges.push_back({f->second, t->second, w, &e});
    marked[f->second] = marked[t->second] = true;
  }
  return retain(std::move(in), marked);
}

struct Quotient {
  Members members;
  std::vector<uint32_t> member_unit;
  std::vector<std::string> unit_names;
  std::vector<std::optional<std::string>> member_module;
};

std::string qname_in(const MergedGraph& graph, size_t repo, NodeId id) {
  return std::string(tarv_graph::view::GraphView(graph).qname_in(repo, id).value_or(std::string_view()));
}

std::string_view label_text(const arch::Labels& labels, tarv_core::RepoId r) {
  auto it = labels.find(r);
  return it == labels.end() ? std::string_view() : std::string_view(it->second);
}

// Attaches members without a unit to the unit of their heaviest placed
// neighbour, one wave of links at a time.
void attach(const Members& m, std::vector<uint32_t>& unit) {
  size_t n = m.list.size();
  std::vector<std::map<uint32_t, uint64_t>> nb(n);
  for (const MemberEdge& e : m.edges) {
    uint64_t& ab = nb[e.a][e.b];
    ab = wg::sat_add(ab, e.w);
    uint64_t& ba = nb[e.b][e.a];
    ba = wg::sat_add(ba, e.w);
  }
  std::vector<uint32_t> frontier;
  for (uint32_t i = 0; i < n; ++i)
    if (unit[i] != kNoUnit) frontier.push_back(i);
  while (!frontier.empty()) {
    std::set<uint32_t> cands;
    for (uint32_t f : frontier)
      for (const auto& [j, _] : nb[f])
        if (unit[j] == kNoUnit) cands.insert(j);
    std::vector<std::pair<uint32_t, uint32_t>> assigned;
    for (uint32_t c : cands) {
      std::optional<std::pair<uint64_t, uint32_t>> best;  // (weight, unit)
      for (const auto& [j, w] : nb[c]) {
        if (unit[j] == kNoUnit) continue;
        if (!best || w > best->first || (w == best->first && unit[j] < best->second)) best = {w, unit[j]};
      }
      if (best) assigned.emplace_back(c, best->second);
    }
    frontier.clear();
    for (const auto& [c, u] : assigned) {
      unit[c] = u;
      frontier.push_back(c);
    }
  }
}

// The module enclosing each member, and how many distinct modules that is:
// the unit count, known before any unit is named or any member attached.
struct ModuleScan {
  std::vector<std::optional<cycles::ModuleWalk::Found>> found;
  size_t distinct = 0;
};

ModuleScan scan_modules(const MergedGraph& graph, const Members& members) {
  cycles::ModuleWalk walk(graph);
  ModuleScan scan;
  scan.found.reserve(members.list.size());
  absl::flat_hash_set<NodeId> seen;
  for (const Candidate& c : members.list) {
    scan.found.push_back(walk(c.v.id));
    if (scan.found.back()) seen.insert(scan.found.back()->id);
  }
  scan.distinct = seen.size();
  return scan;
}

// The module unit count straight from the graph, without the candidates'
// rows or the members' edge lists: the nodes in scope (each id once, from
// its first repository graph) other than data stores, linked to another
// such node by a weighted edge, counted by distinct enclosing module. It
// equals `scan_modules(...).distinct` on the members `weighted` keeps, so a
// tree with too many units is told so before anything is gathered.
uint64_t module_unit_count(const MergedGraph& graph, const answers::Locator& locator,
                           const std::optional<answers::Scope>& scope_path) {
  const tarv_graph::view::GraphView view(graph);
  // Whether each id's first record is eligible, by its row; read on the
  // pool block by block.
  constexpr size_t kNodeBlock = 8192, kEdgeBlock = 32768;
  std::vector<std::vector<uint8_t>> eligible(view.graph_count());
  for (size_t gi = 0; gi < eligible.size(); ++gi) eligible[gi].assign(view.nodes_of(gi).size(), 0);
  tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
    const tarv_graph::view::GraphView own(graph);  // its row index fetched for this block alone
    for (size_t row = b.first; row < b.end; ++row) {
      const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
      if (!own.is_first(n)) continue;
      if (is_data_store(n.kind())) continue;
      if (scope_path) {
        std::optional<std::string> file = locator.file_of(n.id());
        if (file && !answers::in_scope(locator, n.id(), *file, *scope_path)) continue;
      }
      eligible[b.graph][row] = 1;
    }
    return 0;
  });
  // The members: both ends of an edge that weighs, when both are eligible,
  // as the rows of their first records; then each member's module.
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> ends =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> edges) {
        const tarv_graph::view::GraphView own(graph);
        auto place = [&](NodeId id) -> std::optional<std::pair<uint32_t, uint32_t>> {
          const std::optional<tarv_graph::view::NodeRef> first = own.node(id);
          if (!first || !eligible[first->graph()][first->row()]) return std::nullopt;
          return std::make_pair(first->graph(), static_cast<uint32_t>(first->row()));
        };
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const tarv_core::Edge& e : edges) {
          if (e.from == e.to || tables().community_weight(e.category) == 0) continue;
          const auto from = place(e.from);
          if (!from) continue;
          const auto to = place(e.to);
          if (!to) continue;
          out.push_back(*from);
          out.push_back(*to);
        }
        return out;
      });
  std::vector<std::vector<uint8_t>> member(view.graph_count());
  for (size_t gi = 0; gi < member.size(); ++gi) member[gi].assign(view.nodes_of(gi).size(), 0);
  for (const auto& block : ends)
    for (const auto& [gi, row] : block) member[gi][row] = 1;
  const std::vector<std::vector<NodeId>> found =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        cycles::ModuleWalk walk(graph);  // its view's indexes fetched for this block alone
        std::vector<NodeId> out;
        for (size_t row = b.first; row < b.end; ++row)
          if (member[b.graph][row])
            if (auto m = walk(view.node_at(b.graph, row).id())) out.push_back(m->id);
        return out;
      });
  absl::flat_hash_set<NodeId> modules;
  for (const auto& block : found) modules.insert(block.begin(), block.end());
  return modules.size();
}

Quotient module_units(const MergedGraph& graph, const arch::Labels& labels, const answers::Locator& locator,
                      Members members, const ModuleScan& scan) {
  struct Module {
    std::string qname;
    std::optional<std::string> file;
    std::string label;
    NodeId id;
  };
  std::vector<Module> modules;
  const tarv_graph::view::GraphView view(graph);
  absl::flat_hash_map<NodeId, size_t> seen;
  std::vector<std::optional<NodeId>> module_of(members.list.size());
  for (size_t i = 0; i < members.list.size(); ++i) {
    const auto& found = scan.found[i];
    if (!found) continue;
    module_of[i] = found->id;
    if (seen.try_emplace(found->id, modules.size()).second)
      modules.push_back({qname_in(graph, found->repo, found->id), locator.file_of(found->id),
                         std::string(label_text(labels, view.repo_of(found->repo))), found->id});
  }
  std::stable_sort(modules.begin(), modules.end(), [](const Module& a, const Module& b) {
    return std::tie(a.qname, a.file, a.label, a.id) < std::tie(b.qname, b.file, b.label, b.id);
  });
  absl::flat_hash_map<NodeId, uint32_t> unit_of;
  Quotient q;
  for (uint32_t u = 0; u < modules.size(); ++u) {
    unit_of.emplace(modules[u].id, u);
    q.unit_names.push_back(modules[u].qname);
  }
  std::vector<uint32_t> unit(members.list.size(), kNoUnit);
  for (size_t i = 0; i < members.list.size(); ++i)
    if (module_of[i]) unit[i] = unit_of.at(*module_of[i]);
  attach(members, unit);
  std::vector<bool> keep(unit.size());
  for (size_t i = 0; i < unit.size(); ++i) keep[i] = unit[i] != kNoUnit;
  for (uint32_t u : unit)
    if (u != kNoUnit) q.member_unit.push_back(u);
  q.members = retain(std::move(members), keep);
  for (uint32_t u : q.member_unit) q.member_module.push_back(q.unit_names[u]);
  return q;
}

Quotient community_units(const MergedGraph& graph, Members members) {
  std::vector<bool> keep(members.list.size());
  for (size_t i = 0; i < keep.size(); ++i) keep[i] = members.list[i].community != kNoCommunity;
  Quotient q;
  q.members = retain(std::move(members), keep);
  cycles::ModuleWalk walk(graph);
  absl::flat_hash_map<uint32_t, uint32_t> unit_of;
  for (const Candidate& c : q.members.list) {
    auto [it, fresh] = unit_of.try_emplace(c.community, static_cast<uint32_t>(q.unit_names.size()));
    if (fresh) q.unit_names.push_back(c.v.qname);
    q.member_unit.push_back(it->second);
    auto found = walk(c.v.id);
    if (found)
      q.member_module.push_back(qname_in(graph, found->repo, found->id));
    else
      q.member_module.push_back(std::nullopt);
  }
  return q;
}

std::vector<std::string> weighted_mechanisms() {
  std::vector<std::pair<tarv_core::EdgeCategoryId, std::string>> cats;
  for (const auto& [c, w] : tables().community_weights)
    if (w != 0) cats.emplace_back(c, std::string(ec::name(c)));
  std::sort(cats.begin(), cats.end());
  std::vector<std::string> out;
  for (auto& [_, n] : cats) out.push_back(std::move(n));
  return out;
}

std::string trimmed(const std::optional<std::string>& s) {
  return s ? std::string(tarv_core::unicode::trim(*s)) : std::string();
}

SplitAnswer finish(SplitAnswer a, const SplitArgs& args) {
  tarv_core::diag::linef(
      "[splits] mode={} quotient={} units={} parts={} cut_weight={} global_min={} balanced={} cut_edges={} "
      "shared_writes={} part_cycles={} surface={}",
      a.mode, a.quotient, a.units, a.parts.size(), a.cut_weight, a.global_min_weight, a.balanced ? "true" : "false",
      a.cut_edges_total, a.shared_writes.size(), a.cycles.size(), args.surface.empty() ? "engine" : args.surface);
  return a;
}

SplitAnswer empty(const MergedGraph& graph, const SplitArgs& args, std::string mode, std::string quotient,
                  uint64_t units, const std::string& note) {
  SplitAnswer a;
  a.mode = std::move(mode);
  a.quotient = std::move(quotient);
  a.units = units;
  std::string query = "quotient=" + std::string(tarv_core::unicode::trim(args.quotient)) +
                      " parts=" + std::to_string(args.parts) + " min_share=" + communities::float_text(args.min_share) +
                      " seed=" + std::to_string(args.seed);
  if (args.scope) query += " scope=" + *args.scope;
  if (args.source) query += " source=" + trimmed(args.source);
  if (args.sink) query += " sink=" + trimmed(args.sink);
  a.absence = absence::build(graph, query, "no_match", note, weighted_mechanisms(), std::nullopt);
  absence::log(*a.absence, "splits");
  return finish(std::move(a), args);
}

uint64_t part_count(const std::vector<uint32_t>& part, const std::vector<uint64_t>& sizes) {
  uint64_t n = 0;
  for (uint32_t u : part) n += sizes[u];
  return n;
}

// One bisection of a part: the sides by local unit, and whether a balanced
// phase was taken.
std::pair<std::vector<bool>, bool> bisect(const wg::WeightedGraph& sub, const std::vector<uint64_t>& size,
                                          const algo::cut::MinCut& cut, double threshold) {
  uint32_t k = sub.node_count();
  uint64_t total = 0;
  for (uint64_t s : size) total += s;
  const algo::cut::PhaseCut* taken = nullptr;
  uint64_t taken_m = 0;
  for (const auto& phase : cut.phases) {
    uint64_t s = 0;
    for (uint32_t i : phase.members) s += size[i];
    uint64_t smaller = std::min(s, total - s);
    if (smaller == 0 || static_cast<double>(smaller) < threshold) continue;
    if (!taken) {
      taken = &phase;
      taken_m = smaller;
      continue;
    }
    U128 lhs = U128(phase.weight) * taken_m, rhs = U128(taken->weight) * smaller;
    if (lhs < rhs || (lhs == rhs && phase.weight < taken->weight)) {
      taken = &phase;
      taken_m = smaller;
    }
  }
  if (!taken) return {cut.side, false};
  std::vector<bool> marked(k, false);
  for (uint32_t i : taken->members) marked[i] = true;
  // Refinement by single-unit moves.
  std::vector<uint64_t> a(k, 0), b(k, 0);
  uint64_t cut_w = 0, marked_count = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (marked[i]) marked_count += size[i];
    for (const auto& e : sub.run(i)) {
      if (marked[e.neighbour])
        a[i] = wg::sat_add(a[i], e.weight);
      else
        b[i] = wg::sat_add(b[i], e.weight);
      if (i < e.neighbour && marked[i] != marked[e.neighbour]) cut_w = wg::sat_add(cut_w, e.weight);
    }
  }
  for (uint32_t round = 0; round < k; ++round) {
    uint64_t smaller = std::min(marked_count, total - marked_count);
    std::optional<std::tuple<uint64_t, uint64_t, uint32_t, uint64_t>> best;  // (new cut, new smaller, unit, new marked)
    for (uint32_t i = 0; i < k; ++i) {
      uint64_t new_cut, new_marked;
      if (marked[i]) {
        new_cut = wg::sat_add(wg::sat_sub(cut_w, b[i]), a[i]);
        new_marked = marked_count - size[i];
      } else {
        new_cut = wg::sat_add(wg::sat_sub(cut_w, a[i]), b[i]);
        new_marked = marked_count + size[i];
      }
      uint64_t new_smaller = std::min(new_marked, total - new_marked);
      if (new_smaller == 0 || static_cast<double>(new_smaller) < threshold) continue;
      if (!(U128(new_cut) * smaller < U128(new_smaller) * cut_w)) continue;
      if (best) {
        auto [bc, bs, bu, bm] = *best;
        U128 l = U128(new_cut) * bs, r = U128(bc) * new_smaller;
        if (l > r || (l == r && new_cut >= bc)) continue;
      }
      best = std::make_tuple(new_cut, new_smaller, i, new_marked);
    }
    if (!best) break;
    auto [nc, ns, u, nm] = *best;
    bool was = marked[u];
    marked[u] = !was;
    marked_count = nm;
    for (const auto& e : sub.run(u)) {
      uint32_t j = e.neighbour;
      if (j == u) continue;
      if (was) {
        a[j] = wg::sat_sub(a[j], e.weight);
        b[j] = wg::sat_add(b[j], e.weight);
      } else {
        b[j] = wg::sat_sub(b[j], e.weight);
        a[j] = wg::sat_add(a[j], e.weight);
      }
    }
    cut_w = nc;
  }
  return {marked, true};
}

std::string part_label_text(const std::vector<std::string_view>& parts, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += "::";
    out += parts[i];
  }
  return out;
}

}  // namespace

std::string label_of(const std::map<std::string, uint64_t>& counts) {
  if (counts.empty()) return "";
  std::vector<std::vector<std::string_view>> segs;
  for (const auto& [k, _] : counts) segs.push_back(communities::qname_segments(k));
  const auto& first = segs.front();
  size_t p = first.size();
  for (const auto& s : segs) {
    size_t k = 0;
    while (k < s.size() && k < first.size() && s[k] == first[k]) ++k;
    p = std::min(p, k);
  }
  if (p > 0) return part_label_text(first, p);
  std::map<std::string, uint64_t> heads;
  for (const auto& [k, n] : counts) {
    std::string head(communities::qname_segments(k).front());
    heads[head] = wg::sat_add(heads[head], n);
  }
  return communities::by_count(heads).front().first;
}

namespace {

CutEdge cut_edge(const Members& m, const std::vector<uint32_t>& part_of, const answers::Locator& locator,
                 const MemberEdge& e) {
  CutEdge c;
  c.from_qname = m.list[e.a].v.qname;
  c.to_qname = m.list[e.b].v.qname;
  c.category = std::string(ec::name(e.edge->category));
  c.from_part = part_of[e.a];
  c.to_part = part_of[e.b];
  c.weight = e.w;
  auto ev = tarv_code_domain::evidence::Evidence::of(*e.edge);
  if (ev && ev->file) {
    c.file = *ev->file;
    if (ev->line) c.line = static_cast<int64_t>(*ev->line) + 1;
    c.basis = std::string(tarv_code_domain::evidence::basis_name(ev->basis));
    return c;
  }
  answers::Located l = locator.locate(e.edge->from);
  c.file = l.file;
  c.line = l.line;
  if (l.file) c.basis = "from_node";
  return c;
}

std::vector<SharedWrite> shared_writes(const MergedGraph& graph, const Members& m, const std::vector<uint32_t>& part_of,
                                       const answers::Locator& locator) {
  struct Access {
    bool read = false, write = false, unknown = false;
  };
  struct Store {
    tarv_core::NodeKindId kind;
    std::map<uint32_t, Access> parts;
    std::set<std::tuple<uint32_t, std::string, uint32_t>> writers;
  };
  absl::flat_hash_map<NodeId, uint32_t> member;
  for (uint32_t i = 0; i < m.list.size(); ++i) member.try_emplace(m.list[i].v.id, i);
  absl::flat_hash_map<NodeId, std::optional<tarv_core::NodeKindId>> kinds;
  std::map<NodeId, Store> stores;
  const tarv_graph::view::GraphView view(graph);
  for (const tarv_core::Edge& e : view.edges()) {
    if (e.category != ec::ACCESSES_DATA) continue;
    auto f = member.find(e.from);
    if (f == member.end()) continue;
    auto k = kinds.find(e.to);
    if (k == kinds.end()) k = kinds.emplace(e.to, view.kind_of(e.to)).first;
    if (!is_data_store(k->second)) continue;
    std::string_view mode;
    if (const tarv_core::Cell* c = e.cell(tarv_code_domain::cell_type::ACCESS_MODE))
      if (auto text = tarv_code_domain::cells::stored_text(*c)) mode = *text;
    Store& s = stores[e.to];
    s.kind = *k->second;
    uint32_t part = part_of[f->second];
    Access& acc = s.parts[part];
    if (mode == "read") {
      acc.read = true;
      continue;
    }
    if (mode == "write") {
      acc.write = true;
    } else if (mode == "read_write") {
      acc.read = acc.write = true;
    } else {
      acc.unknown = true;
    }
    s.writers.emplace(part, m.list[f->second].v.qname, f->second);
  }
  std::vector<SharedWrite> out;
  for (const auto& [id, s] : stores) {
    SharedWrite row;
    size_t non_read = 0;
    bool unknown = false;
    for (const auto& [part, acc] : s.parts) {
      std::string mode;
      if (acc.read && acc.write)
        mode = "read_write";
      else if (acc.write)
        mode = "write";
      else if (acc.read && !acc.unknown)
        mode = "read";
      else
        mode = "unknown";
      if (mode != "read") ++non_read;
      if (mode == "unknown") unknown = true;
      row.parts.push_back(part);
      row.modes.emplace_back(part, mode);
    }
    if (non_read < 2) continue;
    row.entity = locator.locate(id);
    row.kind = std::string(nk::name(s.kind));
    for (const auto& [part, qname, idx] : s.writers) {
      if (row.writers.size() >= kWriters) break;
      row.writers.push_back(locator.locate(m.list[idx].v.id));
    }
    row.writers_total = s.writers.size();
    row.tier = unknown ? "heuristic" : "derived";
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(), [](const SharedWrite& a, const SharedWrite& b) {
    if (a.parts.size() != b.parts.size()) return a.parts.size() > b.parts.size();
    if (a.writers_total != b.writers_total) return a.writers_total > b.writers_total;
    if (a.entity.qname != b.entity.qname) return a.entity.qname < b.entity.qname;
    return a.entity.id < b.entity.id;
  });
  return out;
}

std::vector<PartCycle> part_cycles(const MergedGraph& graph, const Members& m, const std::vector<uint32_t>& part_of,
                                   size_t parts, const answers::Locator& locator) {
  const auto& t = tables();
  absl::flat_hash_map<NodeId, uint32_t> member;
  for (uint32_t i = 0; i < m.list.size(); ++i) member.try_emplace(m.list[i].v.id, i);
  std::map<std::pair<uint32_t, uint32_t>, MemberEdge> witness;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (!t.carries(e.category)) continue;
    auto f = member.find(e.from);
    if (f == member.end()) continue;
    auto to = member.find(e.to);
    if (to == member.end()) continue;
    uint32_t a = part_of[f->second], b = part_of[to->second];
    if (a == b) continue;
    MemberEdge cand{f->second, to->second, t.community_weight(e.category), &e};
    auto [it, fresh] = witness.try_emplace({a, b}, cand);
    if (fresh) continue;
    const MemberEdge& cur = it->second;
    auto key = [&](const MemberEdge& x) {
      return std::make_tuple(-static_cast<int64_t>(x.w), ec::name(x.edge->category),
                             std::string_view(m.list[x.a].v.qname), std::string_view(m.list[x.b].v.qname));
    };
    if (key(cand) < key(cur)) it->second = cand;
  }
  if (witness.size() < 2) return {};
  cycles::ServiceGraph pg = cycles::ServiceGraph::numbered(parts);
  for (const auto& [ab, w] : witness)
    pg.edges.push_back(
        tarv_core::Edge{NodeId(ab.first), NodeId(ab.second), w.edge->category, tarv_core::Confidence::Strong, {}});
  algo::Adjacency adj =
      algo::Adjacency::build_capped(pg.view(), algo::CategorySet::all(), std::numeric_limits<uint32_t>::max());
  std::vector<PartCycle> out;
  for (const auto& comp : algo::cycles::strongly_connected(adj)) {
    PartCycle c;
    std::set<uint32_t> in;
    for (NodeId n : comp) {
      c.parts.push_back(static_cast<uint32_t>(n.value));
      in.insert(static_cast<uint32_t>(n.value));
    }
    for (const auto& [ab, w] : witness)
      if (in.contains(ab.first) && in.contains(ab.second)) c.witness.push_back(cut_edge(m, part_of, locator, w));
    out.push_back(std::move(c));
  }
  return out;
}

// The nodes in scope, each with its community when the units are communities.
std::vector<Candidate> candidates_of(const MergedGraph& graph, const answers::Locator& locator,
                                     const arch::Labels& labels, const SplitArgs& args, bool by_module) {
  std::vector<Candidate> candidates;
  if (by_module) {
    auto views = communities::view_nodes(graph, locator, labels, args.scope);
    candidates.reserve(views.size());
    for (auto& v : views) candidates.push_back({std::move(v), 0});
  } else {
    wg::CommunityOptions params;
    params.seed = args.seed;
    params.resolution_num = 1000;
    params.resolution_den = 1000;
    params.pair_cap = 20000000;
    params.max_levels = 10;
    params.max_sweeps = 20;
    communities::ScopedPartition sp = communities::partition_of(graph, locator, labels, args.scope, params, std::nullopt);
    candidates.reserve(sp.node_count());
    for (uint32_t r = 0; r < sp.node_count(); ++r) {
      uint32_t community = kNoCommunity;
      auto idx = wg::index_of(sp.graph, NodeId(r));
      if (idx && *idx < sp.partition.labels.size()) community = sp.partition.labels[*idx];
      candidates.push_back({sp.node(r), community});
    }
  }
  return candidates;
}

struct Partition {
  std::vector<std::vector<uint32_t>> parts;
  uint64_t global_min = 0;
  bool balanced = true;
};

// Cuts the heaviest part in two until there are as many parts as asked,
// then orders them by size and smallest unit name.
Partition global_split(const Quotient& q, const wg::WeightedGraph& unit_graph, const std::vector<uint64_t>& sizes,
                       const SplitArgs& args, double share) {
  const uint64_t units = q.unit_names.size();
  Partition split;
  std::vector<std::vector<uint32_t>>& parts = split.parts;
  uint64_t target = std::clamp<uint64_t>(args.parts, 2, kMaxParts);
  std::vector<uint32_t> all(units);
  for (uint32_t u = 0; u < units; ++u) all[u] = u;
  parts.push_back(all);
  bool first = true;
  while (parts.size() < target) {
    std::optional<size_t> pick;
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].size() >= 2 && (!pick || part_count(parts[i], sizes) > part_count(parts[*pick], sizes)))
        pick = i;
    if (!pick) break;
    const std::vector<uint32_t>& part = parts[*pick];
    uint32_t k = static_cast<uint32_t>(part.size());
    std::vector<wg::WeightedPair> sub_pairs;
    std::vector<uint64_t> sub_sizes;
    for (uint32_t li = 0; li < k; ++li) {
      uint32_t u = part[li];
      sub_sizes.push_back(sizes[u]);
      for (const auto& e : unit_graph.run(u)) {
        uint32_t v = e.neighbour;
        if (u >= v) continue;
        auto it = std::lower_bound(part.begin(), part.end(), v);
        if (it == part.end() || *it != v) continue;
        sub_pairs.push_back({li, static_cast<uint32_t>(it - part.begin()), e.weight});
      }
    }
    wg::WeightedGraph sub = wg::from_pairs(k, sub_pairs);
    auto cut = algo::cut::stoer_wagner(sub);
    if (!cut) break;
    if (first) split.global_min = cut->weight;
    first = false;
    double threshold = static_cast<double>(part_count(part, sizes)) * share;
    auto [side, took] = bisect(sub, sub_sizes, *cut, threshold);
    if (!took) split.balanced = false;
    std::vector<uint32_t> a, b;
    for (uint32_t li = 0; li < k; ++li) (side[li] == side[0] ? a : b).push_back(part[li]);
    parts[*pick] = std::move(a);
    parts.push_back(std::move(b));
  }
  std::vector<std::string_view> smallest_name(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    smallest_name[i] = q.unit_names[parts[i].front()];
    for (uint32_t u : parts[i]) smallest_name[i] = std::min(smallest_name[i], std::string_view(q.unit_names[u]));
  }
  std::vector<size_t> order(parts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    uint64_t cx = part_count(parts[x], sizes), cy = part_count(parts[y], sizes);
    if (cx != cy) return cx > cy;
    if (smallest_name[x] != smallest_name[y]) return smallest_name[x] < smallest_name[y];
    return parts[x].front() < parts[y].front();
  });
  std::vector<std::vector<uint32_t>> ordered;
  for (size_t i : order) ordered.push_back(std::move(parts[i]));
  parts = std::move(ordered);
  return split;
}

// The minimum cut between the units the source and the sink name, or why
// there is none.
std::variant<Partition, std::string> st_split(const MergedGraph& graph, const Quotient& q,
                                              const wg::WeightedGraph& unit_graph, const std::vector<uint64_t>& sizes,
                                              const SplitArgs& args, double share) {
  const uint64_t units = q.unit_names.size();
  if (!args.source || !args.sink)
    return std::string("an s-t split needs both a source and a sink; the ") + (!args.source ? "source" : "sink") +
           " is not set";
  absl::flat_hash_map<NodeId, uint32_t> member_index;
  for (uint32_t i = 0; i < q.members.list.size(); ++i) member_index.try_emplace(q.members.list[i].v.id, i);
  cycles::ModuleWalk walk(graph);
  auto anchored = [&](std::string_view role, const std::string& raw) -> std::variant<std::vector<uint32_t>, std::string> {
    std::string text(tarv_core::unicode::trim(raw));
    std::string fail = std::string(role) + " `" + text +
                       "` names no unit in scope: no member is located under it as a path, and no node it names "
                       "has a unit";
    if (text.empty()) return fail;
    std::string path = answers::resolve_scope(graph, text);
    std::set<uint32_t> found;
    for (uint32_t i = 0; i < q.members.list.size(); ++i) {
      const auto& f = q.members.list[i].v.file;
      if (f && answers::in_scope(*f, path)) found.insert(q.member_unit[i]);
    }
    if (!found.empty()) return std::vector<uint32_t>(found.begin(), found.end());
    auto node = answers::resolve_seed(graph, text, args.scope);
    if (!node) return fail;
    auto it = member_index.find(*node);
    if (it != member_index.end()) return std::vector<uint32_t>{q.member_unit[it->second]};
    auto mod = walk(*node);
    if (mod) {
      auto mi = member_index.find(mod->id);
      if (mi != member_index.end()) return std::vector<uint32_t>{q.member_unit[mi->second]};
    }
    return fail;
  };
  auto src = anchored("source", *args.source);
  if (auto* msg = std::get_if<std::string>(&src)) return *msg;
  auto snk = anchored("sink", *args.sink);
  if (auto* msg = std::get_if<std::string>(&snk)) return *msg;
  const auto& su = std::get<std::vector<uint32_t>>(src);
  const auto& ku = std::get<std::vector<uint32_t>>(snk);
  std::vector<uint32_t> shared;
  std::set_intersection(su.begin(), su.end(), ku.begin(), ku.end(), std::back_inserter(shared));
  std::string st = trimmed(args.source), kt = trimmed(args.sink);
  if (!shared.empty()) {
    std::string names;
    for (size_t i = 0; i < shared.size() && i < kSharedNames; ++i) names += (i ? ", " : "") + q.unit_names[shared[i]];
    if (shared.size() > kSharedNames) names += " (+" + std::to_string(shared.size() - kSharedNames) + " more)";
    return "source `" + st + "` and sink `" + kt + "` share " + std::to_string(shared.size()) + " unit(s): " + names;
  }
  auto cut = algo::cut::min_st_cut(unit_graph, su, ku);
  if (!cut) return "no s-t cut separates source `" + st + "` from sink `" + kt + "`";
  Partition split;
  std::vector<std::vector<uint32_t>>& parts = split.parts;
  parts.assign(2, {});
  for (uint32_t u = 0; u < units; ++u) parts[cut->source_side[u] ? 0 : 1].push_back(u);
  uint64_t total = part_count(parts[0], sizes) + part_count(parts[1], sizes);
  uint64_t smaller = std::min(part_count(parts[0], sizes), part_count(parts[1], sizes));
  split.balanced = smaller > 0 && static_cast<double>(smaller) >= static_cast<double>(total) * share;
  auto whole = algo::cut::stoer_wagner(unit_graph);
  split.global_min = whole ? whole->weight : 0;
  return split;
}

// The answer's rows: the cut edges, each part's members, services and
// label, how the parts sit against the services, shared writes and cycles.
void describe(SplitAnswer& a, const MergedGraph& graph, const arch::Labels& labels, const answers::Locator& locator,
              const Quotient& q, const std::vector<std::vector<uint32_t>>& parts, const SplitArgs& args) {
  const uint64_t units = q.unit_names.size();
  const Members& m = q.members;
  std::vector<uint32_t> unit_part(units, 0);
  for (uint32_t p = 0; p < parts.size(); ++p)
    for (uint32_t u : parts[p]) unit_part[u] = p;
  std::vector<uint32_t> part_of(m.list.size());
  for (uint32_t i = 0; i < m.list.size(); ++i) part_of[i] = unit_part[q.member_unit[i]];

  std::vector<const MemberEdge*> cut;
  std::vector<uint64_t> inner(m.list.size(), 0);
  for (const MemberEdge& e : m.edges) {
    if (part_of[e.a] != part_of[e.b]) {
      cut.push_back(&e);
      a.cut_weight = wg::sat_add(a.cut_weight, e.w);
    } else {
      inner[e.a] = wg::sat_add(inner[e.a], e.w);
      inner[e.b] = wg::sat_add(inner[e.b], e.w);
    }
  }
  a.cut_edges_total = cut.size();
  std::stable_sort(cut.begin(), cut.end(), [&](const MemberEdge* x, const MemberEdge* y) {
    if (x->w != y->w) return x->w > y->w;
    std::string_view cx = ec::name(x->edge->category), cy = ec::name(y->edge->category);
    if (cx != cy) return cx < cy;
    if (m.list[x->a].v.qname != m.list[y->a].v.qname) return m.list[x->a].v.qname < m.list[y->a].v.qname;
    return m.list[x->b].v.qname < m.list[y->b].v.qname;
  });
  if (args.cut_edge_cap != 0 && cut.size() > args.cut_edge_cap) cut.resize(args.cut_edge_cap);
  for (const MemberEdge* e : cut) a.cut_edges.push_back(cut_edge(m, part_of, locator, *e));

  arch::ServiceKeying keying = arch::default_keying(graph);
  std::vector<std::vector<uint32_t>> part_members(parts.size());
  for (uint32_t i = 0; i < m.list.size(); ++i) part_members[part_of[i]].push_back(i);
  for (uint32_t p = 0; p < parts.size(); ++p) {
    SplitPart row;
    row.id = p;
    row.nodes = part_members[p].size();
    row.units = parts[p].size();
    std::map<std::string, uint64_t> services, keys;
    std::set<std::string> modules;
    for (uint32_t i : part_members[p]) {
      const communities::ViewNode& v = m.list[i].v;
      if (v.entry) ++row.entries;
      if (v.file) ++services[arch::service_of(*v.file, v.repo, keying, labels)];
      if (q.member_module[i]) modules.insert(*q.member_module[i]);
      ++keys[q.member_module[i] ? *q.member_module[i] : v.qname];
    }
    row.services = communities::by_count(services);
    for (const std::string& mod : modules) {
      if (row.modules.size() >= kModules) break;
      row.modules.push_back(mod);
    }
    row.label = label_of(keys);
    std::vector<uint32_t> top = part_members[p];
    std::stable_sort(top.begin(), top.end(), [&](uint32_t x, uint32_t y) {
      if (inner[x] != inner[y]) return inner[x] > inner[y];
      if (m.list[x].v.qname != m.list[y].v.qname) return m.list[x].v.qname < m.list[y].v.qname;
      return x < y;
    });
    for (size_t i = 0; i < top.size() && i < kTopMembers; ++i) row.top_members.push_back(locator.locate(m.list[top[i]].v.id));
    a.parts.push_back(std::move(row));
  }
  std::map<std::string, uint64_t> parts_naming;
  for (const SplitPart& p : a.parts)
    for (const auto& [s, _] : p.services) ++parts_naming[s];
  for (const SplitPart& p : a.parts) {
    ArchDiff d;
    d.part = p.id;
    for (const auto& [s, _] : p.services) d.services.push_back(s);
    if (d.services.empty())
      d.verdict = "unplaced";
    else if (d.services.size() >= 2)
      d.verdict = "spans_services";
    else
      d.verdict = parts_naming[d.services.front()] > 1 ? "splits_service" : "aligned";
    a.arch.push_back(std::move(d));
  }
  a.shared_writes = shared_writes(graph, m, part_of, locator);
  a.cycles = part_cycles(graph, m, part_of, parts.size(), locator);
}

}  // namespace

SplitAnswer splits(const MergedGraph& graph, const arch::Labels& labels, const SplitArgs& args) {
  std::string mode = args.source || args.sink ? "st" : "global";
  std::string quotient_text(tarv_core::unicode::trim(args.quotient));
  std::string lowered = tarv_core::ascii::lower(quotient_text);
  std::string quotient;
  if (lowered.empty() || lowered == "module" || lowered == "modules")
    quotient = "module";
  else if (lowered == "community" || lowered == "communities")
    quotient = "community";
  else
    return empty(graph, args, mode, "none", 0,
                 "no split quotient is named `" + quotient_text + "`; use module or community");

  answers::Locator locator(graph);
  std::optional<answers::Scope> scope_path;
  if (args.scope) scope_path = answers::scope_of(graph, *args.scope);

  auto too_many = [&](uint64_t units) {
    return empty(graph, args, mode, quotient, units,
                 "too many units (" + std::to_string(units) + ") for Stoer-Wagner (at most " +
                     std::to_string(kMaxUnits) + "); narrow --scope");
  };
  // Module units are counted before any row is gathered, which costs far
  // more than telling a whole large tree it has too many.
  if (quotient == "module") {
    const uint64_t counted = module_unit_count(graph, locator, scope_path);
    if (counted > kMaxUnits) return too_many(counted);
  }
  std::vector<Candidate> candidates =
      candidates_of(graph, locator, labels, args, quotient == "module");
  Members members = weighted(graph, std::move(candidates));
  Quotient q;
  if (quotient == "module") {
    ModuleScan scan = scan_modules(graph, members);
    if (scan.distinct > kMaxUnits) return too_many(scan.distinct);
    q = module_units(graph, labels, locator, std::move(members), scan);
  } else {
    q = community_units(graph, std::move(members));
  }
  uint64_t units = q.unit_names.size();
  if (units > kMaxUnits) return too_many(units);
  if (units < 2)
    return empty(graph, args, mode, quotient, units,
                 "fewer than two units in scope: " + std::to_string(units) + " " + quotient + " unit(s)" +
                     (args.scope ? " under `" + *args.scope + "`" : std::string()));

  std::vector<uint64_t> sizes(units, 0);
  for (uint32_t u : q.member_unit) ++sizes[u];
  std::vector<wg::WeightedPair> pairs;
  for (const MemberEdge& e : q.members.edges) {
    uint32_t ua = q.member_unit[e.a], ub = q.member_unit[e.b];
    if (ua != ub) pairs.push_back({ua, ub, e.w});
  }
  wg::WeightedGraph unit_graph = wg::from_pairs(units, pairs);

  double share = std::isfinite(args.min_share) ? std::clamp(args.min_share, 0.0, kMaxShare) : 0.1;
  Partition split;
  if (mode == "global") {
    split = global_split(q, unit_graph, sizes, args, share);
  } else {
    auto st = st_split(graph, q, unit_graph, sizes, args, share);
    if (auto* msg = std::get_if<std::string>(&st)) return empty(graph, args, mode, quotient, units, *msg);
    split = std::move(std::get<Partition>(st));
  }

  SplitAnswer a;
  a.mode = mode;
  a.quotient = quotient;
  a.units = units;
  a.global_min_weight = split.global_min;
  a.balanced = split.balanced;
  describe(a, graph, labels, locator, q, split.parts, args);
  return finish(std::move(a), args);
}

namespace {

void write_cut_edge(tarv_core::json::Writer& w, const CutEdge& c) {
  w.begin_object().member("from_qname", c.from_qname).member("to_qname", c.to_qname).member("category", c.category);
  w.member_u64("from_part", c.from_part).member_u64("to_part", c.to_part).member_u64("weight", c.weight).key("file");
  if (c.file)
    w.string(*c.file);
  else
    w.null();
  w.key("line");
  if (c.line)
    w.i64(*c.line);
  else
    w.null();
  w.key("basis");
  if (c.basis)
    w.string(*c.basis);
  else
    w.null();
  w.end_object();
}

}  // namespace

std::string SplitAnswer::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().member("mode", mode).member("quotient", quotient).member_u64("units", units);
  w.key("parts").begin_array();
  for (const SplitPart& p : parts) {
    w.begin_object().member_u64("id", p.id).member_u64("nodes", p.nodes).member_u64("units", p.units);
    w.member("label", p.label).key("modules").begin_array();
    for (const auto& mod : p.modules) w.string(mod);
    w.end_array().key("services").begin_array();
    for (const auto& [s, n] : p.services) w.begin_array().string(s).u64(n).end_array();
    w.end_array().member_u64("entries", p.entries).key("top_members").begin_array();
    for (const auto& l : p.top_members) answers::write_located(w, l);
    w.end_array().end_object();
  }
  w.end_array().member_u64("cut_weight", cut_weight).member_u64("global_min_weight", global_min_weight);
  w.member_bool("balanced", balanced).member_u64("cut_edges_total", cut_edges_total).key("cut_edges").begin_array();
  for (const CutEdge& c : cut_edges) write_cut_edge(w, c);
  w.end_array().key("arch").begin_array();
  for (const ArchDiff& d : arch) {
    w.begin_object().member_u64("part", d.part).key("services").begin_array();
    for (const auto& s : d.services) w.string(s);
    w.end_array().member("verdict", d.verdict).end_object();
  }
  w.end_array().key("shared_writes").begin_array();
  for (const SharedWrite& s : shared_writes) {
    w.begin_object().key("entity");
    answers::write_located(w, s.entity);
    w.member("kind", s.kind).key("parts").begin_array();
    for (uint32_t p : s.parts) w.u64(p);
    w.end_array().key("modes").begin_array();
    for (const auto& [p, mode] : s.modes) w.begin_array().u64(p).string(mode).end_array();
    w.end_array().key("writers").begin_array();
    for (const auto& l : s.writers) answers::write_located(w, l);
    w.end_array().member_u64("writers_total", s.writers_total).member("tier", s.tier).end_object();
  }
  w.end_array().key("cycles").begin_array();
  for (const PartCycle& c : cycles) {
    w.begin_object().key("parts").begin_array();
    for (uint32_t p : c.parts) w.u64(p);
    w.end_array().key("witness").begin_array();
    for (const CutEdge& e : c.witness) write_cut_edge(w, e);
    w.end_array().member("tier", c.tier).end_object();
  }
  w.end_array().member("tier", tier).key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::splits
