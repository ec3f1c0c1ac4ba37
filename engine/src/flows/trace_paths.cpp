// The cross-stack trace: the seed's forward walk plus its ranked simple paths
// over the carry edges, or the paths between two named nodes.
#include <algorithm>
#include <limits>
#include <set>

#include "activation/src/traversal.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/flows/trace.h"

namespace tarv_engine::trace {

namespace algo = tarv_activation::algo;

Resolved resolve(const MergedGraph& graph, std::string_view text) {
  Resolved r;
  if (auto id = graph.node_id_by_qname(text)) {
    r.node = id;
    r.resolved_by = "qname";
    return r;
  }
  if (auto id = graph.resolve_name(text)) {
    r.node = id;
    r.resolved_by = "name";
    return r;
  }
  find::FindOptions options;
  options.top_k = 3;
  r.candidates = find::search(graph, text, options).rows;
  if (!r.candidates.empty()) {
    // The search's exact tiers come first: they catch the spellings the two
    // lookups above miss (surrounding blanks, a dotted path), and a node the
    // search calls exact is the node the text names.
    const std::string& tier = r.candidates.front().match;
    if (tier == "exact_qname" || tier == "exact_name" || tier == "exact_ci" || tier == "name_word" ||
        tier == "name_prefix" || tier == "qname_suffix") {
      r.node = r.candidates.front().id;
      r.resolved_by = "find";
    }
  }
  return r;
}

uint64_t candidate_cap(uint64_t max_paths) {
  constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
  if (max_paths == 0 || max_paths > kUnbounded / 4) return kUnbounded;
  return std::max<uint64_t>(1024, 4 * max_paths);
}

namespace {

// The carry edges as dense successor lists: parallel edges between two nodes
// count once, with the category of the first, and lists keep edge order.
struct Successors {
  std::vector<NodeId> ids;
  absl::flat_hash_map<NodeId, uint32_t> index;
  std::vector<std::vector<std::pair<uint32_t, EdgeCategoryId>>> successors;

  uint32_t intern(NodeId id) {
    auto [it, fresh] = index.try_emplace(id, static_cast<uint32_t>(ids.size()));
    if (fresh) {
      ids.push_back(id);
      successors.emplace_back();
    }
    return it->second;
  }
  std::optional<uint32_t> find(NodeId id) const {
    auto it = index.find(id);
    if (it == index.end()) return std::nullopt;
    return it->second;
  }
  bool leaves(NodeId id) const {
    auto i = find(id);
    return i && !successors[*i].empty();
  }

  static Successors build(const MergedGraph& graph) {
    auto carry = carry_categories();
    std::vector<bool> carried;
    for (auto c : carry) {
      if (c.value >= carried.size()) carried.resize(c.value + 1, false);
      carried[c.value] = true;
    }
    Successors s;
    absl::flat_hash_set<std::pair<uint32_t, uint32_t>> seen;
    for (const auto& e : graph.all_edges()) {
      if (e.category.value >= carried.size() || !carried[e.category.value]) continue;
      uint32_t f = s.intern(e.from);
      uint32_t t = s.intern(e.to);
      if (!seen.insert({f, t}).second) continue;
      s.successors[f].emplace_back(t, e.category);
    }
    return s;
  }
};

// The index is a function of the graph alone, so it is kept with the graph.
std::shared_ptr<const Successors> successors_of(const MergedGraph& graph) {
  return graph.derived().get<Successors>("flows.trace.successors", graph.shape(),
                                         [&] { return Successors::build(graph); });
}

struct Candidate {
  std::vector<uint32_t> nodes;
  std::vector<EdgeCategoryId> categories;
  uint64_t cross = 0;
  uint64_t distinct = 0;
};

struct Walked {
  std::vector<Candidate> candidates;
  uint64_t expanded = 0;
  bool truncated = false;
};

class Ranking {
 public:
  Ranking(const Successors& s, const Sides& sides) : s_(s), sides_(sides) {}
  bool operator()(const Candidate& a, const Candidate& b) const {
    if (a.cross != b.cross) return a.cross > b.cross;
    if (a.distinct != b.distinct) return a.distinct > b.distinct;
    if (a.categories.size() != b.categories.size()) return a.categories.size() > b.categories.size();
    size_t n = std::min(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < n; ++i) {
      std::string_view qa = sides_.qname_of(s_.ids[a.nodes[i]]);
      std::string_view qb = sides_.qname_of(s_.ids[b.nodes[i]]);
      if (qa != qb) return qa < qb;
    }
    if (a.nodes.size() != b.nodes.size()) return a.nodes.size() < b.nodes.size();
    for (size_t i = 0; i < n; ++i) {
      uint64_t x = s_.ids[a.nodes[i]].value, y = s_.ids[b.nodes[i]].value;
      if (x != y) return x < y;
    }
    return false;
  }

 private:
  const Successors& s_;
  const Sides& sides_;
};

void keep_best(std::vector<Candidate>& list, const Ranking& rank, uint64_t max_paths) {
  std::stable_sort(list.begin(), list.end(), rank);
  if (max_paths != 0 && list.size() > max_paths) list.resize(max_paths);
}

// Depth-first enumeration of simple paths from the seed: without a target the
// maximal ones, with a target those ending at it within `depth` hops (pruned
// by the backward distances).
Walked enumerate(const Successors& s, Sides& sides, NodeId seed, std::optional<NodeId> target,
                 const absl::flat_hash_map<NodeId, uint64_t>* distances, uint64_t depth, uint64_t max_paths) {
  Walked out;
  auto seed_i = s.find(seed);
  if (!seed_i) return out;
  std::optional<uint32_t> target_i;
  if (target) {
    target_i = s.find(*target);
    if (!target_i) return out;
  }
  std::vector<std::optional<uint64_t>> dist;
  if (distances) {
    dist.resize(s.ids.size());
    for (size_t i = 0; i < s.ids.size(); ++i)
      if (auto it = distances->find(s.ids[i]); it != distances->end()) dist[i] = it->second;
  }
  const uint64_t cap = candidate_cap(max_paths);
  Ranking rank(s, sides);

  struct Frame {
    uint32_t node;
    size_t next = 0;
    bool advanced = false;
  };
  std::vector<uint8_t> visited(s.ids.size(), 0);
  std::vector<Frame> stack{{*seed_i}};
  std::vector<EdgeCategoryId> categories;
  std::vector<uint64_t> cross{0};
  visited[*seed_i] = 1;
  out.expanded = 1;
  const bool two_node = target_i.has_value();

  while (!stack.empty()) {
    const size_t d = stack.size() - 1;
    const uint32_t n = stack.back().node;
    std::optional<std::pair<uint32_t, EdgeCategoryId>> accepted;
    if (d < depth && !(two_node && n == *target_i)) {
      const auto& succ = s.successors[n];
      Frame& top = stack.back();
      while (top.next < succ.size()) {
        auto [m, cat] = succ[top.next++];
        if (visited[m]) continue;
        if (two_node && (!dist[m] || stack.size() + *dist[m] > depth)) continue;
        accepted = std::make_pair(m, cat);
        break;
      }
    }
    if (accepted) {
      if (out.expanded > kStepBudget) {
        out.truncated = true;
        break;
      }
      ++out.expanded;
      stack.back().advanced = true;
      auto [m, cat] = *accepted;
      cross.push_back(cross[d] + (sides.cross(s.ids[n], s.ids[m]).service ? 1 : 0));
      categories.push_back(cat);
      visited[m] = 1;
      stack.push_back(Frame{m});
      continue;
    }
    const bool is_seed = stack.size() == 1;
    if (!is_seed && (two_node ? n == *target_i : !stack.back().advanced)) {
      Candidate c;
      c.nodes.reserve(stack.size());
      for (const Frame& f : stack) c.nodes.push_back(f.node);
      c.categories = categories;
      c.cross = cross[d];
      std::vector<EdgeCategoryId> kinds = categories;
      std::sort(kinds.begin(), kinds.end(), [](auto a, auto b) { return a.value < b.value; });
      c.distinct = static_cast<uint64_t>(std::unique(kinds.begin(), kinds.end()) - kinds.begin());
      out.candidates.push_back(std::move(c));
      if (out.candidates.size() >= cap) keep_best(out.candidates, rank, max_paths);
    }
    visited[n] = 0;
    stack.pop_back();
    if (!is_seed) {
      categories.pop_back();
      cross.pop_back();
    }
  }
  keep_best(out.candidates, rank, max_paths);
  return out;
}

TracePath path_of(uint64_t rank, std::vector<TraceHop> hops, bool directed) {
  TracePath p;
  p.rank = rank;
  for (const auto& h : hops) {
    if (std::find(p.mechanisms.begin(), p.mechanisms.end(), h.mechanism) == p.mechanisms.end())
      p.mechanisms.push_back(h.mechanism);
    p.cross_service_hops += h.cross_service;
  }
  p.length = hops.size();
  p.hops = std::move(hops);
  p.directed = directed;
  return p;
}

std::vector<TracePath> materialize(const std::vector<Candidate>& candidates, const Successors& s, Sides& sides,
                                   const LiveSet& live) {
  std::vector<TracePath> out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& c = candidates[i];
    std::vector<TraceHop> hops;
    for (size_t k = 0; k + 1 < c.nodes.size(); ++k)
      hops.push_back(sides.hop(live, k + 1, s.ids[c.nodes[k]], s.ids[c.nodes[k + 1]], c.categories[k]));
    out.push_back(path_of(i + 1, std::move(hops), true));
  }
  return out;
}

std::vector<std::string> qnames_of(const std::vector<find::FoundNode>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.qname);
  return out;
}

void marker(std::string_view feature, std::string_view resolved_by, size_t paths, uint64_t expanded, bool truncated,
            const std::optional<std::string>& to, std::string_view directed) {
  std::string line = fmt::format("[trace] seed={} resolved_by={} paths={} expanded={} truncated={}", feature,
                                 resolved_by, paths, expanded, truncated);
  if (to) line += fmt::format(" to={} directed={}", *to, directed);
  tarv_core::diag::line(line);
}

// The entry point whose flow key the text names best: an exact key before a
// containing one, then the larger reach, key, qname and id.
std::optional<NodeId> entry_fallback(const MergedGraph& graph, const algo::Adjacency& adj, std::string_view feature,
                                     uint64_t depth) {
  std::string word = flow_key(tarv_core::unicode::trim(feature));
  if (word.empty()) return std::nullopt;
  struct Pick {
    int match;
    size_t reach;
    std::string key;
    std::string_view qname;
    NodeId id;
  };
  std::optional<Pick> best;
  FlowWalker walker(adj);
  for (const Entry& e : entries(graph)) {
    std::string key = flow_key(e.name);
    if (key.empty()) continue;
    int match;
    if (key == word) match = 0;
    else if (key.find(word) != std::string::npos || word.find(key) != std::string::npos) match = 1;
    else continue;
    size_t reach = walker.walk(e.id, algo::Walk::Forward, depth).size();
    if (reach == 0) continue;
    Pick p{match, reach, std::move(key), e.qname, e.id};
    auto better = [](const Pick& a, const Pick& b) {
      if (a.match != b.match) return a.match < b.match;
      if (a.reach != b.reach) return a.reach > b.reach;
      if (a.key != b.key) return a.key < b.key;
      if (a.qname != b.qname) return a.qname < b.qname;
      return a.id.value < b.id.value;
    };
    if (!best || better(p, *best)) best = std::move(p);
  }
  if (!best) return std::nullopt;
  return best->id;
}

void add_new_names(std::vector<std::string>& list, const std::vector<std::string>& more) {
  for (const auto& m : more)
    if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
}

}  // namespace

TraceAnswer cross_stack_trace_with_live(const MergedGraph& graph, const LiveSet& live, std::string_view feature,
                                        const TraceOptions& options) {
  TraceAnswer a;
  Resolved seed = resolve(graph, feature);
  auto adj = carry_adjacency(graph);
  auto succ = successors_of(graph);
  if (!options.to && (!seed.node || !succ->leaves(*seed.node))) {
    if (auto id = entry_fallback(graph, *adj, feature, options.depth)) {
      seed.node = id;
      seed.resolved_by = "entry_flow";
      seed.candidates.clear();
    }
  }
  a.resolved_by = std::string(seed.resolved_by);
  if (!seed.node) {
    answers::log_live_annotation("trace", 0, 0);
    a.absence = absence::unknown_symbol(graph, "trace", feature, {}, qnames_of(seed.candidates));
    marker(feature, a.resolved_by, 0, 0, false, options.to, "-");
    return a;
  }
  const NodeId from = *seed.node;
  Locator locator(graph);
  Sides sides(graph, locator);
  NodeId seeds[] = {from};
  for (const auto& r : algo::reach::bfs(*adj, seeds, algo::Walk::Forward, options.depth))
    a.hops.push_back(sides.hop(live, r.depth, r.parent, r.node, r.category));
  size_t live_hops = 0;
  for (const auto& h : a.hops) live_hops += h.to_live;
  answers::log_live_annotation("trace", a.hops.size(), live_hops);
  a.seed = locator.locate(from);

  if (!options.to) {
    Walked w = enumerate(*succ, sides, from, std::nullopt, nullptr, options.depth, options.max_paths);
    a.paths = materialize(w.candidates, *succ, sides, live);
    a.truncated = w.truncated;
    if (a.paths.empty()) {
      std::string note = options.depth == 0 && succ->leaves(from)
                             ? fmt::format("depth 0 follows no edge from `{}`", a.seed->qname)
                             : fmt::format("no carry edge leaves `{}` in this graph", a.seed->qname);
      a.absence = absence::empty(graph, "trace", feature, "no_edges", note, mechanisms_of(graph, from), a.seed->file);
    }
    marker(feature, a.resolved_by, a.paths.size(), w.expanded, w.truncated, std::nullopt, "");
    return a;
  }

  Resolved to = resolve(graph, *options.to);
  if (!to.node) {
    a.absence = absence::unknown_symbol(graph, "trace", *options.to, {}, qnames_of(to.candidates));
    marker(feature, a.resolved_by, 0, 0, false, options.to, "-");
    return a;
  }
  a.target = locator.locate(*to.node);
  Walked w;
  if (*to.node == from) {
    a.paths.push_back(path_of(1, {}, true));
  } else {
    absl::flat_hash_map<NodeId, uint64_t> distances;
    distances.emplace(*to.node, 0);
    NodeId targets[] = {*to.node};
    for (const auto& r : algo::reach::bfs(*adj, targets, algo::Walk::Backward, options.depth))
      distances.try_emplace(r.node, r.depth);
    w = enumerate(*succ, sides, from, *to.node, &distances, options.depth, options.max_paths);
    a.paths = materialize(w.candidates, *succ, sides, live);
    if (a.paths.empty()) {
      auto steps =
          tarv_activation::traversal::shortest_path(graph, from, *to.node, algo::Walk::Both, std::nullopt, options.depth);
      if (steps) {
        std::vector<TraceHop> hops;
        for (size_t i = 1; i < steps->size(); ++i)
          hops.push_back(sides.hop(live, i, (*steps)[i - 1].node, (*steps)[i].node,
                                   (*steps)[i].category.value_or(EdgeCategoryId(0))));
        a.paths.push_back(path_of(1, std::move(hops), false));
      }
    }
    if (a.paths.empty()) {
      std::vector<std::string> mechanisms;
      add_new_names(mechanisms, mechanisms_of(graph, from));
      add_new_names(mechanisms, mechanisms_of(graph, *to.node));
      std::string note =
          fmt::format("no path from `{}` to `{}` within {} hops, over carry edges forward or any edge either way",
                      a.seed->qname, a.target->qname, options.depth);
      a.absence = absence::empty(graph, "trace", feature, "no_edges", note, std::move(mechanisms), a.seed->file);
    }
  }
  a.truncated = w.truncated;
  marker(feature, a.resolved_by, a.paths.size(), w.expanded, w.truncated, options.to,
         a.paths.empty() ? "-" : (a.paths.front().directed ? "true" : "false"));
  return a;
}

std::string trace_json(const TraceAnswer& a) {
  tarv_core::json::Writer w;
  w.begin_object().key("seed");
  if (a.seed) answers::write_located(w, *a.seed);
  else w.null();
  w.key("target");
  if (a.target) answers::write_located(w, *a.target);
  else w.null();
  w.member("resolved_by", a.resolved_by).key("hops").begin_array();
  for (const auto& h : a.hops) write_hop(w, h);
  w.end_array().key("paths").begin_array();
  for (const auto& p : a.paths) {
    w.begin_object().member_u64("rank", p.rank).key("hops").begin_array();
    for (const auto& h : p.hops) write_hop(w, h);
    w.end_array().member_u64("cross_service_hops", p.cross_service_hops).key("mechanisms").begin_array();
    for (const auto& m : p.mechanisms) w.string(m);
    w.end_array().member_u64("length", p.length).member_bool("directed", p.directed).end_object();
  }
  w.end_array().member_bool("truncated", a.truncated).key("absence");
  absence::write_absence(w, a.absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::trace
