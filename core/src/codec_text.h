#pragma once
// UTF-8 checking for the record decoders. Decoded texts are nearly all ASCII,
// so whole 8-byte words are checked at once; from the first non-ASCII byte on,
// the shared strict validator decides.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarv_core::codec {

bool utf8_slow(const unsigned char* p, size_t n);

inline bool utf8_ok(const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return utf8_slow(p + i, n - i);
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return utf8_slow(p + i, n - i);
  return true;
}

inline bool utf8_ok(std::string_view s) { return utf8_ok(s.data(), s.size()); }

}  // namespace tarv_core::codec
