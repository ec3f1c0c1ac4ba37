// Routes (attributes, builder calls, anchored routers) and HTTP client
// endpoints.
#include <gtest/gtest.h>

#include "parsers/code/rust/src/steps.h"
#include "parsers/code/rust/tests/rust_fixture.h"

namespace rust_test {
namespace routes_clients_test {

// "KIND qname conf" of the ROUTE nodes, in list order.
std::vector<std::string> routes(const Parsed& p) {
  std::vector<std::string> out;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ROUTE)
      out.push_back(p.qname(n.id) + (n.confidence == tarv_core::Confidence::Strong ? " strong" : " medium") + " " +
                    p.cell(&n, ct::ROUTE_METHOD));
  return out;
}

TEST(RustRoutes, BuilderAndAnchorScans) {
  struct Case {
    const char* src;
    std::vector<std::string> routes;
    std::vector<std::string> handlers;
  } cases[] = {
      {R"(Router::new().route("/users", get(list_users).post(handlers::create_user)))",
       {"GET /users medium GET", "POST /users medium POST"},
       {R"(Bare("list_users")@0)", R"(Attribute { base: "handlers", name: "create_user" }@0)"}},
      {"r.route(\"/a\", get(x));\nr.route(\"/a\", get(y));", {"GET /a medium GET"}, {R"(Bare("x")@0)"}},
      {R"(r.route("/ping", get(|| async { "pong" })))", {"GET /ping medium GET"}, {}},
      {R"(r.route(USERS_PATH, get(list)); f("/other"))", {}, {}},
      // A call without a literal path does not hide the next call's path.
      {"r.route(HEALTH, get(health))\n .route(\"/users\", get(list_users))",
       {"GET /users medium GET"},
       {R"(Bare("list_users")@1)"}},
      {R"(Route::new().at(INDEX, get(index)).at("/items", post(create)))", {"POST /items medium POST"}, {}},
      {R"(r.route(A, get(a)).route(B, put(b)).route("/c", get(c)).route(D, get(d)).route("/e", post(e)))",
       {"GET /c medium GET", "POST /e medium POST"},
       {R"(Bare("c")@0)", R"(Bare("e")@0)"}},
      {R"(r.route("/x", forget(h)))", {}, {}},
      {R"(Route::new().at("/users/:id", get(show).delete(remove)))",
       {"GET /users/:id medium GET", "DELETE /users/:id medium DELETE"},
       {}},
      {R"(Route::new().at("users", get(show)))", {}, {}},
      {R"(Router::with_path("/api").get(list))", {"GET /api medium GET"}, {}},
      // A call left open does not hide the calls inside it that close.
      {R"(r.route("/a", get(a) .route("/b", get(b)))", {"GET /b medium GET"}, {R"(Bare("b")@0)"}},
      {R"(r.route("/a", get(a) .route("/b", get(b))", {}, {}},
      {R"(Route::new().at("/a", get(a).at("/b", get(b)))", {"GET /b medium GET"}, {}},
      {R"(Route::new().at("/a", get(a).at("/b", get(b))", {}, {}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(c.src);
    EXPECT_EQ(routes(p), c.routes) << c.src;
    EXPECT_EQ(p.refs(ec::HANDLED_BY), c.handlers) << c.src;
  }
  // Many calls left open, then one that closes: only the last is a route.
  std::string open;
  for (int i = 0; i < 2000; ++i) open += "r.route(\"/a\", get(h) Router::with_path(\"/w\" ";
  Parsed many = parse(open + ".route(\"/z\", get(z)) Router::with_path(\"/y\").post(y)");
  EXPECT_EQ(routes(many), (std::vector<std::string>{"GET /z medium GET", "POST /y medium POST"}));
  // A verb call more than 256 bytes after the anchor call is not seen.
  std::string far = "Router::with_path(\"/api\")" + std::string(260, ' ') + ".get(list)";
  EXPECT_TRUE(routes(parse(far)).empty());
}

TEST(RustRoutes, NestedRoutersTakeTheirMountPath) {
  struct Case {
    const char* src;
    std::vector<std::string> routes;
  } cases[] = {
      {R"(Router::new().nest("/admin", Router::new().route("/reindex", post(reindex)).route("/", get(home))))",
       {"POST /admin/reindex medium POST", "GET /admin medium GET"}},
      {"fn admin() -> Router { Router::new().route(\"/users\", get(list)) }\n"
       "fn app() -> Router { Router::new().route(\"/health\", get(h)).nest(\"/admin\", admin()) }",
       {"GET /admin/users medium GET", "GET /health medium GET"}},
      // A router mounted twice answers under both paths; mounts compose.
      {"fn v() -> Router { Router::new().route(\"/x\", get(x)) }\n"
       "fn app() -> Router { Router::new().nest(\"/api\", Router::new().nest(\"/v1\", v())).nest(\"/v2\", v()) }",
       {"GET /api/v1/x medium GET", "GET /v2/x medium GET"}},
      {"fn app() -> Router {\n  let api = Router::new().route(\"/items\", get(items));\n"
       "  Router::new().route(\"/\", get(root)).nest(\"/api\", api)\n}",
       {"GET /api/items medium GET", "GET / medium GET"}},
      // A `let` of another function is not the router a parameter holds.
      {"fn a() { let api = Router::new().route(\"/x\", get(x)); }\n"
       "fn b(api: Router) -> Router { Router::new().nest(\"/api\", api) }",
       {"GET /x medium GET"}},
      // A router of another module, or a prefix that is no literal path,
      // leaves the routes as they are; a router that nests itself stops.
      {"fn app() -> Router { Router::new().nest(\"/u\", users::router()).nest(P, r()).route(\"/a\", get(a))"
       ".nest(&format!(\"/{}\", v), r()) }\n"
       "fn r() -> Router { Router::new().route(\"/r\", get(r)) }",
       {"GET /a medium GET", "GET /r medium GET"}},
      {"fn r() -> Router { Router::new().route(\"/r\", get(h)).nest(\"/again\", r()) }",
       {"GET /r medium GET"}},
  };
  for (const auto& c : cases) EXPECT_EQ(routes(parse(c.src)), c.routes) << c.src;
}

TEST(RustRoutes, VerbWindowEndsOnACharacterBoundary) {
  // The window ends 256 bytes after the parenthesis, inside the "é".
  std::string src = "Router::with_path(\"/api\")" + std::string(255, ' ') + "é.get(x)";
  Parsed p = parse(src);
  EXPECT_EQ(p.lines("[rust-routes]"),
            std::vector<std::string>{"[rust-routes] verb windows snapped to a char boundary: 1 in src/lib.rs"});
}

// The route of an attribute is handled by the function it decorates.
TEST(RustRoutes, AttributeRoutesAreHandledByTheFunction) {
  Parsed p = parse(R"(mod m {
#[post("/login")]
#[instrument]
async fn login() {}
#[get ("/x")]
fn spaced() {}
#[web::get("/y")]
fn prefixed() {}
}
)");
  EXPECT_EQ(routes(p), std::vector<std::string>{"POST /login strong POST"});
  EXPECT_EQ(p.edges(ec::HANDLED_BY), std::vector<std::string>{"HANDLED_BY POST /login -> src::lib::m::login"});
  // Each run of attributes decorates its own item; one not followed by a
  // function is handled by the scope.
  Parsed q = parse(R"(#[get("/a")]
// note
#[post("/a")]
fn first() {}
#[put("/b")]
fn second() {}
#[delete("/c")]
struct NotAFunction;
)");
  EXPECT_EQ(q.edges(ec::HANDLED_BY),
            (std::vector<std::string>{"HANDLED_BY GET /a -> src::lib::first", "HANDLED_BY POST /a -> src::lib::first",
                                      "HANDLED_BY PUT /b -> src::lib::second", "HANDLED_BY DELETE /c -> src::lib"}));
}

TEST(RustClients, Endpoints) {
  Parsed p = parse(R"(async fn f(client: Client, id: u32, url: &str) {
  reqwest::get("https://api.example.com/v1/items?x=1").await;
  client.post(format!("/api/users/{}?q={{x}}", id)).send();
  client.post(format!("{}/api/users/{}", base, id)).send();
  client.get(url).send();
  client.request(Method::PUT, "/items").send();
  client.request(method, "/items").send();
  client.get("/a\nb").send();
  reqwest::blocking::get("https://user:secret@h.example/p");
  client.get(&format!("http://{}/text", server.addr())).send();
  client.put(&&"/borrowed").send();
  client.get(&url).send();
}
)");
  // The walk takes later statements first. A template that starts with a
  // hole keeps it in front of the path; a plain variable is no URL, borrowed or not; a
  // borrowed literal or template is read as the URL itself; credentials
  // never reach the path.
  std::vector<std::string> got;
  for (const auto& n : p.fp.nodes)
    if (p.kind(n.id) == nk::ENDPOINT) got.push_back(p.qname(n.id) + " " + p.cell(&n, ct::ENDPOINT_HIT));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"(endpoint:PUT:/borrowed {"method":"PUT","path":"/borrowed","file":"src/lib.rs","line":11,"col":3,"confidence":"strong"})",
                     R"(endpoint:GET:/text {"method":"GET","path":"/text","file":"src/lib.rs","line":10,"col":3,"confidence":"medium"})",
                     R"(endpoint:GET:/p {"method":"GET","path":"/p","file":"src/lib.rs","line":9,"col":3,"confidence":"strong","host":"h.example"})",
                     R"(endpoint:GET:/a {"method":"GET","path":"/a","file":"src/lib.rs","line":8,"col":3,"confidence":"strong"})",
                     R"(endpoint:PUT:/items {"method":"PUT","path":"/items","file":"src/lib.rs","line":6,"col":3,"confidence":"strong"})",
                     R"(endpoint:POST:${…}/api/users/${…} {"method":"POST","path":"${…}/api/users/${…}","file":"src/lib.rs","line":4,"col":3,"confidence":"medium"})",
                     R"(endpoint:POST:/api/users/${…} {"method":"POST","path":"/api/users/${…}","file":"src/lib.rs","line":3,"col":3,"confidence":"medium"})",
                     R"(endpoint:GET:/v1/items {"method":"GET","path":"/v1/items","file":"src/lib.rs","line":2,"col":3,"confidence":"strong","host":"api.example.com"})"}));
  EXPECT_EQ(p.edges(ec::CALLS).size(), 8u);
  EXPECT_EQ(p.lines("[rust-http-client]"),
            std::vector<std::string>{"[rust-http-client] 8 endpoints in src/lib.rs"});
  EXPECT_EQ(tarv_parser_rust::expand_format_holes("{}/users/{id}?x={{y}}"), "${…}/users/${…}?x={y}");
  EXPECT_EQ(tarv_parser_rust::expand_format_holes("a}b{open"), "a}b${…}");
}

}  // namespace routes_clients_test
}  // namespace rust_test
