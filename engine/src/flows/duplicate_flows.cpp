#include "engine/src/flows/duplicate_flows.h"

#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <span>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "activation/src/algo/minhash.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "engine/src/answers/scope.h"
#include "engine/src/flows/trace.h"
#include "graph/src/view.h"

namespace tarv_engine::duplicate_flows {

namespace algo = tarv_activation::algo;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_core::RepoId;

namespace {

constexpr uint64_t kHashes = 128;
constexpr uint64_t kBands = 32;
constexpr uint64_t kRows = 4;
constexpr uint64_t kHubFloor = 5;
constexpr size_t kDiffering = 10;

struct EntryFacts {
  std::optional<NodeKindId> kind;
  std::span<const tarv_core::Cell> cells;
  RepoId repo;
};

bool fixture_origin(std::span<const tarv_core::Cell> cells) {
  return tarv_code_domain::cells::any_origin_says(cells, "provenance", "test_fixture");
}

bool test_head(std::string_view name) { return name.starts_with("test") || name.starts_with("Test"); }

bool test_named(std::optional<NodeKindId> kind, std::string_view name) {
  return (kind == nk::FUNCTION || kind == nk::METHOD) && test_head(name);
}

// The utility hubs, counted as the hub index counts them: nodes in scope and
// outside tests whose fan-in over the counted edges (carry edges but tests,
// documentation and manifest dependencies, none touching a test node)
// reaches the larger of 5 and the 99th percentile of the non-zero fan-ins.
absl::flat_hash_set<NodeId> utility_hubs(const MergedGraph& graph, const answers::Locator& locator,
                                         const std::optional<answers::Scope>& scope_path) {
  const tarv_graph::view::GraphView view(graph);
  constexpr size_t kNodeBlock = 8192, kEdgeBlock = 32768;
  // Each id's first record: whether it is a test node, on the pool block by
  // block. Later records of an id are never asked.
  std::vector<std::vector<uint8_t>> test(view.graph_count());
  for (size_t gi = 0; gi < test.size(); ++gi) test[gi].assign(view.nodes_of(gi).size(), 0);
  tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
    const tarv_graph::view::GraphView own(graph);  // its row index fetched for this block alone
    for (size_t row = b.first; row < b.end; ++row) {
      const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
      if (!own.is_first(n)) continue;
      // The kind is looked up only for a name with a test head.
      const std::string_view name = n.name();
      if (fixture_origin(n.cells()) || (test_head(name) && test_named(n.kind(), name))) test[b.graph][row] = 1;
    }
    return 0;
  });
  // Each node's fan-in, counted at its first record's row, on the pool.
  std::vector<std::vector<std::atomic<uint64_t>>> fan_in(view.graph_count());
  for (size_t gi = 0; gi < fan_in.size(); ++gi)
    fan_in[gi] = std::vector<std::atomic<uint64_t>>(view.nodes_of(gi).size());
  const auto carry = trace::carry_categories();
  tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> edges) {
    const tarv_graph::view::GraphView own(graph);
    for (const tarv_core::Edge& e : edges) {
      if (e.category == ec::TESTS || e.category == ec::DOCUMENTS || e.category == ec::DEPENDS_ON) continue;
      if (std::find(carry.begin(), carry.end(), e.category) == carry.end()) continue;
      const std::optional<tarv_graph::view::NodeRef> to = own.node(e.to);
      if (!to || test[to->graph()][to->row()]) continue;
      // An edge from a test node counts for no one.
      if (const std::optional<tarv_graph::view::NodeRef> from = own.node(e.from); from && test[from->graph()][from->row()])
        continue;
      fan_in[to->graph()][to->row()].fetch_add(1, std::memory_order_relaxed);
    }
    return 0;
  });
  // The candidates: first records outside tests and inside the scope.
  const std::vector<std::vector<std::pair<NodeId, uint64_t>>> blocks =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        const tarv_graph::view::GraphView own(graph);
        std::vector<std::pair<NodeId, uint64_t>> out;
        for (size_t row = b.first; row < b.end; ++row) {
          const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
          if (test[b.graph][row] || !own.is_first(n)) continue;
          if (scope_path) {
            auto file = locator.file_of(n.id());
            if (file && !answers::in_scope(locator, n.id(), *file, *scope_path)) continue;
          }
          out.emplace_back(n.id(), fan_in[b.graph][row].load(std::memory_order_relaxed));
        }
        return out;
      });
  std::vector<std::pair<NodeId, uint64_t>> kept;
  for (const auto& b : blocks) kept.insert(kept.end(), b.begin(), b.end());
  absl::flat_hash_set<NodeId> hubs;
  // The nearest-rank 99th percentile of the non-zero fan-ins: nodes nothing
  // reaches would otherwise pull it down, and with it the threshold.
  std::vector<uint64_t> degrees;
  for (const auto& [_, d] : kept)
    if (d > 0) degrees.push_back(d);
  uint64_t p99 = 0;
  if (!degrees.empty()) {
    std::sort(degrees.begin(), degrees.end());
    const uint64_t n = degrees.size();
    const uint64_t rank = (990 * n) / 1000 + ((990 * n) % 1000 ? 1 : 0);
    p99 = degrees[rank - 1];
  }
  const uint64_t threshold = std::max(kHubFloor, p99);
  for (const auto& [id, d] : kept)
    if (d >= threshold) hubs.insert(id);
  return hubs;
}

// Keys that name a node the same way in every repository that holds it.
class PortableKeys {
 public:
  explicit PortableKeys(const MergedGraph& graph) : view_(graph) {}

  std::vector<uint64_t> of(const std::vector<uint64_t>& ids) {
    std::vector<uint64_t> out;
    out.reserve(ids.size());
    for (uint64_t id : ids) out.push_back(key(NodeId(id)));
    return out;
  }

 private:
  uint64_t key(NodeId id) {
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
    std::string bytes;
    uint32_t kind = 0xFFFFFFFFu;
    if (auto k = view_.kind_of(id)) kind = k->value;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((kind >> (8 * i)) & 0xFF));
    if (auto q = view_.qname_of(id)) {
      bytes.append(*q);
    } else {
      for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((id.value >> (8 * i)) & 0xFF));
    }
    uint64_t h = XXH64(bytes.data(), bytes.size(), 0);
    cache_.emplace(id, h);
    return h;
  }

  tarv_graph::view::GraphView view_;
  absl::flat_hash_map<NodeId, uint64_t> cache_;
};

struct Flow {
  std::vector<uint64_t> nodes;  // sorted, distinct
  NodeId entry;
};

// Turns sets of entries and their flows into group rows.
class Groups {
 public:
  Groups(const MergedGraph& graph, const answers::Locator& locator, const trace::Labels& labels,
         absl::flat_hash_map<NodeId, RepoId> repos)
      : locator_(locator), keying_(trace::default_keying(graph)), labels_(labels), repos_(std::move(repos)) {}

  DupFlowGroup group(std::string kind, std::string tier, double jaccard, const std::vector<NodeId>& entry_ids,
                     const std::vector<const std::vector<uint64_t>*>& sets) const {
    DupFlowGroup g;
    g.kind = std::move(kind);
    g.tier = std::move(tier);
    g.jaccard = jaccard;
    for (NodeId id : entry_ids) g.entries.push_back(locator_.locate(id));
    std::stable_sort(g.entries.begin(), g.entries.end(), by_place);
    g.entries.erase(std::unique(g.entries.begin(), g.entries.end(),
                                [](const Located& a, const Located& b) { return a.id == b.id; }),
                    g.entries.end());
    std::map<uint64_t, uint64_t> counts;
    for (const auto* s : sets)
      for (uint64_t n : *s) ++counts[n];
    for (const auto& [id, c] : counts) {
      if (c == sets.size()) ++g.shared;
      else g.differing.push_back(locator_.locate(NodeId(id)));
    }
    g.union_size = counts.size();
    std::stable_sort(g.differing.begin(), g.differing.end(), by_place);
    if (g.differing.size() > kDiffering) g.differing.resize(kDiffering);
    std::set<std::string> services;
    for (const Located& e : g.entries) {
      auto r = repos_.find(e.id);
      if (r == repos_.end()) continue;
      if (keying_.form == trace::Keying::Form::PerRepo) {
        services.insert(trace::service_of("", r->second, keying_, labels_));
        continue;
      }
      std::optional<std::string> file = e.file;
      if (!file) {
        auto split = tarv_code_domain::endpoint::split_owner(e.qname);
        if (split.owner) file = std::string(*split.owner) + "/";
      }
      if (file) services.insert(trace::service_of(*file, r->second, keying_, labels_));
    }
    g.services.assign(services.begin(), services.end());
    return g;
  }

 private:
  const answers::Locator& locator_;
  trace::Keying keying_;
  const trace::Labels& labels_;
  absl::flat_hash_map<NodeId, RepoId> repos_;
};

// Union-find over exact group indexes; a union points the larger root at
// the smaller one.
struct UnionFind {
  std::vector<uint32_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  uint32_t root(uint32_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void join(uint32_t a, uint32_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    if (a < b) parent[b] = a;
    else parent[a] = b;
  }
};

double jaccard(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  size_t i = 0, j = 0, common = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) {
      ++common;
      ++i;
      ++j;
    } else if (a[i] < b[j]) {
      ++i;
    } else {
      ++j;
    }
  }
  size_t all = a.size() + b.size() - common;
  return all == 0 ? -1.0 : static_cast<double>(common) / static_cast<double>(all);
}

void write_located_list(tarv_core::json::Writer& w, const std::vector<Located>& rows) {
  w.begin_array();
  for (const auto& r : rows) answers::write_located(w, r);
  w.end_array();
}

}  // namespace

bool by_place(const Located& a, const Located& b) {
  if (a.qname != b.qname) return a.qname < b.qname;
  if (a.file != b.file) return !a.file || (b.file && *a.file < *b.file);
  if (a.line != b.line) return !a.line || (b.line && *a.line < *b.line);
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.id.value < b.id.value;
}

DuplicateFlows duplicate_flows(const MergedGraph& graph, const trace::Labels& labels, const DupOptions& options) {
  DuplicateFlows out;
  answers::Locator locator(graph);
  std::vector<trace::Entry> all = trace::entries(graph);
  absl::flat_hash_map<NodeId, EntryFacts> facts;
  {
    absl::flat_hash_set<NodeId> wanted;
    for (const auto& e : all) wanted.insert(e.id);
    const tarv_graph::view::GraphView view(graph);
    for (const tarv_graph::view::NodeRef n : view.nodes()) {
      if (!wanted.contains(n.id()) || facts.contains(n.id())) continue;
      facts.emplace(n.id(), EntryFacts{n.kind(), n.cells(), view.repo_of(n.graph())});
    }
  }

  std::optional<answers::Scope> scope_path;
  if (options.scope) scope_path = answers::scope_of(graph, *options.scope);
  std::vector<trace::Entry> picked;
  for (const auto& e : all) {
    if (scope_path) {
      auto file = locator.file_of(e.id);
      if (file && !answers::in_scope(locator, e.id, *file, *scope_path)) continue;
    }
    if (!options.include_tests) {
      auto f = facts.find(e.id);
      if (f != facts.end() && (fixture_origin(f->second.cells) || test_named(f->second.kind, e.name))) continue;
    }
    picked.push_back(e);
  }
  out.entries = picked.size();

  absl::flat_hash_set<NodeId> hubs;
  if (!options.keep_hubs) hubs = utility_hubs(graph, locator, scope_path);
  out.hubs_ignored = hubs.size();

  const uint64_t min_size = std::max<uint64_t>(1, options.min_size);
  auto adj = trace::carry_adjacency(graph);
  trace::FlowWalker walker(*adj);
  std::vector<Flow> flows;
  for (const auto& e : picked) {
    Flow f{{}, e.id};
    for (const auto& r : walker.walk(e.id, algo::Walk::Forward, options.depth))
      if (r.node != e.id && !hubs.contains(r.node)) f.nodes.push_back(r.node.value);
    std::sort(f.nodes.begin(), f.nodes.end());
    f.nodes.erase(std::unique(f.nodes.begin(), f.nodes.end()), f.nodes.end());
    if (f.nodes.size() >= min_size) flows.push_back(std::move(f));
  }
  out.flows = flows.size();

  // Exact groups, in order of first appearance.
  std::vector<std::vector<uint32_t>> exact;  // flow indexes per group
  {
    absl::flat_hash_map<std::vector<uint64_t>, uint32_t> by_set;
    for (uint32_t i = 0; i < flows.size(); ++i) {
      auto [it, fresh] = by_set.try_emplace(flows[i].nodes, static_cast<uint32_t>(exact.size()));
      if (fresh) exact.emplace_back();
      exact[it->second].push_back(i);
    }
  }
  auto rep = [&](size_t g) -> const std::vector<uint64_t>& { return flows[exact[g][0]].nodes; };

  std::vector<std::tuple<uint32_t, uint32_t, double>> kept_pairs;
  if (exact.size() >= 2) {
    PortableKeys keys(graph);
    auto hasher = algo::minhash::MinHasher::make(kHashes, options.seed);
    std::vector<algo::minhash::Signature> signatures;
    signatures.reserve(exact.size());
    for (size_t g = 0; g < exact.size(); ++g) signatures.push_back(hasher.signature(keys.of(rep(g))));
    auto lsh = algo::minhash::lsh_candidates(signatures, kBands, kRows);
    out.candidates = lsh.pairs.size();
    out.oversized_buckets = lsh.oversized;
    for (auto [a, b] : lsh.pairs) {
      double j = jaccard(rep(a), rep(b));
      if (j >= 0 && j >= options.threshold) kept_pairs.emplace_back(a, b, j);
    }
  }
  std::sort(kept_pairs.begin(), kept_pairs.end(), [](const auto& x, const auto& y) {
    return std::tie(std::get<0>(x), std::get<1>(x)) < std::tie(std::get<0>(y), std::get<1>(y));
  });
  UnionFind uf(exact.size());
  for (const auto& [a, b, _] : kept_pairs) uf.join(a, b);
  std::map<uint32_t, double> near_jaccard;  // root -> weakest joining index
  for (const auto& [a, b, j] : kept_pairs) {
    auto [it, fresh] = near_jaccard.try_emplace(uf.root(a), j);
    if (!fresh) it->second = std::min(it->second, j);
  }

  absl::flat_hash_map<NodeId, RepoId> repos;
  for (const auto& [id, f] : facts) repos.emplace(id, f.repo);
  Groups ctx(graph, locator, labels, std::move(repos));
  uint64_t n_exact = 0, n_near = 0;
  for (size_t g = 0; g < exact.size(); ++g) {
    if (exact[g].size() < 2) continue;
    std::vector<NodeId> ids;
    for (uint32_t f : exact[g]) ids.push_back(flows[f].entry);
    out.groups.push_back(ctx.group("exact", "derived", 1.0, ids, {&rep(g)}));
    ++n_exact;
  }
  // Each near group's exact groups in index order, gathered in one pass.
  std::map<uint32_t, std::vector<uint32_t>> members;
  if (!near_jaccard.empty())
    for (uint32_t g = 0; g < exact.size(); ++g) {
      const uint32_t root = uf.root(g);
      if (near_jaccard.count(root)) members[root].push_back(g);
    }
  for (const auto& [root, j] : near_jaccard) {
    std::vector<NodeId> ids;
    std::vector<const std::vector<uint64_t>*> sets;
    for (uint32_t g : members[root]) {
      for (uint32_t f : exact[g]) ids.push_back(flows[f].entry);
      sets.push_back(&rep(g));
    }
    out.groups.push_back(ctx.group("near", "heuristic", j, ids, sets));
    ++n_near;
  }
  std::stable_sort(out.groups.begin(), out.groups.end(), [](const DupFlowGroup& a, const DupFlowGroup& b) {
    bool ea = a.kind == "exact", eb = b.kind == "exact";
    if (ea != eb) return ea;
    if (a.union_size != b.union_size) return a.union_size > b.union_size;
    if (a.entries.empty() || b.entries.empty()) return a.entries.empty() && !b.entries.empty();
    return by_place(a.entries.front(), b.entries.front());
  });

  if (out.groups.empty()) {
    std::string query = fmt::format("duplicate flows depth={} threshold={} min_size={}", options.depth,
                                    options.threshold, options.min_size);
    if (options.scope) query += " scope=" + *options.scope;
    if (options.include_tests) query += " include_tests";
    if (options.keep_hubs) query += " keep_hubs";
    std::string note = fmt::format(
        "no two of the {} entry flows ({} entries compared, flows of >= {} nodes within {} hops) are identical or "
        "share >= {} of their nodes (Jaccard)",
        out.flows, out.entries, min_size, options.depth, options.threshold);
    std::vector<std::string> mechanisms;
    for (auto c : trace::carry_categories()) mechanisms.emplace_back(ec::name(c));
    out.absence = absence::empty(graph, "duplicate_flows", query, "no_match", note, std::move(mechanisms), std::nullopt);
  }
  tarv_core::diag::linef(
      "[dupflows] entries={} flows={} exact_groups={} near_groups={} candidates={} hubs_ignored={} threshold={} "
      "surface={}",
      out.entries, out.flows, n_exact, n_near, out.candidates, out.hubs_ignored, options.threshold, options.surface);
  return out;
}

std::string duplicate_flows_json(const DuplicateFlows& a) {
  tarv_core::json::Writer w;
  w.begin_object()
      .member_u64("entries", a.entries)
      .member_u64("flows", a.flows)
      .member_u64("hubs_ignored", a.hubs_ignored)
      .member_u64("candidates", a.candidates)
      .member_u64("oversized_buckets", a.oversized_buckets)
      .key("groups")
      .begin_array();
  for (const auto& g : a.groups) {
    w.begin_object().member("kind", g.kind).member("tier", g.tier).key("entries");
    write_located_list(w, g.entries);
    w.key("jaccard").f64(g.jaccard).member_u64("shared", g.shared).member_u64("union", g.union_size).key("differing");
    write_located_list(w, g.differing);
    w.key("services").begin_array();
    for (const auto& s : g.services) w.string(s);
    w.end_array().end_object();
  }
  w.end_array().key("absence");
  absence::write_absence(w, a.absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::duplicate_flows
