// Call sites, local types, function literals and the call detectors
// (outgoing HTTP, GORM, dependency injection).
#include <gtest/gtest.h>

#include "code-domain/src/di_stats.h"
#include "parsers/code/go/tests/go_fixture.h"

namespace calls_test {

using namespace tarv_parser_go;
using namespace tarv_parser_go::testing;

namespace {

std::vector<std::string> V(std::initializer_list<const char*> xs) { return {xs.begin(), xs.end()}; }

}  // namespace

TEST(GoCalls, QualifiersAndOrder) {
  auto p = parse_go(R"(package m

func (s *Svc) Run() {
	fmt.Println(x)
	s.Start()
	s.repo.Find(id)
	NewSvc().Run()
	f(g(x))
	len(x)
	(h)(1)
	items[0].Get()
}
)");
  NodeId run = p.id(nk::METHOD, "app::main::Svc::Run");
  EXPECT_EQ(p.calls_from(run),
            V({R"(Attribute { base: "fmt", name: "Println" })", R"(SelfMethod("Start"))",
               R"(ComplexReceiver { receiver: "self.repo", name: "Find" })",
               R"x(ComplexReceiver { receiver: "NewSvc()", name: "Run" })x", R"(Bare("NewSvc"))", R"(Bare("f"))",
               R"(Bare("g"))", R"(Bare("len"))", R"(ComplexReceiver { receiver: "items[0]", name: "Get" })"}));
  ASSERT_FALSE(p.fp.calls.empty());
  EXPECT_EQ(p.fp.calls[0].line, 3u);
}

TEST(GoCalls, LongCompositeLiteralReceiverKeepsItsType) {
  // A literal receiver too long to keep whole is kept without its elements,
  // so its type can still be read; a short one is kept as written.
  std::string fields;
  for (int i = 0; i < 40; ++i) fields += "\t\tfield" + std::to_string(i) + ": v,\n";
  auto p = parse_go("package m\n\nfunc F() {\n\t(&reader{\n" + fields + "\t}).run(1)\n\tpkg.Conf{\n" + fields +
                    "\t}.Build()\n\t(&reader{a: 1}).run(2)\n}\n");
  NodeId f = p.id(nk::FUNCTION, "app::main::F");
  EXPECT_EQ(p.calls_from(f), V({R"x(ComplexReceiver { receiver: "(&reader{})", name: "run" })x",
                                R"x(ComplexReceiver { receiver: "pkg.Conf{}", name: "Build" })x",
                                R"x(ComplexReceiver { receiver: "(&reader{a: 1})", name: "run" })x"}));
}

TEST(GoCalls, GenericFunctionsCalledWithTypeArguments) {
  // One type argument reads as an index (and, with one value, as a
  // conversion); the call is the generic function's all the same. Indexing
  // a table of functions by a variable or a literal stays no call site.
  auto p = parse_go(R"(package m

func (s *Svc) F() {
	New[int]()
	set.New[User]()
	Map[int, string](a, b)
	Filter[*pkg.T](xs)
	set.Ptr[string](v)
	x := set.New[int]()
	handlers[i](c)
	handlers[name]()
	s.fns[0]()
	s.fns[k](c)
}
)");
  NodeId f = p.id(nk::METHOD, "app::main::Svc::F");
  EXPECT_EQ(p.calls_from(f), V({R"(Bare("New"))", R"(Attribute { base: "set", name: "New" })", R"(Bare("Map"))",
                                R"(Bare("Filter"))", R"(Attribute { base: "set", name: "Ptr" })",
                                R"(Attribute { base: "set", name: "New" })"}));
  EXPECT_EQ(p.local_type(f, "x"), "set.New()");
}

TEST(GoCalls, FunctionLiteralsAreWalkedAfterTheBodyBreadthFirst) {
  auto p = parse_go(R"(package m

func F() {
	func() { x() }()
	go func(c *Conn) {
		a()
		defer func() { b() }()
	}()
	y()
}
)");
  NodeId f = p.id(nk::FUNCTION, "app::main::F");
  EXPECT_EQ(p.calls_from(f), V({R"(Bare("y"))", R"(Bare("x"))", R"(Bare("a"))", R"(Bare("b"))"}));
  EXPECT_EQ(p.local_type(f, "c"), "Conn");
  EXPECT_EQ(p.err, "[go-calls] func-literal bodies=3 calls=3 route-literal bodies skipped=0 in app/main.go\n");
}

TEST(GoCalls, CallsInsideLiteralValuesAndExpressions) {
  // Tables, strings and plain expressions that hold no call give none; calls
  // nested in literal values are found however deep, and so are the calls
  // of function literals stored in them. So are the calls in arguments and
  // parentheses, beside plain ones and text that only looks like a call.
  auto p = parse_go(R"go(package m

func F() {
	t := []T{{1, "a(b)"}, {2, `c(d)`}, {k: v}}
	u := [][]T{{{n: m()}}, {{f(), 2}}}
	w := map[string]func(){"a": func() { x() }}
	s := "g(h)" + q.r[i] + -d
	v := T{a.b: c}
	y := p.q(z{})
	a1(b, c.d, "e(f)", 1+2, (k))
	a2((a3()), (k))
	a4(j, T{k: a5()})
	a6(func() { a7() })
	(a8(z))
}
)go");
  NodeId f = p.id(nk::FUNCTION, "app::main::F");
  EXPECT_EQ(p.calls_from(f),
            V({R"(Bare("m"))", R"(Bare("f"))", R"(Attribute { base: "p", name: "q" })", R"(Bare("a1"))",
               R"(Bare("a2"))", R"(Bare("a3"))", R"(Bare("a4"))", R"(Bare("a5"))", R"(Bare("a6"))",
               R"(Bare("a8"))", R"(Bare("x"))", R"(Bare("a7"))"}));
  EXPECT_EQ(p.local_type(f, "y"), "p.q()");
}

TEST(GoCalls, CallsInsideExpressionsOfLiteralsAndPackageVariables) {
  // The same statements in a function literal's body and in a package
  // variable's initialiser give the same calls in the same order as in a
  // function's body.
  const std::string body = R"go(
	t := []T{{1, "a(b)"}, {2, `c(d)`}, {k: v}}
	u := [][]T{{{n: m()}}, {{f(), 2}}}
	s := "g(h)" + q.r[i] + -d + r[s.t(1)].u
	a1(b, c.d, "e(f)", 1+2, (k), x[:y(1)])
	a4(j, T{k: a5()}, *p.q(), []int{len(z)})
	a6(func() { a7() })
	(a8(z))
)go";
  const auto want = V({R"(Bare("m"))", R"(Bare("f"))", R"(Attribute { base: "s", name: "t" })", R"(Bare("a1"))",
                       R"(Bare("y"))", R"(Bare("a4"))", R"(Bare("a5"))", R"(Attribute { base: "p", name: "q" })",
                       R"(Bare("len"))", R"(Bare("a6"))", R"(Bare("a8"))", R"(Bare("a7"))"});
  auto p = parse_go("package m\n\nfunc F() {" + body + "}\n\nfunc G() {\n\tfunc() {" + body +
                    "}()\n}\n\nvar V = func() {" + body + "}\n\nvar W = []T{{k: a(1)}, {s.t[u(2)]}, {-b.c(3)}}\n");
  EXPECT_EQ(p.calls_from(p.id(nk::FUNCTION, "app::main::F")), want);
  EXPECT_EQ(p.calls_from(p.id(nk::FUNCTION, "app::main::G")), want);
  EXPECT_EQ(p.calls_from(p.id(nk::STATE_VAR, "app::main::V")), want);
  EXPECT_EQ(p.calls_from(p.id(nk::STATE_VAR, "app::main::W")),
            V({R"(Bare("a"))", R"(Bare("u"))", R"(Attribute { base: "b", name: "c" })"}));
}

TEST(GoCalls, LocalTypeFacts) {
  auto p = parse_go(R"(package m

func G[T any](ctx context.Context, ids ...int) {
	var err error
	var st *Store
	var t T
	x := &pkg.Client{}
	a, b := f()
	_, e2 := g()
	for k, v := range m {}
	for k2, v2 = range m {}
	switch tv := val.(type) {}
	var _ = h()
	c := 1
	c := "s"
	d := NewStore()
	d := NewStore()
}
)");
  NodeId g = p.id(nk::FUNCTION, "app::main::G");
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"ctx", "context.Context"}, {"ids", ""},     {"err", ""},   {"st", "Store"}, {"t", ""},
               {"x", "pkg.Client"},        {"a", "f()"},    {"b", ""},     {"_", "<absent>"}, {"e2", ""},
               {"k", ""},                  {"v", ""},       {"k2", "<absent>"}, {"tv", ""},  {"c", ""},
               {"d", "NewStore()"}};
  for (const auto& c : cases) EXPECT_EQ(p.local_type(g, c.name), c.type) << c.name;
}

TEST(GoCalls, EveryTypeParameterOfALongListIsInScope) {
  // Many type parameters, listed out of order, each hide their name.
  std::string params, vars;
  for (int i = 40; i-- > 0;) {
    params += (params.empty() ? "" : ", ") + std::string("T") + std::to_string(i) + " any";
    vars += " var v" + std::to_string(i) + " T" + std::to_string(i) + "\n";
  }
  auto p = parse_go("package m\n\nfunc G[" + params + "](a T7, b U) (T3, error) {\n" + vars +
                    " var u U\n x := new(T9)\n}\n\ntype S[" + params + "] struct {\n T5\n B\n}\n\n"
                    "func (s *S[T2, T1]) M(a T1, b T0) T2 { var w T2\n}\n");
  const NodeId g = p.id(nk::FUNCTION, "app::main::G");
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p.local_type(g, "v" + std::to_string(i)), "") << i;
  EXPECT_EQ(p.local_type(g, "a"), "");
  EXPECT_EQ(p.local_type(g, "x"), "");
  EXPECT_EQ(p.local_type(g, "b"), "U");
  EXPECT_EQ(p.local_type(g, "u"), "U");
  EXPECT_FALSE(p.fp.nav.return_types.contains(g));
  EXPECT_EQ(p.refs_from(p.id(nk::STRUCT, "app::main::S"), ec::INHERITS_FROM), (std::vector<std::string>{R"(Bare("B"))"}));
  const NodeId m = p.id(nk::METHOD, "app::main::S::M");
  EXPECT_EQ(p.local_type(m, "a"), "");
  EXPECT_EQ(p.local_type(m, "b"), "T0");
  EXPECT_EQ(p.local_type(m, "w"), "");
  EXPECT_FALSE(p.fp.nav.return_types.contains(m));
}

// Named results are local variables of the function or method; unnamed
// results and a lone result type declare none.
TEST(GoCalls, NamedResultsAreLocalTypeFacts) {
  auto p = parse_go(R"(package m

func F() (c *Ctx, r *pkg.Engine, _ *Skip, n int) { return }
func (s *S) M() (out Box[int], err error) { return }
func G() (*Ctx, error) { return nil, nil }
func H() *Ctx { return nil }
func K[T any]() (t T) { return }
)");
  NodeId f = p.id(nk::FUNCTION, "app::main::F");
  NodeId m = p.id(nk::METHOD, "app::main::S::M");
  EXPECT_EQ(p.local_type(f, "c"), "Ctx");
  EXPECT_EQ(p.local_type(f, "r"), "pkg.Engine");
  EXPECT_EQ(p.local_type(f, "_"), "<absent>");
  EXPECT_EQ(p.local_type(f, "n"), "");
  EXPECT_EQ(p.local_type(m, "out"), "Box");
  EXPECT_EQ(p.local_type(m, "err"), "");
  EXPECT_EQ(p.local_type(p.id(nk::FUNCTION, "app::main::K"), "t"), "");
  for (const char* fn : {"app::main::G", "app::main::H"}) EXPECT_FALSE(p.fp.nav.local_types.contains(p.id(nk::FUNCTION, fn))) << fn;
}

TEST(GoCalls, CallsAndFactsUnderStatementsTypesAndLabels) {
  // Statements and types with no call inside give none and hide no fact;
  // those that hold one give it, however it is wrapped.
  auto p = parse_go(R"go(package m

func F(ch chan int) {
	a := b
	c, d = e.f, g[h]
	L: i := 1
	select {
	case j := <-ch:
	default:
	}
	var s struct{ n [len(k1())]int; t struct{ u [2]byte } }
	var q struct{ v int }
	x := struct{ w int }{w: k2()}
	return k3(k4(y), z)
}
)go");
  NodeId f = p.id(nk::FUNCTION, "app::main::F");
  EXPECT_EQ(p.calls_from(f), V({R"(Bare("len"))", R"(Bare("k1"))", R"(Bare("k2"))", R"(Bare("k3"))", R"(Bare("k4"))"}));
  for (const char* name : {"a", "i", "j", "s", "q", "x"}) EXPECT_NE(p.local_type(f, name), "<absent>") << name;
}

TEST(GoHttpClient, Requests) {
  auto p = parse_go(R"(package m

func Load() {
	http.Get("https://user:pw@api.example.com:8080/v1/items?x=1")
	client.Post("/api/orders", "application/json", body)
	svc.Post("/nope", "", nil)
	c.Put("/c")
	C.Delete("/upper-c")
	HTTPClient.Patch("/shouted")
	cx.Put("/cx")
	apiClient.Fetch("/x")
	client.get("/x")
	http.NewRequest("delete", "/items/1", nil)
	http.NewRequest("TRACE", "/x", nil)
	http.NewRequestWithContext(ctx, "POST", "/orders", body)
	http.NewRequest(http.MethodGet, "/orders", nil)
	client.Get(usersURL)
	client.Get(/* url */ "/a")
	client.Get("/a")
	client.Get("/a")
	s.client.Get("/s")
}

func Other() { client.Get("/a") }
)");
  NodeId load = p.id(nk::FUNCTION, "app::main::Load"), other = p.id(nk::FUNCTION, "app::main::Other");
  auto ep = [&](const char* q) { return p.id(nk::ENDPOINT, q); };
  const auto* get = p.node(nk::ENDPOINT, "endpoint:GET:/v1/items");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(p.cell(get, ct::ENDPOINT_HIT),
            R"({"method":"GET","path":"/v1/items","file":"app/main.go","line":4,"col":2,"confidence":"strong","host":"api.example.com:8080"})");
  EXPECT_TRUE(p.has_edge(load, ep("endpoint:GET:/v1/items"), ec::CALLS));
  for (const char* q : {"endpoint:POST:/api/orders", "endpoint:PUT:/c", "endpoint:DELETE:/upper-c",
                        "endpoint:PATCH:/shouted", "endpoint:DELETE:/items/1",
                        "endpoint:POST:/orders", "endpoint:GET:/a"})
    EXPECT_EQ(p.count(nk::ENDPOINT, q), 1u) << q;
  for (const char* q : {"endpoint:POST:/nope", "endpoint:PUT:/cx", "endpoint:GET:/x", "endpoint:TRACE:/x", "endpoint:GET:/orders",
                        "endpoint:GET:/s"})
    EXPECT_EQ(p.count(nk::ENDPOINT, q), 0u) << q;
  size_t to_a_from_load = 0, to_a_from_other = 0;
  for (const auto& e : p.fp.edges) {
    if (e.to != ep("endpoint:GET:/a")) continue;
    to_a_from_load += e.from == load;
    to_a_from_other += e.from == other;
  }
  EXPECT_EQ(to_a_from_load, 2u);
  EXPECT_EQ(to_a_from_other, 1u);
  EXPECT_EQ(p.fp.nav.node_names.at(ep("endpoint:PUT:/c")), "PUT /c");
}

TEST(GoGorm, DataAccess) {
  auto p = parse_go(R"(package m

import "gorm.io/gorm"

func Save(db *gorm.DB) {
	db.Create(&User{Name: "a"})
	db.Create(&User{})
	db.Find(&users)
	db.First(&user, 1)
	db.Find(&[]models.Item{})
	db.Find(new(models.Part))
	db.AutoMigrate(&Order{}, /* c */ &Line{}, cfg)
	db.Table("public.users u")
	db.Table("(SELECT 1) t")
	db.Table("select")
	db.Table(name)
	db.Model(&Invoice{}).Where("id = ?", id).Update("paid", true)
}

func Load(db *gorm.DB) { db.First(&User{}) }
)");
  NodeId save = p.id(nk::FUNCTION, "app::main::Save"), load = p.id(nk::FUNCTION, "app::main::Load");
  for (const char* m : {"User", "Item", "Part", "Order", "Line", "users", "Invoice"}) {
    NodeId e = p.id(nk::DATA_ENTITY, std::string("data_entity:sql:") + m);
    EXPECT_TRUE(p.has_edge(save, e, ec::ACCESSES_DATA)) << m;
  }
  EXPECT_EQ(p.count(nk::DATA_ENTITY, "data_entity:sql:User"), 2u);
  EXPECT_TRUE(p.has_edge(load, p.id(nk::DATA_ENTITY, "data_entity:sql:User"), ec::ACCESSES_DATA));
  const auto* user = p.node(nk::DATA_ENTITY, "data_entity:sql:User");
  EXPECT_EQ(user->confidence, tarv_core::Confidence::Medium);
  EXPECT_TRUE(user->cells.empty());
  size_t edges = 0;
  for (const auto& e : p.fp.edges) edges += e.category == ec::ACCESSES_DATA;
  EXPECT_EQ(edges, 8u);
  EXPECT_EQ(p.err, "[orm-gorm] models=6 table_cells=0 tables=1 in app/main.go\n");

  std::string long_name(129, 'a');
  for (std::string body : {std::string("db.Find(&User{})"), "db.Table(\"" + long_name + "\")"}) {
    for (const char* imp : {"", "import _ \"gorm.io/gorm\"\n"}) {
      auto q = parse_go(std::string("package m\n") + imp + "func F() { " + body + " }\n");
      for (const auto& n : q.fp.nodes) EXPECT_NE(n.id, q.id(nk::DATA_ENTITY, "data_entity:sql:User")) << body;
      EXPECT_EQ(q.err, "");
    }
  }
}

TEST(GoDi, Providers) {
  auto& counter = tarv_code_domain::di_stats::COUNTS[static_cast<size_t>(tarv_code_domain::di_stats::DiShape::GoProvider)];
  uint64_t before = counter.load();
  auto p = parse_go(R"(package m

import (
	"github.com/google/wire"
	"go.uber.org/fx"
)

func InitApp() *App {
	wire.Build(NewRepo, service.NewService, wire.Bind(new(Repo), new(*RepoImpl)), NewRepo)
	return nil
}

func Mod() {
	fx.Options(fx.Provide(fx.Annotate(NewHandler, fx.As(new(Handler)))), fx.Invoke(Start))
}

func Other() { wire.NewSet(NewRepo) }
)");
  EXPECT_EQ(p.refs_from(p.id(nk::FUNCTION, "app::main::InitApp"), ec::INJECTS),
            V({R"(Bare("NewRepo"))", R"(Attribute { base: "service", name: "NewService" })"}));
  EXPECT_EQ(p.refs_from(p.id(nk::FUNCTION, "app::main::Mod"), ec::INJECTS),
            V({R"(Bare("NewHandler"))", R"(Bare("Start"))"}));
  EXPECT_EQ(p.refs_from(p.id(nk::FUNCTION, "app::main::Other"), ec::INJECTS), V({R"(Bare("NewRepo"))"}));
  EXPECT_EQ(counter.load() - before, 5u);

  auto dig = parse_go(R"(package m
import "go.uber.org/dig"
func Wire(c *dig.Container) {
	c.Provide(NewRepo)
	c.Provide(func() *Repo { return nil })
	c.Invoke(Run)
}
)");
  EXPECT_EQ(dig.refs_from(dig.id(nk::FUNCTION, "app::main::Wire"), ec::INJECTS),
            V({R"(Bare("NewRepo"))", R"(Bare("Run"))"}));

  auto aliased = parse_go(R"(package m
import w "github.com/google/wire"
func A() { w.Build(NewA); wire.Build(NewB) }
)");
  EXPECT_EQ(aliased.refs_from(aliased.id(nk::FUNCTION, "app::main::A"), ec::INJECTS), V({R"(Bare("NewA"))"}));
  auto blank = parse_go("package m\nimport _ \"go.uber.org/fx\"\nfunc A() { fx.Provide(NewA) }\n");
  EXPECT_TRUE(blank.fp.unresolved.empty());

  // A dig container is any value only while some local name stands for dig:
  // a later import that takes the name over leaves none.
  auto retaken = parse_go(R"(package m
import (
	d "go.uber.org/dig"
	d "go.uber.org/fx"
)
func A(c *Container) { c.Provide(NewA); d.Provide(NewB) }
)");
  EXPECT_EQ(retaken.refs_from(retaken.id(nk::FUNCTION, "app::main::A"), ec::INJECTS), V({R"(Bare("NewB"))"}));
  auto both = parse_go(R"(package m
import (
	d "go.uber.org/dig"
	f "go.uber.org/fx"
	d2 "go.uber.org/dig"
	d2 "go.uber.org/fx"
)
func A(c *Container) { c.Provide(NewA) }
)");
  EXPECT_EQ(both.refs_from(both.id(nk::FUNCTION, "app::main::A"), ec::INJECTS), V({R"(Bare("NewA"))"}));
}

}  // namespace calls_test
