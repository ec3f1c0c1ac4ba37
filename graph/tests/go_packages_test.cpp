// The Go package model and call-site resolution by package: directories,
// primary and test files, import aliases, promotion through embedded
// fields, and which sibling and imported declarations a call may see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/naming/naming.h"
#include "graph/src/build.h"
#include "graph/src/lookups.h"
#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_packages_test {

using build::GoPackages;
using build::PackageTarget;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

struct Model {
  types::RepoGraph graph;
  GoPackages packages;
};

Model model_of(const GoFiles& files) {
  auto merged = build::merge_parses(kRepo, parse_go(files));
  build::build_symbol_table(merged.graph);
  auto p = GoPackages::build(merged.graph, merged.imports);
  return {std::move(merged.graph), std::move(p)};
}

NodeId file_id(std::string_view qname) { return id_of(nk::MODULE, qname); }

TEST(GoPackageModel, DirectoriesPrimaryAndTestFiles) {
  GoFiles files;
  for (const char* f : {"a/b/b.go", "a/b/b_test.go", "a/b/c.go", "a/b/_test.go", "a/b/test.go", "main.go"})
    files.push_back({f, pkg_line(f)});
  auto m = model_of(files);
  const auto& p = m.packages;
  EXPECT_THAT(p.dirs.at("a::b"), ElementsAre(file_id("a::b::_test"), file_id("a::b::b"), file_id("a::b::b_test"),
                                             file_id("a::b::c"), file_id("a::b::test")));
  EXPECT_THAT(p.dirs.at(""), ElementsAre(file_id("main")));
  EXPECT_EQ(p.primary_file.at("a::b"), file_id("a::b::b"));
  EXPECT_FALSE(p.primary_file.contains(""));  // the root is never a primary directory
  EXPECT_TRUE(p.test_files.contains(file_id("a::b::b_test")));
  EXPECT_TRUE(p.test_files.contains(file_id("a::b::_test")));  // exactly "_test" still counts
  EXPECT_FALSE(p.test_files.contains(file_id("a::b::test")));
  EXPECT_EQ(p.dir_of.at(file_id("main")), "");
}

// The package keys view the module qnames: the view must be the text the
// naming rule builds, for every shape of qname and file name.
TEST(GoPackageModel, BareModuleViewIsTheBuiltText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a::b::c.go", "c"},      {"c.go", "c"},         {"a::b::c_test.go", "c_test"}, {"a::b::c", "c"},
      {"a::b::c.go", ""},       {"a::b::c.go", "d"},   {"a::b::c.d.go", "c"},        {"a::b::c.d.go", "c.d"},
      {"a::b::c.", "c"},        {"a::b::cc.go", "c"},  {"a::b::c.g:o", "c"},         {"", "c"},
      {"a::b::c.go::x", "c"},   {"a.go::c.go", "c"}};
  for (const auto& [qname, name] : cases) {
    SCOPED_TRACE(std::string(qname) + " / " + std::string(name));
    auto built = tarv_code_domain::bare_module_qname(qname, name);
    auto view = calls::bare_module_view(qname, name);
    ASSERT_EQ(built.has_value(), view.has_value());
    if (built) {
      EXPECT_EQ(*built, *view);
      EXPECT_GE(view->data(), qname.data());  // a view into the qname
      EXPECT_LE(view->data() + view->size(), qname.data() + qname.size());
    }
  }
}

TEST(GoPackageModel, ImportAliasesSkipDotAndBlank) {
  auto m = model_of({{"x/x.go", pkg_line("x/x.go", R"(import (
	"example.com/app/a/b/c"
	d "example.com/app/a/b/c"
	. "example.com/app/dot"
	_ "example.com/app/blank"
)
)")}});
  const auto& imports = m.packages.imports.at(file_id("x::x"));
  EXPECT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports.at("c").path, "a::b::c");
  EXPECT_EQ(imports.at("d").path, "a::b::c");
}

TEST(GoPackageModel, ImportTarget) {
  // Directory p: files a_test and b; directory q: only its primary file after
  // a test file; directory solo: one file.
  auto m = model_of({{"p/a_test.go", pkg_line("p/a_test.go")},
                     {"p/b.go", pkg_line("p/b.go")},
                     {"q/a.go", pkg_line("q/a.go")},
                     {"q/q.go", pkg_line("q/q.go")},
                     {"solo/one.go", pkg_line("solo/one.go")}});
  const auto& p = m.packages;
  struct Case {
    const char* path;
    const char* importer;
    PackageTarget::Kind kind;
    const char* found;
  };
  const Case cases[] = {
      {"p", "p::a_test", PackageTarget::Kind::Found, "p::b"},
      {"p", "p::b", PackageTarget::Kind::Found, "p::a_test"},  // only a test file is left
      {"q", "p::b", PackageTarget::Kind::Found, "q::q"},       // the primary file wins over list order
      {"q", "q::q", PackageTarget::Kind::Found, "q::a"},
      {"solo", "solo::one", PackageTarget::Kind::OnlyImporter, ""},
      {"nowhere", "p::b", PackageTarget::Kind::NotPackage, ""},
  };
  for (const auto& c : cases) {
    auto t = p.import_target(c.path, file_id(c.importer));
    EXPECT_EQ(t.kind, c.kind) << c.path << " from " << c.importer;
    if (c.kind == PackageTarget::Kind::Found) {
      EXPECT_EQ(t.module, file_id(c.found)) << c.path;
    }
  }
}

// "S.name -> declaring qname" for every promoted method and field.
std::vector<std::string> promoted_of(const GoFiles& files) {
  auto merged = build::merge_parses(kRepo, parse_go(files));
  auto& g = merged.graph;
  build::build_symbol_table(g);
  std::vector<tarv_code_domain::UnresolvedRef> embeds;
  for (const auto& r : merged.refs)
    if (r.category == ec::INHERITS_FROM) embeds.push_back(r);
  auto binds = build::bind_go_embeds(g, embeds, merged.imports);
  auto promoted = build::GoPromoted::build(g, binds.bound);
  std::vector<std::string> out;
  for (const auto* table : {&promoted.methods, &promoted.fields}) {
    for (const auto& [s, names] : *table)
      for (const auto& [name, id] : names)
        out.push_back(name_of(g, s) + "." + name + " -> " + name_of(g, id));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(GoPackageModel, PromotionByDepth) {
  // S embeds A and B, both declaring Close: blocked. Open comes from B
  // alone; Flush from A at depth 1 beats C's at depth 2. T's own field Close
  // blocks A's method. U and V embed each other. W gets the methods of the
  // interface I and of the interface I embeds, at one depth.
  auto promoted = promoted_of({{"p/p.go", pkg_line("p/p.go", R"(
type C struct{ Size int }
func (C) Flush() {}
func (C) Deep() {}
type A struct{ C }
func (A) Close() {}
func (A) Flush() {}
type B struct{}
func (B) Close() {}
func (B) Open() {}
type S struct {
	A
	B
}
type T struct {
	A
	Close int
}
type U struct{ V }
type V struct{ U }
func (V) Loop() {}
type J interface{ Write() }
type I interface {
	J
	Read()
}
type W struct{ I }
)")}});
  // Embedded fields are fields too: S gets A's embedded field C, U and V
  // each other's.
  EXPECT_THAT(promoted,
              ElementsAre("p::p::A.Deep -> p::p::C::Deep", "p::p::A.Size -> p::p::C", "p::p::S.C -> p::p::A",
                          "p::p::S.Deep -> p::p::C::Deep", "p::p::S.Flush -> p::p::A::Flush",
                          "p::p::S.Open -> p::p::B::Open", "p::p::S.Size -> p::p::C", "p::p::T.C -> p::p::A",
                          "p::p::T.Deep -> p::p::C::Deep", "p::p::T.Flush -> p::p::A::Flush",
                          "p::p::T.Size -> p::p::C", "p::p::U.Loop -> p::p::V::Loop", "p::p::U.U -> p::p::V",
                          "p::p::V.V -> p::p::U", "p::p::W.Read -> p::p::I::Read",
                          "p::p::W.Write -> p::p::J::Write"));
}

// S0 embeds S1, which embeds S2, and so on, two levels deeper than
// embeddings are followed: S0 acquires the names of the levels followed
// alone. Z reaches the interfaces I0, I1, ... from depth 1, as deep too.
TEST(GoPackageModel, PromotionStopsAtTheFollowedDepth) {
  const size_t deep = build::kMaxEmbedDepth;
  std::string src = "type Z struct{ I0 }\n";
  for (size_t i = 0; i <= deep + 2; ++i) {
    const std::string n = std::to_string(i), next = std::to_string(i + 1);
    src += "type S" + n + " struct {\n" + (i <= deep + 1 ? "\tS" + next + "\n" : "") + "}\n";
    src += "func (S" + n + ") M" + n + "() {}\n";
    src += "type I" + n + " interface {\n" + (i <= deep + 1 ? "\tI" + next + "\n" : "") + "\tN" + n + "()\n}\n";
  }
  size_t s0_methods = 0, s0_fields = 0, z_methods = 0;
  std::string deepest;
  for (const auto& p : promoted_of({{"p/p.go", pkg_line("p/p.go", src)}})) {
    if (p.starts_with("p::p::S0.M")) ++s0_methods;
    if (p.starts_with("p::p::S0.S")) ++s0_fields;
    if (p.starts_with("p::p::Z.N")) ++z_methods;
    if (p.starts_with("p::p::S0.M" + std::to_string(deep) + " ")) deepest = p;
  }
  EXPECT_EQ(s0_methods, deep);      // M1 to M16
  EXPECT_EQ(s0_fields, deep);       // S2 to S17, the fields of S1 to S16
  EXPECT_EQ(z_methods, deep);       // N0 to N15
  EXPECT_EQ(deepest, "p::p::S0.M" + std::to_string(deep) + " -> p::p::S" + std::to_string(deep) + "::M" +
                         std::to_string(deep));
}

// Package-scope call binding, by caller: each row is a call written in one
// file and the callee it binds to ("-" for none).
TEST(GoPackageResolve, Visibility) {
  auto [g, report] = build_go_files({
      {"svc/a.go", pkg_line("svc/a.go", R"(
import "example.com/app/lib"
func Caller() {
	Helper()
	Dup()
	TestOnly()
	Method()
	lib.Do()
	lib.do()
	lib.Twice()
}
)")},
      {"svc/b.go", pkg_line("svc/b.go", "func Helper() {}\nfunc Dup() {}\ntype T struct{}\nfunc (T) Method() {}\n")},
      {"svc/c.go", pkg_line("svc/c.go", "func Dup() {}\n")},
      {"svc/x_test.go", pkg_line("svc/x_test.go", "func TestOnly() {}\n")},
      {"svc/y_test.go", pkg_line("svc/y_test.go", "func UseTest() { TestOnly() }\n")},
      // The import binds lib to its primary file; what the other files
      // declare is found through the package alone.
      {"lib/lib.go", pkg_line("lib/lib.go", "func init() {}\n")},
      {"lib/more.go", pkg_line("lib/more.go", "func Do() {}\nfunc do() {}\nfunc Twice() {}\nfunc Use() { init() }\n")},
      {"lib/most.go", pkg_line("lib/most.go", "func Twice() {}\n")},
      {"lib/lib_test.go", pkg_line("lib/lib_test.go", "func Hidden() {}\n")},
      {"lib/ext_test.go", "package lib_test\n\nimport \"example.com/app/lib\"\n\nfunc TestX() { lib.Hidden() }\n"},
      {"other/o_test.go", "package other\n\nimport \"example.com/app/lib\"\n\nfunc TestY() { lib.Hidden() }\n"},
  });
  auto calls = render(g, ec::CALLS);
  EXPECT_THAT(calls, Contains("svc::a::Caller -> svc::b::Helper [package_sibling]"));
  EXPECT_THAT(calls, Contains("svc::y_test::UseTest -> svc::x_test::TestOnly [package_sibling]"));
  EXPECT_THAT(calls, Contains("lib::ext_test::TestX -> lib::lib_test::Hidden [package_import]"));
  EXPECT_THAT(calls, Contains("svc::a::Caller -> lib::more::Do [package_import]"));
  for (const auto& c : calls) {
    EXPECT_THAT(c, Not(::testing::HasSubstr("Dup"))) << "two declarations are ambiguous";
    EXPECT_THAT(c, Not(::testing::HasSubstr("svc::a::Caller -> svc::x_test"))) << "tests are hidden from non-tests";
    EXPECT_THAT(c, Not(::testing::HasSubstr("::Method"))) << "methods are not package members";
    EXPECT_THAT(c, Not(::testing::HasSubstr("lib::more::do"))) << "lower-case names are not exported";
    EXPECT_THAT(c, Not(::testing::HasSubstr("::init")));
    EXPECT_THAT(c, Not(::testing::HasSubstr("Twice")));
    EXPECT_THAT(c, Not(::testing::HasSubstr("other::o_test::TestY")));
  }
  EXPECT_EQ(report.sibling_calls, 4u);
}

TEST(GoPackageResolve, ALocalOrParameterHidesThePackageDeclaration) {
  // A bare call of a function value held in a parameter or a local names
  // that value, not the package's function of the same name, whether that
  // function is declared in another file or in the caller's own; a local
  // set from a call of that name is read only after the call.
  const std::string callers = R"(
func Param(read func() error) { read() }
func Local() {
	patch := func() {}
	patch()
	var load func()
	load()
}
func Closure() { func(write func()) { write() }(nil) }
func Self() {
	stack := stack()
	_ = stack
}
func Plain() { read(); patch(); load(); write() }
)";
  const std::string decls = "func read() error { return nil }\nfunc patch() {}\nfunc load() {}\n"
                            "func write() {}\nfunc stack() []byte { return nil }\n";
  for (const char* home : {"b", "a"}) {
    const bool same = std::string_view(home) == "a";
    auto [g, report] = build_go_files(same ? GoFiles{{"svc/a.go", pkg_line("svc/a.go", callers + decls)}}
                                           : GoFiles{{"svc/a.go", pkg_line("svc/a.go", callers)},
                                                     {"svc/b.go", pkg_line("svc/b.go", decls)}});
    const std::string to = "svc::" + std::string(home) + "::";
    std::vector<std::string> bound;
    for (const auto& c : render(g, ec::CALLS)) {
      const std::string edge = c.substr(0, c.find(" ["));
      if (edge.find(" -> " + to) != std::string::npos) bound.push_back(edge);
    }
    std::sort(bound.begin(), bound.end());
    EXPECT_EQ(bound, (std::vector<std::string>{"svc::a::Plain -> " + to + "load", "svc::a::Plain -> " + to + "patch",
                                               "svc::a::Plain -> " + to + "read", "svc::a::Plain -> " + to + "write",
                                               "svc::a::Self -> " + to + "stack"}))
        << "declared in svc/" << home << ".go";
  }
}

TEST(GoPackageResolve, MethodsOfNamedTypesThatAreNoStructCallTheirReceiversMethods) {
  // type Chain []func() and type Kind int have no node; a method of theirs
  // calling another through its receiver binds to the type's method, in its
  // own file or another of the package, and to nothing it lacks.
  auto [g, report] = build_go_files({
      {"svc/a.go", pkg_line("svc/a.go", R"(
type Chain []func()
func (c Chain) Last() func() { return c[len(c)-1] }
func (c Chain) Run() { c.Last(); c.Len(); c.Missing() }
type Kind int
func (k Kind) String() string { return k.name() }
func (Kind) Bare() { name() }
)")},
      {"svc/b.go", pkg_line("svc/b.go", "func (c Chain) Len() int { return len(c) }\nfunc (k Kind) name() string { return \"\" }\n")},
  });
  auto calls = render(g, ec::CALLS);
  std::vector<std::string> got;
  for (const auto& c : calls)
    if (c.find("::Chain::") != std::string::npos || c.find("::Kind::") != std::string::npos) got.push_back(c);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"svc::a::Chain::Run -> svc::a::Chain::Last [receiver_field_chain]",
                                           "svc::a::Chain::Run -> svc::b::Chain::Len [receiver_field_chain]",
                                           "svc::a::Kind::String -> svc::b::Kind::name [receiver_field_chain]"}));
}

TEST(GoPackageResolve, DotImportsBringExportedNamesIntoTheFile) {
  // A bare call binds to the one exported declaration of the packages the
  // file dot-imports; the package's own declaration comes first, and a name
  // two dot-imported packages declare, or one unexported, binds to nothing.
  auto [g, report] = build_go_files({
      {"svc/a.go", pkg_line("svc/a.go", R"(
import (
	. "example.com/app/lib"
	. "example.com/app/more"
	_ "example.com/app/other"
)
func Caller() { Do(); Own(); Both(); hidden(); Blank() }
)")},
      {"svc/b.go", pkg_line("svc/b.go", "func Own() {}\n")},
      {"lib/lib.go", pkg_line("lib/lib.go", "func Do() {}\nfunc Own() {}\nfunc Both() {}\nfunc hidden() {}\n")},
      {"more/more.go", pkg_line("more/more.go", "func Both() {}\n")},
      {"other/other.go", pkg_line("other/other.go", "func Blank() {}\n")},
      {"svc/c.go", pkg_line("svc/c.go", "func Plain() { Do() }\n")},
  });
  std::vector<std::string> got;
  for (const auto& c : render(g, ec::CALLS))
    if (c.starts_with("svc::")) got.push_back(c);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"svc::a::Caller -> lib::lib::Do [package_import]",
                                           "svc::a::Caller -> svc::b::Own [package_sibling]"}));
}

TEST(GoPackageModel, SideIsTheDeclaringFile) {
  auto merged = build::merge_parses(kRepo, parse_go({{"a/b/c_test.go", pkg_line("a/b/c_test.go", "func (t T) M() {}\n")},
                                                    {"a/b/d.go", pkg_line("a/b/d.go", "type T struct{}\n")}}));
  auto& g = merged.graph;
  build::rehome_split_receivers(g);
  build::build_symbol_table(g);
  auto p = GoPackages::build(g, merged.imports);
  NodeId m = id_of(nk::METHOD, "a::b::c_test::T::M");
  ASSERT_EQ(g.nav.parents.at(m), id_of(nk::STRUCT, "a::b::d::T"));
  auto side = p.side(g, m);
  ASSERT_TRUE(side);
  EXPECT_EQ(side->module, file_id("a::b::c_test"));
  EXPECT_EQ(side->dir, "a::b");
  EXPECT_TRUE(side->is_test);
  EXPECT_FALSE(p.side(g, NodeId{42}));
}

TEST(GoPackageResolve, ImportBoundToPlaceholderNamesNoDirectory) {
  // The import binder bound the alias to a module whose qname is the import
  // path itself: a stand-in for a package outside the repository.
  auto merged = build::merge_parses(kRepo, parse_go({{"a/a.go", pkg_line("a/a.go", "import \"example.com/app/ext\"\n")},
                                                    {"ext.go", "package main\n"}}));
  auto& g = merged.graph;
  build::build_symbol_table(g);
  auto p = GoPackages::build(g, merged.imports);
  NodeId a = file_id("a::a"), ext = file_id("ext");
  g.symbols.import_bindings[a]["ext"] = ext;
  EXPECT_EQ(p.imported_dir(g, a, "ext"), std::nullopt);
  g.nav.node_qnames[ext] = "elsewhere";
  EXPECT_EQ(p.imported_dir(g, a, "ext"), std::optional<std::string_view>(""));
}

// Preparing builds every table up front and takes the unique types from a
// unique-name index; the answers must be those the model gives when it
// fills them on demand.
TEST(GoPackageModel, APreparedModelAnswersAsTheLazyOne) {
  const GoFiles files = {{"p/a.go", pkg_line("p/a.go", "type T struct{}\ntype U struct{}\n")},
                         {"p/b.go", pkg_line("p/b.go", "type V interface{}\ntype T struct{}\n")},
                         {"p/a_test.go", pkg_line("p/a_test.go", "type W struct{}\n")},
                         {"q/q.go", pkg_line("q/q.go", "type T struct{}\ntype X struct{}\n")},
                         {"r/r.go", pkg_line("r/r.go", "type T struct{}\nfunc X() {}\n")}};
  auto lazy = model_of(files);
  auto indexed = model_of(files);
  calls::GlobalNames names(indexed.graph);
  indexed.packages.prepare(indexed.graph, names);
  struct Case {
    const char* dir;
    const char* name;
    bool see_tests;
    std::optional<NodeId> in_dir;  // unique_type_in
    std::optional<NodeId> global;  // global_type
  };
  const NodeId pu = id_of(nk::STRUCT, "p::a::U"), pv = id_of(nk::INTERFACE, "p::b::V"),
               pw = id_of(nk::STRUCT, "p::a_test::W"), qx = id_of(nk::STRUCT, "q::q::X");
  const Case cases[] = {
      {"p", "T", false, std::nullopt, std::nullopt},  // two files of p, and q and r as well
      {"q", "T", false, id_of(nk::STRUCT, "q::q::T"), std::nullopt},
      {"p", "U", false, pu, pu},
      {"p", "V", false, pv, pv},
      {"p", "W", false, std::nullopt, std::nullopt},  // a test file's type, unseen
      {"p", "W", true, pw, pw},
      {"q", "X", false, qx, qx},  // r's function X is no type
      {"r", "X", false, std::nullopt, qx},
      {"s", "U", false, std::nullopt, pu},  // no such directory
  };
  for (const auto& c : cases) {
    for (const auto* m : {&lazy, &indexed}) {
      SCOPED_TRACE(std::string(c.dir) + " " + c.name + (m == &lazy ? " lazy" : " prepared"));
      EXPECT_EQ(m->packages.unique_type_in(m->graph, c.dir, c.name, c.see_tests), c.in_dir);
      EXPECT_EQ(m->packages.global_type(m->graph, c.name, c.see_tests), c.global);
    }
  }
}

}  // namespace go_packages_test
}  // namespace tarv_graph::testing
