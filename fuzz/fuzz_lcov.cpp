// The lcov reader on arbitrary text: records in ascending `sf` order, each
// with ascending lines, and merging them is stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/src/unicode.h"
#include "snapshots/src/lcov.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = tarv_core::unicode::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto recs = tarv_snapshots::lcov::parse_lcov(text, "/nonexistent/repo");
  for (size_t i = 0; i < recs.size(); ++i) {
    if (i && !(recs[i - 1].sf < recs[i].sf)) std::abort();
    for (size_t k = 1; k < recs[i].lines.size(); ++k)
      if (recs[i].lines[k - 1].first >= recs[i].lines[k].first) std::abort();
  }
  if (tarv_snapshots::lcov::merge(recs) != recs) std::abort();
  return 0;
}
