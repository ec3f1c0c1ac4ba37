#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/route_method.h"
#include "parsers/code/extractors/src/ts_routes/ts_routes.h"

namespace tarv_code_extractors::ts_routes {
namespace ts_routes_test {

namespace ct = tarv_code_domain::cell_type;
using tarv_code_domain::CallQualifier;

const tarv_core::NodeId kModule(5);
const tarv_core::RepoId kRepo(9);

// One line per route: "GET /users lines=9,12 handler=list", and one per
// reference: "ref GET /users Bare(list) @9".
std::vector<std::string> render(const TsRouteNodes& r) {
  std::vector<std::string> out;
  for (const auto& n : r.nodes) {
    std::string line = std::string(r.nav.node_qnames.at(n.id)) + " lines=";
    std::string handler;
    for (const auto& c : n.cells) {
      if (c.cell_type == ct::POSITION) {
        auto at = c.payload.str().find("\"start_line\":") + 13;
        line += c.payload.str().substr(at, c.payload.str().find(',', at) - at) + ",";
      } else if (c.cell_type == ct::ROUTE_METHOD) {
        handler = tarv_code_domain::cells::read<tarv_code_domain::cells::RouteMethod>(c)->handler;
      }
    }
    line.pop_back();
    if (!handler.empty()) line += " handler=" + handler;
    out.push_back(line);
  }
  for (const auto& u : r.unresolved) {
    std::string route;
    for (const auto& n : r.nodes)
      if (n.id == u.from) route = r.nav.node_qnames.at(n.id);
    out.push_back("ref " + route + " " + tarv_code_domain::debug_text(u.qualifier) + " @" + std::to_string(u.line));
  }
  return out;
}

std::vector<std::string> routes_of(std::string_view src, std::string_view path = "server.ts") {
  return render(extract_ts_backend_routes(src, path, kModule, kRepo));
}

TEST(TsRoutesTest, CallScan) {
  struct Case {
    std::string src;
    std::vector<std::string> out;
  };
  const std::string p256 = "/" + std::string(255, 'a');
  const std::string p257 = "/" + std::string(256, 'a');
  const Case cases[] = {
      {"router.post('/items', controller.create)",
       {"POST /items lines=0 handler=controller.create", "ref POST /items Attribute { base: \"controller\", name: \"create\" } @0"}},
      {"router.post('/items', this.create)", {"POST /items lines=0"}},
      {"app.get('/a', h1)\napp.get('/a', h2)\napp.get('/a', h1)",
       {"GET /a lines=0,1,2 handler=h1", "ref GET /a Bare(\"h1\") @0", "ref GET /a Bare(\"h2\") @1"}},
      {"app.get('/a'); app.get('/b')", {"GET /a lines=0"}},
      {"app.get(`/users/${id}`, h)\napp.get('users', h)", {}},
      {"app.get('" + p256 + "', h)", {"GET " + p256 + " lines=0 handler=h", "ref GET " + p256 + " Bare(\"h\") @0"}},
      {"app.get('" + p257 + "', h)", {}},
      {"app.all('/x', h)\napp.any('/y', h)", {"ANY /x lines=0 handler=h", "ref ANY /x Bare(\"h\") @0"}},
      {"app.get('/x', h); fetch('/x')", {}},
      {"app.get('/x', auth, list)", {"GET /x lines=0 handler=list", "ref GET /x Bare(\"list\") @0"}},
      {"app.get('/x', auth,\n  list)", {"GET /x lines=0"}},
      {"app.get('/users', a)\napp.get('/users/', b)\napp.get('/Users', c)",
       {"GET /Users lines=2 handler=c", "GET /users lines=0 handler=a", "GET /users/ lines=1 handler=b",
        "ref GET /Users Bare(\"c\") @2", "ref GET /users Bare(\"a\") @0", "ref GET /users/ Bare(\"b\") @1"}},
      {"  app.delete(\"/d\", (req, res) => res.end())\r\n", {"DELETE /d lines=0"}},
      // An escaped quote does not close the path literal.
      {"app.get(`/tick\\`s/${id}`, (req, res) => res.end())", {}},
      {"app.get('/it\\'s', show)", {"GET /it\\'s lines=0 handler=show", "ref GET /it\\'s Bare(\"show\") @0"}},
      {"app.get('/n/:id(\\\\d+)', show)",
       {"GET /n/:id(\\\\d+) lines=0 handler=show", "ref GET /n/:id(\\\\d+) Bare(\"show\") @0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(routes_of(c.src), c.out) << c.src;
}

// Usage examples in doc comments and commented-out registrations are no
// routes; a registration after a closed comment on its line still is.
TEST(TsRoutesTest, CommentLinesHoldNoRoutes) {
  const std::string src =
      "/**\n"
      " * Example:\n"
      " *     app.get('/user/:uid/photos/:file', function(req, res){\n"
      " */\n"
      "// router.delete('/users/:id', removeUser);\n"
      "/* app.post('/block', h) */\n"
      "  //app.put('/tight', h)\n"
      "/* old */ app.get('/live', live)\n"
      "*/ app.patch('/after', after)\n"
      "app.get('/users', list) // app.post('/trailing', x)\n"
      "if (/^https?:\\/\\//.test(u)) app.get('/proxy', proxy)\n"
      "/*\n"
      "app.get('/old', old)\n"
      "*/ app.get('/new', fresh)\n"
      "  src/*.ts, lib/*.js\n"
      "app.get('/kept', kept)\n";
  EXPECT_EQ(routes_of(src),
            (std::vector<std::string>{"PATCH /after lines=8 handler=after", "GET /kept lines=15 handler=kept",
                                      "GET /live lines=7 handler=live", "GET /new lines=13 handler=fresh",
                                      "GET /proxy lines=10 handler=proxy", "GET /users lines=9 handler=list",
                                      "ref PATCH /after Bare(\"after\") @8", "ref GET /kept Bare(\"kept\") @15",
                                      "ref GET /live Bare(\"live\") @7", "ref GET /new Bare(\"fresh\") @13",
                                      "ref GET /proxy Bare(\"proxy\") @10", "ref GET /users Bare(\"list\") @9"}));
}

TEST(TsRoutesTest, ClientReceiversNeedAnInlineHandler) {
  struct Case {
    const char* src;
    size_t routes;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"http.get('/x', (req, res) => res.end())", 1, 0},
      {"http.get('/x', async function (req, res) {})", 1, 0},
      {"apiClient.post('/x', async req => 1)", 1, 0},
      {"http.get('/x', cb)", 0, 1},
      {"http.get('/x')", 0, 1},
      {"http.get('/x', a.b => 1)", 0, 1},
      {"http.get('/x', cb); fetch(u)", 0, 1},
  };
  for (const Case& c : cases) {
    auto r = extract_ts_backend_routes(c.src, "s.ts", kModule, kRepo);
    EXPECT_EQ(r.nodes.size(), c.routes) << c.src;
    EXPECT_EQ(r.client_calls_skipped, c.skipped) << c.src;
  }
}

// Handlers of the mock service worker answer mocked requests; the names the
// file imports from it register no routes, while other receivers still do.
TEST(TsRoutesTest, MockServiceWorkerHandlersAreNoRoutes) {
  struct Case {
    const char* src;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {"import { http, HttpResponse } from 'msw';\n"
       "export const handlers = [\n"
       "  http.get('/api/users', () => HttpResponse.json([])),\n"
       "  http.post('/api/login', async ({ request }) => HttpResponse.json({})),\n"
       "];\n"
       "app.get('/health', check);\n",
       {"GET /health lines=5 handler=check", "ref GET /health Bare(\"check\") @5"}},
      {"import {\n  rest as r,\n  graphql,\n} from \"msw\";\nr.get('/api/legacy', (req, res, ctx) => res(ctx.json([])));\n", {}},
      {"const { http } = require('msw');\nhttp.delete('/api/x/:id', () => null);\n", {}},
      {"import { http } from 'msw/core/http';\nhttp.get('/api/y', () => null);\n", {}},
      // Only the names bound from the package itself count.
      {"import { http } from 'mswx';\nhttp.get('/x', (req, res) => res.end());\n", {"GET /x lines=1"}},
      {"import { setupServer } from 'msw/node';\nhttp.get('/x', (req, res) => res.end());\n", {"GET /x lines=1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(routes_of(c.src), c.out) << c.src;
}

TEST(TsRoutesTest, NodeCellsAndCounters) {
  auto r = extract_ts_backend_routes("\n\n\n\n\n\n\n\n\napp.get('/users', list)\n", "src\\api\\\"q\".ts", kModule, kRepo);
  ASSERT_EQ(r.nodes.size(), 1u);
  const auto& n = r.nodes[0];
  EXPECT_EQ(n.id, tarv_core::NodeId::from_parts("code", kRepo, 5, "GET /users"));
  EXPECT_EQ(n.confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(n.cells.size(), 2u);
  EXPECT_EQ(n.cells[0].payload.str(), R"({"file":"src\\api\\\"q\".ts","start_line":9,"end_line":9})");
  EXPECT_EQ(n.cells[1].cell_type, ct::ROUTE_METHOD);
  EXPECT_EQ(n.cells[1].payload.str(),
            R"({"method":"GET","handler":"list","file":"src\\api\\\"q\".ts","line":10,"col":0})");
  EXPECT_EQ(r.nav.parents.at(n.id), kModule);
  ASSERT_EQ(r.unresolved.size(), 1u);
  EXPECT_EQ(r.unresolved[0].qualifier, CallQualifier(CallQualifier::Bare{"list"}));
  EXPECT_EQ(r.unresolved[0].line, 9u);
  EXPECT_EQ(r.unresolved[0].from_module, kModule);
  EXPECT_EQ(r.positioned, 1u);

  // A control character in a path still makes valid JSON.
  auto tab = extract_ts_backend_routes("app.get('/a\tb', h)", "t.ts", kModule, kRepo);
  EXPECT_EQ(tab.nodes.at(0).cells.at(1).payload.str(),
            R"({"method":"GET","handler":"h","file":"t.ts","line":1,"col":0})");

  auto none = extract_ts_backend_routes("const x = 1;\nhttp.get('/x')", "t.ts", kModule, kRepo);
  EXPECT_TRUE(none.nodes.empty());
  EXPECT_TRUE(none.nav.empty());
  EXPECT_EQ(none.positioned + none.any, 0u);
  EXPECT_EQ(none.client_calls_skipped, 1u);
}

TEST(TsRoutesTest, ScansMeetInOneTable) {
  const std::string src =
      "@Controller('users')\n"
      "export class Users {\n"
      "  @Get(':id')\n"
      "  show() {}\n"
      "}\n"
      "app.get('/users/:id', show)\n"
      "Bun.serve({ routes: { '/health': ok } })\n";
  EXPECT_EQ(routes_of(src), (std::vector<std::string>{"ANY /health lines=6", "GET /users/:id lines=2,5 handler=show",
                                                      "ref GET /users/:id Bare(\"show\") @5"}));
  EXPECT_EQ(extract_ts_backend_routes(src, "s.ts", kModule, kRepo).any, 1u);
}

TEST(TsRoutesTest, TrailingArgsAndHandlerNames) {
  auto a = trailing_args(", auth, list)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->args, (std::vector<std::string_view>{" auth", " list"}));
  EXPECT_TRUE(a->closed);
  EXPECT_FALSE(trailing_args(" x, y)"));
  EXPECT_FALSE(trailing_args(", a]"));
  auto open = trailing_args(", f(1, ')'), [1, 2]");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->args.size(), 2u);
  EXPECT_FALSE(open->closed);
  for (const char* ok : {"list", "$h", "_x1", "ctl.create"}) EXPECT_TRUE(is_handler_reference(ok)) << ok;
  for (const char* bad : {"this", "a.b.c", "1x", "", "new", "a-b", "this.x"}) EXPECT_FALSE(is_handler_reference(bad)) << bad;
}

TEST(RouteFilesTest, NextAndSvelte) {
  struct Case {
    const char* path;
    std::string src;
    std::vector<RouteHit> hits;
  };
  const std::string get_post = "export async function GET() {}\nexport function POST() {}\n";
  const Case cases[] = {
      {"pages/api/users/[id].ts", "\nexport default function h() {}", {{"/api/users/:id", "any", 1}}},
      {"pages/api/users/index.ts", "export default h", {{"/api/users", "any", 0}}},
      {"pages/api/index.ts", "export default h", {{"/api/index", "any", 0}}},
      {"pages/api/users.mjs", "export default h", {}},
      {"app/api/users/[id]/route.ts", get_post, {{"/api/users/:id", "GET", 0}, {"/api/users/:id", "POST", 1}}},
      {"app/api/route.ts", get_post, {}},
      {"src\\app\\api\\(admin)\\stats\\route.ts", get_post, {{"/api/(admin)/stats", "GET", 0}, {"/api/(admin)/stats", "POST", 1}}},
      {"app/api/a/route.ts", "x\nexport const GET = h\nexport async function GET() {}", {{"/api/a", "GET", 1}}},
      {"app/api/a/route.ts", "const x = 1", {}},
      {"src/routes/api/items/[id]/+server.ts", "export const GET = h", {{"/api/items/:id", "GET", 0}}},
      {"src/routes/+server.js", "export const GET = h", {{"/", "GET", 0}}},
      {"lib/+server.ts", "export const GET = h", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(route_file_routes(c.path, c.src), c.hits) << c.path;
  EXPECT_EQ(nextjs_params_to_colon("[...slug]/[....x]/(g)/[open"), ":slug/:.x/(g)/:open");
  // Optional segments: Next.js's [[...slug]] and SvelteKit's [[lang]].
  EXPECT_EQ(nextjs_params_to_colon("docs/[[...slug]]"), "docs/:slug");
  EXPECT_EQ(nextjs_params_to_colon("[[lang]]/items/[id]"), ":lang/items/:id");
  EXPECT_EQ(route_file_routes("app/api/docs/[[...slug]]/route.ts", "export const GET = h"),
            (std::vector<RouteHit>{{"/api/docs/:slug", "GET", 0}}));
}

TEST(DecoratorScanTest, ControllerPrefixes) {
  const std::string src =
      "@Get('early')\n"
      "@Controller('/api/')\n"
      "class A {\n"
      "  @Post('/items/')\n"
      "  @Get()\n"
      "  public @Get('x')\n"
      "}\n"
      "@Controller({ path: 'admin' })\n"
      "class B { \n"
      "  @All(\"*\")\n"
      "}\n";
  EXPECT_EQ(scan_decorator_routes(src), (std::vector<RouteHit>{{"/early", "get", 0},
                                                               {"/api/items", "post", 3},
                                                               {"/api", "get", 4},
                                                               {"/admin/*", "all", 9}}));
  EXPECT_EQ(combine_nest_paths("", ""), "/");
  EXPECT_EQ(extract_decorator_string("@Get(x, 'y')"), "y");
  EXPECT_EQ(extract_decorator_string("@Get() 'y'"), std::nullopt);
}

TEST(RouteObjectScanTest, PathAndMethodFields) {
  const std::string p257 = "/" + std::string(256, 'a');
  struct Case {
    std::string src;
    std::vector<RouteHit> hits;
  };
  const Case cases[] = {
      {"server.route({ method: ['GET', 'post'], path: '/a' })", {{"/a", "get", 0}, {"/a", "post", 0}}},
      {"server.route([{ method: '*', path: '/b' },\n { method: 'GET', path: '/c d' }])", {{"/b", "all", 0}}},
      {"server.route({ path: '/a' })", {}},
      {"server.route({ method: verb, path: '/x' })", {}},
      {"server.route({ method: 'FETCH', 'method': 'GET', path: '/x' })", {{"/x", "get", 0}}},
      {"server.route({ method: 'GET', path: '" + p257 + "' })", {}},
      {"x.route(\n{ \"method\": \"DELETE\", \"path\": \"/q\" })", {{"/q", "delete", 1}}},
      {"x.route({ method: 'GET', path: '/unclosed' ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_route_objects(c.src), c.hits) << c.src;
  for (const char* w : {"*", "any", "Any"}) EXPECT_EQ(canonical_http_method(w), "all");
  EXPECT_EQ(canonical_http_method(" get "), "get");
  EXPECT_EQ(canonical_http_method(""), std::nullopt);
  EXPECT_EQ(canonical_http_method("connect"), std::nullopt);
}

TEST(BunScanTest, RouteTables) {
  struct Case {
    std::string src;
    std::vector<RouteHit> hits;
  };
  const Case cases[] = {
      {"Bun.serve({\n  routes: {\n    '/api/users': { GET: list, POST: create },\n    '/health': new Response('ok'),\n  },\n})",
       {{"/api/users", "get", 2}, {"/api/users", "post", 2}, {"/health", "any", 3}}},
      {"Bun.serve({ routes: { health: ok, 'x': 1, '/m': { 'GET': list } } })", {}},
      {"Bun.serve({ routes : { '/a': ok } })", {}},
      {"Bun.serve({ port: 1, fetch(req) { routes: 1 }, routes: { \"/b\": ok } })", {{"/b", "any", 0}}},
      {"Bun.serve({ routes: { '/a': ok, '/b': { GET: x } ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_bun_routes(c.src), c.hits) << c.src;
}

// An unclosed call leaves each later call to close on its own, and text
// with many unclosed calls is read in one pass, not once per call.
TEST(RouteObjectScanTest, UnclosedCallsBeforeLaterOnes) {
  struct Case {
    std::string src;
    std::vector<RouteHit> hits;
  };
  const Case cases[] = {
      // The outer call never closes; the inner ones close inside it.
      {"a.route(\nb.route({ method: 'GET', path: '/in' })\nc.route({ method: 'PUT', path: '/in2' })",
       {{"/in", "get", 1}, {"/in2", "put", 2}}},
      // An inner call that never closes either, then a closed one.
      {"a.route(b.route(\n(c.route({ method: 'POST', path: '/late' }))", {{"/late", "post", 1}}},
      // A string the outer search stepped over holds a call of its own.
      {"a.route(x, \"y.route({ method: 'GET', path: '/s' })\"", {{"/s", "get", 0}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scan_route_objects(c.src), c.hits) << c.src;

  std::string many;
  for (int i = 0; i < 100000; ++i) many += "x.route({ path: '/a', method: 'GET' ";
  EXPECT_TRUE(scan_route_objects(many).empty());
  std::string bun;
  for (int i = 0; i < 100000; ++i) bun += "Bun.serve(routes\n";
  EXPECT_TRUE(scan_bun_routes(bun + "Bun.serve({ routes: { '/z': ok } })").size() == 1);
  // Calls that close while their options or routes object does not: each
  // brace is looked for inside its own call only.
  std::string open_objects;
  for (int i = 0; i < 50000; ++i) open_objects += "Bun.serve({ )\nBun.serve({ routes: { '/o': { GET: x ) \n";
  EXPECT_EQ(scan_bun_routes(open_objects + "Bun.serve({ routes: { '/z': ok } })"),
            (std::vector<RouteHit>{{"/z", "any", 100000}}));
}

}  // namespace ts_routes_test
}  // namespace tarv_code_extractors::ts_routes
