// The file frame, type scoping and merging, imports, top-level functions,
// the summary lines and deep input.
#include <cstdlib>
#include <string>

#include "parsers/code/swift/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"
#include "core/src/nesting.h"

namespace tarv_parser_swift::testing {
namespace types_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_swift{parse_file, "App::Models::User", "Sources/App/User.swift"};

const NodeId kModule = id_of(nk::MODULE, "App::Models::User");

TEST(SwiftFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_swift("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, kModule);
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::CODE), "");
  EXPECT_EQ(r.fp.nav.node_names.at(kModule), "User");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.calls.empty() && r.fp.unresolved.empty());
  EXPECT_EQ(r.err, "");
}

TEST(SwiftTypes, ScopingTable) {
  struct Case {
    const char* src;
    tarv_core::NodeKindId kind;
    const char* qname;
  } cases[] = {
      {"struct Account {}", nk::STRUCT, "App::Models::Account"},
      {"private struct Account {}", nk::STRUCT, "App::Models::User::Account"},
      {"fileprivate class Account {}", nk::CLASS, "App::Models::User::Account"},
      {"public final class Account {}", nk::CLASS, "App::Models::Account"},
      {"func makeUser() {}", nk::FUNCTION, "App::Models::User::makeUser"},
      {"struct Account { enum Kind { case a } }", nk::ENUM, "App::Models::Account::Kind"},
      {"protocol Store { init(x: Int); var b: Int { get }; subscript(i: Int) -> Int { get } }", nk::INTERFACE,
       "App::Models::Store"},
      {"actor Cache {}", nk::CLASS, "App::Models::Cache"},
      {"extension Array { func f() {} }", nk::CLASS, "App::Models::Array"},
      {"private extension Array {}", nk::CLASS, "App::Models::Array"},
      {"extension Foo { struct Inner {} }", nk::STRUCT, "App::Models::Foo::Inner"},
  };
  for (const auto& c : cases) {
    auto r = parse_swift(c.src);
    EXPECT_EQ(r.count(c.kind, c.qname), 1u) << c.src;
  }
  auto nested = parse_swift("struct Account { enum Kind { case a, b } }");
  EXPECT_EQ(nested.edge_count(id_of(nk::STRUCT, "App::Models::Account"), id_of(nk::ENUM, "App::Models::Account::Kind"),
                         ec::DEFINES),
            1u);
  EXPECT_EQ(nested.fp.nodes.size(), 3u);  // the cases make no members
  auto proto = parse_swift("protocol Store { init(x: Int); var b: Int { get } }");
  EXPECT_EQ(proto.fp.nodes.size(), 2u);
  auto local = parse_swift("func f() { struct Local {}; g() }");
  EXPECT_EQ(local.fp.nodes.size(), 2u);
}

// A keyword written between backticks is a plain name: `is` declares is,
// and the calls that name it reach it.
TEST(SwiftTypes, BacktickNamesAreTheWordBetween) {
  auto r = parse_swift(R"(struct `Type` {
  func `is`(_ t: Any.Type) -> Bool { `default`(); self.`is`(Int.self); `Type`.`as`() }
  var `default`: Int { 0 }
  let `class` = `Type`()
}
extension `Type` {}
func `for`() {}
)");
  NodeId type = id_of(nk::STRUCT, "App::Models::Type");
  EXPECT_THAT(r.nodes(), ElementsAre("MODULE App::Models::User", "STRUCT App::Models::Type",
                                     "METHOD App::Models::Type::is", "METHOD App::Models::Type::default",
                                     "FUNCTION App::Models::User::for"));
  EXPECT_EQ(r.node(nk::STRUCT, "App::Models::Type")->cells.size(), 4u);  // the extension merged in
  EXPECT_THAT(r.sites_from(id_of(nk::METHOD, "App::Models::Type::is")),
              ElementsAre("Attribute { base: \"Type\", name: \"as\" }@1", "SelfMethod(\"is\")@1",
                          "Bare(\"default\")@1"));
  EXPECT_EQ(r.field_type(type, "class"), "Type");
}

TEST(SwiftTypes, NoModulePrefix) {
  auto r = parse_swift("struct User {}", "Solo");
  EXPECT_EQ(r.count(nk::STRUCT, "User"), 1u);
}

TEST(SwiftTypes, ExtensionsMergeIntoTheDeclaredType) {
  for (const char* src : {"/// A point.\nstruct Point { func a() {} }\nextension Point { func b() {} }",
                          "extension Point { func b() {} }\n/// A point.\nstruct Point { func a() {} }"}) {
    auto r = parse_swift(src);
    NodeId point = id_of(nk::STRUCT, "App::Models::Point");
    ASSERT_EQ(r.count(nk::STRUCT, "App::Models::Point"), 1u) << src;
    const auto* n = r.node(nk::STRUCT, "App::Models::Point");
    ASSERT_EQ(n->cells.size(), 5u) << src;
    EXPECT_EQ(n->cells[0].payload.str(), "struct Point { func a() {} }");
    EXPECT_EQ(n->cells[2].payload.str(), "A point.");
    EXPECT_EQ(n->cells[3].payload.str(), "extension Point { func b() {} }");
    EXPECT_EQ(r.edge_count(kModule, point, ec::DEFINES), 1u);
    EXPECT_EQ(r.edge_count(point, id_of(nk::METHOD, "App::Models::Point::b"), ec::DEFINES), 1u);
  }
  auto priv = parse_swift("fileprivate struct Token {}\nextension Token {}\nfileprivate extension Point {}\nstruct Point {}");
  EXPECT_EQ(priv.count(nk::STRUCT, "App::Models::User::Token"), 1u);
  EXPECT_EQ(priv.count(nk::STRUCT, "App::Models::Point"), 1u);
}

// A type declared again puts its cells in front of all the node holds, an
// extension behind them, at the top level and nested alike.
TEST(SwiftTypes, RepeatedDeclarationsPutTheirCellsInFront) {
  struct Case {
    const char* src;
    const char* qname;
    std::vector<std::string> codes;
  } cases[] = {
      {"struct A { }\nextension A { }\nstruct A {  }\nextension A {  }\nstruct A {   }", "App::Models::A",
       {"struct A {   }", "struct A {  }", "struct A { }", "extension A { }", "extension A {  }"}},
      {"struct O {\n struct A { }\n struct A {  }\n struct A {   }\n}\nextension O.A { }", "App::Models::O::A",
       {"struct A {   }", "struct A {  }", "struct A { }", "extension O.A { }"}},
  };
  for (const Case& c : cases) {
    auto r = parse_swift(c.src);
    ASSERT_EQ(r.count(nk::STRUCT, c.qname), 1u) << c.src;
    std::vector<std::string> codes;
    for (const auto& cell : r.node(nk::STRUCT, c.qname)->cells)
      if (cell.cell_type == ct::CODE) codes.push_back(cell.payload.str());
    EXPECT_EQ(codes, c.codes) << c.src;
  }
}

// An extension names its type by a path (Outer.Inner) or with generic
// arguments (Array<Int>): it joins the nested type the file declares, in
// either order, and the arguments do not name another type.
TEST(SwiftTypes, ExtensionsOfNestedAndGenericTypes) {
  for (const char* src : {"struct Outer { struct Inner {} }\nextension Outer.Inner { func c() {} }",
                          "extension Outer.Inner { func c() {} }\nstruct Outer { struct Inner {} }"}) {
    auto r = parse_swift(src);
    NodeId inner = id_of(nk::STRUCT, "App::Models::Outer::Inner");
    EXPECT_EQ(r.count(nk::STRUCT, "App::Models::Outer::Inner"), 1u) << src;
    EXPECT_EQ(r.node(nk::STRUCT, "App::Models::Outer::Inner")->cells.size(), 4u) << src;
    EXPECT_EQ(r.edges(ec::DEFINES).size(), 3u) << src;
    EXPECT_TRUE(r.has_edge(id_of(nk::STRUCT, "App::Models::Outer"), inner, ec::DEFINES)) << src;
    EXPECT_TRUE(r.has_edge(inner, id_of(nk::METHOD, "App::Models::Outer::Inner::c"), ec::DEFINES)) << src;
  }
  for (const char* src : {"extension Foo { struct Inner {} }\nextension Foo.Inner { func x() {} }",
                          "extension Foo.Inner { func x() {} }\nextension Foo { struct Inner {} }"}) {
    auto r = parse_swift(src);
    EXPECT_THAT(r.edges(ec::DEFINES),
                ::testing::UnorderedElementsAre("DEFINES App::Models::User -> App::Models::Foo",
                                                "DEFINES App::Models::Foo -> App::Models::Foo::Inner",
                                                "DEFINES App::Models::Foo::Inner -> App::Models::Foo::Inner::x"))
        << src;
    EXPECT_EQ(r.count(nk::STRUCT, "App::Models::Foo::Inner"), 1u) << src;
  }
  auto r = parse_swift("fileprivate enum P { enum Q {} }\nextension P.Q {}\nextension Array<Int> { func a() {} }\n"
                       "extension Array where Element == Int { func b() {} }\nextension Other.Thing {}");
  EXPECT_THAT(r.nodes(), ElementsAre("MODULE App::Models::User", "ENUM App::Models::User::P",
                                     "ENUM App::Models::User::P::Q", "CLASS App::Models::Array",
                                     "METHOD App::Models::Array::a", "METHOD App::Models::Array::b",
                                     "CLASS App::Models::Other::Thing"));
}

// Conditional compilation around members: the grammar takes "#if" only
// where a statement may stand, so a type body holding one used to lose its
// type, its members turning into top-level functions.
TEST(SwiftTypes, ConditionalCompilationInATypeBodyKeepsTheType) {
  const std::string src =
      "import Foundation\n"
      "public class Logger {\n"
      "  #if DEBUG\n"
      "  private var level: Level = .trace\n"
      "  #else\n"
      "  private var level: Level = .info\n"
      "  #endif\n"
      "  #if os(iOS) || os(tvOS)\n"
      "  public func trace(_ items: Any...) { log(items) }\n"
      "  #elseif os(macOS)\n"
      "  public func trace(_ items: Any...) { self.log(items) }\n"
      "  #endif // os\n"
      "  private func log(_ items: Any...) {}\n"
      "}\n";
  auto r = parse_swift(src);
  NodeId logger = id_of(nk::CLASS, "App::Models::Logger");
  NodeId trace = id_of(nk::METHOD, "App::Models::Logger::trace");
  ASSERT_EQ(r.count(nk::CLASS, "App::Models::Logger"), 1u);
  EXPECT_EQ(r.count(nk::METHOD, "App::Models::Logger::trace"), 2u);
  EXPECT_EQ(r.count(nk::METHOD, "App::Models::Logger::log"), 1u);
  EXPECT_EQ(r.count(nk::FUNCTION, "App::Models::User::trace"), 0u);
  EXPECT_EQ(r.edge_count(logger, trace, ec::DEFINES), 2u);
  EXPECT_EQ(r.sites_from(trace), (std::vector<std::string>{R"(Bare("log")@8)", R"(SelfMethod("log")@10)"}));
  // Texts stay as written, directives included.
  EXPECT_EQ(cell_text(r.node(nk::CLASS, "App::Models::Logger"), ct::CODE), src.substr(18, src.size() - 19));
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::CODE), src);
  EXPECT_EQ(r.fp.imports.size(), 1u);
  // Directives where the grammar takes them leave the tree as it was; a
  // file that stays broken without them keeps its first tree.
  auto top = parse_swift("#if canImport(UIKit)\nimport UIKit\n#endif\nfunc f() {\n#if DEBUG\n  g()\n#endif\n}\n");
  EXPECT_EQ(top.fp.imports.size(), 1u);
  EXPECT_EQ(top.sites_from(id_of(nk::FUNCTION, "App::Models::User::f")), (std::vector<std::string>{R"(Bare("g")@5)"}));
  auto broken = parse_swift("class A {\n#if X\n  func f() {}\n#endif\n  func g( {}\n");
  EXPECT_EQ(broken.err, "");
}

TEST(SwiftTypes, QnameDebugLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (auto [value, on] : {std::pair{"0", false}, {"", false}, {"1", true}, {"yes", true}}) {
    EXPECT_EXIT(
        {
          setenv("TARV_QNAME_DEBUG", value, 1);
          auto r = parse_swift("fileprivate struct Token {}\nextension Token {}\nstruct P {}\nfunc f() {}");
          bool ok = on ? r.err ==
                             "[qname] swift: 3 top-level types scoped to App::Models (1 extensions, 2 file-private "
                             "kept) file=Sources/App/User.swift\n"
                       : r.err.empty();
          auto only_fn = parse_swift("func f() {}");
          ok = ok && only_fn.err.empty();
          auto solo = parse_swift("struct U {}", "Solo");
          if (on) ok = ok && solo.err.find("scoped to  (0 extensions") != std::string::npos;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

TEST(SwiftTypes, SwiftDebugLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARV_SWIFT_DEBUG", "true", 1);
        auto r = parse_swift(R"(class A: B {
  init() { super.init(); self.load() }
  deinit {}
  subscript(i: Int) -> Int { 0 }
  var total: Int { 1 }
  let cache: Cache
  func load() { let s = base + compute(x) }
})");
        bool ok = r.err ==
                  "[swift-calls] self=1 super=1 file=Sources/App/User.swift\n"
                  "[swift] members init=1 deinit=1 subscript=1 computed=1 fields=1 infix_calls=1 "
                  "file=Sources/App/User.swift\n";
        if (!ok) fprintf(stdout, "%s", r.err.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(parse_swift("class A { init() { super.init() } }").err, "");  // switch off here
}

TEST(SwiftImports, Table) {
  auto r = parse_swift("import Foundation\n@testable import App\nimport struct Shapes.Circle\n");
  std::vector<std::string> got;
  for (const auto& s : r.fp.imports) {
    EXPECT_EQ(s.from_module, "App::Models::User");
    const auto& m = std::get<tarv_code_domain::ImportTarget::Module>(s.target.v);
    EXPECT_FALSE(m.alias);
    got.push_back(m.path + "@" + std::to_string(s.line));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Foundation@0", "App@1", "Shapes.Circle@2"}));
}

TEST(SwiftFunctions, OverloadsGiveTwoRecordsAndTopLevelStatementsNoCalls) {
  auto r = parse_swift("func f() { a() }\nfunc f(x: Int) { b() }\nc()\n");
  NodeId f = id_of(nk::FUNCTION, "App::Models::User::f");
  EXPECT_EQ(r.count(nk::FUNCTION, "App::Models::User::f"), 2u);
  EXPECT_EQ(r.edge_count(kModule, f, ec::DEFINES), 2u);
  EXPECT_EQ(r.fp.calls.size(), 2u);
}

TEST(SwiftFrame, DeepNestingParses) {
  const int depth = 20000;
  auto nest = [&](std::string_view open, std::string_view inner, std::string_view close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open;
    s += inner;
    for (int i = 0; i < depth; ++i) s += close;
    return s;
  };
  for (const std::string& body : {nest("g(", "1", ")"), nest("[", "h()", "]"), nest("{ ", "k()", " }"),
                                  nest("a + ", "b.c()", ""), nest("if x { ", "k()", " }")}) {
    auto r = parse_swift("func f() { let x = " + body + " }\n");
    EXPECT_GE(r.fp.calls.size(), 1u) << body.substr(0, 8);
  }
  // Types nested deeply: every level is a node with its own CODE cell, so
  // the depth here is what stays small in memory.
  auto types = parse_swift([] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "struct S" + std::to_string(i) + " { ";
    for (int i = 0; i < 2000; ++i) s += "}";
    return s;
  }());
  // The module and the types down to the nesting bound.
  EXPECT_EQ(types.fp.nodes.size(), tarv_core::nesting::kMaxDepth + 1);
}

}  // namespace types_test
}  // namespace tarv_parser_swift::testing
