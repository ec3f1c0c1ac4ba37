// Route registrations per router family, mounts, struct-field prefixes and
// handler links.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/src/json_reader.h"
#include "parsers/code/go/src/route_mounts.h"
#include "parsers/code/go/tests/go_fixture.h"

namespace routes_test {

using namespace tarv_parser_go;
using namespace tarv_parser_go::testing;
using tarv_code_domain::Mount;
using tarv_code_domain::NavFact;

namespace {

// The qnames of the file's nodes of one kind, sorted; routes by default.
std::vector<std::string> routes(const Parsed& p, tarv_core::NodeKindId of = nk::ROUTE) {
  std::vector<std::string> out;
  for (const auto& [id, kind] : p.fp.nav.node_kinds)
    if (kind == of) out.push_back(std::string(p.fp.nav.node_qnames.at(id)));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> V(std::initializer_list<const char*> xs) { return {xs.begin(), xs.end()}; }

}  // namespace

TEST(GoRoutes, RouterFamilies) {
  struct Case {
    const char* name;
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"gin", "r := gin.Default()\n r.GET(\"/ping\", ping)\n api := r.Group(\"/api\")\n api.GET(\"/users\", list)\n"
              " v1 := api.Group(\"v1\")\n v1.POST(\"/items\", create)",
       V({"GET /api/users", "GET /ping", "POST /api/v1/items"})},
      {"chi", "r := chi.NewRouter()\n r.Get(\"/a\", h)\n r.Route(\"/x\", func(r chi.Router) { r.Get(\"/b\", h) })\n"
              " r.Mount(\"/m\", sub)",
       V({"GET /a"})},
      {"gorilla", "r := mux.NewRouter()\n r.HandleFunc(\"/x\", h).Methods(\"GET\", \"post\")\n"
                  " r.HandleFunc(\"/y\", h).Methods(http.MethodGet)\n r.Handle(\"/z\", h)",
       V({"ANY /z", "GET /x", "POST /x"})},
      {"echo", "e := echo.New()\n e.Add(\"GET\", \"/x\", h)\n e.Match([]string{\"GET\", \"POST\"}, \"/m\", h)\n"
               " e.Any(\"/any\", h)\n g := e.Group(\"/admin\")\n g.DELETE(\"/u\", h)",
       V({"ANY /any", "DELETE /admin/u", "GET /m", "GET /x", "POST /m"})},
      {"net/http", "mux := http.NewServeMux()\n mux.HandleFunc(\"GET /users/{id}\", h)\n"
                   " mux.HandleFunc(\"/health\", h)\n http.HandleFunc(\"/live\", h)\n router.Handle(\"GET\", \"/h\", h)",
       V({"ANY /health", "ANY /live", "GET /h", "GET /users/{id}"})},
      {"fiber", "app := fiber.New()\n app.All(\"/x\", h)\n api := app.Group(\"/api\")\n api.Get(\"/list\", h)",
       V({"ANY /x", "GET /api/list"})},
      {"httprouter", "router := httprouter.New()\n router.GET(\"/\", Index)\n router.Handle(\"PUT\", \"/p\", h)",
       V({"GET /", "PUT /p"})},
      {"guards", "client.Get(\"/x\", h)\n httpClient.Get(\"/x\", h)\n c.Get(\"/x\", h)\n r.Get(url)\n"
                 " r.GET(path, h)\n cache.Get(\"/k\", h)\n r.Group(\"/g\").GET(\"/no\", h)",
       V({"GET /k"})},
  };
  for (const auto& c : cases) {
    auto p = parse_go(std::string("package m\n\nfunc Routes() {\n ") + c.body + "\n}\n");
    EXPECT_EQ(routes(p), c.want) << c.name;
  }
}

// net/http's Get, Head and Post are requests the code makes, under any name
// the file imports it by: no route, whatever the path, and the client
// endpoint all the same. Routers beside them, a router that shadows the name
// and a package that merely shares it still register. Endpoints are compared
// only where a row gives them.
TEST(GoRoutes, NetHttpClientCallsAreNotRoutes) {
  using Want = std::optional<std::vector<std::string>>;
  struct Case {
    const char* name;
    const char* imports;
    const char* body;
    std::vector<std::string> routes;
    Want endpoints;
  } cases[] = {
      {"client calls", "import \"net/http\"",
       "http.Get(\"/x\")\n http.Get(\"//svc/x\")\n http.Post(\"/p\")\n http.Head(\"/h\")\n"
       " http.Post(\"/p\", \"text/plain\", body)\n http.HandleFunc(\"/live\", h)",
       V({"ANY /live"}), std::nullopt},
      {"aliased", "import (\n nethttp \"net/http\"\n \"github.com/gin-gonic/gin\"\n)",
       "nethttp.Get(\"/x\")\n nethttp.Post(\"/p\", \"text/plain\", body)\n nethttp.Head(\"/h\", h)\n"
       " req, _ := nethttp.NewRequest(\"PUT\", \"/n\", nil)\n nethttp.HandleFunc(\"/live\", h)\n"
       " r := gin.Default()\n r.GET(\"/g\", h)",
       V({"ANY /live", "GET /g"}), V({"endpoint:GET:/x", "endpoint:HEAD:/h", "endpoint:POST:/p", "endpoint:PUT:/n"})},
      {"dot import", "import . \"net/http\"", "Get(\"/x\")\n Post(\"/p\", \"text/plain\", body)\n get(\"/no\")",
       V({}), V({"endpoint:GET:/x", "endpoint:POST:/p"})},
      {"routers beside net/http", "import (\n \"net/http\"\n \"github.com/gin-gonic/gin\"\n)",
       "r := gin.Default()\n r.GET(\"/g\", h)\n r.GET(\"/bare\")\n c := chi.NewRouter()\n c.Get(\"/no\", h)\n"
       " ch := chi.NewRouter()\n ch.Get(\"/c\", h)\n e := echo.New()\n e.POST(\"/e\", h)\n"
       " m := mux.NewRouter()\n m.HandleFunc(\"/m\", h).Methods(\"PUT\")",
       V({"GET /bare", "GET /c", "GET /g", "POST /e", "PUT /m"}), std::nullopt},
      {"local router named http", "import \"net/http\"", "http := chi.NewRouter()\n http.Get(\"/x\", h)",
       V({"GET /x"}), std::nullopt},
      {"local router named as the alias", "import nethttp \"net/http\"",
       "nethttp := chi.NewRouter()\n nethttp.Get(\"/x\", h)", V({"GET /x"}), std::nullopt},
      {"no net/http import", "import \"example.com/app/web\"", "http.Get(\"/x\", h)", V({"GET /x"}), std::nullopt},
      {"another package named http", "import \"github.com/acme/kit/http\"", "http.Get(\"/x\", h)", V({"GET /x"}),
       std::nullopt},
      {"another package imported as http", "import http \"github.com/acme/web\"", "http.Get(\"/x\", h)",
       V({"GET /x"}), std::nullopt},
      {"net/http imported blank", "import _ \"net/http\"", "http.Get(\"/x\", h)", V({"GET /x"}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto p = parse_go(std::string("package m\n\n") + c.imports + "\n\nfunc Routes() {\n " + c.body + "\n}\n");
    EXPECT_EQ(routes(p), c.routes) << c.name;
    if (c.endpoints) {
      EXPECT_EQ(routes(p, nk::ENDPOINT), *c.endpoints) << c.name;
    }
  }
}

TEST(GoRoutes, RouteNodeCellsAndHandlers) {
  auto p = parse_go(R"(package m

func (s *Server) Routes(r *gin.Engine) {
	r.GET("/users", listUsers)
	r.GET("/users", listUsers)
	r.GET("/self", s.list)
	r.GET("/other", h.list)
	r.GET("/lit", func(c *gin.Context) {
		svc.Get(ctx)
		log.Println("x")
		len(x)
		c.JSON(200, nil)
		func() { inner() }()
	})
	r.GET("/many", func() { a(); b(); c(); d(); e(); f(); g(); h(); i(); j() })
	r.GET("/none", makeHandler())
}
)");
  NodeId users = p.id(nk::ROUTE, "GET /users");
  EXPECT_EQ(p.count(nk::ROUTE, "GET /users"), 2u);
  const auto* n = p.node(nk::ROUTE, "GET /users");
  ASSERT_EQ(n->cells.size(), 2u);
  EXPECT_EQ(n->cells[0].payload.str(), R"({"file":"app/main.go","start_line":3,"end_line":3})");
  EXPECT_EQ(n->cells[1].cell_type, ct::ROUTE_METHOD);
  EXPECT_EQ(n->cells[1].payload.str(),
            R"({"method":"GET","handler":"listUsers","file":"app/main.go","line":4,"col":2})");
  EXPECT_EQ(p.refs_from(users, ec::HANDLED_BY), V({R"(Bare("listUsers"))", R"(Bare("listUsers"))"}));
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /self"), ec::HANDLED_BY),
            V({R"(Attribute { base: "Server", name: "list" })"}));
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /other"), ec::HANDLED_BY),
            V({R"(Attribute { base: "h", name: "list" })"}));
  // log is not imported here, so it is not an outside package.
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /lit"), ec::HANDLED_BY),
            V({R"(Attribute { base: "svc", name: "Get" })", R"(Attribute { base: "log", name: "Println" })"}));
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /many"), ec::HANDLED_BY).size(), 8u);
  EXPECT_TRUE(p.refs_from(p.id(nk::ROUTE, "GET /none"), ec::HANDLED_BY).empty());
  EXPECT_EQ(p.cell(p.node(nk::ROUTE, "GET /none"), ct::ROUTE_METHOD),
            R"({"method":"GET","handler":null,"file":"app/main.go","line":16,"col":2})");
  // Registered literals are left to the route links: no closure calls.
  NodeId routes_fn = p.id(nk::METHOD, "app::main::Server::Routes");
  auto calls = p.calls_from(routes_fn);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), R"(Bare("inner"))"), 0);
  EXPECT_EQ(p.err,
            "[go-routes] 2 func-literal handlers -> 10 HANDLED_BY refs in app/main.go\n"
            "[go-calls] func-literal bodies=0 calls=0 route-literal bodies skipped=2 in app/main.go\n"
            "[go-routes] receiver-method handlers=1 in app/main.go\n"
            "[go-routes] registrations=7 positioned=7 forms(handle=0 any=0 match=0 pattern=0 field=0) "
            "mounts(param=0 field=0 args=0 assigns=0) in app/main.go nodes=6 paths=6\n");
}

TEST(GoRoutes, OutsidePackagesAreNotHandlers) {
  auto p = parse_go(R"(package m
import (
	"log"
	"net/http/pprof"
)
func R(r *gin.Engine) {
	r.GET("/lit", func(c *gin.Context) { svc.Get(ctx); log.Println("x") })
	r.GET("/debug", pprof.Index)
	r.GET("/local", api.Index)
}
)");
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /lit"), ec::HANDLED_BY),
            V({R"(Attribute { base: "svc", name: "Get" })"}));
  // The route stays, named with its handler, but links to nothing.
  EXPECT_TRUE(p.refs_from(p.id(nk::ROUTE, "GET /debug"), ec::HANDLED_BY).empty());
  EXPECT_EQ(p.cell(p.node(nk::ROUTE, "GET /debug"), ct::ROUTE_METHOD),
            R"({"method":"GET","handler":"pprof.Index","file":"app/main.go","line":8,"col":2})");
  EXPECT_EQ(p.refs_from(p.id(nk::ROUTE, "GET /local"), ec::HANDLED_BY),
            V({R"(Attribute { base: "api", name: "Index" })"}));
}

TEST(GoRoutes, ParameterMountsAndMountArguments) {
  auto p = parse_go(R"(package m

import "log"

func register(g *gin.RouterGroup, _ *echo.Group, e *echo.Group, opts ...*gin.RouterGroup) {
	g.GET("/x", h)
	sub := g.Group("/api")
	sub.GET("/", h)
	e.GET("users", h)
}

func (s *Server) setup(r *gin.RouterGroup) {
	register(r)
	log.Println(r)
	r.Use(mw)
	s.routes(r.Group("/api"))
	register(gin.New(), 1, r)
}
)",
                    "a::b::routes");
  EXPECT_EQ(routes(p), V({"GET <mount:param:a::b::routes::register#0>/api", "GET <mount:param:a::b::routes::register#0>/x",
                          "GET <mount:param:a::b::routes::register#2>/users"}));
  NodeId setup = p.id(nk::METHOD, "a::b::routes::Server::setup");
  Mount r_mount = Mount::Param{"a::b::routes::Server::setup", 0, ""};
  auto facts = p.facts(setup);
  std::vector<NavFact> want{
      NavFact::MountArg{12, "register", 0, r_mount},
      NavFact::MountArg{15, "routes", 0, Mount::Param{"a::b::routes::Server::setup", 0, "/api"}},
      NavFact::MountArg{16, "register", 0, Mount::Literal{""}},
      NavFact::MountArg{16, "register", 2, r_mount},
  };
  EXPECT_EQ(facts, want);
}

TEST(GoRoutes, SeedParamMounts) {
  GoSnippet src(
      "package m\nfunc f(a, b *echo.Group, e *gin.Engine, c chi.Router, _ *gin.RouterGroup, x *gin.RouterGroup, "
      "rest ...*gin.RouterGroup) {}\n");
  auto m = seed_param_mounts(src.find("function_declaration"), "p::f", src.src);
  std::map<std::string, Mount> want{{"a", Mount::Param{"p::f", 0, ""}}, {"b", Mount::Param{"p::f", 1, ""}},
                                    {"e", Mount::Literal{""}},          {"c", Mount::Literal{""}},
                                    {"x", Mount::Param{"p::f", 5, ""}}};
  EXPECT_EQ(m, want);
}

TEST(GoRoutes, StructFieldPrefixes) {
  auto p = parse_go(R"(package m

type Server struct {
	router *gin.Engine
	api    *gin.RouterGroup
	admin  *gin.RouterGroup
	a, b   *gin.RouterGroup
	conflict *gin.RouterGroup
	store  Store
	db     *sql.DB
}

type Handler struct{ r *gin.RouterGroup }

func (s *Server) Init() {
	s.api = s.router.Group("/api")
	s.admin = s.api.Group("/admin")
	s.a = s.b.Group("/x")
	s.b = s.a.Group("/y")
	s.conflict = r.Group("/one")
}

func (s *Server) Other() { s.conflict = r.Group("/two") }

func Mount(api *gin.RouterGroup) {
	beta := api.Group("/beta")
	h := &Handler{r: beta.Group("/users")}
	_ = h
}

func (s *Server) Routes() {
	s.api.GET("/list", h)
	s.admin.GET("/stats", h)
	s.router.GET("/health", h)
	s.conflict.GET("/c", h)
	s.store.Get("/k", h)
}

func (h *Handler) Routes() { h.r.GET("/u", x) }
)",
                    "a::b::server");
  EXPECT_EQ(routes(p), V({"GET /api/admin/stats", "GET /api/list", "GET /health",
                          "GET <mount:field:a::b::Server.conflict>/c", "GET <mount:field:a::b::Server.store>/k",
                          "GET <mount:param:a::b::server::Mount#0>/beta/users/u"}));
  EXPECT_NE(p.err.find("[go-routes] mount owners foreign=0 param_rooted=1 in app/main.go\n"), std::string::npos);
  EXPECT_NE(p.err.find("forms(handle=0 any=0 match=0 pattern=0 field=6) mounts(param=1 field=2 args=0 assigns=7)"),
            std::string::npos)
      << p.err;
}

TEST(GoRoutes, FieldMountsWithAndWithoutCalls) {
  // A router variable stored without any call (in a statement, in a call's
  // arguments or in a literal nested in another), a router made by a call,
  // and plain values that store no router; no field-prefix scan runs here.
  auto p = parse_go(R"(package m
type Handler struct{ r *gin.Engine; n int }
type S struct{ e *gin.Engine }
func Mount(api *gin.Engine) { h := &Handler{r: api, n: 1}; _ = h }
func Table(api *gin.Engine) { hs := []*Handler{&Handler{r: api}, {n: 4}}; _ = hs }
func Nested(api *gin.Engine) { w := Wrap{h: Handler{r: api}, m: {k: 1}}; _ = w }
func Pass(api *gin.Engine) { register(&Handler{r: api}) }
func (s *S) Init() { s.e = gin.New() }
func Plain() { h := &Handler{n: 2}; h.n = 3 }
func (h *Handler) Routes() { h.r.GET("/u", x) }
func (s *S) Routes() { s.e.GET("/v", x) }
)");
  EXPECT_EQ(routes(p), V({"GET /u", "GET /v"}));
  std::vector<std::string> fields;
  for (const auto& [owner, facts] : p.fp.nav.facts)
    for (const NavFact& f : facts)
      if (const auto* m = std::get_if<NavFact::FieldMount>(&f.v)) fields.push_back(p.qname(owner) + " " + m->field);
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, V({"app::main::Mount r", "app::main::Nested r", "app::main::Pass r", "app::main::S::Init e",
                       "app::main::Table r"}));
}

TEST(GoRoutes, BodyListingsStayWithTheirFile) {
  // Body listings are kept from file to file on a worker: a file parsed
  // again after another one reads exactly what it read the first time.
  const std::string server = R"(package m
type S struct{ api *gin.RouterGroup }
func (s *S) Init(r *gin.Engine) { s.api = r.Group("/api"); go func() { s.api.GET("/late", h) }() }
func (s *S) Routes() {
	v := s.api.Group("/v1")
	v.GET("/items", list)
	fetch(v, other(1, 2))
}
)";
  const std::string other = R"(package o
func Big(r *gin.Engine) {
	g := r.Group("/g")
	for i := 0; i < 3; i++ { g.GET("/z", h); call(i, func() { inner() }) }
}
func Small() { x() }
)";
  const Parsed first = parse_go(server);
  const Parsed between = parse_go(other, "app::other");
  const Parsed again = parse_go(server);
  EXPECT_EQ(routes(first), V({"GET /api/v1/items"}));
  EXPECT_EQ(routes(between), V({"GET /g/z"}));
  EXPECT_EQ(routes(again), routes(first));
  EXPECT_EQ(again.nodes(), first.nodes());
  EXPECT_EQ(again.fp.calls.size(), first.fp.calls.size());
  EXPECT_EQ(again.fp.edges.size(), first.fp.edges.size());
  EXPECT_EQ(again.err, first.err);
}

TEST(GoRoutes, GorillaSubroutersUnderAPathPrefixAreGroups) {
  // PathPrefix with a literal, then Subrouter, groups like Group does, in a
  // variable, a chain of them and a struct field; a Subrouter of anything
  // else gives no prefix.
  auto p = parse_go(R"(package m

type API struct {
	root *mux.Router
	v1   *mux.Router
}

func (a *API) Init() { a.v1 = a.root.PathPrefix("/v1").Subrouter() }

func (a *API) Routes() { a.v1.HandleFunc("/items", h).Methods("GET") }

func Local() {
	r := mux.NewRouter()
	s := r.PathPrefix("/products").Subrouter()
	s.HandleFunc("/{id}", h)
	t := s.PathPrefix("/deep").Subrouter()
	t.HandleFunc("/x", h)
	u := r.Host("h").Subrouter()
	u.HandleFunc("/y", h)
	r.PathPrefix("/static/").Handler(fs)
}
)");
  EXPECT_EQ(routes(p), V({"ANY /products/deep/x", "ANY /products/{id}", "ANY /y", "GET /v1/items"}));
}

TEST(GoRoutes, ServeMuxEndAnchorIsNotAPathSegment) {
  // "{$}" after a final slash makes the pattern match that path alone; the
  // route is the path without it, with or without a verb and under a group.
  auto p = parse_go(R"(package m

func Routes() {
	mux := http.NewServeMux()
	mux.HandleFunc("GET /{$}", home)
	mux.HandleFunc("POST /items/{$}", add)
	mux.Handle("/docs/{$}", docs)
	http.HandleFunc("/about/{$}", about)
	mux.HandleFunc("GET /items/{id}", item)
	mux.HandleFunc("GET /a{$}", odd)
}

func Gorilla() {
	r := mux.NewRouter()
	s := r.PathPrefix("/api").Subrouter()
	s.HandleFunc("/{$}", root)
}
)");
  EXPECT_EQ(routes(p), V({"ANY /about/", "ANY /api", "ANY /docs/", "GET /", "GET /a{$}", "GET /items/{id}",
                          "POST /items/"}));
}

TEST(GoRoutes, FieldPrefixScanNeedsGroupInTheText) {
  // No "Group" anywhere: a field assigned through a constructor stays a
  // plain router field.
  auto p = parse_go(R"(package m
type S struct{ r *gin.Engine; g *gin.RouterGroup }
func (s *S) R() { s.g.GET("/x", h) }
)");
  EXPECT_EQ(routes(p), V({"GET <mount:field:app::S.g>/x"}));
}

TEST(GoRoutes, ResolveFieldPrefix) {
  FieldGroups groups;
  FieldKey a{"S", "a"}, b{"S", "b"}, c{"S", "c"}, d{"S", "d"};
  GroupPath root;
  groups[a] = {root.then("/a")};
  GroupPath from_a;
  from_a.base_field = a;
  groups[b] = {from_a.then("/b"), from_a.then("/b")};
  GroupPath from_d;
  from_d.base_field = d;
  groups[c] = {from_d.then("/c")};
  GroupPath from_c;
  from_c.base_field = c;
  groups[d] = {from_c.then("/d")};
  PrefixMemo memo;
  std::set<FieldKey> visiting;
  EXPECT_EQ(resolve_field_prefix(b, groups, memo, visiting), Mount(Mount::Literal{"/a/b"}));
  EXPECT_EQ(resolve_field_prefix(c, groups, memo, visiting), std::nullopt);
  EXPECT_EQ(resolve_field_prefix({"S", "plain"}, groups, memo, visiting), Mount(Mount::Literal{""}));
  EXPECT_TRUE(visiting.empty());
  // A long chain of fields resolves without recursion.
  FieldGroups chain;
  for (int i = 1; i < 200000; ++i) {
    GroupPath gp;
    gp.base_field = FieldKey{"S", std::to_string(i - 1)};
    chain[{"S", std::to_string(i)}] = {gp.then("/")};
  }
  PrefixMemo memo2;
  auto m = resolve_field_prefix({"S", "199999"}, chain, memo2, visiting);
  EXPECT_EQ(m, Mount(Mount::Literal{"/"}));
}

TEST(GoRoutes, RepeatedMountFactsAreCountedOnceInLongLists) {
  // Past the first few facts of a function the repeated ones are found by
  // the fact index: each distinct fact is kept and counted once.
  std::string body;
  for (int i = 0; i < 40; ++i) body += " reg(r)\n";
  body += " reg(r); reg(r)\n s.x = r; s.x = r\n";
  auto p = parse_go("package m\n\nfunc (s *S) R(r *gin.RouterGroup) {\n" + body + "}\n");
  const auto facts = p.facts(p.id(nk::METHOD, "app::main::S::R"));
  EXPECT_EQ(facts.size(), 42u);
  EXPECT_NE(p.err.find("args=41 assigns=1)"), std::string::npos) << p.err;
}

TEST(GoRoutes, GroupChainsStopAtTheBound) {
  // Two segments fill the bound; a third runs past it. A group past the
  // bound records no route and places no group made from it, in the body
  // and through a struct field alike, until the name is bound again.
  const std::string a = "/" + std::string(kMaxGroupPath / 2 - 1, 'a');
  const std::string b = "/" + std::string(kMaxGroupPath / 2 - 1, 'b');
  auto p = parse_go("package m\n\ntype S struct{ f *gin.RouterGroup }\n\n"
                    "func (s *S) R(r *gin.Engine) {\n"
                    " g := r.Group(\"" + a + "\")\n g2 := g.Group(\"" + b + "\")\n g2.GET(\"/in\", h)\n"
                    " g3 := g2.Group(\"/c\")\n g3.GET(\"/out\", h)\n g4 := g3.Group(\"/d\")\n g4.GET(\"/out\", h)\n"
                    " s.f = g3\n s.f.GET(\"/field\", h)\n"
                    " g3 := r.Group(\"/again\")\n g3.GET(\"/x\", h)\n}\n");
  EXPECT_EQ(routes(p), V({("GET " + a + b + "/in").c_str(), "GET /again/x", "GET <mount:field:app::S.f>/field"}));
  const NodeId r = p.id(nk::METHOD, "app::main::S::R");
  for (const auto& fact : p.facts(r)) EXPECT_FALSE(std::holds_alternative<NavFact::FieldMount>(fact.v));

  // The prefix scan's chains also stop at a number of groups, for segments
  // of no bytes.
  std::string body;
  for (size_t i = 0; i <= kMaxGroupSegments; ++i)
    body += " g" + std::to_string(i + 1) + " := g" + std::to_string(i) + ".Group(\"\")\n";
  auto q = parse_go("package m\n\ntype S struct{ in, out *gin.RouterGroup }\n\nfunc (s *S) R(g0 *gin.Engine) {\n" +
                    body + " s.in = g" + std::to_string(kMaxGroupSegments) + "\n s.out = g" +
                    std::to_string(kMaxGroupSegments + 1) + "\n}\n\nfunc (s *S) Routes() {\n s.in.GET(\"/i\", h)\n"
                    " s.out.GET(\"/o\", h)\n}\n");
  EXPECT_EQ(routes(q), V({"GET /i", "GET <mount:field:app::S.out>/o"}));
}

TEST(GoRoutes, FieldMountFacts) {
  auto p = parse_go(R"(package m

import "example/app/api"

func (s *Server) Wire(r *gin.Engine) {
	srv := &Server{router: r.Group("/api")}
	srv2 := &Server{router: r.Group("/api")}
	s.admin = r.Group("/admin")
	x := &api.Server{r: r}
	a, b = f()
}
)",
                    "a::b::server", GoModules::from_entries({{"", "example/app"}}));
  NodeId wire = p.id(nk::METHOD, "a::b::server::Server::Wire");
  std::vector<NavFact> want{NavFact::FieldMount{"a::b::Server", "router", Mount::Literal{"/api"}},
                            NavFact::FieldMount{"a::b::Server", "admin", Mount::Literal{"/admin"}},
                            NavFact::FieldMount{"api::Server", "r", Mount::Literal{""}}};
  EXPECT_EQ(p.facts(wire), want);
  EXPECT_NE(p.err.find("mounts(param=0 field=0 args=0 assigns=3)"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("[go-routes] mount owners foreign=1 param_rooted=0 in app/main.go"), std::string::npos)
      << p.err;
}

TEST(GoRoutes, CellsAreValidJsonForAnyPath) {
  // A path with a quote, a backslash and control characters still gives JSON
  // texts that read back to the same path.
  std::string path = "a\"b\\c\td\x01.go";
  auto p = parse_go("package m\nfunc R() {\n r := gin.New()\n r.GET(\"/x\", h)\n http.Get(\"/y\")\n}\n", "app::main",
                    GoModules::root_only(""), path);
  for (const auto& n : p.fp.nodes) {
    for (const auto& c : n.cells) {
      if (!c.payload.is_json()) continue;
      auto v = tarv_core::json::parse(c.payload.view());
      ASSERT_TRUE(v.ok()) << c.payload.str();
      const auto* file = v->find("file");
      ASSERT_NE(file, nullptr) << c.payload.str();
      ASSERT_NE(file->as_string(), nullptr);
      EXPECT_EQ(*file->as_string(), path);
    }
  }
}

}  // namespace routes_test
