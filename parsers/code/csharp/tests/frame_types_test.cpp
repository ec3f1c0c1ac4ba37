// The file frame (scoping, namespaces, usings, summary lines), type
// declarations with heritage, field types, constants and attributes, and
// the literal helpers.
#include <cstdlib>
#include <string>

#include "parsers/code/csharp/src/parse.h"
#include "parsers/code/csharp/src/steps.h"
#include "parsers/testing/src/parse_fixture.h"
#include "parsers/testing/src/snippet.h"

namespace tarv_parser_csharp::testing {
namespace frame_types_test {

using namespace tarv_parser_testing::snippets;
constexpr std::string_view kQname = "src::Api::Orders";
const SnippetParser parse_cs{parse_file, kQname, "src/Api/Orders.cs"};

const NodeId kModule = id_of(nk::MODULE, kQname);

TEST(CsharpFrame, EmptyFileHasOnlyTheModule) {
  auto r = parse_cs("");
  ASSERT_EQ(r.fp.nodes.size(), 1u);
  EXPECT_EQ(r.fp.nodes[0].id, kModule);
  EXPECT_EQ(r.fp.nav.node_names.at(kModule), "Orders");
  EXPECT_EQ(cell_text(&r.fp.nodes[0], ct::POSITION), R"({"file":"src/Api/Orders.cs","start_line":0,"end_line":0})");
  EXPECT_TRUE(r.fp.edges.empty() && r.fp.imports.empty() && r.fp.unresolved.empty());
  EXPECT_EQ(r.err, "");
}

TEST(CsharpFrame, ScopingTable) {
  struct Case {
    const char* src;
    const char* qname_of_module;
    tarv_core::NodeKindId kind;
    const char* qname;
  } cases[] = {
      {"class OrdersController {}", "src::Api::Orders", nk::CLASS, "src::Api::OrdersController"},
      {"class OrdersController {}", "Orders", nk::CLASS, "OrdersController"},
      {"namespace Shop.Api;\nclass A {}", "src::Api::Orders", nk::CLASS, "Shop::Api::A"},
      {"namespace A { namespace B { class C {} } }", "src::Api::Orders", nk::CLASS, "B::C"},
      {"namespace N { file class Local {} }", "src::Api::Orders", nk::CLASS, "src::Api::Orders::Local"},
      {"file class Local {}", "src::Api::Orders", nk::CLASS, "src::Api::Orders::Local"},
      {"namespace N { class Outer { class Inner {} } }", "x::F", nk::CLASS, "N::Outer::Inner"},
      {"record struct Point(int X, int Y);", "x::F", nk::CLASS, "x::Point"},
      {"struct Point {}", "x::F", nk::STRUCT, "x::Point"},
      {"interface IRepo<T> {}", "x::F", nk::INTERFACE, "x::IRepo"},
      {"enum Color : byte { Red }", "x::F", nk::ENUM, "x::Color"},
  };
  for (const auto& c : cases) {
    auto r = parse_cs(c.src, c.qname_of_module);
    EXPECT_EQ(r.count(c.kind, c.qname), 1u) << c.src << "\n" << ::testing::PrintToString(r.nodes());
  }
  // The DEFINES parent: the module at top level, the namespace or the
  // enclosing type below it.
  auto top = parse_cs("class OrdersController {}");
  EXPECT_TRUE(top.has_edge(kModule, id_of(nk::CLASS, "src::Api::OrdersController"), ec::DEFINES));
  auto nested = parse_cs("namespace A { namespace B { class C {} } }");
  EXPECT_TRUE(nested.has_edge(kModule, id_of(nk::PACKAGE, "A"), ec::CONTAINS));
  EXPECT_TRUE(nested.has_edge(id_of(nk::PACKAGE, "A"), id_of(nk::PACKAGE, "B"), ec::CONTAINS));
  EXPECT_TRUE(nested.has_edge(id_of(nk::PACKAGE, "B"), id_of(nk::CLASS, "B::C"), ec::DEFINES));
  auto inner = parse_cs("namespace N { class Outer { class Inner {} } }");
  EXPECT_TRUE(inner.has_edge(id_of(nk::CLASS, "N::Outer"), id_of(nk::CLASS, "N::Outer::Inner"), ec::DEFINES));
  // Delegates and nameless declarations make nothing.
  EXPECT_EQ(parse_cs("delegate void D(); namespace N { delegate int E(); }").qnames(nk::CLASS).size(), 0u);
  // Two partial declarations share one id; each pushes its node and edge.
  auto partial = parse_cs("partial class Orders {}\npartial class Orders {}");
  EXPECT_EQ(partial.count(nk::CLASS, "src::Api::Orders"), 2u);
  EXPECT_EQ(partial.edge_count(kModule, id_of(nk::CLASS, "src::Api::Orders"), ec::DEFINES), 2u);
}

TEST(CsharpFrame, UsingsTable) {
  auto r = parse_cs(
      "using System;\nusing System.Text.Json;\nusing static System.Math;\nglobal using System.Linq;\n"
      "using Json = System.Text.Json;\nnamespace N { using Inner.Thing; }\n");
  std::vector<std::string> got;
  for (const auto& i : r.fp.imports) {
    EXPECT_EQ(i.from_module, kQname);
    if (auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&i.target.v))
      got.push_back("Module " + m->path + "@" + std::to_string(i.line));
    else if (auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&i.target.v))
      got.push_back("Symbol " + s->module + " " + s->name + "@" + std::to_string(i.line));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"Module System@0", "Symbol System::Text Json@1", "Symbol System Math@2",
                                           "Symbol System Linq@3", "Symbol Inner Thing@5"}));
}

TEST(CsharpFrame, DebugLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string src = "using A;\nnamespace Shop.Api;\nusing B;\nclass A {}\nfile class L {}\n";
  // Switches read once per process: each setting runs in its own child.
  for (auto [value, on] : {std::pair{"0", false}, {"", false}, {"true", true}}) {
    EXPECT_EXIT(
        {
          setenv("TARV_CSHARP_DEBUG", value, 1);
          setenv("TARV_QNAME_DEBUG", value, 1);
          auto r = parse_cs("namespace N { using X; file class L {} }\n" + src);
          std::string want =
              "[qname] csharp: 1 top-level types scoped to Shop::Api (file-scoped namespace, 1 file-local kept) "
              "file=src/Api/Orders.cs\n"
              "[csharp-using] 1 block-namespace usings bound to the file module src::Api::Orders "
              "file=src/Api/Orders.cs\n"
              "[qname] csharp-file-local: 1 file-local types in block namespaces scoped to src::Api::Orders "
              "file=src/Api/Orders.cs\n";
          bool ok = on ? r.err == want : r.err.empty();
          if (!ok) fprintf(stdout, "%s", r.err.c_str());
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << value;
  }
}

TEST(CsharpTypes, HeritageTable) {
  auto r = parse_cs(
      "class OrderService : BaseService,\n  IOrderService,\n  System.IDisposable {}\n"
      "class A : Item, I, IList<T> {}\n"
      "record Admin(string Name) : User(Name);\n"
      "enum E : byte { X }\n");
  EXPECT_EQ(r.refs_from(id_of(nk::CLASS, "src::Api::OrderService"), ec::INHERITS_FROM),
            (std::vector<std::string>{"Bare(\"BaseService\")"}));
  EXPECT_EQ(r.refs(ec::IMPLEMENTS), (std::vector<std::string>{"Bare(\"IOrderService\")@1", "Bare(\"IDisposable\")@2",
                                                               "Bare(\"IList\")@3"}));
  EXPECT_EQ(r.refs(ec::INHERITS_FROM),
            (std::vector<std::string>{"Bare(\"BaseService\")@0", "Bare(\"Item\")@3", "Bare(\"I\")@3",
                                      "Bare(\"User\")@4", "Bare(\"byte\")@5"}));
}

TEST(CsharpTypes, FieldTypesAndConstants) {
  auto r = parse_cs(R"(namespace N {
interface IFeed { Order Current { get; } }
class Feed {
  Order Current { get; }
  List<Order> all, rest;
  Order[] arr;
  int count;
  public const int Max = 10;
  /// The upper bound.
  public const int Documented = 10;
  static readonly TimeSpan Ttl = TimeSpan.FromMinutes(5);
  const string A = "x", B = "y" + A;
  /// Keys.
  const string ApiKey = "sk-live-123", Other = "o";
  readonly Service svc = new Service();
  // Fields whose names, types or values only spell the modifiers.
  private readonly IConstraintChecker _constraints;
  int constructed = Make();
  IStaticFiles files = Load("readonly");
  readonly static TimeSpan Ttl2 = TimeSpan.FromMinutes(5);
  public Feed(IClock clock) {}
}
record Pos(Order Order, int X);
})");
  NodeId feed = id_of(nk::CLASS, "N::Feed");
  EXPECT_EQ(r.field_type(id_of(nk::INTERFACE, "N::IFeed"), "Current"), "");
  EXPECT_EQ(r.field_type(feed, "Current"), "Order");
  EXPECT_EQ(r.field_type(feed, "all"), "List");
  EXPECT_EQ(r.field_type(feed, "rest"), "List");
  EXPECT_EQ(r.field_type(feed, "arr"), "");
  EXPECT_EQ(r.field_type(feed, "count"), "");
  EXPECT_EQ(r.field_type(id_of(nk::CLASS, "N::Pos"), "Order"), "Order");
  EXPECT_EQ(r.qnames(nk::STATE_VAR),
            (std::vector<std::string>{"N::Feed::Documented", "N::Feed::Ttl", "N::Feed::B", "N::Feed::ApiKey",
                                      "N::Feed::Other", "N::Feed::Ttl2"}));
  EXPECT_TRUE(r.has_edge(feed, id_of(nk::STATE_VAR, "N::Feed::Ttl"), ec::DEFINES));
  EXPECT_EQ(r.cell(r.node(nk::STATE_VAR, "N::Feed::Ttl"), ct::CODE),
            "static readonly TimeSpan Ttl = TimeSpan.FromMinutes(5);");
  EXPECT_EQ(r.cell(r.node(nk::STATE_VAR, "N::Feed::Documented"), ct::DOC), "The upper bound.");
  // The value of a secret-looking constant is not recorded.
  EXPECT_EQ(r.cell(r.node(nk::STATE_VAR, "N::Feed::Other"), ct::CODE),
            "const string ApiKey = <redacted>, Other = \"o\";");
}

TEST(CsharpTypes, OwnAttributes) {
  tarv_parser_testing::Snippet s(tarv_ts::Grammar::CSharp,
                                 "[Route(\"api/[controller]\")][System.ObsoleteAttribute(\"old\")]\n"
                                 "[Authorize(Roles = \"admin\")][Attribute][Generic<int>(\"g\")]\n"
                                 "[HttpGet(template: \"{id}\", Name = \"ById\")][HttpPost(Name = \"x\")]\nclass C {}");
  std::vector<std::string> got;
  for (const auto& a : own_attribute_nodes(s.find("class_declaration"), s.src))
    got.push_back(a.name + "=" + a.arg.value_or("<none>") + (a.node.kind() == "attribute" ? "" : "!"));
  EXPECT_EQ(got, (std::vector<std::string>{"Route=api/[controller]", "Obsolete=old", "Authorize=<none>",
                                           "Attribute=<none>", "Generic=g", "HttpGet={id}", "HttpPost=<none>"}));
}

TEST(CsharpTypes, SimpleTypeNamesAndContexts) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {{"IdentityDbContext<User>", "IdentityDbContext"}, {"Data.AppDbContext", "AppDbContext"},
               {"global::X.Y?", "Y"},                            {"Order[]", "<none>"},
               {"_ok1", "_ok1"},                                 {"1bad", "<none>"},
               {"Überblick", "Überblick"},                       {"", "<none>"}};
  for (const auto& c : cases) EXPECT_EQ(simple_type_name(c.text).value_or("<none>"), c.want) << c.text;

  for (auto [base, ctx] : {std::pair{"DbContext", true}, {"IdentityDbContext<AppUser>", true},
                           {"Data.AppDbContext", true}, {"DbContextFactory", false}, {"DbContextOptions", false}}) {
    tarv_parser_testing::Snippet s(tarv_ts::Grammar::CSharp, std::string("class C : ") + base + " {}");
    EXPECT_EQ(is_db_context(s.find("base_list"), s.src), ctx) << base;
  }
}

TEST(CsharpLiterals, HelperTable) {
  struct Case {
    const char* expr;
    const char* want;
  } cases[] = {
      {R"("a\tb")", "ab"},           {R"("")", ""},        {R"(@"C:\x ""y""")", R"(C:\x "y")"},
      {R"($"/users/{id}")", "<none>"}, {R"("""raw""")", "raw"}, {"x", "<none>"},
  };
  for (const auto& c : cases) {
    tarv_parser_testing::Snippet s(tarv_ts::Grammar::CSharp, std::string("var v = f(") + c.expr + ");");
    Node arg = nth_arg_expr(s.find("invocation_expression"), false);
    EXPECT_EQ(string_literal_text(arg, s.src).value_or("<none>"), c.want) << c.expr;
  }
  tarv_parser_testing::Snippet named(tarv_ts::Grammar::CSharp, R"(f(x: "/a", "/b"); g(); h("/a");)");
  Node f = named.find("invocation_expression", 0), g = named.find("invocation_expression", 1),
       h = named.find("invocation_expression", 2);
  EXPECT_EQ(text_of(nth_arg_expr(f, false), named.src), "\"/a\"");
  EXPECT_EQ(text_of(nth_arg_expr(f, true), named.src), "\"/b\"");
  EXPECT_TRUE(nth_arg_expr(g, false).is_null());
  EXPECT_TRUE(nth_arg_expr(h, true).is_null());
  tarv_parser_testing::Snippet member(tarv_ts::Grammar::CSharp, "c.GetFromJsonAsync<Order>(u);");
  EXPECT_EQ(member_name_text(member.find("member_access_expression"), member.src).value_or("<none>"),
            "GetFromJsonAsync");
}

TEST(CsharpFrame, ConditionalBlocksKeepTheirDeclarations) {
  // Every branch of `#if` / `#elif` / `#else` is read, at the top level, in
  // namespaces and in type bodies, however deeply the blocks nest.
  auto r = parse_cs(
      "#if A\nclass Top {}\n#endif\n"
      "namespace N {\n#if DEBUG\n/// Debug only.\npublic class DebugOnly {}\n#elif TRACE\nclass TraceOnly {}\n"
      "#else\nclass ReleaseOnly {}\n#endif\n"
      "class Host {\n#if NET8_0\n#if X\n[HttpGet(\"x\")] public void M() {}\npublic Order Current { get; set; }\n"
      "class Inner {}\n#endif\n#endif\n}\n"
      "class ShopContext : DbContext {\n#if EF\npublic DbSet<Order> Orders { get; set; }\n#endif\n}\n"
      "#if EF\n[Table(\"orders\")] class Order {}\n#endif\n}\n");
  const NodeId host = id_of(nk::CLASS, "N::Host");
  for (const char* q : {"src::Api::Top", "N::DebugOnly", "N::TraceOnly", "N::ReleaseOnly", "N::Host::Inner"})
    EXPECT_EQ(r.count(nk::CLASS, q), 1u) << q;
  EXPECT_TRUE(r.has_edge(id_of(nk::PACKAGE, "N"), id_of(nk::CLASS, "N::DebugOnly"), ec::DEFINES));
  EXPECT_EQ(r.cell(r.node(nk::CLASS, "N::DebugOnly"), ct::DOC), "Debug only.");
  EXPECT_TRUE(r.has_edge(host, id_of(nk::METHOD, "N::Host::M"), ec::DEFINES));
  EXPECT_EQ(r.count(nk::ROUTE, "GET /x"), 1u);
  EXPECT_EQ(r.field_type(host, "Current"), "Order");
  const auto* order = r.node(nk::DATA_ENTITY, "data_entity:sql:Order");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(r.cell(order, ct::CODE), R"({"orm":"efcore","table":"orders"})");
}

TEST(CsharpFrame, DeepNestingDoesNotExhaustTheStack) {
  std::string src = "class C { void M() { var x = ";
  for (int i = 0; i < 20000; ++i) src += "(";
  src += "a.b.c(1)";
  for (int i = 0; i < 20000; ++i) src += ")";
  src += "; } }";
  auto r = parse_cs(src);
  EXPECT_EQ(r.sites_from(id_of(nk::METHOD, "src::Api::C::M")).size(), 1u);
}

}  // namespace frame_types_test
}  // namespace tarv_parser_csharp::testing
