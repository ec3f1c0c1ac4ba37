#include "parsers/code/go/src/type_shapes.h"

#include <gtest/gtest.h>

#include "core/src/nesting.h"
#include "parsers/code/go/src/signatures.h"
#include "parsers/code/go/tests/go_fixture.h"

namespace type_shapes_test {

using namespace tarv_parser_go;
using tarv_parser_go::testing::GoSnippet;

namespace {

// The shape of the aliased type in "type X = <type>".
std::string alias_shape(const std::string& type) {
  GoSnippet p("package p\ntype X = " + type + "\n");
  Node alias = p.find("type_alias");
  EXPECT_FALSE(alias.is_null()) << type;
  std::string out;
  push_type_shape(alias.field(F().type), p.src, out);
  return out;
}

}  // namespace

TEST(TypeShapes, Table) {
  struct Case {
    const char* type;
    const char* shape;
  } cases[] = {
      {"map[string][]*pkg.User", "map[string][]*User"},
      {"[N]byte", "[N]byte"},
      {"[2 * N]byte", "[2*N]byte"},
      {"[pkg.Size]T", "[Size]T"},
      {"*(T)", "*T"},
      {"List[map[string]int, E]", "List[map[string]int,E]"},
      {"struct{}", "struct{}"},
      {"interface{}", "any"},
      {"func(int) (int)", "func(int)int"},
      {"func(a, b int, rest ...string) (n int, err error)", "func(int,int,...string)(int,error)"},
      {"func() error", "func()error"},
      {"func(ctx context.Context)", "func(Context)"},
      {"<-chan int", "<-chan(int)"},
      {"chan<- *T", "chan<-(*T)"},
      {"chan chan int", "chan(chan(int))"},
      {"struct {\n\tID, Parent int64\n\t// the name\n\tName string `json:\"name\"`\n\tio.Reader\n}",
       "struct{ID,Parent(int64);Name(string);Reader}"},
      {"interface { Read(p []byte) (n int, err error); io.Closer; ~int | ~string }",
       "interface{Closer;Read([]byte)(int,error);~int|~string}"},
      {"interface { ~int | ~string; io.Closer\n // c\n Read(p []byte) (n int, err error) }",
       "interface{Closer;Read([]byte)(int,error);~int|~string}"},
      {"map[\n  string\n]int", "map[string]int"},
      {"func() func() func() int", "func()func()func()int"},
      {"**pkg.T", "**T"},
      {"*(pkg.T)", "*T"},
      {"func(a, b []int) (x, y *pkg.T)", "func([]int,[]int)(*T,*T)"},
  };
  for (const auto& c : cases) EXPECT_EQ(alias_shape(c.type), c.shape) << c.type;
  // "[...]T" only stands as the type of a composite literal.
  GoSnippet lit("package p\nvar x = [...]int{1}\n");
  std::string s;
  push_type_shape(lit.find("composite_literal").field(F().type), lit.src, s);
  EXPECT_EQ(s, "[...]int");
  // Reordered struct fields are a different shape.
  EXPECT_NE(alias_shape("struct{A int; B string}"), alias_shape("struct{B string; A int}"));
}

TEST(TypeShapes, DeeplyNestedTypeDoesNotExhaustTheStack) {
  std::string ty;
  for (int i = 0; i < 50000; ++i) ty += "[]";
  ty += "int";
  std::string s = alias_shape(ty);
  EXPECT_EQ(s.size(), ty.size());
}

TEST(TypeShapes, InterfacesNestedPastTheBoundAreWrittenCompact) {
  // Up to the bound every interface has its sorted shape; one nested deeper
  // is written as its text without white space.
  const size_t bound = tarv_core::nesting::kMaxDepth;
  auto nested = [](size_t depth, std::string_view inner) {
    std::string ty;
    for (size_t i = 0; i < depth; ++i) ty += "interface { Z(); M() ";
    ty += inner;
    for (size_t i = 0; i < depth; ++i) ty += " }";
    return ty;
  };
  auto shape = [](size_t depth, std::string_view inner) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "interface{M()";
    s += inner;
    for (size_t i = 0; i < depth; ++i) s += ";Z()}";
    return s;
  };
  EXPECT_EQ(alias_shape(nested(bound, "int")), shape(bound, "int"));
  EXPECT_EQ(alias_shape(nested(bound + 1, "int")), shape(bound, "interface{Z();M()int}"));
}

TEST(Signatures, SignatureAndResultType) {
  struct Case {
    const char* decl;
    const char* sig;  // nullptr: none
    const char* ret;  // nullptr: none
  } cases[] = {
      {"func (s *Store) Get(ctx context.Context, id string) (*User, error) {}", "(Context,string)(*User,error)",
       "User"},
      {"func Close() {}", "()()", nullptr},
      {"func Log(format string, args ...any) {}", "(string,...any)()", nullptr},
      {"func F(a, b int) int { return 0 }", "(int,int)(int)", nullptr},
      {"func (s Server) Get() (User, bool) {}", "()(User,bool)", "User"},
      {"func Get() (bool, *User) {}", "()(bool,*User)", nullptr},
      {"func N() *pkg.Client {}", "()(*Client)", "pkg.Client"},
      {"func M() (n int, err error) {}", "()(int,error)", nullptr},
      {"func G[T any]() T {}", "()(T)", nullptr},
      {"func H(a, b map[string]*pkg.T, c ...[]byte) (x, y **pkg.U) {}",
       "(map[string]*T,map[string]*T,...[]byte)(**U,**U)", "pkg.U"},
      {"func Cut(a int, {}", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\n") + c.decl + "\n");
    Node d = p.find("function_declaration");
    if (d.is_null()) d = p.find("method_declaration");
    ASSERT_FALSE(d.is_null()) << c.decl;
    std::vector<std::string> tps;
    if (std::string(c.decl).find("[T any]") != std::string::npos) tps.push_back("T");
    auto sig = go_signature(d.field(F().parameters), d.field(F().result), p.src);
    auto ret = result_type(d.field(F().result), p.src, tps);
    if (c.sig) EXPECT_EQ(sig.value_or("<none>"), c.sig) << c.decl;
    else EXPECT_FALSE(sig.has_value()) << c.decl << " -> " << *sig;
    if (c.ret) EXPECT_EQ(ret.value_or("<none>"), c.ret) << c.decl;
    else EXPECT_FALSE(ret.has_value()) << c.decl;
  }
}

TEST(Signatures, DifferentNamesAndSpacingGiveOneSignature) {
  GoSnippet p(
      "package p\ntype I interface { Get(ctx  context.Context,\n id string) (u *User, err error) }\n"
      "func (s *S) Get(c context.Context, key string) (*User, error) { return nil, nil }\n");
  Node elem = p.find("method_elem"), m = p.find("method_declaration");
  EXPECT_EQ(go_signature(elem.field(F().parameters), elem.field(F().result), p.src),
            go_signature(m.field(F().parameters), m.field(F().result), p.src));
}

TEST(Signatures, Receivers) {
  struct Case {
    const char* recv;
    const char* name;  // nullptr: none
    const char* type;
  } cases[] = {
      {"(s *Server)", "s", "Server"}, {"(l *List[T])", "l", "List"},   {"(Server)", nullptr, "Server"},
      {"(r *Repo[K, V])", "r", "Repo"}, {"(t *pkg.T)", "t", "T"},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nfunc ") + c.recv + " M() {}\n");
    Receiver r = parse_receiver(p.find("method_declaration").field(F().receiver), p.src);
    if (c.name) EXPECT_EQ(r.name.value_or("<none>"), c.name) << c.recv;
    else EXPECT_FALSE(r.name.has_value()) << c.recv;
    EXPECT_EQ(r.type_name.value_or("<none>"), c.type) << c.recv;
  }
}

TEST(Signatures, SingleStringReturn) {
  struct Case {
    const char* body;
    const char* want;  // nullptr: none
  } cases[] = {
      {"{ return \"users\" }", "users"},
      {"{\n\t// the table\n\treturn `users`\n}", "users"},
      {"{ return \" a\\tb \" }", " a\\tb "},
      {"{ return name }", nullptr},
      {"{ log.Println(); return \"x\" }", nullptr},
      {"{}", nullptr},
      {"{ return \"a\", \"b\" }", nullptr},
  };
  for (const auto& c : cases) {
    GoSnippet p(std::string("package p\nfunc (User) TableName() string ") + c.body + "\n");
    auto r = single_string_return(p.find("method_declaration").field(F().body), p.src);
    if (c.want) EXPECT_EQ(r.value_or("<none>"), c.want) << c.body;
    else EXPECT_FALSE(r.has_value()) << c.body;
  }
}

}  // namespace type_shapes_test
