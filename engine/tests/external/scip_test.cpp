// The SCIP pass over a hand-made snapshot of a two-file repository:
// binding, owners, candidates, confirmation, additions and contradictions.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/snapshots/dir.h"
#include "engine/src/external/scip.h"
#include "engine/tests/external/graph_fixture.h"
#include "testing/src/stderr_capture.h"

namespace external_scip_test {

namespace snap = tarv_code_domain::snapshots;
namespace kind = tarv_code_domain::node_kind;
namespace cat = tarv_code_domain::edge_category;
namespace scip = tarv_engine::external::scip;
using tarv_code_domain::evidence::Evidence;
using external_fixture::Graph;

namespace {

// main.go, rows 0..14:
//  0 package main          5 func g() {      10 type T struct{}
//  1                       6   f()  // call   11 func (T) M() {
//  2 func f() {            7   h()  // call   12   f()
//  3   f()  // recursion   8 }               13 }
//  4 }                     9 var v = 1        14
const char* kMain =
    "package main\n\nfunc f() {\n  f()\n}\nfunc g() {\n  f()\n  h()\n}\nvar v = 1\ntype T struct{}\nfunc (T) M() {\n  f()\n}\n";

struct Fixture {
  Graph g;
  tarv_core::NodeId mod, f, gfn, h, t, m, iface, im, v;
  Fixture() {
    g.tree.write("main.go", kMain);
    g.tree.write("gone.go", "package main\n");
    mod = g.node(kind::MODULE, "main", "main", "main.go", 0, 14);
    f = g.node(kind::FUNCTION, "f", "main::f", "main.go", 2, 4);
    gfn = g.node(kind::FUNCTION, "g", "main::g", "main.go", 5, 8);
    h = g.node(kind::FUNCTION, "h", "main::h", "other.go", 0, 2);
    v = g.node(kind::STATE_VAR, "v", "main::v", "main.go", 9, 9);
    t = g.node(kind::STRUCT, "T", "main::T", "main.go", 10, 13);
    m = g.node(kind::METHOD, "M", "main::T::M", "main.go", 11, 13);
    iface = g.node(kind::INTERFACE, "I", "main::I", "main.go", 10, 10);
    im = g.node(kind::METHOD, "M", "main::I::M", "main.go", 10, 10);
  }
  // Symbols: 0 f, 1 g, 2 T (implements 3), 3 I, 4 v, 5 T.M (implements 6), 6 I.M
  void write_snapshot(const std::string& main_hash_override = "") {
    const std::string main_hash = main_hash_override.empty() ? snap::source_hash(kMain) : main_hash_override;
    const std::string docs =
        "{\"path\":\"gone.go\",\"language\":\"go\",\"source_hash\":\"0000000000000000\",\"defs\":[[1,0,\"g\"]],\"refs\":[]}\n"
        "{\"path\":\"main.go\",\"language\":\"go\",\"source_hash\":\"" + main_hash + "\","
        "\"defs\":[[0,2,\"f\"],[1,5,\"g\"],[4,9,\"v\"],[2,10,\"T\"],[3,10,\"I\"],[6,10,\"M\"],[5,11,\"M\"]],"
        "\"refs\":[[0,3,true],[4,3],[0,6,true],[4,6,false,true],[0,9,false,false,true],[0,12,true],[0,40,true]]}\n";
    const std::string syms =
        "{\"id\":0,\"symbol\":\"a f\"}\n{\"id\":1,\"symbol\":\"b g\"}\n{\"id\":2,\"symbol\":\"c T\",\"implements\":[3]}\n"
        "{\"id\":3,\"symbol\":\"d I\"}\n{\"id\":4,\"symbol\":\"e v\"}\n{\"id\":5,\"symbol\":\"f T.M\",\"implements\":[6]}\n"
        "{\"id\":6,\"symbol\":\"g I.M\"}\n";
    const std::string_view parts[] = {docs, syms};
    g.tree.write(".tarv/scip-snapshot/documents.jsonl", docs);
    g.tree.write(".tarv/scip-snapshot/symbols.jsonl", syms);
    g.tree.write(".tarv/scip-snapshot/meta.json",
                 "{\"version\":1,\"generator\":\"hand\",\"tool\":\"scip-Go\",\"tool_version\":\"1\",\"project_root\":\".\","
                 "\"documents\":2,\"symbols\":7,\"skipped_documents\":0,\"data_hash\":\"" + snap::data_hash(parts) + "\"}\n");
  }
  const tarv_core::Edge* find(tarv_core::NodeId from, tarv_core::NodeId to, tarv_core::EdgeCategoryId c) {
    for (const auto& e : g.graph.all_edges())
      if (e.from == from && e.to == to && e.category == c) return &e;
    return nullptr;
  }
};

TEST(Scip, ToolTag) {
  EXPECT_EQ(scip::tool_tag("scip-Go"), "scip-go");
  EXPECT_EQ(scip::tool_tag("SCIP.TS"), "scip_ts");
  EXPECT_EQ(scip::tool_tag("My Indexer"), "my_indexer");
  EXPECT_EQ(scip::tool_tag(""), "index");
}

TEST(Scip, BindsOwnsAndAddsEdges) {
  Fixture x;
  x.write_snapshot();
  // A name-only CALLS edge g -> f sited at row 6, and a USES edge over a CONTAINS pair.
  Evidence guess{"graph:refs"};
  guess.rule = "global_unique";
  guess.at("main.go", 6);
  x.g.edge(x.gfn, x.f, cat::CALLS, guess);
  x.g.edge(x.mod, x.f, cat::CONTAINS, Evidence{"parser:go"}.at("main.go", 2));
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(x.g.graph, x.g.inputs);
  const std::string err = cap.take();
  ASSERT_TRUE(r) << err;
  EXPECT_EQ(r->tool, "scip-go");
  EXPECT_EQ(r->documents, 2u);
  EXPECT_EQ(r->stale, 1u);
  EXPECT_EQ(r->defs, 7u);
  // I and I.M share rows with T: the def of M at row 10 binds the interface
  // method; all seven symbols bind once.
  EXPECT_EQ(r->bound, 7u);
  EXPECT_EQ(r->refs, 7u);
  EXPECT_EQ(r->imports, 1u);
  EXPECT_EQ(r->unowned, 1u);    // row 40 is beyond the file
  EXPECT_EQ(r->self_refs, 0u);
  // Recursion f -> f is added; g -> f is confirmed; the read of v in f and the
  // write of v in g are added as USES; T.M -> f is added.
  ASSERT_TRUE(x.find(x.f, x.f, cat::CALLS));
  const tarv_core::Edge* confirmed = x.find(x.gfn, x.f, cat::CALLS);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->confidence, tarv_core::Confidence::Strong);
  EXPECT_EQ(Evidence::of(*confirmed)->to_json(),
            "{\"emitter\":\"scip:scip-go\",\"rule\":\"confirms:graph:refs/global_unique\",\"file\":\"main.go\","
            "\"line\":6,\"basis\":\"site\"}");
  const tarv_core::Edge* write = x.find(x.gfn, x.v, cat::USES);
  ASSERT_TRUE(write);
  EXPECT_EQ(Evidence::of(*write)->rule, "reference_write");
  EXPECT_TRUE(x.find(x.m, x.f, cat::CALLS));
  EXPECT_TRUE(x.find(x.t, x.iface, cat::IMPLEMENTS));
  EXPECT_TRUE(x.find(x.m, x.im, cat::IMPLEMENTS));
  EXPECT_EQ(r->upgraded, 1u);
  EXPECT_EQ(r->confirmed, 1u);
  EXPECT_EQ(r->added_implements, 2u);
  EXPECT_NE(err.find("[scip] ingest repo=demo tool=scip-go documents=2 stale=1 "), std::string::npos) << err;
  EXPECT_NE(err.find("[scip] confirm repo=demo upgraded=1 "), std::string::npos) << err;

  // A second run changes nothing more.
  const size_t edges = x.g.graph.cross_edges.size();
  tarv_testing::StderrCapture again;
  auto r2 = scip::scip_edges(x.g.graph, x.g.inputs);
  ASSERT_TRUE(r2);
  EXPECT_EQ(x.g.graph.cross_edges.size(), edges);
  EXPECT_EQ(r2->added + r2->added_implements + r2->added_inherits + r2->upgraded, 0u);
}

TEST(Scip, ContradictionsAndCategoryDiffers) {
  Fixture x;
  x.write_snapshot();
  // A name-only edge g -> h sited at row 6, where the index has a call to f.
  Evidence guess{"graph:refs"};
  guess.rule = "global_unique";
  guess.at("main.go", 6);
  x.g.edge(x.gfn, x.h, cat::CALLS, guess);
  // h has no definition in the index, so only the guess at v is checked.
  x.g.edge(x.gfn, x.v, cat::CALLS, guess);
  x.g.edge(x.f, x.v, cat::CONTAINS, Evidence{"parser:go"}.at("main.go", 3));
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(x.g.graph, x.g.inputs);
  const std::string err = cap.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->contradicted, 1u);
  EXPECT_NE(err.find("[scip] contradicts main::g -[CALLS graph:refs/global_unique]-> main::v at main.go:7; index says main::f"),
            std::string::npos)
      << err;
  // f reads v over an existing CONTAINS, g writes v over the guessed CALLS:
  // neither USES edge is added.
  EXPECT_EQ(r->category_differs, 2u);
  EXPECT_FALSE(x.find(x.f, x.v, cat::USES));
  EXPECT_FALSE(x.find(x.gfn, x.v, cat::USES));
}

// A snapshot of the given document and symbol lines, tool "t".
void write_snapshot(Graph& g, const std::string& docs, const std::string& syms, size_t documents, size_t symbols) {
  const std::string_view parts[] = {docs, syms};
  g.tree.write(".tarv/scip-snapshot/documents.jsonl", docs);
  g.tree.write(".tarv/scip-snapshot/symbols.jsonl", syms);
  g.tree.write(".tarv/scip-snapshot/meta.json",
               "{\"version\":1,\"generator\":\"hand\",\"tool\":\"t\",\"tool_version\":\"1\",\"project_root\":\".\","
               "\"documents\":" + std::to_string(documents) + ",\"symbols\":" + std::to_string(symbols) +
               ",\"skipped_documents\":0,\"data_hash\":\"" + snap::data_hash(parts) + "\"}\n");
}

// Each reference row is owned by the narrowest function or method around
// it, else by the narrowest type, else by the file's module; of two
// functions of one extent the earlier one owns the rows they share.
TEST(Scip, OwnersOfReferenceRows) {
  Graph g;
  const std::string src(12, '\n');  // rows 0..12
  g.tree.write("own.go", src);
  const auto mod = g.node(kind::MODULE, "own", "own", "own.go", 0, 12);
  const auto c = g.node(kind::CLASS, "C", "own::C", "own.go", 0, 9);
  const auto outer = g.node(kind::FUNCTION, "outer", "own::outer", "own.go", 1, 8);
  const auto inner = g.node(kind::FUNCTION, "inner", "own::inner", "own.go", 2, 4);
  const auto p = g.node(kind::FUNCTION, "p", "own::p", "own.go", 6, 7);
  const auto q = g.node(kind::FUNCTION, "q", "own::q", "own.go", 7, 8);
  const auto v = g.node(kind::STATE_VAR, "v", "own::v", "own.go", 11, 11);
  // A function whose recorded span runs past the end of the file.
  const auto tail = g.node(kind::FUNCTION, "tail", "own::tail", "own.go", 12, 4000000000);
  write_snapshot(g,
                 "{\"path\":\"own.go\",\"language\":\"go\",\"source_hash\":\"" + snap::source_hash(src) +
                     "\",\"defs\":[[0,11,\"v\"]],\"refs\":[[0,0],[0,3],[0,3,false,true],[0,5],[0,7],[0,8],[0,9],[0,10],"
                     "[0,12],[0,13]]}\n",
                 "{\"id\":0,\"symbol\":\"v\"}\n", 1, 1);
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(g.graph, g.inputs);
  const std::string err = cap.take();
  ASSERT_TRUE(r) << err;
  std::map<uint64_t, std::pair<std::string, uint32_t>> from;  // owner -> (rule, row) of its USES edge to v
  for (const auto& e : g.graph.cross_edges) {
    ASSERT_EQ(e.to, v);
    ASSERT_EQ(e.category, cat::USES);
    const auto ev = Evidence::of(e);
    ASSERT_TRUE(ev && ev->line && ev->rule);
    from[e.from.value] = {*ev->rule, *ev->line};
  }
  using Want = std::map<uint64_t, std::pair<std::string, uint32_t>>;
  EXPECT_EQ(from, (Want{{c.value, {"reference", 0}},
                        {inner.value, {"reference", 3}},
                        {outer.value, {"reference", 5}},
                        {p.value, {"reference", 7}},
                        {q.value, {"reference", 8}},
                        {mod.value, {"reference", 10}},
                        {tail.value, {"reference", 12}}}));
  EXPECT_EQ(r->refs, 10u);
  EXPECT_EQ(r->unowned, 1u);  // row 13 is past the end of the file
}

// A def binds to the narrowest span of its name around its row; of two
// spans of one extent, the earlier; a symbol whose defs reach two nodes is
// ambiguous; a def on no span of its name is unbound.
TEST(Scip, DefsBindToTheNarrowestSpanOfTheirName) {
  Graph g;
  const std::string src(10, '\n');
  g.tree.write("d.go", src);
  const auto outer = g.node(kind::FUNCTION, "f", "d::f", "d.go", 0, 9);
  const auto inner = g.node(kind::FUNCTION, "f", "d::f::f", "d.go", 2, 4);
  const auto a = g.node(kind::METHOD, "m", "d::A::m", "d.go", 5, 6);
  g.node(kind::METHOD, "m", "d::B::m", "d.go", 6, 7);
  // Symbols: 0 f at rows 3 and 4 (inner), 1 f at row 8 (outer), 2 m at row 6
  // (A, the earlier of two spans of one extent), 3 m at row 9 (no span),
  // 4 f at rows 1 and 3 (outer and inner: ambiguous).
  write_snapshot(g,
                 "{\"path\":\"d.go\",\"language\":\"go\",\"source_hash\":\"" + snap::source_hash(src) +
                     "\",\"defs\":[[4,1,\"f\"],[0,3,\"f\"],[4,3,\"f\"],[0,4,\"f\"],[2,6,\"m\"],[1,8,\"f\"],[3,9,\"m\"]],"
                     "\"refs\":[[1,3,true],[0,8,true],[2,8,true]]}\n",
                 "{\"id\":0,\"symbol\":\"a\"}\n{\"id\":1,\"symbol\":\"b\"}\n{\"id\":2,\"symbol\":\"c\"}\n"
                 "{\"id\":3,\"symbol\":\"d\"}\n{\"id\":4,\"symbol\":\"e\"}\n",
                 1, 5);
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(g.graph, g.inputs);
  ASSERT_TRUE(r) << cap.take();
  EXPECT_EQ(r->defs, 7u);
  EXPECT_EQ(r->bound, 3u);
  EXPECT_EQ(r->unbound, 1u);
  EXPECT_EQ(r->ambiguous, 1u);
  std::set<std::tuple<uint64_t, uint64_t>> calls;
  for (const auto& e : g.graph.cross_edges) calls.emplace(e.from.value, e.to.value);
  // Row 8 lies in the outer f only; row 3 in the inner one.
  EXPECT_EQ(calls, (std::set<std::tuple<uint64_t, uint64_t>>{
                       {outer.value, inner.value}, {inner.value, outer.value}, {outer.value, a.value}}));
}

// A method declared twice (two overloads merged into one node with a
// POSITION cell each): the def of the second overload binds to the method,
// and a call in the second body is the method's, not its class's.
TEST(Scip, EveryPositionOfANodeIsItsSpan) {
  Graph g;
  const std::string src(12, '\n');
  g.tree.write("C.java", src);
  const auto c = g.node(kind::CLASS, "C", "C", "C.java", 0, 10);
  const auto add = g.node(kind::METHOD, "add", "C::add", "C.java", 1, 3);
  g.at(add).cells.push_back({tarv_code_domain::cell_type::POSITION,
                             tarv_core::CellPayload::json(R"({"file":"C.java","start_line":5,"end_line":7})")});
  const auto round = g.node(kind::METHOD, "round", "U::round", "U.java", 0, 2);
  g.tree.write("U.java", "\n\n\n");
  // Symbols: 0 add(int), 1 add(double), 2 round, called at row 6.
  write_snapshot(g,
                 "{\"path\":\"C.java\",\"language\":\"java\",\"source_hash\":\"" + snap::source_hash(src) +
                     "\",\"defs\":[[0,1,\"add\"],[1,5,\"add\"]],\"refs\":[[2,6,true]]}\n"
                     "{\"path\":\"U.java\",\"language\":\"java\",\"source_hash\":\"" + snap::source_hash("\n\n\n") +
                     "\",\"defs\":[[2,0,\"round\"]],\"refs\":[]}\n",
                 "{\"id\":0,\"symbol\":\"a\"}\n{\"id\":1,\"symbol\":\"b\"}\n{\"id\":2,\"symbol\":\"c\"}\n", 2, 3);
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(g.graph, g.inputs);
  ASSERT_TRUE(r) << cap.take();
  EXPECT_EQ(r->bound, 3u);
  EXPECT_EQ(r->unbound, 0u);
  std::set<std::tuple<uint64_t, uint64_t>> calls;
  for (const auto& e : g.graph.cross_edges) calls.emplace(e.from.value, e.to.value);
  EXPECT_EQ(calls, (std::set<std::tuple<uint64_t, uint64_t>>{{add.value, round.value}}));
  EXPECT_FALSE(calls.count({c.value, round.value}));
}

// A class whose symbol is defined on each of 20000 rows and implements
// 20001 symbols: every one of those rows states every implementation, and
// the index still confirms and contradicts heritage edges at any of them
// without holding one row per pair.
TEST(Scip, HeritageRowsOfASymbolDefinedOnManyRows) {
  constexpr uint32_t kRows = 20000, kFillers = 20000;
  Graph g;
  const std::string src(kRows + 4, '\n');
  g.tree.write("h.go", src);
  const auto i = g.node(kind::INTERFACE, "I", "h::I", "h.go", 0, 0);
  const auto j = g.node(kind::INTERFACE, "J", "h::J", "h.go", 1, 1);
  const auto c = g.node(kind::CLASS, "C", "h::C", "h.go", 2, kRows + 1);
  const auto x = g.node(kind::CLASS, "X", "h::X", "h.go", kRows + 2, kRows + 3);
  // Symbols: 0 C, 1 I, 2.. the fillers (all defined as J), then X.
  std::string defs = "[1,0,\"I\"]";
  for (uint32_t k = 0; k < kFillers; ++k) defs += ",[" + std::to_string(k + 2) + ",1,\"J\"]";
  for (uint32_t r = 2; r < kRows + 2; ++r) defs += ",[0," + std::to_string(r) + ",\"C\"]";
  defs += ",[" + std::to_string(kFillers + 2) + "," + std::to_string(kRows + 2) + ",\"X\"]";
  std::string implements = "1";
  for (uint32_t k = 0; k < kFillers; ++k) implements += "," + std::to_string(k + 2);
  std::string syms = "{\"id\":0,\"symbol\":\"a\",\"implements\":[" + implements + "]}\n{\"id\":1,\"symbol\":\"b\"}\n";
  char name[16];
  for (uint32_t k = 0; k < kFillers; ++k) {
    std::snprintf(name, sizeof name, "c%06u", k);
    syms += "{\"id\":" + std::to_string(k + 2) + ",\"symbol\":\"" + name + "\"}\n";
  }
  syms += "{\"id\":" + std::to_string(kFillers + 2) + ",\"symbol\":\"x\"}\n";
  write_snapshot(g,
                 "{\"path\":\"h.go\",\"language\":\"go\",\"source_hash\":\"" + snap::source_hash(src) +
                     "\",\"defs\":[" + defs + "],\"refs\":[]}\n",
                 syms, 1, kFillers + 3);
  Evidence implicit{"graph:iface"};
  implicit.rule = "implicit";
  implicit.at("h.go", 7);
  g.edge(c, i, cat::IMPLEMENTS, implicit, tarv_core::Confidence::Medium);
  Evidence guess{"graph:refs"};
  guess.rule = "global_unique";
  guess.at("h.go", 9);
  g.edge(c, x, cat::INHERITS_FROM, guess);
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(g.graph, g.inputs);
  const std::string err = cap.take();
  ASSERT_TRUE(r) << err.substr(0, 400);
  EXPECT_EQ(r->relationships, 2u);
  EXPECT_EQ(r->upgraded, 1u);
  ASSERT_EQ(g.graph.cross_edges.size(), 1u);
  EXPECT_EQ(std::tie(g.graph.cross_edges[0].from, g.graph.cross_edges[0].to, g.graph.cross_edges[0].category),
            std::tie(c, j, cat::IMPLEMENTS));
  EXPECT_EQ(Evidence::of(g.repo().edges[0])->to_json(),
            "{\"emitter\":\"scip:t\",\"rule\":\"confirms:graph:iface/implicit\",\"file\":\"h.go\",\"line\":7,"
            "\"basis\":\"site\"}");
  EXPECT_EQ(r->contradicted, 1u);
  EXPECT_NE(err.find("[scip] contradicts h::C -[INHERITS_FROM graph:refs/global_unique]-> h::X at h.go:10; index says h::I"),
            std::string::npos)
      << err.substr(0, 400);
}

// Documents whose path names the file only up to a NUL byte, a directory
// or a link out of the repository are stale, whatever hash they carry.
TEST(Scip, DocumentsThatNameNoRegularFileInTheRepositoryAreStale) {
  Graph g;
  const std::string src = "package main\n\nfunc f() {\n}\n";
  g.tree.write("a.go", src);
  g.tree.write("dir/x.go", src);
  g.node(kind::FUNCTION, "f", "a::f", "a.go", 2, 3);
  const std::filesystem::path outside = g.tree.root().parent_path() / ("scip_outside_" + std::to_string(::getpid()) + ".go");
  {
    std::ofstream(outside) << src;
  }
  std::filesystem::create_symlink(outside, g.tree.path("link.go"));
  const std::string hash = snap::source_hash(src);
  auto doc = [&](const std::string& path) {
    return "{\"path\":\"" + path + "\",\"language\":\"go\",\"source_hash\":\"" + hash +
           "\",\"defs\":[[0,2,\"f\"]],\"refs\":[]}\n";
  };
  // In path order: the real file, then the three that name none.
  write_snapshot(g, doc("a.go") + doc("a.go\\u0000x") + doc("dir") + doc("link.go"), "{\"id\":0,\"symbol\":\"a\"}\n", 4,
                 1);
  tarv_testing::StderrCapture cap;
  auto r = scip::scip_edges(g.graph, g.inputs);
  std::filesystem::remove(outside);
  ASSERT_TRUE(r) << cap.take();
  EXPECT_EQ(r->documents, 4u);
  EXPECT_EQ(r->stale, 3u);
  EXPECT_EQ(r->defs, 1u);
  EXPECT_EQ(r->bound, 1u);
}

TEST(Scip, NoSnapshotOrAStaleOne) {
  Fixture x;
  tarv_testing::StderrCapture cap;
  EXPECT_FALSE(scip::scip_edges(x.g.graph, x.g.inputs));
  EXPECT_EQ(cap.take(), "");
  x.write_snapshot("ffffffffffffffff");
  tarv_testing::StderrCapture cap2;
  auto r = scip::scip_edges(x.g.graph, x.g.inputs);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stale, 2u);
  EXPECT_EQ(r->defs, 0u);
  EXPECT_TRUE(x.g.graph.cross_edges.empty());
}

}  // namespace

}  // namespace external_scip_test
