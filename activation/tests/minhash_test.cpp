#include "activation/src/algo/minhash.h"

#include <numeric>

#include <gtest/gtest.h>

#include "activation/src/algo/splitmix.h"

namespace tarv_activation::algo {
namespace minhash_test {

TEST(SplitMix64, ReferenceOutputsDrawsAndShuffle) {
  SplitMix64 g{0};
  EXPECT_EQ(g.next(), 0xe220a8397b1dcdafull);
  EXPECT_EQ(g.next(), 0x6e789e6aa1b965f4ull);
  SplitMix64 d{42};
  std::vector<uint64_t> draws;
  for (int i = 0; i < 8; ++i) draws.push_back(d.below(10));
  EXPECT_EQ(draws, (std::vector<uint64_t>{7, 1, 2, 3, 0, 8, 2, 8}));
  SplitMix64 s{42};
  std::vector<uint32_t> list(10);
  std::iota(list.begin(), list.end(), 0u);
  s.shuffle(list);
  EXPECT_EQ(list, (std::vector<uint32_t>{8, 3, 6, 5, 4, 0, 9, 2, 1, 7}));
  // A list of one draws nothing.
  SplitMix64 t{5};
  std::vector<uint32_t> one{3};
  t.shuffle(one);
  EXPECT_EQ(t.state, 5u);
}

namespace mh = minhash;

TEST(MinHash, SaltsAndSignatures) {
  mh::MinHasher h = mh::MinHasher::make(4, 7);
  EXPECT_EQ(h.salts, (std::vector<uint64_t>{0x63cbe1e459320dd7ull, 0x44c3cd7f43c661cull, 0xe6984080bab12a02ull,
                                            0x953aeb70673e29cbull}));
  uint64_t items[] = {3, 1, 2, 2};
  EXPECT_EQ(h.signature(items), (mh::Signature{0x524257c04fcf117ull, 0x2ac41d15edbb29d9ull, 0x24ed189de445e5d4ull,
                                               0x6c3626a620cfd12dull}));
  EXPECT_EQ(h.signature({}), mh::Signature(4, UINT64_MAX));
  EXPECT_TRUE(mh::MinHasher::make(0, 7).signature(items).empty());
}

TEST(Lsh, Candidates) {
  mh::MinHasher h = mh::MinHasher::make(8, 1);
  uint64_t a[] = {1, 2, 3}, b[] = {4, 5, 6};
  std::vector<mh::Signature> sigs{h.signature(a), h.signature(b), h.signature(a), mh::Signature(7, 0),
                                  h.signature({}), h.signature({})};
  auto c = mh::lsh_candidates(sigs, 4, 2);
  EXPECT_EQ(c.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {4, 5}}));
  EXPECT_EQ(c.skipped, 1u);
  EXPECT_EQ(c.oversized, 0u);
  auto none = mh::lsh_candidates(sigs, 0, 2);
  EXPECT_TRUE(none.pairs.empty());
  EXPECT_EQ(none.skipped, sigs.size());
  auto overflow = mh::lsh_candidates(sigs, UINT64_MAX, 2);
  EXPECT_EQ(overflow.skipped, sigs.size());
}

TEST(Lsh, ThreeSharedSignaturesPairOnce) {
  std::vector<mh::Signature> sigs(3, mh::Signature{1, 2, 3, 4});
  auto c = mh::lsh_candidates(sigs, 2, 2);
  EXPECT_EQ(c.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(Lsh, OversizedBucketIsCountedNotExpanded) {
  // 2001 signatures share band 0; in band 1 only the first two collide.
  std::vector<mh::Signature> sigs;
  for (uint64_t i = 0; i < 2001; ++i) sigs.push_back({7, i < 2 ? 0 : i});
  auto c = mh::lsh_candidates(sigs, 2, 1);
  EXPECT_EQ(c.oversized, 1u);
  EXPECT_EQ(c.pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}}));
}

}  // namespace minhash_test
}  // namespace tarv_activation::algo
