// Routes from the raw text and client endpoints from function bodies.
#include "parsers/code/scala/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_scala::testing {
namespace http_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_scala{parse_file, "app::svc::File", "app/svc/File.scala"};

TEST(ScalaRoutes, DirectivesAndPatternsTable) {
  const std::string long_path(257, 'a');
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  } cases[] = {
      {R"(val r = path("users") { get { complete("") } })", {"ANY /users"}},
      {R"(path( "users" ))", {"ANY /users"}},
      {R"(path("a" / "b"))", {"ANY /a"}},
      {R"(path(Segment) { id => x })", {}},
      {R"(path(""))", {}},
      {R"(path("a b"))", {}},
      {"path(\"" + long_path + "\")", {}},
      {"path(\"" + long_path.substr(1) + "\")", {"ANY /" + long_path.substr(1)}},
      {R"(path("users") ~ path("users"))", {"ANY /users"}},
      {R"(pathPrefix("api") { subpath("x") })", {"ANY /x"}},
      {R"(case GET -> Root / "users" / IntVar(id) => x)", {"GET /users/:id"}},
      {R"(case POST -> Root / "users" / name => x)", {"POST /users/:name"}},
      {R"(case GET -> Root => x)", {"GET /"}},
      {R"(case GET->Root / "x" => y)", {}},
      {R"(case DELETE -> Root / "a" / UUIDVar(x) / "b" => y)", {"DELETE /a/:id/b"}},
      {"case req @ PUT -> Root / \"items\" /\n  LongVar(n) => y", {"PUT /items/:id"}},
      {R"(path("users") ; case GET -> Root / "users" => x)", {"ANY /users", "GET /users"}},
      {"path(x) path(y \"a\") path(z\n\"b\") path(q; \"c\")", {"ANY /a"}},
      {R"(case GET -> Root / IntVar(a) / "x" ; case GET -> Root / LongVar(b) / "y")", {"GET /:id/x", "GET /:id/y"}},
  };
  for (const auto& c : cases) {
    auto r = parse_scala(c.src);
    EXPECT_EQ(r.qnames(nk::ROUTE), c.routes) << c.src;
  }
  auto r = parse_scala(R"(case GET -> Root / "x" => 1)");
  const auto* route = r.node(nk::ROUTE, "GET /x");
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->confidence, tarv_core::Confidence::Medium);
  EXPECT_EQ(cell_text(route, ct::ROUTE_METHOD), "GET");
  EXPECT_EQ(cell_text(route, ct::POSITION), "<none>");
  EXPECT_TRUE(r.fp.edges.empty());
}

// A long stretch holding many path( openings with no quote, and many typed
// extractors with no ")", is read once rather than once per opening.
TEST(ScalaRoutes, LongLinesWithoutTerminatorsReadOnce) {
  std::string directives = "// ", extractors = "// ";
  for (int i = 0; i < 100000; ++i) {
    directives += "path(x";
    extractors += "GET -> Root / IntVar(";
  }
  EXPECT_EQ(parse_scala(directives + "\npath(x \"end\")").qnames(nk::ROUTE), std::vector<std::string>{"ANY /end"});
  EXPECT_EQ(parse_scala(extractors).qnames(nk::ROUTE), std::vector<std::string>{"GET /:id"});
}

// "VERB path confidence" of each ENDPOINT node, in order.
std::vector<std::string> endpoints(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes)
    if (r.kind(n.id) == nk::ENDPOINT)
      out.push_back(std::string(r.fp.nav.node_names.at(n.id)) + (n.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(ScalaClients, CallShapesTable) {
  struct Case {
    const char* call;
    std::vector<std::string> want;
  } cases[] = {
      {R"(ws.url("/api/users").get())", {"GET /api/users strong"}},
      {R"(ws.url(s"/api/users/$id").delete())", {"DELETE /api/users/${…} medium"}},
      {R"(ws.url("/api/ping").execute())", {"GET /api/ping medium"}},
      {R"(ws.url("https://svc.local/api/x?q=1").addHttpHeaders(h).withRequestTimeout(t).post(b))", {"POST /api/x strong"}},
      {R"(basicRequest.post(uri"/orders/$id"))", {"POST /orders/${…} medium"}},
      {R"(basicRequest.get("/x"))", {}},
      {R"(HttpRequest(method = HttpMethods.PUT, uri = "/items"))", {"PUT /items strong"}},
      {R"(HttpRequest(uri = "/items"))", {"GET /items medium"}},
      {R"(HttpRequest(POST, "/items"))", {"POST /items strong"}},
      {R"(HttpRequest(uri = target))", {}},
      // A base the call does not know: the path after it.
      {R"(ws.url(s"$base/api/users").get())", {"GET ${…}/api/users medium"}},
      {R"(basicRequest.get(uri"$host/orders/$id"))", {"GET ${…}/orders/${…} medium"}},
      {R"(ws.url(s"$base").get())", {}},
      {R"(ws.url(base).get())", {}},
      {R"(ws.url("relative").get())", {}},
      {R"(xs.foreach(x => ws.url("/in/lambda").get()))", {"GET /in/lambda strong"}},
  };
  for (const auto& c : cases) {
    auto r = parse_scala(std::string("class Api { def call() = { ") + c.call + " } }");
    EXPECT_EQ(endpoints(r), c.want) << c.call;
    if (!c.want.empty()) {
      EXPECT_THAT(r.lines("[scala-http-client]"), ElementsAre("[scala-http-client] 1 endpoints in app/svc/File.scala"));
      EXPECT_EQ(r.fp.edges.back().from, id_of(nk::METHOD, "app::svc::Api::call")) << c.call;
    } else {
      EXPECT_THAT(r.lines("[scala-http-client]"), IsEmpty()) << c.call;
    }
  }
}

TEST(ScalaClients, OneNodePerEndpointAndOnlyRecordedBodies) {
  auto r = parse_scala("class Api {\n  def a() = {\n    ws.url(\"/x\").get()\n    ws.url(\"/x\").get()\n"
                       "    def local() = ws.url(\"/hidden\").get()\n  }\n}");
  EXPECT_THAT(endpoints(r), ElementsAre("GET /x strong"));
  NodeId a = id_of(nk::METHOD, "app::svc::Api::a");
  EXPECT_EQ(r.edge_count(a, id_of(nk::ENDPOINT, "endpoint:GET:/x"), ec::CALLS), 2u);
  EXPECT_THAT(r.lines("[scala-http-client]"), ElementsAre("[scala-http-client] 2 endpoints in app/svc/File.scala"));
  // The walk meets the later call first, so the hit cell describes it.
  const auto* node = r.node(nk::ENDPOINT, "endpoint:GET:/x");
  EXPECT_THAT(cell_text(node, ct::ENDPOINT_HIT), ::testing::HasSubstr(R"("line":4,"col":5)"));
}

}  // namespace http_test
}  // namespace tarv_parser_scala::testing
