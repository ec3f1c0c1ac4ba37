// The entry, namespaces and name scope; declarations, members and
// constructor injection.
#include "code-domain/src/di_stats.h"
#include <cstdlib>

#include "parsers/code/php/src/parse.h"
#include "parsers/code/php/src/steps.h"
#include "core/src/nesting.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_php::testing {
namespace entry_declarations_test {

using namespace tarv_parser_testing::snippets;
const SnippetParser parse_php{parse_file, "app::Http::Api", "app/Http/Api.php"};

// The debug switches are read once per process, so this binary turns them
// on before any parse: the tests look at the debug lines by tag.
const bool kDebugSwitchesOn = [] {
  setenv("TARV_PHP_DEBUG", "yes", 1);
  setenv("TARV_QNAME_DEBUG", "true", 1);
  return true;
}();

std::vector<std::string> imports_of(const Parsed& r) {
  std::vector<std::string> out;
  for (const auto& i : r.fp.imports) {
    std::string s = i.from_module + " " + std::to_string(i.line) + " ";
    if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&i.target.v))
      s += "module " + m->path + (m->alias ? " as " + *m->alias : "");
    else if (const auto* y = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&i.target.v))
      s += "symbol " + y->module + " " + y->name + (y->alias ? " as " + *y->alias : "");
    out.push_back(s);
  }
  return out;
}

TEST(PhpEntry, EmptyFileHasOnlyItsModule) {
  auto r = parse_php("", "app::Models::User", "app/Models/User.php");
  ASSERT_EQ(r.nodes(), Lines{"MODULE app::Models::User"});
  EXPECT_EQ(cell_text(r.fp.nodes[0], ct::CODE), "");
  EXPECT_EQ(cell_text(r.fp.nodes[0], ct::POSITION), R"({"file":"app/Models/User.php","start_line":0,"end_line":0})");
  EXPECT_TRUE(r.fp.edges.empty());
  EXPECT_TRUE(r.fp.imports.empty());
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::MODULE, "app::Models::User")), "User");
  EXPECT_EQ(r.err, "");
}

TEST(PhpEntry, QnamesOfTopLevelAndNamespacedDeclarations) {
  struct Case {
    std::string src, file_qname;
    Lines nodes;
    Lines qname_lines;
  } cases[] = {
      {"<?php\nclass User {}\nfunction format_price() {}\ninterface Shape {}\nenum Suit {}\ntrait T {}\n",
       "app::Models::User",
       {"MODULE app::Models::User", "CLASS app::Models::User", "FUNCTION app::Models::User::format_price",
        "INTERFACE app::Models::Shape", "ENUM app::Models::Suit"},
       {"[qname] php: 3 top-level types scoped to app::Models (file stem dropped) file=app/Http/Api.php"}},
      {"<?php\nclass A {}\nfunction f() {}\n", "single", {"MODULE single", "CLASS A", "FUNCTION single::f"}, {
       "[qname] php: 1 top-level types scoped to  (file stem dropped) file=app/Http/Api.php"}},
      {"<?php\nnamespace App;\nclass User {}\n", "m::User", {"MODULE m::User", "PACKAGE App", "CLASS m::User"},
       {"[qname] php: 1 top-level types scoped to m (file stem dropped) file=app/Http/Api.php"}},
      {"<?php\nnamespace App\\Web { class User { function a() {} } function g() {} }\n", "m::x",
       {"MODULE m::x", "PACKAGE App::Web", "CLASS App::Web::User", "METHOD App::Web::User::a", "FUNCTION App::Web::g"},
       {}},
      {"<?php\nnamespace { class A {} }\n", "m::x", {"MODULE m::x"}, {}},
      {"<?php\nif (!function_exists('boot')) { function boot() {} }\nclass C { const X = 1; public $p; }\n"
       "enum E { case A; }\n",
       "m::x", {"MODULE m::x", "CLASS m::C", "ENUM m::E"}, {"[qname] php: 2 top-level types scoped to m (file stem dropped) file=app/Http/Api.php"}},
  };
  for (const auto& c : cases) {
    auto r = parse_php(c.src, c.file_qname);
    EXPECT_EQ(r.nodes(), c.nodes) << c.src;
    EXPECT_EQ(r.lines("[qname]"), c.qname_lines) << c.src;
  }
}

TEST(PhpEntry, EdgesNavAndCellsOfDeclarations) {
  auto r = parse_php(R"(<?php
namespace App { 
/** The shop. */
class Shop {
  /** Runs. */
  abstract public function run();
  public function b() {}
} }
namespace Other;
)", "m::x");
  NodeId pkg = id_of(nk::PACKAGE, "App"), shop = id_of(nk::CLASS, "App::Shop");
  EXPECT_EQ(r.edges(), (Lines{"CONTAINS m::x -> App", "DEFINES App -> App::Shop", "DEFINES App::Shop -> App::Shop::run",
                              "DEFINES App::Shop -> App::Shop::b", "CONTAINS m::x -> Other"}));
  EXPECT_EQ(r.fp.nav.parents.at(shop), pkg);
  EXPECT_EQ(r.fp.nav.node_names.at(id_of(nk::METHOD, "App::Shop::run")), "run");
  EXPECT_EQ(r.cell(r.node(nk::CLASS, "App::Shop"), ct::DOC), "The shop.");
  EXPECT_EQ(r.cell(r.node(nk::METHOD, "App::Shop::run"), ct::DOC), "Runs.");
  EXPECT_EQ(r.cell(r.node(nk::METHOD, "App::Shop::run"), ct::CODE), "abstract public function run();");
  EXPECT_EQ(r.cell(r.node(nk::PACKAGE, "Other"), ct::CODE), "namespace Other;");
  EXPECT_TRUE(r.calls_from(id_of(nk::METHOD, "App::Shop::run")).empty());
  // Braced body: the whole block is the namespace's code.
  EXPECT_TRUE(r.cell(r.node(nk::PACKAGE, "App"), ct::CODE).starts_with("namespace App {"));
}

TEST(PhpEntry, UseClausesBecomeImports) {
  auto r = parse_php(R"(<?php
namespace App;
use App\Models\{User, Post as P};
use Foo;
use \Bar as B;
use function App\format_price;
use const App\X;
use Other\Shop;
use App\Shop as S2;
use function Other\Shop;
use Other\Shop as Outside;
use Broken\{;
class Shop {}
)", "m::x");
  // An alias names the class apart from the file's own: nothing shadows it.
  EXPECT_EQ(imports_of(r), (Lines{"m::x 2 symbol App::Models User", "m::x 2 symbol App::Models Post as P",
                                  "m::x 3 module Foo", "m::x 4 module Bar as B", "m::x 5 symbol App format_price",
                                  "m::x 8 symbol App Shop as S2", "m::x 9 symbol Other Shop",
                                  "m::x 10 symbol Other Shop as Outside"}));
  EXPECT_EQ(r.lines("[php-use]"), Lines{"[php-use] 1 use clauses shadowed by the file's own type name skipped file="
                                        "app/Http/Api.php"});
}

TEST(PhpEntry, BracedNamespaceUsesBindToTheFileModule) {
  auto r = parse_php("<?php\nnamespace App { use Foo\\Bar; use Foo\\Baz; }\n", "m::x");
  EXPECT_EQ(imports_of(r), (Lines{"m::x 1 symbol Foo Bar", "m::x 1 symbol Foo Baz"}));
  EXPECT_EQ(r.lines("[php-use]"),
            Lines{"[php-use] 2 braced-namespace uses bound to the file module m::x file=app/Http/Api.php"});
}

TEST(PhpNameScope, ResolveAndExplicit) {
  PhpScope s;
  s.ns = "App";
  s.uses["model"] = "Illuminate\\Database\\Eloquent\\Model";
  struct Case {
    const char* in;
    const char* out;
    bool explicit_ref;
  } cases[] = {
      {"Model", "Illuminate\\Database\\Eloquent\\Model", true},
      {"model\\Foo", "Illuminate\\Database\\Eloquent\\Model\\Foo", true},
      {"\\Foo", "Foo", true},
      {"namespace\\Foo", "App\\Foo", true},
      {" Foo ", "App\\Foo", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.resolve(c.in), c.out) << c.in;
    EXPECT_EQ(s.is_explicit(c.in), c.explicit_ref) << c.in;
  }
  PhpScope global;
  EXPECT_EQ(global.resolve("namespace\\Foo"), "Foo");
  EXPECT_EQ(global.resolve("Foo"), "Foo");
}

TEST(PhpDeclarations, ClassTypeName) {
  struct Case {
    const char* in;
    const char* out;  // "" for none
  } cases[] = {{"?\\App\\Mailer", "Mailer"}, {" OrderRepository ", "OrderRepository"}, {"int", ""}, {"Self", ""},
               {"Foo|Bar", ""},           {"1Foo", ""},                           {"Ünïcode_1", "Ünïcode_1"},
               {"App\\", ""}};
  for (const auto& c : cases) EXPECT_EQ(class_type_name(c.in).value_or(""), c.out) << c.in;
}

TEST(PhpDeclarations, ConstructorInjectionOfServiceLikeClasses) {
  struct Case {
    std::string head;
    Lines refs;
  } cases[] = {
      {"class OrderService", {"Bare(\"OrderRepository\")@2", "Bare(\"Mailer\")@2"}},
      {"class Order", {}},
      {"#[AsService] class Order", {"Bare(\"OrderRepository\")@2", "Bare(\"Mailer\")@2"}},
      {"#[\\Sym\\AsServiceFoo] class Order", {"Bare(\"OrderRepository\")@2", "Bare(\"Mailer\")@2"}},
  };
  for (const auto& c : cases) {
    tarv_code_domain::di_stats::reset();
    auto r = parse_php("<?php\n" + c.head + " {\n  public function __CONSTRUCT(private OrderRepository $repo, ?\\App\\Mailer "
                       "$mailer, int $retries, Foo|Bar $x, OrderRepository $again) {}\n}\n",
                       "m::x");
    EXPECT_EQ(r.refs(ec::INJECTS), c.refs) << c.head;
    auto counts = tarv_code_domain::di_stats::take();
    EXPECT_EQ(counts[static_cast<size_t>(tarv_code_domain::di_stats::DiShape::PhpCtor)], c.refs.size());
    for (const auto& ref : r.fp.unresolved) {
      EXPECT_EQ(ref.from, id_of(nk::CLASS, "m::Order" + std::string(c.head.ends_with("Service") ? "Service" : "")));
      EXPECT_EQ(ref.from_module, id_of(nk::MODULE, "m::x"));
    }
  }
}

TEST(PhpEntry, DeepNestingDoesNotExhaustTheStack) {
  std::string src = "<?php\nfunction f() { $x = ";
  for (int i = 0; i < 20000; ++i) src += "g(";
  src += "1";
  for (int i = 0; i < 20000; ++i) src += ")";
  src += "; }\n";
  auto r = parse_php(src, "m::x");
  EXPECT_EQ(r.sites_from(id_of(nk::FUNCTION, "m::x::f")).size(), 20000u);
}

TEST(PhpEntry, NamespacesNestedPastTheBoundAreNotWalked) {
  // Braced namespaces cannot nest in PHP, but the tree of a broken file
  // nests them as deep as its braces go. The walk recurses once per level up
  // to the bound, so this runs on the test's own stack: 20,000 levels
  // overflow it, the bound's 128 do not (with sanitizer frames too).
  constexpr int kDepth = 20000;
  std::string src = "<?php\n";
  for (int i = 0; i < kDepth; ++i) src += "namespace A { ";
  src += "function f() { g(); }";
  for (int i = 0; i < kDepth; ++i) src += "}";
  auto r = parse_php(src, "m::x");
  EXPECT_EQ(r.count(nk::PACKAGE, "A"), tarv_core::nesting::kMaxDepth);
  EXPECT_EQ(r.count(nk::FUNCTION, "A::f"), 0u);
  EXPECT_NE(r.err.find("[nesting]"), std::string::npos);
}

}  // namespace entry_declarations_test
}  // namespace tarv_parser_php::testing
