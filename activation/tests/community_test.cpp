#include "activation/src/algo/community/partition.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tarv_activation::algo::community {
namespace community_test {

WeightedGraph two_triangles() {
  WeightedPair pairs[] = {{0, 1, 1}, {0, 2, 1}, {1, 2, 1}, {3, 4, 1}, {3, 5, 1}, {4, 5, 1}, {2, 3, 1}};
  return from_pairs(6, pairs);
}

CommunityOptions options(uint32_t num = 1, uint32_t den = 1) {
  CommunityOptions o;
  o.resolution_num = num;
  o.resolution_den = den;
  return o;
}

TEST(Renumbering, FirstSeenAndCanonical) {
  uint32_t labels[] = {7, 3, 7, 9, 3, 3};
  EXPECT_EQ(first_seen(labels), (std::pair<std::vector<uint32_t>, uint64_t>{{0, 1, 0, 2, 1, 1}, 3}));
  // Largest group first; equal sizes by smallest member.
  EXPECT_EQ(canonical(labels), (std::pair<std::vector<uint32_t>, uint64_t>{{1, 0, 1, 2, 0, 0}, 3}));
  uint32_t ties[] = {5, 4, 4, 5};
  EXPECT_EQ(canonical(ties).first, (std::vector<uint32_t>{0, 1, 1, 0}));
}

TEST(Modularity, Values) {
  WeightedGraph g = two_triangles();
  uint32_t split[] = {0, 0, 0, 1, 1, 1};
  EXPECT_DOUBLE_EQ(modularity(g, split, 1, 1), 5.0 / 14.0);
  EXPECT_TRUE(std::isnan(modularity(g, std::span(split).first(5), 1, 1)));
  EXPECT_EQ(modularity(from_pairs(3, {}), std::vector<uint32_t>{0, 1, 2}, 1, 1), 0.0);
}

TEST(Leiden, TwoTriangles) {
  for (auto o : {options(1, 1), options(1, 0), options(1000, 1000)}) {
    CommunityPartition p = leiden(two_triangles(), o);
    EXPECT_EQ(p.labels, (std::vector<uint32_t>{0, 0, 0, 1, 1, 1}));
    EXPECT_EQ(p.count, 2u);
    EXPECT_DOUBLE_EQ(p.modularity, 5.0 / 14.0);
    EXPECT_EQ(p.rounds, 2u);
    EXPECT_EQ(p.method, CommunityMethod::Leiden);
  }
}

TEST(Leiden, EdgeCases) {
  CommunityPartition bare = leiden(from_pairs(4, {}), options());
  EXPECT_EQ(bare.labels, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(bare.count, 4u);
  EXPECT_EQ(bare.modularity, 0.0);
  EXPECT_EQ(bare.rounds, 1u);

  CommunityPartition empty = leiden(from_pairs(0, {}), options());
  EXPECT_TRUE(empty.labels.empty());
  EXPECT_EQ(empty.count, 0u);
  EXPECT_EQ(empty.rounds, 1u);

  // A resolution high enough that every merge loses keeps the singletons.
  CommunityPartition apart = leiden(two_triangles(), options(100, 1));
  EXPECT_EQ(apart.count, 6u);
  EXPECT_EQ(apart.rounds, 1u);

  CommunityOptions none = options();
  none.max_levels = 0;
  CommunityPartition single = leiden(two_triangles(), none);
  EXPECT_EQ(single.labels, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(single.rounds, 0u);
}

// A larger graph: ring of 12 cliques of 5, each joined to the next by one edge.
WeightedGraph ring_of_cliques() {
  std::vector<WeightedPair> pairs;
  for (uint32_t c = 0; c < 12; ++c) {
    for (uint32_t i = 0; i < 5; ++i)
      for (uint32_t j = i + 1; j < 5; ++j) pairs.push_back({c * 5 + i, c * 5 + j, 1});
    pairs.push_back({c * 5, ((c + 1) % 12) * 5 + 1, 1});
  }
  return from_pairs(60, pairs);
}

TEST(Leiden, DeterministicAndConnected) {
  WeightedGraph g = ring_of_cliques();
  CommunityPartition a = leiden(g, options());
  CommunityPartition b = leiden(g, options());
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.modularity, b.modularity);
  EXPECT_EQ(a.rounds, b.rounds);
  // Every clique stays whole and every community is connected.
  for (uint32_t c = 0; c < 12; ++c)
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(a.labels[c * 5 + i], a.labels[c * 5]);
  EXPECT_GT(a.modularity, 0.7);
  for (uint64_t l = 0; l < a.count; ++l) {
    std::vector<uint8_t> seen(60, 0);
    uint32_t start = 0;
    while (a.labels[start] != l) ++start;
    std::vector<uint32_t> stack{start};
    seen[start] = 1;
    while (!stack.empty()) {
      uint32_t v = stack.back();
      stack.pop_back();
      for (const auto& e : g.run(v))
        if (!seen[e.neighbour] && a.labels[e.neighbour] == l) seen[e.neighbour] = 1, stack.push_back(e.neighbour);
    }
    for (uint32_t v = 0; v < 60; ++v) EXPECT_EQ(seen[v] == 1, a.labels[v] == l) << "community " << l;
  }
}

// Scaling every weight by one factor scales every gain by its square, so the
// partition must not change, even where the gains outgrow 128 bits.
TEST(Leiden, ScaledWeightsGiveTheSamePartition) {
  std::vector<WeightedPair> pairs;
  for (uint32_t i = 0; i < 300; ++i) {
    pairs.push_back({i, (i * 37 + 11) % 300, 1 + i % 3});
    pairs.push_back({i, (i + 1) % 300, 2});
    if (i % 10 == 0) pairs.push_back({i, i, 1});
  }
  for (auto o : {options(), options(1300, 1000), options(1, 0)}) {
    CommunityPartition base = leiden(from_pairs(300, pairs), o);
    for (uint64_t factor : {uint64_t{1} << 20, uint64_t{1} << 40, uint64_t{3} << 50}) {
      std::vector<WeightedPair> scaled = pairs;
      for (auto& p : scaled) p.weight *= factor;
      CommunityPartition big = leiden(from_pairs(300, scaled), o);
      EXPECT_EQ(big.labels, base.labels) << factor;
      EXPECT_EQ(big.rounds, base.rounds) << factor;
    }
  }
}

TEST(LabelPropagation, Cases) {
  CommunityPartition bare = label_propagation(from_pairs(3, {}), options());
  EXPECT_EQ(bare.labels, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(bare.rounds, 1u);
  EXPECT_EQ(bare.method, CommunityMethod::LabelPropagation);

  WeightedPair path[] = {{0, 1, 1}};
  CommunityPartition two = label_propagation(from_pairs(2, path), options());
  EXPECT_EQ(two.labels, (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(two.rounds, 2u);

  CommunityOptions none = options();
  none.max_sweeps = 0;
  CommunityPartition still = label_propagation(two_triangles(), none);
  EXPECT_EQ(still.labels, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(still.rounds, 0u);

  WeightedGraph g = ring_of_cliques();
  CommunityPartition a = label_propagation(g, options());
  CommunityPartition b = label_propagation(g, options());
  EXPECT_EQ(a.labels, b.labels);
  EXPECT_EQ(a.rounds, b.rounds);
}

TEST(Communities, PairCapChoosesTheMethod) {
  WeightedGraph g = two_triangles();  // 7 pairs
  CommunityOptions o = options();
  o.pair_cap = 7;
  EXPECT_EQ(communities(g, o).method, CommunityMethod::Leiden);
  o.pair_cap = 6;
  EXPECT_EQ(communities(g, o).method, CommunityMethod::LabelPropagation);
}

}  // namespace community_test
}  // namespace tarv_activation::algo::community
