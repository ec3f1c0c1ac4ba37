#include "parsers/kit/src/utf8_ranges.h"

#include <algorithm>

#include "core/src/unicode.h"

namespace tarv_parser_kit {

namespace uc = tarv_core::unicode;

Utf8Ranges::Utf8Ranges(std::string_view src) : src_(src), all_valid_(uc::is_valid_utf8(src)) {
  if (all_valid_) return;
  starts_.assign(src.size() + 1, false);
  for (size_t i = 0; i < src.size();) {
    uc::Decoded d = uc::decode(src, i);
    starts_[i] = true;
    if (!d.ok) bad_.push_back(static_cast<uint32_t>(i));
    i += d.len;
  }
  starts_[src.size()] = true;
}

// Decoding from a character start follows the whole file's decoding, so a
// range is valid exactly when both ends are such starts and no bad
// sequence starts inside it.
bool Utf8Ranges::valid(uint32_t begin, uint32_t end) const {
  if (begin >= end) return begin == end && end <= src_.size();
  if (end > src_.size()) return false;
  if (all_valid_) return uc::is_char_boundary(src_, begin) && uc::is_char_boundary(src_, end);
  if (!starts_[begin] || !starts_[end]) return false;
  auto bad = std::lower_bound(bad_.begin(), bad_.end(), begin);
  return bad == bad_.end() || *bad >= end;
}

std::string_view Utf8Ranges::text_of(tarv_ts::Node n) const {
  if (n.is_null()) return {};
  std::string_view t = n.text(src_);
  return valid(n.start_byte(), n.start_byte() + static_cast<uint32_t>(t.size())) ? t : std::string_view();
}

}  // namespace tarv_parser_kit
