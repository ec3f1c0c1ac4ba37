// Rust use binding, call binding, scoped bare calls, leftover variant
// references and the language build that runs them in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/tests/rust_fixture.h"

namespace tarv_graph::testing {
namespace rust_bind_test {

using rust_paths::RustBindings;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// The model with its uses bound, ready for the call binders.
struct Bound {
  RustModel m;
  RustBindings bindings;
  std::string uses_line;
};

Bound bind_uses(const RustFiles& files, const std::vector<RustCrate>& crates = {}) {
  Bound b{rust_model(files, crates), {}, {}};
  tarv_testing::StderrCapture cap;
  b.bindings = rust_paths::resolve_imports_rust(b.m.graph, b.m.imports, b.m.index);
  auto lines = lines_with(cap.take(), "[rust-uses]");
  b.uses_line = lines.empty() ? "" : lines.front();
  return b;
}

// "target [rule]" of what the call hook answers for a site, "-" for nothing.
std::string hook(Bound& b, NodeId from, CallQualifier q) {
  auto a = b.m.index.resolve_call(b.m.graph, tarv_code_domain::CallSite{from, std::move(q), 3}, b.bindings);
  if (!a) return "-";
  return name_of(b.m.graph, a->first) + " [" + a->second.rule.value_or("") + "]";
}

std::string scoped(Bound& b, NodeId from, std::string name) {
  auto a = b.m.index.resolve_scoped_bare(b.m.graph, {from, CallQualifier{CallQualifier::Bare{std::move(name)}}, 0},
                                         b.bindings);
  if (!a) return "-";
  return name_of(b.m.graph, a->first) + " [" + a->second + "]";
}

std::string bound_name(const Bound& b, std::string_view scope_q, std::string_view name) {
  auto s = b.m.graph.symbols.modules.find(types::key(scope_q));
  if (s == b.m.graph.symbols.modules.end()) return "-";
  auto ib = b.m.graph.symbols.import_bindings.find(s->second);
  if (ib == b.m.graph.symbols.import_bindings.end()) return "-";
  auto it = ib->second.find(types::key(name));
  return it == ib->second.end() ? "-" : name_of(b.m.graph, it->second);
}

CallQualifier attr(std::string base, std::string name) { return {CallQualifier::Attribute{std::move(base), std::move(name)}}; }
CallQualifier recv(std::string r, std::string name) {
  return {CallQualifier::ComplexReceiver{std::move(r), std::move(name)}};
}

const std::vector<RustCrate> kApp = {crate("app", "", true)};

TEST(RustUses, ReexportsResolveInLaterRounds) {
  Bound b = bind_uses({{"src/lib.rs", ""},
                       {"src/inner.rs", "pub struct Thing;\n"},
                       {"src/a.rs", "pub use crate::inner::Thing;\n"},
                       {"src/b.rs", "use crate::a::Thing;\nuse crate::a::Thing as Alias;\n"}},
                      kApp);
  EXPECT_EQ(b.uses_line,
            "[rust-uses] scopes=2 bindings=3 (reexport_hops=2 alias=1 fn_scoped=0 glob=0) unresolved=0 imports_edges=2");
  EXPECT_EQ(bound_name(b, "src::b", "Thing"), "src::inner::Thing");
  EXPECT_EQ(bound_name(b, "src::b", "Alias"), "src::inner::Thing");
  EXPECT_THAT(render(b.m.graph, ec::IMPORTS),
              ElementsAre("src::a -> src::inner [crate]", "src::b -> src::a [crate]"));
}

TEST(RustUses, GlobsConflictsAndModuleLinks) {
  Bound b = bind_uses({{"src/lib.rs", "pub enum E { X }\n"},
                       {"src/other.rs", "pub struct Thing;\npub fn helper() {}\n"},
                       {"src/m.rs", "use crate::other::*;\npub use self::Thing;\n"},
                       {"src/x.rs", "pub struct T;\n"},
                       {"src/y.rs", "pub struct T;\n"},
                       {"src/c.rs",
                        "use crate::x::T;\nuse crate::y::T;\nuse crate::other::helper;\nuse crate::other::helper;\n"
                        "use crate::E::*;\nuse crate::x::Missing;\nuse crate::y as _;\n"}},
                      kApp);
  // self::Thing binds through the glob of the round before, never through itself.
  EXPECT_EQ(bound_name(b, "src::m", "Thing"), "src::other::Thing");
  EXPECT_THAT(b.bindings.globs(id_of(nk::MODULE, "src::m")), ElementsAre(id_of(nk::MODULE, "src::other")));
  // T bound to two structs is not bound; helper twice to one function is.
  EXPECT_EQ(bound_name(b, "src::c", "T"), "-");
  EXPECT_EQ(bound_name(b, "src::c", "helper"), "src::other::helper");
  EXPECT_EQ(bound_name(b, "src::c", "_"), "-");
  // A glob over an enum, and a missing name, stay unresolved; the missing name
  // still links its module, and `as _` still links.
  EXPECT_THAT(b.bindings.globs(id_of(nk::MODULE, "src::c")), IsEmpty());
  EXPECT_THAT(b.uses_line, HasSubstr("unresolved=2"));
  EXPECT_THAT(render(b.m.graph, ec::IMPORTS),
              ElementsAre("src::m -> src::other [crate]", "src::c -> src::x [crate]", "src::c -> src::y [crate]",
                          "src::c -> src::other [crate]"));
}

TEST(RustUses, FunctionScopesTailUniqueAndNoUses) {
  Bound b = bind_uses({{"src/lib.rs", "pub mod util;\n"},
                       {"src/util.rs", "pub fn f() {}\n"},
                       {"src/run.rs", "fn go() { use crate::util::f; f(); }\nuse crate::missing::Gone;\n"},
                       {"scripts/gen.rs", "use crate::tools::Name;\n"},
                       {"scripts/tools.rs", "pub fn Name() {}\n"}},
                      kApp);
  // A use inside a body goes to the returned bindings, not the import map.
  auto go = id_of(nk::FUNCTION, "src::run::go");
  EXPECT_EQ(b.bindings.bound(b.m.graph, go, "f"), id_of(nk::FUNCTION, "src::util::f"));
  EXPECT_EQ(bound_name(b, "src::run", "f"), "-");
  // Inside the crate a missing path stays missing; outside every crate the
  // repository's one function of that name is taken.
  EXPECT_EQ(bound_name(b, "src::run", "Gone"), "-");
  EXPECT_EQ(bound_name(b, "scripts::gen", "Name"), "scripts::tools::Name");
  EXPECT_THAT(render(b.m.graph, ec::IMPORTS), Contains("scripts::gen -> scripts::tools::Name [tail_unique]"));
  EXPECT_THAT(b.uses_line, HasSubstr("fn_scoped=1"));
  EXPECT_THAT(b.uses_line, HasSubstr("unresolved=1"));

  Bound none = bind_uses({{"src/lib.rs", "fn f() {}\n"}}, kApp);
  EXPECT_EQ(none.uses_line, "");
  EXPECT_THAT(render(none.m.graph, ec::IMPORTS), IsEmpty());
  EXPECT_TRUE(none.bindings.bindings.empty());
}

TEST(RustUses, ReexportChainsStopAtTheRoundLimit) {
  // m0 declares Item; m1..mN each re-export the one before.
  auto chain = [](int n) {
    RustFiles files{{"src/lib.rs", ""}, {"src/m0.rs", "pub struct Item;\n"}};
    for (int i = 1; i <= n; ++i)
      files.push_back({"src/m" + std::to_string(i) + ".rs", "pub use crate::m" + std::to_string(i - 1) + "::Item;\n"});
    return files;
  };
  EXPECT_THAT(bind_uses(chain(9), kApp).uses_line, HasSubstr("unresolved=0"));
  EXPECT_THAT(bind_uses(chain(10), kApp).uses_line, HasSubstr("unresolved=1"));
}

TEST(RustCallHook, PathCalls) {
  Bound b = bind_uses({{"src/lib.rs", "pub fn top() {}\n"},
                       {"src/util.rs", "pub fn parse() {}\npub struct Foo;\nimpl Foo { pub fn new() -> Foo { Foo } }\n"},
                       {"src/only.rs", "pub fn solo() {}\n"},
                       {"src/run.rs",
                        "use crate::util::Foo;\nfn go() {\n  Foo.bar();\n}\n"}},
                      kApp);
  auto go = id_of(nk::FUNCTION, "src::run::go");
  struct Case {
    CallQualifier q;
    const char* want;
  } cases[] = {
      {attr("crate::util", "parse"), "src::util::parse [crate]"},
      {attr("crate", "solo"), "src::only::solo [unique_in_crate]"},
      {attr("Foo", "new"), "src::util::Foo::new [import]"},
      {attr("super::util", "parse"), "src::util::parse [super]"},  // the parent of src::run is the crate root
      {attr("self", "go"), "src::run::go [self_mod]"},
      {attr("crate::nowhere", "f"), "-"},
  };
  for (auto& c : cases) EXPECT_EQ(hook(b, go, c.q), c.want);
  EXPECT_EQ(b.m.index.resolved_count, 5u);
  EXPECT_EQ(b.m.index.unique_in_crate_count, 1u);
  // Foo.bar() is a method call on a value that the parser wrote as a path:
  // skipped, and no head is counted. Foo :: bar() is a path.
  b.m.index.head_counts = {};
  EXPECT_EQ(hook(b, go, attr("Foo", "bar")), "-");
  EXPECT_EQ(b.m.index.receiver_skipped_count, 1u);
  EXPECT_EQ(b.m.index.head_counts[4], 0u);
  Bound spaced = bind_uses({{"src/lib.rs", ""},
                            {"src/util.rs", "pub struct Foo;\n"},
                            {"src/run.rs", "use crate::util::Foo;\nfn go() {\n  Foo :: bar();\n}\n"}},
                           kApp);
  EXPECT_EQ(hook(spaced, id_of(nk::FUNCTION, "src::run::go"), attr("Foo", "bar")), "-");
  EXPECT_EQ(spaced.m.index.receiver_skipped_count, 0u);
  EXPECT_EQ(spaced.m.index.head_counts[4], 1u);
}

TEST(RustCallHook, SelfAndReceiverCalls) {
  Bound b = bind_uses(
      {{"src/lib.rs", ""},
       {"src/conn.rs", "pub struct Conn { client: Transport }\npub enum Shape { A }\n"
                       "impl Shape { fn area(&self) {} }\npub struct Local;\nimpl Local { fn run(&self) {} }\n"},
       {"src/transport.rs", "pub struct Transport;\nimpl Transport { pub fn send(&self) {} }\n"},
       {"src/conn_impl.rs", "use crate::transport::Transport;\nimpl Conn {\n  fn flush(&self) {}\n"
                            "  fn go(&self) { self.flush(); self.client.send(); }\n}\n"}},
      kApp);
  auto go = id_of(nk::METHOD, "src::conn_impl::Conn::go");
  EXPECT_EQ(hook(b, go, CallQualifier{CallQualifier::SelfMethod{"flush"}}), "src::conn_impl::Conn::flush [self_method]");
  EXPECT_EQ(hook(b, go, recv("self.client", "send")), "src::transport::Transport::send [receiver_type]");
  EXPECT_EQ(b.m.index.cross_file_self_field_count, 1u);
  for (const char* r : {"self.", "self.a.b", "self.nofield"}) EXPECT_EQ(hook(b, go, recv(r, "send")), "-") << r;
  EXPECT_EQ(hook(b, go, CallQualifier{CallQualifier::SuperMethod{"flush"}}), "-");

  // Typed receivers: an enum, a struct's own method, a method declared away.
  auto& nav = b.m.graph.nav;
  nav.record_local_type(go, "l", "Local");
  nav.record_local_type(go, "c", "Conn");
  EXPECT_EQ(hook(b, go, recv("l", "run")), "src::conn::Local::run [receiver_type]");
  EXPECT_EQ(hook(b, go, recv("c", "flush")), "src::conn_impl::Conn::flush [receiver_type]");
  EXPECT_EQ(b.m.index.enum_member_count, 0u);
  EXPECT_EQ(b.m.index.scoped_type_count, 1u);
  EXPECT_EQ(b.m.index.impl_elsewhere_count, 1u);
  nav.record_local_type(go, "e", "Shape");
  EXPECT_EQ(hook(b, go, recv("e", "area")), "src::conn::Shape::area [receiver_type]");
  EXPECT_EQ(b.m.index.enum_member_count, 1u);
}

TEST(RustScopedBare, FunctionUsesInlineModulesAndGlobs) {
  Bound b = bind_uses({{"src/lib.rs",
                        "mod inner {\n  use crate::other::g2;\n  const LIMIT: u8 = 1;\n  fn g() {}\n"
                        "  fn h() { g(); g2(); LIMIT(); }\n  mod deeper { fn k() { g(); } }\n}\n"
                        "fn plain() { g(); }\n"},
                       {"src/other.rs", "pub fn g2() {}\npub fn LIMIT() {}\n"},
                       {"src/run.rs", "fn go() { use crate::other::g2; use crate::other::*; g2(); LIMIT(); }\n"}},
                      kApp);
  auto h = id_of(nk::FUNCTION, "src::lib::inner::h");
  EXPECT_EQ(scoped(b, h, "g"), "src::lib::inner::g [mod_item]");
  EXPECT_EQ(scoped(b, h, "g2"), "src::other::g2 [mod_use]");
  // A constant of the inline module is passed over.
  EXPECT_EQ(scoped(b, h, "LIMIT"), "-");
  EXPECT_EQ(scoped(b, id_of(nk::FUNCTION, "src::lib::inner::deeper::k"), "g"), "src::lib::inner::g [mod_item]");
  EXPECT_EQ(scoped(b, id_of(nk::FUNCTION, "src::lib::plain"), "g"), "-");
  auto go = id_of(nk::FUNCTION, "src::run::go");
  EXPECT_EQ(scoped(b, go, "g2"), "src::other::g2 [fn_use]");
  EXPECT_EQ(scoped(b, go, "LIMIT"), "src::other::LIMIT [glob]");
  auto a = b.m.index.resolve_scoped_bare(b.m.graph, {go, attr("crate::other", "g2"), 0}, b.bindings);
  EXPECT_FALSE(a.has_value());
}

TEST(RustBuild, VariantReferencesAndLeftovers) {
  auto built = build_rust_files(
      {{"src/lib.rs", ""},
       {"src/geom.rs", "pub enum Shape { Circle, Square }\npub struct Plain;\n"},
       {"src/dup.rs", "pub enum Twice { A }\n"},
       // Uses inside the body: the generic binder does not see them.
       {"src/use.rs", "fn f() {\n  use crate::geom::{Shape, Plain};\n"
                      "  let a = Shape::Circle; let b = Plain::Thing; let c = Shape::Nope;\n}\n"}},
      kApp);
  EXPECT_THAT(render(built.graph, ec::USES), Contains("src::use::f -> src::geom::Shape::Circle [enum_variant]"));
  size_t left = 0;
  for (const auto& r : built.graph.unresolved_refs) left += r.category == ec::USES;
  EXPECT_EQ(left, 2u);
  EXPECT_THAT(lines_with(built.err, "[rust-items]"),
              ElementsAre("[rust-items] inline_mods=0 fns_in_inline_mods=0 enum_variants=3 variant_uses=1/3 "
                          "enum_self_calls=0 mod_scoped_calls=0"));
}

TEST(RustBuild, DuplicateVariantNamesStayUnbound) {
  // Two variant records of one name under one enum: made by hand, as no
  // parse gives them.
  FileBuilder f("src/lib.rs");
  NodeId m = f.module("src::lib", "lib");
  NodeId e = f.child(nk::ENUM, m, "E");
  f.node(nk::ATTRIBUTE, "src::lib::E::A", "A", e);
  f.node(nk::ATTRIBUTE, "src::lib::E::A#2", "A", e);
  NodeId fn = f.child(nk::FUNCTION, m, "f");
  f.ref(fn, attr("E", "A"), ec::USES);
  f.ref(fn, attr("E", "A"), ec::HANDLED_BY);
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  tarv_testing::StderrCapture cap;
  auto g = build::build_rust(kRepo, std::move(parses), {});
  cap.take();
  EXPECT_THAT(render(g, ec::USES), IsEmpty());
  ASSERT_EQ(g.unresolved_refs.size(), 2u);
  EXPECT_EQ(g.unresolved_refs[0].category, ec::USES);
  EXPECT_EQ(g.unresolved_refs[1].category, ec::HANDLED_BY);
}

TEST(RustBuild, ScopedBareCallsComeFirstAndReportsPrint) {
  auto built = build_rust_files(
      {{"src/lib.rs", "pub mod util;\nmod inner {\n  fn g() {}\n  fn h() { g(); g(); }\n}\n"},
       {"src/util.rs", "pub fn parse() {}\n"},
       {"src/run.rs", "fn go() { use crate::util::parse; parse(); crate::util::parse(); }\n"}},
      kApp);
  auto calls = render(built.graph, ec::CALLS);
  EXPECT_THAT(calls, ElementsAre("src::lib::inner::h -> src::lib::inner::g [mod_item]",
                                 "src::lib::inner::h -> src::lib::inner::g [mod_item]",
                                 "src::run::go -> src::util::parse [fn_use]",
                                 "src::run::go -> src::util::parse [crate]"));
  EXPECT_THAT(lines_with(built.err, "[rust-paths]"),
              ElementsAre("[rust-paths] path calls resolved 1/1 (crate=1 self=0 super=0 Self=0 import=0 child=0 "
                          "type=0 crate_name=0 unique_in_crate=0) crates=1"));
  EXPECT_THAT(lines_with(built.err, "[rust-items]"),
              ElementsAre("[rust-items] inline_mods=1 fns_in_inline_mods=2 enum_variants=0 variant_uses=0/0 "
                          "enum_self_calls=0 mod_scoped_calls=2"));
  EXPECT_THAT(lines_with(built.err, "[rust-recv]"), IsEmpty());

  auto quiet = build_rust_files({{"src/lib.rs", "fn f() {}\n"}});
  EXPECT_THAT(lines_with(quiet.err, "[rust-paths]"), IsEmpty());
  EXPECT_THAT(lines_with(quiet.err, "[rust-items]"), ElementsAre(HasSubstr("mod_scoped_calls=0")));
}

TEST(RustBuild, CrateNamesAcrossAWorkspace) {
  auto built = build_rust_files(
      {{"core/src/lib.rs", "pub mod net;\npub use net::Client;\n"},
       {"core/src/net.rs", "pub struct Client;\nimpl Client { pub fn connect() {} }\n"},
       {"cli/src/main.rs", "use core_lib::Client;\nfn main() { Client::connect(); core_lib::net::Client::connect(); }\n"}},
      {crate("core_lib", "core", true), crate("cli", "cli", false, {"cli::src::main"})});
  auto calls = render(built.graph, ec::CALLS);
  EXPECT_THAT(calls, Contains("cli::src::main::main -> core::src::net::Client::connect [crate_name]"));
  EXPECT_THAT(render(built.graph, ec::IMPORTS), Contains("cli::src::main -> core::src::lib [crate_name]"));
  EXPECT_THAT(calls, Contains(HasSubstr("cli::src::main::main -> core::src::net::Client::connect")));
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_THAT(built.err, Not(HasSubstr("receiver_skipped")));
}

TEST(RustBuild, ARootNamedAfterItsCrateReachesTheCrate) {
  // In benches/bytes.rs and in the bench beside it `bytes::` is the crate,
  // not benches/bytes.rs.
  auto built = build_rust_files(
      {{"src/lib.rs", "pub struct Bytes;\nimpl Bytes { pub fn from_static() {} }\n"},
       {"benches/bytes.rs", "fn bench() { bytes::Bytes::from_static(); }\n"},
       {"benches/buf.rs", "use bytes::Bytes;\nfn bench() { Bytes::from_static(); }\n"}},
      {crate("bytes", "", true, {"benches::buf", "benches::bytes"})});
  EXPECT_THAT(render(built.graph, ec::CALLS),
              UnorderedElementsAre("benches::bytes::bench -> src::lib::Bytes::from_static [crate_name]",
                                   "benches::buf::bench -> src::lib::Bytes::from_static [attribute]"));
  EXPECT_THAT(render(built.graph, ec::IMPORTS), ElementsAre("benches::buf -> src::lib [crate_name]"));
}

TEST(RustBuild, AWrappersCallsOnItsNamesakeDoNotBindToItself) {
  // `conn::Builder` is not the client's `Builder`: calls through the field
  // or a local of it make no edge back to the wrapper's own method.
  auto built = build_rust_files(
      {{"src/lib.rs", "pub mod conn;\npub mod client;\n"},
       {"src/conn.rs", "pub struct Builder;\nimpl Builder { pub fn new() -> Builder { Builder } pub fn size(&self) {} }\n"},
       {"src/client.rs", "use crate::conn;\npub struct Builder { conn: conn::Builder, peer: Peer }\npub struct Peer;\n"
                         "impl Peer { fn ping(&self) {} }\n"
                         "impl Builder {\n  fn size(&self) { self.conn.size(); self.peer.ping(); }\n"
                         "  fn fresh(&self) { let b = conn::Builder::new(); b.size(); }\n}\n"}},
      kApp);
  auto calls = render(built.graph, ec::CALLS);
  EXPECT_THAT(calls, Contains("src::client::Builder::size -> src::client::Peer::ping [receiver_type]"));
  EXPECT_THAT(calls, Not(Contains(HasSubstr("-> src::client::Builder::size"))));

  // Nor does a receiver of the standard library's type bind to the crate's
  // one type of that name.
  auto std_typed = build_rust_files(
      {{"src/lib.rs", "pub struct Command;\nimpl Command { pub fn spawn(&self) {} }\n"
                      "fn run(cmd: &mut std::process::Command, own: &Command) { cmd.spawn(); own.spawn(); }\n"}},
      kApp);
  EXPECT_THAT(render(std_typed.graph, ec::CALLS),
              ElementsAre("src::lib::run -> src::lib::Command::spawn [receiver_type]"));
}

TEST(RustBuild, BareCallsBindOnlyToWhatCanBeCalled) {
  // A bare call names a function or a tuple struct: never an enum (the
  // prelude's `Err(..)` beside an imported `Err` enum), a module, or a method
  // of an impl block; a closure parameter or nested fn of the name is no item.
  auto built = build_rust_files(
      {{"src/lib.rs", "pub mod internal;\npub mod visit;\n"},
       {"src/internal.rs", "pub enum Err { Error(u8) }\n"},
       {"src/visit.rs", "pub fn walk() {}\n"},
       {"src/run.rs", "use crate::internal::Err;\nuse crate::visit;\npub struct Wrap(u8);\n"
                      "pub trait Index { fn max() -> Self; }\nimpl Index for u8 { fn max() -> u8 { 0 } }\n"
                      "fn helper() {}\n"
                      "fn go<F: Fn()>(visit: F) -> Result<(), Err> {\n  helper(); Wrap(1); visit(); max(1, 2);\n"
                      "  Err(Err::Error(1))\n}\n"
                      "mod test { fn a() { fn test() {} test(); } }\n"}},
      kApp);
  EXPECT_THAT(render(built.graph, ec::CALLS), UnorderedElementsAre("src::run::go -> src::run::helper [module_symbol]",
                                                                   "src::run::go -> src::run::Wrap [module_symbol]"));
}

TEST(RustBuild, ReceiversOfATypeParameterBindNothing) {
  // `input: T` is of whatever type a caller picks: no call on it binds to
  // the blanket `impl<T> .. for T` that happens to spell its parameter alike,
  // nor does one on a field of a parameter's type.
  auto built = build_rust_files(
      {{"src/lib.rs", "pub mod traits;\npub mod run;\n"},
       {"src/traits.rs", "pub trait Take { fn take1(&self); }\nimpl<T: Clone> Take for T { fn take1(&self) {} }\n"
                         "pub struct Wrap;\nimpl Wrap { pub fn go(&self) {} }\n"},
       {"src/run.rs", "use crate::traits::Wrap;\npub struct Holder<T> { inner: T, w: Wrap }\n"
                      "fn parse<T: Take>(input: T, w: Wrap) { input.take1(); w.go(); }\n"
                      "impl<T: Take> Holder<T> { fn poll(&self) { self.inner.take1(); self.w.go(); } }\n"}},
      kApp);
  EXPECT_THAT(render(built.graph, ec::CALLS),
              UnorderedElementsAre("src::run::parse -> src::traits::Wrap::go [receiver_type]",
                                   "src::run::Holder::poll -> src::traits::Wrap::go [receiver_type]"));
}

TEST(RustBuild, SelfInAnImplAwayFromItsTypeIsTheTypeItsScopeNames) {
  // Two types named `Inner`: `impl Inner` in a_ext.rs is for the one its
  // `use` names, so `self.poll()` and `Self::fresh()` there reach that
  // type's methods, not the other's methods declared away from it; an impl
  // for `crate::b::Inner` written by path is not for that one.
  auto built = build_rust_files(
      {{"src/lib.rs", "mod a;\nmod a_ext;\nmod b;\nmod b_ext;\n"},
       {"src/a.rs", "pub struct Inner;\nimpl Inner { pub fn poll(&self) {} pub fn fresh() -> Inner { Inner } }\n"},
       {"src/a_ext.rs", "use crate::a::Inner;\nimpl Inner { fn go(&self) { self.poll(); Self::fresh(); } }\n"
                        "impl From<u8> for crate::b::Inner { fn from(_: u8) -> Self { Self::fresh() } }\n"},
       {"src/b.rs", "pub struct Inner;\n"},
       {"src/b_ext.rs", "use crate::b::Inner;\n"
                        "impl Inner { fn poll(&self) {} fn fresh() -> Inner { Inner } fn run(&self) { self.poll(); } }\n"}},
      kApp);
  EXPECT_THAT(render(built.graph, ec::CALLS),
              UnorderedElementsAre("src::a_ext::Inner::go -> src::a::Inner::poll [self_method]",
                                   "src::a_ext::Inner::go -> src::a::Inner::fresh [self_type]",
                                   "src::b_ext::Inner::run -> src::b_ext::Inner::poll [self_method]",
                                   "src::a_ext::crate::b::Inner::from -> src::b_ext::Inner::fresh [self_type]"));

  // An impl of the crate's trait for another crate's type: its methods are
  // this crate's, found by the type's name here.
  auto foreign = build_rust_files(
      {{"core/src/lib.rs", "pub struct Value;\n"},
       {"cli/src/main.rs", "use core_lib::Value;\npub trait Ext { fn text(&self); fn maybe(&self); }\n"
                           "impl Ext for Value { fn text(&self) { self.maybe(); } fn maybe(&self) {} }\n"}},
      {crate("core_lib", "core", true), crate("cli", "cli", false, {"cli::src::main"})});
  EXPECT_THAT(render(foreign.graph, ec::CALLS),
              ElementsAre("cli::src::main::Value::text -> cli::src::main::Value::maybe [self_method]"));
}


TEST(RustBuild, RouteHandlersNamedByAPathBindWhereThePathLeads) {
  // `get(handlers::items::list)` is handled by the `list` of that module,
  // not by the router file's neighbour of the same name; a path that leads
  // nowhere known is bound by its name alone, as a plain handler is.
  auto built = build_rust_files(
      {{"src/main.rs", "mod handlers;\nmod db;\nuse handlers::items;\n"
                       "fn app() { Router::new().route(\"/items\", get(handlers::items::list).post(items::create))"
                       ".route(\"/db\", get(crate::db::list)).route(\"/gone\", get(missing::list)); }\n"},
       {"src/handlers/mod.rs", "pub mod items;\n"},
       {"src/handlers/items.rs", "pub async fn list() {}\npub async fn create() {}\n"},
       {"src/db.rs", "pub fn list() {}\n"}},
      {crate("app", "", false, {"src::main"})});
  EXPECT_THAT(render(built.graph, ec::HANDLED_BY),
              UnorderedElementsAre("GET /items -> src::handlers::items::list [child]",
                                   "POST /items -> src::handlers::items::create [import]",
                                   "GET /db -> src::db::list [crate]", "GET /gone -> src::db::list [global_unique]"));
}

}  // namespace rust_bind_test
}  // namespace tarv_graph::testing
