#include "graph/src/merged.h"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "graph/tests/merged_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace merged_test {

TEST(MergedGraph, EmptyGraphScansAndLooksUpNothing) {
  MergedGraph g;
  EXPECT_EQ(g.all_edges().begin(), g.all_edges().end());
  EXPECT_EQ(g.all_edges().size(), 0u);
  EXPECT_TRUE(g.names_exact("a").empty());
  EXPECT_EQ(g.resolve_name("a"), std::nullopt);
  EXPECT_EQ(g.node_id_by_qname("a"), std::nullopt);
}

TEST(MergedGraph, AllEdgesRunsReposInOrderThenCrossEdgesSkippingEmptyLists) {
  RepoBuilder a(1), empty(2), b(3);
  NodeId x = a.add(nk::FUNCTION, "x", "x"), y = b.add(nk::FUNCTION, "y", "y");
  a.edge(x, x, ec::CALLS);
  a.edge(x, y, ec::USES);
  b.edge(y, x, ec::CALLS);
  MergedGraph g = merge({a.take(), empty.take(), b.take()}, {edge(y, y, ec::HTTP_CALLS)});
  std::vector<std::pair<NodeId, tarv_core::EdgeCategoryId>> seen;
  for (const Edge& e : g.all_edges()) seen.emplace_back(e.from, e.category);
  std::vector<std::pair<NodeId, tarv_core::EdgeCategoryId>> want{
      {x, ec::CALLS}, {x, ec::USES}, {y, ec::CALLS}, {y, ec::HTTP_CALLS}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(g.all_edges().size(), 4u);
  EXPECT_EQ(std::next(g.all_edges().begin(), 2)->from, y);
}

TEST(MergedGraph, NamesExactListsEveryCopySortedAndSeesAppends) {
  NodeId shared{5}, other{3};
  RepoBuilder a(1), b(2);
  a.add_id(shared, nk::FUNCTION, "m::run", "run");
  b.add_id(shared, nk::FUNCTION, "m::run", "run");
  b.add_id(other, nk::METHOD, "k::run", "run");
  MergedGraph g = merge({a.take(), b.take()});
  EXPECT_EQ(g.names_exact("run"), (std::vector<NodeId>{other, shared, shared}));
  EXPECT_EQ(g.qnames_exact("m::run"), (std::vector<NodeId>{shared, shared}));
  EXPECT_TRUE(g.names_exact("Run").empty());
  // The cached index notices a graph appended after the first lookup.
  RepoBuilder c(3);
  NodeId late = c.add_id(NodeId{1}, nk::FUNCTION, "late", "run");
  g.repos.push_back(c.take());
  EXPECT_EQ(g.names_exact("run"), (std::vector<NodeId>{late, other, shared, shared}));
}

// Large enough that the index is hashed and sorted on the pool: every
// text's ids, repeats included, as a plain scan of the tables finds them.
TEST(MergedGraph, NamesExactOverManyNodesMatchesAScanOfTheTables) {
  RepoBuilder a(1), b(2);
  for (uint64_t i = 1; i <= 40000; ++i) {
    const std::string name = i % 7 == 0 ? "" : "n" + std::to_string(i % 1000);
    a.add_id(NodeId{i * 7919 % 100003}, nk::FUNCTION, "q" + std::to_string(i % 20000), name);
    if (i % 5 == 0) b.add_id(NodeId{i * 7919 % 100003}, nk::FUNCTION, "q" + std::to_string(i % 20000), name);
  }
  MergedGraph g = merge({a.take(), b.take()});
  for (auto table : {&tarv_code_domain::CodeNav::node_names, &tarv_code_domain::CodeNav::node_qnames}) {
    std::map<std::string, std::vector<NodeId>> want;
    for (const auto& r : g.repos)
      for (const auto& [id, text] : r.nav.*table) want[std::string(std::string_view(text))].push_back(id);
    for (auto& [text, ids] : want) {
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(table == &tarv_code_domain::CodeNav::node_names ? g.names_exact(text) : g.qnames_exact(text), ids)
          << text;
    }
  }
  EXPECT_TRUE(g.names_exact("n1000").empty());
  EXPECT_TRUE(g.qnames_exact("q").empty());
}

// Degrees counted over edge lists long enough to be read in blocks on the
// pool, a node's edges in several blocks and in the cross edges.
TEST(MergedGraph, PickPrimaryCountsDegreesAcrossBlocksAndCrossEdges) {
  RepoBuilder r;
  const NodeId a = r.add_id(NodeId{10}, nk::FUNCTION, "a::run", "run");
  const NodeId b = r.add_id(NodeId{20}, nk::FUNCTION, "b::run", "run");
  const NodeId hub = r.add_id(NodeId{30}, nk::FUNCTION, "hub", "hub");
  for (int i = 0; i < 150000; ++i) r.edge(hub, hub, ec::CALLS);
  r.edge(hub, b, ec::CALLS);
  r.edge(b, b, ec::CALLS);
  r.edge(b, hub, ec::CALLS);
  for (int i = 0; i < 70000; ++i) r.edge(hub, hub, ec::USES);
  r.edge(hub, a, ec::CALLS);
  r.edge(b, hub, ec::USES);
  // b: four edges in the lists; a: one there and four cross edges.
  MergedGraph g = merge({r.take()}, {edge(a, hub, ec::HTTP_CALLS), edge(hub, a, ec::HTTP_CALLS), edge(a, a, ec::USES),
                                     edge(hub, a, ec::USES)});
  EXPECT_EQ(g.resolve_name("run"), a);
  g.cross_edges.resize(2);
  EXPECT_EQ(g.resolve_name("run"), b);
}

TEST(MergedGraph, PickPrimaryOrdersByPrimaryKindThenDegreeThenSmallerId) {
  RepoBuilder r;
  NodeId mod = r.add(nk::MODULE, "m", "m");
  NodeId fn = r.add(nk::FUNCTION, "f", "f");
  NodeId f1 = r.add_id(NodeId{100}, nk::FUNCTION, "a", "a");
  NodeId f2 = r.add_id(NodeId{200}, nk::FUNCTION, "b", "b");
  NodeId pkg = r.add_id(NodeId{300}, nk::PACKAGE, "p", "p");
  NodeId rpc = r.add_id(NodeId{400}, nk::RPC_CALL, "r", "r");
  NodeId loose{50};  // in no kind table
  for (int i = 0; i < 10; ++i) r.edge(mod, f1, ec::CONTAINS);  // mod: degree 10
  r.edge(fn, f2, ec::CALLS);
  r.edge(pkg, pkg, ec::USES);  // a self edge counts once
  MergedGraph g = merge({r.take()}, {edge(loose, f1, ec::CALLS), edge(loose, f2, ec::CALLS)});
  struct Case {
    std::vector<NodeId> candidates;
    std::optional<NodeId> want;
  };
  std::vector<Case> cases{
      {{}, std::nullopt},
      {{NodeId{999}}, NodeId{999}},   // one candidate: no lookup
      {{mod, fn}, fn},                // primary beats degree 10
      {{f2, f1}, f1},                 // degree 11 beats 2
      {{pkg, loose}, loose},          // neither primary: degree 2 beats 1
      {{rpc, NodeId{401}}, rpc},      // ids above 45 are primary; missing ones are not
  };
  for (const Case& c : cases) EXPECT_EQ(g.pick_primary(c.candidates), c.want);
  // Equal keys: the smaller id.
  RepoBuilder t;
  NodeId lo = t.add_id(NodeId{7}, nk::FUNCTION, "x", "x"), hi = t.add_id(NodeId{9}, nk::FUNCTION, "y", "y");
  MergedGraph tie = merge({t.take()});
  EXPECT_EQ(tie.pick_primary(std::vector<NodeId>{hi, lo}), lo);
}

TEST(MergedGraph, SubsetKeepsEdgesWithBothEndsAndTrimsNavigation) {
  RepoBuilder r(4);
  NodeId m = r.add(nk::MODULE, "m", "m");
  NodeId a = r.add(nk::FUNCTION, "m::a", "a", m, {pos("m.py")});
  NodeId b = r.add(nk::FUNCTION, "m::b", "b", m);
  NodeId c = r.add(nk::CLASS, "m::C", "C", m);
  NodeId c_inner = r.add(nk::METHOD, "m::C::x", "x", c);
  r.edge(a, b, ec::CALLS);
  r.edge(b, a, ec::CALLS);
  r.edge(a, c, ec::USES);
  r.graph().symbols.modules["m"] = m;
  MergedGraph g = merge({r.take(), RepoBuilder(5).take()}, {edge(a, b, ec::HTTP_CALLS), edge(a, c, ec::HTTP_CALLS)});
  g.pass_undo.push_back({a, Confidence::Weak});

  MergedGraph s = g.subset(std::vector<NodeId>{a, b, c});
  ASSERT_EQ(s.repos.size(), 2u);
  const auto& sr = s.repos[0];
  EXPECT_EQ(sr.repo, RepoId{4});
  EXPECT_EQ(s.repos[1].repo, RepoId{5});
  ASSERT_EQ(sr.nodes.size(), 3u);
  EXPECT_EQ(sr.nodes[0].cells, g.repos[0].nodes[1].cells);
  EXPECT_EQ(sr.edges.size(), 3u);
  EXPECT_EQ(sr.nav.node_names.size(), 3u);
  EXPECT_FALSE(sr.nav.parents.contains(a));       // its parent m is gone
  EXPECT_FALSE(sr.nav.children.contains(m));      // key gone
  EXPECT_FALSE(sr.nav.children.contains(c));      // its only child is gone
  EXPECT_TRUE(sr.symbols.modules.empty());
  EXPECT_EQ(s.cross_edges.size(), 2u);
  EXPECT_TRUE(s.pass_undo.empty());

  MergedGraph pair = g.subset(std::vector<NodeId>{m, a});
  EXPECT_TRUE(pair.repos[0].edges.empty());
  EXPECT_EQ(pair.repos[0].nav.children.at(m), std::vector<NodeId>{a});
  EXPECT_EQ(pair.repos[0].nav.parents.at(a), m);
  (void)c_inner;

  MergedGraph none = g.subset({});
  EXPECT_EQ(none.repos.size(), 2u);
  EXPECT_TRUE(none.repos[0].nodes.empty());
  EXPECT_EQ(none.repos[0].repo, RepoId{4});
}

TEST(MergedGraph, UndoRestoresTheLastLoggedConfidence) {
  RepoBuilder a(1), b(2);
  NodeId n{11};
  a.add_id(n, nk::FUNCTION, "f", "f");
  b.add_id(n, nk::FUNCTION, "f", "f");
  MergedGraph g = merge({a.take(), b.take()});
  for (auto& r : g.repos) r.nodes[0].confidence = Confidence::Weak;
  g.pass_undo = {{n, Confidence::Strong}, {n, Confidence::Medium}};
  tarv_testing::StderrCapture cap;
  g.undo_pass_mutations();
  EXPECT_EQ(cap.take(), "[passes] pass undo: entries=1 restored=2\n");
  EXPECT_EQ(g.repos[0].nodes[0].confidence, Confidence::Medium);
  EXPECT_EQ(g.repos[1].nodes[0].confidence, Confidence::Medium);
  EXPECT_TRUE(g.pass_undo.empty());

  tarv_testing::StderrCapture quiet;
  g.undo_pass_mutations();
  EXPECT_EQ(quiet.take(), "");

  g.pass_undo = {{NodeId{999}, Confidence::Weak}};
  tarv_testing::StderrCapture gone;
  g.undo_pass_mutations();
  EXPECT_EQ(gone.take(), "[passes] pass undo: entries=1 restored=0\n");
}

TEST(MergedGraph, SortCrossEdgesUsesTheCanonicalOrder) {
  MergedGraph g;
  g.sort_cross_edges();
  EXPECT_TRUE(g.cross_edges.empty());
  g.cross_edges = {edge(NodeId{2}, NodeId{1}, ec::CALLS), edge(NodeId{1}, NodeId{3}, ec::CALLS, Confidence::Weak),
                   edge(NodeId{1}, NodeId{3}, ec::CALLS, Confidence::Strong)};
  g.sort_cross_edges();
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Strong);
  EXPECT_EQ(g.cross_edges[1].confidence, Confidence::Weak);
  EXPECT_EQ(g.cross_edges[2].from, NodeId{2});
}

TEST(MergedGraph, NodeIdsKeepRepeatsInRepositoryOrder) {
  RepoBuilder a(1), b(2);
  a.add_id(NodeId{3}, nk::FUNCTION, "f", "f");
  b.add_id(NodeId{1}, nk::FUNCTION, "g", "g");
  b.add_id(NodeId{3}, nk::FUNCTION, "f", "f");
  MergedGraph g = merge({a.take(), b.take()});
  EXPECT_EQ(g.node_ids(), (std::vector<NodeId>{NodeId{3}, NodeId{1}, NodeId{3}}));
}

// A graph freed on the pool (large) or as it stands (small) lets go of every
// cell, the shared file texts its slices hold included, and is left empty.
TEST(MergedGraph, ReleaseFreesEveryPartAndLeavesTheGraphEmpty) {
  for (size_t records : {size_t{3}, size_t{40000}}) {
    auto text = tarv_core::make_shared_text("func f() {}");
    RepoBuilder a(1);
    std::vector<NodeId> ids;
    for (size_t i = 0; i < records; ++i)
      ids.push_back(a.add(nk::FUNCTION, "q.f" + std::to_string(i), "f" + std::to_string(i)));
    types::RepoGraph r = a.take();
    for (size_t i = 0; i < records; ++i) {
      r.nodes[i].cells.push_back({ct::CODE, CellPayload::slice(tarv_core::PayloadKind::Text, text, 0, 4)});
      r.edges.push_back(edge(ids[i], ids[(i + 1) % records], ec::CALLS)
                            .with_cell({ct::CODE, CellPayload::slice(tarv_core::PayloadKind::Text, text, 5, 1)}));
    }
    MergedGraph g = merge({std::move(r)}, {edge(ids[0], ids[1], ec::USES).with_cell(code("x"))});
    g.pass_undo.emplace_back(ids[0], Confidence::Weak);
    ASSERT_EQ(g.resolve_name("f1"), ids[1]);
    ASSERT_EQ(text.use_count(), static_cast<long>(2 * records + 1));
    release(std::move(g));
    EXPECT_EQ(text.use_count(), 1) << records;
    EXPECT_TRUE(g.repos.empty() && g.cross_edges.empty() && g.pass_undo.empty()) << records;
    EXPECT_EQ(g.resolve_name("f1"), std::nullopt) << records;
  }
}

}  // namespace merged_test
}  // namespace tarv_graph::testing
