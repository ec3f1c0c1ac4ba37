// Implementors: heritage walks down and up, the weakest-edge tier, methods
// answered through their owner, and the two absences.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/questions/implementors.h"
#include "engine/tests/flows_fixture.h"

namespace questions_implementors_test {

namespace {

using namespace tarv_engine::flows_testing;
using tarv_engine::implementors::HierarchyDirection;
using tarv_engine::implementors::implementors_with_live;

// I <- A (strong) <- B (weak); I <- C (medium) <- D (strong); methods run on
// A, B and the unrelated U; B also has other.
Fixture hierarchy() {
  Fixture f;
  f.node(1, nk::INTERFACE, "I", "pkg::I", "i.go");
  f.node(2, nk::CLASS, "A", "pkg::A", "a.go");
  f.node(3, nk::CLASS, "B", "pkg::B", "b.go");
  f.node(4, nk::CLASS, "C", "pkg::C");
  f.node(5, nk::CLASS, "D", "pkg::D");
  f.node(6, nk::CLASS, "U", "pkg::U", "u.go");
  f.node(10, nk::METHOD, "run", "pkg::A::run");
  f.node(11, nk::METHOD, "run", "pkg::B::run");
  f.node(12, nk::METHOD, "other", "pkg::B::other");
  f.node(13, nk::METHOD, "run", "pkg::U::run");
  f.edge(2, 1, ec::IMPLEMENTS).edge(3, 2, ec::INHERITS_FROM, Confidence::Weak);
  f.edge(4, 1, ec::IMPLEMENTS, Confidence::Medium).edge(5, 4, ec::INHERITS_FROM);
  f.edge(2, 10, ec::DEFINES).edge(3, 11, ec::DEFINES).edge(3, 12, ec::DEFINES).edge(6, 13, ec::DEFINES);
  f.edge(99, 1, ec::IMPLEMENTS);  // an end no graph records: never a row
  return f;
}

std::vector<std::string> render(const tarv_engine::absence::Answer<tarv_engine::implementors::Implementor>& a) {
  std::vector<std::string> out;
  for (const auto& r : a.results)
    out.push_back(r.at.qname + " " + r.relation + " d" + std::to_string(r.depth) + " via=" + r.via.value_or("-") +
                  " " + r.tier);
  return out;
}

TEST(Implementors, WalksAndTiers) {
  auto f = hierarchy();
  tarv_engine::answers::LiveSet live{NodeId(2)};
  auto down = implementors_with_live(f.m, live, "pkg::I", HierarchyDirection::Down, true);
  EXPECT_EQ(render(down), (std::vector<std::string>{
                              "pkg::A IMPLEMENTS d1 via=- FACT",
                              "pkg::C IMPLEMENTS d1 via=- DERIVED",
                              "pkg::B INHERITS_FROM d2 via=pkg::A HEURISTIC",
                              "pkg::D INHERITS_FROM d2 via=pkg::C DERIVED",
                          }));
  EXPECT_TRUE(down.results[0].live);
  EXPECT_FALSE(down.results[1].live);
  EXPECT_FALSE(down.absence);

  auto direct = implementors_with_live(f.m, {}, "I", HierarchyDirection::Down, false);
  EXPECT_EQ(render(direct), (std::vector<std::string>{"pkg::A IMPLEMENTS d1 via=- FACT",
                                                      "pkg::C IMPLEMENTS d1 via=- DERIVED"}));

  auto up = implementors_with_live(f.m, {}, "pkg::B", HierarchyDirection::Up, true);
  EXPECT_EQ(render(up), (std::vector<std::string>{"pkg::A INHERITS_FROM d1 via=- HEURISTIC",
                                                  "pkg::I IMPLEMENTS d2 via=pkg::A HEURISTIC"}));
}

TEST(Implementors, MethodsThroughTheirOwner) {
  auto f = hierarchy();
  auto down = implementors_with_live(f.m, {}, "pkg::A::run", HierarchyDirection::Down, true);
  EXPECT_EQ(render(down), std::vector<std::string>{"pkg::B::run INHERITS_FROM d1 via=- HEURISTIC"});
  auto up = implementors_with_live(f.m, {}, "pkg::B::run", HierarchyDirection::Up, true);
  EXPECT_EQ(render(up), std::vector<std::string>{"pkg::A::run INHERITS_FROM d1 via=- HEURISTIC"});

  auto none = implementors_with_live(f.m, {}, "pkg::U::run", HierarchyDirection::Down, true);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->note,
            "`pkg::U::run` (METHOD) in this graph: nothing implements or overrides it: no heritage edge reaches it, "
            "and no type that implements or extends its owner `pkg::U` declares a `run`");
}

// An owner's kind is the one the first graph recording it gives, wherever
// its methods' DEFINES edges lie: a later graph records A as a function.
// The graphs before the edges' own are asked in turn, or, past a few,
// through the index of all graphs; B's method is defined by a cross edge.
TEST(Implementors, MethodOwnersTakeTheKindOfTheFirstGraphRecordingThem) {
  for (const int before : {0, 5}) {
    Fixture f;
    for (int i = 0; i < before; ++i) f.repo(100 + i);
    f.repo(1);
    f.node(2, nk::CLASS, "A", "pkg::A", "a.go");
    f.node(3, nk::CLASS, "B", "pkg::B", "b.go");
    f.edge(3, 2, ec::INHERITS_FROM);
    f.repo(2);
    f.node(2, nk::FUNCTION, "A", "pkg::A");
    f.node(10, nk::METHOD, "run", "pkg::A::run");
    f.node(11, nk::METHOD, "run", "pkg::B::run");
    f.edge(2, 10, ec::DEFINES);
    f.cross(3, 11, ec::DEFINES);
    auto down = implementors_with_live(f.m, {}, "pkg::A::run", HierarchyDirection::Down, true);
    EXPECT_EQ(render(down), std::vector<std::string>{"pkg::B::run INHERITS_FROM d1 via=- FACT"}) << before;
    auto up = implementors_with_live(f.m, {}, "pkg::B::run", HierarchyDirection::Up, true);
    EXPECT_EQ(render(up), std::vector<std::string>{"pkg::A::run INHERITS_FROM d1 via=- FACT"}) << before;
  }
}

TEST(Implementors, Absences) {
  auto f = hierarchy();
  auto leaf = implementors_with_live(f.m, {}, "pkg::U", HierarchyDirection::Down, true);
  EXPECT_TRUE(leaf.results.empty());
  ASSERT_TRUE(leaf.absence);
  EXPECT_EQ(leaf.absence->reason, "no_edges");
  EXPECT_EQ(leaf.absence->note,
            "`pkg::U` (CLASS) in this graph: no IMPLEMENTS / INHERITS_FROM edge reaches it, so nothing implements or "
            "extends it");
  EXPECT_EQ(leaf.absence->mechanisms, (std::vector<std::string>{"IMPLEMENTS", "INHERITS_FROM"}));

  auto top = implementors_with_live(f.m, {}, "pkg::I", HierarchyDirection::Up, true);
  ASSERT_TRUE(top.absence);
  EXPECT_TRUE(top.absence->note.ends_with("no IMPLEMENTS / INHERITS_FROM edge leaves it, so it has no supertype"));

  auto ci = implementors_with_live(f.m, {}, " pkg::u ", HierarchyDirection::Down, true);
  ASSERT_TRUE(ci.absence);
  EXPECT_EQ(ci.absence->reason, "unknown_symbol");
  EXPECT_EQ(ci.absence->note, "no node has the qname or name `pkg::u` in this graph");
  EXPECT_EQ(ci.absence->suggestions.front(), "pkg::U");
}

// A bare name that names a type and a method of another type (the interface
// Schedule and the method Cron.Schedule, which more edges reach) asks about
// the type; a method alone, or a method named by its qname, stays the target.
TEST(Implementors, ABareNameAsksAboutTheTypeBeforeAMethodOfThatName) {
  Fixture f;
  f.node(1, nk::INTERFACE, "Schedule", "cron::Schedule", "cron.go");
  f.node(2, nk::STRUCT, "SpecSchedule", "spec::SpecSchedule", "spec.go");
  f.node(3, nk::STRUCT, "Cron", "cron::Cron", "cron.go");
  f.node(4, nk::METHOD, "Schedule", "cron::Cron::Schedule", "cron.go");
  f.node(5, nk::FUNCTION, "a", "cron::a", "a.go");
  f.node(6, nk::FUNCTION, "b", "cron::b", "a.go");
  f.edge(2, 1, ec::IMPLEMENTS, Confidence::Medium).edge(3, 4, ec::DEFINES);
  f.edge(5, 4, ec::CALLS).edge(6, 4, ec::CALLS).edge(5, 3, ec::USES);
  auto down = implementors_with_live(f.m, {}, "Schedule", HierarchyDirection::Down, true);
  EXPECT_EQ(render(down), std::vector<std::string>{"spec::SpecSchedule IMPLEMENTS d1 via=- DERIVED"});
  auto method = implementors_with_live(f.m, {}, "cron::Cron::Schedule", HierarchyDirection::Down, true);
  ASSERT_TRUE(method.absence);
  EXPECT_TRUE(method.absence->note.starts_with("`cron::Cron::Schedule` (METHOD)")) << method.absence->note;
}

TEST(Implementors, DirectionWords) {
  using tarv_engine::implementors::parse_direction;
  EXPECT_EQ(parse_direction(" UP "), HierarchyDirection::Up);
  EXPECT_EQ(parse_direction("Down"), HierarchyDirection::Down);
  EXPECT_FALSE(parse_direction("sideways"));
  EXPECT_FALSE(parse_direction(""));
}

}  // namespace

}  // namespace questions_implementors_test
