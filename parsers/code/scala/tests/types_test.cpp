// The file frame, type and member naming, imports, supertypes, docs and the
// qname debug line.
#include <cstdlib>

#include "parsers/code/scala/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_scala::testing {
namespace types_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_scala{parse_file, "app::svc::File", "app/svc/File.scala"};

// The qname switch is read once per process: turn it on before any parse.
const bool kQnameDebugOn = [] { return setenv("TARV_QNAME_DEBUG", "true", 1) == 0; }();

const NodeId kModule = id_of(nk::MODULE, "app::svc::File");

TEST(ScalaFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_scala("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, kModule);
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::CODE), "");
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::POSITION), R"({"file":"app/svc/File.scala","start_line":0,"end_line":0})");
  EXPECT_EQ(r.fp.nav.node_names.at(kModule), "File");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.calls.empty() && r.fp.unresolved.empty());
  EXPECT_EQ(r.err, "");
}

TEST(ScalaTypes, NamingTable) {
  struct Case {
    const char* src;
    tarv_core::NodeKindId kind;
    const char* qname;
  } cases[] = {
      {"class Foo", nk::CLASS, "app::svc::Foo"},
      {"case class Foo(a: Int)", nk::CLASS, "app::svc::Foo"},
      {"object Foo", nk::CLASS, "app::svc::Foo"},
      {"trait Foo", nk::INTERFACE, "app::svc::Foo"},
      {"package x.y\nclass Foo", nk::CLASS, "app::svc::Foo"},
      {"def f(x: Int) = x", nk::FUNCTION, "app::svc::File::f"},
      {"class Foo { def run(): Unit = () }", nk::METHOD, "app::svc::Foo::run"},
      {"trait Foo { def run(): Unit = (); trait Inner }", nk::INTERFACE, "app::svc::Foo::Inner"},
      {"object A { class B { object C } }", nk::CLASS, "app::svc::A::B::C"},
      // A package object and its members, as an object's.
      {"package object util { def helper(x: Int) = x }", nk::CLASS, "app::svc::util"},
      {"package object util { def helper(x: Int) = x }", nk::METHOD, "app::svc::util::helper"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scala(c.src).count(c.kind, c.qname), 1u) << c.src;

  auto nested = parse_scala("object A { class B { object C } }");
  EXPECT_THAT(nested.edges(ec::DEFINES),
              ElementsAre("DEFINES app::svc::File -> app::svc::A", "DEFINES app::svc::A -> app::svc::A::B",
                          "DEFINES app::svc::A::B -> app::svc::A::B::C"));
  EXPECT_EQ(parse_scala("class Foo", "Solo", "Solo.scala").count(nk::CLASS, "Foo"), 1u);
  // Abstract defs, vals, type members and local definitions record nothing.
  auto quiet = parse_scala(
      "abstract class Foo { def a: Int; val b = 1; type T = Int; def c() = { def local() = 1; class L; local() } }");
  EXPECT_THAT(quiet.qnames(nk::METHOD), ElementsAre("app::svc::Foo::c"));
  EXPECT_EQ(quiet.fp.nodes.size(), 3u);
}

TEST(ScalaTypes, MembersOrderedAndNestedTypesInPlace) {
  auto r = parse_scala("class A {\n  def one() = 1\n  class B { def inner() = 2 }\n  def two() = 3\n}\n");
  EXPECT_THAT(r.nodes(), ElementsAre("MODULE app::svc::File", "CLASS app::svc::A", "METHOD app::svc::A::one",
                                     "CLASS app::svc::A::B", "METHOD app::svc::A::B::inner", "METHOD app::svc::A::two"));
}

TEST(ScalaTypes, CompanionsAndOverloadsShareIds) {
  auto r = parse_scala("class User(id: Int) { def f(a: Int) = a; def f(a: String) = a }\nobject User { def apply() = 1 }");
  EXPECT_EQ(r.count(nk::CLASS, "app::svc::User"), 2u);
  EXPECT_EQ(r.edge_count(kModule, id_of(nk::CLASS, "app::svc::User"), ec::DEFINES), 2u);
  EXPECT_EQ(r.count(nk::METHOD, "app::svc::User::f"), 2u);
  EXPECT_EQ(r.count(nk::METHOD, "app::svc::User::apply"), 1u);
}

TEST(ScalaImports, RecordsKeepTheClauseText) {
  struct Case {
    const char* src;
    std::vector<std::string> paths;
  } cases[] = {
      {"package a.b\npackage c\nclass X", {"a.b", "c"}},
      {"import a.b.{C, D => E}", {"a.b.{C, D => E}"}},
      {"import a.b.C, d.e._", {"a.b.C, d.e._"}},
      {"package p {\n  class Hidden\n}", {"p {\n  class Hidden\n}"}},
  };
  for (const auto& c : cases) {
    auto r = parse_scala(c.src);
    std::vector<std::string> got;
    for (const auto& i : r.fp.imports) {
      EXPECT_EQ(i.from_module, "app::svc::File");
      got.push_back(std::get<tarv_code_domain::ImportTarget::Module>(i.target.v).path);
    }
    EXPECT_EQ(got, c.paths) << c.src;
  }
  auto braced = parse_scala("package p {\n  class Hidden\n}");
  EXPECT_FALSE(braced.has_node(nk::CLASS, "app::svc::Hidden"));
  auto lines = parse_scala("\n\nimport a.B\n");
  ASSERT_EQ(lines.fp.imports.size(), 1u);
  EXPECT_EQ(lines.fp.imports[0].line, 2u);
}

TEST(ScalaTypes, SupertypesBecomeReferences) {
  auto r = parse_scala("class D extends p.Base[Int] with q.Mixin with Other\ntrait T extends p.Base[Int] with q.Mixin");
  NodeId d = id_of(nk::CLASS, "app::svc::D");
  EXPECT_THAT(r.refs_from(d, ec::INHERITS_FROM), ElementsAre("Bare(\"Base\")"));
  EXPECT_THAT(r.refs_from(d, ec::IMPLEMENTS), ElementsAre("Bare(\"Mixin\")", "Bare(\"Other\")"));
  for (const auto& ref : r.fp.unresolved) EXPECT_EQ(ref.from_module, kModule);
  auto args = parse_scala("class E extends Base(1) with M");
  EXPECT_THAT(args.refs(ec::INHERITS_FROM), ElementsAre("Bare(\"Base\")@0"));
  EXPECT_THAT(args.refs(ec::IMPLEMENTS), ElementsAre("Bare(\"M\")@0"));
}

TEST(ScalaTypes, CellsAndDocs) {
  auto r = parse_scala("/** Keeps users. */\nclass Store {\n  // Finds one.\n  def find() = 1\n}\n");
  const auto* store = r.node(nk::CLASS, "app::svc::Store");
  EXPECT_EQ(cell_text(store, ct::DOC), "Keeps users.");
  EXPECT_EQ(cell_text(store, ct::POSITION), R"({"file":"app/svc/File.scala","start_line":1,"end_line":4})");
  EXPECT_EQ(cell_text(r.node(nk::METHOD, "app::svc::Store::find"), ct::DOC), "Finds one.");
  EXPECT_EQ(cell_text(r.node(nk::METHOD, "app::svc::Store::find"), ct::CODE), "def find() = 1");
}

TEST(ScalaTypes, QnameDebugLine) {
  ASSERT_TRUE(kQnameDebugOn);
  auto r = parse_scala("class A\ntrait B\ndef f() = 1");
  EXPECT_THAT(r.lines("[qname]"),
              ElementsAre("[qname] scala: 2 top-level types scoped to app::svc (file stem dropped) file=app/svc/File.scala"));
  EXPECT_THAT(parse_scala("def f() = 1").lines("[qname]"), IsEmpty());
}

}  // namespace types_test
}  // namespace tarv_parser_scala::testing
