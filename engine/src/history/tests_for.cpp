#include "engine/src/history/tests_for.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "activation/src/algo/adjacency.h"
#include "activation/src/algo/category_set.h"
#include "activation/src/algo/reach.h"
#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/scope.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace ec = tarv_code_domain::edge_category;
namespace algo = tarv_activation::algo;

namespace {

const std::vector<std::string> kMechanisms{"TESTS", "CALLS", "HTTP_CALLS"};

// The test index and the walk's adjacency depend on the graph alone, so
// they are built once per graph state and shared by every answer.
struct ReachIndex {
  TestIndex index;
  algo::Adjacency adj;
  // A constructor's walk number to its class's.
  absl::flat_hash_map<uint32_t, uint32_t> classes;
  // A class's walk number to those of its subclasses that inherit its
  // constructor (they have none of their own).
  absl::flat_hash_map<uint32_t, std::vector<uint32_t>> heirs;
};

algo::CategorySet reach_categories() {
  return algo::CategorySet::of({ec::CALLS, ec::USES, ec::INJECTS, ec::IMPLEMENTS, ec::TESTS, ec::HANDLED_BY,
                                ec::HTTP_CALLS, ec::GRPC_CALLS, ec::RPC_CALLS, ec::GRAPHQL_CALLS});
}

// The walk follows an edge never into a test case (so a test case is a
// leaf) and never a pairing edge; the edges are read in blocks on the pool.
std::shared_ptr<const ReachIndex> reach_index(const MergedGraph& graph) {
  return graph.derived().get<ReachIndex>("tests_for.reach", graph.shape(), [&] {
    ReachIndex r;
    const TestIndex& index = r.index;
    constexpr size_t kBlock = 65536;
    const auto blocks = tarv_graph::view::GraphView(graph).edge_blocks(kBlock);
    // The test index is made while the walk's nodes are numbered.
    r.adj = algo::Adjacency::build_from_blocks(
        graph.node_ids(), blocks, reach_categories(), algo::kIndexLimit,
        [&](const tarv_core::Edge& e) { return !index.is_case(e.to) && !index.is_pairing(e); },
        [&] { r.index = TestIndex::build(graph); });
    for (const auto& [cls, init] : r.index.constructors) {
      auto c = r.adj.index_of(cls), m = r.adj.index_of(init);
      if (c && m) r.classes.emplace(*m, *c);
    }
    for (const auto& [cls, subs] : r.index.subclasses) {
      auto c = r.adj.index_of(cls);
      if (!c) continue;
      for (NodeId sub : subs)
        if (auto s = r.adj.index_of(sub); s && !r.index.constructors.contains(sub)) r.heirs[*c].push_back(*s);
    }
    return r;
  });
}

std::shared_ptr<const std::optional<Signals>> kept_signals(const MergedGraph& graph, const TestIndex& index) {
  return graph.derived().get<std::optional<Signals>>("tests_for.signals", graph.shape(),
                                                     [&] { return Signals::build(graph, index); });
}

std::string_view tier_word(uint8_t level) { return level == 0 ? "fact" : level == 1 ? "derived" : "heuristic"; }

bool has_word(const TestHit& h, std::string_view word) {
  return std::find(h.signals.begin(), h.signals.end(), word) != h.signals.end();
}

int tier_rank(std::string_view tier) { return tier == "fact" ? 0 : tier == "derived" ? 1 : 2; }

// The backward walk from `seed` within `max_depth` hops, breadth first. A
// test that calls an implementation through its interface runs it, so the
// walk also steps up from a node to each interface method it implements; what
// reaches such an interface method only through another implementation is
// that one's caller, so it never steps down again from there. A call bound to
// a class runs its constructor, so the walk steps up from a constructor to
// its class, and from there goes on only to the class's callers and to the
// subclasses that inherit the constructor.
std::vector<algo::reach::Reached> walk_back(const ReachIndex& reach, NodeId seed, uint64_t max_depth) {
  const algo::Adjacency& adj = reach.adj;
  std::vector<algo::reach::Reached> out;
  const auto start = adj.index_of(seed);
  if (!start) return out;
  // kAbove: entered by a step up to an interface; kBuilt: by a step up from
  // a constructor.
  enum : uint8_t { kUnseen, kSeen, kAbove, kBuilt };
  std::vector<uint8_t> state(adj.node_count(), kUnseen);
  std::deque<std::pair<uint32_t, uint64_t>> queue{{*start, 0}};
  state[*start] = kSeen;
  auto visit = [&](uint32_t from, const algo::AdjacencyEntry& e, uint64_t depth, uint8_t how) {
    if (state[e.node] == kBuilt && how == kSeen) {
      // Met as a caller too: its other callers and users are walked as well.
      state[e.node] = kSeen;
      queue.emplace_back(e.node, depth);
      return;
    }
    if (state[e.node] != kUnseen) return;
    state[e.node] = how;
    out.push_back(algo::reach::Reached{adj.ids[e.node], depth, adj.ids[from], e.category});
    queue.emplace_back(e.node, depth);
  };
  while (!queue.empty()) {
    const auto [u, d] = queue.front();
    queue.pop_front();
    if (d >= max_depth) continue;
    if (state[u] == kBuilt) {
      for (const algo::AdjacencyEntry& e : adj.in_run(u))
        if (e.category == ec::CALLS) visit(u, e, d + 1, kSeen);
      if (auto h = reach.heirs.find(u); h != reach.heirs.end())
        for (uint32_t sub : h->second) visit(u, algo::AdjacencyEntry{0, sub, ec::INHERITS_FROM}, d + 1, kBuilt);
      continue;
    }
    for (const algo::AdjacencyEntry& e : adj.in_run(u))
      if (e.category != ec::IMPLEMENTS || state[u] != kAbove) visit(u, e, d + 1, kSeen);
    // A test case is a leaf (no edge into it is kept): a fake of an
    // interface in test code, or the seed when it is a test, steps up to
    // nothing, or the walk would go on through it to other code's tests.
    if (reach.index.is_case(adj.ids[u])) continue;
    for (const algo::AdjacencyEntry& e : adj.out_run(u))
      if (e.category == ec::IMPLEMENTS) visit(u, e, d + 1, kAbove);
    if (auto c = reach.classes.find(u); c != reach.classes.end())
      visit(u, algo::AdjacencyEntry{0, c->second, ec::DEFINES}, d + 1, kBuilt);
  }
  return out;
}

// Walks one seed; false when no test case is reached other than by the
// module pairing.
bool walk_seed(const TestIndex& index, const ReachIndex& reach, const std::pair<std::string, NodeId>& seed,
               const TestsForOpts& opts, Rows& rows) {
  NodeId s = seed.second;
  bool found = index.is_case(s);
  if (found) add_hit(rows, s, seed, Hit{{}, "changed_test", 0, 0});
  if (auto tests = index.fn_tests.find(s); tests != index.fn_tests.end())
    for (NodeId t : tests->second)
      if (index.is_case(t)) {
        add_hit(rows, t, seed, Hit{{{s, ec::TESTS}}, "tests_edge", 1, 0});
        found = true;
      }
  std::vector<algo::reach::Reached> reached = walk_back(reach, s, opts.depth);
  absl::flat_hash_map<NodeId, std::pair<NodeId, tarv_core::EdgeCategoryId>> via;
  for (const auto& r : reached) via.emplace(r.node, std::make_pair(r.parent, r.category));
  for (const auto& r : reached) {
    if (!index.is_case(r.node)) continue;
    Hit hit{{}, "reaches", r.depth, 1};
    NodeId at = r.node;
    while (true) {
      auto step = via.find(at);
      if (step == via.end()) break;
      hit.path.push_back(step->second);
      if (step->second.first == s) break;
      at = step->second.first;
    }
    add_hit(rows, r.node, seed, std::move(hit));
    found = true;
  }
  if (opts.module_level)
    for (const auto& [module, chain] : index.module_chain(s)) {
      auto tests = index.module_tests.find(module);
      if (tests == index.module_tests.end()) continue;
      for (NodeId t : tests->second) {
        Hit hit{{{module, ec::TESTS}}, "module_tests_edge", 0, 2};
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) hit.path.emplace_back(*it, ec::DEFINES);
        hit.depth = hit.path.size();
        add_hit(rows, t, seed, std::move(hit));
      }
    }
  return found;
}

TestHit to_test_hit(const answers::Locator& locator, const TestIndex& index, const Signals* signals, uint64_t id,
                    const Row& row) {
  answers::Located l = locator.locate(NodeId(id));
  TestHit h;
  h.qname = std::move(l.qname);
  h.name = std::move(l.name);
  h.kind = std::move(l.kind);
  h.file = std::move(l.file);
  h.line = l.line;
  h.tier = tier_word(row.best_hit.tier_level);
  h.reason = row.best_hit.reason;
  h.depth = row.best_hit.depth;
  h.covers.assign(row.covers.begin(), row.covers.end());
  for (const auto& [node, category] : row.best_hit.path)
    h.path.emplace_back(locator.locate(node).qname, std::string(ec::name(category)));
  if (signals) {
    RowSignals rs = signals->of_row(index, NodeId(id), row.seed_ids);
    h.signals = std::move(rs.words);
    h.cochange_permille = rs.cochange_permille;
    if (auto f = signals->fail_counts.find(NodeId(id)); f != signals->fail_counts.end()) {
      h.fails = f->second.first;
      h.window = f->second.second;
    }
  }
  return h;
}

std::string no_test_note(const std::vector<std::pair<std::string, NodeId>>& seeds, const TestsForOpts& opts) {
  std::string names;
  for (const auto& s : seeds) {
    if (!names.empty()) names += ", ";
    names += "`" + s.first + "`";
  }
  std::string tail = !opts.module_level ? ", and the module-level pairing was not asked for"
                     : seeds.size() == 1 ? ", and no test module is paired with its module"
                                         : ", and no test module is paired with their modules";
  return fmt::format("no test case reaches {} over TESTS / CALLS / HTTP_CALLS (and the other test-reach edges) "
                     "within {} {}{}",
                     names, opts.depth, opts.depth == 1 ? "hop" : "hops", tail);
}

void log_lines(const TestsFor& t, size_t seeds, bool with_signals) {
  uint64_t fact = 0, derived = 0, heuristic = 0;
  for (const TestHit& h : t.tests) {
    fact += h.tier == "fact";
    derived += h.tier == "derived";
    heuristic += h.tier == "heuristic";
  }
  tarv_core::diag::linef("[tests-for] seeds={} tests={} fact={} derived={} heuristic={} untested={} files={}", seeds,
                         t.tests.size(), fact, derived, heuristic, t.untested.size(), t.test_files.size());
  if (!with_signals) return;
  uint64_t failed = 0, trace = 0, cochange = 0, only = 0;
  for (const TestHit& h : t.tests) {
    failed += has_word(h, "failed_last_run");
    trace += has_word(h, "seed_on_failing_trace");
    cochange += has_word(h, "cochange");
    only += h.reason == "cochange";
  }
  tarv_core::diag::linef("[tests-for] signals failed_last_run={} on_failing_trace={} cochange={} cochange_only={} "
                         "omitted={}",
                         failed, trace, cochange, only, t.omitted);
}

}  // namespace

void add_hit(Rows& rows, NodeId test, const std::pair<std::string, NodeId>& seed, Hit hit) {
  Row& row = rows[test.value];
  row.covers.insert(seed.first);
  row.seed_ids.insert(seed.second.value);
  BestKey key{hit.tier_level, hit.depth, seed.first};
  if (key < row.best_key) {
    row.best_key = std::move(key);
    row.best_hit = std::move(hit);
  }
}

bool row_order(const TestHit& a, const TestHit& b) {
  bool fa = has_word(a, "failed_last_run"), fb = has_word(b, "failed_last_run");
  if (fa != fb) return fa;
  if (a.fails.has_value() != b.fails.has_value()) return a.fails.has_value();
  if (a.fails && *a.fails != *b.fails) return *a.fails > *b.fails;
  bool ta = has_word(a, "seed_on_failing_trace"), tb = has_word(b, "seed_on_failing_trace");
  if (ta != tb) return ta;
  if (int ra = tier_rank(a.tier), rb = tier_rank(b.tier); ra != rb) return ra < rb;
  if (a.cochange_permille.has_value() != b.cochange_permille.has_value()) return a.cochange_permille.has_value();
  if (a.cochange_permille && *a.cochange_permille != *b.cochange_permille)
    return *a.cochange_permille > *b.cochange_permille;
  if (a.depth != b.depth) return a.depth < b.depth;
  if (a.file.has_value() != b.file.has_value()) return a.file.has_value();
  if (a.file && *a.file != *b.file) return *a.file < *b.file;
  return a.qname < b.qname;
}

void warm_reach_index(const MergedGraph& graph) { (void)reach_index(graph); }

tarv_core::Result<TestsFor> answer_for(const MergedGraph& graph, std::string_view query,
                                       const std::vector<NodeId>& seed_ids, std::vector<std::string> unresolved,
                                       const TestsForOpts& opts, const EmptyAnswer& empty_answer) {
  if (opts.limit && *opts.limit == 0)
    return tarv_core::Error{"tests_for: a limit of 0 keeps no test; give 1 or more"};
  answers::Locator locator(graph);
  SeedList seeds;
  absl::flat_hash_set<NodeId> taken;
  for (NodeId id : seed_ids)
    if (taken.insert(id).second) seeds.emplace_back(locator.locate(id).qname, id);
  if (seeds.size() > kMaxSeeds)
    return tarv_core::Error{fmt::format("tests_for: {} seeds, more than the {} one answer walks from; narrow the change",
                                        seeds.size(), kMaxSeeds)};
  std::stable_sort(seeds.begin(), seeds.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;
  });

  TestsFor out;
  out.unresolved = std::move(unresolved);
  for (const auto& s : seeds) out.seeds.push_back(s.first);
  std::shared_ptr<const std::optional<Signals>> read;
  const Signals* signals = nullptr;
  Rows rows;
  if (!seeds.empty()) {
    auto reach = reach_index(graph);
    const TestIndex& index = reach->index;
    for (const auto& s : seeds)
      if (!walk_seed(index, *reach, s, opts, rows)) out.untested.push_back(s.first);
    if (opts.signals) {
      read = kept_signals(graph, index);
      if (*read) signals = &**read;
    }
    if (signals) signals->add_cochange_rows(index, seeds, rows);
    for (const auto& [id, row] : rows) out.tests.push_back(to_test_hit(locator, index, signals, id, row));
  }
  size_t before_scope = out.tests.size();
  if (opts.scope) {
    const answers::Scope scope = answers::scope_of(graph, *opts.scope);
    // One hit per row, in row order: the hit's node is its row's.
    auto row = rows.begin();
    std::erase_if(out.tests, [&](const TestHit& h) {
      const NodeId id((row++)->first);
      return h.file && !answers::in_scope(locator, id, *h.file, scope);
    });
  }
  std::stable_sort(out.tests.begin(), out.tests.end(), row_order);
  if (opts.limit && *opts.limit < out.tests.size()) {
    out.omitted = out.tests.size() - *opts.limit;
    out.tests.resize(*opts.limit);
  }
  std::set<std::string> files;
  for (const TestHit& h : out.tests)
    if (h.file) files.insert(*h.file);
  out.test_files.assign(files.begin(), files.end());
  log_lines(out, seeds.size(), signals != nullptr);
  if (out.tests.empty()) {
    if (seeds.empty()) {
      out.absence = empty_answer();
    } else if (before_scope > 0 && opts.scope) {
      out.absence = absence::scope_emptied(graph, "tests_for", query, before_scope, *opts.scope);
    } else {
      std::optional<std::string> file;
      for (const auto& s : seeds)
        if ((file = locator.file_of(s.second))) break;
      out.absence = absence::build(graph, query, "no_edges", no_test_note(seeds, opts), kMechanisms, file);
      absence::log(*out.absence, "tests_for");
    }
  }
  return out;
}

void build_tests_index(const MergedGraph& graph) {
  auto reach = reach_index(graph);
  (void)kept_signals(graph, reach->index);
}

tarv_core::Result<TestsFor> tests_for(const MergedGraph& graph, const std::vector<std::string>& qnames,
                                      const TestsForOpts& opts) {
  if (std::all_of(qnames.begin(), qnames.end(),
                  [](const std::string& q) { return tarv_core::unicode::trim(q).empty(); }))
    return tarv_core::Error{"tests_for: no seed qname given"};
  std::vector<NodeId> ids;
  std::vector<std::string> unresolved;
  std::vector<std::string> suggestions;
  find::FindOptions search;
  search.top_k = 3;
  for (const std::string& raw : qnames) {
    std::string name(tarv_core::unicode::trim(raw));
    if (name.empty()) continue;
    auto found = find::search(graph, name, search);
    if (!found.rows.empty() && (found.rows[0].match == "exact_qname" || found.rows[0].match == "exact_name")) {
      ids.push_back(found.rows[0].id);
      continue;
    }
    if (unresolved.empty())
      for (const auto& r : found.rows) suggestions.push_back(r.qname);
    unresolved.push_back(std::move(name));
  }
  std::string query;
  for (size_t i = 0; i < qnames.size(); ++i) query += (i ? ", " : "") + qnames[i];
  std::string first = unresolved.empty() ? std::string() : unresolved.front();
  return answer_for(graph, query, ids, unresolved, opts, [&] {
    return absence::unknown_symbol(graph, "tests_for", first, kMechanisms, suggestions);
  });
}

void write_tests_for(tarv_core::json::Writer& w, const TestsFor& t) {
  auto strings = [&](std::string_view key, const std::vector<std::string>& list) {
    w.key(key).begin_array();
    for (const auto& s : list) w.string(s);
    w.end_array();
  };
  w.begin_object();
  strings("seeds", t.seeds);
  w.key("tests").begin_array();
  for (const TestHit& h : t.tests) {
    w.begin_object().member("qname", h.qname).member("name", h.name).member("kind", h.kind).key("file");
    h.file ? w.string(*h.file) : w.null();
    w.key("line");
    h.line ? w.i64(*h.line) : w.null();
    w.member("tier", h.tier).member("reason", h.reason).member_u64("depth", h.depth);
    strings("covers", h.covers);
    w.key("path").begin_array();
    for (const auto& [q, c] : h.path) w.begin_array().string(q).string(c).end_array();
    w.end_array();
    strings("signals", h.signals);
    w.member_or_null("cochange_permille", h.cochange_permille);
    w.member_or_null("fails", h.fails);
    w.member_or_null("window", h.window);
    w.end_object();
  }
  w.end_array().member_u64("omitted", t.omitted);
  strings("test_files", t.test_files);
  strings("untested", t.untested);
  strings("unresolved", t.unresolved);
  w.key("absence");
  absence::write_absence(w, t.absence);
  w.end_object();
}

std::string tests_for_json(const TestsFor& t) {
  tarv_core::json::Writer w;
  write_tests_for(w, t);
  return w.take();
}

}  // namespace tarv_engine::tests_for
