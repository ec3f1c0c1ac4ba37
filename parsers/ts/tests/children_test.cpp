// The one-pass child listings and field lookups against the runtime's
// public calls, on every node of real files of several grammars.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parsers/ts/src/syntax.h"
#include "parsers/ts/tests/last_of_kind.h"
#include "third_party/tree-sitter/node_children.h"

namespace children_test {

using namespace tarv_ts;

std::string read_file(const std::string& rel) {
  std::ifstream in(std::string(TARV_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The whole node, not only its id and tree: position and alias too.
bool same(TSNode a, TSNode b) {
  return a.id == b.id && a.tree == b.tree && std::memcmp(a.context, b.context, sizeof a.context) == 0;
}

std::string describe(Node n) {
  return std::string(n.kind()) + " at " + std::to_string(n.start_row() + 1) + ":" + std::to_string(n.start().column);
}

TEST(Children, OnePassListingsGiveWhatThePublicCallsGive) {
  struct File {
    Grammar grammar;
    const char* path;
  };
  const File files[] = {
      {Grammar::Go, "parsers/ts/tests/fixtures/children.go"},
      {Grammar::Rust, "parsers/ts/tests/fixtures/children.rs"},
      {Grammar::Python, "python-module/tests/test_pygraph.py"},
      {Grammar::TypeScript, "python-module/tests/readme_shop/web/checkout.ts"},
      {Grammar::TypeScript, "node_modules/tree-sitter-go/grammar.js"},
      {Grammar::Cpp, "parsers/ts/src/syntax.cpp"},
      {Grammar::C, "third_party/tree-sitter/node_children.c"},
  };
  for (const File& f : files) {
    const std::string src = read_file(f.path);
    if (src.empty() && std::strncmp(f.path, "node_modules/", 13) == 0) continue;  // kept elsewhere
    ASSERT_FALSE(src.empty()) << f.path;
    Parser p(f.grammar);
    auto t = p.parse(src);
    ASSERT_TRUE(t) << f.path;
    std::vector<Node> nodes;
    walk_preorder(t->root(), [&](Node n) {
      nodes.push_back(n);
      return true;
    });
    EXPECT_GT(nodes.size(), 50u) << f.path;
    const TSLanguage* lang = language(f.grammar);
    const auto fields = static_cast<TSFieldId>(ts_language_field_count(lang));
    size_t found = 0;
    ChildList list;
    for (Node n : nodes) {
      const uint32_t named_count = n.named_child_count(), count = n.child_count();
      // By index, as the runtime steps to the i-th child.
      std::vector<TSNode> by_index, named_by_index;
      for (uint32_t i = 0; i < count; ++i) by_index.push_back(ts_node_child(n.raw(), i));
      for (uint32_t i = 0; i < named_count; ++i) named_by_index.push_back(ts_node_named_child(n.raw(), i));
      // By cursor, which finds the count's children under hidden nodes too.
      std::vector<TSNode> by_cursor;
      Cursor c(n);
      if (c.goto_first_child()) do by_cursor.push_back(c.node().raw()); while (c.goto_next_sibling());
      EXPECT_EQ(by_cursor.size(), count) << f.path << " " << describe(n);

      // What the node view reads in place is the runtime's answer.
      EXPECT_EQ(n.symbol(), ts_node_symbol(n.raw())) << f.path << " " << describe(n);
      EXPECT_EQ(n.start_byte(), ts_node_start_byte(n.raw())) << f.path << " " << describe(n);
      EXPECT_EQ(n.start_row(), ts_node_start_point(n.raw()).row) << f.path << " " << describe(n);
      EXPECT_EQ(n.start().column, ts_node_start_point(n.raw()).column) << f.path << " " << describe(n);

      const Kids named = named_children(n), all = all_children(n);
      ASSERT_EQ(named.size(), named_count) << f.path << " " << describe(n);
      ASSERT_EQ(all.size(), count) << f.path << " " << describe(n);
      ASSERT_TRUE(list.fill(n, true)) << f.path << " " << describe(n);
      ASSERT_EQ(list.size(), named_count);
      for (uint32_t i = 0; i < named_count; ++i) {
        EXPECT_TRUE(same(named[i].raw(), named_by_index[i])) << f.path << " " << describe(n) << " named " << i;
        EXPECT_TRUE(same(list[i].raw(), named_by_index[i])) << f.path << " " << describe(n) << " listed " << i;
      }
      for (uint32_t i = 0; i < count; ++i) {
        EXPECT_TRUE(same(all[i].raw(), by_index[i])) << f.path << " " << describe(n) << " child " << i;
        EXPECT_TRUE(i >= by_cursor.size() || same(all[i].raw(), by_cursor[i])) << f.path << " " << describe(n);
      }
      // Every field of the grammar, held by the node or not.
      for (TSFieldId id = 0; id <= fields; ++id) {
        const TSNode public_answer = id == 0 ? TSNode{} : ts_node_child_by_field_id(n.raw(), id);
        if (public_answer.id) ++found;
        EXPECT_TRUE(same(n.field(id).raw(), public_answer))
            << f.path << " " << describe(n) << " field " << (id ? ts_language_field_name_for_id(lang, id) : "0");
      }
    }
    EXPECT_GT(found, 10u) << f.path;
  }
}

TEST(Children, SymbolsOfBrokenSourceAndNodeEquality) {
  // Error and missing nodes carry the runtime's reserved symbols.
  const std::string src = "package p\nfunc f( {\n  x := [}\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->root().has_error());
  size_t errors = 0;
  walk_preorder(t->root(), [&](Node n) {
    EXPECT_EQ(n.symbol(), ts_node_symbol(n.raw())) << describe(n);
    if (n.is_error()) ++errors;
    return true;
  });
  EXPECT_GT(errors, 0u);
  const Node root = t->root(), first = root.named_child(0);
  EXPECT_TRUE(root == t->root());
  EXPECT_FALSE(root == first);
  EXPECT_FALSE(root == Node());
  EXPECT_TRUE(Node() == Node());
  EXPECT_TRUE(Node().is_null());
  EXPECT_FALSE(root.is_null());
  // The same subtree seen from another tree is another node.
  auto again = p.parse(src);
  ASSERT_TRUE(again);
  EXPECT_FALSE(root == again->root());
}

TEST(Children, NullNodesLeavesAndSmallBuffers) {
  EXPECT_EQ(tarv_ts_node_children(TSNode{}, true, nullptr, 0), 0u);
  ChildList list;
  EXPECT_TRUE(list.fill(Node(), true));
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(named_children(Node()).empty());
  EXPECT_TRUE(Node().field(TSFieldId{1}).is_null());
  EXPECT_TRUE(Node().field("name").is_null());

  const std::string src = "package p\nfunc f() { g(a, b, c) }\n";
  Parser p(Grammar::Go);
  auto t = p.parse(src);
  ASSERT_TRUE(t);
  Node args = tarv_ts::test_nodes::last_of_kind(t->root(), "argument_list");
  ASSERT_FALSE(args.is_null());
  // A leaf has no children; a buffer short of the count is not overrun.
  Node leaf = args.named_child(0);
  EXPECT_EQ(tarv_ts_node_children(leaf.raw(), false, nullptr, 0), 0u);
  TSNode two[3] = {};
  EXPECT_EQ(tarv_ts_node_children(args.raw(), true, two, 2), TARV_TS_CHILDREN_UNLISTED);
  EXPECT_EQ(two[2].id, nullptr);
  // A list refilled from a large node to a small one gives the small one's.
  std::string many = "package p\nfunc f() { g(";
  for (int i = 0; i < 40; ++i) many += "a" + std::to_string(i) + ", ";
  many += ") }\n";
  auto big = p.parse(many);
  ASSERT_TRUE(big);
  Node big_args = tarv_ts::test_nodes::last_of_kind(big->root(), "argument_list");
  ASSERT_TRUE(list.fill(big_args, true));
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list[39].text(many), "a39");
  ASSERT_TRUE(list.fill(args, true));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].text(src), "c");
}

}  // namespace children_test
