// Suspected edges: channel tokens, pairability, scoring and rows; and the
// build counts with their verdict.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/src/rules/counts.h"
#include "engine/src/rules/suspected.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::suspected {
namespace rules_suspected_test {

using testing_passes::GraphBuilder;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

std::string show(const std::vector<Tok>& toks) {
  std::string out;
  for (const Tok& t : toks) {
    if (!out.empty()) out += ' ';
    out += t.is_wild() ? "*" : t.word;
  }
  return out;
}

TEST(ChannelTokens, Table) {
  struct Case {
    const char *in, *want;
  } cases[] = {
      {"/api/v1/Orders/{id}?x=1", "orders *"},
      {"${BASE_URL}/orders/${id}", "* orders *"},
      {"/users/${id}-profile", "users profile"},
      {"/${id}-v1", ""},
      {"/${id}-", "*"},
      {"orders.created", "orders created"},
      {"orders_created", "orders created"},
      {"/v10/x", "v10 x"},
      {"/V1/x", "x"},
      {"/:id/<name>/*/a#frag", "* * * a"},
      {"/Ünïcode/π2", "ünïcode π2"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(show(tokens(c.in)), c.want) << c.in;
  auto http = split_channel("POST /orders", true);
  EXPECT_EQ(http.method, std::optional<std::string>("POST"));
  EXPECT_EQ(show(http.tokens), "orders");
  EXPECT_EQ(show(split_channel("POST /orders", false).tokens), "post orders");
  EXPECT_FALSE(split_channel("post /orders", true).method);
}

TEST(Pairable, UnresolvedExternalAndNavRoutesAreLeftOut) {
  NodeRef unresolved{"GET <unresolved>", "q", {}, tarv_core::NodeId(1), tarv_core::RepoId(1), nk::ENDPOINT};
  EXPECT_FALSE(pairable(unresolved));
  NodeRef tag{"unresolved:kafka", "q", {}, tarv_core::NodeId(1), tarv_core::RepoId(1), nk::QUEUE_PRODUCER};
  EXPECT_FALSE(pairable(tag));
  std::vector<tarv_core::Cell> ext{{tarv_code_domain::cell_type::ENDPOINT_HIT,
                                    tarv_core::CellPayload::json("{\"path\":\"/x\",\"external\":true}")}};
  NodeRef external{"GET /x", "q", ext, tarv_core::NodeId(1), tarv_core::RepoId(1), nk::ENDPOINT};
  EXPECT_FALSE(pairable(external));
  NodeRef plain{"GET /x", "q", {}, tarv_core::NodeId(1), tarv_core::RepoId(1), nk::ENDPOINT};
  EXPECT_TRUE(pairable(plain));
}

TEST(TomlEscape, ControlAndQuoteCharacters) {
  EXPECT_EQ(toml_escape("a\"b\\c\td\x01\x7f\xc2\x85\xc3\xa9"), "a\\\"b\\\\c\\td\\u0001\\u007F\\u0085\xc3\xa9");
}

// Two paired endpoint/route couples teach (ENDPOINT, HTTP_CALLS, ROUTE).
struct Shop {
  GraphBuilder b;
  NodeId orphan, target;
  Shop(bool target_paired, const char* orphan_q = "endpoint:GET:/orders/${id}", const char* route_q = "GET /orders/{id}") {
    b.repo(1);
    for (int i = 0; i < 2; ++i) {
      NodeId e = b.node(nk::ENDPOINT, "e", fmt::format("endpoint:GET:/p{}", i), "web/c.ts");
      std::string rq = fmt::format("GET /p{}", i);
      NodeId r = b.node(nk::ROUTE, rq, rq, "svc/h.go");
      b.g.cross_edges.push_back(GraphBuilder::edge(e, r, ec::HTTP_CALLS));
    }
    orphan = b.node(nk::ENDPOINT, "o", orphan_q, "web/o.ts");
    target = b.node(nk::ROUTE, route_q, route_q, "svc/t.go");  // a route's name is its verb and path
    if (target_paired) {
      NodeId other = b.node(nk::ENDPOINT, "x", "endpoint:GET:/zzz", "web/x.ts");
      b.g.cross_edges.push_back(GraphBuilder::edge(other, target, ec::HTTP_CALLS));
    }
  }
};

std::vector<gaps::GapRow> run(const tarv_graph::merged::MergedGraph& g, SuspectedStats& stats) {
  answers::Locator locator(g);
  gaps::Ids ids;
  return compute(g, locator, ids, stats);
}

TEST(SuspectedEdges, ScoresChannelAndUnpairedTarget) {
  Shop shop(false);
  SuspectedStats stats;
  auto rows = run(shop.b.g, stats);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].qname, "endpoint:GET:/orders/${id}");
  EXPECT_EQ(rows[0].detail,
            "HTTP_CALLS -> `GET /orders/{id}` (svc/t.go:1) score=0.70 channel=1.00 aa=0 ra=0 cochange=no "
            "target_unpaired=yes triple=ENDPOINT-HTTP_CALLS->ROUTE seen 2x");
  EXPECT_EQ(*rows[0].draft, "# gap: " + rows[0].id +
                                "\n[[edge]]\nfrom = \"endpoint:GET:/orders/${id}\"\nto = \"GET /orders/{id}\"\n"
                                "category = \"HTTP_CALLS\"\nnote = \"tarv suspected_edge score=0.70\"\n");
  EXPECT_EQ(stats.text(), "[suspected] triples=1 orphans=1 candidates=1 kept=1 by=HTTP_CALLS:1");

  Shop paired(true);
  SuspectedStats s2;
  auto rows2 = run(paired.b.g, s2);
  ASSERT_EQ(rows2.size(), 1u);
  EXPECT_NE(rows2[0].detail.find("score=0.60"), std::string::npos);
  EXPECT_NE(rows2[0].detail.find("target_unpaired=no"), std::string::npos);
}

TEST(SuspectedEdges, WeakChannelsAndOtherVerbsAreDropped) {
  // Channel 500 (one of two words) and an unpaired target: 400000, below the bar.
  Shop half(false, "endpoint:GET:/orders", "GET /shop/orders");
  SuspectedStats s1;
  EXPECT_TRUE(run(half.b.g, s1).empty());
  EXPECT_EQ(s1.candidates, 1u);
  // Another verb is no candidate at all.
  Shop verb(false, "endpoint:POST:/orders/${id}", "GET /orders/{id}");
  SuspectedStats s2;
  EXPECT_TRUE(run(verb.b.g, s2).empty());
  EXPECT_EQ(s2.candidates, 0u);
  // No repeated kind triple: nothing learnt.
  GraphBuilder lone;
  NodeId e = lone.node(nk::ENDPOINT, "e", "endpoint:GET:/a", "c.ts");
  NodeId r = lone.node(nk::ROUTE, "GET /a", "GET /a", "h.go");
  lone.g.cross_edges.push_back(GraphBuilder::edge(e, r, ec::HTTP_CALLS));
  lone.g.cross_edges.push_back(GraphBuilder::edge(e, r, ec::HTTP_CALLS));
  SuspectedStats s3;
  EXPECT_TRUE(run(lone.g, s3).empty());
  EXPECT_EQ(s3.text(), "[suspected] triples=0 orphans=0 candidates=0 kept=0 by=");
}

}  // namespace rules_suspected_test
}  // namespace tarv_engine::suspected

namespace tarv_engine::gaps {
namespace rules_suspected_test {

using testing_passes::GraphBuilder;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

TEST(GraphCounts, EmptyGraphListsTheEightGapCategories) {
  tarv_graph::merged::MergedGraph g;
  auto c = graph_counts(g);
  EXPECT_TRUE(c.nodes_by_kind.empty());
  EXPECT_TRUE(c.edges_by_category.empty());
  ASSERT_EQ(c.gaps_by_category.size(), 8u);
  EXPECT_EQ(c.total_gaps(), 0u);
  EXPECT_FALSE(c.gaps_by_category.contains("orphaned_cell"));
}

TEST(GraphCounts, NodesCountedOnceAcrossRepositories) {
  GraphBuilder b;
  b.repo(1);
  NodeId f = b.node(nk::FUNCTION, "f", "m::f", "a.go");
  b.repo(2);
  b.g.repos[1].nodes.push_back(b.at(f));
  b.g.repos[1].nav.record(f, "f", "m::f", nk::CLASS, std::nullopt);
  b.g.repos[1].nodes.push_back({tarv_core::NodeId(5), tarv_core::RepoId(2), {}, {}});  // no kind: not counted
  b.g.repos[1].edges.push_back(GraphBuilder::edge(f, f, ec::CALLS));
  auto c = graph_counts(b.g);
  EXPECT_EQ(c.nodes_by_kind, (CountMap{{"FUNCTION", 1}}));
  EXPECT_EQ(c.edges_by_category, (CountMap{{"CALLS", 1}}));
}

TEST(Verdict, Table) {
  auto counts = [](CountMap nodes, CountMap edges, CountMap gaps) { return GraphCounts{nodes, edges, gaps}; };
  GraphCounts base = counts({{"FUNCTION", 2}}, {{"CALLS", 1}, {"DEFINES", 1}}, {{"dead_symbol", 2}, {"unpaired_route", 1}});
  struct Case {
    const char* name;
    GraphCounts after;
    const char* want;
  } cases[] = {
      {"identical", base, "drop"},
      {"only structure rose", counts({{"FUNCTION", 2}}, {{"CALLS", 1}, {"DEFINES", 5}, {"CONTAINS", 1}}, base.gaps_by_category), "drop"},
      {"a new node", counts({{"FUNCTION", 2}, {"ROUTE", 1}}, base.edges_by_category, base.gaps_by_category), "keep"},
      {"a new node and a gap", counts({{"FUNCTION", 3}}, base.edges_by_category, {{"dead_symbol", 3}, {"unpaired_route", 1}}), "review"},
      {"gaps traded", counts(base.nodes_by_kind, base.edges_by_category, {{"dead_symbol", 1}, {"unpaired_route", 2}}), "review"},
      {"fewer of everything", counts({{"FUNCTION", 1}}, {}, {{"dead_symbol", 1}, {"unpaired_route", 1}}), "keep"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(base, c.after), c.want) << c.name;
  auto d = deltas({{"A", 2}, {"B", 1}}, {{"B", 1}, {"C", 4}});
  EXPECT_EQ(d, (DeltaMap{{"A", -2}, {"C", 4}}));
}

}  // namespace rules_suspected_test
}  // namespace tarv_engine::gaps
