// Shared lookups, calls inherited through superclasses, and method-level
// and abstract implements.
#include <map>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/src/ascii.h"
#include "graph/src/build.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/refs.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace inherit_test {

using ::testing::ElementsAre;
using Q = tarv_code_domain::CallQualifier;
using calls::DefinerKind;

types::RepoGraph built(std::vector<FileBuilder*> files) {
  std::vector<FileParse> parses;
  for (auto* f : files) parses.push_back(f->take());
  auto g = build::merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  return g;
}

TEST(Lookups, UniqueNamesAndTheirIndex) {
  FileBuilder a("a/util.ts"), b("b/util.ts"), c("c/x.ts");
  NodeId am = a.module("a::util", "util");
  b.module("b::util", "util");
  NodeId cm = c.module("c::x", "x");
  NodeId client_cls = a.child(nk::CLASS, am, "Client");
  c.child(nk::FUNCTION, cm, "Client");
  NodeId only = c.child(nk::FUNCTION, cm, "only");
  auto g = built({&a, &b, &c});
  calls::GlobalNames names(g);
  struct Row {
    std::string what, name;
    std::optional<NodeId> want;
  };
  for (const Row& r : std::vector<Row>{{"type", "Client", client_cls},
                                       {"function", "Client", std::nullopt},
                                       {"function", "only", only},
                                       {"module", "util", std::nullopt},
                                       {"module", "x", cm},
                                       {"module", "nope", std::nullopt}}) {
    SCOPED_TRACE(r.what + " " + r.name);
    std::optional<NodeId> scan, index;
    if (r.what == "type") scan = calls::unique_global_type(g, r.name), index = names.type(r.name);
    if (r.what == "function") scan = calls::unique_global_function(g, r.name), index = names.function(r.name);
    if (r.what == "module") scan = calls::unique_global_module(g, r.name), index = names.module(r.name);
    EXPECT_EQ(scan, r.want);
    EXPECT_EQ(index, r.want);
  }
  // A module indexed under its full and its bare qname is one match.
  FileBuilder d("d/util.py");
  NodeId dm = d.module("d::util.py", "util");
  auto g2 = built({&d});
  EXPECT_EQ(calls::unique_global_module(g2, "util"), dm);
  EXPECT_EQ(calls::GlobalNames(g2).module("util"), dm);
}

TEST(Lookups, WalksHomeModulesAndExtensions) {
  FileBuilder f("src/Color.java"), k("lib/color.KT");
  NodeId m = f.module("src::Color", "Color");
  NodeId e1 = f.child(nk::ENUM, m, "Color");
  NodeId cls = f.child(nk::CLASS, m, "Outer");
  NodeId iface = f.child(nk::INTERFACE, cls, "I");
  NodeId im = f.child(nk::METHOD, iface, "run");
  NodeId fn = f.child(nk::FUNCTION, im, "inner");
  NodeId km = k.module("lib::color", "color");
  NodeId e2 = k.child(nk::ENUM, km, "Color");
  auto g = built({&f, &k});
  EXPECT_EQ(calls::enclosing_class_or_struct(g.nav, im), cls);  // interfaces do not count
  EXPECT_EQ(calls::enclosing_class_or_struct(g.nav, cls), std::nullopt);
  EXPECT_EQ(calls::enclosing_home_module(g, fn), m);
  g.symbols.home_modules[m] = km;  // an entry wins even on a MODULE
  EXPECT_EQ(calls::enclosing_home_module(g, m), km);
  EXPECT_EQ(calls::enclosing_module(g.nav, fn), m);
  EXPECT_EQ(calls::lowest_qname_ext(g, {e2, e1}), "KT");  // lib::color::Color sorts first
  EXPECT_EQ(calls::lowest_qname_ext(g, {e1}), "java");
  EXPECT_EQ(calls::lowest_qname_ext(g, {}), "?");
  // A parent cycle ends every walk.
  g.nav.parents[m] = fn;
  g.symbols.home_modules.clear();
  g.nav.node_kinds.erase(m);
  EXPECT_EQ(calls::enclosing_module(g.nav, fn), std::nullopt);
  EXPECT_EQ(calls::enclosing_home_module(g, fn), std::nullopt);
  EXPECT_EQ(calls::enclosing_class_or_struct(g.nav, im), cls);
  EXPECT_TRUE(calls::is_interface_method(g.nav, im));
  EXPECT_FALSE(calls::is_interface_method(g.nav, fn));
}

// Of several classes named Cfg, the one nearest the asking module: each
// step narrows what the steps before it kept, so a namesake a later step
// would accept no longer counts once an earlier step has passed it over.
// With dozens of namesakes far away, the directory step reads an index of
// the places by directory: the answers stay the same.
TEST(Lookups, NearestOfSeveralNamesakes) {
  for (int far : {0, 40}) {
    SCOPED_TRACE("far namesakes " + std::to_string(far));
    std::vector<std::unique_ptr<FileBuilder>> files;
    std::map<std::string, NodeId> modules;
    std::vector<std::string> qs = {"a::x",    "a::y",    "b::y",    "b::z",    "p::k::v",
                                   "a::main", "b::main", "d::main", "e::main", "p::main"};
    for (int i = 0; i < far; ++i) qs.push_back("f" + std::to_string(i) + "::w");
    for (const std::string& q : qs) {
      auto& f = files.emplace_back(std::make_unique<FileBuilder>(q + ".ts"));
      modules[q] = f->module(q, q.substr(q.rfind(':') + 1));
      if (!q.ends_with("main")) f->child(nk::CLASS, modules[q], "Cfg");
      if (q == "b::z") f->node(nk::PACKAGE, "Ns::Q", "Q", modules[q]);  // a file declaring a namespace
    }
    files.front()->child(nk::CLASS, modules["a::x"], "Solo");
    std::vector<FileBuilder*> raw;
    for (auto& f : files) raw.push_back(f.get());
    auto g = built(raw);
    calls::NearScope near;
    near.project_dirs = {"p"};
    near.imported_packages[modules["a::main"]] = {"y"};
    near.imported_packages[modules["e::main"]] = {"nope", "z"};
    calls::GlobalNames names(g, &near);
    struct Row {
      std::string name, from;
      std::vector<std::string> packages;
      std::string want;  // empty for none
    };
    const std::vector<Row> rows = {
        {"Cfg", "a::main", {}, "a::y::Cfg"},     // the directory keeps a::x and a::y, the imports pick a::y
        {"Cfg", "b::main", {"y"}, "b::y::Cfg"},  // the site's package keeps a::y and b::y, the directory b::y
        {"Cfg", "a::main", {"z"}, "b::z::Cfg"},  // the site's package alone
        {"Cfg", "d::main", {"ns::q"}, "b::z::Cfg"},      // the namespace its file declares, in any case
        {"Cfg", "d::main", {"y", "NS::Q"}, ""},          // a::y, b::y and b::z kept, and nothing narrows them
        {"Cfg", "e::main", {}, "b::z::Cfg"},     // no namesake beside it, the imports pick b::z
        {"Cfg", "p::main", {}, "p::k::v::Cfg"},  // the project directory
        {"Cfg", "d::main", {}, ""},              // nothing narrows to one
        {"Solo", "d::main", {}, "a::x::Solo"},
    };
    for (const auto& r : rows) {
      auto got = names.type_near(r.name, modules[r.from], r.packages);
      EXPECT_EQ(got ? name_of(g, *got) : "", r.want) << r.name << " from " << r.from;
      EXPECT_EQ(names.function_near(r.name, modules[r.from], r.packages), got) << r.name << " from " << r.from;
    }
  }
}

TEST(Lookups, ProjectOfTakesTheLongestDirectoryHoldingAModule) {
  FileBuilder a("a/main.ts");
  a.module("a::main", "main");
  auto g = built({&a});
  const std::vector<std::string> dirs = {"p", "p/k", "", "q", "p/k"};
  const calls::NearScope indexed = calls::NearScope::of(g, dirs, {});
  calls::NearScope scanned = indexed;
  scanned.project_index.clear();
  for (std::string_view q : {"p::k::v", "p::k", "p::kk::v", "p::x", "q", "qq::x", "x", "", "p:::k::v"}) {
    EXPECT_EQ(indexed.project_of(q), scanned.project_of(q)) << q;
  }
  EXPECT_EQ(indexed.project_of("p::k::v"), std::optional<std::string_view>("p::k"));
  EXPECT_EQ(indexed.project_of("x::y"), std::optional<std::string_view>(""));
}

TEST(Lookups, ImportListsKeepEachPathOnceInImportOrder) {
  // Past a few dozen imports the lists check repeats through a set: a long
  // module must keep the same list a short one would.
  FileBuilder a("a/main.ts");
  NodeId am = a.module("a::main", "main");
  auto g = built({&a});
  std::vector<tarv_code_domain::ImportStmt> imports;
  std::vector<std::string> want_packages, want_paths;
  for (int i = 0; i < 100; ++i) {
    const int n = i % 3 == 2 ? i / 2 : i;  // every third import repeats an earlier one
    const std::string pkg = "p" + std::to_string(n);
    imports.push_back({"a::main", tarv_code_domain::ImportTarget::Module{pkg, std::nullopt, false}, 0});
    imports.push_back({"a::main", tarv_code_domain::ImportTarget::Symbol{"q" + std::to_string(n), "T", std::nullopt, 0}, 0});
    if (std::find(want_packages.begin(), want_packages.end(), pkg) == want_packages.end()) {
      want_packages.push_back(pkg);
      want_packages.push_back("q" + std::to_string(n));
      want_paths.push_back(pkg);
      want_paths.push_back("q" + std::to_string(n) + "::T");
    }
  }
  calls::NearScope near = calls::NearScope::of(g, {}, imports);
  near.add_named_paths(g, imports);
  EXPECT_EQ(near.imported_packages[am], want_packages);
  EXPECT_EQ(near.named_paths[am], want_paths);
}

TEST(Lookups, TypeDeclaredInANamespace) {
  // PHP's `Config` of the caller's namespace: one lookup gives what asking
  // each namesake whether its file declares the namespace gives.
  struct Decl {
    std::string path, module, ns, cls;
  };
  const std::vector<Decl> decls = {
      {"a/Config.php", "a::Config", "App::Http", "Config"},    {"b/Config.php", "b::Config", "App::Console", "Config"},
      {"c/Config.php", "c::Config", "", "Config"},              {"d/Config.php", "d::Config", "App::Twice", "Config"},
      {"e/Config.php", "e::Config", "App::Twice", "Config"},    {"f/Solo.php", "f::Solo", "App::Http", "Solo"},
  };
  std::vector<std::unique_ptr<FileBuilder>> files;
  std::map<std::string, NodeId> classes;
  for (const auto& d : decls) {
    auto& f = files.emplace_back(std::make_unique<FileBuilder>(d.path));
    NodeId m = f->module(d.module, d.cls);
    if (!d.ns.empty()) f->node(nk::PACKAGE, d.ns, d.ns.substr(d.ns.rfind(':') + 1), m);
    classes[d.module] = f->child(nk::CLASS, m, d.cls);
  }
  std::vector<FileBuilder*> raw;
  for (auto& f : files) raw.push_back(f.get());
  auto g = built(raw);
  calls::GlobalNames names(g);
  struct Row {
    std::string name, ns, want;  // want: the declaring module, empty for none
  };
  const std::vector<Row> rows = {
      {"Config", "App::Http", "a::Config"}, {"Config", "app::HTTP", "a::Config"}, {"Config", "App::Console", "b::Config"},
      {"Config", "", "c::Config"},          {"Config", "App::Twice", ""},         {"Config", "App::Nope", ""},
      {"Solo", "App::Http", "f::Solo"},     {"Solo", "", ""},                     {"Nope", "", ""},
  };
  for (const auto& r : rows) {
    const std::optional<NodeId> want = r.want.empty() ? std::nullopt : std::optional<NodeId>(classes[r.want]);
    EXPECT_EQ(names.type_declared_in(r.name, r.ns), want) << r.name << " in " << r.ns;
    const auto asked = names.type_where(r.name, [&](std::string_view module, std::string_view) {
      auto m = g.symbols.modules.find(types::key(module));
      return m != g.symbols.modules.end() && tarv_core::ascii::iequals(calls::php_file_namespace(g, m->second), r.ns);
    });
    EXPECT_EQ(asked, want) << r.name << " in " << r.ns;
  }
}

TEST(Lookups, NearestDefiner) {
  // Classes C0..C17; Ci extends C(i+1). Method m on the named classes only.
  auto run = [](std::vector<std::pair<int, int>> extends, std::vector<int> defines, int start) {
    FileBuilder f("x.ts");
    NodeId m = f.module("x", "x");
    std::vector<NodeId> cls;
    for (int i = 0; i < 18; ++i) cls.push_back(f.child(nk::CLASS, m, "C" + std::to_string(i)));
    for (int i : defines) f.child(nk::METHOD, cls[i], "m");
    calls::SupertypeMap supers;
    for (auto [a, b] : extends) supers[cls[a]].push_back(cls[b]);
    for (auto& [k, v] : supers) std::sort(v.begin(), v.end());
    auto g = built({&f});
    auto d = calls::nearest_definer(g, supers, cls[start], "m");
    if (d.kind == DefinerKind::Ambiguous) return std::string("ambiguous");
    if (d.kind == DefinerKind::NotFound) return std::string("not found");
    return name_of(g, d.method);
  };
  EXPECT_EQ(run({{0, 1}, {0, 2}}, {1, 2}, 0), "ambiguous");
  EXPECT_EQ(run({{0, 1}, {1, 2}}, {1, 2}, 0), "x::C1::m");
  EXPECT_EQ(run({{0, 1}, {1, 0}}, {0}, 0), "not found");  // cycle; own method never counts
  std::vector<std::pair<int, int>> chain;
  for (int i = 0; i < 17; ++i) chain.emplace_back(i, i + 1);
  EXPECT_EQ(run(chain, {17}, 0), "not found");  // seventeen levels up
  EXPECT_EQ(run(chain, {16}, 0), "x::C16::m");
}

// class A { save; abstract m }, class B extends A { m; run }, class C extends A, D
struct InheritFixture {
  types::RepoGraph g;
  NodeId a, b, c, d, a_save, a_m, b_m, b_run, b_save_own, d_save, s;
  explicit InheritFixture(bool b_defines_save, bool abstract_marker = true) {
    FileBuilder f("x.ts");
    NodeId m = f.module("x", "x");
    a = f.child(nk::CLASS, m, "A");
    b = f.child(nk::CLASS, m, "B");
    c = f.child(nk::CLASS, m, "C");
    d = f.child(nk::CLASS, m, "D");
    s = f.child(nk::STRUCT, m, "S");
    a_save = f.child(nk::METHOD, a, "save");
    a_m = f.child(nk::METHOD, a, "m");
    if (abstract_marker) f.nav().record_fact(a_m, tarv_code_domain::NavFact::ClassMethod{});
    b_m = f.child(nk::METHOD, b, "m");
    b_run = f.child(nk::METHOD, b, "run");
    if (b_defines_save) b_save_own = f.child(nk::METHOD, b, "save");
    d_save = f.child(nk::METHOD, d, "save");
    f.child(nk::METHOD, s, "go");
    f.edge(b, a, ec::INHERITS_FROM);
    f.edge(c, a, ec::INHERITS_FROM);
    f.edge(c, d, ec::INHERITS_FROM);
    g = built({&f});
  }
};

TEST(Inherit, SelfAndSuperCallsThroughSuperclasses) {
  struct Row {
    std::string name;
    bool b_defines_save;
    std::string caller;  // "B.run", "C", "S"
    Q q;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"self call inherited", false, "B.run", Q::SelfMethod{"save"}, "x::A::save self"},
      {"super call", false, "B.run", Q::SuperMethod{"save"}, "x::A::save super"},
      {"self call to an own method stays", true, "B.run", Q::SelfMethod{"save"}, "kept"},
      {"super call past an own method", true, "B.run", Q::SuperMethod{"save"}, "x::A::save super"},
      {"two superclasses define it", false, "C.go", Q::SelfMethod{"save"}, "ambiguous"},
      {"inside a struct", false, "S.go", Q::SelfMethod{"save"}, "kept"},
      {"not a self call", false, "B.run", Q::Bare{"save"}, "kept"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    InheritFixture f(r.b_defines_save);
    NodeId caller = r.caller == "B.run" ? f.b_run
                    : r.caller == "C.go" ? id_of(nk::METHOD, "x::C::go")
                                         : id_of(nk::METHOD, "x::S::go");
    if (r.caller == "C.go") f.g.nav.record(caller, "go", "x::C::go", nk::METHOD, f.c);
    f.g.unresolved_calls.push_back({caller, r.q, 3});
    calls::InheritStats stats;
    calls::resolve_inherited_calls(f.g, stats);
    std::string got = "kept";
    if (stats.self_bound + stats.super_bound > 0) {
      got = name_of(f.g, f.g.edges.back().to) + (stats.self_bound ? " self" : " super");
      EXPECT_EQ(rule_of(f.g.edges.back()), "inherited_method");
      EXPECT_TRUE(f.g.unresolved_calls.empty());
    } else if (stats.ambiguous) {
      got = "ambiguous";
      EXPECT_EQ(f.g.unresolved_calls.size(), 1u);
    } else {
      EXPECT_EQ(f.g.unresolved_calls.size(), 1u);
    }
    EXPECT_EQ(got, r.want);
  }
}

TEST(Inherit, AbstractImplementsAndTheSummaryLine) {
  InheritFixture f(false);
  calls::InheritStats stats;
  calls::emit_abstract_implements(f.g, stats);
  EXPECT_THAT(render(f.g, ec::IMPLEMENTS), ElementsAre("x::B::m -> x::A::m [abstract_override]"));
  EXPECT_EQ(stats.abstract_implements, 1u);
  calls::emit_abstract_implements(f.g, stats);  // a second run adds nothing
  EXPECT_EQ(edges_of(f.g, ec::IMPLEMENTS).size(), 1u);
  EXPECT_EQ(stats.marker(),
            "[ts-inherit] calls bound through superclasses: 0 (self=0 super=0 ambiguous=0) abstract implements=1");

  InheritFixture plain(false, false);
  calls::InheritStats none;
  calls::emit_abstract_implements(plain.g, none);
  EXPECT_TRUE(edges_of(plain.g, ec::IMPLEMENTS).empty());
  EXPECT_EQ(none.marker(), std::nullopt);
}

class Promoted : public InheritedMethodHook {
 public:
  explicit Promoted(NodeId m) : m_(m) {}
  std::optional<NodeId> method(NodeId, std::string_view name) const override {
    return name == "stop" ? std::optional(m_) : std::nullopt;
  }

 private:
  NodeId m_;
};

TEST(Implements, MethodLevelEdges) {
  FileBuilder f("x.go");
  NodeId m = f.module("x", "x");
  NodeId i = f.child(nk::INTERFACE, m, "I");
  NodeId i_run = f.child(nk::METHOD, i, "run");
  f.child(nk::METHOD, i, "stop");
  NodeId c = f.child(nk::STRUCT, m, "C");
  f.child(nk::METHOD, c, "run");
  NodeId e = f.child(nk::STRUCT, m, "E");
  NodeId e_stop = f.child(nk::METHOD, e, "stop");
  NodeId k = f.child(nk::CLASS, m, "K");
  f.child(nk::METHOD, k, "run");
  f.edge(c, i, ec::IMPLEMENTS, tarv_core::Confidence::Weak);
  f.edge(c, i, ec::IMPLEMENTS, tarv_core::Confidence::Strong);
  f.edge(c, k, ec::IMPLEMENTS);  // to a class: nothing
  auto g = built({&f});
  ::testing::internal::CaptureStderr();
  size_t n = calls::emit_method_level_implements_with(g, Promoted(e_stop));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(err, "[iface] method-level implements: 2 (interfaces=1)\n");
  auto lines = render(g, ec::IMPLEMENTS);
  ASSERT_EQ(lines.size(), 5u);
  std::vector<std::string> added(lines.begin() + 3, lines.end());
  std::sort(added.begin(), added.end());
  EXPECT_THAT(added, ElementsAre("x::C::run -> x::I::run [same_name]", "x::E::stop -> x::I::stop [promoted_method]"));
  for (const auto* edge : edges_of(g, ec::IMPLEMENTS)) {
    if (edge->to == i_run) {
      EXPECT_EQ(edge->confidence, tarv_core::Confidence::Strong);
    }
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(calls::emit_method_level_implements(g), 0u);  // pairs already joined
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace inherit_test
}  // namespace tarv_graph::testing
