// Call sites, local and field types, supertypes.
#include "parsers/code/kotlin/src/parse.h"
#include "parsers/code/kotlin/tests/trace_lines.h"
#include "parsers/testing/src/row_renderings.h"

namespace calls_test {

using namespace tarv_parser_testing::rows;
using namespace kt;
namespace {
const auto parse = snippet_parser<Parsed>(tarv_parser_kotlin::parse_file, "p::File", "src/File.kt");
}  // namespace
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(KotlinCalls, Qualifiers) {
  auto p = parse(R"(class Screen(private val repo: Repo) : Base() {
  fun refresh() {}
  fun load(r: Repo) {
    refresh()
    helper()
    val f = { x: Int -> x }
    f(1)
    r.save(x)
    this.refresh()
    this@Screen.refresh()
    super.onCreate(b)
    super<Base>.onStart()
    super@Screen.onResume()
    super@Outer.onStop()
    a.b.c()
    make().go()
    Outer.Companion.create()
    p.Outer.Companion.create()
    holder.Companion.create()
    class Local {
      fun hidden() { never() }
    }
    get("/x") {
      service.load()
    }
  }
}
fun top() {
  refresh()
}
fun Foo.ext() {
  this.baz()
})");
  EXPECT_THAT(call_texts(p),
              ElementsAre(R"x(p::Screen::load: SelfMethod("refresh"))x", R"x(p::Screen::load: Bare("helper"))x",
                          R"x(p::Screen::load: Attribute { base: "r", name: "save" })x",
                          R"x(p::Screen::load: SelfMethod("refresh"))x", R"x(p::Screen::load: SelfMethod("refresh"))x",
                          R"x(p::Screen::load: SuperMethod("onCreate"))x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "super<Base>", name: "onStart" })x",
                          R"x(p::Screen::load: SuperMethod("onResume"))x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "super@Outer", name: "onStop" })x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "a.b", name: "c" })x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "make()", name: "go" })x",
                          R"x(p::Screen::load: Bare("make"))x",
                          R"x(p::Screen::load: Attribute { base: "Outer", name: "create" })x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "p.Outer", name: "create" })x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "holder.Companion", name: "create" })x",
                          R"x(p::Screen::load: Attribute { base: "service", name: "load" })x",
                          R"x(p::File::top: Bare("refresh"))x",
                          R"x(p::File::ext: ComplexReceiver { receiver: "this", name: "baz" })x"));
}

// The grammar binds a prefix operator tighter than a call (`!ready()` reads
// as a call of `!ready`); the call under the operator is recorded as the
// call it is. A postfix `!!` stays part of the receiver.
TEST(KotlinCalls, CallsUnderPrefixOperators) {
  auto p = parse(R"(class Screen(private val repo: Repo) {
  fun ready(): Boolean = true
  fun load() {
    if (!ready()) return
    val a = !repo.has(x)
    val b = -count()
    val c = !!ready()
    val d = !this.ready()
    val e = !a.b.c()
    val f = !make<Int>()
    repo!!.save(x)
  }
})");
  EXPECT_THAT(call_texts(p),
              ElementsAre(R"x(p::Screen::load: SelfMethod("ready"))x",
                          R"x(p::Screen::load: Attribute { base: "repo", name: "has" })x",
                          R"x(p::Screen::load: Bare("count"))x", R"x(p::Screen::load: SelfMethod("ready"))x",
                          R"x(p::Screen::load: SelfMethod("ready"))x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "a.b", name: "c" })x",
                          R"x(p::Screen::load: Bare("make"))x",
                          R"x(p::Screen::load: ComplexReceiver { receiver: "repo!!", name: "save" })x"));
}

TEST(KotlinCalls, LocalTypes) {
  auto p = parse(R"(class S(val client: Client) {
  fun run(repo: Repo, n: Int) {
    val r = Repo()
    val g = Repo<User>()
    val s = String()
    val l = repo()
    val c = client
    val d = this.client
    val t: Cache? = make()
    for (i in items) { }
    try { } catch (e: IOException) { }
  }
  fun same() {
    val client = client
  }
})");
  NodeId run = id_of(nk::METHOD, "p::S::run");
  const auto& locals = p.fp.nav.local_types.at(run);
  auto type = [&](const char* n) {
    auto it = locals.find(n);
    return it == locals.end() ? std::string("<absent>") : std::string(it->second);
  };
  EXPECT_EQ(type("repo"), "Repo");
  EXPECT_EQ(type("n"), "");
  EXPECT_EQ(type("r"), "Repo");
  EXPECT_EQ(type("g"), "");
  EXPECT_EQ(type("s"), "");
  EXPECT_EQ(type("l"), "");
  EXPECT_EQ(type("c"), "self.client");
  EXPECT_EQ(type("d"), "self.client");
  EXPECT_EQ(p.fp.nav.local_types.at(id_of(nk::METHOD, "p::S::same")).at("client"), "self.client");
  EXPECT_EQ(type("t"), "Cache");
  EXPECT_EQ(type("i"), "");
  EXPECT_EQ(type("e"), "IOException");
}

TEST(KotlinCalls, FieldTypes) {
  auto p = parse(R"(class S(val repo: Repo, other: Other, var names: List<String>) {
  val cache: Cache? = null
  val plain = Thing()
})");
  const auto& f = p.fp.nav.field_types.at(id_of(nk::CLASS, "p::S"));
  EXPECT_EQ(f.size(), 2u);
  EXPECT_EQ(f.at("repo"), "Repo");
  EXPECT_EQ(f.at("cache"), "Cache");
}

TEST(KotlinCalls, Supertypes) {
  struct Row {
    const char* src;
    std::vector<std::string> inherits, implements;
  };
  const Row rows[] = {
      {"class A : B(), C, D by d", {"B"}, {"C", "D"}},
      {"class A : B {\n  constructor(x: Int) : super(x)\n}", {"B"}, {}},
      {"class A : B {\n  constructor() : super()\n}", {}, {"B"}},
      {"interface I : J, K", {"J", "K"}, {}},
      {"class R : Repository<User, Long>", {}, {"Repository"}},
  };
  for (const auto& r : rows) {
    auto p = parse(r.src);
    std::vector<std::string> inh, imp;
    for (const auto& u : p.fp.unresolved) {
      if (u.category == ec::INHERITS_FROM) inh.push_back(u.qualifier.name());
      if (u.category == ec::IMPLEMENTS) imp.push_back(u.qualifier.name());
    }
    EXPECT_EQ(inh, r.inherits) << r.src;
    EXPECT_EQ(imp, r.implements) << r.src;
  }
}

// An inner class's plain receiver that names a property of a class around
// it takes that property's type, while the classes left behind are inner
// and extend no class; a name the function or the class declares itself
// hides the outer one.
TEST(KotlinCalls, InnerClassReceiversTypedByOuterProperties) {
  auto p = parse(R"(class T(private val controller: Controller) {
  lateinit var mailer: Mailer
  val repo: Repo = Repo()
  inner class Inner {
    val mailer: List<Mailer> = listOf()
    fun a() { controller.list(); mailer.send(); repo.find() }
    fun b(controller: Other) { controller.go() }
    inner class Deeper { fun c() { controller.list() } }
    class Plain { fun d() { controller.list() } }
    inner class Heir : Base() { fun f() { controller.list() } }
  }
  class Nested { fun e() { controller.list() } }
})");
  auto local = [&](const char* fn, const char* name) {
    auto m = p.fp.nav.local_types.find(id_of(nk::METHOD, fn));
    if (m == p.fp.nav.local_types.end()) return std::string("<absent>");
    auto it = m->second.find(name);
    return it == m->second.end() ? std::string("<absent>") : std::string(it->second);
  };
  EXPECT_EQ(local("p::T::Inner::a", "controller"), "Controller");
  EXPECT_EQ(local("p::T::Inner::a", "repo"), "Repo");
  EXPECT_EQ(local("p::T::Inner::a", "mailer"), "<absent>");
  EXPECT_EQ(local("p::T::Inner::b", "controller"), "Other");
  EXPECT_EQ(local("p::T::Inner::Deeper::c", "controller"), "Controller");
  EXPECT_EQ(local("p::T::Inner::Plain::d", "controller"), "<absent>");
  EXPECT_EQ(local("p::T::Nested::e", "controller"), "<absent>");
  EXPECT_EQ(local("p::T::Inner::Heir::f", "controller"), "<absent>");
}

}  // namespace calls_test
