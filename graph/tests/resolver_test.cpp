// The shared resolver tools: rule tally, kind index, pair emitter and the
// evidence stamping around a resolver run.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "graph/src/resolvers/nodes_by_kind.h"
#include "graph/src/resolvers/resolver.h"
#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::resolvers {
namespace resolver_test {

using tarv_code_domain::evidence::Evidence;
using ::testing::ElementsAre;
namespace t = tarv_graph::testing;

NodeId nid(uint64_t n) { return NodeId::from_parts("code", RepoId{1}, t::nk::CLASS, std::to_string(n)); }

std::string evidence_json(const tarv_core::Edge& e) {
  auto ev = Evidence::of(e);
  return ev ? ev->to_json() : "none";
}

TEST(RuleTally, CellsAndSummary) {
  const std::vector<std::string_view> tiers = {"exact", "endpoint_prefix", "any", "route_prefix", "base_fold", "suffix"};
  RuleTally tally("http", tiers);
  {
    tarv_testing::StderrCapture cap;
    tally.report();
    EXPECT_EQ(cap.take(), "") << "a tally never used prints nothing";
  }
  tarv_core::Cell a = tally.cell("route_prefix");
  EXPECT_EQ(tally.cell("route_prefix"), a);
  EXPECT_EQ(Evidence::parse(a.payload.str())->to_json(), R"({"emitter":"resolver:http","rule":"route_prefix","basis":"none"})");
  tarv_testing::StderrCapture cap;
  tally.report();
  EXPECT_EQ(cap.take(),
            "[evidence-rules] resolver=http exact=0 endpoint_prefix=0 any=0 route_prefix=2 base_fold=0 suffix=0\n");

  RuleTally late("queue");
  late.cell("topic");
  late.cell("name");
  late.cell("topic");
  EXPECT_EQ(late.summary(), "resolver=queue topic=2 name=1") << "unregistered rules join in first-use order";
}

TEST(KindIndex, KeysByQnameAfterPrefixAndOwner) {
  t::RepoBuilder a(1), b(2);
  NodeId ra = a.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:Query.user @a", "user");
  NodeId rb = b.add(t::nk::GRAPHQL_RESOLVER, "graphql_resolver:Query.user @b", "user");
  a.add(t::nk::RPC_PROCEDURE, "rpc_call:x", "x");
  NodeId p = a.add(t::nk::RPC_PROCEDURE, "rpc:orders.create @billing", "create");
  b.add(t::nk::RPC_CALL, "rpc:orders.create", "create");  // right prefix, other kind
  b.graph().nodes.back().confidence = Confidence::Weak;
  std::vector<types::RepoGraph> repos{a.take(), b.take(), types::RepoGraph{}};

  KindIndex gql = build_kind_index(repos, t::nk::GRAPHQL_RESOLVER, "graphql_resolver:");
  ASSERT_EQ(gql.size(), 1u);
  EXPECT_THAT(gql["Query.user"], ElementsAre(ServiceTarget{ra, Confidence::Strong}, ServiceTarget{rb, Confidence::Strong}));

  KindIndex rpc = build_kind_index(repos, t::nk::RPC_PROCEDURE, "rpc:");
  ASSERT_EQ(rpc.size(), 1u);
  EXPECT_THAT(rpc["orders.create"], ElementsAre(ServiceTarget{p, Confidence::Strong}));

  const NodesByKind kinds = NodesByKind::of(repos);
  EXPECT_EQ(build_kind_index(repos, t::nk::GRAPHQL_RESOLVER, "graphql_resolver:", &kinds), gql);
  EXPECT_EQ(build_kind_index(repos, t::nk::RPC_PROCEDURE, "rpc:", &kinds), rpc);
}

TEST(NodesByKind, PositionsInNodeOrder) {
  t::RepoBuilder a(1), b(2);
  a.add(t::nk::MODULE, "m", "m");
  a.add(t::nk::ROUTE, "route:GET /a", "a");
  a.add(t::nk::MODULE, "n", "n");
  a.graph().nodes.push_back(a.graph().nodes[0]);  // a repeated record is listed again
  a.graph().nodes.push_back({nid(9), RepoId{1}, Confidence::Strong, {}});  // no kind: listed nowhere
  b.add(t::nk::ROUTE, "route:GET /b", "b");
  std::vector<types::RepoGraph> repos{a.take(), types::RepoGraph{}, b.take()};

  const NodesByKind kinds = NodesByKind::of(repos);
  EXPECT_THAT(kinds.positions(0, t::nk::MODULE), ElementsAre(0u, 2u, 3u));
  EXPECT_THAT(kinds.positions(0, t::nk::ROUTE), ElementsAre(1u));
  EXPECT_TRUE(kinds.positions(1, t::nk::ROUTE).empty());
  EXPECT_THAT(kinds.positions(2, t::nk::ROUTE), ElementsAre(0u));
  EXPECT_TRUE(kinds.positions(0, t::nk::CLASS).empty());
  EXPECT_TRUE(kinds.positions(7, t::nk::ROUTE).empty());

  // The index and the plain scan visit the same records in the same order.
  for (tarv_core::NodeKindId kind : {t::nk::MODULE, t::nk::ROUTE, t::nk::CLASS}) {
    std::vector<std::pair<size_t, NodeId>> indexed, scanned;
    for_each_of_kind(repos, &kinds, kind, [&](size_t r, const view::NodeRef& n) { indexed.emplace_back(r, n.id()); });
    for_each_of_kind(repos, nullptr, kind, [&](size_t r, const view::NodeRef& n) { scanned.emplace_back(r, n.id()); });
    EXPECT_EQ(indexed, scanned);
  }

  // Kept with the graph while its node lists hold: appended edges and
  // writes that leave the node lists alone keep it, a full invalidation or
  // a grown node list does not.
  merged::MergedGraph g = t::merge(std::move(repos));
  const auto first = nodes_by_kind(g);
  EXPECT_EQ(nodes_by_kind(g), first);
  g.cross_edges.push_back(tarv_core::Edge{g.repos[2].nodes[0].id, g.repos[2].nodes[0].id, {}, {}, {}});
  EXPECT_EQ(nodes_by_kind(g), first);
  g.invalidate_derived_but_nodes();
  EXPECT_EQ(nodes_by_kind(g), first);
  g.invalidate_derived();
  const auto rebuilt = nodes_by_kind(g);
  EXPECT_NE(rebuilt, first);
  g.repos[2].nodes.push_back(g.repos[2].nodes[0]);
  const auto grown = nodes_by_kind(g);
  EXPECT_NE(grown, rebuilt);
  EXPECT_THAT(grown->positions(2, t::nk::ROUTE), ElementsAre(0u, 1u));
}

TEST(CrossRepoPairs, OnlyAcrossRepositories) {
  struct Row {
    std::vector<PairMember> members;
    std::optional<Confidence> fixed;
    std::vector<std::string> want;  // "from->to:confidence"
  };
  const auto S = Confidence::Strong, W = Confidence::Weak;
  const std::vector<Row> rows = {
      {{{nid(1), RepoId{1}, S}, {nid(2), RepoId{2}, S}, {nid(3), RepoId{3}, S}}, {}, {"1->2:strong", "1->3:strong", "2->3:strong"}},
      {{{nid(1), RepoId{1}, S}, {nid(2), RepoId{1}, S}, {nid(3), RepoId{1}, S}}, {}, {}},
      {{{nid(1), RepoId{1}, S}, {nid(2), RepoId{1}, S}, {nid(3), RepoId{2}, S}}, {}, {"1->3:strong", "2->3:strong"}},
      {{{nid(1), RepoId{1}, S}, {nid(2), RepoId{2}, W}}, {}, {"1->2:weak"}},
      {{{nid(1), RepoId{1}, W}, {nid(2), RepoId{2}, W}}, Confidence::Medium, {"1->2:medium"}},
      {{}, {}, {}},
  };
  for (const Row& r : rows) {
    std::vector<tarv_core::Edge> out{tarv_core::Edge{nid(9), nid(9), t::ec::CALLS, S, {}}};
    size_t n = emit_cross_repo_pairs(r.members, t::ec::SHARES_CONFIG, r.fixed, std::nullopt, out);
    std::vector<std::string> got;
    for (size_t i = 1; i < out.size(); ++i) {
      auto num = [&](NodeId id) {
        for (int k = 1; k <= 3; ++k)
          if (nid(k) == id) return k;
        return 0;
      };
      got.push_back(std::to_string(num(out[i].from)) + "->" + std::to_string(num(out[i].to)) + ":" +
                    std::string(tarv_core::confidence_text(out[i].confidence)));
      EXPECT_TRUE(out[i].cells.empty());
      EXPECT_EQ(out[i].category, t::ec::SHARES_CONFIG);
    }
    EXPECT_EQ(n, r.want.size());
    EXPECT_EQ(got, r.want);
  }
  std::vector<tarv_core::Edge> out;
  std::vector<PairMember> two{{nid(1), RepoId{1}, S}, {nid(2), RepoId{2}, S}};
  emit_cross_repo_pairs(two, t::ec::SHARES_CONFIG, std::nullopt, Evidence("resolver:config").with_rule("key"), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(evidence_json(out[0]), R"({"emitter":"resolver:config","rule":"key","basis":"none"})");
}

// Finds one edge with a tally cell and one bare edge.
class TwoEdges : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph&, ResolverOutput& out) const override {
    RuleTally tally("queue");
    out.edges.push_back(tarv_core::Edge{nid(1), nid(2), t::ec::QUEUE_FLOWS, Confidence::Strong, {tally.cell("topic")}});
    out.edges.push_back(tarv_core::Edge{nid(2), nid(3), t::ec::QUEUE_FLOWS, Confidence::Strong, {}});
    tally.report(out);
  }
};

TEST(ResolverPass, StampsOnlyNewBareEdges) {
  merged::MergedGraph g;
  g.cross_edges.push_back(tarv_core::Edge{nid(3), nid(1), t::ec::CALLS, Confidence::Strong, {}});
  EXPECT_EQ(run_resolver_pass(TwoEdges{}, "queue", g), 2u);
  ASSERT_EQ(g.cross_edges.size(), 3u);
  EXPECT_EQ(evidence_json(g.cross_edges[0]), "none") << "edges from before the pass stay as they were";
  EXPECT_EQ(evidence_json(g.cross_edges[1]), R"({"emitter":"resolver:queue","rule":"topic","basis":"none"})");
  EXPECT_EQ(evidence_json(g.cross_edges[2]), R"({"emitter":"resolver:queue","basis":"none"})");
}

// The read phase leaves the graph alone and keeps the lines; the apply step
// appends after the edges already there, in the order the resolver found.
TEST(ResolverPass, ReadThenApply) {
  merged::MergedGraph g;
  g.cross_edges.push_back(tarv_core::Edge{nid(3), nid(1), t::ec::CALLS, Confidence::Strong, {}});
  ResolverOutput out = collect_resolver_pass(TwoEdges{}, "queue", g);
  EXPECT_EQ(g.cross_edges.size(), 1u);
  EXPECT_EQ(out.lines, (std::vector<std::string>{"[evidence-rules] resolver=queue topic=1"}));
  ASSERT_EQ(out.edges.size(), 2u);
  EXPECT_EQ(evidence_json(out.edges[1]), R"({"emitter":"resolver:queue","basis":"none"})");
  EXPECT_EQ(apply_resolver_output(std::move(out), g), 2u);
  ASSERT_EQ(g.cross_edges.size(), 3u);
  EXPECT_EQ(g.cross_edges[1].from, nid(1));
  EXPECT_EQ(g.cross_edges[2].from, nid(2));
}

}  // namespace resolver_test
}  // namespace tarv_graph::resolvers
