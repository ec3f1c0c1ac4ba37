// Reference binding: the strategy per qualifier and category, the evidence
// site, and the summary lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build.h"
#include "graph/src/refs.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace refs_test {

using Q = tarv_code_domain::CallQualifier;

// lib/Base.ts: class Base; lib/color.ts: enum Color { RED, GREEN, GREEN(dup) }, interface Shape
// pkg (PACKAGE) { util }; app/main.ts: class UserController { show }, interface Ext
// two/a.ts and two/b.ts: classes Api with method list; unique class Solo with method ping
struct RefFixture {
  types::RepoGraph g;
  NodeId main, ext, ctrl, base_mod;
  RefFixture() {
    FileBuilder base("lib/Base.ts"), color("lib/color.ts"), pkgf("pkg/index.go"), app("app/main.ts"), a("two/a.ts"),
        b("two/b.ts");
    base_mod = base.module("lib::Base", "Base");
    base.child(nk::CLASS, base_mod, "Base");
    NodeId cm = color.module("lib::color", "color");
    NodeId col = color.child(nk::ENUM, cm, "Color");
    color.child(nk::ATTRIBUTE, col, "RED");
    NodeId g1 = color.child(nk::ATTRIBUTE, col, "GREEN");
    color.nav().children[col].push_back(id_of(nk::ATTRIBUTE, "lib::color::Color::GREEN2"));
    color.nav().record(id_of(nk::ATTRIBUTE, "lib::color::Color::GREEN2"), "GREEN", "lib::color::Color::GREEN2",
                       nk::ATTRIBUTE, std::nullopt);
    color.nav().children[col].push_back(g1);  // listed twice: still one child
    color.child(nk::INTERFACE, cm, "Shape");
    NodeId pm = pkgf.module("pkg::index", "index");
    NodeId pkg = pkgf.node(nk::PACKAGE, "pkg", "pkg", pm);
    pkgf.node(nk::FUNCTION, "pkg::util", "util", pkg);
    main = app.module("app::main", "main");
    ctrl = app.child(nk::CLASS, main, "UserController");
    app.child(nk::METHOD, ctrl, "show");
    ext = app.child(nk::INTERFACE, main, "Ext");
    NodeId am = a.module("two::a", "a");
    NodeId api1 = a.child(nk::CLASS, am, "Api");
    a.child(nk::METHOD, api1, "list");
    NodeId solo = a.child(nk::CLASS, am, "Solo");
    a.child(nk::METHOD, solo, "ping");
    NodeId en = a.child(nk::ENUM, am, "Mode");
    a.child(nk::METHOD, en, "ping");  // enums never answer handler lookups
    NodeId bm = b.module("two::b", "b");
    NodeId api2 = b.child(nk::CLASS, bm, "Api");
    b.child(nk::METHOD, api2, "list");
    std::vector<FileParse> parses;
    for (auto* f : {&base, &color, &pkgf, &app, &a, &b}) parses.push_back(f->take());
    g = build::merge_parses(kRepo, std::move(parses)).graph;
    build::build_symbol_table(g);
    auto& bind = g.symbols.import_bindings[main];
    bind["Base"] = base_mod;    // an import of Base's module file
    bind["Gone"] = id_of(nk::MODULE, "lib::color");  // a module without that member
    bind["Color"] = col;
    bind["pkg"] = pkg;
  }
};

TEST(Refs, StrategyTable) {
  struct Row {
    std::string name;
    bool from_ext;  // refer from the interface Ext instead of the class
    Q q;
    tarv_core::EdgeCategoryId cat;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"heritage through the module file", false, Q::Bare{"Base"}, ec::INHERITS_FROM, "lib::Base::Base [import_binding]"},
      {"module without the member is not retried", false, Q::Bare{"Gone"}, ec::INHERITS_FROM, "unbound"},
      {"non-heritage keeps the module", false, Q::Bare{"Base"}, ec::USES, "lib::Base [import_binding]"},
      {"own module member", false, Q::Bare{"Ext"}, ec::IMPLEMENTS, "app::main::Ext [module_symbol]"},
      {"unique declaration for heritage", false, Q::Bare{"Solo"}, ec::INHERITS_FROM, "two::a::Solo [global_unique]"},
      {"two declarations", false, Q::Bare{"Api"}, ec::INJECTS, "unbound"},
      {"uses never goes global", false, Q::Bare{"Solo"}, ec::USES, "unbound"},
      {"enum member", false, Q::Attribute{"Color", "RED"}, ec::USES, "lib::color::Color::RED [enum_member]"},
      {"enum member twice", false, Q::Attribute{"Color", "GREEN"}, ec::USES, "unbound"},
      {"package member", false, Q::Attribute{"pkg", "util"}, ec::USES, "pkg::util [attribute]"},
      {"handler on an own type", false, Q::Attribute{"UserController", "show"}, ec::HANDLED_BY,
       "app::main::UserController::show [type_method]"},
      {"handler by the one type with it", false, Q::Attribute{"X", "ping"}, ec::HANDLED_BY,
       "two::a::Solo::ping [global_unique_method]"},
      {"handler on two types", false, Q::Attribute{"X", "list"}, ec::HANDLED_BY, "unbound"},
      {"interface extends bound", true, Q::Bare{"Base"}, ec::INHERITS_FROM, "lib::Base::Base [import_binding]"},
      // A name that comes back to the declaring type is never its base.
      {"interface extends itself", true, Q::Bare{"Ext"}, ec::INHERITS_FROM, "unbound"},
      {"interface extends unbound", true, Q::Bare{"Nope"}, ec::INHERITS_FROM, "unbound"},
      {"self reference", false, Q::SelfMethod{"show"}, ec::USES, "unbound"},
  };
  RefFixture f;
  calls::EvidenceTally tally;
  std::vector<tarv_code_domain::UnresolvedRef> refs;
  for (const auto& r : rows) refs.push_back({r.from_ext ? f.ext : f.ctrl, f.main, r.q, r.cat, 5});
  ::testing::internal::CaptureStderr();
  calls::resolve_refs(f.g, refs, tally);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Binder edges (the ones with evidence) come out in reference order.
  size_t edge = 0, unbound = 0;
  std::vector<const tarv_core::Edge*> made;
  for (const auto& e : f.g.edges)
    if (tarv_code_domain::evidence::Evidence::of(e)) made.push_back(&e);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.want == "unbound") {
      ++unbound;
      continue;
    }
    ASSERT_LT(edge, made.size());
    EXPECT_EQ(name_of(f.g, made[edge]->to) + " [" + rule_of(*made[edge]) + "]", r.want);
    EXPECT_EQ(made[edge]->category, r.cat);
    ++edge;
  }
  EXPECT_EQ(edge, made.size());
  EXPECT_EQ(f.g.unresolved_refs.size(), unbound);
  auto ev = tarv_code_domain::evidence::Evidence::of(*made[0]);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"graph:refs","rule":"import_binding","file":"app/main.ts","line":5,"basis":"site"})");
  EXPECT_EQ(err,
            "[resolve] package-base attribute calls bound: 1\n"
            "[resolve] enum member uses bound: 1 ext=ts\n"
            "[heritage] interface-extends bound=1 unresolved=2 ext=ts\n");
  EXPECT_EQ(tally.refs[6], 1u);
  EXPECT_EQ(tally.refs[7], 1u);
}

TEST(Refs, OnlyNavigationReferencesPrintNoResolveLines) {
  RefFixture f;
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_refs(f.g, {{f.ctrl, f.main, Q::Bare{"/x"}, ec::NAVIGATES_TO, 1}}, tally);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[nav] links=1 resolved=0 (exact=0 param=0 scoped=0 suffix=0) dead=0 catchall=0 server=0 no_router=1 "
            "href_unmatched=0 orphan=0 lifted=0\n");
  EXPECT_TRUE(f.g.unresolved_refs.empty());
}

// A handler written Type.method is a method of the type it names: never a
// namesake in an unrelated type, and found where that type lives in another
// file beside a namesake.
// handlers/Todo.cs: class TodoHandlers { Create }; shop/Orders.cs: class
// OrdersController { Create, Ship }; web/base.ts: class Scaffold { serve },
// class Blueprint (declares no serve); lib (PACKAGE) { helper };
// app/views.py (no index); app/Program.cs, app/routes.ts and app/urls.py,
// which imports views, refer.
TEST(Refs, HandlerQualifierNamesItsType) {
  FileBuilder todo("handlers/Todo.cs"), orders("shop/Orders.cs"), base("web/base.ts"), lib("lib/lib.go"),
      prog("app/Program.cs"), routes("app/routes.ts"), views("app/views.py"), urls("app/urls.py");
  NodeId tm = todo.module("handlers::Todo", "Todo");
  todo.child(nk::METHOD, todo.child(nk::CLASS, tm, "TodoHandlers"), "Create");
  NodeId om = orders.module("shop::Orders", "Orders");
  NodeId oc = orders.child(nk::CLASS, om, "OrdersController");
  orders.child(nk::METHOD, oc, "Create");
  orders.child(nk::METHOD, oc, "Ship");
  NodeId bm = base.module("web::base", "base");
  base.child(nk::METHOD, base.child(nk::CLASS, bm, "Scaffold"), "serve");
  base.child(nk::CLASS, bm, "Blueprint");
  NodeId lm = lib.module("lib::lib", "lib");
  NodeId pkg = lib.node(nk::PACKAGE, "libpkg", "libpkg", lm);
  lib.node(nk::FUNCTION, "libpkg::helper", "helper", pkg);
  NodeId pm = prog.module("app::Program", "Program");
  NodeId rm = routes.module("app::routes", "routes");
  NodeId vm = views.module("app::views", "views");
  views.child(nk::FUNCTION, vm, "about");
  NodeId um = urls.module("app::urls", "urls");
  prog.nav().record_field_type(pm, "Shipping", "OrdersController");  // a property holding one
  std::vector<FileParse> parses;
  for (auto* f : {&todo, &orders, &base, &lib, &prog, &routes, &views, &urls}) parses.push_back(f->take());
  types::RepoGraph g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  g.symbols.import_bindings[um]["views"] = vm;
  g.symbols.import_bindings[rm]["views"] = vm;
  calls::NearScope near;
  near.outside_names[rm].insert("ext");

  struct Row {
    std::string name;
    NodeId module;
    Q q;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"the named type in another file", pm, Q::Attribute{"TodoHandlers", "Create"},
       "handlers::Todo::TodoHandlers::Create [type_method]"},
      {"a named type the tree lacks", pm, Q::Attribute{"TodoApi", "Ship"}, "unbound"},
      {"a variable in C#", pm, Q::Attribute{"orders", "Ship"}, "shop::Orders::OrdersController::Ship [global_unique_method]"},
      {"a C# property", pm, Q::Attribute{"Shipping", "Ship"},
       "shop::Orders::OrdersController::Ship [global_unique_method]"},
      {"a capital in TypeScript may be a value", rm, Q::Attribute{"Orders2", "Ship"},
       "shop::Orders::OrdersController::Ship [global_unique_method]"},
      {"the named type may inherit it", rm, Q::Attribute{"Blueprint", "serve"},
       "web::base::Scaffold::serve [global_unique_method]"},
      {"the unique one is the named type's", rm, Q::Attribute{"OrdersController", "Ship"},
       "shop::Orders::OrdersController::Ship [global_unique_method]"},
      {"a package's function", rm, Q::Attribute{"libpkg", "Ship"}, "unbound"},
      {"imported from outside", rm, Q::Attribute{"ext", "Ship"}, "unbound"},
      {"an imported Python module's function", um, Q::Attribute{"views", "Ship"}, "unbound"},
      // A TypeScript import of a module may stand for the value it exports.
      {"an imported TypeScript module", rm, Q::Attribute{"views", "Ship"},
       "shop::Orders::OrdersController::Ship [global_unique_method]"},
  };
  std::vector<tarv_code_domain::UnresolvedRef> refs;
  for (const auto& r : rows) refs.push_back({r.module, r.module, r.q, ec::HANDLED_BY, 3});
  calls::EvidenceTally tally;
  ::testing::internal::CaptureStderr();
  calls::resolve_refs(g, refs, tally, &near);
  ::testing::internal::GetCapturedStderr();
  std::vector<const tarv_core::Edge*> made;
  for (const auto& e : g.edges)
    if (tarv_code_domain::evidence::Evidence::of(e)) made.push_back(&e);
  size_t edge = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.want == "unbound") continue;
    ASSERT_LT(edge, made.size());
    EXPECT_EQ(name_of(g, made[edge]->to) + " [" + rule_of(*made[edge]) + "]", r.want);
    ++edge;
  }
  EXPECT_EQ(edge, made.size());
  EXPECT_EQ(g.unresolved_refs.size(), 4u);
}

}  // namespace refs_test
}  // namespace tarv_graph::testing
