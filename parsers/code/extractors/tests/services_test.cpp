#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/services/services.h"
#include "testing/src/stderr_capture.h"

namespace tarv_code_extractors::services {
namespace services_test {

namespace nk = tarv_code_domain::node_kind;
using tarv_code_domain::CodeNav;

std::vector<std::string> hit_rows(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& [name, kind] : hits) out.push_back(name + ":" + kind);
  return out;
}

// ---- Class declaration scanner -------------------------------------------------

TEST(ClassDeclsTest, CSharpAttributesModifiersAndHeader) {
  static constexpr std::string_view kMods[] = {"public", "sealed", "partial"};
  const std::string src = "[ApiController, assembly: Foo.BarAttribute(1)] public sealed partial class OrdersController : ControllerBase {\n}";
  auto decls = class_decls(src, DecoratorSyntax::Bracketed, kMods, true);
  ASSERT_EQ(decls.size(), 1u);
  EXPECT_EQ(decls[0].name, "OrdersController");
  EXPECT_EQ(decls[0].decorators, (std::vector<std::string>{"ApiController", "Bar"}));
  EXPECT_EQ(decls[0].header, " : ControllerBase ");
  EXPECT_EQ(decls[0].offset, src.find("public"));

  for (auto [item, name] : std::vector<std::pair<const char*, std::optional<std::string>>>{
           {"System.Serializable", "Serializable"}, {"Attribute", "Attribute"}, {" return: Pure ", "Pure"},
           {"A::B", "A"}, {"()", std::nullopt}})
    EXPECT_EQ(parse_deco(item), name) << item;

  const std::string generic = "class Repo<T> : Base<T>, IRepo where T : class {}";
  auto g = class_decls(generic, DecoratorSyntax::Bracketed, kMods, true);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(csharp_bases(header_tokens(g[0].header, true)), (std::vector<std::string>{"Base", "IRepo"}));
}

TEST(ClassDeclsTest, PhpCommentsKeepAttributesStatementsDropThem) {
  static constexpr std::string_view kMods[] = {"final"};
  auto decls = class_decls("#[AsController]\n# note\nfinal class A {}\n#[Other]\n$x = 1;\nclass B {}",
                           DecoratorSyntax::HashBracketed, kMods, false);
  ASSERT_EQ(decls.size(), 2u);
  EXPECT_EQ(decls[0].decorators, std::vector<std::string>{"AsController"});
  EXPECT_TRUE(decls[1].decorators.empty());
}

TEST(ClassDeclsTest, AtPrefixedAndContinuedHeaders) {
  static constexpr std::string_view kMods[] = {"abstract"};
  auto dart = class_decls("@Singleton() class FooService @Inject() (x) {}", DecoratorSyntax::AtPrefixed, kMods, true);
  ASSERT_EQ(dart.size(), 1u);
  EXPECT_EQ(dart[0].decorators, std::vector<std::string>{"Singleton"});
  EXPECT_EQ(header_tokens(dart[0].header, true), std::vector<std::string>{"@Inject"});

  auto scala = class_decls("class A(x: Int)\n  extends B\n  with C {\n}", DecoratorSyntax::AtPrefixed, kMods, false);
  ASSERT_EQ(scala.size(), 1u);
  EXPECT_EQ(scala[0].header, "(x: Int)\n  extends B\n  with C ");
  static constexpr std::string_view kBases[] = {"extends", "with"};
  EXPECT_EQ(words_after(header_tokens(scala[0].header, false), kBases), (std::vector<std::string>{"B", "C"}));

  auto blank = class_decls("class Foo\n\n  extends Bar\nval x = 1", DecoratorSyntax::AtPrefixed, kMods, false);
  EXPECT_EQ(blank.at(0).header, "\n\n  extends Bar");

  std::string runaway = "class Big(" + std::string(5000, 'x') + ") {}";
  EXPECT_EQ(class_decls(runaway, DecoratorSyntax::AtPrefixed, kMods, false).at(0).header.size(), 4096u);

  auto comment = class_decls("/* class Fake */ class Real {}\n  class Nested {}", DecoratorSyntax::Bracketed, kMods, true);
  ASSERT_EQ(comment.size(), 2u);
  EXPECT_EQ(comment[0].name, "Real");
  EXPECT_EQ(comment[1].name, "Nested");

  static constexpr std::string_view kExtends[] = {"extends"};
  EXPECT_TRUE(words_after(std::vector<std::string>{"A", "extends"}, kExtends).empty());
  EXPECT_EQ(words_after(header_tokens(" extends A, B implements C", false), kExtends),
            (std::vector<std::string>{"A", "B"}));
}

// A bracket that never closes leaves the lists after it to close on their
// own, and text with many such brackets is read in one pass.
TEST(ClassDeclsTest, UnclosedListsBeforeLaterDeclarations) {
  static constexpr std::string_view kMods[] = {"public"};
  struct Case {
    std::string src;
    DecoratorSyntax syntax;
    std::string name;
    std::vector<std::string> decorators;
  };
  std::string many_cs, many_dart;
  for (int i = 0; i < 100000; ++i) {
    many_cs += "[x(\n";
    many_dart += "@a(\n";
  }
  const Case cases[] = {
      {"[A(\n[B] public class X {}\n", DecoratorSyntax::Bracketed, "X", {"B"}},
      {"[A(\n[B(\n[C] class Y {}", DecoratorSyntax::Bracketed, "Y", {"C"}},
      {"@a(\n@b(1) class Z {}", DecoratorSyntax::AtPrefixed, "Z", {"b"}},
      {many_cs + "[Api] class C {}", DecoratorSyntax::Bracketed, "C", {"Api"}},
      {many_dart + "@Injectable() class S {}", DecoratorSyntax::AtPrefixed, "S", {"Injectable"}},
  };
  for (const Case& c : cases) {
    auto decls = class_decls(c.src, c.syntax, kMods, true);
    ASSERT_EQ(decls.size(), 1u) << c.src.substr(0, 40);
    EXPECT_EQ(decls[0].name, c.name);
    EXPECT_EQ(decls[0].decorators, c.decorators) << c.name;
  }
  // A header whose blank lines run on for long: every line feed of the run
  // is answered from one look past it.
  const std::string blank = "class A\n" + std::string(4096, '\n') + std::string(2000000, ' ') + "(x)\n";
  auto long_run = class_decls(blank, DecoratorSyntax::Bracketed, kMods, true);
  ASSERT_EQ(long_run.size(), 1u);
  EXPECT_EQ(long_run[0].header.size(), 4096u);
  // Many headers that each run on over blank lines to a parameter list.
  std::string blanks;
  for (int i = 0; i < 1000; ++i) blanks += (i % 2 ? "class A,\n" : "class A\n") + std::string(4000, '\n') + "(x)\n";
  auto runs = class_decls(blanks, DecoratorSyntax::Bracketed, kMods, true);
  ASSERT_EQ(runs.size(), 1000u);
  EXPECT_TRUE(runs[0].header == std::string(4001, '\n') + "(x)");
  EXPECT_TRUE(runs[1].header == "," + std::string(4001, '\n') + "(x)");
  EXPECT_EQ(matching_close("[A(\n[B] x", 0), std::nullopt);
  EXPECT_EQ(matching_close("[A(\n[B] x", 4), 6u);
}

// ---- Elixir -------------------------------------------------------------------------

TEST(ElixirScanTest, UseDirectivesInModuleBodies) {
  struct Case {
    std::string src;
    std::vector<std::string> hits;
  };
  const Case cases[] = {
      {"defmodule MyAppWeb.UserController do\n  use MyAppWeb, :controller\nend", {"MyAppWeb.UserController:phoenix"}},
      {"defmodule Jobs.Mailer do\n  use Oban.Worker, queue: :mail\nend", {"Jobs.Mailer:oban_worker"}},
      {"defmodule A do\n  def start do\n    use GenServer\n  end\nend", {}},
      {"defmodule A do\n  defmodule B do\n    use Agent\n  end\n  use GenServer\nend", {"B:otp_process", "A:otp_process"}},
      {"defmodule A, do: use GenServer", {}},
      {"defmodule A do\n  @doc \"use GenServer\"\n  @d \"\"\"\n  use GenServer\n  \"\"\"\n  # use GenServer\n  x = ~S(use GenServer)\nend", {}},
      {"defmodule A do\n  def valid?(x), do: x\n  y = ?# use Supervisor\nend", {"A:otp_process"}},
      // A nested `__MODULE__.X` is the module X; at the top it stays as written.
      {"defmodule A do\n  defmodule __MODULE__.Worker do\n    use Agent\n  end\nend\n"
       "defmodule __MODULE__.Top do\n  use Agent\nend",
       {"Worker:otp_process", "__MODULE__.Top:otp_process"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hit_rows(elixir_scan(c.src)), c.hits) << c.src;
  EXPECT_EQ(elixir_alias("  Foo.Bar. x", 0), (std::pair<std::optional<std::string>, size_t>{"Foo.Bar", 10}));
  EXPECT_EQ(elixir_alias(" foo", 0).first, std::nullopt);
}

// ---- Line rules ----------------------------------------------------------------------

TEST(LineRulesTest, Ruby) {
  EXPECT_EQ(hit_rows(ruby_classes("class Admin::UsersController < ::ApplicationController\nend")),
            std::vector<std::string>{"UsersController:rails_controller"});
  EXPECT_EQ(hit_rows(ruby_classes("class ChargeService\n  def self.call(a, b)\n  end\nend")),
            std::vector<std::string>{"ChargeService:service_object"});
  EXPECT_TRUE(ruby_classes("class ChargeService\n  def call_later\n  end\nend").empty());
  EXPECT_TRUE(ruby_classes("class ChargeService\nend\ndef call\nend").empty());
}

TEST(LineRulesTest, MarkerScans) {
  EXPECT_EQ(injectable_classes("@Injectable({\n  providedIn: 'root', deps: [a(')')] })\n// c\nexport default class AuthService {}"),
            std::vector<std::string>{"AuthService"});
  EXPECT_EQ(annotated_classes("@Service\n@Transactional\npublic class OrderService {}"),
            std::vector<std::string>{"OrderService"});
  EXPECT_TRUE(annotated_classes("@Service(\"x\")\nclass OrderService {}").empty());
  EXPECT_TRUE(annotated_classes("@RestController internal class Api").empty());
}

// Decorator calls that never end and runs of skipped lines after many
// markers keep each later marker's own answer and are read once.
TEST(LineRulesTest, MarkerScansAfterUnendedCallsAndLongRuns) {
  std::string unended, decorated, annotated;
  for (int i = 0; i < 100000; ++i) {
    unended += "@Injectable(\n";
    decorated += "@Injectable()\n";
    annotated += "@Service\n";
  }
  struct Case {
    std::string src;
    std::vector<std::string> names;
  };
  const Case injectables[] = {
      // The first call never ends; the one inside it ends and names B.
      {"@Injectable(\n@Injectable() class B {}", {"B"}},
      // A bracket dips below the inner call's depth before its own ")".
      {"@Injectable( x\n@Injectable(] ) ) class C {}", {}},
      {"@Injectable(\n@Injectable(a, (b)) class D {}\n@Injectable() class E {}", {"D", "E"}},
      // The inner marker lies in a string the first search skipped.
      {"@Injectable(\n\"@Injectable() class F {}", {"F"}},
      {unended + "@Injectable() class G {}", {"G"}},
      // Every marker names the class; the extractor drops the repeats.
      {decorated + "class H {}", std::vector<std::string>(100000, "H")},
  };
  for (const Case& c : injectables) EXPECT_EQ(injectable_classes(c.src), c.names) << c.src.substr(0, 60);
  EXPECT_EQ(annotated_classes(annotated + "public class OrderService {}"),
            std::vector<std::string>(100000, "OrderService"));
}

TEST(LineRulesTest, RustGoPython) {
  EXPECT_EQ(rust_service_impls("impl Store {\n  pub async fn a() {}\n  pub async fn b() {}\n}"),
            std::vector<std::string>{"Store"});
  EXPECT_TRUE(rust_service_impls("impl Store {\n  pub fn a() {}\n  pub fn b() {}\n}").empty());
  EXPECT_TRUE(rust_service_impls("x impl Store {\n  pub async fn a() {}\n  pub async fn b() {}\n}").empty());
  // Only an impl that opens its line counts, on one long line or after an indent.
  EXPECT_EQ(rust_service_impls("impl A { pub async fn a() {} pub async fn b() {} } "
                               "impl B { pub async fn a() {} pub async fn b() {} }\n"
                               "  impl C { pub async fn a() {} pub async fn b() {} }"),
            (std::vector<std::string>{"A", "C"}));

  const std::string repo =
      "type userRepo struct{}\nfunc (r *userRepo) A() {}\nfunc (r *userRepo) B() {}\nfunc (r *userRepo) C() {}\n";
  EXPECT_EQ(go_service_types(repo + "func NewuserRepo() *userRepo {}"), std::vector<std::string>{"userRepo"});
  EXPECT_TRUE(go_service_types(repo).empty());
  // Methods count per receiver type: a constructor alone, or methods of
  // another type, do not make one a service.
  EXPECT_EQ(go_service_types("type other struct{}\nfunc Newother() *other {}\n" + repo + "func NewuserRepo() {}"),
            std::vector<std::string>{"userRepo"});
  EXPECT_EQ(go_service_types("type PaymentServer interface {}"), std::vector<std::string>{"PaymentServer"});

  // Declarations count only where they open a line, after any white space.
  struct Case {
    std::string text;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {"\t type AService struct{}\r\n", {"AService"}},
      {"x := 1 // type BService struct\ntype CService struct{}", {"CService"}},
      {"\xe3\x80\x80type DService interface{}", {"DService"}},  // an ideographic space
      {"var s = `\ntype EService struct{}`", {"EService"}},
      {"type \ntype FService struct{}\ntype", {"FService"}},
      {"typeGService struct{}\n//type HService struct{}", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(go_service_types(c.text), c.types) << c.text;
  const std::string crlf = "type repo struct{}\r\n\tfunc (r *repo) A() {}\r\nfunc (r repo) B()\r\nfunc (r *repo) C() {}";
  EXPECT_EQ(go_service_types(crlf + "\r\nfunc Newrepo() *repo {}"), std::vector<std::string>{"repo"});
  EXPECT_TRUE(go_service_types(crlf + "\r\n// func (r *repo) D()").empty());
  // Methods count wherever they stand, before their type too, and after any
  // white space (a no-break space, a vertical tab).
  EXPECT_EQ(go_service_types("func (r *late) A() {}\n\xc2\xa0" "func (r late) B() {}\n\vfunc (r *late) C() {}\n"
                             "type late struct{}\nfunc Newlate() {}"),
            std::vector<std::string>{"late"});
  EXPECT_TRUE(go_service_types("").empty());
  // The constructor may stand anywhere, but only "func New<type>(" names it.
  const Case constructors[] = {
      {repo + "// see func NewuserRepo(", {"userRepo"}},
      {repo + "func NewuserRepoX() {}\nfunc NewuserRepo () {}\nfunc Newuser() {}", {}},
      {repo + "type zRepo struct{}\nfunc NewzRepo(\nfunc (z zRepo) A()\nfunc (z zRepo) B()\nfunc (z zRepo) C()\n"
                "func NewuserRepo(", {"userRepo", "zRepo"}},
  };
  for (const Case& c : constructors) EXPECT_EQ(go_service_types(c.text), c.types) << c.text;

  EXPECT_TRUE(python_service_classes("@dataclass\nclass Config:\n    a: int = 1\n").empty());
  EXPECT_EQ(python_service_classes("@dataclass\nclass Config:\n    a: int = 1\n    def f(self): pass\n"),
            std::vector<std::string>{"Config"});
  EXPECT_EQ(python_service_classes("# @service\n\n@other\nclass Mailer:\n    x = 1\n"),
            std::vector<std::string>{"Mailer"});
}

// Nested classes: one method line answers every class it is indented past,
// and deep nesting is read in one pass over the lines.
TEST(LineRulesTest, NestedClassBodies) {
  EXPECT_EQ(hit_rows(ruby_classes("class OuterService\n  class InnerService\n    def call\n    end\n  end\nend\n"
                                  "class LateService < ApplicationController\nend\n  def perform\n")),
            (std::vector<std::string>{"OuterService:service_object", "InnerService:service_object",
                                      "LateService:rails_controller"}));
  EXPECT_EQ(hit_rows(ruby_classes("class OuterService\n  class InnerService\n  end\n  def call\n  end\nend\n")),
            (std::vector<std::string>{"OuterService:service_object"}));
  EXPECT_EQ(python_service_classes("@dataclass\nclass A:\n    @dataclass\n    class B:\n        x = 1\n"
                                   "    # def no\n    def f(self): pass\n# @service\nclass C:\n    pass\n"),
            (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(python_service_classes("@dataclass\nclass A:\n    @dataclass\n    class B:\n\n        async def f(self): pass\n"),
            (std::vector<std::string>{"A", "B"}));

  std::string ruby, python;
  for (size_t i = 0; i < 3000; ++i) {
    ruby += std::string(i, ' ') + "class AService\n";
    python += std::string(i, ' ') + "@dataclass\n" + std::string(i, ' ') + "class A:\n";
  }
  EXPECT_EQ(ruby_classes(ruby + std::string(3000, ' ') + "def call\n").size(), 3000u);
  EXPECT_EQ(python_service_classes(python + std::string(3000, ' ') + "def f(self): pass\n").size(), 3000u);
  std::string impls;
  for (int i = 0; i < 300000; ++i) impls += "impl X\n";
  EXPECT_TRUE(rust_service_impls(impls).empty());
}

// ---- The extractor ---------------------------------------------------------------------

// The navigation facts a parser would have recorded for classes and methods.
struct Nav {
  CodeNav nav;
  tarv_core::NodeId module{1};
  uint64_t next = 100;
  Nav() { nav.record(module, "m", "app::m", nk::MODULE, std::nullopt); }
  tarv_core::NodeId add(std::string_view qname, tarv_core::NodeKindId kind, std::optional<tarv_core::NodeId> parent) {
    tarv_core::NodeId id(next++);
    std::string_view name = qname.substr(qname.rfind(':') + 1);
    nav.record(id, name, qname, kind, parent);
    return id;
  }
};

TEST(ServicesTest, CSharpHitsBecomeOneServicePerClass) {
  Nav n;
  auto worker = n.add("app::m::Worker", nk::CLASS, n.module);
  auto run = n.add("app::m::Worker::Run", nk::METHOD, worker);
  n.add("app::m::Worker::Field", nk::ENUM, worker);
  n.add("app::m::IWorker", nk::INTERFACE, n.module);
  const std::string src = "public class Worker : BackgroundService, IWorker {}\ninterface IWorker {}\n"
                          "class Ghost : ControllerBase {}";
  tarv_testing::StderrCapture cap;
  ServicesOut out = extract_service_nodes(src, "csharp", n.nav, n.module, tarv_core::RepoId(3));
  EXPECT_EQ(cap.take(), "[services] csharp classified=1 rules=hosted_service:1,iface_service:1 module=app::m\n");
  ASSERT_EQ(out.nodes.size(), 1u);
  const auto id = tarv_core::NodeId::from_parts("code", tarv_core::RepoId(3), nk::SERVICE, "app::m::Worker");
  EXPECT_EQ(out.nodes[0].id, id);
  EXPECT_EQ(out.nav.node_names.at(id), "Worker");
  EXPECT_EQ(out.nav.parents.at(id), n.module);
  ASSERT_EQ(out.edges.size(), 1u);
  EXPECT_EQ(out.edges[0].from, id);
  EXPECT_EQ(out.edges[0].to, run);
}

TEST(ServicesTest, PhpRulesAndSameNamedClasses) {
  Nav n;
  n.add("a::Api", nk::CLASS, std::nullopt);
  n.add("b::Api", nk::CLASS, std::nullopt);
  n.add("x::FooController", nk::CLASS, std::nullopt);
  n.add("x::Foo", nk::CLASS, std::nullopt);
  n.add("x::UserService", nk::CLASS, std::nullopt);
  n.add("x::OtherService", nk::CLASS, std::nullopt);
  const std::string src =
      "<?php\nnamespace App\\Services;\nclass UserService {}\nnamespace App\\Domain;\nclass OtherService {}\n"
      "class FooController extends BaseController {}\nclass Foo extends BaseController {}\n"
      "#[AsController]\nclass Api {}\n";
  tarv_testing::StderrCapture cap;
  ServicesOut out = extract_service_nodes(src, "php", n.nav, n.module, tarv_core::RepoId(3));
  EXPECT_EQ(cap.take(), "[services] php classified=4 rules=services_namespace:1,controller:3 module=app::m\n");
  std::vector<std::string> qnames;
  for (const auto& node : out.nodes) qnames.push_back(std::string(out.nav.node_qnames.at(node.id)));
  EXPECT_EQ(qnames, (std::vector<std::string>{"a::Api", "b::Api", "x::FooController", "x::UserService"}));

  // Many namespaces and many classes: each class finds the namespace in
  // force before it without walking every namespace line.
  std::string many = "<?php\n";
  for (int i = 0; i < 100000; ++i) many += "namespace App\\Domain;\n";
  for (int i = 0; i < 100000; ++i) many += "class OtherService {}\n";
  many += "namespace App\\Services;\nclass UserService {}\n";
  tarv_testing::StderrCapture again;
  out = extract_service_nodes(many, "php", n.nav, n.module, tarv_core::RepoId(3));
  EXPECT_EQ(again.take(), "[services] php classified=1 rules=services_namespace:1 module=app::m\n");
}

TEST(ServicesTest, NameOnlyLanguagesAndUnknownWords) {
  Nav n;
  n.add("src::auth::AuthService", nk::CLASS, n.module);
  const std::string src = "@Injectable()\nexport class AuthService {}";
  tarv_testing::StderrCapture cap;
  auto ts = extract_service_nodes(src, "typescript", n.nav, n.module, tarv_core::RepoId(3));
  auto js = extract_service_nodes(src, "javascript", n.nav, n.module, tarv_core::RepoId(3));
  EXPECT_EQ(cap.take(), "");
  EXPECT_EQ(ts.nodes.size(), 1u);
  EXPECT_TRUE(js.nodes.empty());
  auto again = extract_service_nodes(src, "typescript", n.nav, n.module, tarv_core::RepoId(3));
  EXPECT_EQ(again.nodes, ts.nodes);
  EXPECT_EQ(again.nav, ts.nav);
}

}  // namespace services_test
}  // namespace tarv_code_extractors::services
