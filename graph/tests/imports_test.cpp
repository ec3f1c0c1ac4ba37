// Import binders: the specifier helpers, the same-stem picker, and the
// strategy order of each binder.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "graph/src/build.h"
#include "graph/src/imports.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace imports_test {

using ::testing::ElementsAre;
using imports::StemPick;
using Q = tarv_code_domain::CallQualifier;

std::vector<FileParse> take(std::vector<FileBuilder*> files) {
  std::vector<FileParse> out;
  for (auto* f : files) out.push_back(f->take());
  return out;
}

types::RepoGraph built(std::vector<FileBuilder*> files) {
  std::vector<FileParse> parses;
  for (auto* f : files) parses.push_back(f->take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  return g;
}

// Resolves "./x" against the importer's directory, keeping any extension.
std::optional<std::string> rel(std::string_view importer, std::string_view spec) {
  std::string dir(importer.substr(0, importer.rfind("::") == std::string_view::npos ? 0 : importer.rfind("::")));
  if (!spec.starts_with("./")) return std::nullopt;
  std::string rest(spec.substr(2));
  size_t dot = rest.rfind('.');
  if (dot != std::string::npos) rest.resize(dot);
  return dir.empty() ? rest : dir + "::" + rest;
}

TEST(Imports, SpecExt) {
  struct Row {
    std::string spec;
    std::optional<std::string> want;
  };
  for (const Row& r : std::vector<Row>{{"  './lib/b.js' ", "js"},
                                       {"./dir/", std::nullopt},
                                       {"./a.b/c", std::nullopt},
                                       {"./x.", std::nullopt},
                                       {"./.env", "env"},
                                       {R"(src\f.TS)", "TS"},
                                       {"\"react\"", std::nullopt}}) {
    EXPECT_EQ(imports::spec_ext(r.spec), r.want) << r.spec;
  }
}

TEST(Imports, TypeScriptBinderBindsModulesSymbolsAndDefaults) {
  FileBuilder app("src/app.ts"), util("src/util.ts"), btn_ts("src/button.ts"), btn_tsx("src/button.tsx");
  app.module("src::app.ts", "app");
  NodeId u = util.module("src::util.ts", "util");
  NodeId helper = util.child(nk::FUNCTION, u, "helper");
  NodeId b1 = btn_ts.module("src::button.ts", "button");
  NodeId b2 = btn_tsx.module("src::button.tsx", "button");
  app.import_symbol("./util", "helper", std::nullopt, 0, 1);
  app.import_symbol("./util", "missing", std::nullopt, 0, 2);  // edge, no binding
  app.import_symbol("./util", "default", "U", 0, 3);           // binds the module
  app.import_module("./util", "ns", 4);
  app.import_module("./util", std::nullopt, 5);  // edge only
  app.import_module("./button", "B", 6);         // same stem: importer .ts picks .ts
  app.import_module("./button.tsx", "T", 7);     // the written extension decides
  app.import_module("./nothing", "N", 8);        // unresolved: skipped
  app.import_module("lodash", "L", 9);           // the resolver refuses it
  auto stmts = app.parse().imports;
  auto g = built({&app, &util, &btn_ts, &btn_tsx});
  auto picker = imports::same_stem_table(g);
  imports::resolve_imports_ts(g, stmts, rel, picker);
  EXPECT_THAT(render(g, ec::IMPORTS),
              ElementsAre("src::app.ts -> src::util.ts [symbol]", "src::app.ts -> src::util.ts [symbol]",
                          "src::app.ts -> src::util.ts [symbol]", "src::app.ts -> src::util.ts [module]",
                          "src::app.ts -> src::util.ts [module]", "src::app.ts -> src::button.ts [same_stem]",
                          "src::app.ts -> src::button.tsx [same_stem]"));
  auto ev = tarv_code_domain::evidence::Evidence::of(g.edges[0]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->to_json(), R"({"emitter":"graph:imports","rule":"symbol","line":1,"basis":"site"})");
  const auto& b = g.symbols.import_bindings.at(id_of(nk::MODULE, "src::app.ts"));
  EXPECT_EQ(b.at("helper"), helper);
  EXPECT_FALSE(b.contains("missing"));
  EXPECT_EQ(b.at("U"), u);
  EXPECT_EQ(b.at("ns"), u);
  EXPECT_EQ(b.at("B"), b1);
  EXPECT_EQ(b.at("T"), b2);
  EXPECT_FALSE(b.contains("N"));
  EXPECT_EQ(picker.importer, 1u);
  EXPECT_EQ(picker.explicit_, 1u);
  EXPECT_EQ(picker.marker(), "[imports] same-stem picks: explicit=1 importer=1 unresolved=0 (stems=1 exts=ts,tsx)");
}

// The names of an import the resolver cannot place are recorded as coming
// from outside the repository only when its specifier names a package or a
// Node built-in that the repository does not hold.
TEST(Imports, TypeScriptBinderRecordsNamesImportedFromPackages) {
  struct Row {
    std::string spec, name;
    std::optional<std::string> alias;
    bool module = false;  // a namespace import
    bool outside;
  };
  const std::vector<Row> rows = {
      {"react", "default", "React", false, true},
      {"react", "Component", std::nullopt, false, true},
      {"node:stream", "Transform", "Tr", false, true},
      {"@nestjs/common", "Injectable", std::nullopt, false, true},
      {"rxjs/operators", "map", std::nullopt, false, true},
      {"./nothing", "Rel", std::nullopt, false, false},
      {"@/lib/misc", "At", std::nullopt, false, false},
      {"~/lib/misc", "Tilde", std::nullopt, false, false},
      {"#internal", "Hash", std::nullopt, false, false},
      // A workspace package, by its directory or its declared name.
      {"kit/button", "Kit", std::nullopt, false, false},
      {"@acme/ui", "Ui", std::nullopt, false, false},
      // A bundler alias shaped like a scope.
      {"@lib/misc", "Transform", "Scoped", false, false},
      {"@angular/core", "Component", std::nullopt, false, true},
      // A path the repository holds: the named declaration, or for a whole
      // module a file where a base URL points.
      {"lib/misc", "Transform", "Held", false, false},
      {"lib/misc", "Other", std::nullopt, false, true},
      {"stream", "Transform", "NotThere", false, true},
      {"components", "default", "Components", false, false},
      {"stream", "", "streamNs", true, false},
      {"misc", "", "miscNs", true, true},
  };
  FileBuilder app("src/app.ts"), misc("src/lib/misc.ts"), stream("src/stream.ts"), comps("src/components/index.ts");
  app.module("src::app", "app");
  NodeId m = misc.module("src::lib::misc", "misc");
  misc.child(nk::CLASS, m, "Transform");
  stream.module("src::stream", "stream");
  comps.module("src::components::index", "index");
  for (const Row& r : rows) {
    if (r.module) app.import_module(r.spec, r.alias);
    else app.import_symbol(r.spec, r.name, r.alias, 0);
  }
  auto stmts = app.parse().imports;
  auto g = built({&app, &misc, &stream, &comps});
  auto picker = imports::same_stem_table(g);
  auto none = [](std::string_view, std::string_view) -> std::optional<std::string> { return std::nullopt; };
  imports::OutsideNames outside;
  const std::vector<std::string> dirs = {"", "packages/kit"}, names = {"@acme/ui"};
  imports::resolve_imports_ts(g, stmts, none, picker, &outside, {dirs, names});
  const auto& recorded = outside[id_of(nk::MODULE, "src::app")];
  for (const Row& r : rows) {
    const std::string local = r.alias ? *r.alias : r.name;
    EXPECT_EQ(recorded.contains(local), r.outside) << r.spec << " " << local;
  }
}

// A name imported from a module that does not declare it but hands it on,
// re-exporting the module that declares it or importing and exporting the
// name itself, binds to that declaration, along chains of such modules. A
// name two re-exported modules declare stays unbound, and a module
// importing a name binds it only where its own import did not already.
TEST(Imports, TypeScriptBinderFollowsNamesModulesHandOn) {
  FileBuilder util("src/util.ts"), more("src/more.ts"), other("src/other.ts"), barrel("src/barrel.ts"),
      reexp("src/reexp.ts"), chain("src/chain.ts"), amb("src/amb.ts"), loop("src/loop.ts"), app("src/app.ts");
  NodeId um = util.module("src::util", "util");
  NodeId helper = util.child(nk::FUNCTION, um, "helper");
  NodeId base = util.child(nk::CLASS, um, "Base");
  NodeId mm = more.module("src::more", "more");
  NodeId extra = more.child(nk::FUNCTION, mm, "extra");
  NodeId om = other.module("src::other", "other");
  other.child(nk::FUNCTION, om, "helper");
  barrel.module("src::barrel", "barrel");
  barrel.import_module("./util");  // export { helper, Base } from './util'
  barrel.import_module("./more");  // export * from './more'
  reexp.module("src::reexp", "reexp");
  reexp.import_symbol("./barrel", "helper", "run");  // import { helper as run }, export { run }
  chain.module("src::chain", "chain");
  chain.import_module("./reexp");
  chain.import_module("./barrel");
  amb.module("src::amb", "amb");
  amb.import_module("./util");
  amb.import_module("./other");
  loop.module("src::loop", "loop");
  loop.import_module("./loop2");
  FileBuilder loop2("src/loop2.ts");
  loop2.module("src::loop2", "loop2");
  loop2.import_module("./loop");
  NodeId am = app.module("src::app", "app");
  NodeId main = app.child(nk::FUNCTION, am, "main");
  struct Row {
    std::string spec, name, local;
    std::optional<NodeId> bound;
  };
  const std::vector<Row> rows = {
      {"./barrel", "helper", "helper", helper}, {"./barrel", "Base", "B", base},
      {"./barrel", "extra", "extra", extra},    {"./reexp", "run", "run", helper},
      {"./chain", "run", "run2", helper},       {"./chain", "extra", "extra2", extra},
      {"./amb", "helper", "h3", std::nullopt},  {"./barrel", "missing", "missing", std::nullopt},
      {"./loop", "x", "x", std::nullopt},       {"./chain", "Base", "Base", base},
  };
  for (const Row& r : rows) app.import_symbol(r.spec, r.name, r.local == r.name ? std::nullopt : std::optional(r.local));
  app.call(main, Q{Q::Bare{"run"}}, 7);
  app.call(main, Q{Q::Bare{"h3"}}, 8);
  app.ref(main, Q{Q::Bare{"B"}}, ec::USES, 9);
  auto resolve = [](std::string_view importer, std::string_view spec) { return rel(importer, spec); };
  auto g = build::build_ts_like(kRepo, take({&util, &more, &other, &barrel, &reexp, &chain, &amb, &loop, &loop2, &app}),
                                resolve, true);
  const types::NameMap none;
  auto found = g.symbols.import_bindings.find(am);
  const types::NameMap& b = found == g.symbols.import_bindings.end() ? none : found->second;
  for (const Row& r : rows) {
    if (r.bound) EXPECT_EQ(b.contains(r.local) ? b.at(r.local) : NodeId{}, *r.bound) << r.local;
    else EXPECT_FALSE(b.contains(r.local)) << r.local;
  }
  EXPECT_THAT(render(g, ec::CALLS), ElementsAre("src::app::main -> src::util::helper [import_binding]"));
  EXPECT_THAT(render(g, ec::USES), ElementsAre("src::app::main -> src::util::Base [import_binding]"));
}

// A barrel of many `export *` hands on what a short one does: a name one
// module declares, a name a nested barrel hands on, a name a module
// re-exports by name (bound at once, or only once what it names is); a
// name two modules declare, or none, stays unbound.
TEST(Imports, TypeScriptLongBarrelHandsOnAsAShortOne) {
  for (const int padding : {0, 40}) {
    std::vector<std::unique_ptr<FileBuilder>> files;
    auto file = [&](std::string path, std::string qname) -> std::pair<FileBuilder*, NodeId> {
      auto& f = files.emplace_back(std::make_unique<FileBuilder>(std::move(path)));
      const std::string name = qname.substr(qname.rfind(':') + 1);
      return {f.get(), f->module(qname, name)};
    };
    auto [util, um] = file("src/util.ts", "src::util");
    const NodeId helper = util->child(nk::FUNCTION, um, "helper");
    auto [other, om] = file("src/other.ts", "src::other");
    other->child(nk::FUNCTION, om, "helper");
    auto [deep, dm] = file("src/deep.ts", "src::deep");
    const NodeId deep_fn = deep->child(nk::FUNCTION, dm, "deepFn");
    auto [sub, sm] = file("src/sub.ts", "src::sub");
    sub->import_module("./deep");  // export * from './deep'
    // The importer comes before the module that re-exports: its imports are
    // bound first, while that module's are still pending.
    auto [app, am] = file("src/app.ts", "src::app");
    auto [named, nm] = file("src/named.ts", "src::named");
    named->import_symbol("./util", "helper", "run");     // export { helper as run } from './util'
    named->import_symbol("./sub", "deepFn", "viaSub");  // handed on by ./sub, bound late
    auto [barrel, bm] = file("src/barrel.ts", "src::barrel");
    std::optional<NodeId> pad7;
    for (int i = 0; i < padding; ++i) {
      auto [pad, pm] = file("src/pad" + std::to_string(i) + ".ts", "src::pad" + std::to_string(i));
      const NodeId fn = pad->child(nk::FUNCTION, pm, "p" + std::to_string(i));
      if (i == 7) pad7 = fn;
      if (i == padding / 2)
        for (const char* spec : {"./util", "./other", "./sub", "./named"}) barrel->import_module(spec);
      barrel->import_module("./pad" + std::to_string(i));
    }
    if (padding == 0)
      for (const char* spec : {"./util", "./other", "./sub", "./named"}) barrel->import_module(spec);
    struct Row {
      std::string name;
      std::optional<NodeId> bound;
    };
    const std::vector<Row> rows = {
        {"helper", std::nullopt}, {"deepFn", deep_fn}, {"run", helper},
        {"viaSub", deep_fn},      {"missing", std::nullopt}, {"p7", pad7}};
    for (const Row& r : rows) app->import_symbol("./barrel", r.name, std::nullopt);
    std::vector<FileBuilder*> raw;
    for (auto& f : files) raw.push_back(f.get());
    auto resolve = [](std::string_view importer, std::string_view spec) { return rel(importer, spec); };
    auto g = build::build_ts_like(kRepo, take(raw), resolve, true);
    const types::NameMap none;
    auto found = g.symbols.import_bindings.find(am);
    const types::NameMap& b = found == g.symbols.import_bindings.end() ? none : found->second;
    for (const Row& r : rows) {
      if (r.bound) EXPECT_EQ(b.contains(r.name) ? b.at(r.name) : NodeId{}, *r.bound) << r.name << " padding=" << padding;
      else EXPECT_FALSE(b.contains(r.name)) << r.name << " padding=" << padding;
    }
  }
}

// A module imported under a namespace name reaches, as `ns.name`, what a
// named import of the name from it would: the name its barrel re-exports
// whole or by name, or imports itself, along chains of barrels; a name two
// re-exported modules declare, or none does, stays unbound, and the
// module's own member comes first.
TEST(Imports, TypeScriptNamespaceImportFollowsNamesModulesHandOn) {
  FileBuilder users("src/users.ts"), posts("src/posts.ts"), dup("src/dup.ts"), api("src/api.ts"),
      named("src/named.ts"), outer("src/outer.ts"), app("src/app.ts");
  NodeId um = users.module("src::users", "users");
  users.child(nk::FUNCTION, um, "fetchUser");
  users.child(nk::FUNCTION, um, "clash");
  NodeId pm = posts.module("src::posts", "posts");
  posts.child(nk::FUNCTION, pm, "listPosts");
  NodeId dm = dup.module("src::dup", "dup");
  dup.child(nk::FUNCTION, dm, "clash");
  NodeId am = api.module("src::api", "api");
  api.child(nk::FUNCTION, am, "own");
  api.import_module("./users");  // export * from './users'
  api.import_module("./dup");    // export * from './dup'
  named.module("src::named", "named");
  named.import_symbol("./posts", "listPosts", std::nullopt);  // export { listPosts } from './posts'
  outer.module("src::outer", "outer");
  outer.import_module("./api");  // export * from './api'
  NodeId appm = app.module("src::app", "app");
  NodeId main = app.child(nk::FUNCTION, appm, "main");
  app.import_module("./api", "api");
  app.import_module("./named", "named");
  app.import_module("./outer", "outer");
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"api", "fetchUser"}, {"api", "own"},   {"api", "clash"},     {"api", "missing"},
      {"named", "listPosts"}, {"outer", "fetchUser"},
  };
  uint32_t line = 10;
  for (const auto& [base, name] : calls) app.call(main, Q{Q::Attribute{base, name}}, line++);
  app.ref(main, Q{Q::Attribute{"outer", "own"}}, ec::USES, line++);
  auto resolve = [](std::string_view importer, std::string_view spec) { return rel(importer, spec); };
  auto g = build::build_ts_like(kRepo, take({&users, &posts, &dup, &api, &named, &outer, &app}), resolve, true);
  EXPECT_THAT(render(g, ec::CALLS), ElementsAre("src::app::main -> src::users::fetchUser [attribute]",
                                                "src::app::main -> src::api::own [attribute]",
                                                "src::app::main -> src::posts::listPosts [attribute]",
                                                "src::app::main -> src::users::fetchUser [attribute]"));
  EXPECT_THAT(render(g, ec::USES), ElementsAre("src::app::main -> src::api::own [attribute]"));
}

TEST(Imports, SameStemPreferenceTable) {
  // importer file, stem members, written extension -> picked member or "undecided"
  struct Row {
    std::string importer;
    std::vector<std::string> members;
    std::optional<std::string> written;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"x.tsx", {"ts", "tsx"}, std::nullopt, "ts"},
      {"x.js", {"ts", "tsx"}, std::nullopt, "ts"},
      {"x.js", {"ts", "js"}, std::nullopt, "js"},
      {"x.ts", {"ts", "tsx"}, "tsx", "tsx"},
      {"x.ts", {"ts", "tsx"}, "css", "ts"},
      {"x.py", {"ts", "tsx"}, std::nullopt, "undecided"},
      {"x.py", {"pyi", "py"}, std::nullopt, "py"},
      {"x.pyi", {"py", "pyi"}, std::nullopt, "pyi"},
      {"x.rb", {"py", "pyi"}, std::nullopt, "undecided"},
      {"x.cljs", {"clj", "cljc"}, std::nullopt, "cljc"},
      {"x.vue", {"vue", "jsx"}, std::nullopt, "jsx"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.importer);
    std::vector<FileBuilder> files;
    files.emplace_back(r.importer);
    files.back().module("x", "x");
    for (const auto& ext : r.members) {
      files.emplace_back("a." + ext);
      files.back().module("a." + ext, "a");
    }
    std::vector<FileBuilder*> ptrs;
    for (auto& f : files) ptrs.push_back(&f);
    auto g = built(ptrs);
    auto picker = imports::same_stem_table(g);
    ASSERT_EQ(picker.stems.size(), 1u);
    StemPick p = picker.pick(g, "a", r.written, id_of(nk::MODULE, "x"));
    std::string got = p.kind == StemPick::Kind::Picked ? std::string(g.nav.node_qnames.at(p.module)).substr(2)
                      : p.kind == StemPick::Kind::Undecided ? "undecided"
                                                             : "no stem";
    EXPECT_EQ(got, r.want);
  }
}

TEST(Imports, PickPathTails) {
  FileBuilder i("m.py"), j("n.pyi"), a("src/util.py"), b("src/util.pyi"), c("lib/util.py"), d("lib/util.pyi");
  i.module("m", "m");
  j.module("n", "n");
  a.module("src::util.py", "util");
  b.module("src::util.pyi", "util");
  auto g1 = built({&i, &j, &a, &b});
  auto p1 = imports::same_stem_table(g1);
  // A .py importer takes the module over its stub, a stub the stub, however
  // often and in whatever order the same tail is asked for.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(p1.pick_path(g1, "util", id_of(nk::MODULE, "m")).module, id_of(nk::MODULE, "src::util.py"));
    EXPECT_EQ(p1.pick_path(g1, "util", id_of(nk::MODULE, "n")).module, id_of(nk::MODULE, "src::util.pyi"));
    EXPECT_EQ(p1.pick_path(g1, "other", id_of(nk::MODULE, "m")).kind, StemPick::Kind::NoStem);
  }
  FileBuilder i2("m.py"), a2("src/util.py"), b2("src/util.pyi");
  i2.module("m", "m");
  a2.module("src::util.py", "util");
  b2.module("src::util.pyi", "util");
  c.module("lib::util.py", "util");
  d.module("lib::util.pyi", "util");
  auto g2 = built({&i2, &a2, &b2, &c, &d});
  auto p2 = imports::same_stem_table(g2);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(p2.pick_path(g2, "util", id_of(nk::MODULE, "m")).kind, StemPick::Kind::Undecided);  // two tails
    EXPECT_EQ(p2.pick_path(g2, "lib::util", id_of(nk::MODULE, "m")).module, id_of(nk::MODULE, "lib::util.py"));
  }
}

TEST(Imports, DottedBinderStrategyOrder) {
  // Each row is one statement in module pkg::mod; the rendered edge and the
  // binding it makes ("local=qname"), or "-" for none.
  struct Row {
    std::string name;
    tarv_code_domain::ImportTarget target;
    std::string edge;
    std::string binding;
  };
  using M = tarv_code_domain::ImportTarget::Module;
  using S = tarv_code_domain::ImportTarget::Symbol;
  const std::vector<Row> rows = {
      {"module", M{"a.b.c", std::nullopt}, "pkg::mod -> a::b::c [module]", "a=a::b::c"},
      // Under its alias, and still under its full name.
      {"module alias", M{"a.b.c", "x"}, "pkg::mod -> a::b::c [module]", "a.b.c=a::b::c,x=a::b::c"},
      {"submodule", S{"", "sub", std::nullopt, 1}, "pkg::mod -> pkg::sub [submodule]", "sub=pkg::sub"},
      {"symbol member", S{"", "f", std::nullopt, 1}, "pkg::mod -> pkg [symbol]", "f=pkg::f"},
      {"symbol missing", S{"", "nope", std::nullopt, 1}, "pkg::mod -> pkg [symbol]", "-"},
      {"tail unique function", S{"m", "only", std::nullopt, 0}, "pkg::mod -> z::only [tail_unique]", "only=z::only"},
      {"two functions", S{"m", "dup", std::nullopt, 0}, "-", "-"},
      {"tail unique module", M{"vendor.lib", std::nullopt}, "pkg::mod -> far::lib [tail_unique]", "lib=far::lib"},
      {"above the root", S{"", "x", std::nullopt, 5}, "-", "-"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FileBuilder mod("pkg/mod.py"), pkg("pkg/__init__.py"), sub("pkg/sub.py"), abc("a/b/c.py"), z("z.py"), y("y.py"),
        far("far/lib.py");
    mod.module("pkg::mod", "mod");
    NodeId p = pkg.module("pkg", "pkg");
    pkg.child(nk::FUNCTION, p, "f");
    sub.module("pkg::sub", "sub");
    abc.module("a::b::c", "c");
    NodeId zm = z.module("z", "z");
    z.child(nk::FUNCTION, zm, "only");
    z.child(nk::FUNCTION, zm, "dup");
    NodeId ym = y.module("y", "y");
    y.child(nk::FUNCTION, ym, "dup");
    far.module("far::lib", "lib");
    mod.parse().imports.push_back({"pkg::mod", r.target, 3});
    auto stmts = mod.parse().imports;
    auto g = built({&mod, &pkg, &sub, &abc, &z, &y, &far});
    auto picker = imports::same_stem_table(g);
    imports::resolve_imports_python(g, stmts, picker);
    auto edges = render(g, ec::IMPORTS);
    EXPECT_EQ(edges.empty() ? "-" : edges.front(), r.edge);
    std::set<std::string> bound;
    if (auto it = g.symbols.import_bindings.find(id_of(nk::MODULE, "pkg::mod")); it != g.symbols.import_bindings.end()) {
      for (const auto& [local, id] : it->second) bound.insert(std::string(local) + "=" + name_of(g, id));
    }
    std::string binding;
    for (const auto& b : bound) binding += (binding.empty() ? "" : ",") + b;
    EXPECT_EQ(bound.empty() ? "-" : binding, r.binding);
  }
}

TEST(Imports, DottedUndecidedStemCountsAndStops) {
  // Two modules of one stem that a .py importer has no preference between
  // stop the binder; a module beside its stub binds the module.
  for (bool stub : {false, true}) {
    SCOPED_TRACE(stub ? "py beside pyi" : "pyx beside pxd");
    const std::string e1 = stub ? "py" : "pyx", e2 = stub ? "pyi" : "pxd";
    FileBuilder mod("m.py"), a("lib/util." + e1), b("lib/util." + e2);
    mod.module("m", "m");
    a.module("lib::util." + e1, "util");
    b.module("lib::util." + e2, "util");
    mod.import_module("lib.util");
    auto stmts = mod.parse().imports;
    auto g = built({&mod, &a, &b});
    auto picker = imports::same_stem_table(g);
    imports::resolve_imports_python(g, stmts, picker);
    EXPECT_EQ(g.edges.empty(), !stub);
    EXPECT_EQ(picker.unresolved, stub ? 0u : 1u);
    if (stub && !g.edges.empty()) {
      EXPECT_EQ(g.edges.front().to, id_of(nk::MODULE, "lib::util.py"));
    }
  }
}

class FakeGo : public GoImportModel {
 public:
  GoImportAnswer import_target(std::string_view path, NodeId importer) const override {
    if (path == "own") return {GoImportAnswer::Kind::OnlyImporter, {}};
    if (path == "dir" || path.empty()) return {GoImportAnswer::Kind::Found, id_of(nk::MODULE, "d::x")};
    (void)importer;
    return {};
  }
};

TEST(Imports, GoAndSlashBinders) {
  // A Go path binds through the package model alone: a file whose qname is
  // the path (pkg/util.go for "pkg/util") or whose name is its last segment
  // (errors.go for the standard library's "errors") is another package.
  FileBuilder m("main.go"), u("pkg/util.go"), d("d/x.go"), t1("a/tail.go"), e("errors.go");
  m.module("main", "main");
  u.module("pkg::util", "util");
  d.module("d::x", "x");
  t1.module("a::tail", "tail");
  e.module("errors", "errors");
  m.import_module("pkg::util");
  m.import_module("pkg::util", "u");
  m.import_module("own");
  m.import_module("");
  m.import_module("dir");
  m.import_module("github.com::z::tail");
  m.import_module("errors");
  m.import_symbol("pkg::util", "X");
  auto stmts = m.parse().imports;
  auto g = built({&m, &u, &d, &t1, &e});
  auto counts = imports::resolve_imports_go(g, stmts, FakeGo{});
  EXPECT_EQ(counts, (imports::GoImportCounts{2, 1, 1}));
  EXPECT_THAT(render(g, ec::IMPORTS), ElementsAre("main -> d::x [package_dir]", "main -> d::x [package_dir]"));
  const auto& b = g.symbols.import_bindings.at(id_of(nk::MODULE, "main"));
  EXPECT_EQ(b.size(), 1u);  // dir; the root-package import binds nothing
  EXPECT_TRUE(b.contains("dir"));

  FileBuilder r("app/main.rb"), lib("lib/foo/bar.rb");
  r.module("app::main", "main");
  lib.module("lib::foo::bar", "bar");
  r.import_module("lib/foo/bar");
  r.import_module("foo/bar");  // no fallback
  auto rs = r.parse().imports;
  auto rg = built({&r, &lib});
  imports::resolve_imports_slash(rg, rs);
  EXPECT_THAT(render(rg, ec::IMPORTS), ElementsAre("app::main -> lib::foo::bar [module]"));
  EXPECT_EQ(rg.symbols.import_bindings.at(id_of(nk::MODULE, "app::main")).at("bar"), id_of(nk::MODULE, "lib::foo::bar"));
}

}  // namespace imports_test
}  // namespace tarv_graph::testing
