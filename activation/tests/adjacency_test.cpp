#include "activation/src/algo/adjacency.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "activation/src/ppr_vector.h"
#include "activation/tests/failing_alloc.h"
#include "activation/tests/graph_fixture.h"

namespace tarv_activation::algo {
namespace adjacency_test {

using testing::edge;
using testing::id;
using testing::TestGraph;

// Every entry rendered as "edge:node:category", per node, for one direction.
std::string rows(const Adjacency& a, bool out) {
  std::string s;
  for (uint32_t i = 0; i < a.node_count(); ++i) {
    s += std::to_string(a.ids[i].value) + "[";
    for (const auto& e : out ? a.out_run(i) : a.in_run(i))
      s += std::to_string(e.edge) + ":" + std::to_string(e.node) + ":" + std::to_string(e.category.value) + " ";
    s += "]";
  }
  return s;
}

TEST(CategorySet, Membership) {
  CategorySet s = CategorySet::of({4, 1, 4});
  EXPECT_EQ(s.ids, (std::vector<tarv_core::EdgeCategoryId>{1, 4}));
  EXPECT_TRUE(s.contains(4));
  EXPECT_FALSE(s.contains(2));
  EXPECT_FALSE(CategorySet::of({}).contains(1));
  EXPECT_TRUE(CategorySet::all().contains(0));
  EXPECT_TRUE(CategorySet::all().contains(999));
}

TEST(Adjacency, EmptyView) {
  Adjacency a = Adjacency::build_capped(TestGraph{}, CategorySet::all(), kIndexLimit);
  EXPECT_EQ(a.node_count(), 0u);
  EXPECT_EQ(a.kept, 0u);
  EXPECT_EQ(a.out_offsets, std::vector<uint32_t>{0});
  EXPECT_EQ(a.in_offsets, std::vector<uint32_t>{0});
}

TEST(Adjacency, NumberingDanglingEndsAndRows) {
  // 10 listed twice; 7 (category 9) is filtered out and never numbered even
  // though its ends are unlisted; 30 -> 40 brings two dangling nodes, 30 first;
  // a parallel edge and a self-loop are each kept.
  TestGraph g{{10, 20, 10},
              {edge(10, 20), edge(7, 8, 9), edge(30, 40), edge(10, 20), edge(20, 20, 3)}};
  Adjacency a = Adjacency::build_capped(g, CategorySet::of({3, 4}), kIndexLimit);
  EXPECT_EQ(a.ids, testing::ids({10, 20, 30, 40}));
  EXPECT_EQ(a.kept, 4u);
  EXPECT_EQ(a.index_of(id(40)), 3u);
  EXPECT_FALSE(a.index_of(id(7)).has_value());
  EXPECT_EQ(rows(a, true), "10[0:1:4 2:1:4 ]20[3:1:3 ]30[1:3:4 ]40[]");
  EXPECT_EQ(rows(a, false), "10[]20[0:0:4 2:0:4 3:1:3 ]30[]40[1:2:4 ]");
  EXPECT_EQ(a.out_offsets, (std::vector<uint32_t>{0, 2, 3, 4, 4}));
}

TEST(Adjacency, OutgoingOutsideTheIndexIsAnError) {
  TestGraph g{{1}, {edge(1, 2)}};
  Adjacency a = Adjacency::build_capped(g, CategorySet::all(), kIndexLimit);
  ASSERT_TRUE(a.outgoing(0).ok());
  EXPECT_EQ(a.outgoing(0)->size(), 1u);
  auto bad = a.outgoing(2);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message.find("outside"), std::string::npos);
}

TEST(Adjacency, CapGivesTheEmptyIndexAndTheLimitLine) {
  struct Case {
    TestGraph g;
    const char* line;
  };
  Case cases[] = {
      {TestGraph{{1, 2, 3}, {}}, "[algo] adjacency: more than 2 nodes - u32 index limit, returning an empty index\n"},
      {TestGraph{{1, 2}, {edge(1, 2), edge(2, 1), edge(1, 1)}},
       "[algo] adjacency: more than 2 kept edges - u32 index limit, returning an empty index\n"},
      {TestGraph{{1}, {edge(1, 2), edge(2, 3)}},
       "[algo] adjacency: more than 2 nodes - u32 index limit, returning an empty index\n"},
  };
  for (auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Adjacency a = Adjacency::build_capped(c.g, CategorySet::all(), 2);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, c.line);
    EXPECT_EQ(a.node_count(), 0u);
    EXPECT_EQ(a.kept, 0u);
    EXPECT_TRUE(a.index.empty());
    EXPECT_EQ(a.out_offsets, std::vector<uint32_t>{0});
  }
}

// `all` cut into blocks of `size` edges, the last one shorter.
std::vector<std::span<const tarv_core::Edge>> blocks_of(std::span<const tarv_core::Edge> all, size_t size) {
  std::vector<std::span<const tarv_core::Edge>> blocks;
  for (size_t at = 0; at < all.size(); at += size) blocks.push_back(all.subspan(at, std::min(size, all.size() - at)));
  return blocks;
}

// Read from blocks on the pool, an index is the one the single pass makes:
// the same numbers for dangling ends (met in several blocks, both ends of
// one edge new, the source first), the same rows, and the same failures.
TEST(Adjacency, BlocksGiveTheIndexOfOnePass) {
  TestGraph g;
  for (uint64_t n = 1; n <= 3000; ++n) g.nodes.push_back(id(n % 7 == 0 ? n / 7 : n));  // some listed twice
  for (uint64_t i = 0; i < 40000; ++i) {
    const uint64_t from = i % 11 == 0 ? 100000 + i % 977 : 1 + (i * 7919) % 3000;
    const uint64_t to = i % 13 == 0 ? 200000 + i % 499 : 1 + (i * 104729) % 3000;
    g.edge_list.push_back(edge(from, to, static_cast<uint32_t>(i % 5)));
  }
  const CategorySet kept = CategorySet::of({0, 2, 3, 4});
  const Adjacency want = Adjacency::build_capped(g, kept, kIndexLimit);
  ASSERT_GT(want.node_count(), 4000u);  // dangling ends numbered
  for (size_t size : {size_t{1000}, size_t{7}, size_t{40000}}) {
    const auto blocks = blocks_of(g.edges(), size);
    const Adjacency got = Adjacency::build_from_blocks(g.nodes, blocks, kept, kIndexLimit);
    EXPECT_EQ(got.ids, want.ids) << size;
    EXPECT_EQ(got.kept, want.kept) << size;
    EXPECT_EQ(rows(got, true), rows(want, true)) << size;
    EXPECT_EQ(rows(got, false), rows(want, false)) << size;
    EXPECT_EQ(got.index.size(), want.index.size()) << size;
  }
  // With a filter: the index of a view of the edges it keeps. Ends that only
  // dropped edges reach stay unnumbered, so numbering must skip them.
  auto keep = [](const tarv_core::Edge& e) { return (e.from.value + e.to.value) % 3 != 0; };
  TestGraph filtered;
  filtered.nodes = g.nodes;
  for (const tarv_core::Edge& e : g.edge_list)
    if (keep(e)) filtered.edge_list.push_back(e);
  const Adjacency want_kept = Adjacency::build_capped(filtered, kept, kIndexLimit);
  ASSERT_LT(want_kept.kept, want.kept);
  for (size_t size : {size_t{1000}, size_t{40000}}) {
    const auto blocks = blocks_of(g.edges(), size);
    const Adjacency got = Adjacency::build_from_blocks(g.nodes, blocks, kept, kIndexLimit, keep);
    EXPECT_EQ(got.ids, want_kept.ids) << size;
    EXPECT_EQ(got.kept, want_kept.kept) << size;
    EXPECT_EQ(rows(got, true), rows(want_kept, true)) << size;
    EXPECT_EQ(rows(got, false), rows(want_kept, false)) << size;
  }
  // A filter that reads what is made beside the numbering sees it made.
  {
    uint64_t modulus = 0;
    auto keep_made = [&](const tarv_core::Edge& e) { return (e.from.value + e.to.value) % modulus != 0; };
    const auto blocks = blocks_of(g.edges(), 1000);
    const Adjacency got =
        Adjacency::build_from_blocks(g.nodes, blocks, kept, kIndexLimit, keep_made, [&] { modulus = 3; });
    EXPECT_EQ(got.ids, want_kept.ids);
    EXPECT_EQ(rows(got, true), rows(want_kept, true));
    EXPECT_EQ(rows(got, false), rows(want_kept, false));
  }
  // A cap the blocks could meet: read as one pass, so it fails alike.
  TestGraph small{{1}, {edge(1, 2), edge(2, 3)}};
  const std::vector<std::span<const tarv_core::Edge>> halves = {small.edges().subspan(0, 1), small.edges().subspan(1)};
  ::testing::internal::CaptureStderr();
  const Adjacency capped = Adjacency::build_from_blocks(small.nodes, halves, CategorySet::all(), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[algo] adjacency: more than 2 nodes - u32 index limit, returning an empty index\n");
  EXPECT_EQ(capped.node_count(), 0u);
}

// Running out of memory anywhere in a build is an exception the caller can
// catch, whatever the index held when it struck; it never frees what the
// index does not own.
TEST(Adjacency, OutOfMemoryMidBuildThrows) {
  TestGraph g;
  for (uint64_t n = 1; n <= 300; ++n) g.nodes.push_back(id(n));
  for (uint64_t i = 0; i < 2000; ++i) g.edge_list.push_back(edge(1 + i % 300, 1000 + i % 700));  // dangling ends
  const auto blocks = blocks_of(g.edges(), 500);
  const std::string want = rows(Adjacency::build_capped(g, CategorySet::all(), kIndexLimit), true);
  (void)Adjacency::build_from_blocks(g.nodes, blocks, CategorySet::all(), kIndexLimit);  // the pool's threads made
  std::string got;
  EXPECT_TRUE(testing::runs_past_every_failing_allocation(
      [&] { got = rows(Adjacency::build_capped(g, CategorySet::all(), kIndexLimit), true); }));
  EXPECT_EQ(got, want);
  got.clear();
  EXPECT_TRUE(testing::runs_past_every_failing_allocation(
      [&] { got = rows(Adjacency::build_from_blocks(g.nodes, blocks, CategorySet::all(), kIndexLimit), true); }));
  EXPECT_EQ(got, want);
  // The PageRank index of the same nodes likewise.
  size_t indexed = 0;
  EXPECT_TRUE(testing::runs_past_every_failing_allocation(
      [&] { indexed = ppr_adjacency(g.nodes, g.edges(), ActivationConfig{}).index.size(); }));
  EXPECT_EQ(indexed, g.nodes.size());
}

// The switch is read once per process, so each value runs in a fresh one.
void build_with_switch(const char* value) {
  setenv("TARV_ALGO_DEBUG", value, 1);
  TestGraph g{{1}, {edge(1, 2), edge(1, 2, 9)}};
  (void)Adjacency::build_capped(g, CategorySet::of({4}), kIndexLimit);
  (void)Adjacency::build_capped(TestGraph{}, CategorySet::all(), kIndexLimit);
  std::exit(0);
}

TEST(AdjacencyDeathTest, DebugLineOnlyForExactlyOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_with_switch("1"), ::testing::ExitedWithCode(0),
              "\\[algo\\] adjacency nodes=1 dangling=1 kept=1 of 2 edges\n"
              "\\[algo\\] adjacency nodes=0 dangling=0 kept=0 of 0 edges");
  EXPECT_EXIT(build_with_switch("1 "), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(build_with_switch("true"), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace adjacency_test
}  // namespace tarv_activation::algo
