#include "activation/src/algo/minhash.h"

#include <algorithm>
#include <limits>

#include "activation/src/algo/splitmix.h"

namespace tarv_activation::algo::minhash {

MinHasher MinHasher::make(uint64_t k, uint64_t seed) {
  MinHasher h;
  h.salts.reserve(k);
  for (uint64_t i = 1; i <= k; ++i) h.salts.push_back(mix64(seed + i * kGoldenGamma));
  return h;
}

Signature MinHasher::signature(std::span<const uint64_t> items) const {
  Signature sig(salts.size(), std::numeric_limits<uint64_t>::max());
  for (uint64_t x : items)
    for (size_t i = 0; i < salts.size(); ++i) sig[i] = std::min(sig[i], mix64(x ^ salts[i]));
  return sig;
}

namespace {

void compact(std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

}  // namespace

LshCandidates lsh_candidates(std::span<const Signature> signatures, uint64_t bands, uint64_t rows) {
  LshCandidates out;
  if (signatures.empty()) return out;
  unsigned __int128 width128 = static_cast<unsigned __int128>(bands) * rows;
  if (width128 == 0 || width128 > std::numeric_limits<uint64_t>::max()) {
    out.skipped = signatures.size();
    return out;
  }
  uint64_t width = static_cast<uint64_t>(width128);
  std::vector<uint32_t> kept;
  for (size_t i = 0; i < signatures.size(); ++i) {
    if (signatures[i].size() == width)
      kept.push_back(static_cast<uint32_t>(i));
    else
      ++out.skipped;
  }
  if (kept.size() < 2) return out;
  std::vector<std::pair<uint64_t, uint32_t>> keys(kept.size());
  size_t last_compacted = 0;
  for (uint64_t b = 0; b < bands; ++b) {
    for (size_t i = 0; i < kept.size(); ++i) {
      const Signature& sig = signatures[kept[i]];
      uint64_t key = 0;
      for (uint64_t r = b * rows; r < (b + 1) * rows; ++r) key = mix64(key ^ sig[r]);
      keys[i] = {key, kept[i]};
    }
    std::sort(keys.begin(), keys.end());
    for (size_t s = 0; s < keys.size();) {
      size_t e = s + 1;
      while (e < keys.size() && keys[e].first == keys[s].first) ++e;
      size_t len = e - s;
      if (len > kBucketCap) {
        ++out.oversized;
      } else if (len >= 2) {
        for (size_t x = s; x < e; ++x)
          for (size_t y = x + 1; y < e; ++y) out.pairs.emplace_back(keys[x].second, keys[y].second);
      }
      s = e;
    }
    if (out.pairs.size() > 2 * std::max<size_t>(65536, last_compacted)) {
      compact(out.pairs);
      last_compacted = out.pairs.size();
    }
  }
  compact(out.pairs);
  return out;
}

}  // namespace tarv_activation::algo::minhash
