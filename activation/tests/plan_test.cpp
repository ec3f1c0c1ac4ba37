#include "activation/src/plan.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "activation/tests/graph_fixture.h"

namespace tarv_activation::plan {
namespace plan_test {

using testing::edge;
using testing::id;
using testing::ids;
using testing::TestGraph;

// Removes the listed ids.
class DropFilter : public FilterPredicate<TestGraph> {
 public:
  DropFilter(std::string_view name, std::vector<tarv_core::NodeId> drop) : name_(name), drop_(std::move(drop)) {}
  std::string_view name() const override { return name_; }
  bool keep(const TestGraph&, tarv_core::NodeId node, double) const override {
    ++asked;
    return std::find(drop_.begin(), drop_.end(), node) == drop_.end();
  }
  mutable int asked = 0;

 private:
  std::string_view name_;
  std::vector<tarv_core::NodeId> drop_;
};

class Double : public Signal<TestGraph> {
 public:
  std::string_view name() const override { return "double"; }
  void apply(const TestGraph&, std::span<std::pair<tarv_core::NodeId, double>> ranked) const override {
    for (auto& e : ranked) e.second *= 2;
  }
};

class Count : public Synthesizer<TestGraph> {
 public:
  std::string_view name() const override { return "count"; }
  std::vector<SynthCell> synth(const TestGraph&, const ActivatedView& view) const override {
    return {SynthCell{"count", std::to_string(view.ranked.size()), {}}};
  }
};

TestGraph star() {
  TestGraph g;
  for (uint64_t i = 1; i <= 10; ++i) g.nodes.push_back(id(i));
  for (uint64_t i = 2; i <= 10; ++i) g.edge_list.push_back(edge(1, i));
  return g;
}

TEST(CandidateScores, OncePerCandidateZeroWhenUnscored) {
  Ranked ranked{{id(1), 0.5}, {id(2), 0.0}, {id(1), 0.25}};
  EXPECT_EQ(candidate_scores(ranked, ids({2, 1, 9, 1})), (Ranked{{id(2), 0.0}, {id(1), 0.25}, {id(9), 0.0}}));
}

TEST(ActivationPlan, StagesMarkersAndDrops) {
  TestGraph g = star();
  DropFilter first("first", ids({2, 3}));
  DropFilter second("second", ids({3, 4}));
  Double dbl;
  Count count;
  ActivationPlan<TestGraph> p;
  p.signals = {&dbl};
  p.filters = {&first, &second};
  p.synths = {&count};
  p.config.top_k = UINT64_MAX;
  p.config.degree_specificity = DegreeSpecificity::Inverse;
  ActivatedView v = p.rank(g, ids({1}), ids({1, 2, 3, 4, 5, 5, 42}));
  EXPECT_EQ(v.markers, (std::vector<std::string_view>{"degree_specificity", "double", "first", "second", "count"}));
  EXPECT_EQ(v.dropped, (std::vector<std::pair<std::string_view, uint64_t>>{{"first", 2}, {"second", 1}}));
  EXPECT_EQ(second.asked, 4);  // only what the first kept
  ASSERT_EQ(v.ranked.size(), 3u);
  EXPECT_EQ(v.ranked[0].first, id(1));
  EXPECT_EQ(v.ranked[1].first, id(5));
  EXPECT_EQ(v.ranked[2], std::make_pair(id(42), 0.0));
  ASSERT_EQ(v.synth_cells.size(), 1u);
  EXPECT_EQ(v.synth_cells[0].text, "3");
  EXPECT_GT(v.iterations, 0u);
}

TEST(ActivationPlan, EmptyAndUnknownSeeds) {
  TestGraph g = star();
  ActivationPlan<TestGraph> p;
  ActivatedView empty = p.rank(g, {}, ids({1, 2}));
  EXPECT_TRUE(empty.ranked.empty());
  EXPECT_TRUE(empty.markers.empty());
  ActivatedView unknown = p.rank(g, ids({99}), ids({3, 2}));
  EXPECT_EQ(unknown.ranked, (Ranked{{id(2), 0.0}, {id(3), 0.0}}));
  EXPECT_EQ(unknown.iterations, 0u);
}

TEST(Marker, Text) {
  std::vector<std::pair<std::string_view, uint64_t>> dropped{{"live", 3}, {"x", 0}};
  Marker m = Marker::of("rank");
  m.signals = {"degree_specificity", "s"};
  m.filters = {"live", "x"};
  m.dropped = dropped;
  m.universe = 10;
  m.kept = 7;
  EXPECT_EQ(m.text(),
            "[activation] plan mode=rank signals=[degree_specificity,s] filters=[live,x] synth=[] universe=10 kept=7 "
            "dropped=[live:3,x:0] synth_cells=0");
  EXPECT_EQ(Marker::of("activate").text(),
            "[activation] plan mode=activate signals=[] filters=[] synth=[] universe=0 kept=0 dropped=[] synth_cells=0");
}

void rank_with_live_filter() {
  setenv("TARV_ACTIVATION_DEBUG", "1", 1);
  TestGraph g = star();
  DropFilter live("live", ids({2, 3, 4}));
  ActivationPlan<TestGraph> p;
  p.filters = {&live};
  p.config.top_k = 7;
  (void)p.rank(g, ids({1}), g.nodes);
  std::exit(0);
}

TEST(ActivationPlanDeathTest, DebugLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(rank_with_live_filter(), ::testing::ExitedWithCode(0),
              "^\\[activation\\] plan mode=rank signals=\\[\\] filters=\\[live\\] synth=\\[\\] universe=10 kept=7 "
              "dropped=\\[live:3\\] synth_cells=0\n$");
}

}  // namespace plan_test
}  // namespace tarv_activation::plan
