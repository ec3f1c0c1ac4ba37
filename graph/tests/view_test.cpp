#include "graph/src/view.h"

#include <algorithm>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "graph/src/edge_index.h"
#include "graph/src/resolvers/http_route.h"
#include "graph/tests/merged_fixture.h"

namespace tarv_graph::testing {
namespace view_test {

using view::GraphView;
using view::NodeRef;

TEST(GraphView, NodesRunGraphsInBuildOrderSkippingEmptyOnesAndKeepRepeats) {
  NodeId shared{5};
  RepoBuilder a(2), empty(3), b(1);
  NodeId x = a.add(nk::CLASS, "m::X", "X");
  a.add_id(shared, nk::FUNCTION, "m::run", "run", x);
  b.add_id(shared, nk::METHOD, "k::run", "run");
  MergedGraph g = merge({a.take(), empty.take(), b.take()});
  GraphView v(g);

  std::vector<std::tuple<NodeId, uint32_t, std::string_view>> seen;
  for (NodeRef n : v.nodes()) seen.emplace_back(n.id(), n.graph(), n.qname());
  std::vector<std::tuple<NodeId, uint32_t, std::string_view>> want{{x, 0, "m::X"}, {shared, 0, "m::run"}, {shared, 2, "k::run"}};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(v.node_count(), 3u);
  EXPECT_EQ(v.nodes_of(1).size(), 0u);
  EXPECT_TRUE(v.nodes_of(1).empty());
  EXPECT_EQ(v.nodes_of(2).size(), 1u);
  EXPECT_EQ(v.repo_ids(), (std::vector<RepoId>{RepoId{1}, RepoId{2}, RepoId{3}}));
  EXPECT_EQ(v.repo_of(0), RepoId{2});
}

TEST(GraphView, PointLookupFindsTheFirstRecordAndItsTablesAndSeesAppends) {
  NodeId shared{5};
  RepoBuilder a(1), b(2);
  NodeId cls = a.add(nk::CLASS, "m::X", "X");
  a.add_id(shared, nk::METHOD, "m::X::run", "run", cls, {pos("m.py", 3, 4)});
  b.add_id(shared, nk::FUNCTION, "k::run", "run");
  MergedGraph g = merge({a.take(), b.take()});
  GraphView v(g);

  std::optional<NodeRef> n = v.node(shared);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->graph(), 0u);
  EXPECT_EQ(n->kind(), nk::METHOD);
  EXPECT_EQ(n->name(), "run");
  EXPECT_EQ(n->qname(), "m::X::run");
  EXPECT_EQ(n->qname_if(), "m::X::run");
  EXPECT_EQ(n->parent(), cls);
  EXPECT_EQ(n->parent_kind(), nk::CLASS);
  EXPECT_EQ(n->repo(), RepoId{1});
  ASSERT_EQ(n->cells().size(), 1u);
  EXPECT_NE(n->cell(ct::POSITION), nullptr);
  EXPECT_EQ(n->cell(ct::CODE), nullptr);
  EXPECT_EQ(v.node(cls)->parent(), std::nullopt);
  EXPECT_EQ(v.node(NodeId{999}), std::nullopt);
  // A record without table entries: absent, not empty.
  g.repos[1].nodes.push_back({NodeId{77}, RepoId{2}, Confidence::Strong, {}});
  ASSERT_TRUE(v.node(NodeId{77}));
  EXPECT_EQ(v.node(NodeId{77})->qname_if(), std::nullopt);
  EXPECT_EQ(v.node(NodeId{77})->qname(), "");
  EXPECT_EQ(v.node(NodeId{77})->kind(), std::nullopt);

  // A graph appended after the first lookup is seen by the next one.
  RepoBuilder c(3);
  NodeId late = c.add(nk::FUNCTION, "late", "late");
  g.repos.push_back(c.take());
  ASSERT_TRUE(v.node(late));
  EXPECT_EQ(v.node(late)->graph(), 2u);
}

TEST(GraphView, EdgesAndCountsMatchTheLists) {
  RepoBuilder a(1), b(2);
  NodeId x = a.add(nk::FUNCTION, "x", "x"), y = b.add(nk::FUNCTION, "y", "y");
  a.edge(x, x, ec::CALLS);
  b.edge(y, x, ec::CALLS);
  MergedGraph g = merge({a.take(), b.take()}, {edge(y, y, ec::HTTP_CALLS)});
  GraphView v(g);
  EXPECT_EQ(v.edge_count(), 3u);
  EXPECT_EQ(v.edges_of(1).size(), 1u);
  ASSERT_EQ(v.cross_edges().size(), 1u);
  EXPECT_EQ(v.cross_edges()[0].category, ec::HTTP_CALLS);
  EXPECT_EQ(v.resolve_name("y"), y);
  MergedGraph none;
  GraphView empty(none);
  EXPECT_EQ(empty.node_count(), 0u);
  EXPECT_EQ(empty.nodes().begin(), empty.nodes().end());
}

// A kind table's entries with and without a record there; the routes of
// every graph, found by the matcher.
TEST(GraphView, KindTableWalkAndRoutes) {
  NodeId only_table{6};
  RepoBuilder a(1), b(2);
  NodeId x = a.add(nk::CLASS, "m::X", "X");
  NodeId route = b.add(nk::ROUTE, "GET /orders", "orders");
  b.graph().nav.record(only_table, "t", "k::t", nk::ENDPOINT, std::nullopt);
  MergedGraph g = merge({a.take(), b.take()});
  GraphView v(g);

  using Entries = std::vector<std::pair<NodeId, tarv_core::NodeKindId>>;
  auto by_id = [](Entries e) {
    std::sort(e.begin(), e.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    return e;
  };
  Entries seen;
  v.each_kind_in(1, [&](NodeId id, tarv_core::NodeKindId kind) { seen.emplace_back(id, kind); });
  EXPECT_EQ(by_id(seen), by_id({{only_table, nk::ENDPOINT}, {route, nk::ROUTE}}));
  size_t first = 0;
  v.each_kind_in(0, [&](NodeId id, tarv_core::NodeKindId) { first += id == x; });
  EXPECT_EQ(first, 1u);

  EXPECT_TRUE(v.has_routes());
  const auto hits = v.route_matcher().lookup("get", "orders/");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].node, route);
  EXPECT_TRUE(v.route_matcher().lookup("POST", "/orders").empty());
  MergedGraph none = merge({RepoBuilder(1).take()});
  EXPECT_FALSE(GraphView(none).has_routes());
}

TEST(GraphView, BlocksCoverEveryRecordOnceInOrderWithinOneList) {
  RepoBuilder a(1), empty(2), b(3);
  std::vector<NodeId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(a.add(nk::FUNCTION, "a" + std::to_string(i), "a"));
  ids.push_back(b.add(nk::FUNCTION, "b", "b"));
  for (int i = 0; i < 5; ++i) a.edge(ids[i], ids[5], ec::CALLS);
  MergedGraph g = merge({a.take(), empty.take(), b.take()}, {edge(ids[5], ids[0], ec::HTTP_CALLS)});
  GraphView v(g);

  std::vector<NodeId> seen;
  std::vector<std::pair<uint32_t, size_t>> shapes;
  for (const auto& blk : v.node_blocks(2)) {
    shapes.emplace_back(blk.graph, blk.end - blk.first);
    for (size_t r = blk.first; r < blk.end; ++r) seen.push_back(v.node_at(blk.graph, r).id());
  }
  EXPECT_EQ(seen, ids);
  EXPECT_EQ(shapes, (std::vector<std::pair<uint32_t, size_t>>{{0, 2}, {0, 2}, {0, 1}, {2, 1}}));

  std::vector<size_t> sizes;
  std::vector<tarv_core::EdgeCategoryId> cats;
  for (std::span<const Edge> blk : v.edge_blocks(3)) {
    sizes.push_back(blk.size());
    for (const Edge& e : blk) cats.push_back(e.category);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 2, 1}));
  EXPECT_EQ(cats.size(), 6u);
  EXPECT_EQ(cats.back(), ec::HTTP_CALLS);
  EXPECT_EQ(v.node_at(0, 1).parent_kind(), std::nullopt);
}

// The first graph whose table names an id answers, whether the graphs are
// asked in turn (a few) or through the shared index (many).
TEST(GraphView, TableLookupsByIdTakeTheFirstGraphWhoseTableHoldsIt) {
  for (size_t graphs : {3u, 7u}) {
    SCOPED_TRACE(graphs);
    NodeId shared{5}, only_table{6};
    std::vector<types::RepoGraph> repos;
    for (size_t i = 0; i < graphs; ++i) repos.push_back(RepoBuilder(i + 1).take());
    // The first graph has no entry; the second and the last name it apart.
    RepoBuilder second(2), last(9);
    second.add_id(shared, nk::METHOD, "m::run", "run");
    last.add_id(shared, nk::FUNCTION, "k::run", "go");
    // An entry in a table without a node record.
    last.graph().nav.record(only_table, "t", "k::t", nk::CLASS, std::nullopt);
    last.graph().unresolved_refs.push_back({});
    repos[1] = second.take();
    repos.back() = last.take();
    MergedGraph g = merge(std::move(repos));
    GraphView v(g);
    EXPECT_EQ(v.kind_of(shared), nk::METHOD);
    EXPECT_EQ(v.qname_of(shared), "m::run");
    EXPECT_EQ(v.name_of(shared), "run");
    EXPECT_EQ(v.kind_of(only_table), nk::CLASS);
    EXPECT_EQ(v.qname_of(only_table), "k::t");
    EXPECT_EQ(v.node(only_table), std::nullopt);
    EXPECT_EQ(v.kind_of(NodeId{999}), std::nullopt);
    EXPECT_EQ(v.qname_of(NodeId{999}), std::nullopt);
    EXPECT_EQ(v.kind_in(0, shared), std::nullopt);
    EXPECT_EQ(v.kind_in(graphs - 1, shared), nk::FUNCTION);
    EXPECT_EQ(v.unresolved_refs_of(graphs - 1).size(), 1u);
    EXPECT_TRUE(v.unresolved_refs_of(0).empty());
  }
}

// One repository graph's own tables, entries without a record included, and
// the moves from a prior graph to this one.
TEST(GraphView, TablesOfOneGraphAndMovesFromAPriorGraph) {
  const std::string body = "def alpha():\n    return compute_everything(1, 2, 3)";
  NodeId shared{5}, only_table{6};
  RepoBuilder a(1), b(2);
  NodeId m = a.add(nk::MODULE, "src::a", "a", std::nullopt, {pos("src/a.py"), code(body)});
  a.add_id(shared, nk::FUNCTION, "src::a::run", "run", m);
  b.add_id(shared, nk::METHOD, "k::run", "go");
  b.graph().nav.record(only_table, "t", "k::t", nk::CLASS, shared);
  MergedGraph g = merge({a.take(), b.take()});
  GraphView v(g);

  EXPECT_EQ(v.name_in(0, shared), "run");
  EXPECT_EQ(v.name_in(1, shared), "go");
  EXPECT_EQ(v.qname_in(1, only_table), "k::t");
  EXPECT_EQ(v.qname_in(0, only_table), std::nullopt);
  EXPECT_EQ(v.parent_in(0, shared), m);
  EXPECT_EQ(v.parent_in(1, shared), std::nullopt);
  EXPECT_EQ(v.parent_in(1, only_table), shared);
  EXPECT_EQ(v.qname_count_in(0), 2u);
  EXPECT_EQ(v.qname_count_in(1), 2u);

  std::vector<std::pair<NodeId, std::string_view>> qnames;
  v.each_qname_in(1, [&](NodeId id, std::string_view q) { qnames.emplace_back(id, q); });
  std::sort(qnames.begin(), qnames.end());
  EXPECT_EQ(qnames, (std::vector<std::pair<NodeId, std::string_view>>{{shared, "k::run"}, {only_table, "k::t"}}));
  std::vector<std::pair<NodeId, std::vector<NodeId>>> children;
  for (size_t gi : {0u, 1u})
    v.each_children_in(gi, [&](NodeId parent, std::span<const NodeId> kids) {
      children.emplace_back(parent, std::vector<NodeId>(kids.begin(), kids.end()));
    });
  EXPECT_EQ(children, (std::vector<std::pair<NodeId, std::vector<NodeId>>>{{m, {shared}}, {shared, {only_table}}}));
  EXPECT_EQ(&v.node_at(1, 0).record(), &g.repos[1].nodes[0]);
  auto kids = [](std::span<const NodeId> list) { return std::vector<NodeId>(list.begin(), list.end()); };
  EXPECT_EQ(kids(v.children_in(0, m)), std::vector<NodeId>{shared});
  EXPECT_EQ(kids(v.children_in(1, shared)), std::vector<NodeId>{only_table});
  EXPECT_TRUE(v.children_in(0, shared).empty());
  EXPECT_EQ(v.kind_count_in(0), 2u);
  EXPECT_EQ(v.kind_count_in(1), 2u);
  // A view of the bare list of repository graphs answers as the graph's.
  const view::GraphsView bare(g.repos);
  EXPECT_EQ(bare.graph_count(), 2u);
  EXPECT_EQ(bare.qname_in(1, only_table), "k::t");
  EXPECT_EQ(&bare.node_at(1, 0).record(), &g.repos[1].nodes[0]);

  RepoBuilder moved(1);
  moved.add(nk::MODULE, "lib::b", "b", std::nullopt, {pos("lib/b.py"), code(body)});
  MergedGraph later = merge({moved.take()});
  identity::MoveMap forward = GraphView(later).moves_from(v, {});
  ASSERT_EQ(forward.files.size(), 1u);
  EXPECT_EQ(forward.files[0].from, "src/a.py");
  EXPECT_EQ(forward.files[0].to, "lib/b.py");
}

// One graph's own tables answer for that graph alone, entries without a
// record included; the first graph whose kind table holds an id is found
// whether the graphs are asked in turn or through the shared index.
TEST(GraphView, PerGraphTablesAnswerForTheirGraphAlone) {
  for (size_t graphs : {2u, 6u}) {
    SCOPED_TRACE(graphs);
    NodeId shared{5}, only_table{6}, owner{7};
    std::vector<types::RepoGraph> repos;
    for (size_t i = 0; i < graphs; ++i) repos.push_back(RepoBuilder(i + 1).take());
    RepoBuilder first(1), last(9);
    first.add_id(owner, nk::CLASS, "m::X", "X");
    first.add_id(shared, nk::METHOD, "m::X::run", "run", owner);
    last.add_id(shared, nk::FUNCTION, "k::run", "go");
    last.graph().nav.record(only_table, "t", "k::t", nk::MODULE, std::nullopt);
    repos.front() = first.take();
    repos.back() = last.take();
    MergedGraph g = merge(std::move(repos));
    GraphView v(g);
    const size_t end = graphs - 1;

    EXPECT_EQ(v.name_in(0, shared), "run");
    EXPECT_EQ(v.name_in(end, shared), "go");
    EXPECT_EQ(v.qname_in(end, shared), "k::run");
    EXPECT_EQ(v.qname_in(0, only_table), std::nullopt);
    EXPECT_EQ(v.qname_in(end, only_table), "k::t");
    EXPECT_EQ(v.parent_in(0, shared), owner);
    EXPECT_EQ(v.parent_in(end, shared), std::nullopt);
    EXPECT_EQ(v.kind_graph_of(shared), 0u);
    EXPECT_EQ(v.kind_graph_of(only_table), end);
    EXPECT_EQ(v.kind_graph_of(NodeId{999}), std::nullopt);

    std::vector<std::pair<NodeId, tarv_core::NodeKindId>> kinds;
    v.each_kind_in(end, [&](NodeId id, tarv_core::NodeKindId k) { kinds.emplace_back(id, k); });
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::pair<NodeId, tarv_core::NodeKindId>>{{shared, nk::FUNCTION},
                                                                             {only_table, nk::MODULE}}));
    EXPECT_EQ(&v.node_at(end, 0).record(), &g.repos[end].nodes[0]);
  }
}

// The shared lookup index of many graphs lives beside the graph's other
// derived indexes: fetching it drops none of them, and a table that grows
// is seen.
TEST(GraphView, SharedLookupIndexKeepsTheGraphsOtherIndexes) {
  std::vector<types::RepoGraph> repos;
  for (uint64_t i = 0; i < 6; ++i) repos.push_back(RepoBuilder(i + 1).take());
  RepoBuilder last(9);
  NodeId x = last.add(nk::CLASS, "k::X", "X");
  repos.back() = last.take();
  MergedGraph g = merge(std::move(repos));
  int builds = 0;
  auto other = [&] { return g.derived().get<int>("other", g.shape(), [&] { return ++builds; }); };
  other();
  GraphView v(g);
  EXPECT_EQ(v.kind_of(x), nk::CLASS);
  EXPECT_EQ(GraphView(g).qname_of(x), "k::X");
  other();
  EXPECT_EQ(builds, 1);

  NodeId y{77};
  g.repos[2].nav.record(y, "y", "m::y", nk::FUNCTION, std::nullopt);
  EXPECT_EQ(v.kind_of(y), nk::FUNCTION);
  EXPECT_EQ(v.qname_of(y), "m::y");
  EXPECT_EQ(v.kind_graph_of(y), 2u);
}

TEST(GraphWriter, LowersConfidenceKeepsOneUndoEntryPerIdAndAppendsCrossEdges) {
  NodeId shared{5};
  RepoBuilder a(1), b(2);
  NodeId x = a.add(nk::ROUTE, "r", "r");
  a.add_id(shared, nk::ENDPOINT, "e", "e");
  b.add_id(shared, nk::ENDPOINT, "e", "e");
  MergedGraph g = merge({a.take(), b.take()}, {edge(x, x, ec::CALLS)});
  view::GraphWriter w(g);

  // Each record by its own handle: the second graph's copy only.
  for (NodeRef n : w.view().nodes_of(1)) w.set_confidence(n, Confidence::Medium);
  EXPECT_EQ(g.repos[0].nodes[1].confidence, Confidence::Strong);
  EXPECT_EQ(g.repos[1].nodes[0].confidence, Confidence::Medium);

  using Undo = std::vector<std::pair<NodeId, Confidence>>;
  w.log_undo(Undo{{shared, Confidence::Strong}, {x, Confidence::Strong}});
  w.log_undo(Undo{{shared, Confidence::Weak}});
  EXPECT_EQ(g.pass_undo, (Undo{{shared, Confidence::Strong}, {x, Confidence::Strong}}));

  w.append_cross_edges({edge(shared, x, ec::HTTP_CALLS), edge(x, shared, ec::USES)});
  w.append_cross_edge(edge(x, x, ec::DOCUMENTS));
  std::vector<tarv_core::EdgeCategoryId> cats;
  for (const Edge& e : g.cross_edges) cats.push_back(e.category);
  EXPECT_EQ(cats, (std::vector<tarv_core::EdgeCategoryId>{ec::CALLS, ec::HTTP_CALLS, ec::USES, ec::DOCUMENTS}));

  // An edge rewritten in place through the cross edges' list.
  const tarv_core::Cell mark{tarv_core::CellTypeId(903), tarv_core::CellPayload::json("{}")};
  w.edge_list(std::nullopt)[1].confidence = Confidence::Weak;
  w.edge_list(std::nullopt)[1].cells = {mark};
  EXPECT_EQ(g.cross_edges[1].confidence, Confidence::Weak);
  EXPECT_EQ(g.cross_edges[1].cells, tarv_core::EdgeCells{mark});
  EXPECT_EQ(g.cross_edges[0].confidence, Confidence::Strong);
}

// A put replaces the first cell of its type only, or appends one; an
// append always adds; only the handle's own record changes.
TEST(GraphWriter, PutReplacesTheFirstCellOfItsTypeOrAppendsAndAppendAdds) {
  using tarv_core::Cell;
  using tarv_core::CellPayload;
  const tarv_core::CellTypeId t1{901}, t2{902};
  NodeId shared{5};
  RepoBuilder a(1), b(2);
  a.add_id(shared, nk::ENDPOINT, "e", "e");
  b.add_id(shared, nk::ENDPOINT, "e", "e");
  MergedGraph g = merge({a.take(), b.take()}, {});
  g.repos[1].nodes[0].cells = {Cell{t1, CellPayload::json("1")}, Cell{t1, CellPayload::json("2")}};
  view::GraphWriter w(g);
  const NodeRef second = w.view().node_at(1, 0);
  w.put_cell(second, t1, CellPayload::json("3"));
  w.put_cell(second, t2, CellPayload::json("4"));
  w.append_cell(second, Cell{t2, CellPayload::json("5")});
  EXPECT_EQ(g.repos[1].nodes[0].cells,
            (std::vector<Cell>{Cell{t1, CellPayload::json("3")}, Cell{t1, CellPayload::json("2")},
                               Cell{t2, CellPayload::json("4")}, Cell{t2, CellPayload::json("5")}}));
  EXPECT_EQ(g.repos[0].nodes[0].cells.size(), 0u);
  w.erase_cell(second, t1);
  w.erase_cell(w.view().node_at(0, 0), t1);  // none there: nothing happens
  EXPECT_EQ(g.repos[1].nodes[0].cells,
            (std::vector<Cell>{Cell{t1, CellPayload::json("2")}, Cell{t2, CellPayload::json("4")},
                               Cell{t2, CellPayload::json("5")}}));
}

// In-place rewrites reach only the handle's own record, and the edge list
// asked for: a graph's own list, or the cross edges.
TEST(GraphWriter, RewritesARecordsCellsAndAnEdgeListInPlace) {
  using tarv_core::Cell;
  using tarv_core::CellPayload;
  const Cell mark{tarv_core::CellTypeId(904), CellPayload::json("{}")};
  NodeId shared{5};
  RepoBuilder a(1), b(2);
  NodeId x = a.add_id(shared, nk::ENDPOINT, "e", "e");
  b.add_id(shared, nk::ENDPOINT, "e", "e");
  a.edge(x, x, ec::CALLS);
  MergedGraph g = merge({a.take(), b.take()}, {edge(x, x, ec::USES)});
  view::GraphWriter w(g);
  const view::GraphView v = w.view();
  v.prefetch_kind_in(1, shared);  // hints only: nothing changes
  v.prefetch_qname_in(1, shared);
  v.prefetch_qname_text_in(0, NodeId{999});
  w.cells_of(v.node_at(1, 0)).push_back(mark);
  EXPECT_EQ(g.repos[1].nodes[0].cells, std::vector<Cell>{mark});
  EXPECT_TRUE(g.repos[0].nodes[0].cells.empty());

  std::span<Edge> own = w.edge_list(0), cross = w.edge_list(std::nullopt);
  ASSERT_EQ(own.size(), 1u);
  ASSERT_EQ(cross.size(), 1u);
  own[0].confidence = Confidence::Weak;
  cross[0].cells.push_back(mark);
  EXPECT_EQ(g.repos[0].edges[0].confidence, Confidence::Weak);
  EXPECT_EQ(g.cross_edges[0].cells, tarv_core::EdgeCells{mark});
  EXPECT_TRUE(w.edge_list(1).empty());
}


// The graph of a few ids made through the indexes is the one the full scan
// makes: the same records and edges in the same order and the same table
// entries (a table's order is its own); with and without the by-source
// index, and for a graph that lists an id twice.
TEST(GraphView, SubsetThroughTheIndexesIsTheScannedSubset) {
  auto same = [](const MergedGraph& a, const MergedGraph& b) {
    ASSERT_EQ(a.repos.size(), b.repos.size());
    auto edges = [](const std::vector<Edge>& list) {
      std::vector<std::tuple<NodeId, NodeId, tarv_core::EdgeCategoryId>> out;
      for (const Edge& e : list) out.emplace_back(e.from, e.to, e.category);
      return out;
    };
    for (size_t i = 0; i < a.repos.size(); ++i) {
      const auto &x = a.repos[i], &y = b.repos[i];
      EXPECT_EQ(x.repo, y.repo);
      ASSERT_EQ(x.nodes.size(), y.nodes.size());
      for (size_t k = 0; k < x.nodes.size(); ++k) {
        EXPECT_EQ(x.nodes[k].id, y.nodes[k].id);
        EXPECT_EQ(x.nodes[k].cells, y.nodes[k].cells);
      }
      EXPECT_EQ(edges(x.edges), edges(y.edges));
      auto texts = [](const auto& m) {
        std::vector<std::pair<NodeId, std::string>> out;
        for (const auto& [id, t] : m) out.emplace_back(id, std::string(t));
        std::sort(out.begin(), out.end());
        return out;
      };
      EXPECT_EQ(texts(x.nav.node_names), texts(y.nav.node_names));
      EXPECT_EQ(texts(x.nav.node_qnames), texts(y.nav.node_qnames));
      auto pairs = [](const auto& m) {
        std::vector<std::pair<NodeId, typename std::decay_t<decltype(m)>::mapped_type>> out(m.begin(), m.end());
        std::sort(out.begin(), out.end());
        return out;
      };
      EXPECT_EQ(pairs(x.nav.node_kinds), pairs(y.nav.node_kinds));
      EXPECT_EQ(pairs(x.nav.parents), pairs(y.nav.parents));
      EXPECT_EQ(pairs(x.nav.children), pairs(y.nav.children));
    }
    EXPECT_EQ(edges(a.cross_edges), edges(b.cross_edges));
  };
  uint64_t state = 7;
  auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  auto build = [&](bool repeat) {
    std::vector<types::RepoGraph> repos;
    std::vector<NodeId> all;
    for (uint64_t r = 1; r <= 2; ++r) {
      RepoBuilder b(r);
      std::vector<NodeId> ids;
      for (int m = 0; m < 8; ++m) {
        const std::string mod = "r" + std::to_string(r) + "::m" + std::to_string(m);
        NodeId parent = b.add(nk::MODULE, mod, "m" + std::to_string(m));
        ids.push_back(parent);
        for (int f = 0; f < 12; ++f)
          ids.push_back(b.add(nk::FUNCTION, mod + "::f" + std::to_string(f), "f" + std::to_string(f), parent,
                              {code("def f" + std::to_string(f) + "(): pass")}));
      }
      for (int e = 0; e < 400; ++e) b.edge(ids[next() % ids.size()], ids[next() % ids.size()], ec::CALLS);
      if (repeat && r == 2) b.add_id(ids[3], nk::FUNCTION, "again", "again");
      all.insert(all.end(), ids.begin(), ids.end());
      repos.push_back(b.take());
    }
    std::vector<Edge> cross;
    for (int e = 0; e < 100; ++e) cross.push_back(edge(all[next() % all.size()], all[next() % all.size()], ec::HTTP_CALLS));
    return std::make_pair(merge(std::move(repos), std::move(cross)), all);
  };
  for (bool repeat : {false, true}) {
    auto [g, all] = build(repeat);
    for (int round = 0; round < 6; ++round) {
      std::vector<NodeId> ids;
      for (int k = 0; k < 20; ++k) ids.push_back(all[next() % all.size()]);
      ids.push_back(NodeId{12345});  // in no graph
      if (round == 3) tarv_graph::edge_index::build_edges_by_source(g);
      same(view::subset_of(g, ids), g.subset(ids));
    }
  }
}

}  // namespace view_test
}  // namespace tarv_graph::testing
