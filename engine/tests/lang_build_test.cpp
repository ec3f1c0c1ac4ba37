// Per-language graph builds: grouping, evidence stamping, tallies, lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/lang_build.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::lang_build {
namespace lang_build_test {

using tarv_code_domain::FileParse;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using ::testing::HasSubstr;
using ::testing::Not;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;

FileParse parse(std::string_view source, std::string_view path, std::string_view lang) {
  auto r = extract::parse_one(source, path, lang);
  if (auto* err = std::get_if<std::string>(&r)) ADD_FAILURE() << *err;
  return std::get<FileParse>(std::move(r));
}

TEST(LangBuild, NoGroupsNoLines) {
  tarv_testing::StderrCapture err;
  auto built = build_language_graphs({}, BuildContext{tarv_core::RepoId(1), "r"});
  ASSERT_TRUE(built.ok());
  const LanguageGraphs& got = built.value();
  EXPECT_EQ(err.take(), "");
  EXPECT_TRUE(got.graphs.empty());
  EXPECT_EQ(got.groups, 0u);
}

TEST(LangBuild, AGroupThatThrowsFailsTheBuildWithAnInternalError) {
  Groups groups;
  groups["python"].push_back(parse("class P:\n    pass\n", "p/m.py", "python"));
  groups["typescript"].push_back(parse("export function t() {}\n", "web/t.ts", "typescript"));
  tarv_testing::StderrCapture err;
  plant_group_failure("python");
  auto built = build_language_graphs(std::move(groups), BuildContext{tarv_core::RepoId(1), "r"});
  plant_group_failure("");
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().kind, tarv_core::Error::Kind::internal);
  EXPECT_EQ(built.error().message, "planted failure in the python group");
}

// Running out of memory on a worker is not turned into an internal error:
// the caller sees the allocator's own exception.
TEST(LangBuild, AGroupOutOfMemoryReachesTheCallerAsBadAlloc) {
  Groups groups;
  groups["python"].push_back(parse("class P:\n    pass\n", "p/m.py", "python"));
  groups["typescript"].push_back(parse("export function t() {}\n", "web/t.ts", "typescript"));
  tarv_testing::StderrCapture err;
  plant_group_failure("typescript", true);
  EXPECT_THROW((void)build_language_graphs(std::move(groups), BuildContext{tarv_core::RepoId(1), "r"}),
               std::bad_alloc);
  plant_group_failure("");
}

TEST(LangBuild, GroupsFoldAndBuildInOrder) {
  Groups groups;
  groups["java"].push_back(parse("package a;\npublic class A { void f() { new B().g(); } }\n", "a/A.java", "java"));
  groups["kotlin"].push_back(parse("package a\nclass B { fun g() {} }\n", "a/B.kt", "kotlin"));
  groups["typescript"].push_back(parse("export function t() { v(); }\n", "web/t.ts", "typescript"));
  groups["vue"].push_back(
      parse("<script setup lang=\"ts\">\nimport { t } from './t'\nt()\n</script>\n", "web/App.vue", "vue"));
  groups["python"].push_back(parse("class P:\n    pass\nclass Q(P):\n    pass\n", "p/m.py", "python"));
  tarv_testing::StderrCapture err;
  auto built = build_language_graphs(std::move(groups), BuildContext{tarv_core::RepoId(1), "r"});
  std::string lines = err.take();
  ASSERT_TRUE(built.ok()) << built.error().message;
  const LanguageGraphs& got = built.value();
  EXPECT_TRUE(got.errors.empty());
  EXPECT_EQ(got.groups, 3u);  // java (with kotlin), python, typescript (with vue)
  ASSERT_EQ(got.graphs.size(), 3u);
  // Java's graph holds the Kotlin class; the TypeScript family is built last.
  auto has_qname = [](const RepoGraph& g, std::string_view q) {
    for (const auto& [id, qn] : g.nav.node_qnames)
      if (qn == q) return true;
    return false;
  };
  EXPECT_TRUE(has_qname(got.graphs[0], "a::B"));
  EXPECT_TRUE(has_qname(got.graphs[2], "web::t::t"));
  using Row = std::pair<std::string, uint64_t>;
  EXPECT_THAT(got.injections, ::testing::ElementsAre(Row{"java", 0}, Row{"kotlin", 0}, Row{"python", 0},
                                                     Row{"typescript", 0}, Row{"typescript", 0}));
  EXPECT_THAT(lines, HasSubstr("[heritage] refs bound: java=0 python=1 typescript=0 unresolved: java=0 python=0 "
                               "typescript=0 repo=r\n"));
  EXPECT_THAT(lines, HasSubstr("[evidence-lines] lang=typescript "));
  // Every graph edge carries evidence after the build.
  for (const auto& g : got.graphs)
    for (const auto& e : g.edges) EXPECT_TRUE(Evidence::of(e)) << e.category.value;
}

TEST(LangBuild, StampsOnlyEdgesNoParseAccountsFor) {
  std::vector<tarv_core::Edge> edges;
  auto edge = [](uint64_t f, uint64_t t) {
    return tarv_core::Edge{NodeId(f), NodeId(t), ec::CALLS, tarv_core::Confidence::Strong, {}};
  };
  edges.push_back(edge(1, 2));
  edges.push_back(edge(1, 2));
  edges.push_back(edge(3, 4));
  edges.push_back(edge(5, 6));
  tarv_code_domain::evidence::attach(edges[3].cells, Evidence("parser:go"));
  FileParse fp;
  fp.edges.push_back(edge(1, 2));
  fp.edges.push_back(edge(3, 4));
  std::vector<FileParse> parses{fp};
  stamp_graph_edges(edges, unattributed_parse_edges(parses));
  EXPECT_FALSE(Evidence::of(edges[0]));
  EXPECT_EQ(Evidence::of(edges[1])->emitter, "graph:build");  // the second copy is the graph's own
  EXPECT_FALSE(Evidence::of(edges[2]));
  EXPECT_EQ(Evidence::of(edges[3])->emitter, "parser:go");
}

// The parse records' counts are spent in edge order across the whole list,
// however it is cut into pieces for the pool.
TEST(LangBuild, StampSpendsParseCountsInEdgeOrder) {
  std::vector<tarv_core::Edge> edges;
  for (size_t i = 0; i < 40000; ++i)
    edges.push_back(tarv_core::Edge{NodeId(5), NodeId(6), ec::CALLS, tarv_core::Confidence::Strong, {}});
  const size_t counted[] = {16383, 16384, 30000, 35000};
  for (size_t i : counted) edges[i].to = NodeId(2);
  FileParse fp;
  for (int i = 0; i < 3; ++i)
    fp.edges.push_back(tarv_core::Edge{NodeId(5), NodeId(2), ec::CALLS, tarv_core::Confidence::Strong, {}});
  std::vector<FileParse> parses{fp};
  stamp_graph_edges(edges, unattributed_parse_edges(parses));
  EXPECT_FALSE(Evidence::of(edges[16383]));
  EXPECT_FALSE(Evidence::of(edges[16384]));
  EXPECT_FALSE(Evidence::of(edges[30000]));
  EXPECT_EQ(Evidence::of(edges[35000])->emitter, "graph:build");
  size_t stamped = 0;
  for (const auto& e : edges) stamped += Evidence::of(e).has_value();
  EXPECT_EQ(stamped, edges.size() - 3);
}

TEST(LangBuild, LineTallySkipsClientTargets) {
  RepoGraph g;
  g.nav.node_kinds[NodeId(2)] = nk::ENDPOINT;
  g.nav.node_kinds[NodeId(3)] = nk::FUNCTION;
  auto edge = [](uint64_t t, tarv_core::EdgeCategoryId c) {
    return tarv_core::Edge{NodeId(1), NodeId(t), c, tarv_core::Confidence::Strong, {}};
  };
  g.edges.push_back(edge(2, ec::CALLS));
  g.edges.push_back(edge(3, ec::CALLS));
  g.edges.push_back(edge(3, ec::IMPORTS));
  g.edges.push_back(edge(4, ec::USES));
  tarv_code_domain::evidence::attach(g.edges[1].cells, Evidence("graph:calls").at("a.go", 3));
  tarv_code_domain::evidence::attach(g.edges[3].cells, Evidence("graph:nav"));
  auto t = LineTally::of(g);
  EXPECT_EQ(t.calls, 1u);
  EXPECT_EQ(t.calls_site, 1u);
  EXPECT_EQ(t.imports, 1u);
  EXPECT_EQ(t.imports_site, 0u);
  EXPECT_EQ(t.refs, 1u);
  EXPECT_EQ(heritage_marker({{"go", 0, 0}}, "r"), std::nullopt);
}

// Records in the writer's own spelling are read in place, any other
// spelling by the full reader: both count alike.
TEST(LangBuild, LineTallyReadsEverySpelling) {
  struct Case {
    tarv_core::EdgeCategoryId category;
    std::string payload;
  };
  const std::vector<Case> cases{
      {ec::USES, R"({"basis":"site","emitter":"graph:refs","line":2,"file":"a.go"})"},
      {ec::USES, R"({"emitter":"graph:go_packages","rule":"embed_package"})"},
      {ec::USES, R"({"emitter":"graph:go_packages","rule":"other"})"},
      {ec::USES, R"({"emitter":"graph:rust_paths","rule":"enum_variant"})"},
      {ec::USES, R"({"emitter":"graph:nav"})"},
      {ec::USES, R"({"emitter":"graph:calls"})"},
      {ec::CALLS, R"({"line":4,"emitter":"graph:calls","basis":"site"})"},
      {ec::CALLS, R"({"emitter":"graph:calls","rule":"r","file":"a.go","line":4,"basis":"site"})"},
      {ec::CALLS, R"({"emitter":"graph:calls","basis":"from_node"})"},
  };
  RepoGraph g;
  for (const Case& c : cases) {
    g.edges.push_back(tarv_core::Edge{NodeId(1), NodeId(2), c.category, tarv_core::Confidence::Strong, {}});
    g.edges.back().cells.push_back(
        tarv_core::Cell{tarv_code_domain::cell_type::EVIDENCE, tarv_core::CellPayload::json(c.payload)});
  }
  auto t = LineTally::of(g);
  EXPECT_EQ(t.refs, 4u);
  EXPECT_EQ(t.refs_site, 1u);
  EXPECT_EQ(t.calls, 3u);
  EXPECT_EQ(t.calls_site, 2u);
}

// Records spelt from one template count alike whatever line their hole
// spells; a hole anywhere else makes a record of its own.
TEST(LangBuild, LineTallyReadsSpeltRecordsOfOneTemplate) {
  const std::string text = R"({"emitter":"graph:refs","line":,"basis":"site"})";
  const auto tmpl = tarv_core::make_shared_text(text);
  const uint32_t line_at = static_cast<uint32_t>(text.find("\"line\":") + 7);
  const uint32_t emitter_at = static_cast<uint32_t>(text.find("refs"));
  RepoGraph g;
  auto add = [&](uint32_t at, uint32_t value) {
    g.edges.push_back(tarv_core::Edge{NodeId(1), NodeId(2), ec::USES, tarv_core::Confidence::Strong, {}});
    g.edges.back().cells.push_back(tarv_core::Cell{
        tarv_code_domain::cell_type::EVIDENCE,
        tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, tmpl, {tarv_core::Hole{at, value}})});
  };
  // A record without a hole is its template: records of one such template
  // count alike, and the template read without its hole (no record) is not
  // taken for the records that spell it.
  const auto plain = tarv_core::make_shared_text(R"({"emitter":"graph:nav"})");
  auto add_plain = [&](const tarv_core::SharedText& t) {
    g.edges.push_back(tarv_core::Edge{NodeId(1), NodeId(2), ec::USES, tarv_core::Confidence::Strong, {}});
    g.edges.back().cells.push_back(tarv_core::Cell{tarv_code_domain::cell_type::EVIDENCE,
                                                   tarv_core::CellPayload::spelt(tarv_core::PayloadKind::Json, t, {})});
  };
  add_plain(plain);
  add_plain(tmpl);
  for (uint32_t line : {7u, 0u, 4294967295u}) add(line_at, line);
  add(emitter_at, 5);  // "graph:5refs": no reference
  add_plain(tmpl);
  add_plain(plain);
  auto t = LineTally::of(g);
  EXPECT_EQ(t.refs, 5u);
  EXPECT_EQ(t.refs_site, 3u);
}

TEST(LangBuild, IncludeLineForCGroups) {
  Groups groups;
  FileParse fp;
  fp.imports.push_back({"src::a.c", tarv_code_domain::ImportTarget::Module{"<stdio.h>", std::nullopt}, 1});
  groups["c_cpp"].push_back(std::move(fp));
  c_includes::IncludeRoots roots;
  roots.roots = {"include"};
  roots.cmake = 1;
  tarv_testing::StderrCapture err;
  BuildContext ctx{tarv_core::RepoId(1), "r"};
  ctx.includes = &roots;
  EXPECT_TRUE(build_language_graphs(std::move(groups), ctx).ok());
  EXPECT_THAT(err.take(), HasSubstr("[c-includes] search roots=1 (compile_commands=0 cmake=1 conventional=0) angle=1 "
                                    "bound_via_roots=0 repo=r\n"));
}

}  // namespace lang_build_test
}  // namespace tarv_engine::build::lang_build
