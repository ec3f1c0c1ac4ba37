// Role overlay folding and reading roles back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build.h"
#include "graph/src/roles.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace roles_test {

using ::testing::ElementsAre;

tarv_core::Cell role(std::string json) { return {ct::ROLE, tarv_core::CellPayload::json(std::move(json))}; }
tarv_core::Cell code(std::string text) { return {ct::CODE, tarv_core::CellPayload::text(std::move(text))}; }

TEST(Roles, RolesIn) {
  EXPECT_THAT(roles::roles_in(true, nk::COMPONENT, {}), ElementsAre(nk::COMPONENT));
  EXPECT_TRUE(roles::roles_in(false, nk::COMPONENT, {}).empty());
  std::vector<tarv_core::Cell> cells{role(R"({"roles":["component", "SERVICE", 5]})"),
                                     role(R"({ "roles" : [ "CLASS" , "SERVICE" ]})"),
                                     {ct::ROLE, tarv_core::CellPayload::bytes(R"({"roles":["HOOK"]})")},
                                     role(R"({"roles":["PIPE")")};
  EXPECT_THAT(roles::roles_in(true, nk::CLASS, cells), ElementsAre(nk::CLASS, nk::SERVICE));
  EXPECT_EQ(roles::role_cell({nk::SERVICE, nk::COMPONENT, nk::SERVICE, 999}).payload.data,
            R"({"roles":["COMPONENT","SERVICE"]})");
}

TEST(Roles, FoldIntoTheBestDeclaration) {
  FileBuilder f("ui/Button.ts");
  NodeId m = f.module("ui::Button", "Button");
  // Same qname: a FUNCTION, then a CLASS (the class ranks first), then the overlays.
  NodeId fn = f.node(nk::FUNCTION, "ui::Button::Button", "Button", m);
  NodeId cls = f.node(nk::CLASS, "ui::Button::Button", "Button", m, {role(R"({"roles":["SERVICE"]})"), code("a"),
                                                                       role(R"({"roles":["GUARD"]})")});
  NodeId comp = f.node(nk::COMPONENT, "ui::Button::Button", "Button", m, {code("a"), code("b")});
  NodeId dir = f.node(nk::DIRECTIVE, "ui::Button::Button", "Button", m, {code("b")});
  NodeId lone = f.node(nk::HOOK, "ui::useThing", "useThing", m);
  NodeId route = f.node(nk::ROUTE, "ui::useRoute", "r", m);
  NodeId hook_on_route = f.node(nk::HOOK, "ui::useRoute", "useRoute", m);
  NodeId kid = f.node(nk::FUNCTION, "ui::Button::Button::render", "render", comp);
  NodeId caller = f.node(nk::FUNCTION, "ui::caller", "caller", m);
  f.edge(caller, comp, ec::CALLS);
  f.edge(caller, cls, ec::CALLS);   // the moved edge duplicates it
  f.edge(comp, cls, ec::USES);      // becomes a self-loop
  f.edge(m, comp, ec::CONTAINS);    // m DEFINES cls already
  f.edge(m, cls, ec::DEFINES);
  f.edge(dir, caller, ec::CALLS);
  f.call(comp, tarv_code_domain::CallQualifier::Bare{"x"});
  (void)fn;
  (void)route;
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  ::testing::internal::CaptureStderr();
  auto merged = build::merge_parses(kRepo, std::move(parses));
  std::string err = ::testing::internal::GetCapturedStderr();
  const auto& g = merged.graph;
  EXPECT_EQ(err,
            "[roles] folded 2 overlays into declarations (COMPONENT=1 HOOK=0 SERVICE=0 DIRECTIVE=1 PIPE=0 GUARD=0 "
            "COMPOSABLE=0) standalone=2\n");
  for (const auto& n : g.nodes) {
    EXPECT_NE(n.id, comp);
    EXPECT_NE(n.id, dir);
  }
  EXPECT_FALSE(g.nav.node_kinds.contains(comp));
  const tarv_core::Node* c = nullptr;
  for (const auto& n : g.nodes)
    if (n.id == cls) c = &n;
  ASSERT_TRUE(c);
  // One ROLE cell (kinds by id) where the first stood, the class's own cells, then each new distinct overlay cell once.
  ASSERT_EQ(c->cells.size(), 4u);
  EXPECT_EQ(c->cells[1].payload.data, R"({"roles":["COMPONENT","SERVICE","DIRECTIVE","GUARD"]})");
  EXPECT_EQ(c->cells[2], code("a"));
  EXPECT_EQ(c->cells[3], code("b"));
  std::vector<std::string> lines;
  for (const auto& e : g.edges) lines.push_back(name_of(g, e.from) + " -> " + name_of(g, e.to));
  EXPECT_THAT(lines, ElementsAre("ui::caller -> ui::Button::Button", "ui::Button -> ui::Button::Button",
                                 "ui::Button::Button -> ui::caller"));
  EXPECT_EQ(g.nav.parents.at(kid), cls);
  EXPECT_THAT(g.nav.children.at(cls), ElementsAre(kid));
  EXPECT_EQ(merged.calls[0].from, cls);
  EXPECT_TRUE(g.nav.node_kinds.contains(lone));
  EXPECT_TRUE(g.nav.node_kinds.contains(hook_on_route));
}

TEST(Roles, NothingToFoldChangesNothing) {
  FileBuilder f("a.ts");
  NodeId m = f.module("a", "a");
  f.child(nk::CLASS, m, "A");
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  ::testing::internal::CaptureStderr();
  auto merged = build::merge_parses(kRepo, std::move(parses));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(merged.graph.nodes.size(), 2u);
}

}  // namespace roles_test
}  // namespace tarv_graph::testing
