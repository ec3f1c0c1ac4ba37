// Declarations, qualified names, properties, imports and the summary lines.
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace declarations_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KotlinDeclarations, QnamesAndParents) {
  auto p = parse(R"(package com.acme
class A
class B {
  class Nested
  companion object {
    fun create(): B { return B() }
  }
  fun m(x: Int) { }
  fun m(s: String) { }
}
fun f() {}
fun Foo.ext() {}
interface I {
  fun g()
}
enum class E {
  X, Y
}
object O
data class D(val id: Int)
)");
  EXPECT_THAT(p.nodes(), ElementsAre("MODULE p::File", "CLASS p::A", "CLASS p::B", "CLASS p::B::Nested",
                                     "METHOD p::B::create", "METHOD p::B::m", "FUNCTION p::File::f",
                                     "FUNCTION p::File::ext", "INTERFACE p::I", "METHOD p::I::g", "ENUM p::E",
                                     "CLASS p::O", "CLASS p::D"));
  EXPECT_THAT(p.edges(ec::DEFINES), ::testing::Contains("p::B -> p::B::create"));
  EXPECT_EQ(p.count(nk::METHOD, "p::B::m"), 1u);
  auto q = parse("class C\nfun f() {}", "Main", "Main.kt");
  EXPECT_THAT(q.nodes(), ElementsAre("MODULE Main", "CLASS C", "FUNCTION Main::f"));
  // A class whose body holds only members is no enum, though the grammar
  // reads such a body as an enum body; an enum without entries still is one.
  auto r = parse("class K {\n  fun g() {}\n}\nenum class Z {\n  ;\n  fun f() {}\n}\n", "Main", "Main.kt");
  EXPECT_THAT(r.nodes(), ElementsAre("MODULE Main", "CLASS K", "METHOD K::g", "ENUM Z", "METHOD Z::f"));
}

// An inner class, whatever its other modifiers, is marked as one; a nested
// class without `inner` and a top-level class are not.
TEST(KotlinDeclarations, InnerClassesAreMarked) {
  using tarv_code_domain::NavFact;
  auto p = parse("class B {\n  inner class In\n  class Nested\n  private inner class Hidden : Base()\n}\n");
  auto inner = [&](const char* qname) {
    auto it = p.fp.nav.facts.find(id_of(nk::CLASS, qname));
    return it != p.fp.nav.facts.end() &&
           std::ranges::find(it->second, NavFact{NavFact::InnerClass{}}) != it->second.end();
  };
  EXPECT_TRUE(inner("p::B::In"));
  EXPECT_TRUE(inner("p::B::Hidden"));
  EXPECT_FALSE(inner("p::B::Nested"));
  EXPECT_FALSE(inner("p::B"));
}

// The functions of a companion object are marked as its members; the
// class's own functions and those of a class nested in the companion are not.
TEST(KotlinDeclarations, CompanionMembersAreMarked) {
  using tarv_code_domain::NavFact;
  auto p = parse("class B {\n  fun own() {}\n  companion object {\n    fun make() {}\n"
                 "    class Held {\n      fun held() {}\n    }\n  }\n}\n");
  auto marked = [&](const char* qname) {
    auto it = p.fp.nav.facts.find(id_of(nk::METHOD, qname));
    return it != p.fp.nav.facts.end() &&
           std::ranges::find(it->second, NavFact{NavFact::CompanionMember{}}) != it->second.end();
  };
  EXPECT_TRUE(marked("p::B::make"));
  EXPECT_FALSE(marked("p::B::own"));
  EXPECT_FALSE(marked("p::B::Held::held"));
}

TEST(KotlinDeclarations, OverloadsShareOneId) {
  auto p = parse(R"(class S {
  fun load(a: Int) { first() }
  fun load(b: String) { second() }
})");
  EXPECT_THAT(call_texts(p), ElementsAre(R"x(p::S::load: Bare("first"))x", R"x(p::S::load: Bare("second"))x"));
  EXPECT_THAT(p.edges(ec::DEFINES), ElementsAre("p::File -> p::S", "p::S -> p::S::load"));
}

TEST(KotlinDeclarations, PropertiesDeclaredOrSkipped) {
  auto p = parse(R"(val retries = 3
const val LIMIT = 3
/** The timeout. */
val timeout = 30
val answer: Int
  get() = 42
val lazyOne by lazy { 1 }
val greeting = "hi $name"
val repo = Repo()
val typed: Repo
val (a, b) = pair
class K {
  val inner = 1
  val svc = Svc()
})");
  EXPECT_THAT(p.nodes(nk::STATE_VAR), ElementsAre("STATE_VAR p::File::LIMIT", "STATE_VAR p::File::timeout",
                                                  "STATE_VAR p::File::answer", "STATE_VAR p::File::lazyOne",
                                                  "STATE_VAR p::File::greeting", "STATE_VAR p::File::repo",
                                                  "STATE_VAR p::File::typed"));
  EXPECT_THAT(p.nodes(nk::ATTRIBUTE), ElementsAre("ATTRIBUTE p::K::svc"));
  EXPECT_EQ(p.fp.accessors.size(), 1u);
  EXPECT_TRUE(p.fp.accessors.contains(id_of(nk::STATE_VAR, "p::File::answer")));
  EXPECT_EQ(cell(p.node(nk::STATE_VAR, "p::File::timeout"), ct::DOC), "The timeout.");
}

TEST(KotlinDeclarations, EveryKindOfMemberTakesItsOwnDoc) {
  // Each declaration's doc is read among the siblings its walk met, at every
  // place a member stands: the file, a class body, a nested class, a
  // companion object, behind an annotation.
  auto p = parse(R"(package p
/** Top. */
fun top() {}
/** The class. */
class K {
  /** A member. */
  @JvmStatic
  fun member() {}
  /** Nested. */
  class Inner {
    /** Deep. */
    val limit = 3
  }
  companion object {
    /** Made. */
    fun make() {}
  }
})");
  const std::pair<tarv_core::NodeKindId, std::string_view> want[] = {
      {nk::FUNCTION, "p::File::top"},        {nk::CLASS, "p::K"},
      {nk::METHOD, "p::K::member"},          {nk::CLASS, "p::K::Inner"},
      {nk::ATTRIBUTE, "p::K::Inner::limit"}, {nk::METHOD, "p::K::make"}};
  const std::string_view docs[] = {"Top.", "The class.", "A member.", "Nested.", "Deep.", "Made."};
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto* n = p.node(want[i].first, want[i].second);
    ASSERT_NE(n, nullptr) << want[i].second;
    EXPECT_EQ(cell(n, ct::DOC), docs[i]) << want[i].second;
  }
}

TEST(KotlinDeclarations, Imports) {
  struct Row {
    const char* directive;
    const char* want;
  };
  const Row rows[] = {
      {"import a.b.C", "symbol a::b C"},
      {"import a.b.C as D", "symbol a::b C as D"},
      {"import a.b.*", "module a::b"},
      {"import a.*", "module a"},
      {"import a . b . C", "symbol a::b C"},
      {"import single", "module single"},
  };
  for (const auto& r : rows) {
    auto p = parse(std::string(r.directive) + "\nclass X");
    std::string got;
    for (const auto& i : p.fp.imports) {
      if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&i.target.v))
        got = "module " + m->path + (m->alias ? " as " + *m->alias : "");
      else if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&i.target.v))
        got = "symbol " + s->module + " " + s->name + (s->alias ? " as " + *s->alias : "");
    }
    EXPECT_EQ(got, r.want) << r.directive;
  }
}

TEST(KotlinDeclarations, SyntaxErrorsKeepDeclarations) {
  // The grammar folds the broken class into an error node at file level;
  // what it still recognises inside stays a top-level declaration.
  auto p = parse("class Ok {\n  fun a() {}\n  val x = )\n  fun b() {}\n}\nclass Later");
  EXPECT_FALSE(p.has(nk::CLASS, "p::Ok"));
  EXPECT_TRUE(p.has(nk::FUNCTION, "p::File::a"));
}

// Bodies opened and closed on one line lose nothing, however many follow one
// another, and every declaration keeps its line.
TEST(KotlinDeclarations, OneLineClassBodiesInARowAreRead) {
  auto p = parse("class A { fun a() {} }\ninterface B { fun b() }\nobject C { val c = \"x }\" }\n"
                 "class D {\n  fun d() { a() }\n}\n");
  EXPECT_THAT(p.nodes(), ElementsAre("MODULE p::File", "CLASS p::A", "METHOD p::A::a", "INTERFACE p::B",
                                     "METHOD p::B::b", "CLASS p::C", "CLASS p::D",
                                     "METHOD p::D::d"));
  EXPECT_THAT(p.sites_from(p.id(nk::METHOD, "p::D::d")), ElementsAre(R"(Bare("a")@4)"));
}

// Bodies opened on one line and closed on their last member's, nested
// one-line bodies, and bodies whose closing brace follows braces that open
// no body (an initializer, a lambda, braces in strings and characters): each
// class keeps its members, and what follows it is still read.
TEST(KotlinDeclarations, BodiesClosedOnAMembersLineAreRead) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"class A {\n  fun x() = 1 }\nclass B {\n  fun y() {} }\nfun after() {}\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::x", "CLASS p::B", "METHOD p::B::y", "FUNCTION p::File::after"}},
      {"class A { object B { fun y() {} } }\nclass C { fun z() {} }\nfun after() {}\n",
       {"MODULE p::File", "CLASS p::A", "CLASS p::A::B", "METHOD p::A::B::y", "CLASS p::C", "METHOD p::C::z",
        "FUNCTION p::File::after"}},
      {"@RestController\n@RequestMapping(\"/api\")\nclass C {\n  @GetMapping(\"/a\")\n  fun a() = 1\n"
       "  @PostMapping(\"/b\") fun b() = 2 }\n@Service\nclass S {\n  fun s() {} }\n",
       {"MODULE p::File", "CLASS p::C", "ROUTE ANY /api", "METHOD p::C::a", "ROUTE GET /api/a", "METHOD p::C::b",
        "ROUTE POST /api/b", "CLASS p::S", "METHOD p::S::s"}},
      {"class A {\n  init { setup() } }\nclass B {\n  fun b() = 1 }\n",
       {"MODULE p::File", "CLASS p::A", "CLASS p::B", "METHOD p::B::b"}},
      // A lambda's braces are left alone: `;` before one that follows its
      // parameters would make it an error.
      {"class A {\n  fun f() { run { } }\n  fun h() = run { x -> } }\nclass B { fun b() {} }\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::f", "METHOD p::A::h", "CLASS p::B", "METHOD p::B::b"}},
      {"class A {\n  val s = \"\\\"{\"\n  val c = '\\''\n  // {\n  /* { /* } */ { */\n  fun f() = '{' }\n"
       "class B {\n  val s = \"\\\"{\"\n  val c = '\\''\n  // {\n  /* { /* } */ { */\n  fun g() = '{' }\nfun after() {}\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::f", "CLASS p::B", "METHOD p::B::g", "FUNCTION p::File::after"}},
      // A member that has its terminator keeps it alone.
      {"class C {\n  val x = 1; }\nclass D { fun d() {} }\nclass E { fun e() {} }\n",
       {"MODULE p::File", "CLASS p::C", "CLASS p::D", "METHOD p::D::d", "CLASS p::E", "METHOD p::E::e"}},
      // Raw strings and templates, whose braces open no body either.
      {"class A {\n  val q = \"\"\"{ \"{\"\"\"\n  fun f() = 1 }\n"
       "class B {\n  val r = \"\"\"${ \"}\" }{ \"{\"\"\"\n  fun g() = 1 }\nfun after() {}\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::f", "CLASS p::B", "ATTRIBUTE p::B::r", "METHOD p::B::g",
        "FUNCTION p::File::after"}},
      // Primary constructors over several lines.
      {"class A(\n  val a: Int,\n) : Base() {\n  fun f() = a }\nclass B(\n  val b: Int,\n) {\n  fun g() = b }\n"
       "fun after() {}\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::f", "CLASS p::B", "METHOD p::B::g", "FUNCTION p::File::after"}},
      // Misread with no error node, only missing terminators the grammar
      // gives no node of their own: the nested class lands in a function.
      {"class A(\n) : K(g) {\n  fun emit(a: B) {\n    require(\n    ) { \"x\" } } }\nopen class K(\n) : E, F by g {\n"
       "  fun emit(a: W) {\n    d\n      ?.f(a) }\n  fun emit(a: R) {\n    u.g(c)\n"
       "      ?.dispatchEvent(U(surfaceId, viewId, eventName, eventBody, coalescingKey)) }\n  private class U(\n"
       "  ) : L<U>(surfaceId, viewId) {\n    fun getEventData(): WritableMap = eventBody ?: Arguments.createMap() } }\n"
       "fun normalizeEventName(eventName: String): String {\n  return if (eventName.startsWith(\"on\")) {\n    p } }\n",
       {"MODULE p::File", "CLASS p::A", "METHOD p::A::emit", "CLASS p::K", "METHOD p::K::emit", "CLASS p::K::U",
        "METHOD p::K::U::getEventData", "FUNCTION p::File::normalizeEventName"}},
      // Members after a closed body or block on its line, which lost the
      // class and everything after it; a brace followed by `else` or a call
      // keeps its line as written.
      {"class A { fun a() {} fun b() {} }\nclass B\n", {"MODULE p::File", "CLASS p::A", "METHOD p::A::a", "METHOD p::A::b",
                                                        "CLASS p::B"}},
      {"class A {\n  class N {} private fun b() {}\n  init {} val v = f()\n  fun g() { if (x) {} else {} }\n"
       "  fun h() = run {} .let { it }\n}\nclass B\n",
       {"MODULE p::File", "CLASS p::A", "CLASS p::A::N", "METHOD p::A::b", "ATTRIBUTE p::A::v", "METHOD p::A::g",
        "METHOD p::A::h", "CLASS p::B"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    EXPECT_EQ(p.nodes(), r.want) << r.src;
  }
  auto p = parse("class A {\n  fun x() = 1 }\nclass B {\n  fun y() { a() } }\n");
  EXPECT_EQ(p.cell(p.node(nk::METHOD, "p::B::y"), ct::POSITION),
            R"({"file":"src/File.kt","start_line":3,"end_line":3})");
  EXPECT_THAT(p.sites_from(p.id(nk::METHOD, "p::B::y")), ElementsAre(R"(Bare("a")@3)"));
}

// Annotations before a declaration whose first modifier is a soft keyword
// (annotation, data, value, expect, actual) and that has no constructor: the
// grammar reads them as one annotated expression, even in a file of its own.
// The declaration is still read, at its own lines and with its members.
TEST(KotlinDeclarations, AnnotatedSoftModifierDeclarationsAreRead) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"@Target(AnnotationTarget.PROPERTY)\n@Retention(AnnotationRetention.RUNTIME)\nannotation class Required\n",
       {"MODULE p::File", "CLASS p::Required"}},
      {"@Retention(AnnotationRetention.SOURCE) annotation class Marker\n", {"MODULE p::File", "CLASS p::Marker"}},
      {"@Foo\nannotation class A {\n}\n@Bar\nannotation class B\n",
       {"MODULE p::File", "CLASS p::A", "CLASS p::B"}},
      {"@Serializable\ndata object Loading : UiState\n", {"MODULE p::File", "CLASS p::Loading"}},
      {"@OptIn(Ex::class)\nactual class Platform {\n  fun name() = \"jvm\"\n}\n",
       {"MODULE p::File", "CLASS p::Platform", "METHOD p::Platform::name"}},
      {"@Foo(1)\nexpect object Clock\n", {"MODULE p::File", "CLASS p::Clock"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    EXPECT_EQ(p.nodes(), r.want) << r.src;
  }
  auto p = parse("package p\n\n@Target(AnnotationTarget.CLASS)\nannotation class Required\n");
  EXPECT_EQ(p.cell(p.node(nk::CLASS, "p::Required"), ct::POSITION),
            R"({"file":"src/File.kt","start_line":2,"end_line":3})");
}

// A declaration written on one line whose last annotation has arguments:
// the grammar takes the arguments for an operand and the declaration for an
// expression around them, with no error. It is still read with its members,
// at its own line; a real expression of that shape is left as it is.
TEST(KotlinDeclarations, OneLineAnnotatedDeclarationsAreRead) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"@RequestMapping(\"/a\") class A { @GetMapping(\"/x\") fun x() {} }\n",
       {"MODULE p::File", "CLASS p::A", "ROUTE ANY /a", "METHOD p::A::x", "ROUTE GET /a/x"}},
      {"@Foo(\"a\") object O { fun f() {} }\n", {"MODULE p::File", "CLASS p::O", "METHOD p::O::f"}},
      {"@Foo(1) @Bar(\"b\") class B { val b: Int get() = 1 }\n", {"MODULE p::File", "CLASS p::B", "ATTRIBUTE p::B::b"}},
      {"@Foo(\"a\") data class D { fun f() {} }\n", {"MODULE p::File", "CLASS p::D", "METHOD p::D::f"}},
      {"@GetMapping(\"/x\") fun x() {}\n", {"MODULE p::File", "FUNCTION p::File::x"}},
      {"@Foo class A { @Bar(1) fun f() {} }\n", {"MODULE p::File", "CLASS p::A", "METHOD p::A::f"}},
      {"class K\n@Foo(\"a\") class A { fun f() {} }\nfun g() {}\n",
       {"MODULE p::File", "CLASS p::K", "CLASS p::A", "METHOD p::A::f", "FUNCTION p::File::g"}},
      {"@Suppress(\"x\") (a) to { b }\n", {"MODULE p::File"}},
      {"@Suppress (a) class { b }\n", {"MODULE p::File"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    EXPECT_EQ(p.nodes(), r.want) << r.src;
  }
  auto p = parse("package p\n\n@RequestMapping(\"/a\") class A { @GetMapping(\"/x\") fun x() {} }\n");
  EXPECT_THAT(p.edges(ec::HANDLED_BY), ElementsAre("ANY /a -> p::A", "GET /a/x -> p::A::x"));
  EXPECT_EQ(p.cell(p.node(nk::CLASS, "p::A"), ct::POSITION),
            R"({"file":"src/File.kt","start_line":2,"end_line":2})");
}

// A declaration the grammar drops is named among the parse's losses with its
// line, and nothing goes to standard error; a file it reads whole has none.
TEST(KotlinDeclarations, DroppedDeclarationsAreLosses) {
  struct Row {
    const char* src;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"class A { companion object { const val X = 1 } fun m() {} }\n", {}},
      {"package p\n\nobject O { fun f() {} fun g() {} }\n", {}},
      {"class Ok {\n  fun a() {}\n  val x = )\n  fun b() {}\n}\nclass Later",
       {"line 1: class Ok not read: the grammar could not read its declaration"}},
      {"class A {\n  companion object { const val X = 1 }\n  fun m() {}\n}\n", {}},
      {"class A { fun m() {} }\nobject B\n", {}},
  };
  for (const auto& r : rows) {
    std::vector<std::string> losses;
    testing::internal::CaptureStderr();
    auto got = tarv_parser_kotlin::parse_file_noting_losses(r.src, "src/File.kt", "p::File", tarv_core::RepoId(1),
                                                            losses);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.src;
    EXPECT_TRUE(std::holds_alternative<FileParse>(got)) << r.src;
    EXPECT_EQ(losses, r.want) << r.src;
  }
}

TEST(KotlinDeclarations, TraceLines) {
  trace_lines({});  // clears what earlier tests left in the counters
  auto p = parse(R"(import a.b.C
class A : B(), I { fun m(r: Repo) { r.save(); m(r) } }
)");
  std::vector<FileParse> parses{p.fp};
  EXPECT_THAT(trace_lines(parses, "repo1"),
              ElementsAre("[kotlin] entities: 1 file(s) types=1 fns=1 props=0 imports=1 routes=0 repo=repo1",
                          "[kotlin] refs: calls=2 self=1 inherits=1 implements=1 field_types=0 repo=repo1",
                          "[kotlin] local types: scopes=1 typed=1 unknown=0 repo=repo1",
                          "[kotlin/spring] stereotypes=0 routes=0 composed=0 injects=0 entities=0 repos=0 repo=repo1",
                          "[kotlin/ktor] ast routes=0 handled_by=0 (text_scan_would_find=0) repo=repo1",
                          "[kotlin/retrofit] endpoints=0 components=0 spring_clients=0 repo=repo1",
                          "[kotlin-ktor-client] endpoints=0 repo=repo1"));
}

}  // namespace declarations_test
