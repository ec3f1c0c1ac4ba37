#include <gtest/gtest.h>

#include "code-domain/src/cells/text.h"
#include "engine/src/structure/splits.h"
#include "engine/tests/flows_fixture.h"

namespace tarv_engine::splits {
namespace structure_splits_test {

using namespace tarv_engine::flows_testing;

TEST(SplitsTest, PartLabels) {
  EXPECT_EQ(label_of({{"a::b::x", 1}, {"a::b::y", 1}}), "a::b");
  EXPECT_EQ(label_of({{"p::q", 3}, {"r::s", 5}}), "r");
  EXPECT_EQ(label_of({{"one::module", 4}}), "one::module");
  EXPECT_EQ(label_of({}), "");
}

// Modules ma (a/) and mb (b/), each with three functions calling each other,
// one call from ma into mb, and a table both sides write.
Fixture two_modules(std::string_view mode_a, std::string_view mode_b) {
  Fixture f;
  f.node(1, nk::MODULE, "ma", "ma", "a/m.go");
  f.node(2, nk::MODULE, "mb", "mb", "b/m.go");
  f.node(50, nk::DATA_ENTITY, "orders", "table:orders");
  auto& parents = f.m.repos[0].nav.parents;
  for (uint64_t i = 0; i < 6; ++i) {
    bool a = i < 3;
    std::string q = std::string(a ? "ma::f" : "mb::f") + std::to_string(i);
    f.node(10 + i, nk::FUNCTION, q, q, a ? "a/f.go" : "b/f.go");
    parents[NodeId(10 + i)] = NodeId(a ? 1 : 2);
  }
  f.edge(10, 11).edge(11, 12).edge(12, 10).edge(13, 14).edge(14, 15).edge(15, 13).edge(12, 13);
  auto access = [&](uint64_t from, std::string_view mode) {
    Edge e{NodeId(from), NodeId(50), ec::ACCESSES_DATA, Confidence::Strong, {}};
    if (!mode.empty())
      e.cells.push_back(tarv_code_domain::cells::text_cell(tarv_code_domain::cell_type::ACCESS_MODE, std::string(mode)));
    f.m.repos[0].edges.push_back(std::move(e));
  };
  access(10, mode_a);
  access(13, mode_b);
  return f;
}

TEST(SplitsTest, TwoModulesCutAtTheirOneCall) {
  Fixture f = two_modules("write", "");
  SplitAnswer a = splits(f.m, {}, SplitArgs{});
  EXPECT_FALSE(a.absence);
  EXPECT_EQ(a.units, 2u);
  ASSERT_EQ(a.parts.size(), 2u);
  EXPECT_EQ(a.parts[0].label, "ma");  // equal sizes: smallest unit name first
  EXPECT_EQ(a.cut_weight, 4u);
  EXPECT_EQ(a.global_min_weight, 4u);
  ASSERT_EQ(a.cut_edges.size(), 1u);
  EXPECT_EQ(a.cut_edges[0].from_qname, "ma::f2");
  EXPECT_EQ(a.cut_edges[0].basis, "from_node");
  EXPECT_EQ(a.arch[0].verdict, "aligned");
  // Write on one side, an access of unknown mode on the other: shared.
  ASSERT_EQ(a.shared_writes.size(), 1u);
  EXPECT_EQ(a.shared_writes[0].tier, "heuristic");
  EXPECT_EQ(a.shared_writes[0].modes[1].second, "unknown");
  EXPECT_TRUE(a.cycles.empty());

  EXPECT_TRUE(splits(two_modules("write", "read").m, {}, SplitArgs{}).shared_writes.empty());
  EXPECT_TRUE(splits(two_modules("write", "Write").m, {}, SplitArgs{}).shared_writes.size() == 1);

  // A call back from mb into ma makes the two parts a cycle.
  f.edge(14, 11);
  a = splits(f.m, {}, SplitArgs{});
  ASSERT_EQ(a.cycles.size(), 1u);
  EXPECT_EQ(a.cycles[0].witness.size(), 2u);
}

TEST(SplitsTest, RefusalsAreEmptyAnswers) {
  Fixture f = two_modules("write", "write");
  SplitArgs args;
  args.quotient = " Service ";
  SplitAnswer a = splits(f.m, {}, args);
  EXPECT_EQ(a.quotient, "none");
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "no split quotient is named `Service`; use module or community");
  EXPECT_EQ(a.absence->query, "quotient=Service parts=2 min_share=0.1 seed=42");

  args = SplitArgs{};
  args.scope = "a";
  a = splits(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "fewer than two units in scope: 1 module unit(s) under `a`");

  args = SplitArgs{};
  args.source = "a";
  args.sink = "a/f.go";
  a = splits(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.absence->note, "source `a` and sink `a/f.go` share 1 unit(s): ma");

  args.sink = "b";
  a = splits(f.m, {}, args);
  EXPECT_FALSE(a.absence);
  EXPECT_EQ(a.mode, "st");
  EXPECT_EQ(a.parts[0].label, "ma");  // part 0 is the source side

  args = SplitArgs{};
  args.parts = 8;  // two units give two parts
  EXPECT_EQ(splits(f.m, {}, args).parts.size(), 2u);
}

// One module more than the cut accepts, each with a function that calls the
// next module's: the answer says so before any unit is named.
TEST(SplitsTest, TooManyModulesIsAnEmptyAnswer) {
  Fixture f;
  const uint64_t modules = kMaxUnits + 1;
  for (uint64_t i = 0; i < modules; ++i) {
    const std::string m = "m" + std::to_string(i), fn = m + "::f";
    f.node(1 + i, nk::MODULE, m, m, m + "/m.go");
    f.node(100000 + i, nk::FUNCTION, fn, fn, m + "/f.go");
    f.m.repos[0].nav.parents[NodeId(100000 + i)] = NodeId(1 + i);
    if (i > 0) f.edge(100000 + i - 1, 100000 + i);
  }
  SplitAnswer a = splits(f.m, {}, SplitArgs{});
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.units, modules);
  EXPECT_TRUE(a.parts.empty());
  EXPECT_EQ(a.absence->note, "too many units (5001) for Stoer-Wagner (at most 5000); narrow --scope");

  SplitArgs args;
  args.source = "m0";
  args.sink = "m9";
  a = splits(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.mode, "st");
  EXPECT_EQ(a.absence->note, "too many units (5001) for Stoer-Wagner (at most 5000); narrow --scope");

  // Counted within the scope only: one module there, linked to none.
  args = SplitArgs{};
  args.scope = "m1";
  a = splits(f.m, {}, args);
  ASSERT_TRUE(a.absence);
  EXPECT_EQ(a.units, 0u);
  EXPECT_EQ(a.absence->note.rfind("fewer than two units in scope: 0 module unit(s)", 0), 0u) << a.absence->note;
}

// Modules m0..m<n-1> (ids 1..n, directories d<i>/), each defining one
// function m<i>::f (id 100+i).
Fixture modules(size_t n) {
  Fixture f;
  f.repo(1);
  for (size_t i = 0; i < n; ++i) {
    const std::string m = "m" + std::to_string(i), dir = "d" + std::to_string(i), fn = m + "::f";
    f.node(1 + i, nk::MODULE, m, m, dir + "/m.go");
    f.node(100 + i, nk::FUNCTION, fn, fn, dir + "/f.go");
    f.m.repos[0].nav.parents[NodeId(100 + i)] = NodeId(1 + i);
    f.edge(1 + i, 100 + i, ec::DEFINES);
  }
  return f;
}

TEST(SplitsTest, MembersWithoutAModuleAttachWaveByWave) {
  Fixture f = modules(2);
  f.edge(100, 101);
  // x ties between both modules and takes the first unit; y reaches a module
  // only through x, one wave later; z and w reach none and are dropped.
  f.fn(200, "x", "x.go");
  f.fn(201, "y", "y.go");
  f.fn(202, "z", "z.go");
  f.fn(203, "w", "w.go");
  f.edge(200, 100, ec::USES).edge(200, 101, ec::USES).edge(201, 200).edge(202, 203);
  SplitAnswer a = splits(f.m, {}, SplitArgs{});
  ASSERT_FALSE(a.absence);
  ASSERT_EQ(a.parts.size(), 2u);
  EXPECT_EQ(a.parts[0].label, "m0");
  EXPECT_EQ(a.parts[0].nodes, 4u);  // m0, m0::f, x, y
  EXPECT_EQ(a.parts[0].modules, std::vector<std::string>{"m0"});
  EXPECT_EQ(a.parts[1].nodes, 2u);
}

TEST(SplitsTest, PartsCallingInARingFormOneCycle) {
  Fixture ring = modules(3);
  ring.edge(100, 101).edge(101, 102).edge(102, 100);
  SplitArgs args;
  args.parts = 3;
  SplitAnswer a = splits(ring.m, {}, args);
  ASSERT_EQ(a.parts.size(), 3u);
  ASSERT_EQ(a.cycles.size(), 1u);
  EXPECT_EQ(a.cycles[0].parts, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(a.cycles[0].witness.size(), 3u);

  Fixture chain = modules(3);
  chain.edge(100, 101).edge(101, 102);
  a = splits(chain.m, {}, args);
  ASSERT_EQ(a.parts.size(), 3u);
  EXPECT_TRUE(a.cycles.empty());
  // Three equal units have no exact half: the minimum cut stands, unbalanced.
  args.parts = 2;
  args.min_share = 0.5;
  EXPECT_FALSE(splits(chain.m, {}, args).balanced);
  args.min_share = 0;
  EXPECT_TRUE(splits(chain.m, {}, args).balanced);
  // A function that is no member anchors at its module's unit.
  chain.node(150, nk::FUNCTION, "lonely", "m2::lonely", std::string("d2/l.go"));
  chain.m.repos[0].nav.parents[NodeId(150)] = NodeId(3);
  args = SplitArgs{};
  args.source = "m0::f";
  args.sink = "m2::lonely";
  a = splits(chain.m, {}, args);
  ASSERT_FALSE(a.absence);
  EXPECT_EQ(a.parts[0].label, "m0");
  EXPECT_EQ(a.cut_weight, 4u);
}

TEST(SplitsTest, CutEdgesAreCountedInFullAndListedHeaviestFirst) {
  Fixture f = modules(2);
  for (uint64_t i = 0; i < 60; ++i) {
    const std::string q = "m0::g" + std::to_string(i);
    f.node(1000 + i, nk::FUNCTION, q, q, std::string("d0/g.go"));
    f.m.repos[0].nav.parents[NodeId(1000 + i)] = NodeId(1);
    f.edge(1000 + i, 100).edge(1000 + i, 101, ec::HTTP_CALLS).edge(1000 + i, 101);
  }
  SplitAnswer a = splits(f.m, {}, SplitArgs{});
  EXPECT_EQ(a.cut_edges_total, 120u);
  EXPECT_EQ(a.cut_weight, 60u * (4 + 3));
  ASSERT_EQ(a.cut_edges.size(), 50u);
  EXPECT_EQ(a.cut_edges.front().category, "CALLS");
  EXPECT_EQ(a.cut_edges.front().from_qname, "m0::g0");
  EXPECT_EQ(a.cut_edges[1].from_qname, "m0::g1");
}

}  // namespace structure_splits_test
}  // namespace tarv_engine::splits
