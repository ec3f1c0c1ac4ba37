// The Rust crate index: crate roots, the module tree, crate items, methods
// declared away from their type, and the path helpers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/tests/rust_fixture.h"

namespace tarv_graph::testing {
namespace rust_index_test {

using rust_paths::CrateRoot;
using rust_paths::Pos;
using rust_paths::RustIndex;
using ::testing::ElementsAre;

std::string show(const types::RepoGraph& g, const std::optional<Pos>& p) {
  if (!p) return "-";
  if (auto* m = p->module_id()) return "module " + name_of(g, *m);
  if (auto* i = p->item_id()) return "item " + name_of(g, *i);
  if (auto* t = std::get_if<Pos::TypeName>(&p->v)) return "type " + t->name;
  return "top";
}

std::string show(const CrateRoot& r) {
  switch (r.kind) {
    case CrateRoot::Kind::Root:
      return r.root;
    case CrateRoot::Kind::NoRootFile:
      return "<no root file>";
    case CrateRoot::Kind::Undetermined:
      break;
  }
  return "<undetermined>";
}

const std::vector<RustCrate> kWorkspace = {
    crate("tool", "crates::tool", false,
          {"crates::tool::src::bin::a", "crates::tool::src::bin::b", "crates::tool::src::bin::c::main"}),
    crate("app", "crates::app", true, {"crates::app::src::main"}),
};

TEST(RustModuleTree, CrateRootsWithPackages) {
  RustModel m = rust_model({}, kWorkspace);
  // Sorted by directory: app first.
  ASSERT_EQ(m.index.packages.size(), 2u);
  EXPECT_EQ(m.index.packages[0].name, "app");
  struct Case {
    const char* q;
    bool root;
    const char* crate_root;
  } cases[] = {
      {"crates::app::src::lib", true, "crates::app::src::lib"},
      {"crates::app::src::main", true, "crates::app::src::main"},
      // lib and main share a directory: the library wins.
      {"crates::app::src::util::x", false, "crates::app::src::lib"},
      // A lib.rs deeper inside a covered crate is an ordinary module.
      {"crates::app::src::deep::lib", false, "crates::app::src::lib"},
      {"crates::tool::src::bin::util::x", false, "<undetermined>"},
      {"crates::tool::src::bin::c::tools", false, "crates::tool::src::bin::c::main"},
      {"crates::tool::build", false, "<undetermined>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m.index.is_root(c.q), c.root) << c.q;
    EXPECT_EQ(show(m.index.crate_root(m.graph, c.q)), c.crate_root) << c.q;
  }
  EXPECT_EQ(m.index.children_prefix("crates::app::src::main"), "crates::app::src");
  EXPECT_EQ(m.index.children_prefix("crates::app::src::net"), "crates::app::src::net");
  EXPECT_EQ(m.index.children_prefix("crates::app::src::net::mod"), "crates::app::src::net");
}

TEST(RustModuleTree, CrateRootsWithoutPackages) {
  RustModel m = rust_model({{"src/lib.rs", ""}, {"src/a.rs", ""}, {"app/main.rs", ""}, {"app/x/y.rs", ""}});
  EXPECT_TRUE(m.index.is_root("src::lib"));
  EXPECT_TRUE(m.index.is_root("lib"));
  EXPECT_EQ(m.index.children_prefix("lib"), "");
  EXPECT_EQ(show(m.index.crate_root(m.graph, "src::a")), "src::lib");
  EXPECT_EQ(show(m.index.crate_root(m.graph, "app::x::y")), "app::main");
  RustModel loose = rust_model({{"tools/gen.rs", ""}, {"tools/mod.rs", ""}});
  EXPECT_EQ(show(loose.index.crate_root(loose.graph, "tools::gen")), "<no root file>");
  EXPECT_EQ(show(loose.graph, loose.index.parent_pos(loose.graph, id_of(nk::MODULE, "tools::gen"))), "module tools::mod");
  EXPECT_EQ(show(loose.graph, loose.index.parent_pos(loose.graph, id_of(nk::MODULE, "tools::mod"))), "top");
  EXPECT_EQ(show(loose.graph, loose.index.child_pos(loose.graph, Pos::top(), "tools")), "module tools::mod");
}

TEST(RustModuleTree, ParentsAndChildren) {
  RustModel m = rust_model(
      {
          {"app/src/lib.rs", "mod util { pub mod deep { fn f() {} } }\n"},
          {"app/src/net/mod.rs", ""},
          {"app/src/net/tcp.rs", ""},
          {"app/src/db.rs", ""},
          {"app/src/db/pg.rs", ""},
          {"app/src/util.rs", ""},
      },
      {crate("app", "app", true)});
  const auto& g = m.graph;
  auto parent = [&](std::string_view q, tarv_core::NodeKindId k = nk::MODULE) {
    return show(g, m.index.parent_pos(g, id_of(k, q)));
  };
  EXPECT_EQ(parent("app::src::lib"), "-");
  EXPECT_EQ(parent("app::src::net::tcp"), "module app::src::net::mod");
  EXPECT_EQ(parent("app::src::net::mod"), "module app::src::lib");
  EXPECT_EQ(parent("app::src::db::pg"), "module app::src::db");
  EXPECT_EQ(parent("app::src::lib::util::deep", nk::PACKAGE), "module app::src::lib::util");
  EXPECT_EQ(parent("app::src::lib::util", nk::PACKAGE), "module app::src::lib");

  Pos lib = Pos::module(id_of(nk::MODULE, "app::src::lib"));
  // The file util.rs wins over the inline module of the same name.
  EXPECT_EQ(show(g, m.index.child_pos(g, lib, "util")), "module app::src::util");
  EXPECT_EQ(show(g, m.index.child_pos(g, lib, "net")), "module app::src::net::mod");
  EXPECT_EQ(show(g, m.index.child_pos(g, lib, "nope")), "-");
  Pos inline_util = Pos::module(id_of(nk::PACKAGE, "app::src::lib::util"));
  EXPECT_EQ(show(g, m.index.child_pos(g, inline_util, "deep")), "module app::src::lib::util::deep");
  EXPECT_EQ(show(g, m.index.child_pos(g, Pos::item(id_of(nk::MODULE, "app::src::db")), "pg")), "-");

  auto f = id_of(nk::FUNCTION, "app::src::lib::util::deep::f");
  EXPECT_EQ(name_of(g, *rust_paths::enclosing(g, f, true)), "app::src::lib::util::deep");
  EXPECT_EQ(name_of(g, *rust_paths::enclosing(g, f, false)), "app::src::lib");
}

TEST(RustModuleTree, ARootIsNotItsOwnChildNorItsCratesNamesake) {
  // benches/bytes.rs keeps its children in benches/, where `bytes` names the
  // root itself, and from a sibling root the crate; a sibling root of any
  // other name is still a child (`mod shared;`), and so is the root's own
  // directory module.
  RustModel m = rust_model({{"src/lib.rs", ""}, {"benches/bytes.rs", ""}, {"benches/shared.rs", ""},
                            {"benches/other.rs", ""}, {"benches/other/mod.rs", ""}},
                           {crate("bytes", "", true, {"benches::bytes", "benches::other", "benches::shared"})});
  const auto& g = m.graph;
  auto child = [&](std::string_view root, std::string_view name) {
    return show(g, m.index.child_pos(g, Pos::module(id_of(nk::MODULE, root)), name));
  };
  EXPECT_EQ(child("benches::bytes", "bytes"), "-");
  EXPECT_EQ(child("benches::shared", "bytes"), "-");
  EXPECT_EQ(child("benches::bytes", "shared"), "module benches::shared");
  EXPECT_EQ(child("benches::other", "other"), "module benches::other::mod");
}

TEST(RustIndexBuild, CrateItemsAndMethodsElsewhere) {
  RustModel m = rust_model(
      {
          {"a/src/lib.rs", "pub struct Foo;\nmod inner { pub fn hidden() {} }\nconst K: u8 = 1;\n"},
          {"a/src/b.rs", "pub fn Foo() {}\nimpl Thing { fn bar(&self) {} }\n"},
          {"a/src/c.rs", "impl Thing { fn bar(&self) {} }\n"},
          {"z/src/lib.rs", "impl Thing { fn bar(&self) {} }\nimpl Solo { fn go(&self) {} }\n"},
      },
      {crate("a", "a", true), crate("z", "z", true)});
  const auto& g = m.graph;
  const auto& items = m.index.crate_items.at("a::src::lib");
  EXPECT_THAT(items.at("Foo"), ElementsAre(id_of(nk::FUNCTION, "a::src::b::Foo"), id_of(nk::STRUCT, "a::src::lib::Foo")));
  EXPECT_FALSE(items.contains("hidden"));
  EXPECT_FALSE(items.contains("K"));
  EXPECT_THAT(m.index.crate_types(g, id_of(nk::MODULE, "a::src::c"), "Foo"),
              ElementsAre(id_of(nk::STRUCT, "a::src::lib::Foo")));
  // Two impls of Thing::bar in crate a: ambiguous there; crate z has its own.
  EXPECT_EQ(m.index.elsewhere("Thing", "bar", 0), std::nullopt);
  EXPECT_EQ(m.index.elsewhere("Thing", "bar", 1), id_of(nk::METHOD, "z::src::lib::Thing::bar"));
  EXPECT_EQ(m.index.elsewhere("Solo", "go", std::nullopt), std::nullopt);
  EXPECT_EQ(m.index.elsewhere("Solo", "go", 1), id_of(nk::METHOD, "z::src::lib::Solo::go"));

  // A module whose crate root cannot be told contributes nothing.
  RustModel u = rust_model({{"t/src/bin/x/y.rs", "pub fn f() {}\n"}},
                           {crate("t", "t", false, {"t::src::bin::a", "t::src::bin::b"})});
  EXPECT_TRUE(u.index.crate_items.empty());
}

TEST(RustPathText, SplitPath) {
  struct Case {
    const char* text;
    const char* want;  // segments joined by "|", "-" for none
  } cases[] = {
      {"Vec::<String>::new", "Vec|new"},
      {"::std::mem::take", "std|mem|take"},
      {"r#type::f", "type|f"},
      {"f::<fn() -> bool>", "f"},
      {"Foo :: bar", "Foo|bar"},
      {"a::<B<C>>::d", "a|d"},
      {"a.b()", "-"},
      {"<T as U>::f", "-"},
      {"", "-"},
      {"::", "-"},
      {"Foo bar", "-"},
      {"a>b", "-"},
      {"a<b", "-"},
      {"crate::ünï::x", "crate|ünï|x"},
  };
  for (const auto& c : cases) {
    auto s = rust_paths::split_path(c.text);
    std::string got = "-";
    if (s) {
      got.clear();
      for (const auto& p : *s) got += (got.empty() ? "" : "|") + p;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(RustPathText, JoinedBy) {
  struct Case {
    const char* text;
    const char* sep;
    bool want;
  } cases[] = {
      {"Foo.bar()", ".", true},    {"Foo :: bar()", "::", true}, {"Foo\n.\tbar", ".", true},
      {"MyFoo.bar()", ".", false}, {"Foo.barx()", ".", false},   {"Foo1.bar", ".", false},
      {"x; Foo.bar", ".", true},   {"Foo::bar", ".", false},     {"Foo.\vbar", ".", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rust_paths::joined_by(c.text, "Foo", c.sep, "bar"), c.want) << c.text;
}

}  // namespace rust_index_test
}  // namespace tarv_graph::testing
