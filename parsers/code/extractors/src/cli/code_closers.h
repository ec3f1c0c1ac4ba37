#pragma once
// The closing brackets of code whose comments and strings a code map knows,
// with the answers of `balanced_code`. A walk from one bracket meets every
// bracket nested in it in the state a walk from that bracket starts in, so
// it records their closers too, or that they never close (the text ends, or
// a closer of the wrong kind comes first): a file of thousands of nested
// class bodies or lists that never close is walked once, not once per
// bracket up to its window.
#include <cstddef>
#include <optional>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

class CodeClosers {
 public:
  CodeClosers(std::string_view text, Ranges ranges) : text_(text), ranges_(ranges) {}
  // As `balanced_code(text, ranges, pos, window)`.
  std::optional<Inner> balanced(size_t pos, size_t window);

 private:
  size_t closer_of(size_t pos);

  std::string_view text_;
  Ranges ranges_;
  absl::flat_hash_map<size_t, size_t> known_;
};

}  // namespace tarv_code_extractors::cli
