// Entry points, entry flows and the cross-stack trace over small graphs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "activation/src/algo/splitmix.h"
#include "engine/src/flows/trace.h"
#include "engine/tests/flows_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::trace {
namespace flows_trace_test {

using namespace tarv_engine::flows_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<uint64_t> entry_ids(const MergedGraph& g) {
  std::vector<uint64_t> out;
  for (const auto& e : entries(g)) out.push_back(e.id.value);
  return out;
}

// "from->to" per hop.
std::vector<std::string> hop_names(const std::vector<TraceHop>& hops) {
  std::vector<std::string> out;
  for (const auto& h : hops) out.push_back(h.from_qname + "->" + h.to_qname);
  return out;
}

TEST(EntriesTest, KindRoleAndNameRulesFirstOccurrenceWins) {
  Fixture f;
  f.node(1, nk::ROUTE, "GET /a", "GET /a");
  f.node(2, nk::FUNCTION, "main", "main");
  f.node(3, nk::METHOD, "testCheckout", "T.testCheckout");
  f.node(4, nk::FUNCTION, "helper", "helper");
  f.node(5, nk::CLASS, "Widget", "Widget", std::nullopt,
         {Cell{ct::ROLE, CellPayload::json(R"({"roles":["COMPONENT"]})")}});
  f.node(6, nk::MODULE, "m", "m");
  f.repo(2);
  f.node(1, nk::ROUTE, "GET /a", "GET /a");  // the same id again
  f.node(7, nk::CRON_JOB, "nightly", "cron:nightly");
  EXPECT_THAT(entry_ids(f.m), ElementsAre(1, 2, 3, 5, 7));
  // The entries are kept with the graph until it changes.
  f.node(8, nk::FUNCTION, "main", "other::main");
  EXPECT_THAT(entry_ids(f.m), ElementsAre(1, 2, 3, 5, 7, 8));
  EXPECT_THAT(mechanisms_of(f.m, NodeId(6)), ElementsAre("CALLS"));
  EXPECT_THAT(mechanisms_of(f.m, NodeId(1)), ElementsAre("HTTP_CALLS", "HANDLED_BY"));
  EXPECT_TRUE(mechanisms_of(f.m, NodeId(99)).empty());
  EXPECT_EQ(flow_key("Create-Order"), flow_key("create order"));
  EXPECT_EQ(flow_key("POST /orders"), "post_/orders");
}

TEST(FlowWalkerTest, WalksAsTheBreadthFirstSearchDoes) {
  // A random graph with parallel edges and self-loops; one walker reused for
  // every seed, direction and depth must give the reach walk's rows exactly.
  namespace algo = tarv_activation::algo;
  algo::SplitMix64 rng{7};
  std::vector<NodeId> ids;
  std::vector<Edge> edges;
  for (uint64_t i = 1; i <= 60; ++i) ids.emplace_back(i * 7919);
  for (int k = 0; k < 150; ++k)
    edges.push_back(Edge{ids[rng.below(60)], ids[rng.below(60)], k % 3 ? ec::CALLS : ec::HTTP_CALLS,
                         Confidence::Strong, {}});
  algo::ListSource view{ids, edges};
  auto adj = algo::Adjacency::build_capped(view, algo::CategorySet::all(), algo::kIndexLimit);
  FlowWalker walker(adj);
  for (auto dir : {algo::Walk::Forward, algo::Walk::Backward})
    for (uint64_t depth : {0, 1, 2, 5})
      for (size_t s = 0; s < ids.size(); s += 7) {
        NodeId seed[] = {ids[s]};
        EXPECT_EQ(walker.walk(ids[s], dir, depth), algo::reach::bfs(adj, seed, dir, depth)) << s << " " << depth;
      }
  EXPECT_TRUE(walker.walk(NodeId(1), algo::Walk::Forward, 3).empty());
}

TEST(EntryFlowsTest, RowsKeysDepthAndSelfLoops) {
  Fixture f;
  f.node(10, nk::ROUTE, "Create-Order", "b.create", "api/orders.go");
  f.node(11, nk::ROUTE, "create order", "a.create", "api/orders.go");
  f.node(12, nk::ROUTE, "loop", "loop");
  f.fn(20, "save", "api/store.go");
  f.node(21, nk::DATA_ENTITY, "orders", "data_entity:orders");
  f.edge(10, 20, ec::HANDLED_BY).edge(11, 20, ec::HANDLED_BY).edge(20, 21, ec::ACCESSES_DATA);
  f.edge(12, 12).edge(20, 21, ec::IMPORTS);
  LiveSet live{NodeId(20)};

  tarv_testing::StderrCapture cap;
  auto rows = entry_flows_with_live(f.m, live, {}, 6);
  std::string err = cap.take();
  ASSERT_EQ(rows.size(), 2u);  // the self-loop reaches nothing
  EXPECT_EQ(rows[0].key, "create_order");
  EXPECT_EQ(rows[0].entry.qname, "a.create");
  EXPECT_EQ(rows[1].entry.qname, "b.create");
  EXPECT_EQ(rows[0].reach, 2u);
  EXPECT_THAT(rows[0].mechanisms, ElementsAre("HANDLED_BY", "ACCESSES_DATA"));
  EXPECT_THAT(hop_names(rows[0].hops), ElementsAre("a.create->save", "save->data_entity:orders"));
  EXPECT_EQ(rows[0].hops[1].depth, 2u);
  EXPECT_TRUE(rows[0].hops[0].to_live);
  EXPECT_EQ(rows[0].hops[0].to_line, 21);
  EXPECT_FALSE(rows[0].cross_service);
  EXPECT_THAT(err, HasSubstr("[live] annotate surface=flows rows=4 live=2 entry_kinds=11"));
  EXPECT_THAT(err, HasSubstr("[flows] entries=3 flows=2 cross_service=0 depth<=6"));
  EXPECT_THAT(entry_flows_json({rows[0]}),
              ::testing::StartsWith(R"([{"key":"create_order","entry":{"id":11,"name":"create order","qname":"a.create")"));

  tarv_testing::StderrCapture cap0;
  EXPECT_TRUE(entry_flows_with_live(f.m, live, {}, 0).empty());
  EXPECT_THAT(cap0.take(), HasSubstr("[flows] entries=3 flows=0 cross_service=0 depth<=0"));
}

TEST(EntryFlowsTest, ManyEntriesOverBlocksGiveOneRowEachAndOneText) {
  // Entries walked in blocks: every third reaches nothing; the text of all
  // rows is the texts of each row joined in order.
  Fixture f;
  f.fn(20, "save", "api/store.go");
  for (uint64_t i = 0; i < 1500; ++i) {
    f.node(1000 + i, nk::ROUTE, "GET /r" + std::to_string(i), "r" + std::to_string(100000 + i));
    if (i % 3 == 2) f.edge(1000 + i, 1000 + i);
    else f.edge(1000 + i, 20, ec::HANDLED_BY);
  }
  tarv_testing::StderrCapture cap;
  auto rows = entry_flows_with_live(f.m, {}, {}, 6);
  ASSERT_EQ(rows.size(), 1000u);
  std::string joined = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_THAT(hop_names(rows[i].hops), ElementsAre(rows[i].entry.qname + "->save"));
    const std::string one = entry_flows_json({rows[i]});
    if (i) joined += ',';
    joined += one.substr(1, one.size() - 2);
  }
  joined += ']';
  EXPECT_EQ(entry_flows_json(rows), joined);
  EXPECT_EQ(entry_flows_json({}), "[]");
  EXPECT_EQ(rows.front().entry.qname, "r100000");
  EXPECT_EQ(rows.back().entry.qname, "r100999");  // keys compare as text
  release_flows(std::move(rows));
}

TEST(EntryFlowsTest, ServiceBoundaries) {
  // Two repositories: the crossing hop is cross_repo and cross_service, and
  // the services are the repository labels, the entry's first.
  Fixture multi;
  multi.repo(1).node(1, nk::ROUTE, "GET /a", "GET /a", "web/a.ts");
  multi.repo(2).node(2, nk::ROUTE, "GET /b", "GET /b", "api/b.go");
  multi.cross(1, 2, ec::HTTP_CALLS);
  tarv_testing::StderrCapture cap;
  auto rows = entry_flows_with_live(multi.m, {}, {{tarv_core::RepoId(2), "api"}, {tarv_core::RepoId(1), "web"}}, 6);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0].services, ElementsAre("web", "api"));
  EXPECT_TRUE(rows[0].cross_service);
  EXPECT_TRUE(rows[0].hops[0].cross_service && rows[0].hops[0].cross_repo);

  // A monorepo keyed by project roots: a hop between roots crosses services
  // but not repositories; a file under no root is "(outside projects)".
  Fixture mono;
  mono.node(100, nk::PROJECT, "shop", "project:apps/shop", std::nullopt,
            {origin(R"({"path":"apps/shop","label":"shop"})")});
  mono.node(101, nk::PROJECT, "billing", "project:apps/billing", std::nullopt,
            {origin(R"({"path":"apps/billing","label":"billing"})")});
  mono.node(1, nk::ROUTE, "GET /pay", "GET /pay", "apps/shop/pay.ts");
  mono.fn(2, "charge", "apps/billing/charge.go");
  mono.fn(3, "log", "tools/log.go");
  mono.edge(1, 2, ec::HTTP_CALLS).edge(2, 3);
  rows = entry_flows_with_live(mono.m, {}, {}, 6);
  (void)cap.take();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].hops[0].cross_service);
  EXPECT_FALSE(rows[0].hops[0].cross_repo);
  EXPECT_THAT(rows[0].services, ElementsAre("apps/shop", "apps/billing", "(outside projects)"));
}

// route R -> handler H -> client C -(HTTP)-> route S -> handler T -> entity D,
// and H -> logger L.
Fixture trace_graph() {
  Fixture f;
  f.node(1, nk::ROUTE, "POST /orders", "POST /orders", "web/routes.ts");
  f.fn(2, "placeOrder", "web/orders.ts");
  f.node(3, nk::ENDPOINT, "POST /api/orders", "endpoint:POST:/api/orders", "web/client.ts");
  f.node(4, nk::ROUTE, "POST /api/orders", "route:/api/orders", "api/routes.go");
  f.fn(5, "CreateOrder", "api/orders.go");
  f.node(6, nk::DATA_ENTITY, "orders", "data_entity:orders");
  f.fn(7, "logger", "web/log.ts");
  f.edge(1, 2, ec::HANDLED_BY).edge(2, 3, ec::HTTP_CALLS).edge(3, 4, ec::HTTP_CALLS).edge(4, 5, ec::HANDLED_BY);
  f.edge(5, 6, ec::ACCESSES_DATA).edge(2, 7);
  return f;
}

TEST(TraceTest, SeedsPathsAndRanking) {
  Fixture f = trace_graph();
  tarv_testing::StderrCapture cap;
  TraceAnswer a = cross_stack_trace_with_live(f.m, {}, "placeOrder", {});
  EXPECT_EQ(a.resolved_by, "qname");
  ASSERT_EQ(a.paths.size(), 2u);
  // The longer path with more mechanisms ranks first.
  EXPECT_EQ(a.paths[0].length, 4u);
  EXPECT_THAT(a.paths[0].mechanisms, ElementsAre("HTTP_CALLS", "HANDLED_BY", "ACCESSES_DATA"));
  EXPECT_EQ(a.paths[1].hops[0].to_qname, "logger");
  EXPECT_EQ(a.hops.size(), 5u);
  EXPECT_FALSE(a.absence);

  // A text naming no node but an entry's flow key.
  a = cross_stack_trace_with_live(f.m, {}, " post_/orders ", {});
  EXPECT_EQ(a.resolved_by, "entry_flow");
  EXPECT_EQ(a.seed->qname, "POST /orders");

  // max_paths 1 keeps the best; 0 keeps all.
  TraceOptions one;
  one.max_paths = 1;
  EXPECT_EQ(cross_stack_trace_with_live(f.m, {}, "POST /orders", one).paths.size(), 1u);
  TraceOptions all;
  all.max_paths = 0;
  EXPECT_EQ(cross_stack_trace_with_live(f.m, {}, "POST /orders", all).paths.size(), 2u);

  // Depth 0 from a seed with carry edges.
  TraceOptions zero;
  zero.depth = 0;
  a = cross_stack_trace_with_live(f.m, {}, "placeOrder", zero);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_edges");
  EXPECT_EQ(a.absence->note, "depth 0 follows no edge from `placeOrder`");

  // Unknown text: no seed, an unknown-symbol absence, never an error.
  a = cross_stack_trace_with_live(f.m, {}, "zzqqxx", {});
  EXPECT_FALSE(a.seed);
  EXPECT_EQ(a.absence->reason, "unknown_symbol");
  std::string err = cap.take();
  EXPECT_THAT(err, HasSubstr("[trace] seed=placeOrder resolved_by=qname paths=2 expanded=6 truncated=false\n"));
  EXPECT_THAT(trace_json(a), HasSubstr(R"("seed":null,"target":null,"resolved_by":"none","hops":[],"paths":[])"));
}

TEST(TraceTest, TwoNodeMode) {
  Fixture f = trace_graph();
  f.edge(8, 5);  // only back into the api: 8 is reached from CreateOrder backwards
  f.fn(8, "Audit", "api/audit.go");
  tarv_testing::StderrCapture cap;
  TraceOptions to;
  to.to = "orders";
  TraceAnswer a = cross_stack_trace_with_live(f.m, {}, "POST /orders", to);
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_TRUE(a.paths[0].directed);
  EXPECT_EQ(a.paths[0].length, 5u);
  EXPECT_EQ(a.target->qname, "data_entity:orders");

  to.to = "POST /orders";
  a = cross_stack_trace_with_live(f.m, {}, "POST /orders", to);
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_EQ(a.paths[0].length, 0u);
  EXPECT_TRUE(a.paths[0].directed);
  EXPECT_FALSE(a.absence);

  // Only an edge pointing back from the target: the undirected fallback.
  to.to = "Audit";
  a = cross_stack_trace_with_live(f.m, {}, "CreateOrder", to);
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_FALSE(a.paths[0].directed);
  EXPECT_THAT(hop_names(a.paths[0].hops), ElementsAre("CreateOrder->Audit"));

  to.to = "nothing-like-it";
  a = cross_stack_trace_with_live(f.m, {}, "CreateOrder", to);
  EXPECT_TRUE(a.seed);
  EXPECT_FALSE(a.target);
  EXPECT_EQ(a.absence->reason, "unknown_symbol");
  std::string err = cap.take();
  EXPECT_THAT(err, HasSubstr("to=Audit directed=false"));
  EXPECT_THAT(err, HasSubstr("to=nothing-like-it directed=-"));
}

TEST(TraceTest, SpellingsTheSearchCallsExactResolve) {
  // Neither the qname nor the name lookup takes these texts as they stand,
  // while the name search finds the node as an exact match.
  Fixture f = trace_graph();
  f.node(9, nk::FUNCTION, "refund", "web::billing::refund", "web/billing.ts");
  f.edge(9, 7);
  const std::pair<std::string, std::string> cases[] = {
      {" placeOrder ", "placeOrder"},
      {"placeOrder\n", "placeOrder"},
      {"web.billing.refund", "web::billing::refund"},
      {"  web::billing::refund", "web::billing::refund"},
  };
  tarv_testing::StderrCapture cap;
  for (const auto& [text, qname] : cases) {
    TraceAnswer a = cross_stack_trace_with_live(f.m, {}, text, {});
    EXPECT_EQ(a.resolved_by, "find") << text;
    ASSERT_TRUE(a.seed) << text;
    EXPECT_EQ(a.seed->qname, qname);
    EXPECT_FALSE(a.absence) << text;

    TraceOptions to;
    to.to = text;
    a = cross_stack_trace_with_live(f.m, {}, "logger", to);
    ASSERT_TRUE(a.target) << text;
    EXPECT_EQ(a.target->qname, qname);
  }
}

TEST(TraceTest, CyclesAndTheStepBudget) {
  Fixture cyc;
  cyc.fn(1, "A");
  cyc.fn(2, "B");
  cyc.edge(1, 2).edge(2, 1);
  tarv_testing::StderrCapture cap;
  TraceAnswer a = cross_stack_trace_with_live(cyc.m, {}, "A", {});
  ASSERT_EQ(a.paths.size(), 1u);
  EXPECT_THAT(hop_names(a.paths[0].hops), ElementsAre("A->B"));

  // Twelve layers of three fully connected nodes: far more simple paths
  // than the budget allows.
  Fixture wide;
  wide.fn(1000, "seed");
  for (uint64_t layer = 0; layer < 12; ++layer)
    for (uint64_t i = 0; i < 3; ++i) {
      uint64_t id = layer * 10 + i + 1;
      wide.fn(id, "n" + std::to_string(id));
      if (layer == 0) wide.edge(1000, id);
      else
        for (uint64_t j = 0; j < 3; ++j) wide.edge((layer - 1) * 10 + j + 1, id);
    }
  TraceOptions deep;
  deep.depth = 20;
  a = cross_stack_trace_with_live(wide.m, {}, "seed", deep);
  EXPECT_TRUE(a.truncated);
  EXPECT_EQ(a.paths.size(), 10u);
  EXPECT_EQ(a.paths[0].length, 12u);
  EXPECT_THAT(cap.take(), HasSubstr("expanded=50000 truncated=true"));
}

TEST(TraceTest, CandidateCapNeverWrapsForHugeCounts) {
  constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
  const std::pair<uint64_t, uint64_t> cases[] = {
      {0, kAll},       {1, 1024},          {256, 1024},        {257, 1028},
      {1000, 4000},    {kAll / 4, kAll / 4 * 4},
      // Four times these wraps past 2^64: every path is kept whole instead of
      // being re-ranked at a small wrapped cap after each new candidate.
      {kAll / 4 + 1, kAll}, {uint64_t(1) << 62, kAll}, {(uint64_t(1) << 62) + 300, kAll}, {kAll, kAll},
  };
  for (const auto& [max_paths, cap] : cases) EXPECT_EQ(candidate_cap(max_paths), cap) << max_paths;
}

}  // namespace flows_trace_test
}  // namespace tarv_engine::trace
