// The rules on both sides of a change: the complete rule index of one side
// and the comparison that classes violations as new or resolved.
#include <gtest/gtest.h>

#include "code-domain/src/evidence.h"
#include "engine/src/history/review.h"
#include "engine/tests/history_fixture.h"

namespace tarv_engine::review {
namespace history_review_rules_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using Kind = tarv_code_domain::external_inputs::ConstraintKind;
using tarv_core::NodeId;

ViolationEdge row(std::string from, std::string to, std::string_view tier = "fact", int64_t line = 1) {
  ViolationEdge r;
  r.from_qname = std::move(from);
  r.to_qname = std::move(to);
  r.category = "CALLS";
  r.file = "a.go";
  r.line = line;
  r.tier = tier;
  return r;
}

std::vector<ViolationEdge> rows(int from, int to, int line = 1) {
  std::vector<ViolationEdge> out;
  for (int i = from; i < to; ++i) out.push_back(row("a::f" + std::to_string(1000 + i), "b::g", "fact", line));
  return out;
}

// One side whose check and index both hold `all` for a forbid_edge rule.
Side forbid_side(std::string label, std::vector<ViolationEdge> all, std::string_view kind = "forbid_edge",
                 bool indexed = true) {
  Side s;
  s.label = std::move(label);
  Violation v;
  v.rule_id = "r";
  v.rule_kind = kind;
  v.tier = "fact";
  v.count = all.size();
  v.evidence.assign(all.begin(), all.begin() + std::min<size_t>(all.size(), check::kMaxEvidence));
  if (!all.empty()) s.report.violations.push_back(v);
  if (indexed) s.index.rows["r"] = std::move(all);
  return s;
}

TEST(ReviewCompare, ForbidEdgeRowsAreClassedOneByOne) {
  CheckErrors errors;
  // 120 rows in the base and the same 120 plus one in the working tree.
  Side base = forbid_side("base", rows(0, 120));
  Side work = forbid_side("working tree", rows(0, 121));
  auto added = compare(work, base, {}, "new", errors);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].count, 1u);
  ASSERT_EQ(added[0].evidence.size(), 1u);
  EXPECT_EQ(added[0].evidence[0].from_qname, "a::f1120");
  EXPECT_TRUE(compare(base, work, {}, "resolved", errors).empty());

  // An edge that only moved to another line is neither.
  Side moved = forbid_side("working tree", rows(0, 120, 30));
  EXPECT_TRUE(compare(moved, base, {}, "new", errors).empty());
  EXPECT_TRUE(compare(base, moved, {}, "resolved", errors).empty());

  // 150 new rows: all counted, 100 listed in row order, the tier the first's.
  std::vector<ViolationEdge> many = rows(0, 150);
  for (size_t i = 0; i < many.size(); i += 2) many[i].tier = "derived";
  Side wide = forbid_side("working tree", many);
  auto wide_new = compare(wide, forbid_side("base", {}), {}, "new", errors);
  ASSERT_EQ(wide_new.size(), 1u);
  EXPECT_EQ(wide_new[0].count, 150u);
  EXPECT_EQ(wide_new[0].evidence.size(), 100u);
  EXPECT_EQ(wide_new[0].tier, "fact");
  EXPECT_EQ(wide_new[0].evidence[74].tier, "fact");
  EXPECT_EQ(wide_new[0].evidence[75].tier, "derived");

  // A rule that errs on the working tree is passed over.
  EXPECT_TRUE(compare(work, base, {"r"}, "new", errors).empty());
  EXPECT_TRUE(errors.empty());
}

TEST(ReviewCompare, EvidenceOnlyViolationsWarnWhenAListWasCut) {
  CheckErrors errors;
  // The base lists 100 of 240 rows; three working-tree rows are not among them.
  Side base = forbid_side("base", rows(0, 240), "divergence", false);
  std::vector<ViolationEdge> mine = rows(0, 97);
  for (auto r : rows(300, 303)) mine.push_back(r);
  Side work = forbid_side("working tree", mine, "divergence", false);
  EXPECT_TRUE(compare(work, base, {}, "new", errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], (std::pair<std::string, std::string>{
                           "r", "the base lists 100 of 240 divergence rows (check::MAX_EVIDENCE); 3 working tree "
                                "row(s) outside that list are not classed new"}));
  errors.clear();
  // The working tree's own list cut while the base's is complete.
  Side cut = forbid_side("working tree", rows(500, 700), "divergence", false);
  auto added = compare(cut, forbid_side("base", rows(0, 5), "divergence", false), {}, "new", errors);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].count, 100u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].second,
            "the working tree lists 100 of 200 divergence rows (check::MAX_EVIDENCE); only the listed rows are "
            "classed new");
}

TEST(ReviewCompare, CyclesMatchByTheirMemberSets) {
  auto cycle_side = [](std::string label, std::set<std::string> members, std::vector<ViolationEdge> witness) {
    Side s;
    s.label = std::move(label);
    Violation v;
    v.rule_id = "nc";
    v.rule_kind = "no_cycle";
    v.count = members.size();
    v.evidence = std::move(witness);
    s.report.violations.push_back(v);
    s.index.components["nc"] = {std::move(members)};
    return s;
  };
  CheckErrors errors;
  Side base = cycle_side("base", {"A", "B", "C"}, {row("A", "B"), row("B", "C"), row("C", "A")});
  Side grown = cycle_side("working tree", {"A", "B", "C", "D"}, {row("A", "B"), row("B", "A")});
  auto added = compare(grown, base, {}, "new", errors);
  auto resolved = compare(base, grown, {}, "resolved", errors);
  ASSERT_EQ(added.size(), 1u);
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ((std::tuple{added[0].count, added[0].evidence.size()}), (std::tuple{4u, 2u}));
  EXPECT_EQ((std::tuple{resolved[0].count, resolved[0].evidence.size()}), (std::tuple{3u, 3u}));
  // The same cycle with another witness is matched.
  Side same = cycle_side("working tree", {"A", "B", "C"}, {row("A", "C"), row("C", "B"), row("B", "A")});
  EXPECT_TRUE(compare(same, base, {}, "new", errors).empty());
  EXPECT_TRUE(errors.empty());

  // Without index entries, each cycle stands for its witness's sources, and
  // every cycle of the other side is a match for every cycle of this one.
  auto unindexed = [](std::string label, std::vector<std::vector<ViolationEdge>> witnesses) {
    Side s;
    s.label = std::move(label);
    for (auto& w : witnesses) {
      Violation v;
      v.rule_id = "nc";
      v.rule_kind = "no_cycle";
      v.count = w.size();
      v.evidence = std::move(w);
      s.report.violations.push_back(std::move(v));
    }
    return s;
  };
  Side before = unindexed("base", {{row("A", "B"), row("B", "A")}, {row("C", "D"), row("D", "C")}});
  Side after = unindexed("working tree", {{row("E", "F"), row("F", "E")}, {row("B", "A"), row("A", "B")}});
  auto gained = compare(after, before, {}, "new", errors);
  ASSERT_EQ(gained.size(), 1u);
  EXPECT_EQ(gained[0].evidence[0].from_qname, "E");
  auto lost = compare(before, after, {}, "resolved", errors);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].evidence[0].from_qname, "C");
}

// Every import cycle rule of one side reads the one module import graph:
// rules with no categories, with IMPORTS alone and with a scope each keep
// their own members of it.
TEST(RuleIndex, ImportCycleRulesShareTheModuleGraph) {
  history_fixture::GraphBuilder b;
  NodeId x = b.module(1, "a/x.go"), y = b.module(2, "a/y.go"), z = b.module(3, "b/z.go");
  b.edge(x, y, ec::IMPORTS);
  b.edge(y, x, ec::IMPORTS);
  b.edge(y, z, ec::IMPORTS);
  b.edge(z, y, ec::IMPORTS);
  b.edge(x, z, ec::CALLS);
  auto rule = [](std::string id, std::vector<std::string> cats, Kind kind) {
    return check::Rule{NodeId(1), check::ConstraintRule{std::move(id), "overlay", std::nullopt, std::move(cats), kind}};
  };
  std::vector<check::Rule> rules{
      rule("any", {}, Kind{Kind::NoCycle{}}),
      rule("imports", {"IMPORTS"}, Kind{Kind::NoCycle{}}),
      rule("in_a", {}, Kind{Kind::NoCycle{"a"}}),
      rule("again", {}, Kind{Kind::NoCycle{}}),
  };
  answers::Locator locator(b.graph);
  RuleIndex ix = RuleIndex::build(b.graph, locator, rules);
  using Sets = std::vector<std::set<std::string>>;
  const Sets all{{"a/x.go", "a/y.go", "b/z.go"}};
  EXPECT_EQ(ix.components.at("any"), all);
  EXPECT_EQ(ix.components.at("imports"), all);
  EXPECT_EQ(ix.components.at("again"), all);
  EXPECT_EQ(ix.components.at("in_a"), (Sets{{"a/x.go", "a/y.go"}}));
}

TEST(RuleIndex, CompleteRowsAndCycleMembers) {
  history_fixture::GraphBuilder b;
  NodeId a = b.node(1, nk::FUNCTION, "a::f", "a/x.go", 0);
  NodeId c = b.node(2, nk::FUNCTION, "b::g", "b/y.go", 4);
  NodeId d = b.node(3, nk::FUNCTION, "b::h", "b/y.go", 8);
  auto site = [](int line) { return tarv_code_domain::evidence::Evidence("parser:go").at("a/x.go", line).to_cell(); };
  b.edge(a, c, ec::CALLS).cells.push_back(site(41));
  b.edge(a, c, ec::CALLS).cells.push_back(site(41));
  b.edge(a, c, ec::CALLS).cells.push_back(site(50));
  b.edge(a, d, ec::CALLS);
  b.edge(c, d, ec::CALLS);
  b.edge(d, c, ec::CALLS);
  b.edge(a, a, ec::CALLS);
  auto rule = [](std::string id, std::vector<std::string> cats, Kind kind) {
    return check::Rule{NodeId(1), check::ConstraintRule{std::move(id), "overlay", std::nullopt, std::move(cats), kind}};
  };
  std::vector<check::Rule> rules{
      rule("fe", {}, Kind{Kind::ForbidEdge{"a", "b"}}),
      rule("lower", {"calls"}, Kind{Kind::ForbidEdge{"a", "b"}}),
      rule("nowhere", {}, Kind{Kind::ForbidEdge{"a", "zzz"}}),
      rule("calls", {"CALLS"}, Kind{Kind::NoCycle{}}),
      rule("imports", {}, Kind{Kind::NoCycle{}}),
      rule("scoped", {"CALLS"}, Kind{Kind::NoCycle{"a"}}),
  };
  answers::Locator locator(b.graph);
  RuleIndex ix = RuleIndex::build(b.graph, locator, rules);
  EXPECT_EQ(ix.rows.size(), 1u);
  const auto& fe = ix.rows.at("fe");
  // Two sites of a::f -> b::g (the repeated one once), then the edge without
  // evidence, placed at its source node.
  ASSERT_EQ(fe.size(), 3u);
  EXPECT_EQ((std::tuple{fe[0].to_qname, *fe[0].line, fe[0].tier}), (std::tuple{"b::g", 42, "fact"}));
  EXPECT_EQ(*fe[1].line, 51);
  EXPECT_EQ((std::tuple{fe[2].to_qname, *fe[2].file, *fe[2].line, fe[2].tier}),
            (std::tuple{"b::h", "a/x.go", 1, "derived"}));
  using Sets = std::vector<std::set<std::string>>;
  EXPECT_EQ(ix.components.at("calls"), (Sets{{"a::f"}, {"b::g", "b::h"}}));
  EXPECT_EQ(ix.components.at("imports"), Sets{});
  EXPECT_EQ(ix.components.at("scoped"), (Sets{{"a::f"}}));
  EXPECT_TRUE(RuleIndex::build(b.graph, locator, {}).rows.empty());

  Violation v;
  v.rule_id = "calls";
  v.evidence = {row("b::g", "b::h")};
  EXPECT_EQ(ix.members_of(v), (std::set<std::string>{"b::g", "b::h"}));
  v.rule_id = "fe";
  v.evidence = {row("x", "y"), row("z", "y"), row("x", "w")};
  EXPECT_EQ(ix.members_of(v), (std::set<std::string>{"x", "z"}));
}

}  // namespace history_review_rules_test
}  // namespace tarv_engine::review
