#include <gtest/gtest.h>

#include <algorithm>

#include "engine/src/structure/hubs.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::hubs {
namespace structure_hubs_test {

using namespace tarv_engine::flows_testing;

// A hub h (qname "util::h", in util/) called by five callers in two services.
Fixture hub_fixture() {
  Fixture f;
  f.node(1, nk::FUNCTION, "h", "util::h", "util/h.go");
  for (uint64_t i = 0; i < 5; ++i) {
    std::string dir = i < 3 ? "a" : "b";
    f.node(10 + i, nk::FUNCTION, "c" + std::to_string(i), dir + "::c" + std::to_string(i),
           dir + "/c" + std::to_string(i) + ".go");
    f.edge(10 + i, 1);
  }
  f.node(20, nk::FUNCTION, "test_h", "util::test_h", "util/h_test.go");
  f.edge(20, 1);
  f.edge(1, 99);  // a dangling end
  return f;
}

TEST(HubsTest, RanksTheHubAndLabelsIt) {
  Fixture f = hub_fixture();
  HubArgs args;
  HubsAnswer a = hubs(f.m, {}, args);
  ASSERT_EQ(a.fan_in.size(), 1u);
  const HubRow& r = a.fan_in[0];
  EXPECT_EQ(r.qname, "util::h");
  EXPECT_EQ(r.fan_in, 5u);  // the test caller is left out
  EXPECT_EQ(r.fan_out, 1u);
  EXPECT_EQ(r.label, "utility");
  EXPECT_EQ(r.caller_services, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(a.cross_service.size(), 1u);
  EXPECT_EQ(a.nodes, 6u);
  EXPECT_FALSE(a.absence);

  args.include_tests = true;
  EXPECT_EQ(hubs(f.m, {}, args).fan_in[0].fan_in, 6u);
}

// Cross-service rows rank by the services on either side counted once:
// w calls into and is called from a and b (two), z is called from a, b and
// c (three).
TEST(HubsTest, CrossServiceRowsCountEachServiceOnce) {
  Fixture f;
  f.node(1, nk::FUNCTION, "w", "m::w", "m/w.go");
  f.node(2, nk::FUNCTION, "z", "m::z", "m/z.go");
  const char* dirs[] = {"a", "b", "c"};
  for (uint64_t i = 0; i < 3; ++i) {
    const std::string d = dirs[i];
    f.node(10 + i, nk::FUNCTION, "f" + d, d + "::f", d + "/f.go");
    f.edge(10 + i, 2);
    if (i < 2) {
      f.edge(10 + i, 1);
      f.edge(1, 10 + i);
    }
  }
  HubArgs args;
  args.min_degree = 100;
  const HubsAnswer a = hubs(f.m, {}, args);
  ASSERT_EQ(a.cross_service.size(), 2u);
  EXPECT_EQ(a.cross_service[0].qname, "m::z");
  EXPECT_EQ(a.cross_service[1].qname, "m::w");
  EXPECT_EQ(a.cross_service[1].caller_services, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.cross_service[1].callee_services, (std::vector<std::string>{"a", "b"}));
}

TEST(HubsTest, CategoryMatchAndAbsences) {
  Fixture f = hub_fixture();
  answers::Locator locator(f.m);
  HubArgs args;
  for (std::string_view text : {" calls ", "Calls"}) {
    args.category = std::string(text);
    auto idx = HubIndex::build(f.m, locator, args);
    ASSERT_TRUE(idx);
    EXPECT_EQ(idx->categories, std::vector<std::string>{"CALLS"});
  }
  args.category = "CALL";
  HubsAnswer a = hubs(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "no edge category is named `CALL`; pass a registered name such as CALLS");

  args = HubArgs{};
  args.min_degree = 100;
  args.scope = "b";
  a = hubs(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_TRUE(a.absence->note.starts_with("no node under scope `b` has fan-in >= 100 or fan-out >= 100"))
      << a.absence->note;
}

// An id two repository graphs hold counts once, as its first record reads:
// its repository and file, and a first record that is a test's leaves the
// id out even where a later one is not.
TEST(HubsTest, AnIdHeldTwiceIsItsFirstRecord) {
  Fixture f = hub_fixture();
  f.node(30, nk::FUNCTION, "test_x", "util::test_x", "util/x_test.go");
  f.repo(2);
  f.node(1, nk::FUNCTION, "h", "other::h", "other/h.go");
  f.node(30, nk::FUNCTION, "x", "b::x", "b/x.go");
  answers::Locator locator(f.m);
  auto idx = HubIndex::build(f.m, locator, HubArgs{});
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->nodes, 6u);
  EXPECT_EQ(idx->tests_skipped, 2u);
  const auto& ids = idx->adjacency.ids;
  const auto at = std::find(ids.begin(), ids.end(), NodeId(1));
  ASSERT_NE(at, ids.end());
  const size_t i = static_cast<size_t>(at - ids.begin());
  EXPECT_EQ(idx->node_repos[i], tarv_core::RepoId(1));
  EXPECT_EQ(idx->file_names[idx->files[i]], "util/h.go");
  EXPECT_EQ(std::find(ids.begin(), ids.end(), NodeId(30)), ids.end());
}

TEST(HubsTest, P99NearestRank) {
  HubIndex idx;
  idx.nodes = 5;
  idx.in_scope = {true, true, true, true, true};
  EXPECT_EQ(idx.p99({1, 1, 2, 50, 0}), 50u);
  EXPECT_EQ(idx.p99({0, 0, 0, 0, 0}), 0u);
}

}  // namespace structure_hubs_test
}  // namespace tarv_engine::hubs
