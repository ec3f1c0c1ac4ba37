// Members, property members and field types; call sites and client
// endpoints; text-scanned server routes.
#include <random>

#include "core/src/unicode.h"
#include "parsers/code/swift/src/parse.h"
#include "parsers/code/swift/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_swift::testing {
namespace members_calls_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_swift{parse_file, "App::Models::User", "Sources/App/User.swift"};

std::string t(std::string_view member) { return "App::Models::T::" + std::string(member); }
const NodeId kT = id_of(nk::STRUCT, "App::Models::T");

TEST(SwiftMembers, InitialisersMergeAndMethodsRepeat) {
  auto r = parse_swift(R"(struct T {
  init(x: Int) { a() }
  init(y: Int) { b() }
  func load(a: Int) { c() }
  func load(b: Int) { d() }
  deinit { e() }
  subscript(i: Int) -> Int { get { f(i) } }
})");
  NodeId init = id_of(nk::METHOD, t("init"));
  ASSERT_EQ(r.count(nk::METHOD, t("init")), 1u);
  const auto* n = r.node(nk::METHOD, t("init"));
  ASSERT_EQ(n->cells.size(), 4u);
  EXPECT_EQ(n->cells[0].payload.str(), "init(x: Int) { a() }");
  EXPECT_EQ(n->cells[2].payload.str(), "init(y: Int) { b() }");
  EXPECT_EQ(r.edge_count(kT, init, ec::DEFINES), 1u);
  EXPECT_EQ(r.sites_from(init), (std::vector<std::string>{"Bare(\"a\")@1", "Bare(\"b\")@2"}));
  NodeId load = id_of(nk::METHOD, t("load"));
  EXPECT_EQ(r.count(nk::METHOD, t("load")), 2u);
  EXPECT_EQ(r.edge_count(kT, load, ec::DEFINES), 2u);
  EXPECT_EQ(r.fp.nav.children.at(kT).size(), 5u);  // init, load twice, deinit, subscript
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, t("deinit"))), std::vector<std::string>{"Bare(\"e\")@5"});
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, t("subscript"))), std::vector<std::string>{"Bare(\"f\")@6"});
}

TEST(SwiftMembers, PropertiesAndFieldTypes) {
  auto r = parse_swift(R"(struct T {
  var total: Int { items.count }
  var name: String { didSet { save() } }
  let items: [Item]
  let owner: User?
  let service = UserService()
  let count = makeCount()
  let client = Client.shared.api
  let a: Base = Derived()
  let store = Store(), other: Other
  var token: Token? = nil
  let m: Models.Account
})");
  NodeId total = id_of(nk::METHOD, t("total")), name = id_of(nk::METHOD, t("name"));
  EXPECT_EQ(r.count(nk::METHOD, t("total")), 1u);
  EXPECT_EQ(r.fp.accessors, (absl::flat_hash_set<NodeId>{total, name}));
  EXPECT_EQ(r.sites_from(name), std::vector<std::string>{"Bare(\"save\")@2"});
  struct Want {
    const char* field;
    const char* type;
  } wants[] = {{"total", ""},      {"name", "String"},   {"items", ""},       {"owner", "User"},
               {"service", "UserService"}, {"count", ""}, {"client", ""},    {"a", "Base"},
               {"store", "Store"}, {"other", "Other"},   {"token", "Token"}, {"m", "Account"}};
  for (const auto& w : wants) EXPECT_EQ(r.field_type(kT, w.field), w.type) << w.field;
}

TEST(SwiftCalls, QualifierTable) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"foo(); bar()", {"Bare(\"bar\")@1", "Bare(\"foo\")@1"}},
      {"items.forEach { self.save($0) }",
       {"Attribute { base: \"items\", name: \"forEach\" }@1", "SelfMethod(\"save\")@1"}},
      {"let sum = base + compute(x)", {"Bare(\"compute\")@1"}},
      {"Self.make(); self.reload()", {"SelfMethod(\"reload\")@1", "SelfMethod(\"make\")@1"}},
      {"super.viewDidLoad()", {"SuperMethod(\"viewDidLoad\")@1"}},
      {"a.b.c()", {"ComplexReceiver { receiver: \"a.b\", name: \"c\" }@1"}},
      {"makeClient().send()",
       {"ComplexReceiver { receiver: \"makeClient()\", name: \"send\" }@1", "Bare(\"makeClient\")@1"}},
      {"let x = a + b.c.d()", {"ComplexReceiver { receiver: \"b.c\", name: \"d\" }@1"}},
      {"let y = x ?? y.load()", {"Attribute { base: \"y\", name: \"load\" }@1"}},
      // Each call of a chain finds the split below it, however many share it.
      {"let z = a + b.c().d().e()",
       {"ComplexReceiver { receiver: \"b.c().d()\", name: \"e\" }@1",
        "ComplexReceiver { receiver: \"b.c()\", name: \"d\" }@1", "Attribute { base: \"b\", name: \"c\" }@1"}},
      {"func local() { g() }; struct L { func m() { h() } }", {}},
      // The grammar reads a subscript as a call too; it calls nothing.
      {"list[0]()", {"ComplexReceiver { receiver: \"list[0]\", name: \"\" }@1"}},
      {"let v = store[key]; self.items[0] = cache[k]?.value()",
       {"ComplexReceiver { receiver: \"cache[k]\", name: \"value\" }@1"}},
      {"let w = items[0].name()", {"ComplexReceiver { receiver: \"items[0]\", name: \"name\" }@1"}},
      // The grammar binds a prefix operator tighter than the call after it.
      {"if !isValid() {}", {"Bare(\"isValid\")@1"}},
      {"if !self.check() {}", {"SelfMethod(\"check\")@1"}},
      {"let r = !lhs.wraps(rhs)", {"Attribute { base: \"lhs\", name: \"wraps\" }@1"}},
      {"let n = -a.b.count()", {"ComplexReceiver { receiver: \"a.b\", name: \"count\" }@1"}},
      {"let q = a && !b()", {"Bare(\"b\")@1"}},
      {"x = .make()", {"ComplexReceiver { receiver: \".make\", name: \"\" }@1"}},
  };
  for (const auto& c : cases) {
    auto r = parse_swift("func f() {\n" + std::string(c.body) + "\n}");
    EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, "App::Models::User::f")), c.want) << c.body;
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

// Receivers are read through one pass over the file's bad UTF-8; every
// slice reads as the plain check reads it, bad, cut and whole characters
// alike.
TEST(SwiftCalls, SliceTextMatchesThePlainCheck) {
  std::mt19937 rng(11);
  const std::string_view pieces[] = {"a", ".", "\xC3\xA9", "\xE2\x80\xA6", "\xF0\x9F\x98\x80",
                                     "\x80", "\xC3", "\xE2\x80", "\xFF", "\xED\xA0\x80"};
  for (int round = 0; round < 2000; ++round) {
    std::string s;
    for (size_t i = 0, n = rng() % 12; i < n; ++i) s += pieces[rng() % std::size(pieces)];
    SliceText text(s);
    for (uint32_t b = 0; b <= s.size(); ++b)
      for (uint32_t e = b; e <= s.size(); ++e) {
        std::string_view want = std::string_view(s).substr(b, e - b);
        if (!tarv_core::unicode::is_valid_utf8(want)) want = {};
        ASSERT_EQ(text.slice(b, e), want) << ::testing::PrintToString(s) << " [" << b << ", " << e << ")";
      }
  }
}

TEST(SwiftEndpoints, Table) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {R"(var request = URLRequest(url: URL(string: "https://api.example.com/api/users")!)
request.httpMethod = "post")",
       {R"({"method":"POST","path":"/api/users","file":"Sources/App/User.swift","line":2,"col":31,"confidence":"medium","host":"api.example.com"})"}},
      {R"(let r = URLRequest(url: URL(string: "https://api.example.com/api/users")!))",
       {R"({"method":"GET","path":"/api/users","file":"Sources/App/User.swift","line":2,"col":25,"confidence":"strong","host":"api.example.com"})"}},
      {R"s(let u = URL(string: "https://h.example.com/users/\(id)"))s",
       {R"({"method":"GET","path":"/users/${…}","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"medium","host":"h.example.com"})"}},
      {R"(let u = URL(string: base); req.httpMethod = method; req.httpMethod = "FETCH")", {}},
      {R"(func inner() { let u = URL(string: "https://h.example.com/x") }
var r = URLRequest(url: URL(string: "https://h.example.com/y")!)
func set() { r.httpMethod = "DELETE" })",
       {R"({"method":"DELETE","path":"/y","file":"Sources/App/User.swift","line":3,"col":25,"confidence":"medium","host":"h.example.com"})"}},
      // A file URL names a path on disk, not a request.
      {R"(let a = URL(fileURLWithPath: "/tmp/cache"); let b = URL(fileURLWithPath: "/x", isDirectory: true)
let c = URL(filePath: "/Users/me/file.txt"); let d = URL(fileURLWithFileSystemRepresentation: "/y", isDirectory: false, relativeTo: nil))",
       {}},
      // Nor does a URL whose scheme is not a web one: a file, a phone number,
      // another app's deep link.
      {R"(let a = URL(string: "file:///tmp/x.txt"); let b = URL(string: "tel://5551234")
let c = URL(string: "myapp://open/item"); let d = URL(string: "itms-apps://apps.apple.com/app/id1")
let e = URL(string: "wss://live.example.com/feed"); let g = URL(string: "HTTPS://h.example.com/z"))",
       {R"({"method":"GET","path":"/z","file":"Sources/App/User.swift","line":4,"col":61,"confidence":"strong","host":"h.example.com"})",
        R"({"method":"GET","path":"/feed","file":"Sources/App/User.swift","line":4,"col":9,"confidence":"strong","host":"live.example.com"})"}},
      {R"(let u = URL(string: "/users", relativeTo: URL(fileURLWithPath: "/tmp")))",
       {R"({"method":"GET","path":"/users","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"strong"})"}},
      // A base the body does not spell stays a placeholder before the path it
      // is called with; a URL of placeholders alone, or a plain relative
      // text, names no path.
      {R"s(let a = URL(string: "\(baseURL)/users/\(id)"); let b = URL(string: "\(base)")
let c = URL(string: "\(base)/\(id)"); let d = URL(string: "users/list"))s",
       {R"({"method":"GET","path":"${…}/users/${…}","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"medium"})"}},
      // A literal joined with other values is read with the whole join, the
      // values as placeholders: the path is not cut at the literal's end.
      {R"(let a = URL(string: "https://h.example.com/users/" + id + "/orders")
let b = URL(string: baseURL + "/items"); let c = URL(string: "https://h.example.com/" + path))",
       {R"({"method":"GET","path":"/${…}","file":"Sources/App/User.swift","line":3,"col":50,"confidence":"medium","host":"h.example.com"})",
        R"({"method":"GET","path":"${…}/items","file":"Sources/App/User.swift","line":3,"col":9,"confidence":"medium"})",
        R"({"method":"GET","path":"/users/${…}/orders","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"medium","host":"h.example.com"})"}},
  };
  for (const auto& c : cases) {
    auto r = parse_swift("func f() {\n" + std::string(c.body) + "\n}");
    EXPECT_EQ(endpoints(r), c.want) << c.body;
  }
}

TEST(SwiftEndpoints, OneNodePerMethodAndPath) {
  auto r = parse_swift(R"(func f() { let a = URL(string: "https://h.example.com/x"); let b = URL(string: "https://h.example.com/x") })");
  EXPECT_EQ(endpoints(r).size(), 1u);
  EXPECT_EQ(r.edge_count(id_of(nk::FUNCTION, "App::Models::User::f"), id_of(nk::ENDPOINT, "endpoint:GET:/x"),
                    ec::CALLS),
            2u);
}

TEST(SwiftEndpoints, LongJoinIsReadWhole) {
  // A URL joined from thousands of values: every value is a placeholder and
  // the literals on both ends are kept.
  std::string body = "func f() {\nlet u = URL(string: \"https://h.example.com/a/\"";
  std::string want = "/a/";
  for (int i = 0; i < 3000; ++i) {
    body += " + x";
    want += "${\xE2\x80\xA6}";
  }
  body += " + \"/end\")\n}";
  want += "/end";
  auto r = parse_swift(body);
  EXPECT_EQ(endpoints(r), (std::vector<std::string>{R"({"method":"GET","path":")" + want +
                                                    R"(","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"medium","host":"h.example.com"})"}));
}

TEST(SwiftEndpoints, NestedUrlCalls) {
  // Every URL call reads the first literal below it, whichever call it
  // belongs to; one with no literal below it calls nothing.
  std::string nested = "func f() {\nlet u = ";
  for (int i = 0; i < 400; ++i) nested += "URL(string: ";
  nested += "\"https://h.example.com/deep\"";
  for (int i = 0; i < 400; ++i) nested += ")";
  nested += "\nlet v = URL(string: URL(string: base), relativeTo: URL(string: \"https://h.example.com/c\"))\n}";
  auto r = parse_swift(nested);
  EXPECT_EQ(endpoints(r), (std::vector<std::string>{
                              R"({"method":"GET","path":"/c","file":"Sources/App/User.swift","line":3,"col":9,"confidence":"strong","host":"h.example.com"})",
                              R"({"method":"GET","path":"/deep","file":"Sources/App/User.swift","line":2,"col":9,"confidence":"strong","host":"h.example.com"})"}));
  const NodeId f = id_of(nk::FUNCTION, "App::Models::User::f");
  EXPECT_EQ(r.edge_count(f, id_of(nk::ENDPOINT, "endpoint:GET:/deep"), ec::CALLS), 400u);
  EXPECT_EQ(r.edge_count(f, id_of(nk::ENDPOINT, "endpoint:GET:/c"), ec::CALLS), 2u);
}

TEST(SwiftRoutes, Table) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {R"(app.get("hello") { req in "hi" })", {"GET /hello"}},
      {R"(app.get("users", ":id", use: show))", {"GET /users/id"}},
      {R"(app.post("users/:id") { _ in })", {"POST /users/:id"}},
      {R"(app.get("users") {}; app.get("users") {}; app.post("users") {})", {"GET /users", "POST /users"}},
      {R"(app.get(path) {}; app.delete(id) {}; app.get() {})", {}},
      {R"(app.get("a)b") {})", {"GET /a)b"}},
      {"// app.get(\"old\")\n", {"GET /old"}},
      {"app.get(\"x\"\n", {}},
      {R"(app.delete("b") {}; app.get("a") {}; app.options("c") {}; r.head("d"))",
       {"GET /a", "DELETE /b", "HEAD /d", "OPTIONS /c"}},
      {R"(app.get("esc\"aped", "x") {})", {"GET /esc\\\"aped/x"}},
  };
  for (const auto& c : cases) {
    auto r = parse_swift(c.src);
    EXPECT_EQ(r.qnames(nk::ROUTE), c.want) << c.src;
  }
  auto r = parse_swift("struct A { func f() {} }\napp.get(\"hello\") {}");
  ASSERT_EQ(r.fp.nodes.size(), 4u);
  const auto& route = r.fp.nodes.back();
  EXPECT_EQ(route.id, id_of(nk::ROUTE, "GET /hello"));
  EXPECT_EQ(route.confidence, tarv_core::Confidence::Medium);
  ASSERT_EQ(route.cells.size(), 1u);
  EXPECT_EQ(cell_text(&route, ct::ROUTE_METHOD), "GET");
  EXPECT_EQ(r.fp.nav.node_names.at(route.id), "GET /hello");
}

// The argument scan as written out plainly: from just after "(", depth 1,
// strings skipped, the ")" that brings the depth to 0 ends it.
size_t plain_argument_end(std::string_view s, size_t i) {
  int depth = 1;
  while (i < s.size()) {
    if (s[i] == '"') {
      ++i;
      while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
      if (i >= s.size()) return std::string_view::npos;
      ++i;
      continue;
    }
    if (s[i] == '(') ++depth;
    if (s[i] == ')' && --depth == 0) return i;
    ++i;
  }
  return std::string_view::npos;
}

// The scan remembers the scans that ran off the end of the text; every
// answer stays the plain scan's, whatever the starts and their order.
TEST(SwiftRoutes, ArgumentEndsMatchThePlainScan) {
  std::mt19937 rng(7);
  const char alphabet[] = {'(', ')', '"', '\\', 'a', ' '};
  for (int round = 0; round < 3000; ++round) {
    std::string s;
    size_t len = rng() % 120;
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % sizeof alphabet];
    ArgumentEnds ends(s);
    for (int q = 0; q < 30; ++q) {
      size_t from = len == 0 ? 0 : rng() % (len + 1);
      ASSERT_EQ(ends.find(from), plain_argument_end(s, from)) << s << " from " << from;
    }
  }
}

TEST(SwiftRoutes, ManyUnclosedCallsLeaveTheRouteAfterThem) {
  // Each unclosed call, some inside an unclosed string, runs to the end of
  // the text; the route after them is still read (the scan's cost is
  // measured in the Swift parse benchmark).
  std::string src;
  for (int i = 0; i < 20000; ++i) src += i % 3 ? "x.get(\"a\"" : "x.get(\"b\\\"";
  src += "\napp.post(\"late\")";
  auto r = parse_swift(src);
  EXPECT_EQ(r.qnames(nk::ROUTE), (std::vector<std::string>{"POST /late"}));
}

}  // namespace members_calls_test
}  // namespace tarv_parser_swift::testing
