// Call sites: order, qualifiers and what the walk leaves out.
#include "parsers/code/java/src/parse.h"
#include "parsers/testing/src/row_renderings.h"

namespace calls_test {

using namespace tarv_parser_testing::rows;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_java::parse_file, "a::b::Foo", "src/Foo.java");
}  // namespace
using ::testing::ElementsAre;

// Later statements come first: the walk pops the last pushed sibling.
TEST(JavaCalls, QualifiersAndOrder) {
  auto p = parse(R"(class C { void m() {
  save(x); this.save(x); super.save(x);
  repo.findAll().stream().map(f);
  list.forEach(x -> handle(x));
  new Thread(() -> run()).start();
  new Runnable() { int k = init(); public void run() { inner(); } };
  this.repo.save(y);
  Math.max(a, b);
  this(1);
  Foo::bar;
  Api.super.ping(); a.Outer.super.save(x);
} })",
                 "a::b::Foo");
  EXPECT_THAT(p.calls(), ElementsAre(R"x(a::b::C::m: ComplexReceiver { receiver: "a.Outer.super", name: "save" } @10)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "Api.super", name: "ping" } @10)x",
                                     R"x(a::b::C::m: Attribute { base: "Math", name: "max" } @7)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "this.repo", name: "save" } @6)x",
                                     R"x(a::b::C::m: SelfMethod("init") @5)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "new Thread(() -> run())", name: "start" } @4)x",
                                     R"x(a::b::C::m: Attribute { base: "list", name: "forEach" } @3)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "repo.findAll().stream()", name: "map" } @2)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "repo.findAll()", name: "stream" } @2)x",
                                     R"x(a::b::C::m: Attribute { base: "repo", name: "findAll" } @2)x",
                                     R"x(a::b::C::m: ComplexReceiver { receiver: "super", name: "save" } @1)x",
                                     R"x(a::b::C::m: SelfMethod("save") @1)x",
                                     R"x(a::b::C::m: SelfMethod("save") @1)x"));
}

TEST(JavaCalls, FirstLineIsRowZero) {
  auto p = parse("class C { void m() { go(); } }");
  EXPECT_THAT(p.calls(), ElementsAre(R"x(a::b::C::m: SelfMethod("go") @0)x"));
}

TEST(JavaCalls, EnumMembersAndShadowing) {
  auto p = parse(R"(enum Level { LOW, HIGH;
  Level next() { return this == LOW ? HIGH : LOW; }
  Level keep(Level LOW) { return LOW == HIGH ? LOW : HIGH; }
  void names() { LOW.name(); x.LOW.y(); label: for (;;) { break label; } }
})");
  EXPECT_THAT(p.edges(ec::USES),
              ElementsAre("a::b::Level::next -> a::b::Level::LOW", "a::b::Level::next -> a::b::Level::HIGH",
                          "a::b::Level::keep -> a::b::Level::HIGH", "a::b::Level::names -> a::b::Level::LOW"));
}

// A nested class names a field of a class around it by its plain name: the
// receiver takes the innermost such field's type, unless the method or the
// nested class declares that name itself or extends a class, which may
// declare it.
TEST(JavaCalls, NestedClassReceiversTypedByEnclosingFields) {
  auto p = parse(R"(class T {
  Controller controller;
  static Repo repo;
  Mailer mailer;
  class Inner {
    List<Mailer> mailer;
    void a() { controller.list(); repo.find(); mailer.send(); }
    void b(Controller controller) { controller.list(); }
    class Deeper { void c() { controller.list(); } }
  }
  static class Nested { Other controller; void d() { repo.find(); controller.go(); } }
  class Heir extends Base { void e() { controller.list(); } }
  void own() { controller.list(); }
})");
  const auto& locals = p.fp.nav.local_types;
  auto local = [&](const char* method, const char* name) -> std::optional<std::string> {
    auto m = locals.find(id_of(nk::METHOD, method));
    if (m == locals.end()) return std::nullopt;
    auto t = m->second.find_text(name);
    return t ? std::optional<std::string>(*t) : std::nullopt;
  };
  EXPECT_EQ(local("a::b::T::Inner::a", "controller"), "Controller");
  EXPECT_EQ(local("a::b::T::Inner::a", "repo"), "Repo");
  EXPECT_EQ(local("a::b::T::Inner::a", "mailer"), std::nullopt);
  EXPECT_EQ(local("a::b::T::Inner::b", "controller"), "");
  EXPECT_EQ(local("a::b::T::Inner::Deeper::c", "controller"), "Controller");
  EXPECT_EQ(local("a::b::T::Nested::d", "repo"), "Repo");
  EXPECT_EQ(local("a::b::T::Nested::d", "controller"), std::nullopt);
  EXPECT_EQ(local("a::b::T::Heir::e", "controller"), std::nullopt);
  EXPECT_EQ(local("a::b::T::own", "controller"), std::nullopt);
}

}  // namespace calls_test
