// Role overlay folding and reading roles back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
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
  EXPECT_EQ(roles::role_cell({nk::SERVICE, nk::COMPONENT, nk::SERVICE, 999}).payload.str(),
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
  EXPECT_EQ(c->cells[1].payload.str(), R"({"roles":["COMPONENT","SERVICE","DIRECTIVE","GUARD"]})");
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


// A repository large enough for the fold's node and edge scans to run in
// several chunks on the pool folds as on one thread: the same declarations
// win (a lower rank in a later file, the earlier file among equal ranks), and
// the same edges, sites and report come out.
TEST(Roles, PooledFoldMatchesOneThread) {
  constexpr int kFiles = 1600, kShared = 400;
  auto parses = [] {
    std::vector<FileParse> out;
    for (int i = 0; i < kFiles; ++i) {
      FileBuilder f(fmt::format("p{}/f.ts", i));
      NodeId m = f.module(fmt::format("p{}::f", i), "f");
      // Each shared qname is declared in four files, a quarter of the
      // repository apart: a FUNCTION of its own id in each, for every other
      // qname a STRUCT in the third, and an overlay of its own id in each.
      const std::string shared = fmt::format("shared::S{}", i % kShared);
      auto own = [&](NodeId id, tarv_core::NodeKindId kind, std::vector<tarv_core::Cell> cells) {
        f.parse().nodes.push_back({id, kRepo, tarv_core::Confidence::Strong, std::move(cells)});
        f.nav().record(id, "S", shared, kind, m);
        return id;
      };
      NodeId decl = own(NodeId{1000000u + static_cast<uint64_t>(i)}, nk::FUNCTION, {});
      if (i / kShared == 2 && i % 2 == 0) f.node(nk::STRUCT, shared, "S", m);
      NodeId overlay = own(NodeId{2000000u + static_cast<uint64_t>(i)}, i % 2 ? nk::SERVICE : nk::COMPONENT,
                           {code(fmt::format("c{}", i % 5))});
      NodeId lone = f.node(nk::HOOK, fmt::format("p{}::use", i), "use", m);
      for (int k = 0; k < 12; ++k) {
        NodeId fn = f.child(nk::FUNCTION, m, fmt::format("g{}", k));
        f.edge(fn, overlay, ec::CALLS);
        f.edge(fn, decl, ec::CALLS);
        f.edge(m, fn, ec::DEFINES);
      }
      f.edge(m, overlay, ec::CONTAINS);
      f.edge(m, decl, ec::DEFINES);
      f.edge(overlay, decl, ec::USES);
      f.edge(lone, overlay, ec::USES);
      f.call(overlay, tarv_code_domain::CallQualifier::Bare{"x"});
      f.ref(overlay, tarv_code_domain::CallQualifier::Bare{"y"}, ec::USES);
      out.push_back(f.take());
    }
    return out;
  };
  auto fold = [&](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    ::testing::internal::CaptureStderr();
    auto merged = build::merge_parses(kRepo, parses());
    return std::make_pair(std::move(merged), ::testing::internal::GetCapturedStderr());
  };
  auto [serial, serial_err] = fold(true);
  auto [pooled, pooled_err] = fold(false);
  ASSERT_GT(serial.graph.nodes.size(), 16384u);
  ASSERT_GT(serial.graph.edges.size(), 2 * 16384u);
  EXPECT_EQ(pooled_err, serial_err);
  EXPECT_TRUE(pooled.graph == serial.graph);
  ASSERT_EQ(pooled.calls.size(), serial.calls.size());
  for (size_t i = 0; i < serial.calls.size(); ++i) EXPECT_EQ(pooled.calls[i].from, serial.calls[i].from);
  ASSERT_EQ(pooled.refs.size(), serial.refs.size());
  for (size_t i = 0; i < serial.refs.size(); ++i) {
    EXPECT_EQ(pooled.refs[i].from, serial.refs[i].from);
    EXPECT_EQ(pooled.refs[i].from_module, serial.refs[i].from_module);
  }
  // The folds themselves: where the third quarter declares a STRUCT, it
  // takes every overlay of its qname; elsewhere the first file's FUNCTION
  // does, over the later files' (the last quarter's in another chunk).
  const auto& g = serial.graph;
  EXPECT_FALSE(g.nav.node_kinds.contains(NodeId{2000000u}));
  EXPECT_EQ(serial.calls[0].from, id_of(nk::STRUCT, "shared::S0"));
  EXPECT_EQ(serial.calls[3 * kShared].from, id_of(nk::STRUCT, "shared::S0"));
  EXPECT_EQ(serial.calls[1].from, NodeId{1000001u});
  EXPECT_EQ(serial.calls[3 * kShared + 1].from, NodeId{1000001u});
}

}  // namespace roles_test
}  // namespace tarv_graph::testing
