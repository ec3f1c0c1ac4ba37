#include "engine/src/answers/live.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>

#include <absl/container/flat_hash_map.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/pool.h"
#include "engine/src/answers/stored.h"
#include "engine/src/answers/warm.h"
#include "graph/src/roles.h"
#include "graph/src/view.h"

namespace tarv_engine::answers {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Edge;
using tarv_core::NodeId;

struct LiveResult {
  LiveSet set;
  std::string line;
};

// What one node contributes to the live set's inputs: the type owning it
// when it is a method of one, and how it is an entry point, if it is.
struct NodeFacts {
  NodeId id;
  std::optional<NodeId> owner;
  enum Entry : uint8_t { None, ByKind, ByRole, Declared } entry = None;
};

NodeFacts facts_of(const tarv_activation::profile::DomainTables& tables, const tarv_graph::view::GraphView& view,
                   const tarv_graph::view::NodeRef node) {
  NodeFacts f{node.id(), std::nullopt, NodeFacts::None};
  const std::optional<tarv_core::NodeKindId> kind = node.kind();
  if (kind == nk::METHOD) {
    if (const std::optional<NodeId> parent = node.parent()) {
      const std::optional<tarv_core::NodeKindId> owner = view.kind_in(node.graph(), *parent);
      if (owner == nk::CLASS || owner == nk::INTERFACE || owner == nk::STRUCT) f.owner = parent;
    }
  }
  // The name is read only for the kinds an entry may be named for.
  const std::string_view name = tables.entry.reads_name(kind) ? node.name() : std::string_view();
  if (tables.entry.is_entry(kind, name, {})) {
    f.entry = NodeFacts::ByKind;
  } else {
    auto roles = tarv_graph::roles::roles_in(kind.has_value(), kind.value_or(tarv_core::NodeKindId{0}), node.cells());
    if (tables.entry.is_entry(kind, name, roles)) {
      f.entry = NodeFacts::ByRole;
    } else {
      for (const auto& c : node.cells())
        if (c.cell_type == tarv_code_domain::cell_type::ENTRYPOINT) {
          f.entry = NodeFacts::Declared;
          break;
        }
    }
  }
  return f;
}

// Every node's facts in graph order; nodes are read in blocks on the pool,
// the tables' entries of a node some places ahead asked for before each.
std::vector<NodeFacts> node_facts(const tarv_graph::merged::MergedGraph& graph,
                                  const tarv_activation::profile::DomainTables& tables) {
  constexpr size_t kBlock = 4096;
  constexpr size_t kAhead = 16;
  const tarv_graph::view::GraphView view(graph);
  auto parts = tarv_core::pool::par_map_ordered(view.node_blocks(kBlock), [&](const auto& b) {
    std::vector<NodeFacts> out;
    out.reserve(b.end - b.first);
    for (size_t i = b.first; i < b.end; ++i) {
      if (i + kAhead < b.end) {
        const NodeId ahead = view.node_at(b.graph, i + kAhead).id();
        view.prefetch_kind_in(b.graph, ahead);
        view.prefetch_name_in(b.graph, ahead);
      }
      out.push_back(facts_of(tables, view, view.node_at(b.graph, i)));
    }
    return out;
  });
  std::vector<NodeFacts> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// An edge as the walk reads it: (from, to).
using Link = std::pair<NodeId, NodeId>;

// What the walk reads of one block of the graph's edges: the links of the
// carry categories and those of the IMPLEMENTS edges, each in edge order.
struct EdgeFacts {
  std::vector<Link> carried;
  std::vector<Link> implements;
};

// The edge facts of every block, read on the pool, in edge order.
std::vector<EdgeFacts> edge_facts(const tarv_graph::merged::MergedGraph& graph,
                                  const tarv_activation::algo::CategorySet& carry) {
  constexpr size_t kBlock = 16384;
  return tarv_core::pool::par_map_ordered(tarv_graph::view::GraphView(graph).edge_blocks(kBlock),
                                          [&](std::span<const Edge> block) {
    EdgeFacts part;
    for (const Edge& e : block) {
      if (carry.contains(e.category)) part.carried.emplace_back(e.from, e.to);
      if (e.category == ec::IMPLEMENTS) part.implements.emplace_back(e.from, e.to);
    }
    return part;
  });
}

// The walk's edges as (source, target) arcs ordered by source, each
// source's arcs in edge order: the synthetic links first, then the carried
// ones block by block. Bucketed by the sources' top bits and sorted bucket
// by bucket on the pool.
struct Arc {
  NodeId from;
  uint32_t seq;
  NodeId to;
};
using Arcs = std::vector<Arc>;

Arcs sorted_arcs(const std::vector<Link>& extra, const std::vector<EdgeFacts>& parts) {
  // List 0 holds the synthetic links, list p + 1 the carried links of block p.
  const size_t count = parts.size() + 1;
  auto links = [&](size_t p) -> const std::vector<Link>& { return p == 0 ? extra : parts[p - 1].carried; };
  std::vector<size_t> seq(count + 1, 0);
  for (size_t p = 0; p < count; ++p) seq[p + 1] = seq[p] + links(p).size();
  const size_t n = seq.back();
  // Each arc goes to the bucket of its source's top bits, the buckets in
  // order and within one the parts in order, so that each bucket is then
  // sorted alone.
  const unsigned bits = std::clamp(static_cast<unsigned>(std::bit_width(n / 256)), 1u, 12u);
  const unsigned shift = 64 - bits;
  const size_t buckets = size_t{1} << bits;
  std::vector<size_t> numbers(count);
  for (size_t p = 0; p < count; ++p) numbers[p] = p;
  std::vector<uint32_t> at(count * buckets, 0);  // per part, per bucket
  tarv_core::pool::par_map_ordered(numbers, [&](size_t p) {
    uint32_t* mine = at.data() + p * buckets;
    for (const Link& l : links(p)) ++mine[l.first.value >> shift];
    return 0;
  });
  std::vector<size_t> bucket_at(buckets + 1, 0);
  uint32_t running = 0;
  for (size_t b = 0; b < buckets; ++b) {
    bucket_at[b] = running;
    for (size_t p = 0; p < count; ++p) {
      const uint32_t c = at[p * buckets + b];
      at[p * buckets + b] = running;
      running += c;
    }
  }
  bucket_at[buckets] = running;
  Arcs arcs(n);
  tarv_core::pool::par_map_ordered(numbers, [&](size_t p) {
    uint32_t* mine = at.data() + p * buckets;
    uint32_t s = static_cast<uint32_t>(seq[p]);
    for (const Link& l : links(p)) arcs[mine[l.first.value >> shift]++] = Arc{l.first, s++, l.second};
    return 0;
  });
  // A bucket holds its arcs in sequence order already (parts in order, each
  // part's links in order), so ordering them by source alone, keeping that
  // order among one source's arcs, orders them by source, then sequence.
  constexpr size_t kBucketsPerTask = 64;
  tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(buckets, kBucketsPerTask), [&](size_t first) {
    for (size_t b = first; b < std::min(buckets, first + kBucketsPerTask); ++b)
      std::stable_sort(arcs.begin() + static_cast<std::ptrdiff_t>(bucket_at[b]),
                       arcs.begin() + static_cast<std::ptrdiff_t>(bucket_at[b + 1]),
                       [](const Arc& a, const Arc& c) { return a.from < c.from; });
    return 0;
  });
  return arcs;
}

// Where each source's arcs start: the distinct sources ascending, and a
// table from an id's top bits to the first source at or past them, so that
// a lookup reads a bucket of a few sources rather than searching the arcs.
struct ArcIndex {
  std::vector<NodeId> sources;
  std::vector<uint32_t> first;   // per source: its first arc
  std::vector<uint32_t> bucket;  // per top-bits value, and one past the last
  unsigned shift = 64;

  size_t bucket_of(NodeId id) const { return shift >= 64 ? 0 : static_cast<size_t>(id.value >> shift); }

  // The arcs of `u`, as [begin, end) into the arcs.
  std::pair<uint32_t, uint32_t> arcs_of(NodeId u, size_t arc_count) const {
    const size_t b = bucket_of(u);
    const auto lo = sources.begin() + bucket[b], hi = sources.begin() + bucket[b + 1];
    const auto it = std::lower_bound(lo, hi, u);
    if (it == hi || *it != u) return {0, 0};
    const size_t s = static_cast<size_t>(it - sources.begin());
    return {first[s], s + 1 < first.size() ? first[s + 1] : static_cast<uint32_t>(arc_count)};
  }
};

ArcIndex index_arcs(const Arcs& arcs) {
  constexpr size_t kRange = 65536;
  std::vector<size_t> starts;
  for (size_t a = 0; a < arcs.size(); a += kRange) starts.push_back(a);
  auto parts = tarv_core::pool::par_map_ordered(starts, [&](size_t begin) {
    std::vector<uint32_t> heads;
    for (size_t i = begin; i < std::min(arcs.size(), begin + kRange); ++i)
      if (i == 0 || arcs[i - 1].from != arcs[i].from) heads.push_back(static_cast<uint32_t>(i));
    return heads;
  });
  ArcIndex ix;
  for (const auto& p : parts) ix.first.insert(ix.first.end(), p.begin(), p.end());
  ix.sources.reserve(ix.first.size());
  for (uint32_t i : ix.first) ix.sources.push_back(arcs[i].from);
  const unsigned bits = std::min(20u, static_cast<unsigned>(std::bit_width(ix.sources.size())));
  ix.shift = 64 - bits;
  const size_t buckets = size_t{1} << bits;
  ix.bucket.assign(buckets + 1, 0);
  size_t s = 0;
  for (size_t b = 0; b < buckets; ++b) {
    ix.bucket[b] = static_cast<uint32_t>(s);
    while (s < ix.sources.size() && ix.bucket_of(ix.sources[s]) == b) ++s;
  }
  ix.bucket[buckets] = static_cast<uint32_t>(s);
  return ix;
}

// Breadth first from `seeds` (already in `seen`) along `arcs`: each node met
// for the first time is added to `seen` and the arc that met it passed to
// `met(arc)`, in the order a breadth-first walk over the edges in edge order
// meets them.
template <typename Met>
void walk_forward(const Arcs& arcs, const std::vector<NodeId>& seeds, LiveSet& seen, Met&& met) {
  const ArcIndex ix = index_arcs(arcs);
  std::vector<NodeId> queue(seeds.begin(), seeds.end());
  for (size_t head = 0; head < queue.size(); ++head) {
    const NodeId u = queue[head];
    const auto [begin, end] = ix.arcs_of(u, arcs.size());
    for (uint32_t a = begin; a < end; ++a) {
      const NodeId to = arcs[a].to;
      if (!seen.insert(to).second) continue;
      met(arcs[a]);
      queue.push_back(to);
    }
  }
}

LiveResult compute(const tarv_graph::merged::MergedGraph& graph) {
  const auto& tables = tarv_activation::profile::code_tables();
  std::vector<tarv_core::EdgeCategoryId> carry(tarv_activation::profile::kCarryCategories.begin(),
                                               tarv_activation::profile::kCarryCategories.end());
  const auto carry_set = tarv_activation::algo::CategorySet::of(carry);
  // The nodes' facts and the edges' are independent: read side by side.
  std::vector<NodeFacts> facts;
  std::vector<EdgeFacts> edges;
  const std::vector<int> halves = {0, 1};
  tarv_core::pool::par_map_ordered(halves, [&](int half) {
    if (half == 0) facts = node_facts(graph, tables);
    else edges = edge_facts(graph, carry_set);
    return 0;
  });
  LiveResult out;
  std::vector<NodeId> seeds;
  absl::flat_hash_map<NodeId, NodeId> owner_of;
  std::vector<NodeId> methods;
  uint64_t by_kind = 0, by_role = 0, declared = 0, owners = 0, implementers = 0, total = 0;
  total = tarv_graph::view::GraphView(graph).node_count();
  owner_of.reserve(static_cast<size_t>(
      std::count_if(facts.begin(), facts.end(), [](const NodeFacts& f) { return f.owner.has_value(); })));
  // Applied in graph order, as one scan would: a later record of an id
  // takes its owner, and the seeds keep their order.
  for (const NodeFacts& f : facts) {
    if (f.owner) {
      auto [it, fresh] = owner_of.insert_or_assign(f.id, *f.owner);
      if (fresh) methods.push_back(f.id);
    }
    uint64_t* counter = f.entry == NodeFacts::ByKind   ? &by_kind
                        : f.entry == NodeFacts::ByRole ? &by_role
                        : f.entry == NodeFacts::Declared ? &declared
                                                         : nullptr;
    if (counter && out.set.insert(f.id).second) {
      ++*counter;
      seeds.push_back(f.id);
    }
  }
  std::vector<NodeFacts>().swap(facts);
  // The synthetic links: each method from its type, then each IMPLEMENTS
  // edge from its interface to its implementer.
  size_t implementing = 0;
  for (const EdgeFacts& p : edges) implementing += p.implements.size();
  std::vector<Link> extra;
  extra.reserve(methods.size() + implementing);
  for (NodeId m : methods) extra.emplace_back(m, owner_of.at(m));
  for (const EdgeFacts& p : edges)
    for (const Link& l : p.implements) extra.emplace_back(l.second, l.first);
  const size_t owner_links = methods.size();
  const size_t extra_links = extra.size();
  absl::flat_hash_map<NodeId, NodeId>().swap(owner_of);
  std::vector<NodeId>().swap(methods);
  const Arcs arcs = sorted_arcs(extra, edges);
  std::vector<EdgeFacts>().swap(edges);
  std::vector<Link>().swap(extra);
  // A type met from one of its methods counts as an owner, an implementer
  // met from its interface as an implementer. A parent's arcs run
  // in edge order, the synthetic ones first: the first arc from a parent to
  // a node is a method's link exactly when the node is the parent's owner,
  // else an IMPLEMENTS link exactly when one joins them, and that first arc
  // is the one that meets the node.
  walk_forward(arcs, seeds, out.set, [&](const Arc& a) {
    if (a.seq < owner_links) ++owners;
    else if (a.seq < extra_links) ++implementers;
  });
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "[live] profile=%.*s entrypoints=%llu (kind=%llu role=%llu declared=%llu) owners=%llu "
                "implementers=%llu reached=%zu/%llu\n",
                static_cast<int>(tables.name.size()), tables.name.data(),
                static_cast<unsigned long long>(by_kind + by_role + declared),
                static_cast<unsigned long long>(by_kind), static_cast<unsigned long long>(by_role),
                static_cast<unsigned long long>(declared), static_cast<unsigned long long>(owners),
                static_cast<unsigned long long>(implementers), out.set.size(),
                static_cast<unsigned long long>(total));
  out.line = buf;
  return out;
}

// The set and its line as a stored section holds them: the member count;
// one bit per node record of the graph, in graph order, set when its id is
// a member; the members that are no node's id, ascending, as gaps (varints);
// then the line.
std::optional<LiveResult> live_from_stored(const tarv_graph::merged::MergedGraph& graph) {
  auto s = stored::section(graph, stored::kLiveSection);
  if (!s) return std::nullopt;
  stored::Reader r(s->bytes);
  const uint64_t count = r.u64();
  const auto bits = r.array<uint64_t>();
  const uint64_t others = r.u64();
  const std::string_view gaps = r.text();
  const std::string_view line = r.text();
  const tarv_graph::view::GraphView view(graph);
  const size_t nodes = view.node_count();
  if (!r.done() || bits.size() != (nodes + 63) / 64 || count > nodes + others || others > gaps.size())
    return std::nullopt;
  if (nodes % 64 != 0 && !bits.empty() && bits.back() >> (nodes % 64) != 0) return std::nullopt;
  LiveResult out;
  out.set.reserve(count);
  // Only the marked records are read: each set bit, ascending, in the
  // repository graph whose records hold it.
  uint32_t gi = 0;
  size_t graph_start = 0;
  for (size_t w = 0; w < bits.size(); ++w)
    for (uint64_t word = bits[w]; word; word &= word - 1) {
      const size_t at = w * 64 + static_cast<size_t>(std::countr_zero(word));
      while (at >= graph_start + view.nodes_of(gi).size()) graph_start += view.nodes_of(gi++).size();
      out.set.insert(view.node_at(gi, at - graph_start).id());
    }
  uint64_t id = 0;
  size_t g = 0;
  for (uint64_t k = 0; k < others; ++k) {
    uint64_t gap = 0;
    if (!stored::take_varint(gaps, g, gap) || (k > 0 && gap == 0)) return std::nullopt;
    id += gap;
    out.set.insert(NodeId(id));
  }
  if (g != gaps.size() || out.set.size() != count) return std::nullopt;
  out.line = line;
  return out;
}

constexpr std::string_view kLiveKey = "answers.live";

LiveResult made_live(const tarv_graph::merged::MergedGraph& graph) {
  if (auto stored = live_from_stored(graph)) return std::move(*stored);
  return compute(graph);
}

std::shared_ptr<const LiveResult> live_result(const tarv_graph::merged::MergedGraph& graph) {
  return graph.derived().get<LiveResult>(std::string(kLiveKey), graph.shape(), [&] { return made_live(graph); });
}

}  // namespace

void stored::write_live(const tarv_graph::merged::MergedGraph& graph, Writer& w, Making& m) {
  auto result = graph.derived().ready<LiveResult>(std::string(kLiveKey), graph.shape());
  if (!result) {
    result = std::make_shared<const LiveResult>(made_live(graph));
    m.built = true;
  }
  const LiveSet& set = result->set;
  const tarv_graph::view::GraphView view(graph);
  // Each block of nodes marks its members' records and lists their ids.
  const std::vector<tarv_graph::view::GraphView::NodeBlock> blocks = view.node_blocks(16384);
  std::vector<size_t> graph_at(view.graph_count() + 1, 0);
  for (uint32_t gi = 0; gi < view.graph_count(); ++gi) graph_at[gi + 1] = graph_at[gi] + view.nodes_of(gi).size();
  struct Marked {
    std::vector<size_t> records;
    std::vector<uint64_t> ids;
  };
  std::vector<Marked> marked = tarv_core::pool::par_map_ordered(blocks, [&](const auto& b) {
    Marked m;
    for (size_t i = b.first; i < b.end; ++i) {
      const NodeId id = view.node_at(b.graph, i).id();
      if (!set.contains(id)) continue;
      m.records.push_back(graph_at[b.graph] + i);
      m.ids.push_back(id.value);
    }
    return m;
  });
  std::vector<uint64_t> bits((graph_at.back() + 63) / 64, 0);
  std::vector<uint64_t> found;
  for (Marked& m : marked) {
    for (const size_t at : m.records) bits[at / 64] |= uint64_t{1} << (at % 64);
    found.insert(found.end(), m.ids.begin(), m.ids.end());
  }
  marked.clear();
  // The members that are no node's id: the set less what the nodes found,
  // ascending, which is one order in every process.
  std::vector<uint64_t> others;
  tbb::this_task_arena::isolate([&] { tbb::parallel_sort(found.begin(), found.end()); });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (found.size() < set.size()) {
    for (NodeId id : set)
      if (!std::binary_search(found.begin(), found.end(), id.value)) others.push_back(id.value);
    std::sort(others.begin(), others.end());
  }
  std::string gaps;
  uint64_t previous = 0;
  for (const uint64_t id : others) {
    stored::put_varint(gaps, id - previous);
    previous = id;
  }
  w.reserve(bits.size() * 8 + gaps.size() + result->line.size() + 64);
  w.u64(set.size());
  w.array<uint64_t>(bits);
  w.u64(others.size());
  w.text(gaps);
  w.text(result->line);
}

void build_live_set(const tarv_graph::merged::MergedGraph& graph) { (void)live_result(graph); }

std::shared_ptr<const LiveSet> entrypoint_reachable_shared(const tarv_graph::merged::MergedGraph& graph) {
  auto result = live_result(graph);
  std::fputs(result->line.c_str(), stderr);
  return std::shared_ptr<const LiveSet>(result, &result->set);
}

LiveSet entrypoint_reachable(const tarv_graph::merged::MergedGraph& graph) {
  return *entrypoint_reachable_shared(graph);
}

uint64_t entry_kind_count() { return tarv_activation::profile::code_tables().entry.kinds.size(); }

void log_live_annotation(std::string_view surface, size_t rows, size_t live) {
  std::fprintf(stderr, "[live] annotate surface=%.*s rows=%zu live=%zu entry_kinds=%llu\n",
               static_cast<int>(surface.size()), surface.data(), rows, live,
               static_cast<unsigned long long>(entry_kind_count()));
}

}  // namespace tarv_engine::answers
