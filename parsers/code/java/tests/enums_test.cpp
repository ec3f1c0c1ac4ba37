// Enum constants, supertypes and member references.
#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace enums_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(JavaEnums, ConstantsBodiesAndUses) {
  auto p = parse(R"(import x.y.Status;
enum Color {
  RED { void m() { } }, GREEN;
  int f = 1;
  Color next() { return this == RED ? GREEN : RED; }
  void shadow(int RED) { use(RED); }
}
class User {
  void a() { paint(Color.RED); paint(Color.RED); Status.ACTIVE.name(); Other.X.run(); }
  void b() { paint(Color.RED); cfg.timeout(); a.b.C.run(); }
})");
  EXPECT_THAT(p.nodes(nk::ATTRIBUTE), ElementsAre("ATTRIBUTE a::b::Color::RED", "ATTRIBUTE a::b::Color::GREEN"));
  EXPECT_THAT(p.edges(ec::HAS_ATTRIBUTE), ElementsAre("a::b::Color -> a::b::Color::RED", "a::b::Color -> a::b::Color::GREEN"));
  EXPECT_TRUE(p.has(nk::METHOD, "a::b::Color::RED::m"));
  EXPECT_THAT(p.edges(ec::USES),
              ElementsAre("a::b::Color::next -> a::b::Color::RED", "a::b::Color::next -> a::b::Color::GREEN",
                          "a::b::User::a -> a::b::Color::RED", "a::b::User::b -> a::b::Color::RED"));
  EXPECT_THAT(p.refs(ec::USES), ElementsAre(R"(a::b::User::a: Attribute { base: "Status", name: "ACTIVE" })"));
  EXPECT_THAT(p.lines("[java-enums]"),
              ElementsAre("[java-enums] enums=1 constants=2 methods=3 const_bodies=1 member_uses=4 member_refs=1 "
                          "file=src/Foo.java"));
}

TEST(JavaEnums, SameEnumNameTwiceIsAmbiguous) {
  auto p = parse(R"(class A { enum Color { RED } }
class B { enum Color { RED } void m() { x(Color.RED); } })");
  EXPECT_THAT(p.edges(ec::USES), IsEmpty());
  EXPECT_THAT(p.refs(ec::USES), IsEmpty());
}

TEST(JavaEnums, Supertypes) {
  auto p = parse(R"(class A extends Base<T> implements x.y.I, J {}
interface K extends J, Outer.L<Z> {}
class C extends /* not a type */ Base implements // nor this
  I {}
interface M extends /* c */ J {})");
  EXPECT_THAT(p.refs(ec::INHERITS_FROM), ElementsAre(R"(a::b::A: Bare("Base"))", R"(a::b::K: Bare("J"))",
                                                     R"(a::b::K: Bare("L"))", R"(a::b::C: Bare("Base"))",
                                                     R"(a::b::M: Bare("J"))"));
  EXPECT_THAT(p.refs(ec::IMPLEMENTS), ElementsAre(R"(a::b::A: Bare("I"))", R"(a::b::A: Bare("J"))", R"(a::b::C: Bare("I"))"));
  EXPECT_EQ(p.fp.unresolved.front().from_module, id_of(nk::MODULE, "a::b::Foo"));
}

}  // namespace enums_test
