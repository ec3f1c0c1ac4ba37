#pragma once
// Exact unsigned arithmetic wide enough for modularity gains: a weight times
// a 128-bit scale is at most 192 bits, and a comparison adds two of those.
#include <cstdint>

namespace tarv_activation::algo::community {

struct U256 {
  uint64_t limb[4] = {0, 0, 0, 0};  // little-endian

  static U256 of128(unsigned __int128 v) {
    U256 r;
    r.limb[0] = static_cast<uint64_t>(v);
    r.limb[1] = static_cast<uint64_t>(v >> 64);
    return r;
  }

  // a × m: at most 192 bits, two multiplications.
  static U256 mul(unsigned __int128 a, uint64_t m) {
    unsigned __int128 lo = static_cast<unsigned __int128>(static_cast<uint64_t>(a)) * m;
    unsigned __int128 hi = static_cast<unsigned __int128>(static_cast<uint64_t>(a >> 64)) * m + (lo >> 64);
    U256 r;
    r.limb[0] = static_cast<uint64_t>(lo);
    r.limb[1] = static_cast<uint64_t>(hi);
    r.limb[2] = static_cast<uint64_t>(hi >> 64);
    return r;
  }

  // this × m, exact while the product fits in 256 bits (it always does here).
  U256 times(uint64_t m) const {
    U256 r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned __int128 p = static_cast<unsigned __int128>(limb[i]) * m + carry;
      r.limb[i] = static_cast<uint64_t>(p);
      carry = p >> 64;
    }
    return r;
  }

  friend U256 operator+(const U256& a, const U256& b) {
    U256 r;
    unsigned __int128 carry = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned __int128 s = static_cast<unsigned __int128>(a.limb[i]) + b.limb[i] + carry;
      r.limb[i] = static_cast<uint64_t>(s);
      carry = s >> 64;
    }
    return r;
  }

  friend int compare(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i)
      if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    return 0;
  }
};

// A gain A - B kept as its two unsigned halves; never formed as a signed
// number or a float.
struct Gain {
  U256 a;
  U256 b;

  bool negative() const { return compare(a, b) < 0; }
  // Sign of (this - other): compares a1 + b2 with a2 + b1.
  friend int compare(const Gain& x, const Gain& y) { return compare(x.a + y.b, y.a + x.b); }
};

}  // namespace tarv_activation::algo::community
