#include <gtest/gtest.h>

#include "engine/src/structure/communities.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::communities {
namespace structure_communities_test {

using namespace tarv_engine::flows_testing;

TEST(CommunitiesTest, MethodChoiceTable) {
  struct Case {
    std::optional<std::string> text;
    std::optional<MethodChoice> want;
  } cases[] = {{std::nullopt, MethodChoice::Auto}, {"", MethodChoice::Auto},
               {"Auto", MethodChoice::Auto},       {" LPA ", MethodChoice::LabelPropagation},
               {"Leiden", MethodChoice::Leiden},   {"label_propagation", MethodChoice::LabelPropagation},
               {"louvain", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(method_choice(c.text), c.want) << c.text.value_or("<none>");
}

TEST(CommunitiesTest, LabelTable) {
  EXPECT_EQ(label_of({"pkg::a::f", "pkg::a::g"}), "pkg::a");
  EXPECT_EQ(label_of({"x::f", "y::g"}), "x::f");
  EXPECT_EQ(label_of({"only::one"}), "only::one");
  EXPECT_EQ(label_of({"a::::b", "a::::c"}), "a");
  EXPECT_EQ(label_of({}), "");
}

// Two triangles of calls in a/ and b/ joined by one edge, and a lone node.
Fixture two_clusters() {
  Fixture f;
  for (uint64_t i = 0; i < 6; ++i) {
    std::string dir = i < 3 ? "a" : "b";
    f.node(i + 1, nk::FUNCTION, "f" + std::to_string(i), dir + "::f" + std::to_string(i),
           dir + "/f" + std::to_string(i) + ".go");
  }
  f.node(9, nk::FUNCTION, "alone", "z::alone", "z/alone.go");
  f.edge(1, 2).edge(2, 3).edge(3, 1).edge(4, 5).edge(5, 6).edge(6, 4).edge(3, 4, ec::USES);
  return f;
}

TEST(CommunitiesTest, TwoClustersAreFoundAndSummarised) {
  Fixture f = two_clusters();
  CommunityArgs args;
  CommunitiesAnswer a = communities(f.m, {}, args);
  EXPECT_EQ(a.method, "leiden");
  EXPECT_EQ(a.total, 2u);
  EXPECT_EQ(a.nodes, 7u);
  EXPECT_EQ(a.isolated, 1u);
  ASSERT_EQ(a.communities.size(), 2u);
  const CommunitySummary& c = a.communities[0];
  EXPECT_EQ(c.size, 3u);
  EXPECT_EQ(c.label, "a");
  EXPECT_EQ(c.services, (Counted{{"a", 3}}));
  ASSERT_EQ(c.links.size(), 1u);
  EXPECT_EQ(c.links[0].to, 1u);
  EXPECT_EQ(c.links[0].weight, 2u);  // USES weighs 2
  // Inner weight 24 (three CALLS edges of 4, counted from both ends) against 2 outside.
  EXPECT_DOUBLE_EQ(c.cohesion, 12.0 / 14.0);
  // Same inputs, same bytes.
  EXPECT_EQ(a.to_json(), communities(f.m, {}, args).to_json());
}

TEST(CommunitiesTest, TopMembersAndEntriesAreTheHeadsOfTheMemberOrder) {
  // A hub called by twelve routes: the hub weighs most, the routes tie and
  // go by qname; ten of them are listed as entries.
  Fixture f;
  f.node(1, nk::FUNCTION, "hub", "a::hub", "a/hub.go");
  for (uint64_t i = 0; i < 12; ++i) {
    const std::string n = (i < 10 ? "r0" : "r") + std::to_string(i);
    f.node(100 - i, nk::ROUTE, "GET /" + n, "a::" + n, "a/routes.go");
    f.edge(100 - i, 1);
  }
  CommunityArgs args;
  args.members = 3;
  CommunitiesAnswer a = communities(f.m, {}, args);
  ASSERT_EQ(a.communities.size(), 1u);
  const CommunitySummary& c = a.communities[0];
  std::vector<std::string> top, entries;
  for (const auto& m : c.top_members) top.push_back(m.qname);
  for (const auto& e : c.entries) entries.push_back(e.qname);
  EXPECT_EQ(top, (std::vector<std::string>{"a::hub", "a::r00", "a::r01"}));
  EXPECT_EQ(entries, (std::vector<std::string>{"a::r00", "a::r01", "a::r02", "a::r03", "a::r04", "a::r05", "a::r06",
                                               "a::r07", "a::r08", "a::r09"}));
  args.members = 0;
  EXPECT_EQ(communities(f.m, {}, args).communities[0].top_members.size(), 13u);
}

TEST(CommunitiesTest, ResolutionQuantisedAndAbsences) {
  Fixture f = two_clusters();
  CommunityArgs args;
  args.resolution = 1.2344;
  EXPECT_DOUBLE_EQ(communities(f.m, {}, args).resolution, 1.234);
  args.resolution = 0.0001;
  EXPECT_DOUBLE_EQ(communities(f.m, {}, args).resolution, 0.001);

  args = CommunityArgs{};
  args.method = "Louvain";
  CommunitiesAnswer a = communities(f.m, {}, args);
  EXPECT_EQ(a.method, "none");
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "no community method is named `Louvain`; use leiden or lpa (label_propagation)");

  args = CommunityArgs{};
  args.scope = "z";
  a = communities(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_edges");
  EXPECT_EQ(a.absence->note, "no weighted edge joins two of the 1 nodes under scope `z`, so there is no community to find");
  EXPECT_EQ(a.absence->query, "method=auto seed=42 resolution=1 min_size=2 scope=z");

  args = CommunityArgs{};
  args.min_size = 4;
  a = communities(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "2 communities, none with 4 or more members");
}

// Effect sinks count the edges from a community's members into sink kinds,
// under a scope too, where the sink itself is outside it.
TEST(CommunitiesTest, SinksCountEdgesFromMembers) {
  Fixture f = two_clusters();
  f.node(30, nk::DATABASE, "db", "store::db", "store/db.sql");
  f.edge(1, 30, ec::ACCESSES_DATA).edge(2, 30, ec::ACCESSES_DATA).edge(5, 30, ec::ACCESSES_DATA);
  for (std::optional<std::string> scope : {std::optional<std::string>("a"), std::optional<std::string>()}) {
    CommunityArgs args;
    args.scope = scope;
    CommunitiesAnswer a = communities(f.m, {}, args);
    ASSERT_FALSE(a.communities.empty()) << scope.value_or("<none>");
    uint64_t db = 0;
    for (const CommunitySummary& c : a.communities)
      for (const auto& [name, n] : c.sinks) db += name == "db" ? n : 0;
    EXPECT_EQ(db, scope ? 2u : 3u);
  }
}

// Two repositories holding equal names in equal files: the labels, not the
// ids, order them; a scope drops the files outside it and keeps nodes that
// have none; a node added after an answer appears in the next one.
TEST(CommunitiesTest, ViewOrderScopeAndGrowth) {
  Fixture f;
  f.repo(1);
  f.node(10, nk::FUNCTION, "f", "p::f", "p/f.go");
  f.node(11, nk::FUNCTION, "g", "q::g", "q/g.go");
  f.node(12, nk::FUNCTION, "h", "p::h");
  f.repo(2);
  f.node(20, nk::FUNCTION, "f", "p::f", "p/f.go");
  f.node(21, nk::FUNCTION, "f", "p::f", "a/f.go");
  arch::Labels labels{{tarv_core::RepoId(1), "zeta"}, {tarv_core::RepoId(2), "alpha"}};
  answers::Locator locator(f.m);
  auto ids = [&](const std::optional<std::string>& scope) {
    std::vector<uint64_t> out;
    for (const ViewNode& v : view_nodes(f.m, locator, labels, scope)) out.push_back(v.id.value);
    return out;
  };
  EXPECT_EQ(ids(std::nullopt), (std::vector<uint64_t>{21, 20, 10, 12, 11}));
  EXPECT_EQ(ids("p"), (std::vector<uint64_t>{20, 10, 12}));
  const std::vector<ViewNode> scoped = view_nodes(f.m, locator, labels, "p");
  EXPECT_EQ(scoped[0].file, "p/f.go");
  EXPECT_EQ(scoped[2].file, std::nullopt);

  f.node(22, nk::FUNCTION, "a", "a::a", "p/a.go");
  answers::Locator grown(f.m);
  std::vector<uint64_t> now;
  for (const ViewNode& v : view_nodes(f.m, grown, labels, "p")) now.push_back(v.id.value);
  EXPECT_EQ(now, (std::vector<uint64_t>{22, 20, 10, 12}));
}

}  // namespace structure_communities_test
}  // namespace tarv_engine::communities
