#pragma once
// MinHash signatures of sets of 64-bit values, and LSH banding that proposes
// the pairs of sets likely to be similar. Crowded buckets are counted rather
// than expanded, which bounds the pairs one bucket can add.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tarv_activation::algo::minhash {

using Signature = std::vector<uint64_t>;

struct MinHasher {
  std::vector<uint64_t> salts;

  static MinHasher make(uint64_t k, uint64_t seed);
  Signature signature(std::span<const uint64_t> items) const;
};

struct LshCandidates {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;  // ascending, smaller position first
  uint64_t oversized = 0;
  uint64_t skipped = 0;
};

inline constexpr size_t kBucketCap = 2000;

LshCandidates lsh_candidates(std::span<const Signature> signatures, uint64_t bands, uint64_t rows);

}  // namespace tarv_activation::algo::minhash
