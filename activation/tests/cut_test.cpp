#include "activation/src/algo/cut.h"

#include <algorithm>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

namespace tarv_activation::algo::cut {
namespace cut_test {

using community::from_pairs;
using community::WeightedGraph;
using community::WeightedPair;

std::vector<bool> sides(std::initializer_list<int> v) { return std::vector<bool>(v.begin(), v.end()); }

TEST(MinStCut, Cases) {
  WeightedPair path[] = {{0, 1, 5}, {1, 2, 3}};
  WeightedGraph g = from_pairs(3, path);
  uint32_t zero[] = {0}, two[] = {2}, bad[] = {3};
  EXPECT_FALSE(min_st_cut(g, zero, zero));
  EXPECT_FALSE(min_st_cut(g, zero, bad));
  EXPECT_FALSE(min_st_cut(g, {}, two));
  auto c = min_st_cut(g, zero, two);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->flow, 3u);
  EXPECT_EQ(c->source_side, sides({1, 1, 0}));
  EXPECT_EQ(c->cut_pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}}));

  WeightedPair apart[] = {{0, 1, 5}, {2, 3, 3}};
  auto d = min_st_cut(from_pairs(4, apart), zero, two);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->flow, 0u);
  EXPECT_TRUE(d->cut_pairs.empty());
  EXPECT_EQ(d->source_side, sides({1, 1, 0, 0}));
}

TEST(MinStCut, ParallelPathsAndTheInnermostSourceSide) {
  // Two routes from 0 to 3 (through 1 with 2+4, through 2 with 3+1); two
  // minimum cuts of weight 3, the source side is the smaller one.
  WeightedPair pairs[] = {{0, 1, 2}, {1, 3, 4}, {0, 2, 3}, {2, 3, 1}};
  uint32_t s[] = {0}, t[] = {3};
  auto c = min_st_cut(from_pairs(4, pairs), s, t);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->flow, 3u);
  EXPECT_EQ(c->source_side, sides({1, 0, 1, 0}));
  EXPECT_EQ(c->cut_pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {2, 3}}));
}

void cut_with_switch() {
  setenv("TARV_ALGO_DEBUG", "1", 1);
  WeightedPair path[] = {{0, 1, 5}, {1, 2, 3}};
  uint32_t s[] = {0, 0}, t[] = {2};
  (void)min_st_cut(from_pairs(3, path), s, t);
  std::exit(0);
}

TEST(MinStCutDeathTest, DebugLineCountsRounds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cut_with_switch(), ::testing::ExitedWithCode(0),
              "\\[algo\\] cut dinic nodes=3 pairs=2 sources=1 sinks=1 flow=3 rounds=1 cut_pairs=1 source_side=2");
}

std::vector<uint64_t> weights(const MinCut& c) {
  std::vector<uint64_t> w;
  for (const auto& p : c.phases) w.push_back(p.weight);
  return w;
}

TEST(StoerWagner, Cases) {
  EXPECT_FALSE(stoer_wagner(from_pairs(1, {})));
  EXPECT_FALSE(stoer_wagner(from_pairs(0, {})));

  WeightedPair one[] = {{0, 1, 7}};
  auto two = stoer_wagner(from_pairs(2, one));
  ASSERT_TRUE(two);
  EXPECT_EQ(weights(*two), (std::vector<uint64_t>{7}));
  EXPECT_EQ(two->side, sides({0, 1}));

  WeightedPair tri[] = {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {3, 4, 1}, {3, 5, 1}, {4, 5, 1}, {2, 3, 1}};
  auto t = stoer_wagner(from_pairs(6, tri));
  ASSERT_TRUE(t);
  EXPECT_EQ(weights(*t), (std::vector<uint64_t>{2, 2, 1, 2, 2}));
  EXPECT_EQ(t->weight, 1u);
  EXPECT_EQ(t->phases[2].members, (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(t->side, sides({0, 0, 0, 1, 1, 1}));

  WeightedPair apart[] = {{0, 1, 1}, {2, 3, 1}};
  auto a = stoer_wagner(from_pairs(4, apart));
  ASSERT_TRUE(a);
  EXPECT_EQ(weights(*a), (std::vector<uint64_t>{1, 0, 1}));
  EXPECT_EQ(a->weight, 0u);
  EXPECT_EQ(a->side, sides({0, 0, 1, 1}));
}

// Small random graphs against every bisection: the global cut and the s-t
// cut have the least weight any side of theirs can have, the sides they
// report carry that weight, and each phase's weight is its member set's cut.
TEST(Cuts, MinimalOnRandomGraphs) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    const uint32_t n = 2 + rng() % 8;
    std::vector<WeightedPair> pairs;
    std::vector<std::vector<uint64_t>> w(n, std::vector<uint64_t>(n, 0));
    for (uint32_t k = 0, m = rng() % (2 * n + 1); k < m; ++k) {
      const uint32_t a = rng() % n, b = rng() % n;
      if (a == b) continue;
      const uint64_t x = 1 + rng() % 5;
      pairs.push_back({a, b, x});
      w[a][b] += x;
      w[b][a] += x;
    }
    const WeightedGraph g = from_pairs(n, pairs);
    auto cut_of = [&](uint32_t mask) {
      uint64_t c = 0;
      for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = i + 1; j < n; ++j)
          if (((mask >> i) & 1) != ((mask >> j) & 1)) c += w[i][j];
      return c;
    };
    auto mask_of = [&](const std::vector<bool>& side) {
      uint32_t mask = 0;
      for (uint32_t i = 0; i < n; ++i)
        if (side[i]) mask |= 1u << i;
      return mask;
    };
    uint64_t least = UINT64_MAX;
    for (uint32_t mask = 1; mask + 1 < (1u << n); ++mask) least = std::min(least, cut_of(mask));
    const auto sw = stoer_wagner(g);
    ASSERT_TRUE(sw);
    EXPECT_EQ(sw->weight, least);
    const uint32_t side = mask_of(sw->side);
    EXPECT_TRUE(side != 0 && side + 1 != (1u << n));
    EXPECT_EQ(cut_of(side), least);
    for (const PhaseCut& phase : sw->phases) {
      uint32_t mask = 0;
      for (uint32_t i : phase.members) mask |= 1u << i;
      EXPECT_EQ(cut_of(mask), phase.weight);
    }
    const uint32_t s = rng() % n, t = (s + 1 + rng() % (n - 1)) % n;
    uint64_t least_st = UINT64_MAX;
    for (uint32_t mask = 0; mask < (1u << n); ++mask)
      if (((mask >> s) & 1) && !((mask >> t) & 1)) least_st = std::min(least_st, cut_of(mask));
    const uint32_t src[] = {s}, snk[] = {t};
    const auto st = min_st_cut(g, src, snk);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->flow, least_st);
    const uint32_t st_side = mask_of(st->source_side);
    EXPECT_TRUE((st_side >> s) & 1);
    EXPECT_FALSE((st_side >> t) & 1);
    EXPECT_EQ(cut_of(st_side), least_st);
  }
}

}  // namespace cut_test
}  // namespace tarv_activation::algo::cut
