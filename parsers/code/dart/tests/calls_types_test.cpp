// Call sites with their receivers, client endpoints, local names and field
// types.
#include "parsers/code/dart/src/parse.h"
#include "parsers/code/dart/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {
namespace calls_types_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_dart{parse_file, "app::main", "lib/main.dart"};

std::string q(std::string_view name) { return "app::main::" + std::string(name); }

// The call sites of `body` inside method `Cart::m` of a class with the
// members `fetch` and `repo`.
std::vector<std::string> method_calls(const std::string& body, const std::string& extra = "") {
  auto r = parse_dart("class Cart {\n  final repo = Repo();\n  void fetch() {}\n  void m(int p) {\n" + body +
                      "\n  }\n}\nclass Repo { static Repo create() => Repo(); }\n" + extra);
  return r.sites_from(id_of(nk::METHOD, q("Cart::m")));
}

TEST(DartCalls, QualifierTable) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"foo(); bar();", {"Bare(\"bar\")@4", "Bare(\"foo\")@4"}},
      {"fetch(p);", {"SelfMethod(\"fetch\")@4"}},
      {"var fetch = () => 1; fetch();", {}},
      {"p(); local(); void local() {}", {}},
      {"this.save();", {"SelfMethod(\"save\")@4"}},
      {"this.repo.save();", {"ComplexReceiver { receiver: \"this.repo\", name: \"save\" }@4"}},
      {"a.b.c(x);", {"ComplexReceiver { receiver: \"a.b\", name: \"c\" }@4"}},
      {"a.b(x).c(y);", {"Attribute { base: \"a\", name: \"b\" }@4", "ComplexReceiver { receiver: \"a.b(x)\", name: \"c\" }@4"}},
      {"super.dispose(); new Foo(g()); const Foo();", {"Bare(\"g\")@4"}},
      {"onTap(() => go()); void load() { go2(); }", {"Bare(\"go2\")@4", "Bare(\"onTap\")@4"}},
      {"a.b; a.b!(x);", {}},
      {"a!.b(x);", {"ComplexReceiver { receiver: \"a!\", name: \"b\" }@4"}},
      {"foo<int>(x);", {"Bare(\"foo\")@4"}},
      // One-argument generic calls the grammar reads as `(f < T) > (x)`.
      {"final c = Provider.of<Cart>(p);", {"Attribute { base: \"Provider\", name: \"of\" }@4"}},
      {"return fetch<int>(p);", {"SelfMethod(\"fetch\")@4"}},
      {"x = await repo.find<User>(p);", {"Attribute { base: \"repo\", name: \"find\" }@4"}},
      {"final v = a < b;", {}},
      {"x\n  .y();", {"Attribute { base: \"x\", name: \"y\" }@5"}},
  };
  for (const auto& c : cases) EXPECT_EQ(method_calls(c.body), c.want) << c.body;
}

TEST(DartCalls, BareCallOutsideAClassStaysBare) {
  auto r = parse_dart("void fetch() {}\nvoid top() { fetch(); }");
  EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, q("top"))), std::vector<std::string>{"Bare(\"fetch\")@1"});
}

TEST(DartCalls, StaticCallRecordsTheTypeAsALocal) {
  auto r = parse_dart("class Repo {}\nvoid f() { Repo.create(); }\nvoid g(Repo Repo) { Repo.create(); }");
  NodeId f = id_of(nk::FUNCTION, q("f"));
  EXPECT_EQ(r.sites_from(f), std::vector<std::string>{"Attribute { base: \"Repo\", name: \"create\" }@1"});
  EXPECT_EQ(r.local_type(f, "Repo"), "Repo");
  // A parameter named like the type is a local of its declared type.
  EXPECT_EQ(r.local_type(id_of(nk::FUNCTION, q("g")), "Repo"), "Repo");
}

// A parameter or local that is a call's receiver is recorded with its own
// class, or none, so that the call is not bound through a field of its name.
TEST(DartCalls, LocalReceiverHidesTheFieldOfItsName) {
  struct Case {
    const char* method;
    const char* want;
  } cases[] = {
      {"void m() { api.fetch(); }", "<no scope>"},
      {"void m(Other api) { api.fetch(); }", "Other"},
      {"void m([p.Other? api]) { api.fetch(); }", "Other"},
      {"void m(String api) { api.fetch(); }", ""},
      {"void m() { final api = Other(); api.fetch(); }", "Other"},
      {"void m() { Other a = x, api = y; api.fetch(); }", "Other"},
      {"void m() { final a = x, api = Other.named(); api.fetch(); }", "Other"},
      {"void m() { final api = make(); api.fetch(); }", ""},
      {"void m() { for (final api in Other.all()) { api.fetch(); } }", ""},
      {"void m() { final api = Other(); g(() { final api = More(); }); api.fetch(); }", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_dart(std::string("class Page {\n  final Api api;\n  ") + c.method + "\n}");
    EXPECT_EQ(r.field_type(id_of(nk::CLASS, q("Page")), "api"), "Api");
    EXPECT_EQ(r.local_type(id_of(nk::METHOD, q("Page::m")), "api"), c.want) << c.method;
  }
}

std::vector<std::string> endpoints(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& n : r.fp.nodes) {
    auto k = r.fp.nav.node_kinds.find(n.id);
    if (k != r.fp.nav.node_kinds.end() && k->second == nk::ENDPOINT) out.push_back(cell_text(&n, ct::ENDPOINT_HIT));
  }
  return out;
}

TEST(DartCalls, EndpointTable) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"dio.get('/users');",
       {R"({"method":"GET","path":"/users","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"await _dio.get<User>('/users/$id');",
       {R"({"method":"GET","path":"/users/${…}","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"svc.post<Map<String, dynamic>>('/items', data: x);",
       {R"({"method":"POST","path":"/items","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"return http.delete('https://u:pw@api.example.com/v1/x?q=1');",
       {R"({"method":"DELETE","path":"/v1/x","file":"lib/main.dart","line":3,"col":1,"confidence":"strong","raw":"https://***@api.example.com/v1/x?q=1","host":"api.example.com"})"}},
      {"apiClient.get('${base}/users');",
       {R"({"method":"GET","path":"${…}/users","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"dio.get(p.join(q.x(r.y('/deep'))));",
       {R"({"method":"GET","path":"/deep","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"dio.fetch('/x'); dio.get(url); dio.get('users'); this._dio.get('/x'); api.client.get('/x'); other.get('/x');", {}},
      // A literal joined with other values is read with the whole join, the
      // values as placeholders: '/users/' + id calls one user, not the list.
      {"dio.get('/users/' + id + '/orders');",
       {R"({"method":"GET","path":"/users/${…}/orders","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"dio.get('/users/' + user.id.toString() + '/orders');",
       {R"({"method":"GET","path":"/users/${…}/orders","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      // The join nests to the right: a literal after other values lies
      // inside it, and the joins around it are still read whole.
      {"dio.get(base + '/items/' + id + '/tags');",
       {R"({"method":"GET","path":"${…}/items/${…}/tags","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"dio.get(p.join(a + (b + '/x/' + c) + '/y'));",
       {R"({"method":"GET","path":"${…}/x/${…}","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"http.get(Uri.parse(base + '/items'));",
       {R"({"method":"GET","path":"${…}/items","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
      {"dio.get('/a' - b);", {R"({"method":"GET","path":"/a","file":"lib/main.dart","line":3,"col":1,"confidence":"strong"})"}},
  };
  for (const auto& c : cases) {
    auto r = parse_dart("final Dio svc = Dio();\nvoid f() async {\n" + std::string(c.body) + "\n}");
    EXPECT_EQ(endpoints(r), c.want) << c.body;
  }
}

TEST(DartCalls, EndpointNodeOncePerFileAndCallSiteToo) {
  auto r = parse_dart("void f() { dio.get('/a'); }\nvoid g() { dio.get('/a'); dio.get('/a'); }");
  EXPECT_EQ(endpoints(r).size(), 1u);
  NodeId ep = id_of(nk::ENDPOINT, "endpoint:GET:/a");
  EXPECT_EQ(r.edge_count(id_of(nk::FUNCTION, q("f")), ep, ec::CALLS), 1u);
  EXPECT_EQ(r.edge_count(id_of(nk::FUNCTION, q("g")), ep, ec::CALLS), 2u);
  EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, q("f"))),
            std::vector<std::string>{"Attribute { base: \"dio\", name: \"get\" }@0"});
}

TEST(DartCalls, DioReceiverCountsEndpoints) {
  auto r = parse_dart("final Dio svc = Dio();\nvoid f() async { await svc.get<User>('/u'); }");
  EXPECT_EQ(endpoints(r).size(), 1u);
  EXPECT_NE(r.err.find("[dart-dio-receivers] bound=1 endpoints=1 route_skips=0"), std::string::npos) << r.err;
}

TEST(DartTypes, FieldTypeTable) {
  struct Case {
    const char* decl;
    const char* field;
    const char* want;
  } cases[] = {
      {"final Dio dio;", "dio", "Dio"},
      {"final dio = Dio();", "dio", "Dio"},
      {"late final _repo = UserRepository(api);", "_repo", "UserRepository"},
      {"final Repository<User> repo;", "repo", "Repository"},
      {"final Client? c;", "c", "Client"},
      {"final String name;", "name", ""},
      {"final List<Foo> items;", "items", ""},
      {"final Future<void> f;", "f", ""},
      {"final items = <Foo>[];", "items", ""},
      {"final cfg = Config.fromEnv();", "cfg", "Config"},
      {"final c = api.Client();", "c", "Client"},
      {"final x = foo.bar();", "x", ""},
      {"final y = Foo.instance.get();", "y", ""},
      {"final z = Foo()..init();", "z", "Foo"},
      {"final n = new p.Client();", "n", "Client"},
      {"final g = getIt<Api>();", "g", ""},
      {"static const Duration timeout = Duration(seconds: 3);", "timeout", "Duration"},
      {"static final shared = Cache();", "shared", "Cache"},
      {"void Function() cb = f;", "cb", ""},
      {"(int, int) pair = (1, 2);", "pair", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_dart("class A {\n  " + std::string(c.decl) + "\n}");
    EXPECT_EQ(r.field_type(id_of(nk::CLASS, q("A")), c.field), c.want) << c.decl;
  }
}

TEST(DartTypes, LocalNamesDropBareCalls) {
  auto r = parse_dart(R"(void f(int a, [int b = 0]) {
  var d = 1;
  for (final (x, _) in pairs) {}
  try {} catch (e, s) {}
  a(); b(); d(); x(); e(); s(); _(); other();
}
)");
  EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, q("f"))),
            (std::vector<std::string>{"Bare(\"other\")@4", "Bare(\"_\")@4"}));
}

TEST(DartTypes, IsDartClassName) {
  for (auto t : {"", "_", "__", "foo", "_foo", "1Foo", "\xC3\x89" "clair"}) EXPECT_FALSE(is_dart_class_name(t)) << t;
  for (auto t : {"Foo", "__Foo"}) EXPECT_TRUE(is_dart_class_name(t)) << t;
}

}  // namespace calls_types_test
}  // namespace tarv_parser_dart::testing
