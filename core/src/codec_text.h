#pragma once
// UTF-8 checking for the record decoders.
#include <cstddef>
#include <string_view>

#include "core/src/unicode.h"

namespace tarv_core::codec {

// The shared strict validator, which passes ASCII a word at a time itself.
inline bool utf8_ok(const void* data, size_t n) {
  return unicode::is_valid_utf8(std::string_view(static_cast<const char*>(data), n));
}

inline bool utf8_ok(std::string_view s) { return utf8_ok(s.data(), s.size()); }

}  // namespace tarv_core::codec
