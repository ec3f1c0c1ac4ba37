// Route attributes and the Laravel text scan.
#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_php::testing {
namespace routes_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_php{parse_file, "app::Http::Api", "app/Http/Api.php"};

// "QNAME confidence" of every ROUTE node, in record order.
Lines routes(const Parsed& r) {
  Lines out;
  for (const auto& n : r.fp.nodes)
    if (r.kind(n.id) == nk::ROUTE)
      out.push_back(r.qname(n.id) + (n.confidence == tarv_core::Confidence::Strong ? " strong" : " medium"));
  return out;
}

TEST(PhpRoutes, LaravelRegistrations) {
  struct Case {
    std::string src;
    Lines routes;
    Lines refs;  // HANDLED_BY references
    Lines summary;
  } cases[] = {
      {"Route::get('/users', [UserController::class, 'index']);",
       {"GET /users medium"},
       {"Attribute { base: \"UserController\", name: \"index\" }@1"},
       {}},
      {"Route::post('orders', 'App\\Web\\OrderController@store');",
       {"POST /orders medium"},
       {"Attribute { base: \"OrderController\", name: \"store\" }@1"},
       {}},
      {"Route::prefix('admin')->group(function () {\n  Route::get('/users', fn () => 1);\n});",
       {"GET /admin/users medium"},
       {},
       {"[php-routes] laravel 1 routes under 1 prefix groups in r.php"}},
      {"Route::group(['prefix' => 'api'], function () { Route::resource('photos', PhotoController::class); });",
       {"GET /api/photos medium", "POST /api/photos medium", "PUT /api/photos medium", "PATCH /api/photos medium",
        "DELETE /api/photos medium"},
       {},
       {"[php-routes] laravel 5 routes under 1 prefix groups in r.php"}},
      {"Route::prefix('api')->group(function () { Route::prefix('beta')->group(function () {\n"
       "  Route::get('x', [\\App\\XController::class, \"y\"]); }); });",
       {"GET /api/beta/x medium"},
       {"Attribute { base: \"XController\", name: \"y\" }@2"},
       {"[php-routes] laravel 1 routes under 2 prefix groups in r.php"}},
      {"Route::prefix('gone'); Route::get('/a', 'H@a');", {"GET /a medium"}, {"Attribute { base: \"H\", name: \"a\" }@1"}, {}},
      {"Route::get(UserController::URL, $h);\n$x = 'later';", {"GET /later medium"}, {}, {}},
      {"Route::get('', $h); Route::any(\"/a\\\"b\", $h); Route::apiResource('', X::class);",
       {"GET / medium", "ANY /a\\\"b medium", "GET / medium", "POST / medium", "PUT / medium", "PATCH / medium",
        "DELETE / medium"},
       {},
       {}},
      {"// Route::get('/old', [Old::class, 'x']);", {"GET /old medium"}, {"Attribute { base: \"Old\", name: \"x\" }@1"}, {}},
      {"Route::get('/unterminated, [A::class", {}, {}, {}},
      {"Route::get(", {}, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\n" + c.src, "m::r", "r.php");
    EXPECT_EQ(routes(r), c.routes) << c.src;
    EXPECT_EQ(r.refs(ec::HANDLED_BY), c.refs) << c.src;
    EXPECT_EQ(r.lines("[php-routes]"), c.summary) << c.src;
  }
}

TEST(PhpRoutes, RouterCallsOnPlainVariables) {
  struct Case {
    std::string src;
    Lines routes;
  } cases[] = {
      {"$app->get('/health', $handler);", {"GET /health medium"}},
      {"$app->get('health', $handler);", {}},
      {"$this->router->get('/x', $h);", {}},
      {"$this->get('/api/users');", {"GET /api/users medium"}},
      {"Foo::$app->get('/x');", {}},
      {"$app->map(['GET', 'post'], '/items', $h);", {"GET /items medium", "POST /items medium"}},
      {"$app->map(['GET'], 'items', $h);", {}},
      // A request through an HTTP client is no route of the file.
      {"function f(Client $http, $app) { $http->post('/labels'); $c = new Client(); $c->get('/a/' . $id);"
       " $app->get('/kept', $h); }",
       {"GET /kept medium"}},
      {"->get('/x')", {}},
      // The first string after each call, however far: the calls of one verb
      // take turns, each from where the last one's string ended.
      {"$app->get($h); $app->post($h); $app->get('/a', $h); $app->post('/b');",
       {"GET /a medium", "POST /a medium", "POST /b medium"}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\n" + c.src, "m::r", "r.php");
    EXPECT_EQ(routes(r), c.routes) << c.src;
  }
}

TEST(PhpRoutes, AttributeRoutesComposeUnderTheClassPrefix) {
  auto r = parse_php(R"(<?php
#[Route('/api')]
class UserController {
  #[Route('/users/{id}', methods: ['GET', 'DELETE'])]
  public function show() {}
  #[Route(path: '', name: 'index')]
  public function index() {}
}
class Other { #[Route('/ping')] public function ping() {} }
)", "m::r", "r.php");
  EXPECT_EQ(routes(r), (Lines{"GET /api/users/{id} strong", "DELETE /api/users/{id} strong", "ANY /api strong",
                              "ANY /api strong", "ANY /ping strong"}));
  EXPECT_EQ(r.edges(ec::HANDLED_BY),
            (Lines{"HANDLED_BY GET /api/users/{id} -> m::UserController::show",
                   "HANDLED_BY DELETE /api/users/{id} -> m::UserController::show",
                   "HANDLED_BY ANY /api -> m::UserController::index", "HANDLED_BY ANY /api -> m::UserController",
                   "HANDLED_BY ANY /ping -> m::Other::ping"}));
  EXPECT_EQ(r.lines("[php-routes]"), Lines{"[php-routes] composed 2 attribute routes under '/api' in r.php"});
  EXPECT_EQ(r.cell(r.node(nk::ROUTE, "GET /api/users/{id}"), ct::ROUTE_METHOD), "GET");
}

// The path is the `path:` argument wherever it stands, and the verbs are the
// list `methods:` holds, never a later argument's list.
TEST(PhpRoutes, AttributeArgumentsByName) {
  struct Case {
    std::string class_attr, method_attr;
    Lines want;
  } cases[] = {
      {"#[Route('/api')]", "#[Route(name: 'show', path: '/users/{id}', methods: ['GET'])]",
       {"GET /api/users/{id} strong", "ANY /api strong"}},
      {"#[Route(name: 'admin_', path: '/admin')]", "#[Route('/users')]", {"ANY /admin/users strong", "ANY /admin strong"}},
      {"#[Route(name: 'admin_')]", "#[Route('/users', name: 'users')]", {"ANY /users strong"}},
      {"", "#[Route('/x', methods: 'POST', requirements: ['id' => '\\d+'])]", {"ANY /x strong"}},
      {"", "#[Route('/x', methods:\n    [ 'PUT' ])]", {"PUT /x strong"}},
      {"", "#[Route(methods: ['GET'], name: 'home')]", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_php("<?php\n" + c.class_attr + "\nclass C {\n  " + c.method_attr + "\n  public function f() {}\n}\n",
                       "m::r", "r.php");
    EXPECT_EQ(routes(r), c.want) << c.class_attr << " " << c.method_attr;
  }
}

TEST(PhpRoutes, TextHelpers) {
  auto s = extract_first_string("x('a\\'b', 'c')");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->content, "a\\'b");
  EXPECT_EQ(s->after, 8u);
  EXPECT_FALSE(extract_first_string("no quote"));
  EXPECT_FALSE(extract_first_string("'open"));
  auto l = extract_bracket_list("[a, ['b]'], c] rest");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->inner, "a, ['b]'], c");
  EXPECT_EQ(l->len, 14u);
  EXPECT_FALSE(extract_bracket_list("["));
  EXPECT_FALSE(extract_bracket_list("[a"));
  std::string_view src = "->group(function () { '}'; # }\n // }\n /* } */ #[A] x(); }) ;";
  auto r = closure_body_range(src, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(src.substr(r->first, r->second - r->first + 1).front(), '{');
  EXPECT_EQ(r->second, src.size() - 4);
  EXPECT_FALSE(closure_body_range("; function () {}", 0));
  EXPECT_FALSE(closure_body_range("function () { /* }", 0));
  std::vector<PrefixGroup> groups{{10, 100, "api"}, {0, 200, "v1"}, {20, 30, "x"}};
  EXPECT_EQ(prefix_at(groups, 50), "v1/api");
  EXPECT_EQ(prefix_at(groups, 10), "v1");
}

// One memo asked at every position in turn answers as a scan of its own from
// each position: inside a quoted stretch an earlier scan skipped, a new scan
// starts.
TEST(PhpRoutes, ClosureRangesAnswerAsFreshScans) {
  const std::string_view texts[] = {
      "('a') ->x('b;}') ->group(function () { 'x'; }) ; tail",
      "'a' 'function' \"q\\\"\" function () { } ",
      "('a') 'b' ('c') function ( 'open",
      "x 'a' ; 'b' function () { /* } */ } 'c'",
  };
  for (std::string_view src : texts) {
    ClosureRanges memo(src);
    for (size_t pos = 0; pos <= src.size(); ++pos)
      EXPECT_EQ(memo.from(pos), ClosureRanges(src).from(pos)) << src << " @" << pos;
    ClosureRanges backwards(src);
    for (size_t pos = src.size() + 1; pos-- > 0;)
      EXPECT_EQ(backwards.from(pos), ClosureRanges(src).from(pos)) << src << " @" << pos;
  }
}

// A body's end is the same whether the body around it was walked first or
// the body itself: the inner brace is stepped over, or met on the outer walk.
TEST(PhpRoutes, BraceEndsAgreeInEitherOrder) {
  const std::string_view closed = "{ a(function () { '}'; // }\n }); { } b(); } tail";
  const std::string_view open = "{ a(function () { /* } }); }";
  for (std::string_view src : {closed, open}) {
    const size_t outer = 0, inner = src.find('{', 1);
    BraceEnds outer_first(src), inner_first(src);
    const auto o = outer_first.close_of(outer), i = outer_first.close_of(inner);
    EXPECT_EQ(inner_first.close_of(inner), i) << src;
    EXPECT_EQ(inner_first.close_of(outer), o) << src;
    if (src == closed) {
      EXPECT_EQ(o, src.rfind('}'));
      EXPECT_EQ(i, src.find("})"));
    } else {
      EXPECT_FALSE(o);
      EXPECT_FALSE(i);
    }
  }
}

// One memo asked at every position, forwards and backwards, answers as a
// bracket scan of its own: lists that never close, quotes left open, escaped
// quotes and brackets inside quoted stretches an earlier walk skipped.
TEST(PhpRoutes, BracketListsAnswerAsFreshScans) {
  const std::string_view texts[] = {
      "[a, ['b]'], c] rest [x",
      "->map(['GET', 'POST'\n->map(['PUT'\n->map(['GET'], '/x', h);\n",
      "[ 'a\\'[' [ \"]\" ] 'open [ [",
      "['x' \"y [\" ] 'z ] [' [ ] ]",
      "[ 'a' [ \"b [ 'c' ] ' \" [ ] ] ]",
      "[[[[",
  };
  auto fresh = [](std::string_view src, size_t pos) {
    return pos < src.size() && src[pos] == '[' ? extract_bracket_list(src.substr(pos)) : std::nullopt;
  };
  auto same = [](const std::optional<BracketList>& a, const std::optional<BracketList>& b) {
    return a.has_value() == b.has_value() && (!a || (a->inner == b->inner && a->inner.data() == b->inner.data() &&
                                                     a->len == b->len));
  };
  for (std::string_view src : texts) {
    BracketLists forwards(src), backwards(src);
    for (size_t pos = 0; pos <= src.size(); ++pos)
      EXPECT_TRUE(same(forwards.at(pos), fresh(src, pos))) << src << " @" << pos;
    for (size_t pos = src.size() + 1; pos-- > 0;)
      EXPECT_TRUE(same(backwards.at(pos), fresh(src, pos))) << src << " @" << pos;
  }
}

// Registrations whose lists never close find nothing, and a closed one after
// them still gives its route.
TEST(PhpRoutes, UnclosedListsBeforeAClosedOne) {
  std::string src = "<?php\n";
  for (int i = 0; i < 200; ++i)
    src += "$app->map(['GET', 'POST'\nRoute::group(['prefix' => 'p'\nRoute::get('/a', [Ctl::class\n";
  src += "$app->map(['PUT'], '/x', 'h');\n";
  auto r = parse_php(src, "m::r", "r.php");
  Lines want(200, "GET /a medium");
  want.push_back("PUT /x medium");
  EXPECT_EQ(routes(r), want);
}

}  // namespace routes_test
}  // namespace tarv_parser_php::testing
