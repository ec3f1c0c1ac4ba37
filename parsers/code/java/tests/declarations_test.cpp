// Types, members, qualified names, imports, constants and field types.
#include <cstdlib>

#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace declarations_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {
// The debug switch is read once per process; turn it on before any parse.
const bool kDebugOn = [] { return setenv("TARV_QNAME_DEBUG", "yes", 1) == 0; }();
}  // namespace

TEST(JavaDeclarations, EveryKindOfMemberTakesItsOwnDoc) {
  // Each declaration's doc is read among the siblings its walk met, at every
  // place a member stands: a class body, an enum's constants and the
  // declarations after them, a nested type, behind an annotation.
  auto p = parse(R"(package com.acme;
/** The foo. */
public class Foo {
  /** A limit. */
  static final int MAX = 3;
  /** Runs. */
  @Override
  public void run() {}
  /** Nested. */
  class Inner { /** Deep. */ void deep() {} }
  enum Color {
    /** Red. */
    RED;
    /** Paints. */
    void paint() {}
  }
}
)");
  const std::pair<tarv_core::NodeKindId, std::string_view> want[] = {
      {nk::CLASS, "a::b::Foo"},
      {nk::STATE_VAR, "a::b::Foo::MAX"},
      {nk::METHOD, "a::b::Foo::run"},
      {nk::CLASS, "a::b::Foo::Inner"},
      {nk::METHOD, "a::b::Foo::Inner::deep"},
      {nk::ATTRIBUTE, "a::b::Foo::Color::RED"},
      {nk::METHOD, "a::b::Foo::Color::paint"}};
  const std::string_view docs[] = {"The foo.", "A limit.", "Runs.", "Nested.", "Deep.", "Red.", "Paints."};
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto* n = p.node(want[i].first, want[i].second);
    ASSERT_NE(n, nullptr) << want[i].second;
    EXPECT_EQ(cell(n, ct::DOC), docs[i]) << want[i].second;
  }
}

TEST(JavaDeclarations, TypesAreScopedBesideTheModule) {
  ASSERT_TRUE(kDebugOn);
  auto p = parse(R"(package com.acme;
/** The foo. */
public class Foo {
  class Inner {}
  interface Api { int X = 1; void m(); }
  enum Color { RED }
  @interface Marker {}
}
class Bar {}
@interface Top {}
)");
  EXPECT_THAT(p.nodes(), ElementsAre("MODULE a::b::Foo", "CLASS a::b::Foo", "CLASS a::b::Foo::Inner",
                                     "INTERFACE a::b::Foo::Api", "METHOD a::b::Foo::Api::m", "ENUM a::b::Foo::Color",
                                     "ATTRIBUTE a::b::Foo::Color::RED", "CLASS a::b::Bar"));
  EXPECT_THAT(p.edges(ec::DEFINES),
              ElementsAre("a::b::Foo -> a::b::Foo", "a::b::Foo -> a::b::Foo::Inner", "a::b::Foo -> a::b::Foo::Api",
                          "a::b::Foo::Api -> a::b::Foo::Api::m", "a::b::Foo -> a::b::Foo::Color",
                          "a::b::Foo -> a::b::Bar"));
  // The module and the class share a qname but not an id.
  EXPECT_NE(id_of(nk::MODULE, "a::b::Foo"), id_of(nk::CLASS, "a::b::Foo"));
  const auto* foo = p.node(nk::CLASS, "a::b::Foo");
  EXPECT_EQ(cell(foo, ct::DOC), "The foo.");
  EXPECT_EQ(cell(foo, ct::POSITION), R"({"file":"src/Foo.java","start_line":2,"end_line":7})");
  EXPECT_EQ(cell(p.node(nk::MODULE, "a::b::Foo"), ct::DOC), "<none>");
  EXPECT_THAT(p.lines("[qname]"),
              ElementsAre("[qname] java: 2 top-level types scoped to a::b (file stem dropped) file=src/Foo.java"));
}

TEST(JavaDeclarations, FileQnameWithoutScope) {
  auto p = parse("class C {}", "Main", "Main.java");
  EXPECT_TRUE(p.has(nk::CLASS, "C"));
  EXPECT_THAT(p.lines("[qname]"), ElementsAre("[qname] java: 1 top-level types scoped to  (file stem dropped) file=Main.java"));
}

TEST(JavaDeclarations, Imports) {
  struct Row {
    const char* stmt;
    const char* want;  // rendered target, "" for none
  };
  const Row rows[] = {
      {"import java.util.List;", "symbol java::util List"},
      {"import java.util.*;", "module java::util"},
      {"import Foo;", ""},
      {"import a.b.C;;", "symbol a::b C"},
      {"import static a.b.C.m;", "symbol a::b::C m"},
      {"import static a.b.C.*;", "module a::b::C"},
  };
  for (const auto& r : rows) {
    auto p = parse(std::string(r.stmt) + "\nclass X {}");
    std::string got;
    for (const auto& i : p.fp.imports) {
      EXPECT_EQ(i.from_module, "a::b::Foo");
      EXPECT_EQ(i.line, 0u);
      if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&i.target.v))
        got = "module " + m->path;
      else if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&i.target.v))
        got = "symbol " + s->module + " " + s->name + (s->level ? "!" : "");
    }
    EXPECT_EQ(got, r.want) << r.stmt;
  }
}

TEST(JavaDeclarations, StaticFinalFields) {
  auto p = parse(R"(class K {
  static final int A = 1;
  /** Doc. */
  static final int B = 2;
  static final Foo C = make();
  static final int D = 1, E = compute();
  private Repo staticfinalRepo = build();
  int plain = f();
}
interface I { Foo X = make(); })");
  EXPECT_THAT(p.nodes(nk::STATE_VAR),
              ElementsAre("STATE_VAR a::b::K::B", "STATE_VAR a::b::K::C", "STATE_VAR a::b::K::E",
                          "STATE_VAR a::b::K::staticfinalRepo"));
  EXPECT_EQ(cell(p.node(nk::STATE_VAR, "a::b::K::E"), ct::CODE), "static final int D = 1, E = compute();");
}

TEST(JavaDeclarations, FieldTypesFeedReceiverTyping) {
  auto p = parse(R"(class K {
  Foo a;
  com.acme.Foo b;
  List<Foo> c;
  String d;
  int e;
  static Bar f, g;
})");
  const auto& types = p.fp.nav.field_types.at(id_of(nk::CLASS, "a::b::K"));
  EXPECT_EQ(types.size(), 4u);
  EXPECT_EQ(types.at("a"), "Foo");
  EXPECT_EQ(types.at("b"), "com.acme.Foo");
  EXPECT_EQ(types.at("f"), "Bar");
  EXPECT_EQ(types.at("g"), "Bar");
}

// A record's components are its fields, typed alike.
TEST(JavaDeclarations, RecordComponentsAreTypedFields) {
  auto p = parse("record R(Repo repo, com.acme.Mailer mailer, String name, List<Foo> foos, int n) {}");
  const auto& types = p.fp.nav.field_types.at(id_of(nk::CLASS, "a::b::R"));
  EXPECT_EQ(types.size(), 2u);
  EXPECT_EQ(types.at("repo"), "Repo");
  EXPECT_EQ(types.at("mailer"), "com.acme.Mailer");
}

TEST(JavaDeclarations, BrokenInputStillParses) {
  auto p = parse("class { void m() {} }\nclass Ok { void n( { } }\n");
  EXPECT_FALSE(p.fp.nodes.empty());
  EXPECT_EQ(p.fp.nodes.front().id, id_of(nk::MODULE, "a::b::Foo"));
}

}  // namespace declarations_test
