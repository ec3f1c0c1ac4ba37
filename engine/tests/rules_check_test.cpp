// `check`: forbidden edges, forbidden cycles, the rule context and the
// reflexion model, over hand-built graphs and rules.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/src/rules/check.h"
#include "engine/tests/passes_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::check {
namespace rules_check_test {

using testing_passes::GraphBuilder;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using K = tarv_code_domain::external_inputs::ConstraintKind;

Rule rule(std::string id, K kind, std::vector<std::string> cats = {}, std::optional<std::string> decl = {}) {
  return {NodeId(1), ConstraintRule{std::move(id), "overlay", std::move(decl), std::move(cats), std::move(kind)}};
}

tarv_core::Edge sited(NodeId a, NodeId b, tarv_core::EdgeCategoryId c, const char* file, uint32_t line) {
  tarv_core::Edge e{a, b, c, tarv_core::Confidence::Strong, {}};
  e.cells.push_back(tarv_code_domain::evidence::Evidence("parser:go").at(file, line).to_cell());
  return e;
}

TEST(Check, NoRulesAtAll) {
  GraphBuilder b;
  b.node(nk::FUNCTION, "f", "m::f", "a.go");
  tarv_testing::StderrCapture cap;
  auto r = check_rules(b.g, {});
  std::string err = cap.take();
  EXPECT_EQ(r.to_json(), "{\"rules\":0,\"checked\":0,\"unchecked\":[],\"errors\":[],\"violations\":[],\"reflexion\":null}");
  EXPECT_EQ(err, "[check] rules=0 checked=0 violations=0 (forbid_edge=0 no_cycle=0) unchecked=0 errors=0\n");
}

TEST(Check, ForbiddenEdgesCountEverySiteAndKeepTheStrongest) {
  GraphBuilder b;
  NodeId core = b.node(nk::FUNCTION, "c", "core::c", "core/c.go");
  std::vector<NodeId> apis;
  for (int i = 0; i < 125; ++i) apis.push_back(b.node(nk::FUNCTION, "a", fmt::format("api::a{:03}", i), "api/a.go"));
  for (NodeId a : apis) {
    b.g.repos[0].edges.push_back(sited(core, a, ec::CALLS, "core/c.go", 3));
    b.g.repos[0].edges.push_back(sited(core, a, ec::CALLS, "core/c.go", 7));
    b.g.repos[0].edges.push_back(sited(core, a, ec::CALLS, "core/c.go", 7));  // same site: once
  }
  b.g.repos[0].edges.push_back(GraphBuilder::edge(core, apis[0], ec::DOCUMENTS));  // not a default category
  std::vector<Rule> rules = {
      rule("b-forbid", K{K::ForbidEdge{"core", "api"}}, {}, ".tarv/overlay.toml:3"),
      rule("a-none", K{K::ForbidEdge{"api", "core"}}),
      rule("c-unknown", K{K::ForbidEdge{"core", "api"}}, {"CALLS", "Calls", "bogus"}),
      rule("d-scope", K{K::ForbidEdge{"docs/none", "api"}}),
      rule("e-inv", K{K::Invariant{"be nice"}}),
  };
  tarv_testing::StderrCapture cap;
  auto r = check_rules(b.g, rules);
  std::string err = cap.take();
  EXPECT_EQ(r.rules, 5u);
  EXPECT_EQ(r.checked, 2u);
  EXPECT_EQ(r.unchecked, std::vector<std::string>{"e-inv"});
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_EQ(r.errors[0].second,
            "unknown edge categories `Calls`, `bogus` (the rule is skipped; name registered edge categories)");
  EXPECT_EQ(r.errors[1].second,
            "from scope `docs/none` matches no located node (no file sits under it and no PROJECT is at it)");
  ASSERT_EQ(r.violations.size(), 1u);
  const Violation& v = r.violations[0];
  EXPECT_EQ(v.rule_id, "b-forbid");
  EXPECT_EQ(v.count, 250u);
  EXPECT_EQ(v.evidence.size(), 100u);
  EXPECT_EQ(v.tier, v.evidence[0].tier);
  EXPECT_EQ(v.evidence[0].line, std::optional<int64_t>(4));
  EXPECT_EQ(v.evidence[0].to_qname, "api::a000");
  EXPECT_EQ(v.evidence[0].emitter, std::optional<std::string>("parser:go"));
  EXPECT_EQ(*v.decl, ".tarv/overlay.toml:3");
  EXPECT_NE(err.find("[check] rules=5 checked=2 violations=1 (forbid_edge=1 no_cycle=0) unchecked=1 errors=2"),
            std::string::npos);
}

// The categories a forbid rule lists pick its edges among every category id
// the graph holds, the ids past the category table included.
TEST(Check, ForbiddenEdgesOfTheListedCategoriesOnly) {
  GraphBuilder b;
  NodeId core = b.node(nk::FUNCTION, "c", "core::c", "core/c.go");
  NodeId api = b.node(nk::FUNCTION, "a", "api::a", "api/a.go");
  const std::vector<uint32_t> ids{1, 2, 5, 9, 17, 36, 63, 64, 70, 1000};
  for (uint32_t id : ids) b.g.repos[0].edges.push_back(sited(core, api, tarv_core::EdgeCategoryId(id), "core/c.go", id));
  Ctx ctx(b.g);
  const ConstraintRule fe{"fe", "overlay", std::nullopt, {}, K{K::ForbidEdge{"core", "api"}}};
  const struct {
    std::vector<uint32_t> listed, lines;
  } cases[] = {
      {{63, 64}, {64, 65}},
      {{70, 2, 1000, 36}, {3, 37, 71, 1001}},
      {{3, 4, 65}, {}},
      {{1, 1, 9}, {2, 10}},
  };
  for (const auto& c : cases) {
    std::vector<tarv_core::EdgeCategoryId> cats(c.listed.begin(), c.listed.end());
    auto rows = forbid_rows(ctx, fe, cats);
    ASSERT_TRUE(rows.ok());
    std::vector<uint32_t> lines;
    for (const ViolationEdge& r : *rows) lines.push_back(static_cast<uint32_t>(*r.line));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, c.lines) << c.listed.front();
  }
}

TEST(Check, CyclesAreReportedFromTheSmallestQname) {
  GraphBuilder b;
  NodeId m1 = b.node(nk::MODULE, "b", "pkg/b", "pkg/b.go");
  NodeId m2 = b.node(nk::MODULE, "c", "pkg/c", "pkg/c.go");
  NodeId m3 = b.node(nk::MODULE, "a", "pkg/a", "pkg/a.go");
  b.g.repos[0].edges.push_back(sited(m1, m2, ec::CALLS, "pkg/b.go", 1));
  b.g.repos[0].edges.push_back(sited(m2, m3, ec::CALLS, "pkg/c.go", 1));
  b.g.repos[0].edges.push_back(sited(m3, m1, ec::CALLS, "pkg/a.go", 1));
  NodeId self = b.node(nk::FUNCTION, "r", "aaa::rec", "r.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(self, self, ec::CALLS));
  auto r = check_rules(b.g, std::vector<Rule>{rule("loops", K{K::NoCycle{}}, {"CALLS"})});
  ASSERT_EQ(r.violations.size(), 2u);
  EXPECT_EQ(r.violations[0].count, 1u);
  EXPECT_EQ(r.violations[0].evidence[0].from_qname, "aaa::rec");
  EXPECT_EQ(r.violations[0].tier, "derived");
  const Violation& ring = r.violations[1];
  EXPECT_EQ(ring.count, 3u);
  EXPECT_EQ(ring.tier, "derived");  // derived even when every hop is read at a site
  std::vector<std::string> hops;
  for (const auto& e : ring.evidence) hops.push_back(e.from_qname + ">" + e.to_qname);
  EXPECT_EQ(hops, (std::vector<std::string>{"pkg/a>pkg/b", "pkg/b>pkg/c", "pkg/c>pkg/a"}));
}

TEST(Check, ImportCyclesRunOverTheModuleImportGraph) {
  GraphBuilder b;
  NodeId m1 = b.node(nk::MODULE, "b", "pkg/b", "pkg/b.go");
  NodeId m2 = b.node(nk::MODULE, "c", "pkg/c", "pkg/c.go");
  NodeId m3 = b.node(nk::MODULE, "a", "pkg/a", "pkg/a.go");
  NodeId outside = b.node(nk::MODULE, "z", "other/z", "other/z.go");
  b.g.repos[0].edges.push_back(sited(m1, m2, ec::IMPORTS, "pkg/b.go", 2));
  b.g.repos[0].edges.push_back(sited(m2, m3, ec::IMPORTS, "pkg/c.go", 2));
  b.g.repos[0].edges.push_back(sited(m3, m1, ec::IMPORTS, "pkg/a.go", 2));
  b.g.repos[0].edges.push_back(sited(m3, outside, ec::IMPORTS, "pkg/a.go", 3));
  b.g.repos[0].edges.push_back(sited(outside, m3, ec::IMPORTS, "other/z.go", 3));
  auto scoped = check_rules(b.g, std::vector<Rule>{rule("imports", K{K::NoCycle{std::string("pkg")}})});
  ASSERT_EQ(scoped.violations.size(), 1u);
  EXPECT_EQ(scoped.violations[0].count, 3u);
  EXPECT_EQ(scoped.violations[0].evidence[0].from_qname, "pkg/a");
  EXPECT_EQ(scoped.violations[0].evidence[0].file, std::optional<std::string>("pkg/a.go"));
  EXPECT_EQ(scoped.violations[0].evidence[0].line, std::optional<int64_t>(3));
  auto whole = check_rules(b.g, std::vector<Rule>{rule("imports", K{K::NoCycle{}}, {"IMPORTS"})});
  ASSERT_EQ(whole.violations.size(), 1u);
  EXPECT_EQ(whole.violations[0].count, 4u);
  // Several import rules of one run share one import graph and read the
  // same hops and sites as each rule alone.
  auto both = check_rules(b.g, std::vector<Rule>{rule("imports-all", K{K::NoCycle{}}, {"IMPORTS"}),
                                                 rule("imports-pkg", K{K::NoCycle{std::string("pkg")}})});
  ASSERT_EQ(both.violations.size(), 2u);
  EXPECT_EQ(both.checked, 2u);
  EXPECT_EQ(both.violations[0].count, 4u);
  EXPECT_EQ(both.violations[1].count, 3u);
  ASSERT_EQ(both.violations[1].evidence.size(), 3u);
  EXPECT_EQ(both.violations[1].evidence[0].from_qname, "pkg/a");
  EXPECT_EQ(both.violations[1].evidence[0].line, std::optional<int64_t>(3));
  EXPECT_EQ(both.violations[1].evidence[0].emitter, std::optional<std::string>("parser:go"));
  auto nowhere = check_rules(b.g, std::vector<Rule>{rule("imports", K{K::NoCycle{std::string("docs")}})});
  EXPECT_EQ(nowhere.checked, 0u);
  ASSERT_EQ(nowhere.errors.size(), 1u);
  EXPECT_EQ(nowhere.errors[0].second,
            "no_cycle scope `docs` matches no located node (no file sits under it and no PROJECT is at it)");
}

TEST(CheckCtx, ScopesAndCategories) {
  GraphBuilder b;
  NodeId f = b.node(nk::FUNCTION, "f", "m::f", "src/f.go");
  b.node(nk::FUNCTION, "g", "m::g", std::nullopt);
  Ctx ctx(b.g);
  for (const char* s : {"./src/", "src", "."}) {
    auto got = ctx.scope(s, "from");
    ASSERT_TRUE(got.ok()) << s;
    EXPECT_EQ((*got)->size(), 1u) << s;  // the fileless node is in no scope
    EXPECT_TRUE((*got)->contains(f));
  }
  EXPECT_FALSE(ctx.scope("sr", "to").ok());
  auto cats = categories_of(std::vector<std::string>{"CALLS", "CALLS", "IMPORTS"});
  ASSERT_TRUE(cats.ok());
  EXPECT_EQ(*cats, (std::vector<tarv_core::EdgeCategoryId>{ec::CALLS, ec::IMPORTS}));
  auto one = categories_of(std::vector<std::string>{"CALLS", "Calls"});
  ASSERT_FALSE(one.ok());
  EXPECT_EQ(one.error().message,
            "unknown edge category `Calls` (the rule is skipped; name registered edge categories)");
  auto d = default_forbid_categories();
  EXPECT_EQ(d.size(), 25u);
  EXPECT_EQ(d.front(), ec::IMPORTS);
  EXPECT_EQ(d.back(), ec::DEFINES_CONFIG);
}

TEST(CheckRows, SortAndEvidenceSites) {
  ViolationEdge with_file{"a", "b", "CALLS", "x.go", std::nullopt, {}, "derived", {}};
  ViolationEdge with_line{"a", "b", "CALLS", "x.go", 3, {}, "derived", {}};
  ViolationEdge no_file{"a", "b", "CALLS", std::nullopt, std::nullopt, {}, "derived", {}};
  ViolationEdge fact{"z", "z", "USES", std::nullopt, std::nullopt, {}, "fact", {}};
  std::vector<ViolationEdge> rows{no_file, with_file, with_line, fact};
  std::stable_sort(rows.begin(), rows.end(), sort_rows);
  EXPECT_EQ(rows[0].tier, "fact");
  EXPECT_EQ(rows[1].line, std::optional<int64_t>(3));
  EXPECT_FALSE(rows[2].line);
  EXPECT_FALSE(rows[3].file);
  // Evidence with a file but no line keeps that file and no line.
  GraphBuilder b;
  NodeId x = b.node(nk::FUNCTION, "x", "m::x", "x.go");
  NodeId y = b.node(nk::FUNCTION, "y", "m::y", "y.go");
  Ctx ctx(b.g);
  tarv_code_domain::evidence::Evidence ev("parser:go");
  ev.file = "site.go";
  auto row = ctx.row(x, ec::CALLS, y, &ev, Tier("fact", std::nullopt));
  EXPECT_EQ(row.file, std::optional<std::string>("site.go"));
  EXPECT_FALSE(row.line);
}

TEST(Reflexion, LayersAllowsAndUnmappedCode) {
  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "a::f", "svc/api/a.go");
  NodeId c = b.node(nk::FUNCTION, "c", "c::f", "svc/apix/c.go");
  NodeId d = b.node(nk::FUNCTION, "d", "d::f", "lib/d.go");
  NodeId u = b.node(nk::FUNCTION, "u", "u::f", "tools/u.go");
  b.node(nk::ROUTE, "r", "GET /x", "tools/r.go");
  auto& edges = b.g.repos[0].edges;
  edges.push_back(sited(a, c, ec::CALLS, "svc/api/a.go", 1));  // api -> core: layer convergence
  edges.push_back(sited(c, a, ec::CALLS, "svc/apix/c.go", 1));  // core -> api: divergence
  edges.push_back(GraphBuilder::edge(u, a, ec::CALLS));          // unmapped -> api
  edges.push_back(GraphBuilder::edge(a, d, ec::IMPORTS));
  std::vector<Rule> rules = {
      rule("c-api", K{K::Component{"api", {"svc/api"}}}, {}, ".tarv/overlay.toml:1"),
      rule("c-core", K{K::Component{"core", {"./svc/", "svc/api"}}}),
      rule("c-lib", K{K::Component{"lib", {"lib"}}}),
      rule("l-top", K{K::Layer{"top", 0, {"api", "ghost"}, false}}),
      rule("l-bottom", K{K::Layer{"bottom", 1, {"core", "api"}, false}}),
      rule("z1", K{K::Allow{"api", "lib"}}),
      rule("a1", K{K::Allow{"api", "lib"}}),
      rule("x", K{K::Allow{"x", "y"}}),
      rule("self", K{K::Allow{"lib", "lib"}}),
  };
  tarv_testing::StderrCapture cap;
  auto r = check_rules(b.g, rules);
  std::string err = cap.take();
  EXPECT_EQ(r.rules, 4u);
  EXPECT_EQ(r.checked, 2u);
  std::vector<std::string> errors;
  for (const auto& [id, msg] : r.errors) errors.push_back(id + ": " + msg);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "x: allow names undeclared components `x`, `y` (rejected or orphaned at build, or never "
                        "written); the allow is skipped",
                        "self: allow lets component `lib` use itself; a use within one component is no dependency "
                        "(the allow is skipped)",
                        "c-core: path `svc/api` is also claimed by component `api`, which keeps it (an equal path goes "
                        "to the smaller name)",
                        "l-top: component `ghost` is not declared (rejected or orphaned at build, or never written); "
                        "the layer leaves it out",
                        "l-bottom: component `api` already sits in layer `top`; this layer leaves it out",
                    }));
  ASSERT_TRUE(r.reflexion);
  const Reflexion& x = *r.reflexion;
  EXPECT_TRUE(x.closed);
  std::vector<std::string> matrix;
  for (const MatrixCell& m : x.matrix)
    matrix.push_back(fmt::format("{}>{} {} {} {}", m.from, m.to, m.edges, m.status, m.allowed_by.value_or("-")));
  // The allows name no category: the default list (IMPORTS included) applies.
  EXPECT_EQ(matrix, (std::vector<std::string>{"api>core 1 convergence layer:top>bottom", "api>lib 1 convergence a1",
                                              "core>api 1 divergence -"}));
  EXPECT_EQ(x.convergences, 2u);
  EXPECT_EQ(x.divergences, 1u);
  EXPECT_TRUE(x.absences.empty());
  EXPECT_EQ(x.unmapped.files, 1u);  // the route's file is not counted
  EXPECT_EQ(x.unmapped.nodes, 1u);
  EXPECT_EQ(x.unmapped.edges_to_mapped, 1u);
  EXPECT_EQ(x.unmapped.sample, std::vector<std::string>{"tools/u.go"});
  ASSERT_EQ(x.components.size(), 3u);
  EXPECT_EQ(x.components[0].nodes, 1u);
  EXPECT_EQ(x.components[1].nodes, 1u);  // svc/apix/c.go falls to core through "svc"
  ASSERT_EQ(r.violations.size(), 1u);
  EXPECT_EQ(r.violations[0].rule_id, "reflexion:core->api");
  EXPECT_EQ(r.violations[0].rule_kind, "divergence");
  EXPECT_NE(err.find("[reflexion] components=3 closed=true deps=3 convergences=2 divergences=1 absences=0 "
                     "unmapped_files=1"),
            std::string::npos)
      << err;
}

TEST(Reflexion, OpenModelAndAbsences) {
  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "a::f", "a/a.go");
  NodeId c = b.node(nk::FUNCTION, "c", "c::f", "c/c.go");
  b.node(nk::FUNCTION, "d", "d::f", "d/d.go");
  b.g.repos[0].edges.push_back(GraphBuilder::edge(a, c, ec::CALLS));
  auto open = check_rules(b.g, std::vector<Rule>{rule("ca", K{K::Component{"a", {"a"}}}),
                                                   rule("cc", K{K::Component{"c", {"c"}}})});
  ASSERT_TRUE(open.reflexion);
  EXPECT_FALSE(open.reflexion->closed);
  EXPECT_EQ(open.reflexion->matrix[0].status, "observed");
  EXPECT_TRUE(open.violations.empty());
  auto absent = check_rules(b.g, std::vector<Rule>{rule("ca", K{K::Component{"a", {"a"}}}),
                                                     rule("cd", K{K::Component{"d", {"d"}}}),
                                                     rule("z1", K{K::Allow{"a", "d"}}),
                                                     rule("a1", K{K::Allow{"a", "d"}}, {"CALLS"})});
  ASSERT_TRUE(absent.reflexion);
  ASSERT_EQ(absent.reflexion->absences.size(), 2u);
  EXPECT_EQ(absent.reflexion->absences[0].rule_id, "a1");
  EXPECT_EQ(absent.reflexion->absences[1].rule_id, "z1");
  EXPECT_EQ(absent.reflexion->absences[0].tier, "fact");
}

// Declarations of one name make one component: the first gives its id and
// locator, every one adds the paths it does not list yet, in order.
TEST(Reflexion, RepeatedDeclarationsOnlyAddPaths) {
  GraphBuilder b;
  b.node(nk::FUNCTION, "a", "a::f", "a/a.go");
  auto r = check_rules(b.g, std::vector<Rule>{rule("c1", K{K::Component{"api", {"a", "b", "a"}}}, {}, "d:1"),
                                              rule("c2", K{K::Component{"api", {"c", "b", "a", "c"}}}, {}, "d:2")});
  ASSERT_TRUE(r.reflexion);
  ASSERT_EQ(r.reflexion->components.size(), 1u);
  EXPECT_EQ(r.reflexion->components[0].paths, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(r.reflexion->components[0].decl, "d:1");
  EXPECT_EQ(r.reflexion->components[0].nodes, 1u);
  EXPECT_TRUE(r.errors.empty());
}

// Parallel edges count once per site, between components and into unmapped
// code alike; an edge without a site is its own site.
TEST(Reflexion, ParallelEdgesCountOncePerSite) {
  GraphBuilder b;
  NodeId a = b.node(nk::FUNCTION, "a", "a::f", "svc/api/a.go");
  NodeId d = b.node(nk::FUNCTION, "d", "d::f", "lib/d.go");
  NodeId u = b.node(nk::FUNCTION, "u", "u::f", "tools/u.go");
  auto& edges = b.g.repos[0].edges;
  edges.push_back(sited(a, d, ec::CALLS, "svc/api/a.go", 1));
  edges.push_back(sited(a, d, ec::CALLS, "svc/api/a.go", 1));
  edges.push_back(sited(a, d, ec::CALLS, "svc/api/a.go", 2));
  edges.push_back(sited(u, a, ec::CALLS, "tools/u.go", 3));
  edges.push_back(sited(u, a, ec::CALLS, "tools/u.go", 3));
  edges.push_back(GraphBuilder::edge(u, a, ec::CALLS));
  edges.push_back(GraphBuilder::edge(d, u, ec::CALLS));
  edges.push_back(GraphBuilder::edge(u, u, ec::CALLS));
  auto r = check_rules(b.g, std::vector<Rule>{rule("c-api", K{K::Component{"api", {"svc/api"}}}),
                                              rule("c-lib", K{K::Component{"lib", {"lib"}}})});
  ASSERT_TRUE(r.reflexion);
  ASSERT_EQ(r.reflexion->matrix.size(), 1u);
  EXPECT_EQ(r.reflexion->matrix[0].edges, 2u);
  EXPECT_EQ(r.reflexion->unmapped.edges_to_mapped, 3u);
}

// A strict layer may use only the layer right below it; the last possible
// rank has none, so it never permits the top layer.
TEST(Reflexion, StrictLastRankPermitsNothing) {
  GraphBuilder b;
  NodeId t = b.node(nk::FUNCTION, "t", "t::f", "top/t.go");
  NodeId m = b.node(nk::FUNCTION, "m", "m::f", "mid/m.go");
  NodeId l = b.node(nk::FUNCTION, "l", "l::f", "low/l.go");
  auto& edges = b.g.repos[0].edges;
  edges.push_back(GraphBuilder::edge(t, m, ec::CALLS));
  edges.push_back(GraphBuilder::edge(t, l, ec::CALLS));
  edges.push_back(GraphBuilder::edge(l, t, ec::CALLS));
  auto r = check_rules(b.g, std::vector<Rule>{
                                rule("ct", K{K::Component{"top", {"top"}}}),
                                rule("cm", K{K::Component{"mid", {"mid"}}}),
                                rule("cl", K{K::Component{"low", {"low"}}}),
                                rule("lt", K{K::Layer{"t", 0, {"top"}, true}}),
                                rule("lm", K{K::Layer{"m", 1, {"mid"}, false}}),
                                rule("ll", K{K::Layer{"l", 4294967295u, {"low"}, true}}),
                            });
  ASSERT_TRUE(r.reflexion);
  std::vector<std::string> matrix;
  for (const MatrixCell& c : r.reflexion->matrix)
    matrix.push_back(fmt::format("{}>{} {} {}", c.from, c.to, c.status, c.allowed_by.value_or("-")));
  EXPECT_EQ(matrix, (std::vector<std::string>{"low>top divergence -", "top>low divergence -",
                                              "top>mid convergence layer:t>m"}));
}

}  // namespace rules_check_test
}  // namespace tarv_engine::check
