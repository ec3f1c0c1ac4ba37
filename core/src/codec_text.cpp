#include "core/src/codec_text.h"

#include "core/src/unicode.h"

namespace tarv_core::codec {

bool utf8_slow(const unsigned char* p, size_t n) {
  return unicode::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(p), n));
}

}  // namespace tarv_core::codec
