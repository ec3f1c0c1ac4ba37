// Attribute routes with controller prefixes, minimal-API routes under
// chained groups, and EF Core data entities with their tables.
#include <string>

#include "code-domain/src/naming/data_entity.h"
#include "parsers/code/csharp/src/parse.h"
#include "parsers/code/csharp/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_csharp::testing {
namespace routes_efcore_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kQname = "src::Api::Orders";
const SnippetParser parse_cs{parse_file, kQname, "src/Api/Orders.cs"};

const NodeId kModule = id_of(nk::MODULE, kQname);

std::vector<std::string> routes_of(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& e : r.fp.edges)
    if (e.category == ec::HANDLED_BY) out.push_back(r.qname(e.from) + " -> " + r.qname(e.to));
  return out;
}

TEST(CsharpRoutes, ControllerAttributeRoutes) {
  auto r = parse_cs(R"([Route("api/[controller]")]
public class OrdersController : ControllerBase {
  [HttpGet] public IActionResult List() => Ok();
  [HttpGet("{id}")] public IActionResult Get(int id) => Ok();
  [HttpPost("/v2/orders")] public IActionResult Create() => Ok();
  [HttpGet("~/health")] public IActionResult Health() => Ok();
  [Route("[action]")] public IActionResult Export() => Ok();
})");
  const std::string c = "src::Api::OrdersController";
  EXPECT_EQ(routes_of(r), (std::vector<std::string>{
                              "ANY /api/orders -> " + c, "GET /api/orders -> " + c + "::List",
                              "GET /api/orders/{id} -> " + c + "::Get", "POST /v2/orders -> " + c + "::Create",
                              "GET /health -> " + c + "::Health", "ANY /api/orders/export -> " + c + "::Export"}));
  const auto* route = r.node(nk::ROUTE, "GET /api/orders/{id}");
  ASSERT_NE(route, nullptr);
  ASSERT_EQ(route->cells.size(), 1u);
  EXPECT_EQ(r.cell(route, ct::ROUTE_METHOD), "GET");
  EXPECT_EQ(r.err, "[csharp-routes] composed 5 action routes under '/api/orders' in src/Api/Orders.cs\n");
}

TEST(CsharpRoutes, TokenAndPrefixTable) {
  struct Case {
    const char* src;
    std::vector<std::string> routes;
  } cases[] = {
      {"[Route(\"api/[controller]/[action]\")] class ReportsController { [HttpGet] void Daily() {} }",
       {"ANY /api/reports/", "GET /api/reports/daily"}},
      {"[Route(\"API/[Controller]\")] class UsersController { [HttpDelete(\"{id}\")] void D() {} }",
       {"ANY /API/users", "DELETE /API/users/{id}"}},
      {"[Route(\"api/[area]/[controller]\")] class ItemsController { [HttpPut] void P() {} }",
       {"ANY /api/[area]/items", "PUT /api/[area]/items"}},
      {"class Plain { [HttpGet(\"items\")] void A() {} [HttpGet] void B() {} [HttpGet(\"a\")][HttpGet(\"b\")] void C() {} }",
       {"GET /items", "GET /", "GET /a", "GET /b"}},
      // The application root written as on an action.
      {"[Route(\"~/api/[controller]\")] class ItemsController { [HttpGet(\"{id}\")] void A() {} }",
       {"ANY /api/items", "GET /api/items/{id}"}},
      {"[Route(\"~\")] class Root { [HttpGet(\"x\")] void A() {} }", {"ANY /~", "GET /~/x"}},
      {"[Route(\"\")] class Controller { [Route(\"x\")][HttpGet] void M() {} }", {"ANY /x", "GET /"}},
      // An action is named without its `Async` suffix, matched in that case only.
      {"[Route(\"api/[controller]\")] class ItemsController { [HttpGet(\"[action]\")] Task GetItemsAsync() {}"
       " [HttpGet(\"[action]\")] void SyncASYNC() {} [HttpPost(\"{action}/{id}\")] Task Async() {} }",
       {"ANY /api/items", "GET /api/items/getitems", "GET /api/items/syncasync", "POST /api/items//{id}"}},
  };
  for (const auto& c : cases) {
    auto r = parse_cs(c.src);
    std::vector<std::string> got = r.qnames(nk::ROUTE);
    EXPECT_EQ(got, c.routes) << c.src;
  }
  EXPECT_EQ(replace_route_token("a/{Controller}/[CONTROLLER]/[controllers]", "controller", "x"),
            "a/x/x/[controllers]");
  EXPECT_EQ(substitute_route_tokens("/[controller]/[action]", "Controller", "Run"), "//run");
}

// An attribute route path is at most 256 bytes: a type's template is
// repeated in each action's route and a token by a whole name each time.
TEST(CsharpRoutes, AttributeRoutePathsAreBounded) {
  const std::string a255(255, 'a'), a256(256, 'a'), name300(300, 'N');
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  } cases[] = {
      {"[Route(\"" + a255 + "\")] class A { [HttpGet] void M() {} }", {"ANY /" + a255, "GET /" + a255}},
      // The next template is tried.
      {"[Route(\"" + a256 + "\")][Route(\"api/[controller]\")] class XController { [HttpGet] void M() {} }",
       {"ANY /api/x", "GET /api/x"}},
      {"[Route(\"[controller]\")] class " + name300 + " { [HttpGet(\"x\")] void M() {} }", {"GET /x"}},
      {"class A { [HttpGet(\"[action]\")] void " + name300 + "() {} [HttpGet(\"[action]\")] void Run() {} }",
       {"GET /run"}},
      {"class A { [HttpGet(\"" + a256 + "\")] void M() {} [HttpGet(\"" + a255 + "\")] void N() {} }",
       {"GET /" + a255}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cs(c.src).qnames(nk::ROUTE), c.routes) << c.src.substr(0, 80);
  // Tokens written many times over a long name stop at the bound.
  std::string tokens;
  for (int i = 0; i < 20000; ++i) tokens += "[controller]";
  std::string methods;
  for (int i = 0; i < 2000; ++i) methods += "[HttpGet(\"" + tokens.substr(0, 120) + "\")] void M" + std::to_string(i) + "() {} ";
  auto r = parse_cs("[Route(\"" + tokens + "\")] class " + std::string(100000, 'C') + " { " + methods + "}");
  EXPECT_TRUE(r.qnames(nk::ROUTE).empty());
  EXPECT_EQ(r.lines("[csharp-routes]").size(), 0u);
  EXPECT_EQ(replace_route_token("[x][x][x]", "x", "abc", 5), "abcabc");  // one past the bound
}

TEST(CsharpRoutes, MinimalApis) {
  auto r = parse_cs(R"(var app = builder.Build();
app.MapGroup("/api").MapGroup("v1").MapGet("/ping", () => "pong");
app.MapGet("/users/{id}", GetUser);
app.MapPost("/users", UserHandlers.Create);
app.MapGet($"/v{n}/x", H);
var api = app.MapGroup("/grouped");
api.MapDelete("orders/{id}", (int id) => Results.Ok());
app.MapFallback("/x", F);
class Startup { void Configure(WebApplication app) { app.MapPut("/in-method", Update.Run().Go); } }
)");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"GET /api/v1/ping", "GET /users/{id}", "POST /users",
                                                             "DELETE /grouped/orders/{id}", "PUT /in-method"}));
  EXPECT_TRUE(r.has_edge(id_of(nk::ROUTE, "GET /api/v1/ping"), kModule, ec::HANDLED_BY));
  EXPECT_TRUE(r.has_edge(id_of(nk::ROUTE, "PUT /in-method"), id_of(nk::METHOD, "src::Api::Startup::Configure"),
                         ec::HANDLED_BY));
  EXPECT_EQ(r.refs_from(id_of(nk::ROUTE, "GET /users/{id}"), ec::HANDLED_BY),
            (std::vector<std::string>{"Bare(\"GetUser\")"}));
  EXPECT_EQ(r.refs_from(id_of(nk::ROUTE, "POST /users"), ec::HANDLED_BY),
            (std::vector<std::string>{R"(Attribute { base: "UserHandlers", name: "Create" })"}));
  EXPECT_EQ(r.lines("[csharp-minimal-api]"),
            (std::vector<std::string>{"[csharp-minimal-api] 5 top-level Map* routes in src/Api/Orders.cs"}));
}

// A group held in a variable prefixes the routes mapped on it, in the
// top-level statements after it or in the same method body.
TEST(CsharpRoutes, GroupVariablesTable) {
  const std::string long_group(300, 'g');
  struct Case {
    std::string src;
    std::vector<std::string> routes;
  } cases[] = {
      {"var api = app.MapGroup(\"/api\");\nvar v2 = api.MapGroup(\"v2\");\napi.MapGet(\"/items\", () => 1);\n"
       "v2.MapGet(\"ping\", H);\nv2.MapGroup(\"/admin\").MapPost(\"/x\", () => 1);\n",
       {"GET /api/items", "GET /api/v2/ping", "POST /api/v2/admin/x"}},
      {"class S { void A(WebApplication app) { var g = app.MapGroup(\"/orders\"); g.MapGet(\"{id}\", (int id) => id); }\n"
       "  void B(WebApplication app) { g.MapGet(\"/other\", () => 1); } }",
       {"GET /orders/{id}", "GET /other"}},
      // Conventions set on a group keep it.
      {"var todos = app.MapGroup(\"/todos\").WithTags(\"Todos\").RequireAuthorization();\n"
       "todos.WithOpenApi().MapGet(\"/{id}\", H).WithName(\"one\");\n"
       "app.MapGroup(\"/api\").AddEndpointFilter<F>().MapGroup(\"v1\").MapPut(\"/x\", () => 1);\n"
       "app.UseRouting().MapDelete(\"/plain\", () => 1);\n",
       {"GET /todos/{id}", "PUT /api/v1/x", "DELETE /plain"}},
      // A name given two groups, a group that is not a literal, and one past
      // the bound prefix nothing.
      {"var x = app.MapGroup(\"/a\");\nif (on) { var x = app.MapGroup(\"/b\"); }\nx.MapGet(\"/amb\", () => 1);\n"
       "var y = app.MapGroup(name);\ny.MapGet(\"/dyn\", () => 1);\n"
       "var z = app.MapGroup(\"/" + long_group + "\");\nz.MapGet(\"/long\", () => 1);\n",
       {"GET /amb", "GET /dyn", "GET /long"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cs(c.src).qnames(nk::ROUTE), c.routes) << c.src;
}

TEST(CsharpRoutes, RepeatedRoutesPushEachTime) {
  auto r = parse_cs("class A { [HttpGet(\"/x\")] void M() {} [HttpGet(\"/x\")] void N() {} }");
  EXPECT_EQ(r.count(nk::ROUTE, "GET /x"), 2u);
  EXPECT_EQ(routes_of(r), (std::vector<std::string>{"GET /x -> src::Api::A::M", "GET /x -> src::Api::A::N"}));
}

std::string table_of(const Parsed& r, std::string_view entity) {
  const auto* n = r.node(nk::DATA_ENTITY, std::string("data_entity:sql:") + std::string(entity));
  return n ? r.cell(n, ct::CODE) : "<no node>";
}

TEST(CsharpEfCore, TableChoiceTable) {
  const std::string ctx = "class ShopContext : DbContext { public DbSet<Order> Orders { get; set; } %s }\n";
  auto with = [&](const std::string& body, const std::string& after = "") {
    std::string s = ctx;
    s.replace(s.find("%s"), 2, body);
    return parse_cs(s + after);
  };
  auto plain = with("");
  EXPECT_EQ(table_of(plain, "Order"), R"({"orm":"efcore","table":"Orders"})");
  EXPECT_EQ(plain.err,
            "[orm-efcore] contexts=1 entities=1 table_cells=1 (to_table=0 table_attr=0 dbset_name=1 type_name=0) in "
            "src/Api/Orders.cs\n");
  EXPECT_TRUE(plain.has_edge(id_of(nk::CLASS, "src::Api::ShopContext"), id_of(nk::DATA_ENTITY, "data_entity:sql:Order"),
                             ec::ACCESSES_DATA));
  EXPECT_EQ(table_of(with("", "[Table(\"orders\")] public class Order {}"), "Order"),
            R"({"orm":"efcore","table":"orders"})");
  auto configured = with(
      "protected override void OnModelCreating(ModelBuilder modelBuilder) {"
      " modelBuilder.Entity<Order>().HasKey(o => o.Id).ToTable(\"tbl_orders\");"
      " modelBuilder.Entity<Invoice>(e => e.ToView(\"v_invoices\"));"
      " modelBuilder.Entity<Line>(b => { b.ToTable(\"lines\", \"sales\"); });"
      " modelBuilder.Entity<Audit>();"
      " modelBuilder.Entity<Empty>().ToTable(\"\");"
      " modelBuilder.Entity<Named>().ToTable(name); }",
      "[Table(\"orders\")] public class Order {}");
  EXPECT_EQ(table_of(configured, "Order"), R"({"orm":"efcore","table":"tbl_orders"})");
  EXPECT_EQ(table_of(configured, "Invoice"), R"({"orm":"efcore","table":"v_invoices"})");
  EXPECT_EQ(table_of(configured, "Line"), R"({"orm":"efcore","table":"lines"})");
  EXPECT_EQ(table_of(configured, "Audit"), R"({"orm":"efcore","table":"Audit"})");
  EXPECT_EQ(table_of(configured, "Empty"), R"({"orm":"efcore","table":"Empty"})");
  EXPECT_EQ(table_of(configured, "Named"), R"({"orm":"efcore","table":"Named"})");
  EXPECT_EQ(configured.lines("[orm-efcore]"),
            (std::vector<std::string>{"[orm-efcore] contexts=1 entities=6 table_cells=6 (to_table=3 table_attr=0 "
                                      "dbset_name=0 type_name=3) in src/Api/Orders.cs"}));
}

TEST(CsharpEfCore, ContextsAndPropertyShapes) {
  auto r = parse_cs(R"(namespace N {
class A : DbContext { public DbSet<Order>? Orders { get; set; } public IQueryable<Item> Items { get; } }
class B : IdentityDbContext<User> { public Microsoft.EntityFrameworkCore.DbSet<Order> Orders { get; set; } }
class C : DbContextOptions { public DbSet<Skip> Skips { get; set; } }
class D : DbContext;
})");
  EXPECT_EQ(r.qnames(nk::DATA_ENTITY), (std::vector<std::string>{"data_entity:sql:Order"}));
  NodeId order = id_of(nk::DATA_ENTITY, "data_entity:sql:Order");
  EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "N::A"), order, ec::ACCESSES_DATA));
  EXPECT_TRUE(r.has_edge(id_of(nk::CLASS, "N::B"), order, ec::ACCESSES_DATA));
  EXPECT_EQ(r.fp.nav.parents.at(order), id_of(nk::CLASS, "N::A"));
  EXPECT_EQ(r.lines("[orm-efcore]"),
            (std::vector<std::string>{"[orm-efcore] contexts=2 entities=1 table_cells=1 (to_table=0 table_attr=0 "
                                      "dbset_name=1 type_name=0) in src/Api/Orders.cs"}));
}

}  // namespace routes_efcore_test
}  // namespace tarv_parser_csharp::testing
