#include "parsers/code/go/src/type_refs.h"

#include <gtest/gtest.h>

#include "parsers/code/go/src/scope_types.h"
#include "parsers/code/go/tests/go_fixture.h"

namespace type_refs_test {

using namespace tarv_parser_go;
using tarv_parser_go::testing::GoSnippet;

TEST(TypeRefs, GoTypeRef) {
  struct Case {
    const char* type;
    const char* want;  // nullptr: none
  } cases[] = {
      {"*User", "User"}, {"*pkg.List[int]", "pkg.List"}, {"(*T)", "T"},     {"[]User", nullptr},
      {"map[string]User", nullptr}, {"error", nullptr}, {"string", nullptr}, {"**pkg.T", "pkg.T"},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nvar x ") + c.type + "\n");
    auto r = go_type_ref(p.find("var_spec").field(F().type), p.src);
    if (c.want) EXPECT_EQ(r.value_or("<none>"), c.want) << c.type;
    else EXPECT_FALSE(r.has_value()) << c.type;
  }
}

TEST(TypeRefs, ValueTypesAndChains) {
  // Each case is the right-hand side of "x := ..." inside a method whose
  // receiver is s and whose type parameter is T.
  struct Case {
    const char* value;
    const char* want;
  } cases[] = {
      {"&pkg.Client{}", "pkg.Client"},
      {"pkg.Client{}", "pkg.Client"},
      {"new(T)", ""},
      {"new(Config)", "Config"},
      {"new(pkg.Config)", "pkg.Config"},
      {"s.db", "self.db"},
      {"s.cfg.db", ""},
      {"other.db", ""},
      {"chi.NewRouter()", "chi.NewRouter()"},
      {"NewServer(cfg)", "NewServer()"},
      {"s.svc.Get(id)", "self.svc.Get()"},
      {"len(xs)", ""},
      {"make([]int, 3)", ""},
      {"v.(*pkg.Impl)", "pkg.Impl"},
      {"(&Server{})", "Server"},
      {"T{}", ""},
      {"items[0].Get()", ""},
      {"a.b().c()", "a.b().c()"},
      {"-x", ""},
      {"\"lit\"", ""},
  };
  std::vector<std::string> tps{"T"};
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nfunc (s *S) M() { x := ") + c.value + " }\n");
    Node rhs = first_named(p.find("short_var_declaration").field(F().right));
    EXPECT_EQ(go_value_type(rhs, p.src, "s", tps), c.want) << c.value;
  }
  GoSnippet p("package p\nfunc (h *Handler) Serve() { h.store.Get(k).Value }\n");
  EXPECT_EQ(chain_text(p.find("selector_expression"), p.src, "h").value_or("<none>"), "self.store.Get().Value");
}

TEST(ScopeTypes, ConservativeBindings) {
  GoSnippet p(
      "package p\n"
      "func (s *Server) Handle(w http.ResponseWriter, r *http.Request, opts ...Option) {\n"
      "  x := &Config{}\n  y := new(pkg.Client)\n  z := NewConfig()\n  var n = 3\n"
      "  if a { u := &A{} } else { u := &B{} }\n"
      "  k := &A{}\n  k = nil\n  k := &A{}\n"
      "  var v1, v2 *T\n  var w1, w2 = &T{}, &U{}\n  q1, q2 := &T{}, 1\n"
      "  var l List[int]\n  var sl []T\n"
      "  for _, c := range cs {}\n"
      "  switch tv := val.(type) {}\n"
      "  func() { inner := &A{}; x := 1 }()\n"
      "  _ := &A{}\n"
      "}\n");
  Node decl = p.find("method_declaration");
  VarTypes got = scope_types(decl, decl.field(F().body), p.src);
  VarTypes want{{"k", "A"},        {"l", "List"},       {"q1", "T"},         {"r", "http.Request"},
                {"s", "Server"},   {"v1", "T"},         {"v2", "T"},         {"w", "http.ResponseWriter"},
                {"w1", "T"},       {"w2", "U"},         {"x", "Config"},     {"y", "pkg.Client"}};
  EXPECT_EQ(got, want);
}

TEST(ScopeTypes, RangeVariableShadowingAParameterRemovesIt) {
  GoSnippet p("package p\nfunc f(c *gin.Context) { for _, c := range cs {} }\n");
  Node decl = p.find("function_declaration");
  EXPECT_TRUE(scope_types(decl, decl.field(F().body), p.src).empty());
}

}  // namespace type_refs_test
