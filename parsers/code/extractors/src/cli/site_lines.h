#pragma once
// The lines of declaration sites. A scan may name thousands of sites in one
// generated file, so their lines come from one table of the text's line
// feeds, built when the first site asks, rather than from a count of the
// line feeds before each site.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::cli {

class SiteLines {
 public:
  explicit SiteLines(std::string_view text) : text_(text) {}
  // The 0-based line of `pos`, as `line_of` counts it.
  uint32_t operator()(size_t pos) {
    if (!index_) index_.emplace(text_);
    return index_->line_of(pos);
  }

 private:
  std::string_view text_;
  std::optional<anchor::LineIndex> index_;
};

}  // namespace tarv_code_extractors::cli
