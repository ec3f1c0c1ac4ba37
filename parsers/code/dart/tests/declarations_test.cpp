// Containers, heritage, imports, members and top-level declarations.
#include "parsers/code/dart/src/parse.h"
#include "parsers/testing/src/parse_fixture.h"

namespace tarv_parser_dart::testing {
namespace declarations_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_dart{parse_file, "app::main", "lib/main.dart"};

using tarv_code_domain::ImportTarget;
const NodeId kModule = id_of(nk::MODULE, "app::main");

std::string q(std::string_view name) { return "app::main::" + std::string(name); }

TEST(DartDeclarations, Heritage) {
  auto r = parse_dart(R"(class A extends p.B<T> with M1, M2
    implements I, q.J {}
mixin Mx on A implements B {}
enum E with M implements I { a }
extension type Id(int v) implements int {}
)");
  NodeId a = id_of(nk::CLASS, q("A"));
  EXPECT_EQ(r.refs(ec::INHERITS_FROM), std::vector<std::string>{"Bare(\"B\")@0"});
  EXPECT_EQ(r.refs(ec::IMPLEMENTS),
            (std::vector<std::string>{"Bare(\"M1\")@0", "Bare(\"M2\")@0", "Bare(\"I\")@1", "Bare(\"J\")@1"}));
  for (const auto& u : r.fp.unresolved) {
    EXPECT_EQ(u.from, a);
    EXPECT_EQ(u.from_module, kModule);
  }
}

TEST(DartDeclarations, ContainersAndCells) {
  auto r = parse_dart(R"(/// A cart.
class Cart { int get total => 0; }
mixin Mx { void f() {} }
extension Ext on int { void g() {} }
extension type Id(int value) { void h() {} }
extension on String { int get l => 1; }
extension on Map<K, V> {}
extension on void Function() {}
extension on Function {}
extension on (int, int) {}
extension on String { int get m => 2; }
extension on p.Cart {}
mixin Bodyless;
)");
  EXPECT_EQ(r.qnames(nk::CLASS),
            (std::vector<std::string>{q("Cart"), q("Mx"), q("Ext"), q("Id"), q("extension<String>"), q("extension<Map>"),
                                      q("extension<Function>"), q("extension<Record>"), q("extension<Cart>")}));
  EXPECT_EQ(r.count(nk::METHOD, q("extension<String>::m")), 1u);
  const auto* cart = r.node(nk::CLASS, q("Cart"));
  EXPECT_EQ(cell_text(cart, ct::CODE), "class Cart { int get total => 0; }");
  EXPECT_EQ(cell_text(cart, ct::POSITION), R"({"file":"lib/main.dart","start_line":1,"end_line":1})");
  EXPECT_EQ(cell_text(cart, ct::DOC), "A cart.");
  EXPECT_EQ(r.edge_count(kModule, cart->id, ec::DEFINES), 1u);
}

TEST(DartDeclarations, UnnamedExtensionMergesIntoLocalType) {
  auto r = parse_dart(R"(
class Cart { void add() {} void total() {} }
void total() {}
extension on Cart {
  void checkout() { add(); total(); }
}
extension on Cart<int> { void more() { total(); } void total() {} }
)");
  NodeId cart = id_of(nk::CLASS, q("Cart"));
  NodeId checkout = id_of(nk::METHOD, q("Cart::checkout"));
  EXPECT_EQ(r.edge_count(cart, checkout, ec::DEFINES), 1u);
  EXPECT_TRUE(r.qnames(nk::CLASS) == std::vector<std::string>{q("Cart")});
  // `total` is also a top-level function: not a member for the extension,
  // unless the extension declares it itself.
  EXPECT_EQ(r.sites_from(checkout), (std::vector<std::string>{"Bare(\"total\")@4", "SelfMethod(\"add\")@4"}));
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, q("Cart::more"))), std::vector<std::string>{"SelfMethod(\"total\")@6"});
}

TEST(DartDeclarations, DuplicateClassesAndEnums) {
  auto r = parse_dart(R"(
class A {}
class A {}
enum Colour { a, b(f(1)), c; void m() {} }
)");
  EXPECT_EQ(r.count(nk::CLASS, q("A")), 2u);
  EXPECT_EQ(r.qnames(nk::ATTRIBUTE), (std::vector<std::string>{q("Colour::a"), q("Colour::b"), q("Colour::c")}));
  NodeId e = id_of(nk::ENUM, q("Colour"));
  NodeId b = id_of(nk::ATTRIBUTE, q("Colour::b"));
  EXPECT_EQ(r.edge_count(e, b, ec::HAS_ATTRIBUTE), 1u);
  EXPECT_EQ(r.sites_from(b), std::vector<std::string>{"Bare(\"f\")@3"});
  EXPECT_EQ(r.count(nk::METHOD, q("Colour::m")), 1u);
}

std::string render(const tarv_code_domain::ImportStmt& s) {
  std::string out = std::to_string(s.line) + " ";
  if (auto* m = std::get_if<ImportTarget::Module>(&s.target.v)) return out + "module " + m->path + (m->alias ? " as " + *m->alias : "");
  const auto& y = std::get<ImportTarget::Symbol>(s.target.v);
  return out + "symbol " + y.module + " " + y.name + " level " + std::to_string(y.level);
}

TEST(DartImports, Table) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {"import 'package:app/models.dart';", {"0 module package:app/models.dart"}},
      {"import 'dart:async' as async;", {"0 module dart:async as async"}},
      {"\n\nimport \"dart:async\" as async;", {"2 module dart:async as async"}},
      {"import 'utils.dart' show a, b;", {"0 symbol utils.dart a level 0", "0 symbol utils.dart b level 0"}},
      {"import 'utils.dart' as u show a;", {"0 module utils.dart as u"}},
      {"import 'utils.dart' show a, b show b, c;", {"0 symbol utils.dart b level 0"}},
      {"import 'utils.dart' show a, b hide a;", {"0 symbol utils.dart b level 0"}},
      {"import 'utils.dart' show a hide a;", {"0 module utils.dart"}},
      {"import 'utils.dart' hide a;", {"0 module utils.dart"}},
      {"import 'x.dart' if (dart.library.io) 'y.dart';", {"0 module x.dart"}},
      {"export 'src/api.dart';\npart 'a.dart';\npart of 'b.dart';", {}},
      {"import '';", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_dart(c.src);
    std::vector<std::string> got;
    for (const auto& s : r.fp.imports) {
      EXPECT_EQ(s.from_module, "app::main");
      got.push_back(render(s));
    }
    EXPECT_EQ(got, c.want) << c.src;
  }
}

TEST(DartMembers, ClassMembers) {
  auto r = parse_dart(R"(abstract class Cart {
  final int count = 0;
  int get total => 0;
  set total(int v) { save(v); }
  Cart.empty() : this(0);
  Cart(this.items);
  factory Cart.fromJson(Map j) => Cart(j);
  const Cart.fixed();
  bool operator ==(Object o) => true;
  void operator []=(int i, int v);
  void run();
  void save(int v) { count.toString(); }
}
)");
  std::vector<std::string> want;
  for (auto m : {"total", "empty", "Cart", "fromJson", "fixed", "operator==", "operator[]=", "run", "save"})
    want.push_back(q("Cart::") + m);
  EXPECT_EQ(r.qnames(nk::METHOD), want);
  NodeId total = id_of(nk::METHOD, q("Cart::total"));
  EXPECT_EQ(r.sites_from(total), std::vector<std::string>{"SelfMethod(\"save\")@3"});
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, q("Cart::fromJson"))), std::vector<std::string>{"Bare(\"Cart\")@6"});
  EXPECT_EQ(cell_text(r.node(nk::METHOD, q("Cart::total")), ct::CODE), "int get total => 0;");
}

TEST(DartMembers, MemberCounters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARV_DART_DEBUG", "1", 1);
        auto r = parse_dart(R"(abstract class Cart {
  @override
  int get total => 0;
  set total(int v) {}
  Cart.empty() : this(0);
  factory Cart.fromJson(Map j) => Cart(j);
  bool operator ==(Object o) => true;
  void operator []=(int i, int v);
  void run();
})");
        bool ok = r.err ==
                  "[dart-members] mixins=0 extensions=0 extension_types=0 unnamed_ext_containers=0 enum_members=0 "
                  "accessors=2 ctors=2 operators=2 abstract=2 enum_constants=0 file=lib/main.dart\n";
        if (!ok) fprintf(stdout, "%s", r.err.c_str());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DartMembers, TopLevelFunctionsAndVariables) {
  auto r = parse_dart(R"(const apiVersion = '2';
/// The version.
const documented = '2';
final store = Store();
var a = 1, b = f();
int get port => 80;
external void ext();
void load() // trailing
{ go(); }
/// Shared.
late final String x, y;
)");
  EXPECT_EQ(r.qnames(nk::STATE_VAR), (std::vector<std::string>{q("documented"), q("store"), q("b"), q("x"), q("y")}));
  EXPECT_EQ(cell_text(r.node(nk::STATE_VAR, q("documented")), ct::DOC), "The version.");
  EXPECT_EQ(cell_text(r.node(nk::STATE_VAR, q("y")), ct::DOC), "Shared.");
  EXPECT_EQ(cell_text(r.node(nk::STATE_VAR, q("store")), ct::CODE), "store = Store()");
  EXPECT_EQ(r.sites_from(id_of(nk::STATE_VAR, q("store"))), std::vector<std::string>{"Bare(\"Store\")@3"});
  EXPECT_EQ(r.sites_from(id_of(nk::STATE_VAR, q("b"))), std::vector<std::string>{"Bare(\"f\")@4"});
  EXPECT_EQ(r.qnames(nk::FUNCTION), (std::vector<std::string>{q("port"), q("ext"), q("load")}));
  const auto* load = r.node(nk::FUNCTION, q("load"));
  EXPECT_EQ(cell_text(load, ct::CODE), "void load() // trailing\n{ go(); }");
  EXPECT_EQ(cell_text(load, ct::POSITION), R"({"file":"lib/main.dart","start_line":7,"end_line":8})");
  EXPECT_EQ(r.sites_from(load->id), std::vector<std::string>{"Bare(\"go\")@8"});
}

TEST(DartMembers, SecretVariableValueIsNotCopied) {
  auto r = parse_dart("/// Signs requests.\nconst signingSecret = 'hunter2';\nfinal plain = load('x');");
  EXPECT_EQ(cell_text(r.node(nk::STATE_VAR, q("signingSecret")), ct::CODE), "signingSecret = <redacted>");
  EXPECT_EQ(cell_text(r.node(nk::STATE_VAR, q("plain")), ct::CODE), "plain = load('x')");
}

TEST(DartMembers, GetterAndSetterShareOneTopLevelNode) {
  auto r = parse_dart("int get port => a();\nset port(int v) { b(); }");
  NodeId port = id_of(nk::FUNCTION, q("port"));
  EXPECT_EQ(r.count(nk::FUNCTION, q("port")), 1u);
  EXPECT_EQ(r.sites_from(port), (std::vector<std::string>{"Bare(\"a\")@0", "Bare(\"b\")@1"}));
}

}  // namespace declarations_test
}  // namespace tarv_parser_dart::testing
