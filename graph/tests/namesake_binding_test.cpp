// Binding that must not settle for a namesake: Python imports of outside
// modules, aliased bases named like their subclass, Ruby's implicit
// receiver, and heritage clauses that name a type beside a value.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/src/build.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace namesake_binding_test {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Q = tarv_code_domain::CallQualifier;

std::vector<FileParse> take(std::vector<FileBuilder*> files) {
  std::vector<FileParse> out;
  for (auto* f : files) out.push_back(f->take());
  return out;
}

// A flask-like package: its own `json`, `uuid`, `Environment` and `redirect`
// beside imports of the standard library, jinja2 and werkzeug that share
// those names.
TEST(PythonImports, OutsideModulesNeverBindToProjectNamesakes) {
  FileBuilder init("flask/__init__.py"), app("flask/app.py"), tpl("flask/templating.py"), help("flask/helpers.py"),
      tjson("flask/types/json.py"), tuuid("flask/types/uuid.py");
  init.module("flask::__init__", "__init__");
  NodeId a = app.module("flask::app", "app");
  NodeId flask_cls = app.child(nk::CLASS, a, "Flask");
  NodeId run = app.child(nk::FUNCTION, a, "run");
  NodeId t = tpl.module("flask::templating", "templating");
  NodeId env = tpl.child(nk::CLASS, t, "Environment");
  NodeId h = help.module("flask::helpers", "helpers");
  NodeId redirect = help.child(nk::FUNCTION, h, "redirect");
  NodeId j = tjson.module("flask::types::json", "json");
  tjson.child(nk::FUNCTION, j, "dumps");
  NodeId u = tuuid.module("flask::types::uuid", "uuid");
  tuuid.child(nk::CLASS, u, "UUID");

  app.import_module("json", std::nullopt, 1);
  app.import_symbol("uuid", "UUID", std::nullopt, 0, 2);
  app.import_symbol("flask.helpers", "redirect", std::nullopt, 0, 3);
  app.call(run, Q{Q::Attribute{"json", "dumps"}}, 5);
  app.call(run, Q{Q::Bare{"UUID"}}, 6);
  app.call(run, Q{Q::Bare{"redirect"}}, 7);
  tpl.import_symbol("jinja2", "Environment", "BaseEnvironment", 0, 1);
  tpl.ref(env, Q{Q::Bare{"BaseEnvironment"}}, ec::INHERITS_FROM, 3);
  help.import_symbol("werkzeug.utils", "redirect", "_wz_redirect", 0, 1);
  help.call(redirect, Q{Q::Bare{"_wz_redirect"}}, 4);
  // The package hands on a name one of its modules declares.
  help.import_symbol("flask", "Flask", std::nullopt, 0, 2);
  help.call(redirect, Q{Q::Bare{"Flask"}}, 5);

  auto g = build::build_python(kRepo, take({&init, &app, &tpl, &help, &tjson, &tuuid}));
  EXPECT_THAT(render(g, ec::IMPORTS),
              UnorderedElementsAre("flask::app -> flask::helpers [symbol]", "flask::helpers -> flask::__init__ [symbol]"));
  EXPECT_THAT(render(g, ec::INHERITS_FROM), IsEmpty());
  EXPECT_THAT(render(g, ec::CALLS), UnorderedElementsAre("flask::app::run -> flask::helpers::redirect [import_binding]",
                                                         "flask::helpers::redirect -> flask::app::Flask [import_binding]"));
  (void)flask_cls;
}

// An absolute path is taken from a source root: the repository root, or a
// directory above the importer that is no package (a service run from its
// own directory); a package's path names its __init__ module.
TEST(PythonImports, AbsolutePathsFromSourceRoots) {
  struct Row {
    std::string name;
    tarv_code_domain::ImportTarget target;
    std::string edge;
  };
  using M = tarv_code_domain::ImportTarget::Module;
  using S = tarv_code_domain::ImportTarget::Symbol;
  const std::vector<Row> rows = {
      {"sibling of a script", S{"utils", "helper", std::nullopt, 0}, "svc::app::main -> svc::app::utils [symbol]"},
      {"package under a source dir", M{"lib.core", std::nullopt}, "svc::app::main -> svc::src::lib::core [module]"},
      {"package itself", M{"lib", std::nullopt}, "svc::app::main -> svc::src::lib::__init__ [module]"},
      {"submodule of a package", S{"lib", "core", std::nullopt, 0}, "svc::app::main -> svc::src::lib::core [submodule]"},
      // lib/inner.py is reached as lib.inner, never as inner.
      {"inside a package is no root", S{"inner", "x", std::nullopt, 0}, "-"},
      {"only a last name in common", M{"other.utils", std::nullopt}, "-"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FileBuilder main("svc/app/main.py"), utils("svc/app/utils.py"), init("svc/src/lib/__init__.py"),
        core("svc/src/lib/core.py"), inner("svc/src/lib/inner.py"), other("elsewhere/pkg/__init__.py");
    main.module("svc::app::main", "main");
    NodeId um = utils.module("svc::app::utils", "utils");
    utils.child(nk::FUNCTION, um, "helper");
    init.module("svc::src::lib::__init__", "__init__");
    core.module("svc::src::lib::core", "core");
    NodeId im = inner.module("svc::src::lib::inner", "inner");
    inner.child(nk::FUNCTION, im, "x");
    NodeId om = other.module("elsewhere::pkg::__init__", "__init__");
    other.child(nk::FUNCTION, om, "utils");
    main.parse().imports.push_back({"svc::app::main", r.target, 3});
    auto g = build::build_python(kRepo, take({&main, &utils, &init, &core, &inner, &other}));
    auto edges = render(g, ec::IMPORTS);
    EXPECT_EQ(edges.empty() ? "-" : edges.front(), r.edge);
  }
}

// Of several directories holding a top-level package so named, the path is
// taken from the one that has it and shares the longest path with the
// importer, the first in path order among equals; the many that lack it
// change nothing.
TEST(PythonImports, TopPackageTakenFromTheNearestDirectoryHoldingIt) {
  struct Row {
    std::string name;
    std::vector<std::string> holders;  // directories whose pkg has core.py
    std::string edge;
  };
  const std::vector<Row> rows = {
      {"nearer of two", {"other::src", "svc::src"}, "svc::app::main -> svc::src::pkg::core [module]"},
      {"equals in path order", {"svc::src", "svc::lib"}, "svc::app::main -> svc::lib::pkg::core [module]"},
      {"only a far one", {"other::src"}, "svc::app::main -> other::src::pkg::core [module]"},
      {"none", {}, "-"},
  };
  const std::vector<std::string> dirs = {"svc::lib", "svc::src", "other::src"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::unique_ptr<FileBuilder>> files;
    auto add = [&](const std::string& qname) {
      std::string path = qname;
      for (size_t at; (at = path.find("::")) != std::string::npos;) path.replace(at, 2, "/");
      files.push_back(std::make_unique<FileBuilder>(path + ".py"));
      std::string last = qname.substr(qname.rfind("::") + 2);
      files.back()->module(qname, last);
      return files.back().get();
    };
    FileBuilder* main = add("svc::app::main");
    main->parse().imports.push_back(
        {"svc::app::main", tarv_code_domain::ImportTarget::Module{"pkg.core", std::nullopt}, 1});
    for (const auto& d : dirs) add(d + "::pkg::__init__");
    for (int i = 0; i < 300; ++i) add("fill" + std::to_string(i) + "::pkg::__init__");
    for (const auto& d : r.holders) add(d + "::pkg::core");
    std::vector<FileBuilder*> all;
    for (auto& f : files) all.push_back(f.get());
    auto g = build::build_python(kRepo, take(all));
    auto edges = render(g, ec::IMPORTS);
    EXPECT_EQ(edges.empty() ? "-" : edges.front(), r.edge);
    EXPECT_LE(edges.size(), 1u);
  }
}

// `import a.b.c` binds the name a to the package a, never to a.b.c: a call
// a.f() reaches the package's own f, and a name only a.b.c declares is not
// reached through a. Under an alias the name is the module itself.
TEST(PythonImports, DottedImportNamesItsTopPackage) {
  struct Row {
    std::string name;
    tarv_code_domain::ImportTarget::Module target;
    std::string imported;
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"package with an __init__", {"app.pkg.core", std::nullopt}, "app::pkg::core",
       {"use::f -> app::__init__::setup [attribute]"}},
      {"namespace package", {"ns.mod", std::nullopt}, "ns::mod", {}},
      {"aliased", {"app.pkg.core", "app"}, "app::pkg::core",
       {"use::f -> app::pkg::core::only_core [attribute]", "use::f -> app::pkg::core::setup [attribute]"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FileBuilder use("use.py"), top("app/__init__.py"), pkg("app/pkg/__init__.py"), core("app/pkg/core.py"),
        nsmod("ns/mod.py");
    NodeId u = use.module("use", "use");
    NodeId f = use.child(nk::FUNCTION, u, "f");
    NodeId t = top.module("app::__init__", "__init__");
    top.child(nk::FUNCTION, t, "setup");
    pkg.module("app::pkg::__init__", "__init__");
    NodeId c = core.module("app::pkg::core", "core");
    core.child(nk::FUNCTION, c, "setup");
    core.child(nk::FUNCTION, c, "only_core");
    NodeId n = nsmod.module("ns::mod", "mod");
    nsmod.child(nk::FUNCTION, n, "setup");
    nsmod.child(nk::FUNCTION, n, "only_core");
    use.import_module(r.target.path, r.target.alias, 1);
    const std::string base = r.target.alias ? *r.target.alias : r.target.path.substr(0, r.target.path.find('.'));
    use.call(f, Q{Q::Attribute{base, "setup"}}, 3);
    use.call(f, Q{Q::Attribute{base, "only_core"}}, 4);
    auto g = build::build_python(kRepo, take({&use, &top, &pkg, &core, &nsmod}));
    EXPECT_THAT(render(g, ec::IMPORTS), ElementsAre("use -> " + r.imported + " [module]"));
    EXPECT_THAT(render(g, ec::CALLS), ::testing::UnorderedElementsAreArray(r.calls));
  }
}

// A package whose __init__.py lies beside its __init__.pyi stub is still the
// package its path names: a .py importer takes the module, a .pyi importer
// the stub, and names the package hands on reach through it. A submodule
// beside its stub is imported from its package as a submodule, and by its
// absolute path as the module of that path.
TEST(PythonImports, PackageBesideItsStub) {
  for (const std::string importer_ext : {"py", "pyi"}) {
    SCOPED_TRACE(importer_ext);
    FileBuilder use("use." + importer_ext), init("lib/__init__.py"), stub("lib/__init__.pyi"), core("lib/core.py");
    NodeId u = use.module("use", "use");
    NodeId f = use.child(nk::FUNCTION, u, "f");
    NodeId i = init.module("lib::__init__.py", "__init__");
    init.child(nk::FUNCTION, i, "setup");
    NodeId s = stub.module("lib::__init__.pyi", "__init__");
    stub.child(nk::FUNCTION, s, "setup");
    NodeId c = core.module("lib::core", "core");
    core.child(nk::CLASS, c, "Engine");
    core.child(nk::FUNCTION, c, "setup");
    init.import_symbol("core", "Engine", std::nullopt, 1, 1);
    init.import_symbol("", "tools", std::nullopt, 1, 2);
    FileBuilder tools("lib/tools.py"), tools_stub("lib/tools.pyi");
    NodeId tm = tools.module("lib::tools.py", "tools");
    tools.child(nk::CLASS, tm, "T");
    NodeId ts = tools_stub.module("lib::tools.pyi", "tools");
    tools_stub.child(nk::CLASS, ts, "T");
    use.import_symbol("lib.tools", "T", std::nullopt, 0, 3);
    use.call(f, Q{Q::Bare{"T"}}, 6);
    use.import_module("lib", std::nullopt, 1);
    use.import_symbol("lib", "Engine", std::nullopt, 0, 2);
    use.call(f, Q{Q::Attribute{"lib", "setup"}}, 4);
    use.call(f, Q{Q::Bare{"Engine"}}, 5);
    auto g = build::build_python(kRepo, take({&use, &init, &stub, &core, &tools, &tools_stub}));
    const std::string own = "lib::__init__." + importer_ext;
    EXPECT_THAT(render(g, ec::IMPORTS),
                UnorderedElementsAre("use -> " + own + " [module]", "use -> " + own + " [symbol]",
                                     "lib::__init__.py -> lib::core [symbol]",
                                     "lib::__init__.py -> lib::tools.py [submodule]",
                                     "use -> lib::tools." + importer_ext + " [same_stem]"));
    EXPECT_THAT(render(g, ec::CALLS), UnorderedElementsAre("use::f -> " + own + "::setup [attribute]",
                                                           "use::f -> lib::core::Engine [import_binding]",
                                                           "use::f -> lib::tools." + importer_ext + "::T [import_binding]"));
  }
}

// Ruby: a plain call in a method of a class is a call on self.
TEST(RubyCalls, ImplicitReceiverBindsToTheClassAndItsAncestors) {
  FileBuilder base("lib/base.rb"), cart("lib/cart.rb");
  NodeId bm = base.module("lib::base", "base");
  NodeId b = base.child(nk::CLASS, bm, "Base");
  NodeId tax = base.child(nk::METHOD, b, "tax");
  NodeId cm = cart.module("lib::cart", "cart");
  NodeId c = cart.child(nk::CLASS, cm, "Cart");
  NodeId total = cart.child(nk::METHOD, c, "total");
  NodeId subtotal = cart.child(nk::METHOD, c, "subtotal");
  NodeId helpers = cart.child(nk::PACKAGE, cm, "Helpers");
  NodeId fmt = cart.child(nk::METHOD, helpers, "fmt");
  NodeId show = cart.child(nk::METHOD, helpers, "show");
  cart.call(total, Q{Q::Bare{"subtotal"}}, 2);
  cart.call(total, Q{Q::Bare{"tax"}}, 3);
  cart.call(total, Q{Q::Bare{"puts"}}, 4);
  cart.call(c, Q{Q::Bare{"subtotal"}}, 1);  // the class body runs on the class, not an instance
  cart.call(show, Q{Q::Bare{"fmt"}}, 8);  // a module's own method, as before
  // The base is declared in another file and bound by name.
  cart.ref(c, Q{Q::Bare{"Base"}}, ec::INHERITS_FROM, 0);
  auto g = build::build_ruby(kRepo, take({&base, &cart}));
  EXPECT_THAT(render(g, ec::CALLS),
              UnorderedElementsAre("lib::cart::Cart::total -> lib::cart::Cart::subtotal [self_method]",
                                   "lib::cart::Helpers::show -> lib::cart::Helpers::fmt [package_symbol]",
                                   "lib::cart::Cart::total -> lib::base::Base::tax [inherited_method]"));
  std::vector<std::string> left;
  for (const auto s : g.unresolved_calls) left.push_back(debug_text(s.site().qualifier));
  EXPECT_THAT(left, UnorderedElementsAre("Bare(\"puts\")", "Bare(\"subtotal\")"));
  (void)tax;
  (void)subtotal;
  (void)fmt;
}

// Ruby: a superclass or mixin is the constant Ruby's lookup finds, from the
// innermost enclosing scope outwards; calls on self reach the nearest
// ancestor declaring the name, included modules before the superclass.
TEST(RubyCalls, HeritageBindsTheLookedUpConstantAndItsAncestorsInOrder) {
  FileBuilder lib("lib/shop.rb"), app("lib/app.rb");
  auto code = [](std::string text) {
    return std::vector<tarv_core::Cell>{{ct::CODE, tarv_core::CellPayload::text(std::move(text))}};
  };
  NodeId lm = lib.module("lib::shop", "shop");
  NodeId shop = lib.child(nk::PACKAGE, lm, "Shop");
  NodeId base = lib.child(nk::CLASS, shop, "Base");
  NodeId save = lib.node(nk::METHOD, "lib::shop::Shop::Base::save", "save", base, code("def save; end"));
  NodeId build = lib.node(nk::METHOD, "lib::shop::Shop::Base::build", "build", base, code("def self.build; end"));
  NodeId helpers = lib.child(nk::PACKAGE, shop, "Helpers");
  NodeId hsave = lib.node(nk::METHOD, "lib::shop::Shop::Helpers::save", "save", helpers, code("def save; end"));
  NodeId fmt = lib.node(nk::METHOD, "lib::shop::Shop::Helpers::fmt", "fmt", helpers, code("def fmt; end"));
  // A top-level namesake that the lookup inside Shop passes over.
  NodeId top_base = lib.child(nk::CLASS, lm, "Base");
  NodeId am = app.module("lib::app", "app");
  NodeId app_shop = app.child(nk::PACKAGE, am, "Shop");
  NodeId cart = app.child(nk::CLASS, app_shop, "Cart");
  NodeId total = app.node(nk::METHOD, "lib::app::Shop::Cart::total", "total", cart, code("def total; end"));
  NodeId make = app.node(nk::METHOD, "lib::app::Shop::Cart::make", "make", cart, code("def self.make; end"));
  NodeId ext = app.child(nk::CLASS, am, "Ext");
  NodeId go = app.node(nk::METHOD, "lib::app::Ext::go", "go", ext, code("def go; end"));
  app.ref(cart, Q{Q::Bare{"Base"}}, ec::INHERITS_FROM, 2);
  app.ref(cart, Q{Q::Bare{"Helpers"}}, ec::INHERITS_FROM, 3);
  app.ref(ext, Q{Q::Bare{"Rack::Request"}}, ec::INHERITS_FROM, 9);  // outside the repository
  app.call(total, Q{Q::Bare{"save"}}, 4);      // the mixin's, not the superclass's
  app.call(total, Q{Q::SelfMethod{"fmt"}}, 5);
  app.call(total, Q{Q::Bare{"build"}}, 6);     // a class method is no instance's
  app.call(make, Q{Q::Bare{"build"}}, 7);
  app.call(make, Q{Q::Bare{"fmt"}}, 8);        // an included module gives the class no class methods
  app.call(go, Q{Q::Bare{"params"}}, 10);
  // Calls on a local and an instance variable holding a Cart.
  app.nav().record_local_type(go, "c", "Cart");
  app.nav().record_field_type(ext, "@cart", "Cart");
  app.call(go, Q{Q::Attribute{"c", "save"}}, 11);
  app.call(go, Q{Q::ComplexReceiver{"@cart", "fmt"}}, 12);
  app.call(go, Q{Q::Attribute{"c", "build"}}, 13);  // a class method is no instance's
  auto g = build::build_ruby(kRepo, take({&lib, &app}));
  EXPECT_THAT(render(g, ec::INHERITS_FROM),
              UnorderedElementsAre("lib::app::Shop::Cart -> lib::shop::Shop::Base [qualified_type]",
                                   "lib::app::Shop::Cart -> lib::shop::Shop::Helpers [qualified_type]"));
  EXPECT_THAT(render(g, ec::CALLS),
              UnorderedElementsAre("lib::app::Shop::Cart::total -> lib::shop::Shop::Helpers::save [inherited_method]",
                                   "lib::app::Shop::Cart::total -> lib::shop::Shop::Helpers::fmt [inherited_method]",
                                   "lib::app::Shop::Cart::make -> lib::shop::Shop::Base::build [inherited_method]",
                                   "lib::app::Ext::go -> lib::shop::Shop::Helpers::save [inherited_method]",
                                   "lib::app::Ext::go -> lib::shop::Shop::Helpers::fmt [inherited_method]"));
  std::vector<std::string> left;
  for (const auto& r : g.unresolved_refs) left.push_back(debug_text(r.qualifier));
  EXPECT_THAT(left, ElementsAre("Bare(\"Rack::Request\")"));
  (void)save, (void)build, (void)hsave, (void)fmt, (void)top_base;
}

// TypeScript: `extends Cart` where the imported module declares both an
// interface and a const named Cart reaches the interface.
TEST(TypeScriptHeritage, ExtendsBindsTheTypeBesideAValue) {
  FileBuilder cart("src/cart.ts"), app("src/app.ts");
  NodeId cm = cart.module("src::cart", "cart");
  NodeId iface = cart.child(nk::INTERFACE, cm, "Cart");
  cart.node(nk::ATTRIBUTE, "src::cart::Cart#value", "Cart", cm);
  NodeId am = app.module("src::app", "app");
  NodeId product = app.child(nk::INTERFACE, am, "IProductCart");
  app.import_symbol("./cart", "Cart", std::nullopt, 0, 0);
  app.ref(product, Q{Q::Bare{"Cart"}}, ec::INHERITS_FROM, 2);
  auto resolve = [](std::string_view, std::string_view spec) -> std::optional<std::string> {
    if (spec == "./cart") return "src::cart";
    return std::nullopt;
  };
  auto g = build::build_ts_like(kRepo, take({&cart, &app}), resolve, false);
  EXPECT_THAT(render(g, ec::INHERITS_FROM), ElementsAre("src::app::IProductCart -> src::cart::Cart [import_binding]"));
  ASSERT_EQ(edges_of(g, ec::INHERITS_FROM).size(), 1u);
  EXPECT_EQ(edges_of(g, ec::INHERITS_FROM)[0]->to, iface);
}

}  // namespace namesake_binding_test
}  // namespace tarv_graph::testing
