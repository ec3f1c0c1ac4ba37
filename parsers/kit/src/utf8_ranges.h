#pragma once
// Which byte ranges of a file are valid UTF-8, answered in constant time.
// A node's text reads as empty when it is not valid; checking the text
// itself costs its length, and each receiver of a call chain holds the one
// before it, so checking a chain's receivers one by one would cost the
// square of the chain's length.
#include <cstdint>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_kit {

class Utf8Ranges {
 public:
  explicit Utf8Ranges(std::string_view src);
  bool valid(uint32_t begin, uint32_t end) const;
  // `tarv_ts::text_of`, for the whole file's nodes.
  std::string_view text_of(tarv_ts::Node n) const;

 private:
  std::string_view src_;
  bool all_valid_;
  // Only for text that is not valid throughout: the offsets where a
  // character or a bad sequence starts when the whole file is decoded, and
  // the bad sequences' starts in ascending order.
  std::vector<bool> starts_;
  std::vector<uint32_t> bad_;
};

}  // namespace tarv_parser_kit
