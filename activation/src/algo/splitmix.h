#pragma once
// SplitMix64 (Steele, Lea and Flood): the one generator and mixing function
// every randomised algorithm of the library draws from. A seed is the
// starting state itself, so a seed always reproduces its answer.
#include <cstdint>
#include <span>

namespace tarv_activation::algo {

inline constexpr uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;

// The generator's output function.
constexpr uint64_t mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

struct SplitMix64 {
  uint64_t state = 0;

  uint64_t next() {
    state += kGoldenGamma;
    return mix64(state);
  }

  // A number below `n` (n > 0) by Lemire's multiply-and-reject method.
  uint64_t below(uint64_t n) {
    uint64_t x = next();
    unsigned __int128 m = static_cast<unsigned __int128>(x) * n;
    uint64_t low = static_cast<uint64_t>(m);
    if (low < n) {
      uint64_t t = (0 - n) % n;
      while (low < t) {
        x = next();
        m = static_cast<unsigned __int128>(x) * n;
        low = static_cast<uint64_t>(m);
      }
    }
    return static_cast<uint64_t>(m >> 64);
  }

  // Fisher-Yates from the back.
  void shuffle(std::span<uint32_t> list) {
    for (size_t i = list.size(); i-- > 1;) {
      size_t j = static_cast<size_t>(below(i + 1));
      uint32_t tmp = list[i];
      list[i] = list[j];
      list[j] = tmp;
    }
  }
};

}  // namespace tarv_activation::algo
