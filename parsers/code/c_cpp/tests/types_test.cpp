// Types, members and templates: header naming, nested types, field types,
// template parameters and the name helpers.
#include <gtest/gtest.h>

#include "parsers/code/c_cpp/src/steps.h"
#include "parsers/code/c_cpp/tests/c_cpp_fixture.h"

namespace c_cpp_test {
namespace types_test {

TEST(CCppTypes, HeaderAndSourceNaming) {
  // A header's top-level type lives under its directory, a source file's
  // under the file; a header namespace names the type without the file.
  Parsed h = parse("struct P { int x; };\nnamespace x::y { class C { struct N { }; }; }\nunion U { int a; };\n",
                   "a/b.h", "a::b.h");
  EXPECT_EQ(h.nodes(), (std::vector<std::string>{"MODULE a::b.h", "STRUCT a::P", "PACKAGE a::b.h::x::y",
                                                 "CLASS x::y::C", "STRUCT x::y::C::N", "STRUCT a::U"}));
  EXPECT_TRUE(h.has_edge(h.id(nk::CLASS, "x::y::C"), h.id(nk::STRUCT, "x::y::C::N"), ec::DEFINES));
  EXPECT_TRUE(h.has_edge(h.id(nk::PACKAGE, "a::b.h::x::y"), h.id(nk::CLASS, "x::y::C"), ec::DEFINES));
  EXPECT_EQ(h.lines("[qname] c_cpp: 3"),
            std::vector<std::string>{"[qname] c_cpp: 3 header types scoped (1 namespace, 2 directory), 0 file-local "
                                     "types kept, 0 out-of-line members (0 bound in-file, 0 provisional) nested=1 "
                                     "templates=0 unions=1 anon_ns=0 extern_c=0 prototypes=0 usings=0 file=a/b.h"});

  Parsed c = parse("struct P { int x; };\nenum E { A, B };\n", "a/b.c", "a::b.c");
  EXPECT_EQ(c.nodes(), (std::vector<std::string>{"MODULE a::b.c", "STRUCT a::b.c::P", "ENUM a::b.c::E"}));
  EXPECT_EQ(c.lines("[qname] c_cpp: 0 header types scoped (0 namespace, 0 directory), 2 file-local").size(), 1u);

  // No body or no name: nothing, and an anonymous type's members are not walked.
  Parsed none = parse("struct S;\nstruct { struct In { }; } v;\ntypedef struct T T;\nusing A = int;\n");
  EXPECT_EQ(none.nodes(), std::vector<std::string>{"MODULE src::a.cpp"});
}

TEST(CCppTypes, FieldTypesAndInlineNestedTypes) {
  Parsed p = parse(R"(#include <string>
template <typename T> class Box {
  T item;
  std::string label;
  int count;
  struct Inner { int z; } inner;
  Foo make();
  std::vector<Widget> *widgets, extra[4];
};
)");
  auto box = p.id(nk::CLASS, "src::a.cpp::Box");
  EXPECT_EQ(p.fp.nav.field_types.at(box),
            (tarv_code_domain::TextMap{{"label", "string"}, {"inner", "Inner"}, {"widgets", "vector"},
                                       {"extra", "vector"}}));
  EXPECT_TRUE(p.has_node(nk::STRUCT, "src::a.cpp::Box::Inner"));
  EXPECT_EQ(p.lines("[qname] c_cpp: 0 header types scoped (0 namespace, 0 directory), 1 file-local types kept, 0 "
                    "out-of-line members (0 bound in-file, 0 provisional) nested=1 templates=1")
                .size(),
            1u);
}

TEST(CCppTypes, TemplateParametersStayInScopeForTheirDeclaration) {
  Parsed p = parse(R"(template <class T, typename... Ts, template <class> class TT, int N, typename U = int>
struct S {
  void f(T a, Ts b, TT<int> c, U d, Widget e) { T t; Widget w; }
};
void g(T outside) {}
)");
  auto f = p.id(nk::METHOD, "src::a.cpp::S::f");
  EXPECT_EQ(p.local_type(f, "a"), "");
  EXPECT_EQ(p.local_type(f, "b"), "");
  EXPECT_EQ(p.local_type(f, "c"), "");  // `TT<int>` names the template template parameter
  EXPECT_EQ(p.local_type(f, "d"), "");
  EXPECT_EQ(p.local_type(f, "e"), "Widget");
  EXPECT_EQ(p.local_type(f, "t"), "");
  EXPECT_EQ(p.local_type(f, "w"), "Widget");
  // Out of the template, T is a type name again.
  EXPECT_EQ(p.local_type(p.id(nk::FUNCTION, "src::a.cpp::g"), "outside"), "T");
}

TEST(CCppTypes, StripTemplateArgs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Foo<T>::bar", "Foo::bar"},           {"Map<K, List<V>>::get", "Map::get"},
      {"Foo<int>::operator<", "Foo::operator<"}, {"operator<<", "operator<<"},
      {"a<b<c>>", "a"},                      {"a<b", "a<b"},
      {"x>y", "x>y"},                        {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(tarv_parser_c_cpp::strip_template_args(c.in), c.out) << c.in;
}

}  // namespace types_test
}  // namespace c_cpp_test
