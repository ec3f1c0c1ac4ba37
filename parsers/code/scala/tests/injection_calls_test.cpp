// Injection references and call sites.
#include "code-domain/src/di_stats.h"
#include "parsers/code/scala/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_scala::testing {
namespace injection_calls_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_scala{parse_file, "app::svc::File", "app/svc/File.scala"};

// "from: Bare(\"T\")" of every INJECTS reference, in order.
std::vector<std::string> injects(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& ref : r.fp.unresolved)
    if (ref.category == ec::INJECTS)
      out.push_back(r.qname(ref.from) + ": " + tarv_parser_testing::qualifier_text(ref.qualifier));
  return out;
}

TEST(ScalaInjection, ShapesTable) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {"class UserService(repo: UserRepo)", {"app::svc::UserService: Bare(\"UserRepo\")"}},
      {"case class UserService(repo: UserRepo)", {}},
      {"case class Audit @Inject() (repo: UserRepo)", {"app::svc::Audit: Bare(\"UserRepo\")"}},
      {"class Plain(repo: UserRepo)", {}},
      {"class Dao(repo: UserRepo)", {"app::svc::Dao: Bare(\"UserRepo\")"}},
      {"class Plain(a: Int)(implicit ec: Clock)", {"app::svc::Plain: Bare(\"Clock\")"}},
      {"class AService(a: Repo, b: Repo)", {"app::svc::AService: Bare(\"Repo\")"}},
      {"class AService(a: Repo)\nclass BService(a: Repo)",
       {"app::svc::AService: Bare(\"Repo\")", "app::svc::BService: Bare(\"Repo\")"}},
      {"class XService(a: Option[Foo], b: List[Foo], c: String, d: Future[Foo])", {}},
      {"class XService(a: Provider[Foo], b: a.b.Foo)",
       {"app::svc::XService: Bare(\"Provider\")", "app::svc::XService: Bare(\"Foo\")"}},
      {"class XService[T](a: T, b: (Int, Foo), c: Foo => Bar)", {}},
      {"class X @Inject()(a: Store, b: x.Cache)", {"app::svc::X: Bare(\"Store\")", "app::svc::X: Bare(\"Cache\")"}},
      {"object Wiring { val repo = wire[UserRepo]; val n = 1 }", {"app::svc::Wiring: Bare(\"UserRepo\")"}},
      {"object O { def f(a: Repo) = 1 }", {}},
      {"object O { def f[T](a: Repo)(implicit t: T, c: Clock) = 1 }", {"app::svc::O::f: Bare(\"Clock\")"}},
      {"def g(a: Repo)(using c: Clock) = 1", {"app::svc::File::g: Bare(\"Clock\")"}},
  };
  for (const auto& c : cases) EXPECT_EQ(injects(parse_scala(c.src)), c.want) << c.src;
}

TEST(ScalaInjection, CountsEveryReference) {
  namespace ds = tarv_code_domain::di_stats;
  ds::reset();
  parse_scala("class AService(a: Repo, b: Clock, c: Repo)");
  EXPECT_EQ(ds::COUNTS[static_cast<size_t>(ds::DiShape::ScalaCtor)].load(), 2u);
  auto r = parse_scala("\n\nclass AService(\n  a: Repo)");
  ASSERT_EQ(r.fp.unresolved.size(), 1u);
  EXPECT_EQ(r.fp.unresolved[0].line, 3u);
  EXPECT_EQ(r.fp.unresolved[0].from_module, id_of(nk::MODULE, "app::svc::File"));
  ds::reset();
}

TEST(ScalaCalls, QualifiersTable) {
  struct Case {
    const char* body;
    std::vector<std::string> method;  // in a member function
    std::vector<std::string> top;     // in a top-level function
  } cases[] = {
      {"foo(1)", {"SelfMethod(\"foo\")"}, {"Bare(\"foo\")"}},
      {"this.bar()", {"SelfMethod(\"bar\")"}, {"SelfMethod(\"bar\")"}},
      {"svc.run()", {"Attribute { base: \"svc\", name: \"run\" }"}, {"Attribute { base: \"svc\", name: \"run\" }"}},
      {"a.b.run()", {"ComplexReceiver { receiver: \"a.b\", name: \"run\" }"},
       {"ComplexReceiver { receiver: \"a.b\", name: \"run\" }"}},
      {"g[Int](x)", {"ComplexReceiver { receiver: \"g[Int]\", name: \"\" }"},
       {"ComplexReceiver { receiver: \"g[Int]\", name: \"\" }"}},
      {"xs.map(x => g(x))", {"Attribute { base: \"xs\", name: \"map\" }"}, {"Attribute { base: \"xs\", name: \"map\" }"}},
  };
  for (const auto& c : cases) {
    std::string body = c.body;
    auto m = parse_scala("class C { def m() = { " + body + " } }");
    EXPECT_EQ(m.calls_from(id_of(nk::METHOD, "app::svc::C::m")), c.method) << body;
    auto t = parse_scala("def t() = { " + body + " }");
    EXPECT_EQ(t.calls_from(id_of(nk::FUNCTION, "app::svc::File::t")), c.top) << body;
  }
}

TEST(ScalaCalls, OrderSkipsAndLines) {
  auto r = parse_scala("def t() = {\n  first(inner(1))\n  f(x).run()\n  def local() = hidden()\n  class L { def q() = no() }\n}");
  EXPECT_THAT(r.sites_from(id_of(nk::FUNCTION, "app::svc::File::t")),
              ElementsAre("ComplexReceiver { receiver: \"f(x)\", name: \"run\" }@2", "Bare(\"f\")@2",
                          "Bare(\"first\")@1", "Bare(\"inner\")@1"));
}

}  // namespace injection_calls_test
}  // namespace tarv_parser_scala::testing
