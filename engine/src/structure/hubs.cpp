#include "engine/src/structure/hubs.h"

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "activation/src/algo/graph_source.h"
#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/json_writer.h"
#include "core/src/pool.h"
#include "core/src/unicode.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/scope.h"
#include "graph/src/view.h"

namespace tarv_engine::hubs {

using tarv_activation::algo::Adjacency;
using tarv_activation::algo::CategorySet;
using tarv_core::EdgeCategoryId;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

namespace {

constexpr uint32_t kHitsRounds = 20;
// Node rows and edges are read on the pool in blocks of these sizes.
constexpr size_t kNodeBlock = 8192;
constexpr size_t kEdgeBlock = 32768;
constexpr uint32_t kLastCategory = 36;

bool is_test_node(std::span<const tarv_core::Cell> cells, std::optional<tarv_core::NodeKindId> kind,
                  std::optional<std::string_view> name) {
  constexpr std::string_view kMark = "\"provenance\":\"test_fixture\"";
  for (const tarv_core::Cell& c : cells) {
    if (c.cell_type != tarv_code_domain::cell_type::ORIGIN) continue;
    auto text = tarv_code_domain::cells::stored_text(c);
    if (text && text->find(kMark) != std::string_view::npos) return true;
  }
  if (!kind || (*kind != nk::FUNCTION && *kind != nk::METHOD) || !name || name->size() < 4) return false;
  std::string_view head = name->substr(0, 4);
  return head == "test" || head == "Test";
}

}  // namespace

std::vector<EdgeCategoryId> counted_categories() {
  std::vector<EdgeCategoryId> out;
  for (EdgeCategoryId c : tarv_activation::profile::code_tables().carry)
    if (c != ec::DOCUMENTS && c != ec::TESTS && c != ec::DEPENDS_ON) out.push_back(c);
  return out;
}

std::optional<HubIndex> HubIndex::build(const MergedGraph& graph, const answers::Locator& locator,
                                        const HubArgs& args) {
  std::vector<EdgeCategoryId> cats;
  if (!args.category) {
    cats = counted_categories();
  } else {
    std::string_view want = tarv_core::unicode::trim(*args.category);
    for (uint32_t c = 1; c <= kLastCategory && cats.empty(); ++c)
      if (tarv_core::ascii::iequals(want, ec::name(c))) cats.push_back(c);
    if (cats.empty()) return std::nullopt;
  }
  CategorySet set = CategorySet::of(cats);
  std::optional<answers::Scope> scope_path;
  if (args.scope) scope_path = answers::scope_of(graph, *args.scope);

  // Each id's first record, read on the pool block by block with the files
  // numbered in the block, then numbered in one list in node order.
  const tarv_graph::view::GraphView view(graph);
  struct Block {
    answers::FileNumbers files;
    std::vector<NodeInfo> rows;
    std::vector<NodeId> tests;
  };
  std::vector<Block> blocks =
      tarv_core::pool::par_map_ordered(view.node_blocks(kNodeBlock), [&](const tarv_graph::view::GraphView::NodeBlock& b) {
        Block out;
        const tarv_graph::view::GraphView own(graph);  // its row index fetched for this block alone
        for (size_t row = b.first; row < b.end; ++row) {
          const tarv_graph::view::NodeRef n = view.node_at(b.graph, row);
          if (!own.is_first(n)) continue;
          const std::optional<tarv_core::NodeKindId> kind = n.kind();
          if (!args.include_tests && is_test_node(n.cells(), kind, n.name_if())) {
            out.tests.push_back(n.id());
            continue;
          }
          NodeInfo info;
          info.id = n.id();
          info.repo = view.repo_of(n.graph());
          info.kind = kind.value_or(0);
          if (auto q = n.qname_if()) info.qname = *q;
          if (auto f = locator.file_number(n.id(), out.files)) info.file = *f;
          out.rows.push_back(info);
        }
        return out;
      });
  std::vector<NodeInfo> table;
  absl::flat_hash_set<NodeId> tests;
  answers::FileNumbers files;
  // Whether each file is under the scope, asked once a file.
  std::vector<int8_t> file_in_scope;
  {
    size_t rows = 0;
    for (const Block& b : blocks) rows += b.rows.size();
    table.reserve(rows);
  }
  for (Block& b : blocks) {
    const std::vector<uint32_t> global = files.numbers_of(b.files.names());
    for (NodeInfo& info : b.rows) {
      if (info.file != answers::FileNumbers::kNone) {
        info.file = global[info.file];
        if (scope_path) {
          if (file_in_scope.size() <= info.file) file_in_scope.resize(files.names().size(), -1);
          if (file_in_scope[info.file] < 0)
            file_in_scope[info.file] = answers::in_scope(files.names()[info.file], scope_path->path) ? 1 : 0;
          info.in_scope = file_in_scope[info.file] == 1 && answers::holds_repo(*scope_path, info.repo);
        }
      }
      table.push_back(info);
    }
    tests.insert(b.tests.begin(), b.tests.end());
  }
  blocks.clear();
  // The rows in (qname, kind, file, id) order, no file first: the files by
  // their names' order.
  std::vector<uint32_t> file_rank(files.names().size());
  {
    std::vector<uint32_t> by_name(files.names().size());
    for (uint32_t i = 0; i < by_name.size(); ++i) by_name[i] = i;
    std::sort(by_name.begin(), by_name.end(),
              [&](uint32_t a, uint32_t b) { return files.names()[a] < files.names()[b]; });
    for (uint32_t r = 0; r < by_name.size(); ++r) file_rank[by_name[r]] = r + 1;
  }
  auto rank = [&](uint32_t file) { return file == answers::FileNumbers::kNone ? 0u : file_rank[file]; };
  tarv_core::pool::par_stable_sort(table, [&](const NodeInfo& a, const NodeInfo& b) {
    // The qnames are long and share long heads: each pair is compared once.
    if (const int c = a.qname.compare(b.qname); c != 0) return c < 0;
    return std::make_tuple(a.kind, rank(a.file), a.id) < std::make_tuple(b.kind, rank(b.file), b.id);
  });
  absl::flat_hash_map<NodeId, uint32_t> index_of;
  index_of.reserve(table.size());
  for (uint32_t i = 0; i < table.size(); ++i) index_of.emplace(table[i].id, i);

  struct Kept {
    std::pair<int, uint64_t> from, to;
    EdgeCategoryId cat;
    const tarv_core::Edge* edge;
  };
  // An end's place: a table row, else past the table by id; and whether it
  // is an in-scope row.
  auto place = [&](NodeId id, bool& scoped) -> std::pair<int, uint64_t> {
    auto it = index_of.find(id);
    if (it == index_of.end()) return {1, id.value};
    scoped = table[it->second].in_scope;
    return {0, it->second};
  };
  // The edges are read on the pool block by block, kept in edge order.
  std::vector<std::vector<Kept>> kept_blocks =
      tarv_core::pool::par_map_ordered(view.edge_blocks(kEdgeBlock), [&](std::span<const tarv_core::Edge> block) {
        std::vector<Kept> out;
        for (const tarv_core::Edge& e : block) {
          if (!set.contains(e.category) || tests.contains(e.from) || tests.contains(e.to)) continue;
          bool from_scoped = false, to_scoped = false;
          const auto from = place(e.from, from_scoped), to = place(e.to, to_scoped);
          if (!from_scoped && !to_scoped) continue;
          out.push_back({from, to, e.category, &e});
        }
        return out;
      });
  std::vector<Kept> kept = tarv_core::pool::joined(std::move(kept_blocks));
  tarv_core::pool::par_stable_sort(kept, [](const Kept& a, const Kept& b) {
    return std::tie(a.from, a.to, a.cat) < std::tie(b.from, b.to, b.cat);
  });
  std::vector<NodeId> ids;
  ids.reserve(table.size());
  for (const NodeInfo& n : table) ids.push_back(n.id);
  std::vector<tarv_core::Edge> edges(kept.size());
  const std::vector<size_t> edge_starts = tarv_core::pool::block_starts(edges.size(), kEdgeBlock);
  (void)tarv_core::pool::par_map_ordered(edge_starts, [&](size_t first) {
    const size_t end = std::min(first + kEdgeBlock, edges.size());
    for (size_t i = first; i < end; ++i) {
      const Kept& k = kept[i];
      edges[i] = tarv_core::Edge{k.edge->from, k.edge->to, k.cat, k.edge->confidence, {}};
    }
    return 0;
  });
  kept = {};

  HubIndex out;
  const std::vector<std::span<const tarv_core::Edge>> edge_spans =
      tarv_graph::view::edge_blocks_of(edges, kEdgeBlock);
  out.adjacency = Adjacency::build_from_blocks(ids, edge_spans, set, std::numeric_limits<uint32_t>::max());
  out.degrees = tarv_activation::algo::hubs::degree_table(out.adjacency, set);
  // Both ends' numbers, found on the pool block by block in edge order.
  out.pairs = tarv_core::pool::joined(tarv_core::pool::par_map_ordered(
      edge_starts, [&](size_t first) {
        std::vector<std::pair<uint32_t, uint32_t>> found;
        const size_t end = std::min(first + kEdgeBlock, edges.size());
        for (size_t i = first; i < end; ++i) {
          auto f = out.adjacency.index_of(edges[i].from);
          auto t = out.adjacency.index_of(edges[i].to);
          if (f && t) found.emplace_back(*f, *t);
        }
        return found;
      }));
  for (const NodeInfo& n : table) {
    out.in_scope.push_back(n.in_scope);
    out.node_repos.push_back(n.repo);
    out.files.push_back(n.file);
  }
  out.file_names = files.take_names();
  for (EdgeCategoryId c : cats) out.categories.emplace_back(ec::name(c));
  out.nodes = static_cast<uint32_t>(table.size());
  out.tests_skipped = tests.size();
  return out;
}

uint32_t HubIndex::p99(const std::vector<uint32_t>& degrees) const {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < nodes && i < degrees.size(); ++i)
    if (in_scope[i] && degrees[i] > 0) v.push_back(degrees[i]);
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  uint64_t n = v.size();
  uint64_t rank = (990 * n) / 1000 + ((990 * n) % 1000 ? 1 : 0);
  return v[rank - 1];
}

std::set<NodeId> utility_hubs(const HubIndex& index, uint32_t threshold) {
  std::set<NodeId> out;
  for (uint32_t i = 0; i < index.nodes; ++i)
    if (index.in_scope[i] && index.degrees.in_degree[i] >= threshold) out.insert(index.adjacency.ids[i]);
  return out;
}

std::string query(const HubArgs& args) {
  std::string q = "category=" + args.category.value_or("carry") + " min_degree=" + std::to_string(args.min_degree) +
                  " include_tests=" + (args.include_tests ? "true" : "false");
  if (args.scope) q += " scope=" + *args.scope;
  return q;
}

std::vector<std::tuple<std::string, uint32_t, uint32_t>> by_category(
    const tarv_activation::algo::hubs::DegreeTable& degrees, uint32_t node) {
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> out;
  for (const auto& row : degrees.of(node)) out.emplace_back(std::string(ec::name(row.category)), row.in, row.out);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    uint64_t sa = uint64_t{std::get<1>(a)} + std::get<2>(a);
    uint64_t sb = uint64_t{std::get<1>(b)} + std::get<2>(b);
    if (sa != sb) return sa > sb;
    return std::get<0>(a) < std::get<0>(b);
  });
  if (out.size() > 5) out.resize(5);
  return out;
}

namespace {

// The services on either side of every adjacency node, interned by first use.
// Each side's numbers are kept in one list, a node's run of it sorted and
// without repeats.
class Services {
 public:
  // `placed`: the services of table nodes without a file that the service
  // map places all the same (routes recorded with their verb alone).
  Services(const HubIndex& index, arch::ServiceKeying keying, const arch::Labels& labels,
           absl::flat_hash_map<NodeId, std::string> placed)
      : index_(index),
        keying_(std::move(keying)),
        labels_(labels),
        placed_(std::move(placed)),
        memo_(index.adjacency.node_count()) {}

  std::optional<uint32_t> fold(uint32_t i) {
    if (memo_[i]) return *memo_[i];
    std::optional<uint32_t> out;
    if (i < index_.nodes && index_.files[i] == answers::FileNumbers::kNone) {
      if (auto p = placed_.find(index_.adjacency.ids[i]); p != placed_.end()) {
        auto [it, fresh] = interned_.try_emplace(p->second, static_cast<uint32_t>(names_.size()));
        if (fresh) names_.push_back(p->second);
        out = it->second;
      }
    } else if (i < index_.nodes) {
      // A file's service is found once per repository.
      auto [at, met] = by_file_.try_emplace(std::make_pair(index_.files[i], index_.node_repos[i].value));
      if (met) {
        std::string s =
            arch::service_of(index_.file_names[index_.files[i]], index_.node_repos[i], keying_, labels_);
        auto [it, fresh] = interned_.try_emplace(s, static_cast<uint32_t>(names_.size()));
        if (fresh) names_.push_back(std::move(s));
        at->second = it->second;
      }
      out = at->second;
    }
    memo_[i] = out;
    return out;
  }

  // Each pair's caller service goes to its callee's callers, its callee
  // service to its caller's callees.
  void gather(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    const size_t n = memo_.size();
    callers_.starts.assign(n + 1, 0);
    callees_.starts.assign(n + 1, 0);
    for (const auto& [f, t] : pairs) {
      if (fold(f)) ++callers_.starts[t + 1];
      if (fold(t)) ++callees_.starts[f + 1];
    }
    for (Side* side : {&callers_, &callees_}) {
      for (size_t i = 0; i < n; ++i) side->starts[i + 1] += side->starts[i];
      side->numbers.resize(side->starts[n]);
      side->ends.assign(side->starts.begin(), side->starts.end() - 1);
    }
    for (const auto& [f, t] : pairs) {
      if (const auto& s = *memo_[f]) callers_.numbers[callers_.ends[t]++] = *s;
      if (const auto& s = *memo_[t]) callees_.numbers[callees_.ends[f]++] = *s;
    }
    // Each run sorted and its repeats dropped, on the pool.
    constexpr size_t kBlock = 16384;
    (void)tarv_core::pool::par_map_ordered(tarv_core::pool::block_starts(n, kBlock), [&](size_t first) {
      const size_t end = std::min(first + kBlock, n);
      for (Side* side : {&callers_, &callees_})
        for (size_t i = first; i < end; ++i) {
          uint32_t* b = side->numbers.data() + side->starts[i];
          uint32_t* e = side->numbers.data() + side->ends[i];
          std::sort(b, e);
          side->ends[i] = static_cast<uint32_t>(std::unique(b, e) - side->numbers.data());
        }
      return 0;
    });
  }

  std::span<const uint32_t> callers(uint32_t i) const { return callers_.run(i); }
  std::span<const uint32_t> callees(uint32_t i) const { return callees_.run(i); }

  size_t distinct(uint32_t i) const {
    // Two sorted runs without repeats: their union counted as they merge.
    const std::span<const uint32_t> a = callers(i), b = callees(i);
    size_t x = 0, y = 0, n = 0;
    while (x < a.size() && y < b.size()) {
      const uint32_t least = std::min(a[x], b[y]);
      if (a[x] == least) ++x;
      if (b[y] == least) ++y;
      ++n;
    }
    return n + (a.size() - x) + (b.size() - y);
  }

  std::vector<std::string> names(std::span<const uint32_t> numbers) const {
    std::vector<std::string> out;
    for (uint32_t n : numbers) out.push_back(names_[n]);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  struct Side {
    std::vector<uint32_t> starts;  // a node's run begins here
    std::vector<uint32_t> ends;    // and ends here
    std::vector<uint32_t> numbers;
    std::span<const uint32_t> run(uint32_t i) const { return {numbers.data() + starts[i], ends[i] - starts[i]}; }
  };

  const HubIndex& index_;
  arch::ServiceKeying keying_;
  const arch::Labels& labels_;
  absl::flat_hash_map<NodeId, std::string> placed_;
  std::vector<std::optional<std::optional<uint32_t>>> memo_;
  absl::flat_hash_map<std::string, uint32_t> interned_;
  absl::flat_hash_map<std::pair<uint32_t, uint64_t>, uint32_t> by_file_;
  std::vector<std::string> names_;
  Side callers_, callees_;
};

void print_line(const HubsAnswer& a, const HubArgs& args) {
  tarv_core::diag::linef(
      "[hubs] nodes={} edges={} p99_in={} p99_out={} fan_in={} fan_out={} cross_service={} hits_iters={} surface={}",
      a.nodes, a.edges, a.p99_in, a.p99_out, a.fan_in.size(), a.fan_out.size(), a.cross_service.size(), kHitsRounds,
      args.surface.empty() ? std::string("engine") : args.surface);
}

}  // namespace

HubsAnswer hubs(const MergedGraph& graph, const arch::Labels& labels, const HubArgs& args) {
  answers::Locator locator(graph);
  std::optional<HubIndex> built = HubIndex::build(graph, locator, args);
  HubsAnswer out;
  if (!built) {
    out.absence = absence::build(graph, query(args), "no_match",
                                 "no edge category is named `" + args.category.value_or("") +
                                     "`; pass a registered name such as CALLS",
                                 {}, std::nullopt);
    absence::log(*out.absence, "hubs");
    print_line(out, args);
    return out;
  }
  const HubIndex& index = *built;
  out.p99_in = index.p99(index.degrees.in_degree);
  out.p99_out = index.p99(index.degrees.out_degree);
  uint32_t in_threshold = std::max(args.min_degree, out.p99_in);
  uint32_t out_threshold = std::max(args.min_degree, out.p99_out);
  std::set<NodeId> utility = utility_hubs(index, in_threshold);

  const arch::ServiceKeying keying = arch::default_keying(graph);
  absl::flat_hash_set<NodeId> unfiled_routes;
  {
    const tarv_graph::view::GraphView view(graph);
    for (uint32_t i = 0; i < index.nodes; ++i)
      if (index.files[i] == answers::FileNumbers::kNone &&
          view.kind_of(index.adjacency.ids[i]) == tarv_code_domain::node_kind::ROUTE)
        unfiled_routes.insert(index.adjacency.ids[i]);
  }
  Services services(index, keying, labels,
                    unfiled_routes.empty() ? absl::flat_hash_map<NodeId, std::string>()
                                           : arch::services_of(graph, labels, keying, unfiled_routes));
  services.gather(index.pairs);
  tarv_activation::algo::hubs::Hits hits = tarv_activation::algo::hubs::hits(index.adjacency, kHitsRounds);

  const auto& in = index.degrees.in_degree;
  const auto& outd = index.degrees.out_degree;
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < index.nodes; ++i)
    if (index.in_scope[i]) candidates.push_back(i);
  out.nodes = candidates.size();
  out.edges = index.adjacency.kept;

  std::vector<uint32_t> fan_in, fan_out, cross;
  // A candidate is in scope: it is a utility hub when its fan-in reaches
  // the threshold.
  for (uint32_t i : candidates) {
    if (in[i] >= in_threshold) fan_in.push_back(i);
    if (outd[i] >= out_threshold) fan_out.push_back(i);
    if (services.callers(i).size() >= 2 || services.callees(i).size() >= 2) cross.push_back(i);
  }
  std::stable_sort(fan_in.begin(), fan_in.end(), [&](uint32_t a, uint32_t b) { return in[a] > in[b]; });
  std::stable_sort(fan_out.begin(), fan_out.end(), [&](uint32_t a, uint32_t b) { return outd[a] > outd[b]; });
  // Each cross-service row's count of services, counted once.
  absl::flat_hash_map<uint32_t, size_t> distinct;
  distinct.reserve(cross.size());
  for (uint32_t i : cross) distinct.emplace(i, services.distinct(i));
  std::stable_sort(cross.begin(), cross.end(), [&](uint32_t a, uint32_t b) {
    size_t da = distinct.at(a), db = distinct.at(b);
    if (da != db) return da > db;
    if (in[a] != in[b]) return in[a] > in[b];
    return outd[a] > outd[b];
  });
  if (args.top > 0)
    for (auto* l : {&fan_in, &fan_out, &cross})
      if (l->size() > args.top) l->resize(args.top);

  std::optional<answers::LiveSet> live;
  if (!fan_in.empty() || !fan_out.empty() || !cross.empty()) live = answers::entrypoint_reachable(graph);
  auto row = [&](uint32_t i) {
    NodeId id = index.adjacency.ids[i];
    answers::Located l = locator.locate(id);
    HubRow r;
    r.qname = l.qname;
    r.kind = l.kind;
    r.file = l.file;
    r.line = l.line;
    r.fan_in = in[i];
    r.fan_out = outd[i];
    if (utility.contains(id))
      r.label = r.fan_out > 3 || r.fan_out >= out_threshold ? "bottleneck" : "utility";
    else if (r.fan_out < out_threshold)
      r.label = "connector";
    else
      r.label = r.fan_in > 3 ? "bottleneck" : "orchestrator";
    r.by_category = by_category(index.degrees, i);
    r.caller_services = services.names(services.callers(i));
    r.callee_services = services.names(services.callees(i));
    r.authority = i < hits.authority.size() ? hits.authority[i] : 0.0;
    r.hub = i < hits.hub.size() ? hits.hub[i] : 0.0;
    r.live = live && live->contains(id);
    return r;
  };
  for (uint32_t i : fan_in) out.fan_in.push_back(row(i));
  for (uint32_t i : fan_out) out.fan_out.push_back(row(i));
  for (uint32_t i : cross) out.cross_service.push_back(row(i));

  if (out.fan_in.empty() && out.fan_out.empty() && out.cross_service.empty()) {
    std::string note = "no node" + (args.scope ? " under scope `" + *args.scope + "`" : std::string()) +
                       " has fan-in >= " + std::to_string(in_threshold) + " or fan-out >= " +
                       std::to_string(out_threshold) + ", and none has callers or callees in two services (" +
                       std::to_string(out.nodes) + " nodes, " + std::to_string(out.edges) + " counted edges; " +
                       std::to_string(index.tests_skipped) + " test nodes left out)";
    out.absence = absence::build(graph, query(args), "no_match", note, index.categories, std::nullopt);
    absence::log(*out.absence, "hubs");
  }
  print_line(out, args);
  return out;
}

std::string HubsAnswer::to_json() const {
  tarv_core::json::Writer w;
  auto strings = [&](const std::vector<std::string>& v) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  };
  auto rows = [&](std::string_view key, const std::vector<HubRow>& list) {
    w.key(key).begin_array();
    for (const HubRow& r : list) {
      w.begin_object().member("qname", r.qname).member("kind", r.kind).key("file");
      if (r.file)
        w.string(*r.file);
      else
        w.null();
      w.member_or_null("line", r.line);
      w.member("label", r.label).member_u64("fan_in", r.fan_in).member_u64("fan_out", r.fan_out);
      w.key("by_category").begin_array();
      for (const auto& [name, i, o] : r.by_category) w.begin_array().string(name).u64(i).u64(o).end_array();
      w.end_array().key("caller_services");
      strings(r.caller_services);
      w.key("callee_services");
      strings(r.callee_services);
      w.key("authority").f64(r.authority).key("hub").f64(r.hub);
      w.member_bool("live", r.live).member("tier", r.tier).end_object();
    }
    w.end_array();
  };
  w.begin_object();
  rows("fan_in", fan_in);
  rows("fan_out", fan_out);
  rows("cross_service", cross_service);
  w.member_u64("nodes", nodes).member_u64("edges", edges).member_u64("p99_in", p99_in).member_u64("p99_out", p99_out);
  w.key("absence");
  absence::write_absence(w, absence);
  w.end_object();
  return w.take();
}

}  // namespace tarv_engine::hubs
