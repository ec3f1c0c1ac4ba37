// Merge precedence, the symbol table and node renaming.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "graph/tests/fixture.h"

namespace tarv_graph::testing {
namespace build_test {

using build::merge_parses;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Files of very uneven sizes, empty ones among them, give their call sites,
// edges and nodes in file order, whether the lists move on one thread or on
// the pool; a node every fifth file repeats keeps its first place and takes
// the repeats' cells in file order.
TEST(Merge, ListsKeepFileOrderAcrossManyFiles) {
  const NodeId repeated{0xfeed};
  for (bool one_thread : {true, false}) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    std::vector<FileParse> parses;
    std::vector<std::string> want_calls;
    std::vector<NodeId> want_edges;
    std::vector<NodeId> want_nodes;
    std::vector<tarv_core::Cell> want_cells;
    for (size_t i = 0; i < 300; ++i) {
      const std::string path = "src/f" + std::to_string(i) + ".ts";
      FileBuilder f(path);
      NodeId m = f.module("src::f" + std::to_string(i), "f" + std::to_string(i));
      want_nodes.push_back(m);
      if (i % 5 == 3) {
        f.parse().nodes.push_back({repeated, kRepo, tarv_core::Confidence::Strong, {position_cell(path)}});
        if (want_cells.empty()) want_nodes.push_back(repeated);
        want_cells.push_back(position_cell(path));
      }
      const size_t n = i % 7 == 0 ? 0 : (i * 37) % 23 + (i == 150 ? 4000 : 0);
      for (size_t k = 0; k < n; ++k) {
        std::string name = std::to_string(i) + "." + std::to_string(k);
        f.call(m, tarv_code_domain::CallQualifier::Bare{name});
        want_calls.push_back(name);
        NodeId to = f.child(nk::FUNCTION, m, name);
        f.edge(m, to, ec::DEFINES);
        want_edges.push_back(to);
        want_nodes.push_back(to);
      }
      parses.push_back(f.take());
    }
    auto merged = merge_parses(kRepo, std::move(parses));
    ASSERT_EQ(merged.calls.size(), want_calls.size()) << one_thread;
    for (size_t k = 0; k < want_calls.size(); ++k)
      ASSERT_EQ(std::get<tarv_code_domain::CallQualifier::Bare>(merged.calls[k].qualifier.v).name, want_calls[k])
          << one_thread << " " << k;
    ASSERT_EQ(merged.graph.edges.size(), want_edges.size()) << one_thread;
    for (size_t k = 0; k < want_edges.size(); ++k) ASSERT_EQ(merged.graph.edges[k].to, want_edges[k]) << one_thread;
    std::vector<NodeId> got_nodes;
    for (const auto& n : merged.graph.nodes) got_nodes.push_back(n.id);
    ASSERT_EQ(got_nodes, want_nodes) << one_thread;
    const auto at = std::find(want_nodes.begin(), want_nodes.end(), repeated) - want_nodes.begin();
    EXPECT_EQ(merged.graph.nodes[static_cast<size_t>(at)].cells, want_cells) << one_thread;
  }
}

// Facts of one node from several files: each distinct fact once, where it
// first appears, however long the lists.
TEST(Merge, RepeatedFactsAcrossFilesKeptOnce) {
  using tarv_code_domain::NavFact;
  auto host = [](uint32_t i) { return NavFact{NavFact::ClientHost{"graphql", "h" + std::to_string(i), i}}; };
  for (uint32_t n : {3u, 40u}) {
    FileBuilder a("src/a.ts"), b("src/b.ts"), c("src/c.ts");
    NodeId shared = a.module("src::a", "a");
    b.module("src::a", "a");
    c.module("src::a", "a");
    std::vector<NavFact> want;
    for (uint32_t i = 0; i < n; ++i) {
      a.nav().record_fact(shared, host(i));
      want.push_back(host(i));
    }
    // The second file repeats the back half of the first and adds as many;
    // the third file's list itself holds repeats.
    for (uint32_t i = n / 2; i < n + n / 2; ++i) b.nav().record_fact(shared, host(i));
    for (uint32_t i = n; i < n + n / 2; ++i) want.push_back(host(i));
    std::vector<NavFact> third;
    for (uint32_t i = 0; i < 2 * n; ++i) third.push_back(host((i * 7) % (2 * n)));
    third.push_back(host(0));
    c.nav().facts[shared] = third;
    for (const NavFact& f : third)
      if (std::find(want.begin(), want.end(), f) == want.end()) want.push_back(f);
    // A node met first in a list with repeats.
    const NodeId only_c = c.child(nk::FUNCTION, shared, "f");
    c.nav().facts[only_c] = third;
    std::vector<NavFact> want_c;
    for (const NavFact& f : third)
      if (std::find(want_c.begin(), want_c.end(), f) == want_c.end()) want_c.push_back(f);

    std::vector<FileParse> parses;
    parses.push_back(a.take());
    parses.push_back(b.take());
    parses.push_back(c.take());
    auto m = merge_parses(kRepo, std::move(parses));
    EXPECT_EQ(m.graph.nav.facts.at(shared), want) << n;
    EXPECT_EQ(m.graph.nav.facts.at(only_c), want_c) << n;
    // Recording on the merged record keeps the same rule.
    m.graph.nav.record_fact(shared, host(1));
    m.graph.nav.record_fact(shared, NavFact::RefName{"late"});
    want.push_back(NavFact::RefName{"late"});
    EXPECT_EQ(m.graph.nav.facts.at(shared), want) << n;
  }
}

TEST(Merge, PrecedenceAcrossFiles) {
  FileBuilder a("src/a.ts"), b("src/b.ts");
  NodeId ma = a.module("src::a", "a");
  NodeId mb = b.module("src::b", "b");
  NodeId shared = a.child(nk::FUNCTION, ma, "f");
  // The second file records the same id with another qname, return type,
  // confidence and a cell of its own.
  b.parse().nodes.push_back({shared, RepoId{99}, tarv_core::Confidence::Weak, {position_cell("src/b.ts")}});
  b.nav().record(shared, "f", "src::b::f", nk::FUNCTION, mb);
  a.nav().record_return_type(shared, "A");
  b.nav().record_return_type(shared, "B");
  a.nav().record_fact(shared, tarv_code_domain::NavFact::ClassMethod{});
  b.nav().record_fact(shared, tarv_code_domain::NavFact::ClassMethod{});
  a.edge(ma, shared, ec::DEFINES);
  b.edge(ma, shared, ec::DEFINES);
  a.call(shared, tarv_code_domain::CallQualifier::Bare{"x"});
  b.call(shared, tarv_code_domain::CallQualifier::Bare{"y"});

  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  auto m = merge_parses(kRepo, std::move(parses));
  const auto& g = m.graph;
  EXPECT_EQ(g.repo, kRepo);
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[1].id, shared);  // position of first appearance
  EXPECT_EQ(g.nodes[1].repo, kRepo);
  EXPECT_EQ(g.nodes[1].confidence, tarv_core::Confidence::Strong);
  ASSERT_EQ(g.nodes[1].cells.size(), 2u);
  EXPECT_EQ(g.nodes[1].cells[1], position_cell("src/b.ts"));
  EXPECT_EQ(g.nav.node_qnames.at(shared), "src::b::f");  // last file wins
  EXPECT_EQ(g.nav.return_types.at(shared), "A");         // first file wins
  EXPECT_EQ(g.nav.facts.at(shared).size(), 1u);          // equal facts once
  EXPECT_EQ(g.nav.parents.at(shared), mb);
  EXPECT_THAT(g.nav.children.at(ma), ElementsAre(shared));
  EXPECT_EQ(g.edges.size(), 2u);  // duplicate edges kept
  ASSERT_EQ(m.calls.size(), 2u);
  EXPECT_EQ(m.calls[1].qualifier.name(), "y");
  EXPECT_TRUE(g.symbols.modules.empty());
}

TEST(Merge, ChildListedByTwoFilesIsListedTwice) {
  FileBuilder a("a.py"), b("b.py");
  NodeId m = a.module("m", "m");
  NodeId f = a.child(nk::FUNCTION, m, "f");
  b.nav().record(f, "f", "m::f", nk::FUNCTION, m);
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  auto out = merge_parses(kRepo, std::move(parses));
  EXPECT_THAT(out.graph.nav.children.at(m), ElementsAre(f, f));
}

TEST(Merge, SharedPackageRecordsHomeModules) {
  // Two files declare package P under their own module; a class under P in each.
  FileBuilder a("p/A.java"), b("p/B.java"), c("q/C.java");
  NodeId ma = a.module("p::A", "A");
  NodeId mb = b.module("p::B", "B");
  NodeId mc = c.module("q::C", "C");
  NodeId pa = a.node(nk::PACKAGE, "p", "p", ma);
  NodeId pb = b.node(nk::PACKAGE, "p", "p", mb);
  ASSERT_EQ(pa, pb);
  NodeId ca = a.node(nk::CLASS, "p::A", "A", pa);
  NodeId cb = b.node(nk::CLASS, "p::B", "B", pb);
  NodeId q = c.node(nk::PACKAGE, "q", "q", mc);
  NodeId cc = c.node(nk::CLASS, "q::C", "C", q);
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  parses.push_back(c.take());
  ::testing::internal::CaptureStderr();
  auto m = merge_parses(kRepo, std::move(parses));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[home-module] shared packages=1 members=2\n");
  const auto& homes = m.graph.symbols.home_modules;
  EXPECT_EQ(homes.at(ca), ma);
  EXPECT_EQ(homes.at(cb), mb);
  EXPECT_FALSE(homes.contains(cc));
  EXPECT_EQ(m.graph.nav.parents.at(pa), ma);  // the first file's parent stays
}

// A child a later file records again takes the later parent unless its
// merged kind is PACKAGE, also when only an earlier file gives the kind.
// Ids at both ends of the range repeat like any other.
TEST(Merge, RepeatedChildrenAndExtremeIds) {
  FileBuilder a("a.go"), b("b.go");
  NodeId ma = a.module("a", "a");
  NodeId mb = b.module("b", "b");
  NodeId p = a.node(nk::PACKAGE, "p", "p", ma);
  NodeId f = a.node(nk::FUNCTION, "f", "f", ma);
  NodeId q = b.node(nk::PACKAGE, "q", "q", mb);
  b.nav().parents[p] = mb;
  b.nav().parents[f] = mb;
  a.nav().parents[q] = ma;  // recorded first, by a file that does not kind it
  const NodeId low{0}, high{UINT64_MAX};
  for (FileBuilder* fb : {&a, &b})
    for (NodeId id : {low, high}) fb->parse().nodes.push_back({id, kRepo, tarv_core::Confidence::Strong, {}});
  a.parse().nodes.back().cells.push_back(position_cell("a.go"));
  b.parse().nodes.back().cells.push_back(position_cell("b.go"));
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  ::testing::internal::CaptureStderr();
  auto m = merge_parses(kRepo, std::move(parses));
  ::testing::internal::GetCapturedStderr();
  const auto& parents = m.graph.nav.parents;
  EXPECT_EQ(parents.at(p), ma);
  EXPECT_EQ(parents.at(f), mb);
  EXPECT_EQ(parents.at(q), ma);
  std::vector<NodeId> ids;
  for (const auto& n : m.graph.nodes) ids.push_back(n.id);
  EXPECT_THAT(ids, ElementsAre(ma, p, f, low, high, mb, q));
  EXPECT_THAT(m.graph.nodes[4].cells, ElementsAre(position_cell("a.go"), position_cell("b.go")));
}

// A table an id meets first is taken whole, one met again is joined: facts
// once each (a file's own list repeating one included), types the last
// file's, children every file's in order.
TEST(Merge, NavTablesTakenWholeOrJoined) {
  using tarv_code_domain::NavFact;
  FileBuilder a("a.ts"), b("b.ts");
  NodeId ma = a.module("a", "a");
  NodeId mb = b.module("b", "b");
  NodeId f = a.child(nk::FUNCTION, ma, "f");
  NodeId g = a.child(nk::FUNCTION, ma, "g");
  NodeId only_b = b.child(nk::FUNCTION, mb, "h");
  const NavFact cm = NavFact::ClassMethod{};
  const NavFact sm = NavFact::RefName{"r"};
  a.nav().facts[f] = {cm, sm, cm};  // a list with a repeat of its own
  a.nav().facts[g] = {sm};
  b.nav().facts[g] = {cm, sm};
  b.nav().facts[only_b] = {sm, cm};
  a.nav().record_field_type(f, "x", "A");
  a.nav().record_field_type(f, "y", "A");
  b.nav().record_field_type(f, "x", "B");
  b.nav().record_local_type(only_b, "v", "V");
  b.nav().children[ma].push_back(only_b);
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  auto m = merge_parses(kRepo, std::move(parses));
  const auto& nav = m.graph.nav;
  EXPECT_THAT(nav.facts.at(f), ElementsAre(cm, sm));
  EXPECT_THAT(nav.facts.at(g), ElementsAre(sm, cm));
  EXPECT_THAT(nav.facts.at(only_b), ElementsAre(sm, cm));
  EXPECT_EQ(nav.field_types.at(f).size(), 2u);
  EXPECT_EQ(nav.field_types.at(f).at("x"), "B");
  EXPECT_EQ(nav.field_types.at(f).at("y"), "A");
  EXPECT_EQ(nav.local_types.at(only_b).at("v"), "V");
  EXPECT_THAT(nav.children.at(ma), ElementsAre(f, g, only_b));
  EXPECT_THAT(nav.children.at(mb), ElementsAre(only_b));
}

TEST(Merge, EmptyInputAndCyclicParents) {
  auto empty = merge_parses(kRepo, {});
  EXPECT_EQ(empty.graph.repo, kRepo);
  EXPECT_TRUE(empty.graph.nodes.empty());

  // A parent cycle under a shared package must not hang the home-module walk.
  FileBuilder a("a.go"), b("b.go");
  NodeId ma = a.module("a", "a");
  NodeId mb = b.module("b", "b");
  NodeId p = a.node(nk::PACKAGE, "p", "p", ma);
  b.node(nk::PACKAGE, "p", "p", mb);
  NodeId x = a.node(nk::FUNCTION, "x", "x", std::nullopt);
  NodeId y = a.node(nk::FUNCTION, "y", "y", x);
  a.nav().parents[x] = y;
  (void)p;
  std::vector<FileParse> parses;
  parses.push_back(a.take());
  parses.push_back(b.take());
  ::testing::internal::CaptureStderr();
  auto m = merge_parses(kRepo, std::move(parses));
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(m.graph.symbols.home_modules.contains(x));
}

TEST(SymbolTable, ModulesAliasesAndMembers) {
  FileBuilder f1("pkg/util.ts"), f2("pkg/util.js"), f3("lib/one.ts"), f4("lib/spec.ts"), f5("lib/two.ts");
  NodeId u1 = f1.module("pkg::util.ts", "util");
  NodeId u2 = f2.module("pkg::util.js", "util");
  NodeId one = f3.module("lib::one.ts", "one");
  f4.module("lib::one.spec.ts", "one");  // two dots: no alias
  NodeId two = f5.module("lib::two.ts", "two");
  NodeId real_two = f5.node(nk::MODULE, "lib::two", "two", std::nullopt);
  NodeId cls = f3.child(nk::CLASS, one, "C");
  NodeId field = f3.child(nk::ATTRIBUTE, cls, "run");
  NodeId run = f3.child(nk::METHOD, cls, "run");
  NodeId empty_cls = f3.child(nk::CLASS, one, "Empty");
  f3.child(nk::ATTRIBUTE, empty_cls, "field");
  NodeId iface = f3.child(nk::INTERFACE, one, "I");
  NodeId bare_iface = f3.child(nk::INTERFACE, one, "J");
  NodeId fn = f3.node(nk::FUNCTION, "lib::one.ts::C2", "C", one);  // same name as the class, later
  f3.nav().record(id_of(nk::FUNCTION, "orphan"), "o", "orphan", nk::FUNCTION, id_of(nk::CLASS, "nokind"));
  NodeId im = f3.child(nk::METHOD, iface, "m");
  (void)field;
  (void)two;
  std::vector<FileParse> parses;
  for (auto* f : {&f1, &f2, &f3, &f4, &f5}) parses.push_back(f->take());
  auto g = merge_parses(kRepo, std::move(parses)).graph;
  build::build_symbol_table(g);
  const auto& s = g.symbols;
  EXPECT_EQ(s.modules.at("pkg::util.ts"), u1);
  EXPECT_EQ(s.modules.at("pkg::util.js"), u2);
  EXPECT_FALSE(s.modules.contains("pkg::util"));   // ambiguous stem
  EXPECT_EQ(s.modules.at("lib::one"), one);       // the spec file gives no alias
  EXPECT_EQ(s.modules.at("lib::two"), real_two);  // a real module keeps its text
  EXPECT_EQ(s.modules.size(), 7u);                 // the six modules and one alias, no other kind
  EXPECT_EQ(s.type_members.at(cls).at("run"), run);
  EXPECT_TRUE(s.type_members.at(empty_cls).empty());
  EXPECT_EQ(s.interface_members.at(iface).at("m"), im);
  EXPECT_FALSE(s.interface_members.contains(bare_iface));
  EXPECT_EQ(s.module_members.at(one).at("C"), fn);  // later child of one name wins
  EXPECT_FALSE(s.type_members.contains(id_of(nk::CLASS, "nokind")));
}

// The name maps keep their names themselves: found by any text, good after
// the text they came from is gone, through growth, moves and copies.
TEST(NameMap, OwnsItsNamesAndFindsThemByAnyText) {
  const NodeId a(1), b(2), c(3);
  types::NameMap m;
  {
    std::string made = "handler_of_requests";  // longer than a short string holds inline
    EXPECT_TRUE(m.try_emplace(made, a).second);
    made.assign(made.size(), 'x');
  }
  EXPECT_FALSE(m.try_emplace(std::string_view("handler_of_requests"), b).second);  // the first stays
  EXPECT_EQ(m.at("handler_of_requests"), a);
  EXPECT_EQ(m.find(types::key("handler_of_requests"))->second, a);
  EXPECT_EQ(m.count(std::string("handler_of_requests")), 1u);
  EXPECT_FALSE(m.insert_or_assign("handler_of_requests", b).second);
  EXPECT_EQ(m.at("handler_of_requests"), b);
  EXPECT_TRUE(m.try_emplace("", c).second);  // the empty name is a name like any other
  EXPECT_EQ(m.at(""), c);
  m["run"] = c;
  EXPECT_EQ(m.at("run"), c);
  m.find("run")->second = a;
  EXPECT_EQ(m.at("run"), a);
  EXPECT_EQ(m.erase("run"), 1u);
  EXPECT_FALSE(m.contains("run"));
  EXPECT_EQ(m.erase("run"), 0u);
  EXPECT_THROW((void)m.at("run"), std::out_of_range);
  m.try_emplace("run", b);
  EXPECT_EQ(m.at("run"), b);
  EXPECT_EQ(m.size(), 3u);

  // Many names over several blocks, one of them longer than a short length holds.
  const std::string huge(70000, 'h');
  m.try_emplace(huge, c);
  for (int i = 0; i < 2000; ++i) m.try_emplace(fmt::format("name{}", i), NodeId(100 + i));
  const std::string_view seen = m.find("name7")->first;  // a view of the map's own name
  const types::NameMap copy = m;
  types::NameMap moved = std::move(m);
  EXPECT_TRUE(m.empty());  // NOLINT: a map moved from is left empty
  EXPECT_EQ(seen, "name7");
  EXPECT_EQ(moved.at(huge), c);
  EXPECT_EQ(moved.find(huge)->first.size(), huge.size());
  for (int i = 0; i < 2000; i += 97) EXPECT_EQ(moved.at(fmt::format("name{}", i)), NodeId(100 + i));
  EXPECT_EQ(copy, moved);
  moved.clear();
  EXPECT_EQ(copy.at("handler_of_requests"), b);  // the copy's names are its own
  EXPECT_EQ(copy.find("handler_of_requests")->first, "handler_of_requests");
  EXPECT_EQ(copy.size(), 2004u);
  size_t entries = 0;
  for (const auto& [name, id] : copy) entries += copy.at(name) == id;
  EXPECT_EQ(entries, copy.size());

  // Equal when the same names have the same ids, however they were made.
  types::NameMap x{{"a", a}, {"b", b}}, y;
  y.try_emplace("b", b);
  y.try_emplace("a", c);
  EXPECT_NE(x, y);
  y.insert_or_assign("a", a);
  EXPECT_EQ(x, y);

  // Room made for the names up front is all the map takes.
  types::NameMap sized;
  sized.reserve(3, 3 + 5 + 6);
  for (std::string_view n : {"one", "three", "twelve"}) sized.try_emplace(n, a);
  EXPECT_EQ(sized.block_bytes(), 14u);
}

// Renames: a table of shapes, each checked on node ids, absorption, edges,
// navigation entries and home modules.
TEST(Rename, AbsorbChainAndSwap) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> renames;  // qnames of FUNCTION nodes
    std::vector<std::string> nodes_after;                       // qnames, by id, in node order
    std::vector<std::string> absorbed;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {"m", "A", "B", "X"}, {}},
      {"identity", {{"A", "A"}}, {"m", "A", "B", "X"}, {}},
      {"absorb", {{"A", "X"}}, {"m", "B", "X"}, {"A"}},
      {"two onto one fresh id", {{"A", "N"}, {"B", "N"}}, {"m", "N", "X"}, {"B"}},
      {"chain", {{"A", "B"}, {"B", "C"}}, {"m", "B", "C", "X"}, {}},
      {"chain listed backwards", {{"B", "C"}, {"A", "B"}}, {"m", "B", "C", "X"}, {}},
      {"swap", {{"A", "B"}, {"B", "A"}}, {"m", "B", "A", "X"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileBuilder f("m.py");
    NodeId m = f.module("m", "m");
    NodeId a = f.node(nk::FUNCTION, "A", "a", m);
    NodeId b = f.node(nk::FUNCTION, "B", "b", m);
    NodeId x = f.node(nk::FUNCTION, "X", "x", m);
    f.nav().record_return_type(a, "ra");
    f.nav().record_return_type(x, "rx");
    f.edge(m, a, ec::DEFINES);
    f.edge(m, b, ec::DEFINES);
    f.edge(m, x, ec::DEFINES);
    f.call(a, tarv_code_domain::CallQualifier::Bare{"q"});
    std::vector<FileParse> parses;
    parses.push_back(f.take());
    auto merged = merge_parses(kRepo, std::move(parses));
    auto& g = merged.graph;
    g.symbols.home_modules[a] = m;
    std::vector<std::pair<NodeId, NodeId>> renames;
    for (const auto& [o, n] : c.renames) renames.emplace_back(id_of(nk::FUNCTION, o), id_of(nk::FUNCTION, n));
    auto absorbed = build::rename_nodes(g, merged.calls, merged.refs, renames);

    std::vector<NodeId> want;
    want.push_back(m);
    for (const auto& q : c.nodes_after) if (q != "m") want.push_back(id_of(nk::FUNCTION, q));
    std::vector<NodeId> got;
    for (const auto& n : g.nodes) got.push_back(n.id);
    EXPECT_EQ(got, want);
    absl::flat_hash_set<NodeId> want_abs;
    for (const auto& q : c.absorbed) want_abs.insert(id_of(nk::FUNCTION, q));
    EXPECT_EQ(absorbed, want_abs);
    // Every node keeps a navigation entry, and the DEFINES edges name live ids only.
    for (const auto& n : g.nodes) EXPECT_TRUE(g.nav.node_names.contains(n.id));
    std::vector<std::string> defines = render(g, ec::DEFINES);
    EXPECT_EQ(defines.size(), g.nodes.size() - 1);
    EXPECT_EQ(g.nav.children.at(m).size(), g.nodes.size() - 1);
  }
}

TEST(Rename, ChainMovesNavigationOneStep) {
  FileBuilder f("m.py");
  NodeId m = f.module("m", "m");
  NodeId a = f.node(nk::FUNCTION, "A", "a", m);
  NodeId b = f.node(nk::FUNCTION, "B", "b", m);
  NodeId c = id_of(nk::FUNCTION, "C");
  NodeId inner = f.node(nk::FUNCTION, "B::inner", "inner", b);
  f.nav().record_return_type(a, "ra");
  f.nav().record_return_type(b, "rb");
  f.edge(a, b, ec::CALLS);
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  auto merged = merge_parses(kRepo, std::move(parses));
  auto& g = merged.graph;
  g.symbols.home_modules[a] = m;
  g.symbols.home_modules[b] = a;  // any id works as a module value
  g.unresolved_refs.push_back({b, a, tarv_code_domain::CallQualifier::Bare{"z"}, ec::USES, 0});
  auto absorbed = build::rename_nodes(g, merged.calls, merged.refs, {{a, b}, {b, c}});
  EXPECT_TRUE(absorbed.empty());
  // A's name, return type and home now sit on B; B's on C.
  EXPECT_EQ(g.nav.node_names.at(b), "a");
  EXPECT_EQ(g.nav.node_names.at(c), "b");
  EXPECT_EQ(g.nav.return_types.at(b), "ra");
  EXPECT_EQ(g.nav.return_types.at(c), "rb");
  EXPECT_FALSE(g.nav.node_names.contains(a));
  EXPECT_EQ(g.nav.parents.at(inner), c);
  EXPECT_THAT(g.nav.children.at(c), ElementsAre(inner));
  EXPECT_THAT(g.nav.children.at(m), ElementsAre(b, c));
  EXPECT_EQ(g.symbols.home_modules.at(b), m);
  EXPECT_EQ(g.symbols.home_modules.at(c), b);
  ASSERT_EQ(g.edges.size(), 1u);
  EXPECT_EQ(g.edges[0].from, b);
  EXPECT_EQ(g.edges[0].to, c);
  EXPECT_EQ(g.unresolved_refs[0].from, c);
  EXPECT_EQ(g.unresolved_refs[0].from_module, b);
}

TEST(Rename, AbsorbMergesCellsAndDropsExactDuplicateEdges) {
  FileBuilder f("m.py");
  NodeId m = f.module("m", "m");
  NodeId a = f.node(nk::FUNCTION, "A", "a", m);
  NodeId x = f.node(nk::FUNCTION, "X", "x", m);
  NodeId caller = f.node(nk::FUNCTION, "K", "k", m);
  f.nav().record_return_type(a, "ra");
  f.edge(caller, a, ec::CALLS);
  f.edge(caller, x, ec::CALLS);
  f.edge(caller, a, ec::USES);
  std::vector<FileParse> parses;
  parses.push_back(f.take());
  auto merged = merge_parses(kRepo, std::move(parses));
  auto& g = merged.graph;
  // An edge to A that differs from the one to X by its evidence stays.
  g.edges.push_back(tarv_core::Edge{caller, a, ec::CALLS, tarv_core::Confidence::Strong, {}}.with_cell(
      tarv_code_domain::evidence::Evidence("t").to_cell()));
  auto absorbed = build::rename_nodes(g, merged.calls, merged.refs, {{a, x}});
  EXPECT_THAT(absorbed, UnorderedElementsAre(a));
  EXPECT_THAT(render(g, ec::CALLS), ElementsAre("K -> X [-]", "K -> X []"));
  EXPECT_EQ(g.edges.size(), 3u);
  // X keeps its own name and gets A's cells after its own.
  EXPECT_EQ(g.nav.node_names.at(x), "x");
  EXPECT_EQ(g.nav.return_types.at(x), "ra");
  EXPECT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[1].id, x);
  EXPECT_EQ(g.nodes[1].cells.size(), 2u);
  EXPECT_THAT(g.nav.children.at(m), ElementsAre(x, caller));
}

// Edges and pending sites past many chunks are re-pointed on the pool: the
// graph and the caller's lists come out as on one thread, duplicates dropped.
TEST(Rename, ManyEdgesAndSitesMatchOneThread) {
  auto run = [](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    FileBuilder f("m.py");
    NodeId m = f.module("m", "m");
    NodeId a = f.node(nk::FUNCTION, "A", "a", m);
    NodeId x = f.node(nk::FUNCTION, "X", "x", m);
    NodeId k = f.node(nk::FUNCTION, "K", "k", m);
    for (int i = 0; i < 50'000; ++i) {
      f.edge(k, i % 2 ? a : x, i % 3 ? ec::CALLS : ec::USES);
      f.call(i % 2 ? a : k, tarv_code_domain::CallQualifier::Bare{"q"});
    }
    std::vector<FileParse> parses;
    parses.push_back(f.take());
    auto merged = merge_parses(kRepo, std::move(parses));
    for (int i = 0; i < 40'000; ++i)
      merged.refs.push_back({i % 2 ? a : k, i % 5 ? m : a, tarv_code_domain::CallQualifier::Bare{"z"}, ec::USES, 0});
    build::rename_nodes(merged.graph, merged.calls, merged.refs, {{a, x}});
    return merged;
  };
  auto serial = run(true);
  auto pooled = run(false);
  EXPECT_TRUE(pooled.graph == serial.graph);
  EXPECT_EQ(pooled.calls, serial.calls);
  EXPECT_EQ(pooled.refs, serial.refs);
  // A leaves no trace: its re-pointed edges equal X's and go.
  NodeId a = id_of(nk::FUNCTION, "A");
  for (const auto& e : serial.graph.edges) ASSERT_TRUE(e.from != a && e.to != a);
  EXPECT_LT(serial.graph.edges.size(), 30'000u);
  for (const auto& c : serial.calls) ASSERT_NE(c.from, a);
  for (const auto& r : serial.refs) ASSERT_TRUE(r.from != a && r.from_module != a);
}

// Nodes past many chunks are found on the pool and renamed in node order:
// an old id absorbed into a node that stands in a later chunk, and two old
// ids onto one fresh id, the first renamed and the second absorbed into it.
TEST(Rename, ManyNodesMatchOneThread) {
  constexpr int kNodes = 40'000;
  auto run = [](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    FileBuilder f("m.py");
    NodeId m = f.module("m", "m");
    for (int i = 0; i < kNodes; ++i)
      f.node(nk::FUNCTION, fmt::format("F{}", i), "f", m,
             {{ct::CODE, tarv_core::CellPayload::text(fmt::format("c{}", i))}});
    std::vector<FileParse> parses;
    parses.push_back(f.take());
    auto merged = merge_parses(kRepo, std::move(parses));
    auto id = [](int i) { return id_of(nk::FUNCTION, fmt::format("F{}", i)); };
    auto absorbed = build::rename_nodes(merged.graph, merged.calls, merged.refs,
                                        {{id(5), id(30'000)}, {id(20'000), id(-1)}, {id(35'000), id(-1)}});
    return std::make_pair(std::move(merged), std::move(absorbed));
  };
  auto [serial, serial_absorbed] = run(true);
  auto [pooled, pooled_absorbed] = run(false);
  EXPECT_TRUE(pooled.graph == serial.graph);
  EXPECT_EQ(pooled_absorbed, serial_absorbed);
  auto id = [](int i) { return id_of(nk::FUNCTION, fmt::format("F{}", i)); };
  EXPECT_THAT(serial_absorbed, UnorderedElementsAre(id(5), id(35'000)));
  const auto& nodes = serial.graph.nodes;
  ASSERT_EQ(nodes.size(), static_cast<size_t>(kNodes + 1 - 2));
  // The module stands first; positions shift by the one absorbed node before each.
  EXPECT_EQ(nodes[20'000].id, id(-1));
  EXPECT_EQ(nodes[30'000].id, id(30'000));
  // Each node holds its position cell, then its code; the absorbed ones' follow.
  ASSERT_EQ(nodes[30'000].cells.size(), 4u);
  EXPECT_EQ(nodes[30'000].cells[3].payload.str(), "c5");
  ASSERT_EQ(nodes[20'000].cells.size(), 4u);
  EXPECT_EQ(nodes[20'000].cells[1].payload.str(), "c20000");
  EXPECT_EQ(nodes[20'000].cells[3].payload.str(), "c35000");
}

}  // namespace build_test
}  // namespace tarv_graph::testing
