#include "code-domain/src/text_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tarv_code_domain {
namespace {

// What an iterator's `->` reaches is made for the reader: the address of
// neither text can be taken, so no pointer to one outlives it.
template <typename T>
concept Addressable = requires(const T& t) { &t; };
static_assert(!Addressable<decltype(std::declval<TextMap::const_iterator>()->first)>);
static_assert(!Addressable<decltype(std::declval<TextMap::const_iterator>()->second)>);

std::vector<std::pair<std::string, std::string>> entries(const TextMap& m) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : m) out.emplace_back(k, v);
  return out;
}

TEST(TextMap, KeepsEntriesInKeyOrderAndAnswersLookups) {
  TextMap m;
  EXPECT_TRUE(m.try_emplace("zeta", "Z").second);
  EXPECT_TRUE(m.try_emplace("alpha", "A").second);
  EXPECT_TRUE(m.try_emplace("", "empty key").second);
  EXPECT_TRUE(m.try_emplace("mid").second);  // an empty value
  // A second try leaves the first value; insert_or_assign replaces it.
  EXPECT_FALSE(m.try_emplace("alpha", "other").second);
  EXPECT_FALSE(m.insert_or_assign("zeta", "Zed").second);
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                            {"", "empty key"}, {"alpha", "A"}, {"mid", ""}, {"zeta", "Zed"}}));
  EXPECT_EQ(m.size(), 4u);
  EXPECT_TRUE(m.contains("mid"));
  EXPECT_FALSE(m.contains("mi"));
  EXPECT_EQ(m.count("zeta"), 1u);
  EXPECT_EQ(m.at("alpha"), "A");
  EXPECT_THROW((void)m.at("beta"), std::out_of_range);
  EXPECT_EQ(m.find("beta"), m.end());
  EXPECT_EQ(m.find("zeta")->second, "Zed");
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
}

TEST(TextMap, AssignsShorterLongerAndOwnTexts) {
  TextMap m{{"a", "long value"}, {"b", "x"}, {"a", "ignored"}};
  EXPECT_EQ(m.at("a"), "long value");  // a repeated key keeps its first value
  m.assign(m.find("a"), "short");
  m.assign(m.find("b"), "now a longer value");
  EXPECT_EQ(m.at("a"), "short");
  EXPECT_EQ(m.at("b"), "now a longer value");
  // Texts read from the map itself, through growth of its room.
  for (int i = 0; i < 50; ++i) m.insert_or_assign(m.at("b"), m.at("a"));
  m.try_emplace(std::string(m.at("b")) + "!", m.at("b"));
  m.assign(m.find("a"), m.at("b"));
  EXPECT_EQ(m.at("now a longer value"), "short");
  EXPECT_EQ(m.at("now a longer value!"), "now a longer value");
  EXPECT_EQ(m.at("a"), "now a longer value");
  m.assign(m.find("a"), m.at("a").substr(4));  // a view of the value it replaces
  EXPECT_EQ(m.at("a"), "a longer value");
}

TEST(TextMap, ReservedRoomIsFilledAndOutgrown) {
  TextMap m;
  m.reserve(2, 4);  // exactly "a1" and "b2"
  m.try_emplace("b", "2");
  m.try_emplace("a", "1");
  EXPECT_EQ(m.text_bytes(), 4u);
  m.reserve(1, 1);  // less than it holds: nothing changes
  m.try_emplace("c", "a text past the reserved room");
  m.reserve(10);
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{
                            {"a", "1"}, {"b", "2"}, {"c", "a text past the reserved room"}}));
  // A decoder's list: a later entry of a key replaces the earlier one.
  const std::vector<TextMap::value_type> read{{"y", "old"}, {"x", "1"}, {"y", "2"}};
  m.assign(read);
  EXPECT_EQ(entries(m), (std::vector<std::pair<std::string, std::string>>{{"x", "1"}, {"y", "2"}}));
}

// Whatever order a decoder's list comes in, the map holds its entries in
// room of exactly their size, so packing it has nothing left to do; the list
// may be views of the map it replaces.
TEST(TextMap, AssignedListsAreExactInAnyOrder) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<TextMap::value_type> list;
    Entries want;
  };
  const Case cases[] = {
      {{{"a", "1"}, {"b", ""}, {"c", "33"}}, {{"a", "1"}, {"b", ""}, {"c", "33"}}},
      {{{"", "empty key"}, {"k", "v"}}, {{"", "empty key"}, {"k", "v"}}},
      {{{"b", "2"}, {"a", "1"}}, {{"a", "1"}, {"b", "2"}}},
      {{{"a", "old"}, {"a", "new"}}, {{"a", "new"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    TextMap m{{"held", "before"}};
    m.assign(c.list);
    EXPECT_EQ(entries(m), c.want);
    size_t text = 0;
    for (const auto& [k, v] : c.want) text += k.size() + v.size();
    if (c.want.size() == c.list.size()) {
      EXPECT_EQ(m.text_bytes(), text);
    }
    for (const auto& [k, v] : c.want) EXPECT_EQ(m.find_text(k), v);
    m.try_emplace("zz", "after");  // the exact room still grows
    EXPECT_EQ(m.at("zz"), "after");
  }
  TextMap m{{"k1", "value one"}, {"k2", "value two"}};
  const std::vector<TextMap::value_type> own{{m.at("k1"), m.at("k2")}, {"k3", m.at("k1").substr(6)}};
  m.assign(own);
  EXPECT_EQ(entries(m), (Entries{{"k3", "one"}, {"value one", "value two"}}));
}

TEST(TextMap, EqualityIsByEntriesAndPackKeepsThem) {
  TextMap a{{"x", "1"}, {"y", "2"}};
  TextMap b;
  b.try_emplace("y", "222222222222222222222");
  b.try_emplace("x", "1");
  EXPECT_NE(a, b);
  b.assign(b.find("y"), "2");
  EXPECT_EQ(a, b);  // texts left behind by the shorter value do not count
  const size_t before = b.text_bytes();
  b.pack();
  EXPECT_EQ(a, b);
  EXPECT_LT(b.text_bytes(), before);
  EXPECT_EQ(b.text_bytes(), 4u);
  TextMap c = b;  // copies stay equal and independent
  c.insert_or_assign("x", "changed");
  EXPECT_EQ(b.at("x"), "1");
  EXPECT_NE(b, c);
  c.swap(b);
  EXPECT_EQ(c.at("x"), "1");
  EXPECT_EQ(b.at("x"), "changed");
}

}  // namespace
}  // namespace tarv_code_domain
