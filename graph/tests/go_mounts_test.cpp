// Router mount prefixes of Go routes: end to end through the parser and the
// Go build, and on hand-made graphs for the limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/naming/endpoint.h"
#include "graph/src/lookups.h"
#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_mounts_test {

using tarv_code_domain::Mount;
using tarv_code_domain::NavFact;
using ::testing::ElementsAre;

// Route qnames in node order, and "route -> handler" HANDLED_BY edges.
std::vector<std::string> routes(const types::RepoGraph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes)
    if (auto k = g.nav.node_kinds.find(n.id); k != g.nav.node_kinds.end() && k->second == nk::ROUTE)
      out.push_back(name_of(g, n.id));
  return out;
}

std::vector<std::string> handlers(const types::RepoGraph& g) {
  std::vector<std::string> out;
  for (const auto* e : edges_of(g, ec::HANDLED_BY)) out.push_back(name_of(g, e->from) + " -> " + name_of(g, e->to));
  return out;
}

const char* kRegister = R"(
import "github.com/gin-gonic/gin"
func Register(g *gin.RouterGroup) {
	g.GET("/users", list)
	g.POST("", create)
	Admin(g.Group("/admin"))
}
func Admin(a *gin.RouterGroup) {
	a.DELETE("/x", list)
}
func Orphan(o *gin.RouterGroup) {
	o.GET("/lost", list)
}
func list(c *gin.Context) {}
func create(c *gin.Context) {}
)";

TEST(GoMounts, PrefixThroughParameters) {
  auto [g, report] = build_go_files({
      {"api/routes.go", pkg_line("api/routes.go", kRegister)},
      {"api/setup.go", pkg_line("api/setup.go", R"(
import "github.com/gin-gonic/gin"
func Setup() {
	r := gin.Default()
	api := r.Group("/api")
	Register(api)
}
)")},
  });
  EXPECT_THAT(routes(g), ElementsAre("GET /api/users", "POST /api/", "DELETE /api/admin/x", "GET /lost"));
  EXPECT_THAT(handlers(g), ElementsAre("GET /api/users -> api::routes::list", "POST /api/ -> api::routes::create",
                                       "DELETE /api/admin/x -> api::routes::list", "GET /lost -> api::routes::list"));
  const auto& m = report.mounts;
  EXPECT_EQ(m.provisional, 4u);
  EXPECT_EQ(m.mounted, 3u);
  EXPECT_EQ(m.unmounted, 1u);
  EXPECT_EQ(m.extra_mounts, 0u);
  EXPECT_EQ(m.mount_args, 2u);
  EXPECT_EQ(m.unbound_args, 0u);
}

TEST(GoMounts, TwoCallersGiveTwoRoutes) {
  auto [g, report] = build_go_files({
      {"api/routes.go", pkg_line("api/routes.go", kRegister)},
      {"api/setup.go", pkg_line("api/setup.go", R"(
import "github.com/gin-gonic/gin"
func Public(r *gin.Engine) {
	Register(r.Group("/public"))
}
func Internal(r *gin.Engine) {
	Register(r.Group("/internal"))
}
)")},
  });
  // The route keeps its node under the smaller path; the other path is a
  // new node with copies of its edges and its own handler reference.
  EXPECT_THAT(routes(g), ElementsAre("GET /internal/users", "POST /internal/", "DELETE /internal/admin/x",
                                     "GET /lost", "GET /public/users", "POST /public/", "DELETE /public/admin/x"));
  EXPECT_THAT(handlers(g), ::testing::Contains("GET /public/users -> api::routes::list"));
  EXPECT_THAT(handlers(g), ::testing::Contains("GET /internal/users -> api::routes::list"));
  EXPECT_EQ(report.mounts.extra_mounts, 3u);
  EXPECT_EQ(report.mounts.mounted, 3u);
  // The original id now names the /internal route.
  auto route_id = NodeId::from_parts("code", kRepo, nk::ROUTE, "GET /internal/users");
  EXPECT_EQ(g.nav.node_names.at(route_id), "GET /internal/users");
}

// A graph made by hand: functions, calls with their lines, facts and routes.
struct MountGraph {
  types::RepoGraph g;
  MountGraph() { g.repo = kRepo; }
  NodeId add(tarv_core::NodeKindId kind, const std::string& qname, const std::string& name) {
    NodeId id = id_of(kind, qname);
    g.nodes.push_back({id, kRepo, tarv_core::Confidence::Strong, {position_cell("f.go")}});
    g.nav.record(id, name, qname, kind, std::nullopt);
    return id;
  }
  NodeId fn(const std::string& name) { return add(nk::FUNCTION, "p::" + name, name); }
  NodeId route(const std::string& verb, const Mount& m, const std::string& path) {
    auto q = tarv_code_domain::endpoint::mount_route_qname(verb, m, path);
    return add(nk::ROUTE, q, q);
  }
  void call(NodeId from, NodeId to, uint32_t line) {
    auto ev = calls::graph_evidence("graph:calls", "module_symbol");
    ev.line = line;
    g.edges.push_back({from, to, ec::CALLS, tarv_core::Confidence::Strong, {ev.to_cell()}});
  }
  void arg(NodeId from, uint32_t line, const std::string& callee, Mount m) {
    g.nav.record_fact(from, NavFact::MountArg{line, callee, 0, std::move(m)});
  }
};

Mount param(const std::string& fn, const std::string& suffix = "") { return Mount::Param{"p::" + fn, 0, suffix}; }
Mount literal(const std::string& prefix) { return Mount::Literal{prefix}; }

TEST(GoMounts, AmbiguousCallIsUnbound) {
  MountGraph m;
  NodeId caller = m.fn("Setup"), f1 = m.fn("Register");
  NodeId f2 = m.add(nk::FUNCTION, "q::Register", "Register");
  m.route("GET", param("Register"), "/x");
  m.call(caller, f1, 4);
  m.call(caller, f2, 4);
  m.arg(caller, 4, "Register", literal("/api"));
  std::vector<tarv_code_domain::UnresolvedRef> refs;
  auto stats = go_mounts::bind(m.g, refs);
  EXPECT_EQ(stats.unbound_args, 1u);
  EXPECT_EQ(stats.unmounted, 1u);
  EXPECT_THAT(routes(m.g), ElementsAre("GET /x"));
}

TEST(GoMounts, SelfRecursionIsCapped) {
  struct Case {
    std::vector<std::string> suffixes;
    size_t paths;
  };
  // One suffix: one new prefix per round, still growing after the last
  // round. Two suffixes: the set doubles and stops at the limit.
  for (const Case& c : {Case{{"/x"}, 17}, Case{{"/x", "/y"}, 32}}) {
    MountGraph m;
    NodeId caller = m.fn("Setup"), f = m.fn("Walk");
    m.route("GET", param("Walk"), "/leaf");
    m.call(caller, f, 1);
    m.arg(caller, 1, "Walk", literal("/api"));
    uint32_t line = 10;
    for (const auto& s : c.suffixes) {
      m.call(f, f, line);
      m.arg(f, line, "Walk", param("Walk", s));
      ++line;
    }
    std::vector<tarv_code_domain::UnresolvedRef> refs;
    auto stats = go_mounts::bind(m.g, refs);
    EXPECT_EQ(stats.capped, 1u) << c.suffixes.size();
    EXPECT_EQ(routes(m.g).size(), c.paths) << c.suffixes.size();
    EXPECT_EQ(stats.extra_mounts, c.paths - 1);
  }
}

TEST(GoMounts, FieldMountsAndMergedRoutes) {
  MountGraph m;
  NodeId holder = m.fn("Init");
  m.g.nav.record_fact(holder, NavFact::FieldMount{"Server", "api", literal("/v1")});
  NodeId r1 = m.route("GET", Mount::Field{"Server", "api", ""}, "/a");
  // The same full path, written as the marker form never does it.
  std::string q2 = "GET <mount:field:Server.api>a";
  NodeId r2 = m.add(nk::ROUTE, q2, q2);
  m.g.nodes[1].cells.push_back(position_cell("one.go"));
  std::vector<tarv_code_domain::UnresolvedRef> refs = {
      {r2, holder, CallQualifier::Bare{"h"}, ec::HANDLED_BY, 3}};
  auto stats = go_mounts::bind(m.g, refs);
  EXPECT_EQ(stats.field_mounts, 1u);
  EXPECT_EQ(stats.mounted, 2u);
  EXPECT_THAT(routes(m.g), ElementsAre("GET /v1/a"));
  (void)r1;
  NodeId merged = NodeId::from_parts("code", kRepo, nk::ROUTE, "GET /v1/a");
  EXPECT_EQ(m.g.nodes[1].id, merged);
  EXPECT_EQ(m.g.nodes[1].cells.size(), 3u);  // the later route's cell appended
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].from, merged);
}

TEST(GoMounts, NoMarkedRoutesChangesNothing) {
  MountGraph m;
  NodeId caller = m.fn("Setup");
  m.arg(caller, 1, "Register", literal("/api"));
  m.g.nav.record_fact(caller, NavFact::FieldMount{"S", "f", literal("/v1")});
  auto before = m.g;
  std::vector<tarv_code_domain::UnresolvedRef> refs;
  auto stats = go_mounts::bind(m.g, refs);
  EXPECT_EQ(stats.mount_args + stats.field_mounts + stats.provisional, 0u);
  EXPECT_EQ(m.g, before);
}

}  // namespace go_mounts_test
}  // namespace tarv_graph::testing
