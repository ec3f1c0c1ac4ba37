#pragma once
// Byte-level steps the schedule scanners repeat: white-space skipping and
// splitting (Unicode White_Space), the escaped closing quote, substring
// search over all matches, and the 0-based line of an offset.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "code-domain/src/naming/naming.h"
#include "parsers/code/extractors/src/kit/anchor.h"

namespace tarv_code_extractors::cron {

// The first offset at or after `i` that is not White_Space.
size_t skip_space(std::string_view text, size_t i);
// The runs between White_Space; no empty field.
std::vector<std::string_view> split_white(std::string_view text);
// The next `quote` byte at or after `from`, a backslash skipping the byte
// after it; npos when there is none.
size_t find_closing_quote(std::string_view text, size_t from, char quote);

// Every offset of `needle` in `text`, in order, each search starting after
// the previous match.
inline std::vector<size_t> find_all(std::string_view text, std::string_view needle) {
  std::vector<size_t> out;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    out.push_back(at);
  return out;
}

// The 0-based lines of offsets in one text, so that a file with many jobs is
// not recounted from its start for each of them.
using LineCounter = anchor::SiteLines;

}  // namespace tarv_code_extractors::cron
