#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "code-domain/src/id_text_map.h"

namespace tarv_code_domain {
namespace id_text_map_test {

using tarv_core::NodeId;

// An entry and its text are made for the reader: taking the address of
// either does not compile, so no pointer to one outlives it.
template <typename T>
concept Addressable = requires(const T& t) { &t; };
static_assert(!Addressable<IdTextMap::value_type>);
static_assert(!Addressable<HandedText>);
static_assert(Addressable<std::string_view>);

std::string text_of(int i) { return "pkg/dir::file.go::Function" + std::to_string(i); }

TEST(IdTextMap, ViewsHoldThroughGrowthReplacementAndMove) {
  IdTextMap m;
  m.insert_or_assign(NodeId(0), text_of(0));
  const std::string_view first = m.at(NodeId(0));
  // Many more texts than one block holds, and many rehashes of the slots.
  for (int i = 1; i < 20000; ++i) m.insert_or_assign(NodeId(i), text_of(i));
  EXPECT_EQ(first, text_of(0));
  EXPECT_EQ(m.size(), 20000u);
  EXPECT_EQ(m.at(NodeId(19999)), text_of(19999));
  // A replaced text keeps its bytes for the views of it.
  m.insert_or_assign(NodeId(0), "replaced");
  EXPECT_EQ(first, text_of(0));
  EXPECT_EQ(m.at(NodeId(0)), "replaced");
  // A text stored from another of the map's own texts.
  m[NodeId(1)] = m.at(NodeId(2));
  EXPECT_EQ(m.at(NodeId(1)), text_of(2));

  IdTextMap moved = std::move(m);
  EXPECT_EQ(first, text_of(0));
  EXPECT_TRUE(m.empty());
  // The map moved from is usable and shares nothing with the one moved to.
  m.insert_or_assign(NodeId(5), "alone");
  EXPECT_EQ(m.at(NodeId(5)), "alone");
  EXPECT_EQ(moved.at(NodeId(5)), text_of(5));
  EXPECT_EQ(moved.at(NodeId(0)), "replaced");
}

TEST(IdTextMap, CopiesAreTheirOwnAndCompareByContent) {
  IdTextMap a{{NodeId(1), "one"}, {NodeId(2), ""}, {NodeId(3), text_of(3)}};
  IdTextMap b = a;
  EXPECT_EQ(a, b);
  EXPECT_NE(a.at(NodeId(3)).data(), b.at(NodeId(3)).data());
  b.insert_or_assign(NodeId(1), "uno");
  EXPECT_EQ(a.at(NodeId(1)), "one");
  EXPECT_FALSE(a == b);
  b.insert_or_assign(NodeId(1), "one");
  EXPECT_EQ(a, b);
  b.erase(NodeId(2));
  EXPECT_FALSE(a == b);
  a = b;
  EXPECT_EQ(a, b);
  const IdTextMap& same = a;
  a = same;
  EXPECT_EQ(a, b);
}

TEST(IdTextMap, InsertsAndLookups) {
  IdTextMap m;
  // Reading through [] inserts an empty text, as a map of strings does.
  EXPECT_TRUE(m[NodeId(7)].empty());
  EXPECT_TRUE(m.contains(NodeId(7)));
  EXPECT_EQ(m.at(NodeId(7)), "");
  EXPECT_FALSE(m.try_emplace(NodeId(7), "later").second);
  EXPECT_EQ(m.at(NodeId(7)), "");
  auto [it, fresh] = m.insert_or_assign(NodeId(7), "set");
  EXPECT_FALSE(fresh);
  EXPECT_EQ(it.text(), "set");
  EXPECT_EQ(it.id(), NodeId(7));
  EXPECT_TRUE(m.emplace(NodeId(8), "eight").second);
  EXPECT_EQ(m.find(NodeId(8)).text(), "eight");
  EXPECT_EQ(m.find_text(NodeId(8)), "eight");
  EXPECT_EQ(m.find_text(NodeId(9)), std::nullopt);
  EXPECT_EQ(m.find(NodeId(9)), m.end());
  EXPECT_THROW((void)m.at(NodeId(9)), std::out_of_range);
  EXPECT_EQ(m.erase(NodeId(8)), 1u);
  EXPECT_EQ(m.count(NodeId(8)), 0u);
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.block_bytes(), 0u);
  m.insert_or_assign(NodeId(1), std::string(70000, 'x'));
  EXPECT_EQ(m.at(NodeId(1)).size(), 70000u);
}

// Packing leaves one block of exactly the texts' bytes; absorbing puts the
// other map's entries as insert_or_assign would, takes a packed map's blocks
// with its texts in place, and copies an unpacked map's texts so that no
// unused room comes along.
TEST(IdTextMap, PackAndAbsorb) {
  IdTextMap file;
  size_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    file.insert_or_assign(NodeId(i), text_of(i));
    bytes += text_of(i).size();
  }
  file.insert_or_assign(NodeId(300), "");
  ASSERT_GT(file.block_bytes(), bytes);
  const IdTextMap before = file;
  EXPECT_EQ(before.block_bytes(), bytes);  // a copy is packed too
  file.pack();
  EXPECT_EQ(file, before);
  EXPECT_EQ(file.block_bytes(), bytes);

  IdTextMap merged{{NodeId(0), "earlier"}, {NodeId(1000), "kept"}};
  const char* in_place = file.at(NodeId(5)).data();
  merged.absorb(std::move(file));
  EXPECT_TRUE(file.empty());
  EXPECT_EQ(file.block_bytes(), 0u);
  file.insert_or_assign(NodeId(5), "reused");  // the map absorbed from is usable
  EXPECT_EQ(merged.size(), 302u);
  EXPECT_EQ(merged.at(NodeId(0)), text_of(0));
  EXPECT_EQ(merged.at(NodeId(1000)), "kept");
  EXPECT_EQ(merged.at(NodeId(300)), "");
  EXPECT_EQ(merged.at(NodeId(5)).data(), in_place);
  EXPECT_EQ(merged.at(NodeId(5)), text_of(5));
  const size_t merged_bytes = merged.block_bytes();

  IdTextMap loose;
  for (int i = 0; i < 300; ++i) loose.insert_or_assign(NodeId(2000 + i), text_of(i));
  ASSERT_GT(loose.block_bytes() - bytes, loose.block_bytes() / 8);
  merged.absorb(std::move(loose));
  EXPECT_TRUE(loose.empty());
  EXPECT_EQ(merged.size(), 602u);
  EXPECT_EQ(merged.at(NodeId(2299)), text_of(299));
  EXPECT_LT(merged.block_bytes() - merged_bytes, 2 * bytes);
  IdTextMap& same = merged;
  merged.absorb(std::move(same));  // absorbing itself changes nothing
  EXPECT_EQ(merged.size(), 602u);
}

// A slot keeps a text's length in 16 bits; a text of 65,535 bytes or more
// keeps it beside its bytes. Both kinds go through every way a text is
// stored again: a copy, a pack, a replacement and an absorb.
TEST(IdTextMap, TextsOfEveryLengthClassSurviveCopiesPacksAndAbsorbs) {
  const size_t lengths[] = {0, 1, 65534, 65535, 65536, 70000, 300000};
  auto text = [](size_t n, char c) {
    std::string t(n, c);
    if (n > 1) t.back() = '!';
    return t;
  };
  IdTextMap m;
  size_t bytes = 0;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    m.insert_or_assign(NodeId(i), text(lengths[i], static_cast<char>('a' + i)));
    bytes += lengths[i] + (lengths[i] >= 65535 ? 8 : 0);
  }
  auto check = [&](const IdTextMap& got) {
    ASSERT_EQ(got.size(), std::size(lengths));
    for (size_t i = 0; i < std::size(lengths); ++i)
      EXPECT_EQ(got.at(NodeId(i)), text(lengths[i], static_cast<char>('a' + i))) << lengths[i];
    size_t seen = 0;
    for (const auto& [id, t] : got) {
      EXPECT_EQ(t, got.at(id));
      ++seen;
    }
    EXPECT_EQ(seen, std::size(lengths));
  };
  check(m);
  const IdTextMap copy = m;
  check(copy);
  EXPECT_EQ(copy.block_bytes(), bytes);
  EXPECT_EQ(copy, m);
  m.pack();
  check(m);
  EXPECT_EQ(m.block_bytes(), bytes);
  // A long text replaced by a short one, and the other way round.
  m.insert_or_assign(NodeId(5), "short");
  m.insert_or_assign(NodeId(1), text(65535, 'z'));
  EXPECT_EQ(m.at(NodeId(5)), "short");
  EXPECT_EQ(m.at(NodeId(1)), text(65535, 'z'));
  m.insert_or_assign(NodeId(5), text(70000, 'f'));
  m.insert_or_assign(NodeId(1), text(1, 'b'));
  check(m);

  IdTextMap taken{{NodeId(0), text(65536, 'y')}};
  IdTextMap packed = copy;  // packed: its blocks are taken over, texts in place
  const char* in_place = packed.at(NodeId(6)).data();
  taken.absorb(std::move(packed));
  check(taken);
  EXPECT_EQ(taken.at(NodeId(6)).data(), in_place);
}

}  // namespace id_text_map_test
}  // namespace tarv_code_domain
