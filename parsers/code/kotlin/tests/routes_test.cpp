// Ktor routing DSL routes and routes registered by string.
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace routes_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KotlinRoutes, KtorTable) {
  struct Row {
    const char* body;  // inside fun Application.module() { ... }
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"routing {\n get(\"/health\") {\n call.respondText(\"ok\")\n }\n }", {"GET /health"}},
      {"routing {\n route(\"/api\") {\n get(\"/users\") { }\n route(\"/admin\") {\n post { }\n }\n }\n }",
       {"GET /api/users", "POST /api/admin"}},
      {"route(\"api\") {\n get { }\n }", {"GET /api"}},
      {"route(\"/api/\") {\n get(\"/x\") { }\n }", {"GET /api/x"}},
      {"route(\"/api\") {\n get(\"\") { }\n }", {"GET /api"}},
      {"get { }", {}},
      {"get(\"users\") { }", {}},
      {"get(\"/users\") { }", {"GET /users"}},
      {"get(\"/x/{id}\") { }", {"GET /x/{id}"}},
      {"get(\"/x/$id\") { }", {"GET /x/$id"}},
      {"get(\"\"\"/raw\"\"\") { }", {}},
      {"route(\"/x\", HttpMethod.Get) {\n handle { }\n }", {}},
  };
  for (const auto& r : rows) {
    auto p = parse(std::string("fun Application.module() {\n") + r.body + "\n}\n");
    std::vector<std::string> got;
    for (const auto& e : p.fp.edges)
      if (e.category == ec::HANDLED_BY) {
        EXPECT_EQ(e.to, id_of(nk::FUNCTION, "p::File::module"));
        got.push_back(p.qname(e.from));
      }
    EXPECT_EQ(got, r.want) << r.body;
  }
}

// Blocks nested without bound would each hold a longer prefix: nothing is
// recorded under a prefix past the longest path a route keeps, while the
// routes beside that block are.
TEST(KotlinRoutes, PrefixesPastTheBoundRecordNothing) {
  const std::string a = "/" + std::string(200, 'a'), b = "/" + std::string(100, 'b');
  auto p = parse("fun Application.module() {\n routing {\n route(\"" + a + "\") {\n get(\"/x\") { }\n route(\"" + b +
                 "\") {\n get(\"/y\") { }\n route(\"/z\") {\n get { }\n }\n }\n get(\"/w\") { }\n }\n get(\"" + b +
                 b + "\") { }\n get(\"" + a + a + "\") { }\n }\n}\n");
  std::vector<std::string> got;
  for (const auto& e : p.fp.edges)
    if (e.category == ec::HANDLED_BY) got.push_back(p.qname(e.from));
  EXPECT_THAT(got, ElementsAre("GET " + a + "/x", "GET " + a + "/w", "GET " + b + b));
}

TEST(KotlinRoutes, NodesEdgesAndCounters) {
  trace_lines({});
  auto p = parse(R"(fun Application.module() {
  routing {
    get("/health") {
      call.respondText("ok")
    }
    get("/health") { }
  }
}
fun Application.other() {
  routing {
    get("/health") { }
  }
}
val r = routing {
  get("/top") { }
}
)");
  EXPECT_EQ(p.count(nk::ROUTE, "GET /health"), 1u);
  const auto* n = p.node(nk::ROUTE, "GET /health");
  EXPECT_EQ(n->confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(n->cells.size(), 2u);
  EXPECT_EQ(cell(n, ct::ROUTE_METHOD), "GET");
  EXPECT_EQ(cell(n, ct::POSITION), R"({"file":"src/File.kt","start_line":2,"end_line":4})");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("GET /health -> p::File::module", "GET /health -> p::File::other",
                                                   "GET /top -> p::File"));
  EXPECT_EQ(trace_lines({})[4], "[kotlin/ktor] ast routes=2 handled_by=3 (text_scan_would_find=2) repo=r");
}

TEST(KotlinRoutes, SpringRouteWinsTheNode) {
  auto p = parse(R"(@RestController
class C {
  @GetMapping("/a")
  fun a() {
    routing {
      get("/a") { }
    }
  }
}
)");
  EXPECT_EQ(p.count(nk::ROUTE, "GET /a"), 1u);
  EXPECT_EQ(p.node(nk::ROUTE, "GET /a")->confidence, tarv_core::Confidence::Strong);
  std::vector<tarv_core::Confidence> confs;
  for (const auto& e : p.fp.edges)
    if (e.category == ec::HANDLED_BY) confs.push_back(e.confidence);
  EXPECT_THAT(confs, ElementsAre(tarv_core::Confidence::Strong, tarv_core::Confidence::Medium));
}

TEST(KotlinRoutes, TextScans) {
  auto p = parse(R"(fun main() {
  app.get("/ping", handler)
  app.get("/pong") { ctx -> }
  router.GET("/a", h)
  router.GET("a", h)
  // app.post("/old", h)
  target.get("/x") { }
}
)");
  EXPECT_THAT(p.nodes(nk::ROUTE), ElementsAre("ROUTE GET /a", "ROUTE GET /ping", "ROUTE POST /old"));
  EXPECT_THAT(p.edges(ec::HANDLED_BY), IsEmpty());
  EXPECT_EQ(p.node(nk::ROUTE, "GET /ping")->cells.size(), 1u);
  trace_lines({});
  parse("fun f() {\n  target.get(\"/x\") { }\n}\n");
  EXPECT_EQ(trace_lines({})[4], "[kotlin/ktor] ast routes=0 handled_by=0 (text_scan_would_find=0) repo=r");
}

}  // namespace routes_test
