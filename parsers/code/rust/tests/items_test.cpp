// Items: modules, types, impl blocks, functions, consts and statics, and the
// type-name helpers.
#include <gtest/gtest.h>

#include "parsers/code/rust/src/steps.h"
#include "parsers/code/rust/tests/rust_fixture.h"
#include "core/src/nesting.h"

namespace rust_test {
namespace items_test {

TEST(RustItems, EmptyFileIsOneModule) {
  Parsed p = parse("", "lib");
  ASSERT_EQ(p.fp.nodes.size(), 1u);
  EXPECT_EQ(p.cell(&p.fp.nodes[0], ct::CODE), "");
  EXPECT_TRUE(p.fp.edges.empty());
  EXPECT_EQ(p.fp.nav.node_names.at(p.id(nk::MODULE, "lib")), "lib");
  EXPECT_EQ(p.fp.nav.node_names.size(), 1u);
  EXPECT_EQ(parse("", "a::b::c").fp.nav.node_names.at(p.id(nk::MODULE, "a::b::c")), "c");
}

TEST(RustItems, ModulesTypesAndImpls) {
  Parsed p = parse(R"(mod tests;
/// Docs.
mod inner { fn a() {} }
impl Circle { fn area(&self) -> f64 { 0.0 } }
pub struct Circle { r: f64 }
trait Shape { fn area(&self) -> f64 { 1.0 } }
impl Shape for Circle { fn name(&self) {} }
impl<T> Display for Wrapper<T> { fn fmt(&self) {} }
struct Wrapper<T>(T);
impl Trait for &Foo { fn go(&self) {} }
impl Remote { fn r() {} }
enum Color { Red, Green(u8) }
impl<T: Shape> Shape for Box<T> {}
impl Shape for &Circle {}
impl Shape for Remote {}
impl Shape for Color {}
)");
  EXPECT_EQ(p.nodes(), (std::vector<std::string>{
                           "MODULE src::lib", "STRUCT src::lib::Circle", "INTERFACE src::lib::Shape",
                           "STRUCT src::lib::Wrapper", "ENUM src::lib::Color", "ATTRIBUTE src::lib::Color::Red",
                           "ATTRIBUTE src::lib::Color::Green", "PACKAGE src::lib::inner",
                           "FUNCTION src::lib::inner::a", "METHOD src::lib::Circle::area",
                           "METHOD src::lib::Circle::name", "METHOD src::lib::Wrapper::fmt", "METHOD src::lib::&Foo::go",
                           "METHOD src::lib::Remote::r"}));
  auto circle = p.id(nk::STRUCT, "src::lib::Circle");
  auto module = p.id(nk::MODULE, "src::lib");
  EXPECT_TRUE(p.has_edge(module, p.id(nk::PACKAGE, "src::lib::inner"), ec::CONTAINS));
  EXPECT_TRUE(p.has_edge(p.id(nk::PACKAGE, "src::lib::inner"), p.id(nk::FUNCTION, "src::lib::inner::a"), ec::DEFINES));
  EXPECT_TRUE(p.has_edge(circle, p.id(nk::METHOD, "src::lib::Circle::area"), ec::DEFINES));
  EXPECT_TRUE(p.has_edge(module, p.id(nk::METHOD, "src::lib::&Foo::go"), ec::DEFINES));
  EXPECT_TRUE(p.has_edge(module, p.id(nk::METHOD, "src::lib::Remote::r"), ec::DEFINES));
  // Impls for types declared elsewhere implement nothing here.
  EXPECT_EQ(p.edges(ec::IMPLEMENTS), (std::vector<std::string>{"IMPLEMENTS src::lib::Circle -> src::lib::Shape",
                                                               "IMPLEMENTS src::lib::Color -> src::lib::Shape"}));
  EXPECT_TRUE(p.has_edge(p.id(nk::ENUM, "src::lib::Color"), p.id(nk::ATTRIBUTE, "src::lib::Color::Red"),
                         ec::HAS_ATTRIBUTE));
  // A module has POSITION and DOC, no CODE.
  const auto* inner = p.node(nk::PACKAGE, "src::lib::inner");
  EXPECT_EQ(p.cell(inner, ct::CODE), "<none>");
  EXPECT_EQ(p.cell(inner, ct::DOC), "Docs.");
}

TEST(RustItems, ConstsAndStatics) {
  Parsed p = parse(R"(const MAX: usize = 10;
/// The limit.
const LIMIT: usize = 10;
static NAMES: &[&str] = &["a"];
const API_TOKEN: &str = concat!("abc", "def");
)");
  EXPECT_EQ(p.qnames(nk::STATE_VAR),
            (std::vector<std::string>{"src::lib::LIMIT", "src::lib::NAMES", "src::lib::API_TOKEN"}));
  EXPECT_EQ(p.cell(p.node(nk::STATE_VAR, "src::lib::API_TOKEN"), ct::CODE), "const API_TOKEN: &str = <redacted>;");
}

TEST(RustItems, FieldTypes) {
  Parsed p = parse(R"(struct S {
  inner: Arc<Mutex<State>>,
  client: reqwest::Client,
  data: Vec<Item>,
  me: Box<Self>,
  repo: &'a Repo,
  shared: Arc<Store>,
  n: u32,
}
)");
  EXPECT_EQ(p.fp.nav.field_types.at(p.id(nk::STRUCT, "src::lib::S")),
            (tarv_code_domain::TextMap{{"client", "Client"}, {"repo", "Repo"}, {"shared", "Store"}}));

  // A field of one of the struct's type parameters is of no declared type.
  Parsed g = parse("struct Map<F, G> { f: F, g: Arc<G>, client: Client }\n");
  EXPECT_EQ(g.fp.nav.field_types.at(g.id(nk::STRUCT, "src::lib::Map")),
            (tarv_code_domain::TextMap{{"client", "Client"}}));

  // A wrapper's field named by a path ending in the wrapper's own name is
  // another type of that name: it is left untyped.
  Parsed w = parse(R"(struct Builder {
  conn: conn::Builder,
  res: hyper::Builder<Body>,
  ll: Arc<ll::Builder>,
  parent: &'a Builder,
  other: conn::Config,
  cmd: std::process::Command,
  cell: ::core::cell::Cell<u8>,
  shared: std::sync::Arc<Store>,
}
)");
  // The standard library's types are never the repository's.
  EXPECT_EQ(w.fp.nav.field_types.at(w.id(nk::STRUCT, "src::lib::Builder")),
            (tarv_code_domain::TextMap{{"parent", "Builder"}, {"other", "Config"}, {"shared", "Store"}}));

  // So is one ending in the name of another type the scope declares, above
  // or below: `conn::Builder` is not this file's `Builder`; a path through
  // `self`, `crate`, `super` or the module's own name may be.
  Parsed c = parse("struct Client { builder: conn::Builder, wrapped: Arc<conn::Peer>, own: self::Builder,\n"
                   "  root: &'a crate::Builder, here: lib::Peer<'a>, peer: Peer }\nstruct Builder;\nstruct Peer;\n");
  EXPECT_EQ(c.fp.nav.field_types.at(c.id(nk::STRUCT, "src::lib::Client")),
            (tarv_code_domain::TextMap{{"own", "Builder"}, {"root", "Builder"}, {"here", "Peer"}, {"peer", "Peer"}}));
}

TEST(RustItems, TypeHelpers) {
  using tarv_parser_rust::last_path_segment;
  using tarv_parser_rust::type_named;
  EXPECT_EQ(last_path_segment("std::collections::HashMap<String, Vec<Item>>"), "HashMap");
  EXPECT_EQ(last_path_segment("a::b::"), "b");
  EXPECT_EQ(last_path_segment(" Foo "), "Foo");
  std::optional<std::string> self = "Store";
  EXPECT_EQ(type_named("Self", self), "Store");
  EXPECT_EQ(type_named("Self", std::nullopt), std::nullopt);
  EXPECT_EQ(type_named("Option", self), std::nullopt);
  EXPECT_EQ(type_named("foo", self), std::nullopt);
  EXPECT_EQ(type_named("Écran", self), "Écran");
}

// Nesting costs heap, not stack. Every module's qname spells its whole
// path, so a module chain's records grow with the square of its depth; it
// is kept shallower than the use groups and expressions, 20,000 deep.
TEST(RustItems, DeepNestingDoesNotRecurse) {
  std::string src;
  for (int i = 0; i < 3000; ++i) src += "mod m {";
  src += "fn deep() {}";
  for (int i = 0; i < 3000; ++i) src += "}";
  Parsed p = parse(src, "x");
  // Modules deeper than the nesting bound, and what they hold, are not recorded.
  EXPECT_EQ(p.qnames(nk::FUNCTION).size(), 0u);
  EXPECT_EQ(p.qnames(nk::PACKAGE).size(), tarv_core::nesting::kMaxDepth);
  std::string use = "use a::", expr = "fn f() { g(";
  for (int i = 0; i < 20000; ++i) {
    use += "{b::";
    expr += "(";
  }
  use += "c";
  for (int i = 0; i < 20000; ++i) {
    use += "}";
    expr += ")";
  }
  EXPECT_EQ(parse(use + ";\n").fp.imports.size(), 1u);
  EXPECT_EQ(parse(expr + "); }").fp.calls.size(), 1u);
}

}  // namespace items_test
}  // namespace rust_test
