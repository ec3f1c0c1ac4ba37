// Annotation routes with class prefixes, type-level routes and routes
// registered by string in the file text.
#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace routes_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// "ROUTE qname -> handler" for every HANDLED_BY edge, in order.
std::vector<std::string> routes(const Parsed& p) { return p.edges(ec::HANDLED_BY); }

}  // namespace

TEST(JavaRoutes, AnnotationTable) {
  struct Row {
    const char* cls;     // class annotations
    const char* method;  // method annotations
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"", "@GetMapping", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping", {"GET /api"}},
      {"", "@GetMapping(\"\")", {"GET /"}},
      {"@RequestMapping(\"/api/\")", "@GetMapping(\"/\")", {"GET /api/"}},
      {"@RequestMapping(\"api\")", "@PostMapping(\"users\")", {"POST /api/users"}},
      {"@RequestMapping(\"/api/\")", "@PostMapping(\"/users\")", {"POST /api/users"}},
      // A listed verb narrows the mapping: one route per verb, each once; without a list any verb is served.
      {"", "@RequestMapping(value = \"/x\", method = RequestMethod.POST)", {"POST /x"}},
      {"@RequestMapping(\"/api\")",
       "@RequestMapping(value = \"/multi\", method = {RequestMethod.GET, RequestMethod.POST, RequestMethod.GET})",
       {"GET /api/multi", "POST /api/multi"}},
      {"", "@RequestMapping(path = \"/m\", method = {})", {"ANY /m"}},
      {"", "@GetMapping({\"/a\", \"/b\"})", {"GET /a"}},
      {"", "@GetMapping(value = {\"/a\", \"/b\"})", {"GET /a"}},
      {"", "@GetMapping(path = \"/p\", produces = \"text/plain\")", {"GET /p"}},
      // Media types are never paths.
      {"", "@GetMapping(produces = \"application/json\")", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping(produces = \"application/json\", consumes = \"a/b\")", {"GET /api"}},
      // Nor are request conditions or mapping names.
      {"@RequestMapping(\"/owners\")", "@PostMapping(params = \"action=delete\")", {"POST /owners"}},
      {"", "@GetMapping(headers = \"X-API-VERSION=1\")", {}},
      {"@RequestMapping(\"/api\")", "@RequestMapping(name = \"list\", method = RequestMethod.GET)", {"GET /api"}},
      {"", "@GetMapping(name = \"byId\", value = BASE + \"/x\")", {"GET /x"}},
      {"", "@GetMapping(Paths.USERS)", {}},
      {"@RequestMapping(\"/api\")", "@GetMapping(Paths.USERS)", {"GET /api"}},
      {"@Path(\"/shop\")", "@GET @Path(\"/items/{id}\")", {"GET /shop/items/{id}"}},
      {"@Path(\"/shop\")", "@GET", {"GET /shop"}},
      {"@Path(\"/shop\")", "@Path(\"/x\")", {"ANY /shop/x"}},
      {"", "@GET", {}},
      {"", "@GetMapping(\"/a\") @RequestMapping(\"/b\")", {"GET /a", "ANY /b"}},
      {"@Controller(\"/c\")", "@Get(uri = \"/x\")", {"GET /c/x"}},
  };
  for (const auto& r : rows) {
    std::string src = std::string(r.cls) + " class C { " + r.method + " void h() {} }";
    auto p = parse(src);
    std::vector<std::string> got;
    for (const auto& e : p.fp.edges)
      if (e.category == ec::HANDLED_BY && e.to == id_of(nk::METHOD, "a::b::C::h")) got.push_back(p.qname(e.from));
    EXPECT_EQ(got, r.want) << src;
  }
}

TEST(JavaRoutes, TypeLevelRoutesAndComposedLine) {
  auto p = parse(R"(@RestController @RequestMapping("/api")
class C {
  @GetMapping("/a") void a() {}
  @PostMapping("/b") void b() {}
}
@Path("/users") class U {}
class D { @GetMapping("/a") void x() {} })");
  EXPECT_THAT(routes(p), ElementsAre("GET /api/a -> a::b::C::a", "POST /api/b -> a::b::C::b", "ANY /api -> a::b::C",
                                     "ANY /users -> a::b::U", "GET /a -> a::b::D::x"));
  const auto* r = p.node(nk::ROUTE, "GET /api/a");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->confidence, tarv_core::Confidence::Strong);
  ASSERT_EQ(r->cells.size(), 1u);
  EXPECT_EQ(cell(r, ct::ROUTE_METHOD), "GET");
  EXPECT_THAT(p.lines("[java-routes]"), ElementsAre("[java-routes] composed 2 action routes under '/api' in src/Foo.java"));
}

// Every member's route carries the class prefix: under one longer than any
// real prefix the members record no routes, nor a client's methods calls.
TEST(JavaRoutes, PrefixesPastTheBoundGiveMembersNoRoutes) {
  const std::string longest = "/" + std::string(255, 'a'), over = "/" + std::string(256, 'a');
  auto p = parse("@RequestMapping(\"" + longest + "\") class A { @GetMapping(\"/x\") void x() {} }\n" +
                 "@RequestMapping(\"" + over + "\") class B { @GetMapping(\"/y\") void y() {} }\n" +
                 "@FeignClient(name = \"c\", path = \"" + over + "\") interface C { @GetMapping(\"/z\") void z(); }");
  EXPECT_THAT(routes(p), ElementsAre("GET " + longest + "/x -> a::b::A::x", "ANY " + longest + " -> a::b::A",
                                     "ANY " + over + " -> a::b::B"));
  EXPECT_THAT(p.nodes(nk::ENDPOINT), IsEmpty());
}

TEST(JavaRoutes, ClientInterfaceRoutesAreSuppressed) {
  auto p = parse(R"(@FeignClient(name = "users")
interface Users { @GetMapping("/x") User get(); @RequestMapping("/y") void y(); })");
  EXPECT_THAT(p.nodes(nk::ROUTE), IsEmpty());
  EXPECT_THAT(p.lines("[java-http] declarative"),
              ElementsAre("[java-http] declarative feign=2 exchange=0 microprofile=0 retrofit=0 routes_suppressed=2 "
                          "path=src/Foo.java"));
}

// A Micronaut client's mappings name the routes of the service it calls, so
// it declares none; an interface or a class whose @Client is not Micronaut's
// keeps its routes.
TEST(JavaRoutes, MicronautClientDeclaresNoRoutes) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {R"(import io.micronaut.http.client.annotation.*;
@Client("users-service") interface Users { @Get("/users/{id}") User get(String id); @Post("/users") User add(); })",
       {}},
      {R"(@io.micronaut.http.client.annotation.Client(id = "users", path = "/api")
@Get("/all") interface Users { @Get("/users") List<User> all(); })",
       {}},
      {R"(import com.acme.Client;
@Client interface Users { @Get("/users") List<User> all(); })",
       {"GET /users -> a::b::Users::all"}},
      {R"(import io.micronaut.http.client.annotation.Client;
@Controller("/users") class Users { @Get("/me") User me() { return null; } })",
       {"GET /users/me -> a::b::Users::me", "ANY /users -> a::b::Users"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    EXPECT_EQ(routes(p), r.want) << r.src;
    EXPECT_THAT(p.nodes(nk::ENDPOINT), IsEmpty()) << r.src;
  }
}

TEST(JavaRoutes, TextScans) {
  auto p = parse(R"(class R {
  void a() {
    get("/health") { }
    target("/x") { }
    app.get("/ping", handler);
    app.get("/pong");
    route().GET("/a", handler);
    route().GET("a", handler);
    other.GET("/a", h2);
    // app.post("/old", h);
  }
})");
  EXPECT_THAT(p.nodes(nk::ROUTE), ElementsAre("ROUTE GET /health", "ROUTE GET /a", "ROUTE GET /ping", "ROUTE POST /old"));
  const auto* r = p.node(nk::ROUTE, "GET /health");
  EXPECT_EQ(r->confidence, tarv_core::Confidence::Medium);
  EXPECT_THAT(p.edges(ec::HANDLED_BY), IsEmpty());
  // One key per scan: the same route found by two scans is two records.
  auto q = parse("void f() { x.get(\"/p\", h); get(\"/p\") {} }");
  EXPECT_EQ(q.count(nk::ROUTE, "GET /p"), 2u);
}

}  // namespace routes_test
