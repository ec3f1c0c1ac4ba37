#include <gtest/gtest.h>

#include "code-domain/src/cells/route_method.h"
#include "code-domain/src/cells/text.h"
#include "graph/src/roles.h"
#include "engine/src/structure/patterns.h"
#include "engine/src/history/patterns_rev.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::patterns {
namespace structure_patterns_test {

using namespace tarv_engine::flows_testing;

TEST(PatternsTest, SegmentRoles) {
  struct Case {
    std::string_view segment;
    std::optional<std::string_view> want;
  } cases[] = {{"user_repo", "repository"}, {"UserRepository", "repository"}, {"OrderStore", "repository"},
               {"dao", "repository"},       {"userDao", "repository"},        {"userrepo", std::nullopt},
               {"datastore", std::nullopt}, {"UserRepositories", std::nullopt}, {"order_services", "service"},
               {"OrderService", "service"}, {"OrderServices", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(segment_role(c.segment), c.want) << c.segment;
  EXPECT_EQ(name_role("app.orders.OrderService.pay", "pay"), "service");
}

TEST(PatternsTest, RouteOfAndPackageOf) {
  EXPECT_EQ(route_of("GET /users/{id}", {}).first, "GET");
  std::vector<tarv_core::Cell> cells{tarv_code_domain::cells::verb_cell("post"),
                                     tarv_code_domain::cells::verb_cell(" GET "),
                                     tarv_code_domain::cells::verb_cell("POST")};
  EXPECT_EQ(route_of("Get /x", cells).first, "POST,GET");
  EXPECT_EQ(package_of("a/b/c.go"), "a/b");
  EXPECT_EQ(package_of("c.go"), ".");
  EXPECT_EQ(package_of("/c.go"), ".");
}

// Handlers h1..hn in svc/, each behind a route; `shaped` of them call a
// service method that calls a repository accessing a table; the rest access
// the table directly.
struct Shop {
  Fixture f;
  uint64_t next = 1000;

  Shop() {
    f.node(1, nk::CLASS, "OrderService", "svc::OrderService", "svc/service.go",
           {tarv_graph::roles::role_cell({nk::SERVICE})});
    f.node(2, nk::METHOD, "place", "svc::OrderService::place", "svc/service.go");
    f.node(3, nk::CLASS, "OrderRepository", "svc::OrderRepository", "svc/repo.go");
    f.node(4, nk::METHOD, "save", "svc::OrderRepository::save", "svc/repo.go");
    f.node(5, nk::DATA_ENTITY, "orders", "table:orders");
    auto& parents = f.m.repos[0].nav.parents;
    parents[NodeId(2)] = NodeId(1);
    parents[NodeId(4)] = NodeId(3);
    f.edge(2, 4).edge(4, 5, ec::ACCESSES_DATA);
  }

  void handler(bool layered) {
    uint64_t h = next++, r = next++;
    std::string n = std::to_string(h);
    f.node(h, nk::FUNCTION, "h" + n, "svc::h" + n, "svc/h.go");
    f.node(r, nk::ROUTE, "GET /" + n, "GET /" + n, "svc/h.go");
    f.edge(r, h, ec::HANDLED_BY);
    if (layered)
      f.edge(h, 2);
    else
      f.edge(h, 5, ec::ACCESSES_DATA);
  }
};

TEST(PatternsTest, SignatureThroughServiceAndRepository) {
  Shop s;
  s.handler(true);
  s.handler(false);
  Facts facts = Facts::build(s.f.m);
  WalkGraph walk = WalkGraph::build(s.f.m, facts);
  auto adj = walk.adjacency();
  Signature layered = signature(NodeId(1000), adj, walk, facts, 6);
  EXPECT_EQ(layered.text, "handler>service>repository>db");
  ASSERT_EQ(layered.hops.size(), 3u);
  EXPECT_EQ(layered.hops.back().to, NodeId(5));
  EXPECT_EQ(layered.roles[1].source, "edge");
  EXPECT_EQ(signature(NodeId(1002), adj, walk, facts, 6).text, "handler>db");
  EXPECT_EQ(signature(NodeId(1000), adj, walk, facts, 1).text, "handler>(no effect)");
}

// A fact is its id's first kind table's, with the cells of its record in
// that graph: an id two graphs hold reads as the first, and an id whose first
// record lies in a graph whose table lacks it takes the cells of its own
// graph's record. Many entries span several blocks.
TEST(PatternsTest, FactsReadEachIdFromItsFirstTable) {
  Fixture f;
  f.repo(1);
  for (uint64_t i = 0; i < 20000; ++i) f.node(100000 + i, nk::FUNCTION, "f", "svc::f" + std::to_string(i), "svc/f.go");
  f.node(1, nk::FUNCTION, "a", "svc::a", "svc/a.go");
  f.node(2, nk::FUNCTION, "b", "svc::b", "svc/b.go");
  f.m.repos[0].nav.node_kinds.erase(NodeId(2));
  f.repo(2);
  f.node(1, nk::METHOD, "a", "other::a", "other/a.go");
  f.node(2, nk::METHOD, "b", "other::b", "other/b.go");
  Facts facts = Facts::build(f.m);
  EXPECT_EQ(facts.facts.size(), 20002u);
  const Fact* a = facts.fact(NodeId(1));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->qname, "svc::a");
  EXPECT_EQ(a->kind, nk::FUNCTION);
  EXPECT_EQ(a->repo, tarv_core::RepoId(1));
  const Fact* b = facts.fact(NodeId(2));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->qname, "other::b");
  EXPECT_EQ(b->repo, tarv_core::RepoId(2));
  ASSERT_FALSE(b->cells.empty());
  EXPECT_NE(tarv_code_domain::cells::stored_text(b->cells.front()).value_or("").find("other/b.go"), std::string_view::npos);
  EXPECT_EQ(facts.fact(NodeId(100000 + 19999))->qname, "svc::f19999");
}

// A sink's made-up id steps past node ids and edge ends, an end met after
// the edges into the sink too; those edges then point at the sink.
// Also with the edges spread over many blocks: plain calls before the
// handler's and between them and the loose end.
TEST(PatternsTest, SinkIdsMissEveryNodeAndEdgeEnd) {
  constexpr uint64_t kMix = 0x7a77e44c0f0ea11dULL, kStep = 0x61c8864680b583ebULL;
  size_t plain = 0;
  for (const int filler : {0, 40000}) {
    Shop s;
    s.f.node(900001, nk::FUNCTION, "a", "svc::a", "svc/a.go");
    s.f.node(900002, nk::FUNCTION, "b", "svc::b", "svc/b.go");
    auto fill = [&] {
      for (int i = 0; i < filler; ++i) s.f.edge(900001, 900002);
    };
    fill();
    s.handler(false);
    fill();
    const uint64_t first = 5 ^ kMix;
    s.f.node(first, nk::FUNCTION, "taken", "svc::taken", "svc/t.go");
    s.f.edge(first - kStep, 2);
    Facts facts = Facts::build(s.f.m);
    WalkGraph walk = WalkGraph::build(s.f.m, facts);
    const NodeId sink(first - 2 * kStep);
    ASSERT_EQ(walk.sinks.size(), 1u) << filler;
    ASSERT_TRUE(walk.sinks.contains(sink)) << filler;
    EXPECT_EQ(walk.sinks.at(sink), std::make_pair(NodeId(5), std::string("db")));
    size_t into = 0;
    for (const tarv_core::Edge& e : walk.edges) {
      EXPECT_NE(e.to, NodeId(5));
      if (e.to == sink) ++into;
    }
    EXPECT_EQ(into, 2u) << filler;
    // Every plain call is a walk edge of its own, in its place.
    if (filler == 0) plain = walk.edges.size();
    EXPECT_EQ(walk.edges.size(), plain + 2 * static_cast<size_t>(filler));
  }
}

TEST(PatternsTest, JudgingAtTheShareBoundary) {
  Shop s;
  for (int i = 0; i < 8; ++i) s.handler(true);
  for (int i = 0; i < 2; ++i) s.handler(false);
  PatternOptions options;
  options.min_share = 80;
  PatternReport r = pattern_conformance(s.f.m, {}, options);
  ASSERT_EQ(r.populations.size(), 1u);
  const Population& p = r.populations[0];
  EXPECT_EQ(p.service, "svc");
  EXPECT_EQ(p.status, "judged");
  EXPECT_EQ(p.convention, "handler>service>repository>db");
  EXPECT_EQ(p.matching, 8u);
  EXPECT_EQ(p.exceptions.size(), 2u);
  EXPECT_EQ(r.divergences.size(), 2u);
  EXPECT_EQ(r.divergences[0].route_method, "GET");
  EXPECT_EQ(r.divergences[0].population, 10u);
  EXPECT_NE(r.to_json().find("\"verdict\":\"8/10\""), std::string::npos);

  options.min_share = 81;
  EXPECT_EQ(pattern_conformance(s.f.m, {}, options).populations[0].status, "no_convention");
  options.min_support = 11;
  EXPECT_EQ(pattern_conformance(s.f.m, {}, options).populations[0].status, "too_small");

  // Delta mode: only touched exceptions are divergences.
  PatternDelta delta;
  delta.modified = {NodeId(1016)};  // the first plain handler
  options = PatternOptions{};
  options.min_share = 80;
  PatternReport d = pattern_conformance_delta(s.f.m, {}, delta, options);
  EXPECT_TRUE(d.delta_mode);
  EXPECT_EQ(d.populations[0].exceptions.size(), 2u);
  ASSERT_EQ(d.divergences.size(), 1u);
  EXPECT_EQ(d.divergences[0].handler, "svc::h1016");
}

TEST(PatternsTest, DeltaBetweenTwoBuilds) {
  Fixture base;
  base.node(1, nk::FUNCTION, "f", "f", "a.go", {tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, "x")});
  base.node(2, nk::FUNCTION, "g", "g", "a.go");
  base.edge(1, 2);
  Fixture work;
  // f only moved down a line; g's code changed; h is new and called.
  work.node(1, nk::FUNCTION, "f", "f", std::nullopt,
            {pos("a.go", 9), tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, "x")});
  work.node(2, nk::FUNCTION, "g", "g", "a.go", {tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::CODE, "y")});
  work.node(3, nk::FUNCTION, "h", "h", "a.go");
  work.edge(1, 2).edge(2, 3);
  PatternDelta d = delta_between(base.m, work.m);
  EXPECT_EQ(d.added, std::vector<NodeId>{NodeId(3)});
  EXPECT_EQ(d.modified, std::vector<NodeId>{NodeId(2)});
  ASSERT_EQ(d.added_edges.size(), 1u);
  EXPECT_EQ(std::get<1>(d.added_edges[0]), NodeId(3));
}

}  // namespace structure_patterns_test
}  // namespace tarv_engine::patterns
