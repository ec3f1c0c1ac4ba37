#include "core/src/toml_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tarv_core::toml {
namespace toml_edit_test {

EditDoc parsed(std::string_view text) {
  auto d = EditDoc::parse(text);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().message);
  return std::move(*d);
}

NodeIndex root_value(const EditDoc& d, std::string_view key) {
  const Entry* e = d.doc().find(d.root(), key);
  EXPECT_NE(e, nullptr) << key;
  return e ? e->value : 0;
}

TEST(TomlEdit, RoundTripsByteForByte) {
  const char* cases[] = {
      "",
      "version = 1",
      "version = 1\n",
      "# only a comment",
      "\n\n\n",
      "version = 1\r\n\r\n# c\r\n[[edge]]\r\nfrom = \"a\"\r\nto = \"b\"\r\n",
      "a = { x = 1, y = [1, 2] }  # trailing\n",
      "qnames = [\n  \"a\",\n  \"b\",\n]\n",
      "qnames = [\n  # gap: x\n  \"a\", # after\n  \"b\"\n  # end\n]\n",
      "  [ t ]  # header comment\n  k = 'v'\n\n[t.sub]\nx.y = 1\n",
      "[[a]]\n[[a]]\nb = \"\"\"\nmulti\nline\n\"\"\"\n",
      "k = 1 # no final newline",
  };
  for (const char* c : cases) {
    std::string_view text(c);
    auto d = EditDoc::parse(text);
    ASSERT_TRUE(d.ok()) << c;
    EXPECT_EQ(d->text(), text);
  }
}

TEST(TomlEdit, DecorAroundHeadersKeysAndElements) {
  EditDoc d = parsed(
      "version = 1\n\n# about edges\n# gap: one\n[[edge]]\nfrom = \"a\"\n\n[constants]\n# pin\nBASE = \"x\" # why\n"
      "[entrypoints]\nqnames = [\"p\", # after p\n  # gap: two\n  \"q\",\n]\n");
  NodeIndex edges = root_value(d, "edge");
  NodeIndex edge = d.node(edges).items[0];
  EXPECT_EQ(d.header_prefix(edge), "\n# about edges\n# gap: one\n");
  EXPECT_EQ(d.table_text(edge), "[[edge]]\nfrom = \"a\"\n");
  NodeIndex consts = root_value(d, "constants");
  EXPECT_EQ(d.key_prefix(consts, "BASE").value(), "# pin\n");
  EXPECT_EQ(d.key_line(consts, "BASE").value(), "BASE = \"x\" # why\n");
  EXPECT_LT(d.position(edge), d.position(consts));
  EXPECT_EQ(d.position(0), 0u);
  NodeIndex qnames = d.doc().find(d.node(root_value(d, "entrypoints")), "qnames")->value;
  auto decor = d.element_decor(qnames);
  ASSERT_EQ(decor.size(), 2u);
  EXPECT_EQ(d.slice(decor[0].prefix), "");
  EXPECT_EQ(d.slice(decor[1].prefix), " # after p\n  # gap: two\n  ");
  EXPECT_TRUE(d.trailing_comma(qnames));
  EXPECT_EQ(d.array_trailing(qnames), "\n");
}

// Each edit changes only the place it names.
TEST(TomlEdit, EditsSpliceOnlyTheirPlace) {
  struct Case {
    const char* name;
    const char* before;
    const char* after;
  };
  auto run = [](EditDoc& d, std::string_view name) -> std::optional<std::string> {
    if (name == "append_key") return d.append_key(root_value(d, "c"), "# new\n", "B = \"2\"\n");
    if (name == "insert_table_end") return d.insert_table(std::nullopt, "\n[[w]]\nx = 2\n");
    if (name == "insert_table_after") {
      NodeIndex w = root_value(d, "w");
      return d.insert_table(d.node(w).items.back(), "\n[[w]]\nx = 2\n");
    }
    if (name == "remove_key") return d.remove_key(root_value(d, "c"), "A");
    if (name == "remove_table") return d.remove_array_table(root_value(d, "w"), 0);
    NodeIndex q = root_value(d, "q");
    if (name == "append_element") return d.append_element(q, "\n  ", "\"z\"");
    if (name == "append_empty") return d.append_element(q, "\n    ", "\"z\"", ",\n");
    if (name == "remove_first") return d.remove_element(q, 0);
    if (name == "remove_last") return d.remove_element(q, d.node(q).items.size() - 1);
    if (name == "remove_second") return d.remove_element(q, 1);
    return std::string("unknown case");
  };
  const Case cases[] = {
      {"append_key", "[c]\nA = \"1\"\n\n# next\n[d]\n", "[c]\nA = \"1\"\n# new\nB = \"2\"\n\n# next\n[d]\n"},
      {"append_key", "[c]\r\nA = \"1\"", "[c]\r\nA = \"1\"\n# new\nB = \"2\"\n"},
      {"insert_table_end", "v = 1\n# tail\n\n", "v = 1\n\n[[w]]\nx = 2\n# tail\n\n"},
      {"insert_table_end", "# only a comment", "# only a comment\n\n[[w]]\nx = 2\n"},
      {"insert_table_after", "[[w]]\nx = 1\n[w.sub]\ny = 1\n\n# other\n[o]\n",
       "[[w]]\nx = 1\n[w.sub]\ny = 1\n\n[[w]]\nx = 2\n\n# other\n[o]\n"},
      {"append_element", "q = [\n  \"a\"\n]\n", "q = [\n  \"a\",\n  \"z\"\n]\n"},
      // A comment at the end of an element's line stays with that element.
      {"append_element", "q = [\n  \"a\", # c\n]\n", "q = [\n  \"a\", # c\n  \"z\",\n]\n"},
      {"append_element", "q = [\n  \"a\" # c\n]\n", "q = [\n  \"a\", # c\n  \"z\"\n]\n"},
      {"append_element", "q = [\r\n  \"a\", # c\r\n]\r\n", "q = [\r\n  \"a\", # c\r\n  \"z\",\n]\r\n"},
      {"append_element", "q = [\"a\"]\n", "q = [\"a\",\n  \"z\"]\n"},
      {"append_empty", "q = []\n", "q = [\n    \"z\",\n]\n"},
      {"append_empty", "q = [\n  # \"y\",\n]\n", "q = [\n    \"z\",\n  # \"y\",\n]\n"},
      {"remove_first", "q = [\n    \"z\",\n  # \"y\",\n]\n", "q = [\n  # \"y\",\n]\n"},
      {"append_empty", "q = [ # none yet\n]\n", "q = [ # none yet\n    \"z\",\n]\n"},
      {"remove_first", "q = [\"a\", \"b\"]\n", "q = [ \"b\"]\n"},
      {"remove_first", "q = [\n  # gap: x\n  \"a\",\n]\n", "q = [\n]\n"},
      {"remove_last", "q = [\n  \"a\",\n  # gap: x\n  \"b\",\n]\n", "q = [\n  \"a\",\n]\n"},
      {"remove_last", "q = [\"a\", \"b\"]\n", "q = [\"a\"]\n"},
      {"remove_second", "q = [\n  \"a\", # a\n  \"b\", # b\n  \"c\", # c\n]\n", "q = [\n  \"a\", # a\n  \"c\", # c\n]\n"},
      {"remove_second", "q = [\r\n  \"a\", # a\r\n  # gap: x\r\n  \"b\" # b\r\n]\r\n", "q = [\r\n  \"a\" # a\r\n]\r\n"},
      {"remove_first", "q = [ # list\n  \"a\", # a\n  \"b\", # b\n]\n", "q = [ # list\n  \"b\", # b\n]\n"},
      {"remove_first", "q = [\n  \"a\" # a\n]\n", "q = [\n]\n"},
      {"remove_key", "[c]\n# pin\nA = \"1\"\nB = 2\n", "[c]\nB = 2\n"},
      {"remove_table", "v = 1\n\n# gap: x\n[[w]]\nx = 1\n\n[[w]]\nx = 2\n", "v = 1\n\n[[w]]\nx = 2\n"},
  };
  for (const Case& c : cases) {
    EditDoc d = parsed(c.before);
    auto err = run(d, c.name);
    ASSERT_FALSE(err) << c.name << ": " << *err;
    EXPECT_EQ(d.text(), c.after) << c.name << " on " << c.before;
  }
}

TEST(TomlEdit, ManyArrayTablesGoInOneEditAsOneByOne) {
  const char* texts[] = {
      "version = 1\n\n# one\n[[e]]\nk = 1\n\n# two\n[[e]]\nk = 2\n[e.sub]\nx = 1\n[[e]]\nk = 3\n# tail of three\n\n"
      "[w]\nq = 1\n\n[[n]]\nid = \"a\"\n[[e]]\nk = 4\n# end\n",
      "version = 1\r\n[[e]]\r\nk = 1\r\n[[e]]\r\nk = 2\r\n\r\n[[n]]\r\nid = \"a\"\r\n",
  };
  // Which entries go: (array key, index) lists, some adjacent, some all of an array.
  const std::vector<std::vector<std::pair<const char*, size_t>>> picks = {
      {{"e", 0}}, {{"e", 1}, {"e", 2}}, {{"e", 0}, {"n", 0}, {"e", 3}}, {{"e", 3}, {"e", 2}, {"e", 1}, {"e", 0}},
      {{"n", 0}}, {}};
  for (const char* text : texts) {
    for (const auto& pick : picks) {
      EditDoc batch = parsed(text), single = parsed(text);
      std::vector<std::pair<NodeIndex, size_t>> entries;
      bool present = true;
      for (const auto& [key, i] : pick) {
        const Entry* e = batch.doc().find(batch.root(), key);
        present = present && e && i < batch.node(e->value).items.size();
        if (present) entries.emplace_back(e->value, i);
      }
      if (!present) continue;
      ASSERT_EQ(batch.remove_array_tables(entries), std::nullopt);
      // One by one, each array from its last picked entry down.
      auto sorted = pick;
      std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::string_view(a.first) != b.first ? std::string_view(a.first) < b.first : a.second > b.second;
      });
      for (const auto& [key, i] : sorted) ASSERT_EQ(single.remove_array_table(root_value(single, key), i), std::nullopt);
      EXPECT_EQ(batch.text(), single.text()) << text;
    }
  }
  EditDoc d = parsed("[[e]]\nk = 1\n");
  const std::pair<NodeIndex, size_t> missing[] = {{root_value(d, "e"), 1}};
  EXPECT_EQ(d.remove_array_tables(missing), "no such array-of-tables entry");
  EXPECT_EQ(d.text(), "[[e]]\nk = 1\n");
}

TEST(TomlEdit, ManyElementsJoinInOneEditAsOneByOne) {
  const char* texts[] = {
      "q = [\"a\"]\n",
      "q = [\"a\",]  # tail\n",
      "q = [\n  \"a\",\n]\n",
      "q = [\n  \"a\"  # why\n]\n",
      "q = [\r\n\t\"a\", # why\r\n  # \"b\",\r\n]\r\n",
      "q = [\n  \"a\"\n  ,\n]\n",  // its comma on a later line
      "q = [\"x\", \"y\"]\n",
  };
  const std::vector<std::vector<std::pair<std::string, std::string>>> batches = {
      {{"\n  ", "\"b\""}, {"\n  # gap\n  ", "\"c\""}, {"\n  ", "\"d\""}},
      {{" ", "\"b\""}, {" ", "\"c\""}},
      {{" ", "\"b\""}, {"\n  ", "\"c\""}},
  };
  for (const char* text : texts) {
    for (const auto& batch : batches) {
      EditDoc many = parsed(text), single = parsed(text);
      ASSERT_EQ(many.append_elements(root_value(many, "q"), batch), std::nullopt) << text;
      for (const auto& [prefix, value] : batch)
        ASSERT_EQ(single.append_element(root_value(single, "q"), prefix, value), std::nullopt) << text;
      EXPECT_EQ(many.text(), single.text()) << text;
    }
  }
}

TEST(TomlEdit, ManyElementsGoInOneEditAsOneByOne) {
  const char* texts[] = {
      "q = [\n  \"a\",\n  # gap\n  \"b\",  # why\n  \"c\",\n  \"d\",\n]\n",
      "q = [  # list\n  \"a\",\n  \"b\",\n\n  \"c\",  # why\n  \"d\"  # last\n]  # tail\n",
      "q = [\r\n\t\"a\",\r\n\t# gap\r\n\t\"b\",\r\n\t\"c\",\r\n\t\"d\"\r\n]\r\n",
      "q = [\"a\", \"b\",\n  \"c\", \"d\"]\n",
      "q = [\"a\", \"b\", \"c\", \"d\",]\n",
  };
  const std::vector<std::vector<size_t>> picks = {{0}, {1, 2}, {3}, {2, 3}, {1, 3}, {0, 1, 2, 3}, {0, 3}, {3, 1, 1}};
  for (const char* text : texts) {
    for (const auto& pick : picks) {
      EditDoc batch = parsed(text), single = parsed(text);
      ASSERT_EQ(batch.remove_elements(root_value(batch, "q"), pick), std::nullopt) << text;
      std::vector<size_t> down = pick;
      std::sort(down.rbegin(), down.rend());
      down.erase(std::unique(down.begin(), down.end()), down.end());
      for (size_t i : down) ASSERT_EQ(single.remove_element(root_value(single, "q"), i), std::nullopt) << text;
      EXPECT_EQ(batch.text(), single.text()) << text << " less " << pick.size();
    }
  }
}

TEST(TomlEdit, RefusedEditsLeaveTheText) {
  EditDoc d = parsed("a.b = 1\nq = [1]\n[[w]]\n");
  const std::string before = d.text();
  EXPECT_TRUE(d.append_key(root_value(d, "a"), "", "c = 2\n"));  // a dotted table has no header
  EXPECT_TRUE(d.remove_key(root_value(d, "a"), "b"));            // written as `a.b`
  EXPECT_TRUE(d.remove_element(root_value(d, "q"), 3));
  EXPECT_TRUE(d.append_element(root_value(d, "w"), "", "1"));
  // An element that makes the array invalid is refused by the read back.
  EXPECT_TRUE(d.append_element(root_value(d, "q"), " ", "=oops"));
  EXPECT_EQ(d.text(), before);
}

}  // namespace toml_edit_test
}  // namespace tarv_core::toml
