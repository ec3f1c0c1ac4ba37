// The query core over small hand-built graphs: located rows, scopes, the
// live set, name search, blast radius, coverage caveats and signal notes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <compare>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "activation/src/plan.h"
#include "activation/src/profile.h"
#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/answers/absence.h"
#include "engine/src/answers/blast.h"
#include "engine/src/answers/coverage.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/pack.h"
#include "engine/src/answers/locator.h"
#include "engine/src/answers/resolve.h"
#include "engine/src/answers/scope.h"
#include "engine/src/answers/warm.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::answers {
namespace answers_test {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::NodeKindId;

Cell pos(const std::string& file, int64_t row) {
  return Cell{ct::POSITION,
              CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(row) + ",\"end_line\":0}")};
}

// One repository graph built node by node.
struct G {
  MergedGraph m;
  G() { m.repos.emplace_back(); }
  tarv_graph::types::RepoGraph& r() { return m.repos[0]; }

  NodeId add(uint64_t id, const std::string& name, const std::string& qname, std::optional<NodeKindId> kind,
             std::vector<Cell> cells = {}) {
    NodeId n(id);
    r().nodes.push_back(tarv_core::Node{n, tarv_core::RepoId(1), tarv_core::Confidence::Strong, std::move(cells)});
    r().nav.node_names[n] = name;
    r().nav.node_qnames[n] = qname;
    if (kind) r().nav.node_kinds[n] = *kind;
    return n;
  }
  NodeId fn(uint64_t id, const std::string& name, const std::string& qname, const std::string& file = "src/a.py",
            int64_t row = 0) {
    return add(id, name, qname, nk::FUNCTION, {pos(file, row)});
  }
  void edge(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat = ec::CALLS) {
    r().edges.push_back(Edge{NodeId(from), NodeId(to), cat, tarv_core::Confidence::Strong, {}});
  }
};

std::string located_json(const Located& l) {
  tarv_core::json::Writer w;
  write_located(w, l);
  return w.take();
}

TEST(LocatorTest, RowsPositionsAndFallbacks) {
  G g;
  g.fn(1, "f", "m::f", "src/a.py", 41);
  g.add(2, "", "m::noname", std::nullopt, {Cell{ct::POSITION, CellPayload::json("{\"start_line\":3}")}});
  g.add(3, "g", "m::g", nk::FUNCTION,
        {Cell{ct::POSITION, CellPayload::text("not json")}, pos("src/b.py", 0), pos("src/c.py", 9)});
  g.add(4, "h", "m::h", nk::FUNCTION, {Cell{ct::POSITION, CellPayload::json("{\"file\":\"x.py\",\"start_line\":3.0}")}});
  g.add(5, "big", "m::big", nk::FUNCTION,
        {Cell{ct::POSITION, CellPayload::json("{\"file\":\"x.py\",\"start_line\":9223372036854775807}")}});
  // A route without position or span takes its first handler that has a file.
  g.add(6, "GET /r", "GET /r", nk::ROUTE);
  g.add(7, "nofile", "m::nofile", nk::FUNCTION);
  g.fn(8, "handler", "m::handler", "svc/h.go", 4);
  g.edge(6, 7, ec::HANDLED_BY);
  g.edge(6, 8, ec::HANDLED_BY);
  g.add(9, "GET /e", "endpoint:GET:/e", nk::ENDPOINT);
  g.edge(9, 8, ec::HANDLED_BY);

  tarv_testing::StderrCapture cap;
  Locator loc(g.m);
  EXPECT_EQ(located_json(loc.locate(NodeId(1))),
            R"({"id":1,"name":"f","qname":"m::f","kind":"FUNCTION","file":"src/a.py","line":42})");
  EXPECT_EQ(located_json(loc.locate(NodeId(77))),
            R"x({"id":77,"name":"","qname":"(unknown:77)","kind":"UNKNOWN","file":null,"line":null})x");
  EXPECT_EQ(located_json(loc.locate(NodeId(2))),
            R"({"id":2,"name":"","qname":"m::noname","kind":"UNKNOWN","file":null,"line":4})");
  EXPECT_EQ(loc.locate(NodeId(3)).file, "src/b.py");
  EXPECT_EQ(loc.locate(NodeId(3)).line, 1);
  EXPECT_EQ(loc.locate(NodeId(4)).line, std::nullopt);
  EXPECT_EQ(loc.locate(NodeId(5)).line, INT64_MAX);
  EXPECT_EQ(loc.locate(NodeId(6)).file, "svc/h.go");
  EXPECT_EQ(loc.locate(NodeId(6)).line, 5);
  EXPECT_EQ(loc.file_of(NodeId(6)), "svc/h.go");
  EXPECT_EQ(loc.locate(NodeId(9)).file, std::nullopt);
  Locator second(g.m);
  (void)second.locate(NodeId(6));
  std::string err = cap.take();
  size_t first = err.find("source=handled_by node=GET /r");
  EXPECT_NE(first, std::string::npos) << err;
  EXPECT_EQ(err.find("source=handled_by", first + 1), std::string::npos) << err;

  tarv_core::json::Writer w;
  write_located_node(w, LocatedNode::of(loc.locate(NodeId(1)), 0.5, true));
  EXPECT_EQ(w.take(),
            R"({"id":1,"qname":"m::f","name":"f","kind":"FUNCTION","score":0.5,"live":true,"file":"src/a.py","line":42})");
}

// A route without position or span is placed by the HANDLED_BY edges of its
// own repository graph only: one in another graph's list or among the cross
// edges does not place it, wherever it stands in the scan.
TEST(LocatorTest, RouteFallbackReadsOnlyItsOwnGraphsEdges) {
  MergedGraph m;
  m.repos.resize(2);
  auto add = [&](size_t gi, uint64_t id, NodeKindId kind, std::vector<Cell> cells) {
    NodeId n(id);
    m.repos[gi].nodes.push_back(tarv_core::Node{n, tarv_core::RepoId(gi + 1), tarv_core::Confidence::Strong, cells});
    m.repos[gi].nav.node_qnames[n] = "q" + std::to_string(id);
    m.repos[gi].nav.node_kinds[n] = kind;
  };
  auto handled = [](uint64_t from, uint64_t to) {
    return Edge{NodeId(from), NodeId(to), ec::HANDLED_BY, tarv_core::Confidence::Strong, {}};
  };
  add(0, 1, nk::FUNCTION, {pos("a/h.go", 2)});
  add(1, 2, nk::FUNCTION, {pos("b/h.go", 6)});
  add(1, 5, nk::FUNCTION, {pos("b/x.go", 9)});
  add(1, 3, nk::ROUTE, {});  // handled in graph 0's list and across graphs only
  add(1, 4, nk::ROUTE, {});  // its own edge comes after a stranger's
  m.repos[0].edges.push_back(handled(3, 5));
  m.repos[0].edges.push_back(handled(4, 5));
  m.repos[1].edges.push_back(handled(4, 2));
  m.cross_edges.push_back(handled(3, 5));
  tarv_testing::StderrCapture cap;
  Locator loc(m);
  EXPECT_EQ(loc.locate(NodeId(3)).file, std::nullopt);
  EXPECT_EQ(loc.file_of(NodeId(3)), std::nullopt);
  EXPECT_EQ(loc.locate(NodeId(4)).file, "b/h.go");
  EXPECT_EQ(loc.locate(NodeId(4)).line, 7);
}

// A route that nothing else places (text-scanned routes carry only their
// verb) lies in the file of the module it follows in its graph's node list,
// as the service map places it; it keeps its own row, gains no line, and
// the fallback stops at a module without a file and at the graph's start.
TEST(LocatorTest, RouteWithoutAnyFileLiesInItsModulesFile) {
  MergedGraph m;
  m.repos.resize(2);
  auto add = [&](size_t gi, uint64_t id, NodeKindId kind, std::vector<Cell> cells = {}) {
    NodeId n(id);
    m.repos[gi].nodes.push_back(tarv_core::Node{n, tarv_core::RepoId(gi + 1), tarv_core::Confidence::Strong, cells});
    m.repos[gi].nav.node_qnames[n] = "q" + std::to_string(id);
    m.repos[gi].nav.node_kinds[n] = kind;
  };
  add(0, 1, nk::MODULE, {pos("notify/app.rb", 0)});
  add(0, 2, nk::ROUTE);
  add(0, 3, nk::FUNCTION);  // not a route: stays without a file
  add(0, 4, nk::ENDPOINT);
  add(0, 5, nk::ROUTE);  // placed by its handler
  add(0, 6, nk::FUNCTION, {pos("web/h.rb", 3)});
  add(0, 7, nk::ROUTE, {Cell{ct::POSITION, CellPayload::json("{\"start_line\":2}")}});
  add(0, 8, nk::MODULE);  // a module without a file
  add(0, 9, nk::ROUTE);
  add(1, 10, nk::ROUTE);  // nothing before it in its own graph
  add(1, 11, nk::MODULE, {pos("late/x.rb", 0)});
  add(1, 12, nk::ROUTE);
  m.repos[0].edges.push_back(Edge{NodeId(5), NodeId(6), ec::HANDLED_BY, tarv_core::Confidence::Strong, {}});

  struct Case {
    uint64_t id;
    std::optional<std::string> file;
    std::optional<int64_t> line;
  };
  const Case cases[] = {
      {2, "notify/app.rb", std::nullopt}, {3, std::nullopt, std::nullopt}, {4, std::nullopt, std::nullopt},
      {5, "web/h.rb", 4},                 {7, "notify/app.rb", 3},         {9, std::nullopt, std::nullopt},
      {10, std::nullopt, std::nullopt},   {12, "late/x.rb", std::nullopt},
  };
  tarv_testing::StderrCapture cap;
  Locator loc(m);
  FileNumbers files;
  for (const Case& c : cases) {
    const Located l = loc.locate(NodeId(c.id));
    EXPECT_EQ(l.file, c.file) << c.id;
    EXPECT_EQ(l.line, c.line) << c.id;
    EXPECT_EQ(loc.file_of(NodeId(c.id)), c.file) << c.id;
    const std::optional<uint32_t> n = loc.file_number(NodeId(c.id), files);
    EXPECT_EQ(n ? std::optional<std::string>(files.names().at(*n)) : std::nullopt, c.file) << c.id;
  }
}

// Numbered files are the Locator's files, the positions spelt on one
// template (one file, lines in holes) read once for all their nodes.
TEST(LocatorTest, FileNumbersAreTheLocatorsFiles) {
  auto spelt = [](std::string_view file, int line) {
    return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Position{std::string(file), line, line + 1});
  };
  G g;
  g.fn(1, "f", "m::f", "src/a.py", 41);
  g.add(2, "", "m::noname", std::nullopt, {Cell{ct::POSITION, CellPayload::json("{\"start_line\":3}")}});
  g.add(3, "g", "m::g", nk::FUNCTION,
        {Cell{ct::POSITION, CellPayload::text("not json")}, pos("src/b.py", 0), pos("src/c.py", 9)});
  g.add(4, "GET /r", "GET /r", nk::ROUTE, {Cell{ct::POSITION, CellPayload::json("{\"start_line\":1}")}});
  g.fn(5, "handler", "m::handler", "svc/h.go", 4);
  g.edge(4, 5, ec::HANDLED_BY);
  g.add(6, "s1", "m::s1", nk::FUNCTION, {spelt("s/t.go", 3)});
  g.add(7, "s2", "m::s2", nk::FUNCTION, {spelt("s/t.go", 40)});
  g.add(8, "s3", "m::s3", nk::FUNCTION, {Cell{ct::POSITION, CellPayload::bytes("\x01\x02")}, spelt("s/u.go", 3)});
  g.add(9, "none", "m::none", nk::FUNCTION);
  // The first position that reads decides, though it names no file.
  g.add(10, "first", "m::first", nk::FUNCTION,
        {Cell{ct::POSITION, CellPayload::json("{\"start_line\":2}")}, pos("src/z.py", 1)});
  ASSERT_TRUE(g.r().nodes[5].cells[0].payload.is_spelt());
  ASSERT_EQ(g.r().nodes[5].cells[0].payload.template_text(), g.r().nodes[6].cells[0].payload.template_text());

  tarv_testing::StderrCapture cap;
  Locator loc(g.m);
  FileNumbers files;
  for (int round = 0; round < 2; ++round)
    for (uint64_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 77}) {
      const std::optional<uint32_t> n = loc.file_number(NodeId(id), files);
      const std::optional<std::string> got = n ? std::optional<std::string>(files.names().at(*n)) : std::nullopt;
      EXPECT_EQ(got, loc.file_of(NodeId(id))) << "id " << id;
    }
  EXPECT_EQ(files.names(), (std::vector<std::string>{"src/a.py", "src/b.py", "svc/h.go", "s/t.go", "s/u.go"}));
}

// Over several repository graphs, each id gets one name row: its first
// record in graph order, whichever graph holds it again later.
TEST(LocatorTest, NameRowsKeepEachIdsFirstRecord) {
  G g;
  for (uint64_t id : {1, 2, 3}) g.fn(id, "f" + std::to_string(id), "a::f" + std::to_string(id));
  for (const auto& [repo, ids] : std::vector<std::pair<int, std::vector<uint64_t>>>{{1, {4, 2, 5, 1}}, {2, {3, 6, 4}}}) {
    g.m.repos.emplace_back();
    for (uint64_t id : ids) {
      NodeId n(id);
      g.m.repos.back().nodes.push_back(tarv_core::Node{n, tarv_core::RepoId(repo + 1), tarv_core::Confidence::Strong, {}});
      g.m.repos.back().nav.record(n, "F" + std::to_string(id), "b::F" + std::to_string(id), nk::FUNCTION, std::nullopt);
    }
  }
  tarv_testing::StderrCapture quiet;
  std::vector<std::string> rows;
  for (const NameRow& r : Locator(g.m).index().names)
    rows.push_back(std::to_string(r.id.value) + "@" + std::to_string(r.graph) + " " + std::string(r.qname_lower));
  EXPECT_EQ(rows, (std::vector<std::string>{"1@0 a::f1", "2@0 a::f2", "3@0 a::f3", "4@1 b::f4", "5@1 b::f5",
                                            "6@2 b::f6"}));
}

TEST(ScopeTest, InScopeTable) {
  struct Case {
    const char* file;
    const char* scope;
    bool in;
  };
  const Case cases[] = {
      {"src/a.py", "src", true},   {"src/a.py", "src/", true},  {"src/a.py", "/src", true},
      {"src/a.py", "./src", true}, {"./src/a.py", "src", true}, {"srcx/a.py", "src", false},
      {"src", "src", true},        {"any/x.go", ".", true},     {"any/x.go", "", true},
      {"any/x.go", "./", true},    {"Src/a.py", "src", false},  {"src/deep/b.py", "src/deep", true},
  };
  for (const auto& c : cases) EXPECT_EQ(in_scope(c.file, c.scope), c.in) << c.file << " in " << c.scope;
}

TEST(ScopeTest, ApplyScopeKeepsOrderAndRowsWithoutFile) {
  G g;
  g.fn(1, "a", "m::a", "src/a.py", 1);
  g.fn(2, "b", "m::b", "lib/b.py", 2);
  g.fn(3, "c", "m::c", "src/a.py", 7);
  g.add(4, "nofile", "m::nofile", nk::FUNCTION, {Cell{ct::POSITION, CellPayload::json("{\"start_line\":3}")}});
  g.add(5, "GET /r", "GET /r", nk::ROUTE);  // located by its handler
  g.edge(5, 2, ec::HANDLED_BY);
  g.add(6, "GET /s", "GET /s", nk::ROUTE);
  g.edge(6, 3, ec::HANDLED_BY);
  g.fn(7, "d", "m::d", "srcx/d.py", 0);
  Locator locator(g.m);
  struct Case {
    const char* scope;
    std::vector<uint64_t> kept;
    uint64_t unlocatable;
  };
  const Case cases[] = {
      {"src", {1, 3, 4, 6}, 1},
      {"lib", {2, 4, 5}, 1},
      {".", {1, 2, 3, 4, 5, 6, 7}, 1},
      {"none", {4}, 1},
  };
  for (const auto& c : cases) {
    std::vector<uint64_t> rows = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(apply_scope(rows, locator, Scope{c.scope, {}}, [](uint64_t id) { return NodeId(id); }), c.unlocatable) << c.scope;
    EXPECT_EQ(rows, c.kept) << c.scope;
  }
}

G project_graph() {
  G g;
  auto origin = [](const std::string& body) { return Cell{ct::ORIGIN, CellPayload::json(body)}; };
  g.add(100, "root", "project:.", nk::PROJECT, {origin(R"({"path":"","label":"root","ecosystem":"npm","manifest":"package.json"})")});
  g.add(101, "web", "project:apps/web", nk::PROJECT, {origin(R"({"path":"apps/web","label":"shop-web"})")});
  g.add(102, "web2", "project:apps/web2", nk::PROJECT, {origin(R"({"path":"apps/web2","label":"shop-web"})")});
  g.add(103, "bare", "project:lib", nk::PROJECT);  // no ORIGIN: not a root
  g.add(104, "other", "project:apps/web", nk::PROJECT, {origin(R"({"path":"apps/web","label":"src"})")});
  return g;
}

TEST(ScopeTest, ProjectRootsAndResolution) {
  G g = project_graph();
  auto roots = project_roots(g.m);
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0].path, ".");
  EXPECT_EQ(roots[0].ecosystem, "npm");
  EXPECT_EQ(roots[1].path, "apps/web");
  EXPECT_EQ(roots[3].path, "apps/web2");

  struct Case {
    const char* scope;
    const char* resolved;
    const char* log;
  };
  const Case cases[] = {
      {"apps/web", "apps/web", ""},
      {"project:apps/web2", "apps/web2", "[scope] resolved qname 'project:apps/web2' -> apps/web2\n"},
      {"shop-web", "apps/web",
       "[scope] ambiguous label 'shop-web' matches 2 projects (apps/web, apps/web2); using apps/web\n"
       "[scope] resolved label 'shop-web' -> apps/web\n"},
      {"nowhere", "nowhere", ""},
  };
  for (const auto& c : cases) {
    tarv_testing::StderrCapture cap;
    EXPECT_EQ(resolve_scope(g.m, c.scope), c.resolved);
    EXPECT_EQ(cap.take(), c.log) << c.scope;
    // Over roots read once, as callers resolving many scopes do: the same
    // answer and the same notices.
    tarv_testing::StderrCapture again;
    EXPECT_EQ(resolve_scope(g.m, c.scope, roots), c.resolved);
    EXPECT_EQ(again.take(), c.log) << c.scope;
  }
}

// Repositories built together, each with its root project at "." and a
// file at the same path: a project named by label or qname keeps the rows of
// the repositories where a root of that name lies; a path keeps them all.
TEST(ScopeTest, ProjectOfOneRepositoryInAMergedGraph) {
  auto root = [](const char* label) {
    return Cell{ct::ORIGIN, CellPayload::json(fmt::format(R"({{"path":"","label":"{}"}})", label))};
  };
  G g;
  g.r().repo = tarv_core::RepoId(1);
  g.add(100, "api", "project:.", nk::PROJECT, {root("api")});
  g.fn(1, "f", "m::f", "src/a.py");
  g.add(3, "GET /x", "GET /x", nk::ROUTE);  // no file: kept by every scope
  for (uint64_t i : {2, 4}) {  // two checkouts of one project, "web"
    G web;
    web.r().repo = tarv_core::RepoId(i);
    web.add(100 * i, "web", "project:.", nk::PROJECT, {root("web")});
    web.fn(i, "f", "m::f", "src/a.py");
    g.m.repos.push_back(std::move(web.r()));
  }
  Locator locator(g.m);
  struct Case {
    const char* scope;
    std::vector<uint64_t> kept;
  };
  const Case cases[] = {
      {"web", {2, 3, 4}}, {"api", {1, 3}}, {"project:.", {1, 2, 3, 4}}, {".", {1, 2, 3, 4}}, {"src", {1, 2, 3, 4}}};
  for (const auto& c : cases) {
    tarv_testing::StderrCapture cap;
    std::vector<uint64_t> rows = {1, 2, 3, 4};
    EXPECT_EQ(apply_scope(rows, locator, scope_of(g.m, c.scope), [](uint64_t id) { return NodeId(id); }), 1u);
    EXPECT_EQ(rows, c.kept) << c.scope;
  }
  // One repository: nothing but the path decides, as before.
  g.m.repos.resize(1);
  EXPECT_TRUE(scope_of(g.m, "api").repo_ids.empty());
}

TEST(AbsenceTest, ScopeEmptiedNotesAndJson) {
  G g = project_graph();
  g.m.repos.push_back(g.r());  // ids held by two graphs count once
  tarv_testing::StderrCapture cap;
  auto one = absence::scope_emptied(g.m, "find", "q", 1, "svc/api");
  EXPECT_EQ(one.note, "1 result outside scope `svc/api`");
  auto three = absence::scope_emptied(g.m, "find", "q", 3, "project:apps/web2");
  EXPECT_EQ(three.note, "3 results outside scope `project:apps/web2` (path `apps/web2`)");
  EXPECT_EQ(one.nodes_searched, 5u);
  auto unknown = absence::unknown_symbol(g.m, "blast_radius", "  Foo ", {}, {"a", "b", "c", "d", "e"});
  EXPECT_EQ(unknown.query, "  Foo ");
  EXPECT_EQ(unknown.note, "no node has the qname or name `Foo` in this graph");
  EXPECT_EQ(unknown.suggestions, (std::vector<std::string>{"a", "b", "c"}));
  std::string err = cap.take();
  EXPECT_NE(err.find("[absence] primitive=find reason=no_match mechanisms=- caveats=0 suggestions=0"),
            std::string::npos)
      << err;
  tarv_core::json::Writer w;
  absence::write_absence(w, one);
  EXPECT_EQ(w.take(),
            R"({"tier":"FACT","reason":"no_match","query":"q","note":"1 result outside scope `svc/api`",)"
            R"("mechanisms":[],"caveats":[],"suggestions":[],"nodes_searched":5,"unparsed_files":0})");
}

TEST(CoverageTest, ExtensionsAndCaveatSelection) {
  struct Case {
    const char* path;
    const char* lang;
  };
  const Case cases[] = {{"a.h", "c_cpp"},        {"c", "c_cpp"},  {"src/c", nullptr},       {"a.C", nullptr},
                        {"a.PY", nullptr},        {"Makefile", nullptr}, {"docs.old/readme", nullptr},
                        {"a.mjs", "typescript"}, {"build.sc", "scala"}, {"x/y.kt", "kotlin"},
                        {"a.jsx", "typescript"},  {"a.component.ts", "typescript"}, {"lib/a.ex", "elixir"},
                        {"a.cljs", "clojure"},    {"build.gradle.kts", nullptr},  {"a.pyi", "python"}};
  for (const auto& c : cases) {
    auto got = coverage::ext_to_language(c.path);
    if (c.lang) {
      EXPECT_EQ(got, std::string_view(c.lang)) << c.path;
    } else {
      EXPECT_FALSE(got) << c.path;
    }
  }

  G g;
  g.fn(1, "a", "a", "x.py");
  g.fn(2, "b", "b", "y.py");
  g.add(3, "c", "c", nk::FUNCTION, {Cell{ct::POSITION, CellPayload::text("{bad")}, pos("k.kt", 1)});
  g.edge(1, 2);
  g.edge(2, 1);
  {
    tarv_testing::StderrCapture cap;
    auto report = coverage::coverage_report(g.m);
    EXPECT_EQ(cap.take(),
              "[coverage] kotlin: residual rows declared for calls/heritage/imports/routes/http clients\n");
    size_t star = 0, python = 0, kotlin = 0;
    for (const auto& n : report) {
      star += n.language == "*";
      python += n.language == "python";
      kotlin += n.language == "kotlin";
      if (n.edge_category == "CALLS") {
        EXPECT_EQ(n.edges_found, 2u);
      } else if (n.edge_category == "*" || n.edge_category == "HTTP_CALLS") {
        EXPECT_EQ(n.edges_found, 0u);
      }
    }
    EXPECT_EQ(star, 12u);
    EXPECT_EQ(python, 2u);
    EXPECT_EQ(kotlin, 6u);
    EXPECT_EQ(report.size(), 20u);
  }
  std::vector<std::string> queue{"QUEUE_FLOWS"};
  std::vector<std::string> go{"go"};
  auto q = coverage::caveats_for(g.m, queue, go);
  ASSERT_EQ(q.size(), 3u);
  for (const auto& n : q) EXPECT_EQ(n.language, "*");
  std::vector<std::string> handled{"HANDLED_BY"};
  auto h = coverage::caveats_for(g.m, handled, go);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].language, "go");
  EXPECT_TRUE(coverage::caveats_for(g.m, {}, std::nullopt).empty());
}

// The languages of a graph far larger than one block of nodes, over two
// repository graphs: a language met once, deep in either graph, counts; a
// file named outside a POSITION cell, or in one that does not read, does not.
TEST(CoverageTest, LanguagesOfALargeGraphAreEveryBlocksPositions) {
  G g;
  constexpr uint64_t kNodes = 40000;
  for (uint64_t i = 1; i <= kNodes; ++i) {
    if (i == 23456) {
      g.add(i, "k", "k", nk::FUNCTION, {Cell{ct::POSITION, CellPayload::text("{bad")}, pos("src/k.kt", 1)});
    } else if (i == 39000) {
      g.add(i, "r", "r", nk::FUNCTION,
            {Cell{ct::CODE, CellPayload::json(R"({"file":"a.rs","start_line":1})")},
             Cell{ct::POSITION, CellPayload::text(R"({"file":"b.rs","start_line":)")}});
    } else {
      g.fn(i, "f", "f", "src/a.py", static_cast<int64_t>(i));
    }
  }
  g.m.repos.emplace_back();
  for (uint64_t i = 1; i <= kNodes; ++i) {
    const std::string file = i == kNodes ? "cmd/main.go" : "web/a.ts";
    g.m.repos[1].nodes.push_back(
        tarv_core::Node{NodeId(kNodes + i), tarv_core::RepoId(2), tarv_core::Confidence::Strong, {pos(file, 0)}});
  }
  EXPECT_EQ(coverage::languages_present(tarv_graph::view::GraphView(g.m)),
            (std::set<std::string>{"go", "kotlin", "python", "typescript"}));
}

// main -> a -> b; method m of class C reached from a; interface I with
// implementor Impl; a module imported by a live module stays dead.
G live_graph() {
  G g;
  g.fn(1, "main", "app::main");
  g.fn(2, "a", "app::a");
  g.fn(3, "b", "app::b");
  g.add(4, "C", "app::C", nk::CLASS);
  g.add(5, "m", "app::C::m", nk::METHOD);
  g.add(6, "other", "app::C::other", nk::METHOD);
  g.r().nav.parents[NodeId(5)] = NodeId(4);
  g.r().nav.parents[NodeId(6)] = NodeId(4);
  g.add(7, "I", "app::I", nk::INTERFACE);
  g.add(8, "Impl", "app::Impl", nk::CLASS);
  g.add(9, "util", "app/util", nk::MODULE);
  g.add(10, "Main", "app::Main", nk::FUNCTION);
  g.add(11, "main", "app::mainclass", nk::CLASS);
  g.add(12, "Screen", "ui::Screen", nk::CLASS, {Cell{ct::ROLE, CellPayload::json(R"({"roles":["COMPONENT"]})")}});
  g.add(13, "job", "ops::job", std::nullopt, {Cell{ct::ENTRYPOINT, CellPayload::json("{}")}});
  g.add(14, "testThing", "app::testThing", nk::FUNCTION, {Cell{ct::ENTRYPOINT, CellPayload::json("{}")}});
  g.edge(1, 2);
  g.edge(2, 3);
  g.edge(2, 5);
  g.edge(3, 7, ec::USES);
  g.edge(8, 7, ec::IMPLEMENTS);
  g.edge(1, 9, ec::IMPORTS);
  g.edge(1, 10, ec::CONTAINS);
  return g;
}

TEST(LiveTest, SeedsWalkOwnersAndImplementors) {
  G g = live_graph();
  tarv_testing::StderrCapture cap;
  LiveSet live = entrypoint_reachable(g.m);
  EXPECT_EQ(cap.take(),
            "[live] profile=code entrypoints=4 (kind=2 role=1 declared=1) owners=1 implementers=1 reached=10/14\n");
  for (uint64_t id : {1, 2, 3, 4, 5, 7, 8, 12, 13, 14}) EXPECT_TRUE(live.contains(NodeId(id))) << id;
  for (uint64_t id : {6, 9, 10, 11}) EXPECT_FALSE(live.contains(NodeId(id))) << id;
}

// A type or an implementer reached over an ordinary edge too is still
// counted by the link that joins it to its method or interface; one reached
// only over an ordinary edge is neither.
TEST(LiveTest, OwnersAndImplementersCountedOverOrdinaryEdgesToo) {
  G g = live_graph();
  g.edge(5, 4);   // the method calls its own type
  g.edge(7, 8);   // the interface calls its implementer
  g.add(15, "D", "app::D", nk::CLASS);
  g.edge(3, 15);  // a type reached from no method of its own
  tarv_testing::StderrCapture cap;
  LiveSet live = entrypoint_reachable(g.m);
  EXPECT_EQ(cap.take(),
            "[live] profile=code entrypoints=4 (kind=2 role=1 declared=1) owners=1 implementers=1 reached=11/15\n");
  for (uint64_t id : {4, 8, 15}) EXPECT_TRUE(live.contains(NodeId(id))) << id;
}

TEST(LiveTest, NoEntryPoints) {
  G g;
  g.fn(1, "helper", "x::helper");
  tarv_testing::StderrCapture cap;
  EXPECT_TRUE(entrypoint_reachable(g.m).empty());
  EXPECT_EQ(cap.take(),
            "[live] profile=code entrypoints=0 (kind=0 role=0 declared=0) owners=0 implementers=0 reached=0/1\n");
}

}  // namespace answers_test
}  // namespace tarv_engine::answers

namespace tarv_engine::find {
namespace answers_test {

using tarv_engine::answers::answers_test::G;

TEST(FindTest, TierTable) {
  struct Case {
    const char* query;
    const char* name;
    const char* qname;
    const char* tier;  // nullptr: no match
  };
  const Case cases[] = {
      {"a.b.C", "C", "a::b::C", "exact_qname"},
      {"a/b", "b", "a::b", "exact_qname"},
      {"a::b", "b", "a::b", "exact_qname"},
      {"getUserName", "getUserName", "x::getUserName", "exact_name"},
      {"Foo", "foo", "m::foo", "exact_ci"},
      {"ÉTAT", "état", "m::état", "exact_ci"},
      {"orders", "GET /orders", "svc::orders", "qname_suffix"},
      {"name", "getUserName", "getUserName", "name_word"},
      {"user", "getUserName", "getUserName", "name_word"},
      {"user", "get_user_id", "get_user_id", "name_word"},
      {"get", "getUserName", "getUserName", "name_prefix"},
      {"ern", "getUserName", "getUserName", "name_substring"},
      {"sername", "getUserName", "getUserName", "name_substring"},
      {"client", "v2Client", "v2Client", "name_substring"},
      {"id", "userID", "userID", "name_word"},
      {"d", "userID", "userID", "name_substring"},
      {"name", "GETNAME", "GETNAME", "name_substring"},
      {"b", "a:b", "a:b", "name_word"},
      // The Kelvin sign lowers to an ASCII k.
      {"\u212Aelvin", "myKelvin", "myKelvin", "name_word"},
      // Case is the Unicode property, not the letter category: º is a
      // lower-case Lo, Ⅱ an upper-case Nl.
      {"serie", "nºSerie", "nºSerie", "name_word"},
      {"ⅱbar", "fooⅡbar", "fooⅡbar", "name_word"},
      {"pkg", "x", "my::pkg::x", "qname_substring"},
      {"gun", "getUserName", "getUserName", "subsequence"},
      {"gu", "getUserName", "getUserName", nullptr},
  };
  for (const auto& c : cases) {
    auto tier = tier_of(Query::of(c.query), c.name, c.qname);
    if (c.tier) {
      ASSERT_TRUE(tier) << c.query << " vs " << c.name;
      EXPECT_EQ(tier_name(*tier), c.tier) << c.query << " vs " << c.name;
    } else {
      EXPECT_FALSE(tier) << c.query << " vs " << c.name;
    }
  }
}

TEST(FindTest, RankingCutsAndAbsences) {
  G g;
  namespace nk = tarv_code_domain::node_kind;
  g.add(1, "orders", "orders", nk::MODULE);  // exact qname and the most edges
  g.add(2, "orders", "svc::orders", nk::MODULE);
  g.fn(3, "orders", "svc::a::orders", "svc/a.py");
  g.fn(4, "orders", "web::orders2", "web/b.py");
  g.fn(5, "ordersList", "web::ordersList", "web/c.py");
  for (int i = 0; i < 5; ++i) g.edge(2, 5);
  g.edge(4, 5);
  answers::LiveSet live{tarv_core::NodeId(4)};

  tarv_testing::StderrCapture cap;
  auto all = search(g.m, "  orders ", FindOptions{});
  ASSERT_EQ(all.rows.size(), 5u);
  std::vector<uint64_t> ids;
  for (const auto& r : all.rows) ids.push_back(r.id.value);
  // Exact qname first; then declarations before the module despite its
  // degree; between declarations the higher degree; then the prefix match.
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 4, 3, 2, 5}));
  EXPECT_EQ(all.rows[4].match, "name_prefix");

  FindOptions one;
  one.top_k = 1;
  EXPECT_EQ(search(g.m, "orders", one).rows.size(), 1u);
  FindOptions fns;
  fns.kinds = std::vector<tarv_core::NodeKindId>{nk::FUNCTION};
  EXPECT_EQ(search(g.m, "orders", fns).rows.size(), 3u);
  std::string err = cap.take();
  EXPECT_NE(err.find("[find] query='orders' matched=5 tiers=exact_qname:1,exact_name:3,name_prefix:1 top_k=1"),
            std::string::npos)
      << err;

  // A scope that removes every candidate with a file; the modules survive (no file).
  FindOptions scoped;
  scoped.kinds = fns.kinds;
  scoped.scope = "nowhere";
  {
    tarv_testing::StderrCapture c2;
    auto ans = find_nodes_with_live(g.m, live, "orders", scoped);
    EXPECT_TRUE(ans.results.empty());
    ASSERT_TRUE(ans.absence);
    EXPECT_EQ(ans.absence->note, "3 results outside scope `nowhere`");
    std::string e2 = c2.take();
    EXPECT_NE(e2.find("[scope] find scope=nowhere: 3 -> 0 (unlocatable=0)"), std::string::npos) << e2;
  }
  FindOptions web;
  web.scope = "web";
  auto ans = find_nodes_with_live(g.m, live, "orders", web);
  ASSERT_EQ(ans.results.size(), 4u);  // modules (no file) and web/ rows
  EXPECT_EQ(ans.results[1].id.value, 4u);
  EXPECT_TRUE(ans.results[1].live);
  EXPECT_FALSE(ans.absence);

  auto none = find_nodes_with_live(g.m, live, "zzz", fns);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->note, "no FUNCTION node matches `zzz` by name or qname in any find tier");
  auto blank = find_nodes_with_live(g.m, live, "   ", FindOptions{});
  EXPECT_EQ(blank.absence->note, "the query is empty, so it matches nothing");
  EXPECT_EQ(blank.absence->query, "   ");
  EXPECT_EQ(find_json(g.m, live, "ordersList", FindOptions{}),
            R"({"results":[{"id":5,"qname":"web::ordersList","name":"ordersList","kind":"FUNCTION","live":false,)"
            R"("file":"web/c.py","line":1,"match":"exact_name"}],"absence":null})");
}

}  // namespace answers_test
}  // namespace tarv_engine::find

namespace tarv_engine::answers {
namespace answers_test {

// a -> b -> c -> d -> e -> f over CALLS; x imports a (not carried); s is
// linked to a directly; mod is a module with only structural edges.
G chain_graph() {
  G g;
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  for (uint64_t i = 0; i < 6; ++i) g.fn(i + 1, names[i], std::string("p::") + names[i], "svc/x.go", i);
  for (uint64_t i = 1; i < 6; ++i) g.edge(i, i + 1);
  g.fn(7, "s", "q::s", "other/s.go");
  g.edge(7, 1, ec::HTTP_CALLS);
  g.add(8, "mod", "p/mod", nk::MODULE);
  g.edge(8, 1, ec::CONTAINS);
  g.fn(9, "a", "r::a", "lib/a.go");  // a second node named a
  return g;
}

std::vector<std::string> result_qnames(const BlastRadius& r) {
  std::vector<std::string> out;
  for (const auto& a : r.results) out.push_back(a.qname + "@" + std::to_string(a.depth));
  return out;
}

TEST(BlastTest, CascadeDepthDirectionAndLinks) {
  G g = chain_graph();
  tarv_testing::StderrCapture cap;
  BlastOptions fwd;
  fwd.direction = tarv_graph::blast::Reach::Forward;
  auto r = blast_radius(g.m, {"p::a", "a", "nope", "nope"}, fwd);
  ASSERT_EQ(r.seeds.size(), 1u);  // p::a named twice is one seed carrying the first query
  EXPECT_EQ(r.seeds[0].query, "p::a");
  EXPECT_EQ(r.unresolved, (std::vector<std::string>{"nope"}));
  auto rows = result_qnames(r);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"p::b@1", "p::c@2", "p::d@3", "p::e@4"}));
  for (const auto& a : r.results) {
    EXPECT_EQ(a.reason, "CALLS");
    EXPECT_EQ(a.seed, "p::a");
  }
  for (size_t i = 1; i < r.results.size(); ++i) EXPECT_GE(r.results[i - 1].score, r.results[i].score);

  // Backward from a: s reaches a over a carried edge; the module's CONTAINS is not walked.
  BlastOptions back;
  back.direction = tarv_graph::blast::Reach::Backward;
  auto b = blast_radius(g.m, {"p::a"}, back);
  EXPECT_EQ(result_qnames(b), (std::vector<std::string>{"q::s@1"}));
  EXPECT_EQ(b.results[0].reason, "HTTP_CALLS");

  // Linked seeds follow the walk's direction; a linked seed is never a row.
  auto fl = blast_radius(g.m, {"q::s", "p::a"}, fwd);
  EXPECT_EQ(fl.seeds[0].linked_seeds, (std::vector<std::string>{"p::a"}));
  EXPECT_TRUE(fl.seeds[1].linked_seeds.empty());
  for (const auto& a : fl.results) EXPECT_NE(a.qname, "p::a");
  auto bl = blast_radius(g.m, {"q::s", "p::a"}, back);
  EXPECT_TRUE(bl.seeds[0].linked_seeds.empty());
  EXPECT_EQ(bl.seeds[1].linked_seeds, (std::vector<std::string>{"q::s"}));
  std::string err = cap.take();
  EXPECT_NE(err.find("[blast] seeds=1 unresolved=1 reached=4 linked_seeds=0 walk=Forward"), std::string::npos) << err;
  EXPECT_NE(err.find("[blast] seeds=2 unresolved=0 reached=4 linked_seeds=1 walk=Forward"), std::string::npos) << err;
}

TEST(BlastTest, SeedScopeAndCuts) {
  G g = chain_graph();
  // Two nodes named a: the unscoped pick has more edges, the scope picks lib/.
  EXPECT_EQ(resolve_seed(g.m, "a", std::nullopt), NodeId(1));
  {
    tarv_testing::StderrCapture cap;
    EXPECT_EQ(resolve_seed(g.m, "a", std::string("lib")), NodeId(9));
    // The first locator of the process also announces itself.
    EXPECT_THAT(cap.take(), ::testing::EndsWith("[scope] seed 'a' -> r::a (1 of 2 candidates in scope lib)\n"));
  }
  EXPECT_EQ(resolve_seed(g.m, "a", std::string("elsewhere")), NodeId(1));
  // A single candidate outside the scope is still the seed.
  EXPECT_EQ(resolve_seed(g.m, "q::s", std::string("lib")), NodeId(7));

  BlastOptions opts;
  opts.top_k = 2;
  // The cut answer is the whole one's head, row for row.
  BlastRadius head = blast_radius(g.m, {"p::c"}, {});
  ASSERT_GT(head.results.size(), 2u);
  head.results.resize(2);
  EXPECT_EQ(blast_json(blast_radius(g.m, {"p::c"}, opts)), blast_json(head));
  opts.top_k = 100;  // b, a, s behind; d, e, f ahead
  EXPECT_EQ(blast_radius(g.m, {"p::c"}, opts).results.size(), 6u);
  opts.scope = "other";
  auto scoped = blast_radius(g.m, {"p::c"}, opts);
  EXPECT_EQ(result_qnames(scoped), (std::vector<std::string>{"q::s@3"}));
}

TEST(BlastTest, AbsenceNotes) {
  G g = chain_graph();
  G lonely;
  lonely.fn(1, "main", "app::main", "m.go");
  lonely.fn(2, "dead", "app::dead", "m.go");
  lonely.fn(3, "deader", "app::deader", "m.go");
  lonely.edge(2, 3);
  lonely.add(4, "pkg", "app/pkg", nk::MODULE, {pos("m.go", 0)});
  lonely.edge(4, 2, ec::IMPORTS);

  BlastOptions both;
  BlastOptions depth0;
  depth0.depth = 0;
  BlastOptions top0;
  top0.top_k = 0;
  BlastOptions live_only;
  live_only.live_only = true;
  BlastOptions scoped;
  scoped.scope = "nowhere";
  struct Case {
    const MergedGraph* graph;
    std::vector<std::string> names;
    const BlastOptions* options;
    const char* reason;
    const char* note;
  };
  const Case cases[] = {
      {&g.m, {}, &both, "no_match", "no seed was given, so nothing is in radius"},
      {&g.m, {"zzz_unknown"}, &both, "unknown_symbol", "no node has the qname or name `zzz_unknown` in this graph"},
      {&g.m, {"p::a"}, &depth0, "no_match", "depth 0 follows no edge, so nothing is in radius of `p::a`"},
      {&g.m, {"p::a", "p::b"}, &top0, "no_match", "top_k 0 keeps none of the 5 rows in radius of any of `p::a`, `p::b`"},
      {&g.m, {"p::a"}, &scoped, "no_match", "5 results outside scope `nowhere`"},
      {&lonely.m, {"app::main"}, &both, "no_edges", "no carry edge touches `app::main` in this graph"},
      {&lonely.m, {"app/pkg"}, &both, "no_edges",
       "no carry edge touches `app/pkg` in this graph; `app/pkg` is a container: structural "
       "IMPORTS/CONTAINS/DEFINES are not carry edges, so seed a symbol inside it"},
      {&lonely.m, {"app::dead"}, &live_only, "no_match",
       "1 node in radius of `app::dead`, none reachable from an entry point (live_only)"},
  };
  for (const auto& c : cases) {
    auto r = blast_radius(*c.graph, c.names, *c.options);
    EXPECT_TRUE(r.results.empty());
    ASSERT_TRUE(r.absence) << c.note;
    EXPECT_EQ(r.absence->reason, c.reason) << c.note;
    EXPECT_EQ(r.absence->note, c.note);
  }
  auto lone = blast_radius(lonely.m, {"app::main"}, both);
  EXPECT_EQ(lone.absence->mechanisms, (std::vector<std::string>{"CALLS"}));
  EXPECT_EQ(lone.absence->caveats.size(), 1u);  // the CALLS caveat for any language; no go CALLS row

  // JSON: key order and the null absence of a non-empty radius.
  BlastOptions fwd;
  fwd.direction = tarv_graph::blast::Reach::Forward;
  fwd.depth = 1;
  std::string json = blast_json(blast_radius(g.m, {"p::e"}, fwd));
  EXPECT_EQ(json.substr(0, json.find("\"score\"")),
            R"({"seeds":[{"query":"p::e","id":5,"qname":"p::e","kind":"FUNCTION","file":"svc/x.go","line":5,)"
            R"("linked_seeds":[]}],"unresolved":[],"results":[{"id":6,"qname":"p::f","name":"f","kind":"FUNCTION",)"
            R"("reason":"CALLS","depth":1,)");
  EXPECT_TRUE(json.ends_with(R"("live":false,"file":"svc/x.go","line":6,"seed":"p::e"}],"absence":null})")) << json;
}

TEST(SignalNoteTest, KindsAndCounts) {
  struct Case {
    const char* text;
    const char* kind;
    const char* note;
  };
  const Case cases[] = {
      {"  File \"app/x.py\", line 12, in f\n", "stacktrace",
       "the stacktrace signal held 1 stack frame; none resolved to a node in this graph"},
      {"\tat com.x.Y.run(Y.java:42)\nfoo.:1 a.b: x.y:z", "stacktrace",
       "the stacktrace signal held 1 stack frame; none resolved to a node in this graph"},
      {"    at f (file:///srv/a.js:3:9)\n    at C:\\src\\b.js:4 c:/d.go:5 file:///tmp:1 http://h:8080/e.js?v=2:3",
       "stacktrace", "the stacktrace signal held 4 stack frames; none resolved to a node in this graph"},
      {"#0 /a/B.php(3): f()\n   at A.B() in C:\\src\\Foo.cs:line 42\nobj.method(12) app.py:4", "stacktrace",
       "the stacktrace signal held 3 stack frames; none resolved to a node in this graph"},
      {"src/a.py\nsrc/b.py\n@@ -1 +1 @@\n+x", "auto",
       "the diff signal (auto-detected) held 2 paths; none resolved to a node in this graph"},
      {"--- a/x.py\n+++ /dev/null\n-gone\n", "diff",
       "the diff signal held 1 path; none resolved to a node in this graph"},
      {"+++ b/x.py\t2020\n+one\n+two\n", "diff",
       "the diff signal held 2 added lines; none resolved to a node in this graph"},
      {"tests/a.py::test_x", "auto",
       "the test signal (auto-detected) held 1 test id; none resolved to a node in this graph"},
      {"nothing here", "auto",
       "the stacktrace signal (auto-detected) held 0 stack frames; none resolved to a node in this graph"},
      {"x", "src/a.py",
       "`src/a.py` is not a signal kind (stacktrace, test, diff or auto), so nothing was resolved"},
  };
  for (const auto& c : cases) EXPECT_EQ(signal_note(c.text, c.kind), c.note) << c.text;
}

// Resolved nodes are ranked over their neighbourhood only where the graph
// allows it (each node listed once), else over the whole graph; either way
// their scores must be the whole-graph run's to the bit, whether the
// ranking's indexes were built ahead (as a fresh build does) or on the call.
TEST(ResolveTest, ScoresMatchTheWholeGraphRanking) {
  auto span = [](const std::string& file, int64_t start, int64_t end) {
    return Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + file + "\",\"start_line\":" + std::to_string(start) +
                                                    ",\"end_line\":" + std::to_string(end) + "}")};
  };
  const std::string trace = "panic\n\t/src/svc/x.go:11 +0x1\n\t/src/svc/x.go:42\n\t/src/svc/x.go:71\n";
  const std::vector<NodeId> seeds = {NodeId(1), NodeId(4), NodeId(7)};
  tarv_testing::StderrCapture quiet;
  for (bool repeated : {false, true}) {
    G g;
    for (uint64_t i = 1; i <= 8; ++i)
      g.add(i, "f" + std::to_string(i), "p::f" + std::to_string(i), nk::FUNCTION,
            {span("svc/x.go", static_cast<int64_t>(i) * 10, static_cast<int64_t>(i) * 10 + 5)});
    g.add(9, "h", "q::h", nk::FUNCTION, {span("lib/h.go", 1, 9)});  // reached by no seed
    g.edge(1, 2);
    g.edge(2, 3);
    g.edge(3, 1);
    g.edge(2, 4, ec::USES);
    g.edge(5, 4, ec::HTTP_CALLS);
    g.edge(6, 5, ec::IMPLEMENTS);
    g.edge(7, 6);
    g.edge(8, 8);
    if (repeated) {
      // A second repository graph listing node 9 again.
      g.m.repos.emplace_back();
      g.m.repos[1].nodes.push_back(g.m.repos[0].nodes.back());
    }

    tarv_activation::plan::ActivationPlan<MergedGraph> whole;
    whole.config = tarv_activation::profile::code_tables().activation_config(std::nullopt);
    whole.config.direction = tarv_activation::algo::Walk::Both;
    whole.config.top_k = UINT64_MAX;
    std::map<uint64_t, double> want;
    for (const auto& [id, s] : whole.rank(MergedGraph(g.m), seeds, seeds).ranked) want[id.value] = s;

    for (bool ahead : {false, true}) {
      MergedGraph copy(g.m);  // no index kept
      if (ahead) build_resolve_indexes(copy);
      auto answer = resolve_signal_located_with_live(copy, LiveSet{}, trace, "auto", std::nullopt, std::nullopt);
      ASSERT_EQ(answer.results.size(), 3u);
      for (size_t i = 0; i < seeds.size(); ++i) {
        EXPECT_EQ(answer.results[i].id, seeds[i]);
        EXPECT_GT(answer.results[i].score, 0.0);
        EXPECT_EQ(std::bit_cast<uint64_t>(answer.results[i].score), std::bit_cast<uint64_t>(want.at(seeds[i].value)))
            << "seed " << seeds[i].value << (repeated ? ", a node listed twice" : "")
            << (ahead ? ", indexes built ahead" : "");
      }
    }
  }
}

TEST(ResolveTest, GoverningDocs) {
  G g = chain_graph();
  g.add(20, "Rules", "docs/rules.md#rules", nk::DOC_SECTION, {pos("docs/rules.md", 2)});
  g.add(21, "Limits", "docs/rules.md#limits", nk::DOC_SECTION, {pos("docs/rules.md", 8)});
  g.add(22, "Api", "docs/api.md#api", nk::DOC_SECTION, {pos("docs/api.md", 0)});
  // Repository edges first, then the cross edges, each section once.
  g.m.cross_edges.push_back(Edge{NodeId(20), NodeId(2), ec::DOCUMENTS, tarv_core::Confidence::Strong, {}});
  g.edge(21, 2, ec::DOCUMENTS);
  g.edge(20, 2, ec::DOCUMENTS);
  g.edge(20, 2, ec::DOCUMENTS);
  g.edge(22, 3, ec::CALLS);
  LiveSet live{NodeId(21)};
  auto qnames = [](const auto& a) {
    std::vector<std::string> out;
    for (const auto& r : a.results) out.push_back(r.qname + (r.live ? " live" : ""));
    return out;
  };
  auto docs = governing_docs_with_live(g.m, live, "p::b", std::nullopt);
  EXPECT_EQ(qnames(docs), (std::vector<std::string>{"docs/rules.md#limits live", "docs/rules.md#rules"}));
  EXPECT_EQ(docs.results[1].line, 3);
  // An edge added after a first answer is seen by the next one.
  g.edge(22, 2, ec::DOCUMENTS);
  EXPECT_EQ(qnames(governing_docs_with_live(g.m, live, "p::b", std::nullopt)),
            (std::vector<std::string>{"docs/rules.md#limits live", "docs/rules.md#rules", "docs/api.md#api"}));
  auto none = governing_docs_with_live(g.m, live, "p::c", std::nullopt);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "no_edges");
  EXPECT_EQ(none.absence->note, "no DOCUMENTS edge reaches `p::c` in this graph");
  EXPECT_EQ(none.absence->mechanisms, (std::vector<std::string>{"DOCUMENTS"}));
  auto fuzzy = governing_docs_with_live(g.m, live, "p::", std::nullopt);
  ASSERT_TRUE(fuzzy.absence);
  EXPECT_EQ(fuzzy.absence->reason, "unknown_symbol");
  EXPECT_EQ(fuzzy.absence->suggestions.size(), 3u);
  auto scoped = governing_docs_with_live(g.m, live, "p::b", std::string("src"));
  EXPECT_EQ(scoped.absence->note, "3 results outside scope `src`");
}

}  // namespace answers_test
}  // namespace tarv_engine::answers

namespace tarv_engine::pack {
namespace answers_test {

using tarv_engine::answers::answers_test::G;
using tarv_core::NodeId;

// A caller, its callee and a far helper, each with code.
G pack_graph() {
  G g;
  namespace nk = tarv_code_domain::node_kind;
  namespace ct = tarv_code_domain::cell_type;
  auto code = [](const std::string& s) { return tarv_core::Cell{ct::CODE, tarv_core::CellPayload::text(s)}; };
  g.add(1, "pay", "orders::pay", nk::FUNCTION, {answers::answers_test::pos("orders.py", 0), code("def pay():\n  charge()\n  log()")});
  g.add(2, "charge", "billing::charge", nk::FUNCTION, {answers::answers_test::pos("billing.py", 3), code("def charge():\n  pass")});
  g.add(3, "log", "util::log", nk::FUNCTION, {code("def log():\n  pass")});
  g.edge(1, 2);
  g.edge(1, 3);
  return g;
}

TEST(PackTest, BudgetLadderAndAbsences) {
  G g = pack_graph();
  PackOptions big;
  big.budget = 4000;
  Pack p = pack(g.m, "pay", big);
  ASSERT_FALSE(p.absence);
  ASSERT_EQ(p.nodes.size(), 3u);
  EXPECT_EQ(p.nodes[0].qname, "orders::pay");
  EXPECT_EQ(p.nodes[0].reason, "seed");
  EXPECT_EQ(p.nodes[0].tier, "fact");
  EXPECT_EQ(p.nodes[0].matched, "exact_name");
  EXPECT_EQ(p.nodes[0].fidelity, "full");
  EXPECT_EQ(p.nodes[1].reason, "neighbour");
  EXPECT_EQ(p.nodes[1].tier, "derived");
  EXPECT_EQ(p.bytes_per_token, "3.7");
  EXPECT_EQ(p.bytes, p.text.size());
  EXPECT_TRUE(p.text.starts_with("# context for pay\n\n### orders::pay (FUNCTION orders.py:1-1)\n")) << p.text;
  EXPECT_LE(p.used_tokens, p.budget_tokens);

  // A tight budget lowers the neighbours first and stays within budget.
  PackOptions tight = big;
  tight.budget = p.used_tokens - 10;
  Pack t = pack(g.m, "pay", tight);
  ASSERT_FALSE(t.nodes.empty());
  EXPECT_LE(t.used_tokens, t.budget_tokens);
  EXPECT_EQ(t.nodes[0].qname, "orders::pay");

  PackOptions tiny;
  tiny.budget = 1;
  tiny.bytes_per_token = 10;
  Pack none = pack(g.m, "pay", tiny);
  ASSERT_TRUE(none.absence);
  EXPECT_EQ(none.absence->reason, "budget_too_small");
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.candidates, none.dropped);
  EXPECT_EQ(none.bytes_per_token, "1.0");
  EXPECT_TRUE(none.absence->note.starts_with("a budget of 1 tokens packs no node: the smallest pack, the title and `"))
      << none.absence->note;

  // Two seeds and two candidates: no neighbour is drawn.
  PackOptions two;
  two.candidates = 1;
  Pack ids = pack_ids(g.m, {NodeId(2), NodeId(2), NodeId(3), NodeId(77), NodeId(1)}, two);
  EXPECT_EQ(ids.query, "billing::charge, util::log, id:77 +1 more");
  EXPECT_EQ(ids.candidates, 3u);
  for (const auto& n : ids.nodes) EXPECT_EQ(n.reason, "seed");
  EXPECT_EQ(pack_ids(g.m, {}, two).absence->note, "no seed id was given");
  EXPECT_EQ(pack_ids(g.m, {NodeId(77)}, two).absence->note, "none of the 1 seed id names a node in this graph");
  EXPECT_EQ(pack(g.m, "zzzz", two).absence->reason, "no_match");

  std::string json = pack_json(p);
  EXPECT_TRUE(json.starts_with(R"({"query":"pay","text":)")) << json;
  EXPECT_NE(json.find(R"("fidelity":"full","tokens":)"), std::string::npos);
  EXPECT_TRUE(json.ends_with(R"("dropped":0,"rerenders":0,"absence":null})")) << json;
}

// Picking the first few neighbours gives what sorting every scored node and
// taking its head gives, where seeds, repeated ids, zero, negative and NaN
// scores and ties crowd the head.
TEST(PackTest, PickedNeighboursAreTheHeadOfTheFullOrder) {
  auto reference = [](std::vector<std::pair<NodeId, double>> scored, const absl::flat_hash_set<NodeId>& seeds,
                      size_t want) {
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
      const auto o = std::strong_order(b.second, a.second);
      return o != 0 ? o < 0 : a.first.value < b.first.value;
    });
    std::vector<std::pair<NodeId, double>> out;
    absl::flat_hash_set<NodeId> kept;
    for (const auto& [id, score] : scored)
      if (score > 0 && !seeds.contains(id) && kept.insert(id).second && out.size() < want) out.emplace_back(id, score);
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint64_t state = 12345;
  auto next = [&] { return state = state * 6364136223846793005ull + 1442695040888963407ull; };
  struct Case {
    size_t nodes, ids, seeds;
    bool odd_scores;
    double scale;
  };
  for (const Case c : {Case{0, 1, 0, false, 7}, Case{10, 10, 2, false, 7}, Case{500, 40, 5, false, 7},
                       Case{3000, 3000, 200, true, 7}, Case{3000, 90, 30, true, 7}, Case{3000, 120, 10, true, 700}}) {
    std::vector<std::pair<NodeId, double>> scored;
    for (size_t i = 0; i < c.nodes; ++i) {
      double score = static_cast<double>(next() % 50) / c.scale;  // ties
      if (c.odd_scores && next() % 5 == 0) {
        const double odd[] = {0.0, -0.0, -1.0, nan, -nan};
        score = odd[next() % 5];
      }
      scored.emplace_back(NodeId(1 + next() % c.ids), score);
    }
    absl::flat_hash_set<NodeId> seeds;
    for (size_t i = 0; i < c.seeds; ++i) seeds.insert(NodeId(1 + next() % c.ids));
    for (size_t want : {size_t{0}, size_t{1}, size_t{7}, size_t{200}, SIZE_MAX}) {
      auto copy = scored;
      std::vector<NodeId> ids;
      std::vector<double> scores;
      pick_neighbours(copy, seeds, want, ids, scores);
      const auto expected = reference(scored, seeds, want);
      ASSERT_EQ(ids.size(), expected.size()) << c.nodes << " " << want;
      for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(ids[i], expected[i].first);
        EXPECT_EQ(std::bit_cast<uint64_t>(scores[i]), std::bit_cast<uint64_t>(expected[i].second));
      }
    }
  }
  // One id repeated past the first sorted stretch hides the ones after it.
  std::vector<std::pair<NodeId, double>> repeated(100, {NodeId(1), 0.005});
  for (uint64_t id = 2; id <= 10; ++id) repeated.emplace_back(NodeId(id), 0.004);
  std::vector<NodeId> ids;
  std::vector<double> scores;
  pick_neighbours(repeated, {}, 5, ids, scores);
  EXPECT_EQ(ids, (std::vector<NodeId>{NodeId(1), NodeId(2), NodeId(3), NodeId(4), NodeId(5)}));
}

}  // namespace answers_test
}  // namespace tarv_engine::pack

namespace tarv_engine::pack {
namespace answers_test {

}  // namespace answers_test
}  // namespace tarv_engine::pack

namespace tarv_engine::pack {
namespace answers_test {

// The packed nodes as "id:fidelity:tokens:rank", then the passes.
std::string summary(const Pack& p) {
  std::string s;
  for (const auto& n : p.nodes)
    s += std::to_string(n.id.value) + ":" + n.fidelity + ":" + std::to_string(n.tokens) + ":" + std::to_string(n.rank) + " ";
  return s + "passes=" + std::to_string(p.rerenders);
}

// A seed with code and one without; two callees of equal standing (tied
// scores), one further away, one without code.
G choice_graph() {
  G g;
  namespace nk = tarv_code_domain::node_kind;
  namespace ct = tarv_code_domain::cell_type;
  auto code = [](const std::string& s) { return tarv_core::Cell{ct::CODE, tarv_core::CellPayload::text(s)}; };
  using answers::answers_test::pos;
  g.add(1, "serve", "app::serve", nk::FUNCTION,
        {pos("app.go", 0), code("func serve() {\n\tread()\n\twrite()\n\tclose()\n}")});
  g.add(2, "Config", "app::Config", nk::CLASS, {pos("app.go", 9)});
  g.add(3, "read", "io::read", nk::FUNCTION, {pos("io.go", 0), code("func read() {\n\tfill()\n}")});
  g.add(4, "write", "io::write", nk::FUNCTION, {pos("io.go", 4), code("func write() {\n\tfill()\n}")});
  g.add(5, "fill", "io::fill", nk::FUNCTION, {pos("io.go", 8), code("func fill() {\n\tbuf := make([]byte, 64)\n\t_ = buf\n}")});
  g.add(6, "close", "io::close", nk::FUNCTION, {pos("io.go", 12)});
  g.edge(1, 3);
  g.edge(1, 4);
  g.edge(1, 6);
  g.edge(3, 5);
  g.edge(4, 5);
  g.edge(2, 1, tarv_code_domain::edge_category::USES);
  return g;
}

// The level of each candidate as a digit, "-" for none.
std::string levels(const std::vector<std::optional<Level>>& choice) {
  std::string s;
  for (const auto& l : choice) s += l ? static_cast<char>('0' + *l) : '-';
  return s;
}

Cand cand(bool seed, uint64_t priority, Costs costs) {
  Cand c;
  c.is_seed = seed;
  c.priority = priority;
  c.costs = costs;
  return c;
}

// The greedy choice on hand-made costs: the seed ceiling, ties, a level
// dearer than the one above it, missing levels.
TEST(PackTest, LevelChoiceCases) {
  const std::optional<uint64_t> no;
  constexpr uint64_t s1 = 1999999999, s2 = 1999999998;
  struct Case {
    const char* what;
    std::vector<Cand> cands;
    uint64_t budget;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a seed too dear for its qname holds every neighbour back", {cand(true, s1, {9, 12, no, no}), cand(false, 500, {1, 2, 3, 4})}, 8, "--"},
      {"a seed held at outline caps the neighbours there", {cand(true, s1, {2, 4, 30, 60}), cand(false, 900000000, {1, 2, 3, 4})}, 12, "11"},
      {"a seed at its own top level counts as full", {cand(true, s1, {2, 4, no, no}), cand(false, 900000000, {1, 2, 3, 4})}, 12, "13"},
      {"equal ratios: the earlier candidate, then the lower level", {cand(true, s1, {1, 2, 3, 4}), cand(false, 7, {2, 4, 6, 8}), cand(false, 7, {2, 4, 6, 8})}, 14, "330"},
      {"a level cheaper than the one below costs no extra tokens", {cand(true, s1, {3, 8, 20, 19}), cand(false, 400000000, {2, 3, 9, 9})}, 28, "33"},
      {"a neighbour without priority stays out", {cand(true, s1, {1, 2, 3, 4}), cand(false, 0, {1, 1, 1, 1}), cand(false, 1, {1, 2, 3, 4})}, 100, "3-3"},
      {"a level without cost is stepped over", {cand(true, s1, {2, 5, no, 9}), cand(true, s2, {2, 5, no, 9}), cand(false, 10, {1, 3, no, 5})}, 16, "310"},
      {"no budget", {cand(true, s1, {1, 2, 3, 4})}, 0, "-"},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<Level>> got(c.cands.size());
    choose(c.cands, got, c.budget);
    EXPECT_EQ(levels(got), c.want) << c.what;
  }
}

// The greedy loop step by step: every allowed move of every candidate
// examined, the best gain per extra token taken.
void choose_by_scan(const std::vector<Cand>& cands, std::vector<std::optional<Level>>& choice, uint64_t budget) {
  using u128 = unsigned __int128;
  auto value = [](std::optional<Level> l) -> uint64_t { return l ? std::array<uint64_t, 4>{1, 3, 6, 10}[*l] : 0; };
  auto cost = [&](size_t i, std::optional<Level> l) -> uint64_t { return l ? cands[i].costs[*l].value_or(0) : 0; };
  uint64_t spent = 0;
  for (;;) {
    int ceiling = -1;
    for (size_t i = 0; i < cands.size(); ++i) {
      if (!cands[i].is_seed || !choice[i]) continue;
      int top = 3;
      while (!cands[i].costs[static_cast<size_t>(top)]) --top;
      ceiling = std::max(ceiling, *choice[i] == top ? 3 : static_cast<int>(*choice[i]));
    }
    std::optional<std::pair<size_t, Level>> best;
    u128 best_gain = 0;
    uint64_t best_extra = 0;
    for (size_t i = 0; i < cands.size(); ++i)
      for (int l = choice[i] ? *choice[i] + 1 : 0; l <= 3; ++l) {
        const auto& c = cands[i].costs[static_cast<size_t>(l)];
        if (!c) continue;
        if (!cands[i].is_seed && (ceiling < 0 || l > ceiling)) continue;
        if (static_cast<u128>(spent) - cost(i, choice[i]) + *c > budget) continue;
        u128 gain = static_cast<u128>(value(static_cast<Level>(l)) - value(choice[i])) * cands[i].priority;
        if (gain == 0) continue;
        uint64_t extra = *c > cost(i, choice[i]) ? *c - cost(i, choice[i]) : 0;
        if (!best || gain * best_extra > best_gain * extra) {
          best = {i, static_cast<Level>(l)};
          best_gain = gain;
          best_extra = extra;
        }
      }
    if (!best) return;
    spent = spent - cost(best->first, choice[best->first]) + cost(best->first, best->second);
    choice[best->first] = best->second;
  }
}

// The indexed choice agrees with the plain loop on many random candidate
// lists: ties, levels without cost, costs falling with the level, seeds
// without a priority edge over neighbours.
TEST(PackTest, LevelChoiceMatchesTheStepByStepLoop) {
  uint64_t state = 88172645463325252ull;
  auto next = [&](uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<Cand> cands;
    const size_t seeds = 1 + next(3), count = seeds + next(8);
    for (size_t i = 0; i < count; ++i) {
      Costs c;
      c[0] = 1 + next(6);
      c[1] = *c[0] + next(8);
      if (next(3)) c[2] = *c[1] + next(20) - std::min<uint64_t>(*c[1], 3);
      if (next(4)) c[3] = (c[2] ? *c[2] : *c[1]) + next(30) - std::min<uint64_t>(c[2] ? *c[2] : *c[1], 4);
      uint64_t priority = i < seeds ? 2000000000 - (i + 1) : std::array<uint64_t, 4>{0, 7, 7, 500000000}[next(4)];
      cands.push_back(cand(i < seeds, priority, c));
    }
    const uint64_t budget = next(120);
    std::vector<std::optional<Level>> got(count), want(count);
    choose(cands, got, budget);
    choose_by_scan(cands, want, budget);
    std::string what;
    for (const Cand& c : cands) {
      what += c.is_seed ? " S" : " N";
      what += std::to_string(c.priority) + "[";
      for (const auto& k : c.costs) what += (k ? std::to_string(*k) : "-") + ",";
      what += "]";
    }
    ASSERT_EQ(levels(got), levels(want)) << "round " << round << ", budget " << budget << what;
  }
}

// Whole packs over small graphs, from the choice through the lowering.
TEST(PackTest, PacksOfSmallGraphs) {
  struct Case {
    bool choice_graph;
    std::vector<uint64_t> ids;
    uint64_t budget;
    std::string want;
  };
  const G pay = pack_graph(), serve = choice_graph();
  for (const Case& c : std::vector<Case>{
           {false, {1}, 4000, "1:full:24:1 2:full:23:2 3:full:15:3 passes=0"},
           {false, {1}, 80, "1:full:24:1 2:outline:12:2 3:full:15:3 passes=2"},
           {false, {1}, 60, "1:full:24:1 3:full:15:3 passes=2"},
           {false, {1}, 40, "1:full:24:1 3:qname:3:3 passes=3"},
           {false, {1}, 25, "1:outline:10:1 passes=2"},
           {true, {1}, 4000, "1:full:25:1 3:full:19:2 4:full:20:3 6:outline:9:4 2:outline:9:5 5:full:26:6 passes=0"},
           {true, {1}, 90, "1:full:25:1 3:full:19:2 4:full:20:3 passes=5"},
           {true, {1}, 60, "1:full:25:1 3:preview:18:2 passes=5"},
           {true, {1}, 45, "1:full:25:1 3:qname:3:2 passes=3"},
           {true, {2}, 4000, "2:outline:9:1 1:full:25:2 3:full:19:3 4:full:20:4 6:outline:9:5 5:full:26:6 passes=0"},
           {true, {2}, 40, "2:outline:9:1 1:outline:9:2 passes=4"},
           {true, {1, 2}, 4000, "1:full:25:1 2:outline:9:2 3:full:19:3 4:full:20:4 6:outline:9:5 5:full:26:6 passes=0"},
           {true, {1, 2}, 70, "1:full:25:1 2:outline:9:2 3:qname:3:3 passes=7"},
           {true, {2, 1}, 50, "2:qname:4:1 1:full:25:2 passes=5"},
           {true, {3}, 30, "3:full:19:1 1:qname:3:2 passes=1"},
       }) {
    PackOptions o;
    o.budget = c.budget;
    std::vector<NodeId> ids;
    for (uint64_t id : c.ids) ids.push_back(NodeId(id));
    EXPECT_EQ(summary(pack_ids((c.choice_graph ? serve : pay).m, ids, o)), c.want)
        << (c.choice_graph ? "choice graph" : "pay graph") << ", budget " << c.budget;
  }
}
}  // namespace answers_test
}  // namespace tarv_engine::pack
