// String constants and URL values; navigation routes, server routes, Dio
// receivers and base URLs.
#include "parsers/code/dart/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {
namespace values_routes_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_dart{parse_file, "app::main", "lib/main.dart"};

using tarv_code_domain::NavFact;
const NodeId kModule = id_of(nk::MODULE, "app::main");

std::vector<std::string> literal_facts(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& f : r.facts(kModule))
    if (auto* v = std::get_if<NavFact::ValueLiteral>(&f.v)) out.push_back(v->name + "=" + v->value);
  return out;
}

std::vector<std::string> base_facts(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& f : r.facts(kModule))
    if (auto* v = std::get_if<NavFact::ClientBase>(&f.v))
      out.push_back(v->via + ":" + v->expr + "@" + std::to_string(v->line));
  return out;
}

TEST(DartValues, LiteralTable) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {"const api = 'https://api.example.com/v1';", {"api=https://api.example.com/v1"}},
      {"const users = 'users';", {}},
      {"const p = '';", {}},
      {"class Api { static const users = '/users'; }", {"Api.users=/users"}},
      {"void f() { const users = '/users'; }", {}},
      {"String get base => '/api';", {"base=/api"}},
      {"String get base { return '/api'; }", {"base=/api"}},
      {"String get base { if (x) return '/a'; return '/b'; }", {}},
      {"String get base { return '/a' + x; }", {}},
      {"String get base { f() { return '/x'; } return '/api'; }", {"base=/api"}},
      {"mixin M { String get home => '/home'; }", {"M.home=/home"}},
      {"const u = '/users/$id', v = '/users/${user.id}/x';", {"u=/users/${…}", "v=/users/${…}/x"}},
      {R"(const a = '/a' '/b', r = r'/raw\n$x', q = "/it's\tok";)", {"a=/a/b", "r=/raw\\n$x", "q=/it'sok"}},
      // What is recorded of a value: credentials masked, secret names withheld.
      {"const db = 'https://bob:pw@db.example.com/x';", {"db=https://***@db.example.com/x"}},
      {"const apiToken = 'https://api.example.com/t';", {"apiToken=<redacted>"}},
  };
  for (const auto& c : cases) EXPECT_EQ(literal_facts(parse_dart(c.src)), c.want) << c.src;
}

TEST(DartValues, RepeatedLiteralIsOneFactTwoCounts) {
  auto r = parse_dart("const a = '/x';\nconst a = '/x';");
  EXPECT_EQ(literal_facts(r), std::vector<std::string>{"a=/x"});
  EXPECT_EQ(r.err, "[dart-dio-base] bases=0 (copy=0) literals=2 file=lib/main.dart\n");
}

TEST(DartRoutes, NavigationRoutes) {
  auto r = parse_dart(R"(
final router = GoRouter(routes: [
  GoRoute(path: '/', builder: (c, s) => Home(), routes: [
    GoRoute(path: 'details/:id', builder: (c, s) => Details()),
  ]),
  GoRoute(name: 'home', path: "/home"),
  GoRoute(path: kHome),
  GoRoute(path : '/late'),
]);
)");
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"page:/", "page:details/:id", "page:/home", "page:/late"}));
  const auto* root = r.node(nk::ROUTE, "page:/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(root->cells.size(), 2u);
  EXPECT_EQ(cell_text(root, ct::ROUTE_METHOD), "ANY");
  EXPECT_EQ(cell_text(root, ct::ORIGIN), R"({"provenance":"nav_route"})");
  EXPECT_EQ(r.fp.nav.node_names.at(root->id), "/");
}

TEST(DartRoutes, NavigationPathLength) {
  std::string p256 = "/" + std::string(255, 'a'), p257 = "/" + std::string(256, 'b');
  auto r = parse_dart("GoRoute(path: '" + p257 + "');\nGoRoute(path: '" + p256 + "');");
  EXPECT_EQ(r.qnames(nk::ROUTE), std::vector<std::string>{"page:" + p256});
}

TEST(DartRoutes, ServerRoutesAndClientReceivers) {
  auto r = parse_dart(R"(
void main() {
  router.get('/hello', handler);
  app..post('/x', h);
  router.get('users', h);
  http.get('/x'); _dio.get('/x'); apiClient.get('/x');
  _client?.get('/x'); apiClient!.post('/x'); router?.put('/opt', h);
  final Dio svc = Dio();
  svc.get('/users');
  router.delete("/items/:id", h);
}
)");
  EXPECT_EQ(r.qnames(nk::ROUTE),
            (std::vector<std::string>{"GET /hello", "POST /x", "PUT /opt", "DELETE /items/:id"}));
  const auto* n = r.node(nk::ROUTE, "GET /hello");
  ASSERT_NE(n, nullptr);
  ASSERT_EQ(n->cells.size(), 1u);
  EXPECT_EQ(cell_text(n, ct::ROUTE_METHOD), "GET");
  EXPECT_EQ(r.fp.nav.node_names.at(n->id), "GET /hello");
  EXPECT_NE(r.err.find("route_skips=1 "), std::string::npos) << r.err;
}

TEST(DartRoutes, DioBindings) {
  struct Case {
    const char* src;
    bool dio;  // whether `svc.get('/a')` is a client call on a Dio receiver
  } cases[] = {
      {"final Dio svc = Dio();", true},
      {"final svc = Dio(BaseOptions());", true},
      {"final svc = new Dio();", true},
      {"class A { late final Dio svc; }", true},
      {"class A { Dio? svc; }", true},
      {"final Dio svc = Dio(); class B { static Foo? svc; }", false},
      {"class A { Dio get svc => d; }", true},
      {"void f(Dio svc) {}", true},
      {"final Dio svc = Dio(); void g() { final Foo svc = Foo(); }", false},
      {"final svc = makeDio();", false},
      {"final svc = Dio.create;", false},
      {"void f() { svc = Dio(); }", false},
  };
  for (const auto& c : cases) {
    auto r = parse_dart(std::string(c.src) + "\nvoid call() { svc.get('/a'); }");
    EXPECT_EQ(r.count(nk::ENDPOINT, "endpoint:GET:/a"), c.dio ? 1u : 0u) << c.src;
    EXPECT_EQ(r.count(nk::ROUTE, "GET /a"), c.dio ? 0u : 1u) << c.src;
  }
}

TEST(DartRoutes, BaseUrls) {
  auto r = parse_dart(R"(
void f() {
  final d = Dio(BaseOptions(baseUrl: 'X', connectTimeout: 3));
  dio.options.baseUrl = other.options.baseUrl;
  dio.options.baseUrl += '/next';
  final o = const BaseOptions(baseUrl: "$base/api");
  final p = BaseOptions(baseUrl: 'https://u:secret@h.example.com');
  a.options.baseUrl = k; b.options.baseUrl = k;
}
)");
  EXPECT_EQ(base_facts(r), (std::vector<std::string>{"dio:'X'@2", "dio:other.options.baseUrl@3",
                                                     "dio:\"$base/api\"@5", "dio:'https://***@h.example.com'@6",
                                                     "dio:k@7"}));
  EXPECT_EQ(r.err, "[dart-dio-base] bases=6 (copy=1) literals=0 file=lib/main.dart\n");
  EXPECT_TRUE(base_facts(parse_dart("final d = BaseOptions(baseUrI: 'x');")).empty());
}

}  // namespace values_routes_test
}  // namespace tarv_parser_dart::testing
