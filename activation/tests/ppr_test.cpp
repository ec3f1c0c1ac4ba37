#include "activation/src/activate.h"
#include "activation/src/ppr_vector.h"

#include <cmath>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation {
namespace ppr_test {

using testing::edge;
using testing::id;
using testing::ids;

constexpr tarv_core::EdgeCategoryId kCalls = 4, kCoChanges = 36;

ActivationConfig config(uint64_t iterations = 100, algo::Walk dir = algo::Walk::Forward) {
  ActivationConfig c;
  c.max_iterations = iterations;
  c.direction = dir;
  return c;
}

TEST(PprVector, HandComputedScores) {
  std::vector<tarv_core::Edge> chain{edge(1, 2)};
  auto nodes = ids({1, 2});
  auto seeds = ids({1});
  // Forward A->B, damping 0.5: B is dangling and its mass returns to A.
  auto f = ppr_vector(nodes, chain, seeds, config(3));
  EXPECT_EQ(f.scores, (std::vector<double>{0.625, 0.375}));
  EXPECT_EQ(f.iterations, 3u);
  // Both: A's score flows to B and B's back to A.
  auto b = ppr_vector(nodes, chain, seeds, config(2, algo::Walk::Both));
  EXPECT_EQ(b.scores, (std::vector<double>{0.75, 0.25}));
  // Backward: the edge carries score from B to A only; A is dangling.
  auto back = ppr_vector(nodes, chain, seeds, config(5, algo::Walk::Backward));
  EXPECT_EQ(back.scores, (std::vector<double>{1.0, 0.0}));
  EXPECT_EQ(back.iterations, 1u);
}

TEST(PprVector, SeedsAndLimits) {
  auto nodes = ids({1, 2, 3});
  std::vector<tarv_core::Edge> none;
  // No edges: the first iteration gives p back and stops.
  auto r = ppr_vector(nodes, none, ids({1, 2}), config());
  EXPECT_EQ(r.scores, (std::vector<double>{0.5, 0.5, 0.0}));
  EXPECT_EQ(r.iterations, 1u);
  // A repeated seed counts twice but is set, not added: 1/3 each.
  auto rep = ppr_vector(nodes, none, ids({1, 1, 2}), config(0));
  EXPECT_EQ(rep.scores, (std::vector<double>{1.0 / 3, 1.0 / 3, 0.0}));
  EXPECT_EQ(rep.iterations, 0u);
  EXPECT_TRUE(ppr_vector(nodes, none, ids({9}), config()).scores.empty());
  EXPECT_TRUE(ppr_vector(nodes, none, {}, config()).scores.empty());
  std::vector<tarv_core::NodeId> empty;
  EXPECT_TRUE(ppr_vector(empty, none, ids({1}), config()).scores.empty());
}

TEST(PprVector, DampingIsClamped) {
  std::vector<tarv_core::Edge> es{edge(1, 2), edge(2, 3), edge(3, 1)};
  auto nodes = ids({1, 2, 3});
  auto run = [&](double damping) {
    ActivationConfig c = config(7);
    c.damping = damping;
    return ppr_vector(nodes, es, ids({1}), c).scores;
  };
  EXPECT_EQ(run(0.0), run(0.01));
  EXPECT_EQ(run(1.0), run(0.99));
  EXPECT_NE(run(0.0), run(0.5));
}

TEST(Activate, ZeroWeightCategoriesCarryNothing) {
  // 3 is reached only through a CO_CHANGES edge, weighed 0.
  std::vector<tarv_core::Edge> es{edge(1, 2, kCalls), edge(1, 3, kCoChanges)};
  ActivationConfig c = config();
  c.weights = {{kCalls, 5.0}, {kCoChanges, 0.0}};
  Activation a = activate(ids({1, 2, 3}), es, ids({1}), c);
  ASSERT_EQ(a.ranked.size(), 2u);
  EXPECT_EQ(a.ranked[0].first, id(1));
  EXPECT_EQ(a.ranked[1].first, id(2));
  // Without weights the CO_CHANGES edge splits 1's score evenly.
  Activation plain = activate(ids({1, 2, 3}), es, ids({1}), config());
  ASSERT_EQ(plain.ranked.size(), 3u);
  EXPECT_EQ(plain.ranked[1].second, plain.ranked[2].second);
  EXPECT_LT(plain.ranked[1].first, plain.ranked[2].first);
}

TEST(Activate, TiesTopKAndDegreeAdjustment) {
  std::vector<tarv_core::Edge> none;
  Activation tie = activate(ids({5, 3}), none, ids({5, 3}), config());
  EXPECT_EQ(tie.ranked, (plan::Ranked{{id(3), 0.5}, {id(5), 0.5}}));

  ActivationConfig zero = config();
  zero.top_k = 0;
  Activation cut = activate(ids({5, 3}), none, ids({5}), zero);
  EXPECT_TRUE(cut.ranked.empty());
  EXPECT_EQ(cut.iterations, 1u);

  // Node 1 has three edge ends among the listed nodes (one edge runs to an
  // unlisted node and still counts); node 2 has one.
  std::vector<tarv_core::Edge> es{edge(1, 2, 99), edge(1, 7, 99), edge(9, 1, 99)};
  ActivationConfig c = config(0);
  c.weights = {{99, 0.0}};
  c.degree_specificity = DegreeSpecificity::Inverse;
  auto inv = plan::activate_view(ids({1, 2}), es, ids({1}), c);
  ASSERT_EQ(inv.ranked.size(), 1u);
  EXPECT_EQ(inv.ranked[0].second, 0.25);
  EXPECT_EQ(inv.markers, std::vector<std::string_view>{"degree_specificity"});
  c.degree_specificity = DegreeSpecificity::Log;
  auto log = plan::activate_view(ids({1, 2}), es, ids({1}), c);
  EXPECT_DOUBLE_EQ(log.ranked[0].second, std::log(5.0));
}

}  // namespace ppr_test
}  // namespace tarv_activation
