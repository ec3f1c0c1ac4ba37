#include "parsers/code/go/src/router_vocab.h"

#include <gtest/gtest.h>

#include "parsers/code/go/tests/go_fixture.h"

namespace router_vocab_test {

using namespace tarv_parser_go;
using tarv_parser_go::testing::GoSnippet;

TEST(RouterVocab, RouterTypes) {
  struct Case {
    const char* type;
    int want;  // -1 none, 0 Root, 1 Group
  } cases[] = {
      {"*gin.RouterGroup", 1}, {"gin.RouterGroup", 1}, {"[]*gin.Engine", -1}, {"map[string]chi.Mux", -1},
      {"RouterGroup", 1},      {"IRoutes", 1},         {"Engine", -1},        {"Router", -1},
      {"chi.Router", 0},       {"mux.Router", 0},      {"fiber.Router", 1},   {"**gin.Engine", 0},
      {"echo.Group", 1},       {"http.ServeMux", 0},   {"httprouter.Router", 0}, {"fiber.App", 0},
      {"g.Engine", -1},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nvar x ") + c.type + "\n");
    auto r = router_type(p.find("var_spec").field(F().type), p.src);
    int got = r ? static_cast<int>(*r) : -1;
    EXPECT_EQ(got, c.want) << c.type;
  }
}

TEST(RouterVocab, ConstructorsAndVerbNames) {
  struct Case {
    const char* call;
    bool ctor;
  } cases[] = {{"gin.New()", true},        {"gin.Default()", true},  {"g.New()", false},
               {"echo.NewRouter()", false}, {"mux.NewRouter()", true}, {"http.NewServeMux()", true},
               {"New()", false}};
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nvar x = ") + c.call + "\n");
    EXPECT_EQ(is_router_ctor(p.find("call_expression"), p.src), c.ctor) << c.call;
  }
  EXPECT_EQ(normalize_http_method("Get"), "GET");
  EXPECT_EQ(normalize_http_method("All"), "ANY");
  EXPECT_EQ(normalize_http_method("Any"), "ANY");
  EXPECT_FALSE(normalize_http_method("get"));
  EXPECT_FALSE(normalize_http_method("ANY"));
  EXPECT_FALSE(normalize_http_method("TRACE"));
  EXPECT_FALSE(normalize_http_method("Connect"));
}

TEST(RouterVocab, LiteralsAndPatterns) {
  auto lit = [](const char* expr) { return GoSnippet(std::string("package p\nvar x = ") + expr + "\n"); };
  {
    auto p = lit("\"CONNECT\"");
    EXPECT_EQ(method_literal(p.find("interpreted_string_literal"), p.src), "CONNECT");
  }
  for (const char* e : {"\"get\"", "\"ANY\"", "MethodGet"}) {
    auto p = lit(e);
    EXPECT_FALSE(method_literal(first_named(p.find("expression_list")), p.src)) << e;
  }
  struct Pat {
    const char* lit;
    const char* verb;  // nullptr: none
    const char* path;
  } pats[] = {
      {"\"GET /users\"", "GET", "/users"}, {"\"POST\\t\\t/a\"", nullptr, ""}, {"`POST\t\t/a`", "POST", "/a"},
      {"\"GET  /\"", "GET", "/"},          {"\"GET\"", nullptr, ""},         {"\"/users\"", nullptr, ""},
      {"\"get /a\"", nullptr, ""},         {"\"GET a\"", nullptr, ""},       {"\"PUT /a b\"", "PUT", "/a b"},
  };
  for (const auto& c : pats) {
    auto p = lit(c.lit);
    auto r = method_pattern(first_named(p.find("expression_list")), p.src);
    if (!c.verb) {
      EXPECT_FALSE(r.has_value()) << c.lit;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.lit;
    EXPECT_EQ(r->first, c.verb);
    EXPECT_EQ(r->second, c.path);
  }
  struct List {
    const char* lit;
    std::vector<std::string_view> want;  // empty: none
  } lists[] = {
      {"[]string{\"GET\", \"POST\"}", {"GET", "POST"}},
      {"[]string{\"GET\", /* c */ \"POST\"}", {"GET", "POST"}},
      {"[]string{http.MethodGet}", {}},
      {"[]string{\"get\"}", {}},
      {"[]string{}", {}},
  };
  for (const auto& c : lists) {
    auto p = lit(c.lit);
    auto r = method_list_literal(p.find("composite_literal"), p.src);
    if (c.want.empty()) EXPECT_FALSE(r.has_value()) << c.lit;
    else EXPECT_EQ(r.value_or(std::vector<std::string_view>{}), c.want) << c.lit;
  }
}

TEST(RouterVocab, UrlPathArgumentsAndMethodsChain) {
  struct Case {
    const char* call;
    bool second, first;
  } cases[] = {
      {"f(\"GET\", \"/x\", h)", true, false}, {"f(\"/x\")", false, true}, {"f(\"GET\", \"x\")", false, false},
      {"f(\"GET\", \"\")", false, false},     {"f(p, `/x`)", true, false},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nvar x = ") + c.call + "\n");
    Node call = p.find("call_expression");
    EXPECT_EQ(arg_is_url_path(call.field(F().arguments), p.src), c.second) << c.call;
    EXPECT_EQ(first_arg_is_url_path(call, p.src), c.first) << c.call;
  }
  GoSnippet p("package p\nfunc f() { r.HandleFunc(\"/x\", h).Methods(\"GET\") }\n");
  EXPECT_TRUE(is_inner_of_methods_chain(p.find("call_expression", 1), p.src));
  EXPECT_FALSE(is_inner_of_methods_chain(p.find("call_expression", 0), p.src));
}

}  // namespace router_vocab_test
