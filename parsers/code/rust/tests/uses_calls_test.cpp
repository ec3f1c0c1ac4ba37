// Use trees, call sites, variant references and macro token trees.
#include <gtest/gtest.h>

#include <algorithm>

#include "parsers/code/rust/tests/rust_fixture.h"

namespace rust_test {
namespace uses_calls_test {

TEST(RustUses, TreesFlattenToOneImportPerLeaf) {
  struct Case {
    const char* src;
    std::vector<std::string> want;
  } cases[] = {
      {"use std::collections::HashMap;", {"src::lib: Symbol std::collections / HashMap @0"}},
      {"use std::io::{self, Read as R, prelude::*};",
       {"src::lib: Module std::io @0", "src::lib: Symbol std::io / Read as R @0",
        "src::lib: Symbol std::io::prelude / * @0"}},
      {"use crate::{a, b::c};", {"src::lib: Symbol crate / a @0", "src::lib: Symbol crate::b / c @0"}},
      {"use super::*;", {"src::lib: Symbol super / * @0"}},
      {"use self::inner::Thing;", {"src::lib: Symbol self::inner / Thing @0"}},
      {"use ::serde;", {"src::lib: Module serde @0"}},
      {"use serde;", {"src::lib: Module serde @0"}},
      {"use a :: b;", {"src::lib: Symbol a / b @0"}},
      {"use crate::util::{self as u};", {"src::lib: Module crate::util as u @0"}},
      {"pub(crate) use some::Trait as _;", {"src::lib: Symbol some / Trait as _ @0"}},
      {"use a::{};", {}},
      {"use a::{b,\n  c};", {"src::lib: Symbol a / b @0", "src::lib: Symbol a / c @1"}},
      {"mod m { use x::Y; }", {"src::lib::m: Symbol x / Y @0"}},
      {"impl S { fn f(&self) { { use x::y; } } }", {"src::lib::S::f: Symbol x / y @0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(imports(parse(c.src)), c.want) << c.src;
}

TEST(RustCalls, QualifiersAndOrder) {
  Parsed p = parse(R"(impl S { fn f(&self) {
  self.save(x);
  repo.find(id);
  CONFIG.get();
  a.b.c();
  Foo::new();
  compute();
  (self.f)(x);
  let c = |v| inner(v);
  fn nested() { hidden(); }
} }
)");
  EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "src::lib::S::f")),
            (std::vector<std::string>{
                R"~(Bare("inner")@8)~", R"~(ComplexReceiver { receiver: "(self.f)", name: "" }@7)~",
                R"(Bare("compute")@6)", R"(Attribute { base: "Foo", name: "new" }@5)",
                R"(ComplexReceiver { receiver: "a.b", name: "c" }@4)", R"(Attribute { base: "CONFIG", name: "get" }@3)",
                R"(ComplexReceiver { receiver: "repo", name: "find" }@2)", R"(SelfMethod("save")@1)"}));
}

TEST(RustCalls, GenericArgumentsDoNotHideTheCallee) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {"parse::<u8>(s);", {R"(Bare("parse")@1)"}},
      {"super::role::encode::<T>(a);", {R"(Attribute { base: "super::role", name: "encode" }@1)"}},
      {"Self::make::<T>();", {R"(Attribute { base: "Self", name: "make" }@1)"}},
      {"Vec::<u8>::new();", {R"(Attribute { base: "Vec::<u8>", name: "new" }@1)"}},
      {"it.collect::<Vec<_>>();", {R"(ComplexReceiver { receiver: "it", name: "collect" }@1)"}},
      {"self.get::<T>();", {R"(SelfMethod("get")@1)"}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(std::string("impl S { fn f(&self) {\n") + c.body + "\n} }\n");
    EXPECT_EQ(p.sites_from(p.id(nk::METHOD, "src::lib::S::f")), c.want) << c.body;
  }
}

TEST(RustCalls, ReceiversOfALongChainStayShort) {
  // Each call of `b.add(0).add(1)..` holds the chain before it: kept whole,
  // the texts grow with the square of the chain. Past a few hundred bytes a
  // receiver is cut, in code and in a macro's tokens alike.
  std::string chain = "b";
  for (int i = 0; i < 400; ++i) chain += ".add(" + std::to_string(i) + ")";
  Parsed p = parse("fn f() { " + chain + "; println!(\"{}\", " + chain + "); }\n");
  const auto& calls = p.fp.calls;
  ASSERT_EQ(calls.size(), 800u);
  size_t longest = 0, whole = 0;
  for (const auto& c : calls) {
    const auto* r = std::get_if<tarv_code_domain::CallQualifier::ComplexReceiver>(&c.qualifier.v);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "add");
    EXPECT_TRUE(chain.starts_with(r->receiver)) << r->receiver;
    longest = std::max(longest, r->receiver.size());
    whole += r->receiver == "b.add(0).add(1)";
  }
  EXPECT_EQ(longest, 256u);
  EXPECT_EQ(whole, 2u);
}

TEST(RustCalls, VariantReferences) {
  Parsed p = parse(R"(fn f(s: Shape) {
  let a = Shape::Circle(1.0);
  let b = Shape::Circle(2.0);
  match s { Shape::Square(x) => 1, Shape::Rect { w, h } => 2, _ => 3 }
  let x: std::io::Result<()> = Ok(());
  let y = Color::Red;
  let z = std::io::stdin();
}
)");
  auto f = p.id(nk::FUNCTION, "src::lib::f");
  EXPECT_EQ(p.refs_from(f, ec::USES),
            (std::vector<std::string>{R"(Attribute { base: "Color", name: "Red" })",
                                      R"(Attribute { base: "Shape", name: "Rect" })",
                                      R"(Attribute { base: "Shape", name: "Square" })",
                                      R"(Attribute { base: "Shape", name: "Circle" })"}));
  for (const auto& r : p.fp.unresolved) EXPECT_EQ(r.from_module, p.id(nk::MODULE, "src::lib"));
  // The constructor is a reference, not a call.
  EXPECT_EQ(p.sites_from(f), (std::vector<std::string>{R"(Attribute { base: "std::io", name: "stdin" }@6)",
                                                       R"(Bare("Ok")@4)"}));
}

TEST(RustCalls, CallsOfALocalValueNameNoItem) {
  // A parameter, a closure bound by `let`, a closure parameter or a loop
  // variable called by name is that value, not a function of the name; the
  // value is in scope only after its `let`, and only inside its block.
  Parsed p = parse(R"(fn f(check: impl Fn() -> bool) {
  let decode = |s| decode(s);
  assert!(decode("x").is_ok());
  check();
  { let write = |b| b; write(1); }
  write(2);
  for step in steps { step(); }
  let g = |emit: F| emit(3);
}
)");
  EXPECT_EQ(p.sites_from(p.id(nk::FUNCTION, "src::lib::f")),
            (std::vector<std::string>{
                R"~(ComplexReceiver { receiver: "emit", name: "" }@7)~", R"~(ComplexReceiver { receiver: "step", name: "" }@6)~",
                R"(Bare("write")@5)", R"~(ComplexReceiver { receiver: "write", name: "" }@4)~",
                R"~(ComplexReceiver { receiver: "check", name: "" }@3)~", R"~(ComplexReceiver { receiver: "decode", name: "" }@2)~",
                R"~(ComplexReceiver { receiver: "decode(\"x\")", name: "is_ok" }@2)~", R"(Bare("decode")@1)"}));
  // A shorter binding of the name inside the outer one's scope, and one in a
  // block already closed.
  Parsed q = parse(R"(fn g() {
  let h = |x| x;
  { let h = 1; }
  h();
  { let k = |x| x; }
  { let k = 2; k(); }
  k();
}
)");
  EXPECT_EQ(q.sites_from(q.id(nk::FUNCTION, "src::lib::g")),
            (std::vector<std::string>{R"(Bare("k")@6)", R"~(ComplexReceiver { receiver: "k", name: "" }@5)~",
                                      R"~(ComplexReceiver { receiver: "h", name: "" }@3)~"}));
}

TEST(RustCalls, MacroTokenTrees) {
  struct Case {
    const char* body;
    std::vector<std::string> want;
  } cases[] = {
      {R"(println!("{}", user.name());)", {R"(ComplexReceiver { receiver: "user", name: "name" }@1)"}},
      {"assert!(matches!(v, Some(Foo(x)) if check(x)));", {R"(Bare("check")@1)"}},
      {"let v = vec![a(), b()];", {R"(Bare("a")@1)", R"(Bare("b")@1)"}},
      {"m!(while (busy) { poll() });", {R"(Bare("poll")@1)"}},
      {"m!(fn build(x: T) {} let Foo(a) = v;);", {}},
      {"m!(self.items.iter().count());",
       {R"~(ComplexReceiver { receiver: "self.items", name: "iter" }@1)~", R"~(ComplexReceiver { receiver: "self.items.iter()", name: "count" }@1)~"}},
      {"m!(foo(a, b).bar());", {R"~(Bare("foo")@1)~", R"~(ComplexReceiver { receiver: "foo(a, b)", name: "bar" }@1)~"}},
      {"m!(Shape::Circle(1.0), Log.write());",
       {R"(Attribute { base: "Shape", name: "Circle" }@1)", R"(Attribute { base: "Log", name: "write" }@1)"}},
      {"m!(#[allow(x)] go());", {R"(Bare("go")@1)"}},
  };
  for (const auto& c : cases) {
    Parsed p = parse(std::string("fn f() {\n") + c.body + "\n}\n");
    auto sites = p.sites_from(p.id(nk::FUNCTION, "src::lib::f"));
    EXPECT_EQ(sites, c.want) << c.body;
  }
  // The counters of the debug line: `assert!` and the nested `matches!`.
  Parsed p = parse("fn f() {\nassert!(matches!(v, Some(Foo(x)) if check(x)));\n}\n");
  EXPECT_EQ(p.lines("[rust-macro-calls]"),
            std::vector<std::string>{"[rust-macro-calls] src/lib.rs: 1 call site(s) in 2 macro invocation(s)"});
}

TEST(RustCalls, TokenTreesDeeperThan32LevelsAreNotScanned) {
  auto nest = [](int levels) {
    std::string s = "fn f() { m!(";
    for (int i = 0; i < levels; ++i) s += "(";
    s += "deep()";
    for (int i = 0; i < levels; ++i) s += ")";
    return s + "); }";
  };
  EXPECT_EQ(parse(nest(31)).fp.calls.size(), 1u);
  EXPECT_EQ(parse(nest(32)).fp.calls.size(), 0u);
  EXPECT_EQ(parse(nest(20000)).fp.calls.size(), 0u);
}

}  // namespace uses_calls_test
}  // namespace rust_test
