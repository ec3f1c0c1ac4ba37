// Go type aliases: word-level expansion of signature texts, and the
// rewriting of recorded method signatures in a build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "graph/tests/go_fixture.h"

namespace tarv_graph::testing {
namespace go_alias_test {

using build::AliasDef;
using build::AliasResolver;
using build::AliasScope;
using build::AliasTable;
using ::testing::Contains;
using ::testing::HasSubstr;

// Files p (with a test file), q and r, each its own directory; module 99
// belongs to no directory.
struct AliasWorld {
  types::RepoGraph graph;
  build::GoPackages packages;
  AliasTable table;
  NodeId p{1}, p_test{2}, q{3}, r{4}, nowhere{99};

  AliasWorld() {
    packages.dir_of = {{p, "p"}, {p_test, "p"}, {q, "q"}, {r, "r"}};
    packages.dirs = {{"p", {p, p_test}}, {"q", {q}}, {"r", {r}}};
    packages.test_files = {p_test};
    def(p, "Foo", "Bar");
    def(p, "A", "B");
    def(p, "B", "A");
    for (int i = 1; i <= 9; ++i) def(p, "C" + std::to_string(i), i == 9 ? "int" : "C" + std::to_string(i + 1));
    for (int i = 1; i <= 8; ++i) def(p, "D" + std::to_string(i), i == 8 ? "int" : "D" + std::to_string(i + 1));
    def(q, "Key", "string");
    def(r, "Key", "[]byte");
    def(q, "Same", "uint8");
    def(r, "Same", "uint8");
    def(q, "Sh", "int");
    table.types.insert({"p", "Sh"});
    def(p_test, "T", "float64");
    def(nowhere, "N", "Foo", "p");
  }
  void def(NodeId module, std::string name, std::string target, std::string dir = "") {
    if (dir.empty()) dir = packages.dir_of.at(module);
    table.names.insert(name);
    table.defs[{dir, name}].push_back(AliasDef{name, std::move(target), module, packages.test_files.contains(module)});
  }
};

TEST(GoAliasExpand, Table) {
  AliasWorld w;
  AliasResolver res(w.table, w.packages, w.graph);
  AliasScope own{"p", {"q"}, false};
  AliasScope both{"p", {"q", "r"}, false};
  AliasScope test{"p", {}, true};
  struct Case {
    const AliasScope* scope;
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {&own, "map[string]Foo", "map[string]Bar"},
      {&own, "func(f Foo) (chan Foo)", "func(f Bar) (chan Bar)"},
      {&own, "struct{ x Foo }", "struct{ x Foo }"},  // a literal body is left alone
      {&own, "struct { x Foo }", "struct { x Bar }"},
      {&own, "(interface{ M(Foo) Foo", "(interface{ M(Foo) Foo"},  // never balanced
      {&own, "[16]Foo 0x10 int64", "[16]Bar 0x10 int64"},
      {&own, "pkg.Foo", "pkg.Bar"},  // qualifiers are not compared
      {&own, "A", "A"},              // a cycle
      {&own, "C1", "C1"},            // nine levels
      {&own, "D1", "int"},           // eight levels
      {&own, "(C1, D1, Foo)", "(C1, int, Bar)"},
      {&both, "Key", "Key"},  // two packages disagree
      {&both, "Same", "uint8"},
      {&own, "Key", "string"},
      {&own, "Sh", "Sh"},  // the own package declares a type Sh
      {&own, "T", "T"},    // declared in a test file
      {&test, "T", "float64"},
      {&own, "N", "Foo"},  // its file has no package: the target as written
      {&own, "", ""},
      // Words end at what is neither a letter, a digit nor '_', in any script.
      {&own, "[]\u00c9Foo _Foo Foo2 Foo", "[]\u00c9Foo _Foo Foo2 Bar"},
      {&own, "Foo\u2192Foo\u00b5", "Bar\u2192Foo\u00b5"},
      {&own, "\xff" "Foo", "\xff" "Bar"},  // a bad byte is no letter
  };
  for (const auto& c : cases) {
    auto got = res.expand(c.text, *c.scope, 8, false);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(got->text, c.want) << c.text;
  }
  EXPECT_EQ(res.ambiguous, 1u);
  EXPECT_EQ(res.shadowed, 1u);
}

TEST(GoAliasExpand, CyclesAreRememberedAndLevelsCounted) {
  AliasWorld w;
  AliasResolver res(w.table, w.packages, w.graph);
  AliasScope own{"p", {}, false};
  build::AliasFailure why = build::AliasFailure::Budget;
  EXPECT_FALSE(res.expand("A", own, 8, true, &why));
  EXPECT_EQ(why, build::AliasFailure::Cycle);
  // B was met on A's cycle: it fails from the memo, without a stack.
  why = build::AliasFailure::Budget;
  EXPECT_FALSE(res.expand("B", own, 8, true, &why));
  EXPECT_EQ(why, build::AliasFailure::Cycle);
  auto d = res.expand("D1", own, 8, true);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->level, 8u);
  // The memo answers D2 at level 7, which a budget of 6 refuses.
  why = build::AliasFailure::Cycle;
  EXPECT_FALSE(res.expand("D2", own, 6, true, &why));
  EXPECT_EQ(why, build::AliasFailure::Budget);
}

// Each alias names the next eight times: whole, W0 would spell millions of
// words from eight short declarations.
TEST(GoAliasExpand, AnExpansionPastTheTextCapKeepsItsWord) {
  AliasWorld w;
  for (int i = 0; i < 8; ++i) {
    std::string next = "W" + std::to_string(i + 1), target = "func(" + next;
    for (int k = 1; k < 8; ++k) target += ", " + next;
    w.def(w.p, "W" + std::to_string(i), i == 7 ? "int" : target + ")");
  }
  AliasResolver res(w.table, w.packages, w.graph);
  AliasScope own{"p", {}, false};
  // W5 spells 64 ints, well under the cap; W3 would spell 4096.
  auto w5 = res.expand("W5", own, 8, false);
  ASSERT_TRUE(w5);
  EXPECT_EQ(w5->text.find("W"), std::string::npos);
  for (const char* text : {"W0", "W3"}) {
    auto got = res.expand(text, own, 8, false);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(got->text, text);
  }
  EXPECT_EQ(res.expand("(x W0) (W5)", own, 8, false)->text, "(x W0) (" + w5->text + ")");
  // Too long at any budget: remembered as failed.
  build::AliasFailure why = build::AliasFailure::Cycle;
  EXPECT_FALSE(res.expand("W2", own, 8, true, &why));
  EXPECT_EQ(why, build::AliasFailure::Length);
}

TEST(GoAliasSigs, RewritesSignaturesAndReports) {
  auto [g, report] = build_go_files({
      {"b/x/x.go", pkg_line("b/x/x.go", "type ID = string\n\ntype Store struct{}\n\nfunc (Store) Get(id ID) error { return nil }\n")},
      {"a/y/y.go", pkg_line("a/y/y.go", R"(
type Key = int
type Getter interface {
	Get(id string) error
	Put(k Key) error
}
type Plain struct{}
func (Plain) Put(v int) error { return nil }
)")},
  });
  ASSERT_TRUE(report.alias);
  EXPECT_EQ(report.alias->label, "a::y");
  EXPECT_EQ(report.alias->aliases, 2u);
  EXPECT_EQ(report.alias->packages, 2u);
  EXPECT_EQ(report.alias->sigs_rewritten, 2u);
  EXPECT_EQ(report.alias->interface, 1u);
  EXPECT_EQ(g.nav.method_sigs.at(id_of(nk::METHOD, "b::x::x::Store::Get")), "(string)(error)");
  EXPECT_EQ(g.nav.method_sigs.at(id_of(nk::METHOD, "a::y::y::Plain::Put")), "(int)(error)");
  auto lines = build::go_report_lines(g, report);
  EXPECT_THAT(lines, Contains("[go-alias] a::y: aliases=2 packages=2 sigs_rewritten=2 (interface=1) ambiguous=0 "
                              "shadowed=0"));
}

TEST(GoAliasSigs, RootLabelAndNoAliases) {
  auto [g, report] = build_go_files({{"main.go", "package main\n\ntype ID = string\n"}});
  auto lines = build::go_report_lines(g, report);
  EXPECT_THAT(lines, Contains(HasSubstr("[go-alias] <root>: aliases=1 packages=1")));

  auto [g2, report2] = build_go_files({{"p/p.go", pkg_line("p/p.go", "type S struct{}\nfunc (S) M(x int) {}\n")}});
  EXPECT_FALSE(report2.alias);
  for (const auto& l : build::go_report_lines(g2, report2)) EXPECT_THAT(l, Not(HasSubstr("[go-alias]")));
}

}  // namespace go_alias_test
}  // namespace tarv_graph::testing
