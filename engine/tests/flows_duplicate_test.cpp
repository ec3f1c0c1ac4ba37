// Duplicate flows: exact and near groups, hubs, test entries, sizes and the
// empty answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/src/flows/duplicate_flows.h"
#include "engine/tests/flows_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::duplicate_flows {
namespace flows_duplicate_test {

using namespace tarv_engine::flows_testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<std::string> names(const std::vector<Located>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.qname);
  return out;
}

DuplicateFlows run(const MergedGraph& g, DupOptions options = {}, std::string* err = nullptr) {
  tarv_testing::StderrCapture cap;
  auto out = duplicate_flows(g, {}, options);
  std::string text = cap.take();
  if (err) *err = text;
  return out;
}

// Routes r1..rN each handled by their own function that calls the listed
// helpers (ids 100 + k).
void route(Fixture& f, uint64_t id, const std::string& name, const std::vector<uint64_t>& helpers) {
  f.node(id, nk::ROUTE, name, name, "api/" + name + ".go");
  f.fn(id + 50, name + "_handler", "api/h.go");
  f.edge(id, id + 50, ec::HANDLED_BY);
  for (uint64_t h : helpers) f.edge(id + 50, 100 + h);
}

Fixture helpers(uint64_t count) {
  Fixture f;
  for (uint64_t k = 0; k < count; ++k) f.fn(100 + k, "h" + std::to_string(k), "lib/h.go");
  return f;
}

TEST(DuplicateFlowsTest, ExactGroupOfOneHandler) {
  Fixture f = helpers(3);
  f.node(1, nk::ROUTE, "GET /b", "GET /b", "api/b.go");
  f.node(2, nk::ROUTE, "GET /a", "GET /a", "api/a.go");
  f.fn(3, "shared", "api/h.go");
  f.edge(1, 3, ec::HANDLED_BY).edge(2, 3, ec::HANDLED_BY).edge(3, 100).edge(3, 101);
  route(f, 4, "other", {0, 1, 2});  // four nodes: no group with the pair
  std::string err;
  auto a = run(f.m, {}, &err);
  ASSERT_EQ(a.groups.size(), 1u);
  const auto& g = a.groups[0];
  EXPECT_EQ(g.kind, "exact");
  EXPECT_EQ(g.tier, "derived");
  EXPECT_THAT(names(g.entries), ElementsAre("GET /a", "GET /b"));
  EXPECT_EQ(g.shared, 3u);
  EXPECT_EQ(g.union_size, 3u);
  EXPECT_TRUE(g.differing.empty());
  EXPECT_EQ(a.entries, 3u);
  EXPECT_EQ(a.flows, 3u);
  EXPECT_FALSE(a.absence);
  EXPECT_THAT(duplicate_flows_json(a), HasSubstr(R"("jaccard":1.0,"shared":3,"union":3,"differing":[])"));
  EXPECT_THAT(err, HasSubstr("[dupflows] entries=3 flows=3 exact_groups=1 near_groups=0"));
}

TEST(DuplicateFlowsTest, NearGroupsJoinThroughAChain) {
  // Flows of 21 nodes (a handler and 20 helpers): A and B share 19 (Jaccard
  // 19/23), B and C likewise, A and C only 18 (18/24, below 0.8).
  Fixture f = helpers(24);
  std::vector<uint64_t> a, b, c;
  for (uint64_t k = 0; k < 18; ++k) a.push_back(k), b.push_back(k), c.push_back(k);
  a.push_back(20);
  a.push_back(18);
  b.push_back(18);
  b.push_back(19);
  c.push_back(19);
  c.push_back(21);
  route(f, 1, "ra", a);
  route(f, 2, "rb", b);
  route(f, 3, "rc", c);
  DupOptions options;
  options.keep_hubs = true;
  auto ans = run(f.m, options);
  ASSERT_EQ(ans.groups.size(), 1u) << duplicate_flows_json(ans);
  const auto& g = ans.groups[0];
  EXPECT_EQ(g.kind, "near");
  EXPECT_EQ(g.tier, "heuristic");
  EXPECT_THAT(names(g.entries), ElementsAre("ra", "rb", "rc"));
  EXPECT_NEAR(g.jaccard, 19.0 / 23.0, 1e-12);
  EXPECT_EQ(g.shared, 18u);
  EXPECT_EQ(g.union_size, 25u);  // 22 helpers and three handlers
  EXPECT_EQ(g.differing.size(), 7u);
  EXPECT_GE(ans.candidates, 2u);
}

TEST(DuplicateFlowsTest, HubsTestsAndSizes) {
  // r1 and r2 share handler 80; r3..r6 have their own. Every handler calls
  // the logger 90, a hub by fan-in. The test function joins r1's flow.
  Fixture f = helpers(2);
  f.fn(90, "logger", "lib/log.go");
  f.fn(80, "shared", "api/shared.go");
  f.edge(80, 100).edge(80, 101).edge(80, 90);
  for (uint64_t r = 1; r <= 6; ++r) {
    if (r <= 2) {
      f.node(r, nk::ROUTE, "r" + std::to_string(r), "r" + std::to_string(r), "api/r.go");
      f.edge(r, 80, ec::HANDLED_BY);
    } else {
      route(f, r, "r" + std::to_string(r), {});
      f.edge(r + 50, 90);
    }
  }
  f.node(40, nk::FUNCTION, "testCheckout", "testCheckout", "api/x_test.go");
  f.edge(40, 80);
  auto a = run(f.m);
  EXPECT_EQ(a.hubs_ignored, 1u);
  EXPECT_EQ(a.entries, 6u);
  EXPECT_EQ(a.flows, 2u);
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_THAT(names(a.groups[0].entries), ElementsAre("r1", "r2"));
  EXPECT_EQ(a.groups[0].union_size, 3u);

  DupOptions keep;
  keep.keep_hubs = true;
  keep.include_tests = true;
  a = run(f.m, keep);
  EXPECT_EQ(a.hubs_ignored, 0u);
  EXPECT_EQ(a.entries, 7u);
  ASSERT_EQ(a.groups.size(), 1u);
  EXPECT_THAT(names(a.groups[0].entries), ElementsAre("r1", "r2", "testCheckout"));
  EXPECT_EQ(a.groups[0].union_size, 4u);

  DupOptions big;
  big.min_size = 4;
  EXPECT_EQ(run(f.m, big).flows, 0u);
  DupOptions zero;
  zero.min_size = 0;
  zero.keep_hubs = true;
  EXPECT_EQ(run(f.m, zero).flows, 6u);
}

TEST(DuplicateFlowsTest, HubsAreCountedAsTheHubIndexCountsThem) {
  // Routes r1 and r2 share a handler that calls util (91); r3 has its own
  // handler calling 100 and 101.
  auto base = [] {
    Fixture f = helpers(2);
    f.fn(80, "shared", "api/shared.go");
    f.fn(91, "util", "lib/util.go");
    f.fn(92, "other", "lib/util.go");
    f.edge(80, 91).edge(80, 92).edge(80, 100);
    for (uint64_t r = 1; r <= 2; ++r) {
      f.node(r, nk::ROUTE, "r" + std::to_string(r), "r" + std::to_string(r), "api/r.go");
      f.edge(r, 80, ec::HANDLED_BY);
    }
    route(f, 3, "r3", {0, 1});
    return f;
  };
  struct Case {
    const char* what;
    std::function<void(Fixture&)> add;
    uint64_t hubs;
  };
  const Case cases[] = {
      // util's fan-in of 6 is below the percentile of the nodes anything
      // reaches (the logger's 20), however many nodes nothing reaches.
      {"unreached nodes leave the percentile alone",
       [](Fixture& f) {
         f.fn(90, "logger", "lib/log.go");
         for (uint64_t k = 0; k < 20; ++k) f.fn(200 + k, "c" + std::to_string(k), "lib/c.go"), f.edge(200 + k, 90);
         for (uint64_t k = 0; k < 5; ++k) f.fn(300 + k, "u" + std::to_string(k), "lib/u.go"), f.edge(300 + k, 91);
         for (uint64_t k = 0; k < 400; ++k) f.fn(1000 + k, "pad" + std::to_string(k), "lib/pad.go");
       },
       1},
      // util is called five more times, by test functions only.
      {"edges of test nodes count for no one",
       [](Fixture& f) {
         for (uint64_t k = 0; k < 5; ++k) f.fn(300 + k, "test_u" + std::to_string(k), "lib/u_test.go"), f.edge(300 + k, 91);
       },
       0},
  };
  for (const Case& c : cases) {
    Fixture f = base();
    c.add(f);
    auto a = run(f.m);
    EXPECT_EQ(a.hubs_ignored, c.hubs) << c.what;
    ASSERT_EQ(a.groups.size(), 1u) << c.what;
    EXPECT_THAT(names(a.groups[0].entries), ElementsAre("r1", "r2")) << c.what;
    // shared, util, other and helper 100 stay in the flow.
    EXPECT_EQ(a.groups[0].union_size, 4u) << c.what;
  }
}

TEST(DuplicateFlowsTest, EmptyAnswerCarriesAnAbsence) {
  Fixture f = helpers(2);
  route(f, 1, "only", {0, 1});
  std::string err;
  auto a = run(f.m, {}, &err);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->reason, "no_match");
  EXPECT_EQ(a.absence->query, "duplicate flows depth=6 threshold=0.8 min_size=3");
  EXPECT_EQ(a.absence->note,
            "no two of the 1 entry flows (1 entries compared, flows of >= 3 nodes within 6 hops) are identical or "
            "share >= 0.8 of their nodes (Jaccard)");
  EXPECT_EQ(a.absence->mechanisms.size(), 26u);
  EXPECT_EQ(a.candidates, 0u);
  DupOptions scoped;
  scoped.scope = "web";
  scoped.include_tests = true;
  scoped.keep_hubs = true;
  EXPECT_EQ(run(f.m, scoped).absence->query,
            "duplicate flows depth=6 threshold=0.8 min_size=3 scope=web include_tests keep_hubs");
}

}  // namespace flows_duplicate_test
}  // namespace tarv_engine::duplicate_flows
