#include "parsers/code/extractors/src/cli/code_closers.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tarv_code_extractors::cli {

namespace {

bool opener(char c) { return c == '(' || c == '[' || c == '{'; }
char closing(char c) { return c == '(' ? ')' : c == '[' ? ']' : '}'; }

}  // namespace

std::optional<Inner> CodeClosers::balanced(size_t pos, size_t window) {
  if (pos >= text_.size() || !opener(text_[pos]) || in_ranges(ranges_, pos)) return std::nullopt;
  const size_t limit = std::min(pos > SIZE_MAX - window ? SIZE_MAX : pos + window, text_.size());
  const size_t close = closer_of(pos);
  if (close == std::string_view::npos || close >= limit) return std::nullopt;
  return Inner{pos + 1, close};
}

size_t CodeClosers::closer_of(size_t pos) {
  if (auto hit = known_.find(pos); hit != known_.end()) return hit->second;
  std::vector<size_t> open{pos};
  for (size_t i = pos + 1; i < text_.size() && !open.empty();) {
    if (const CodeMap::Range* r = range_holding(ranges_, i)) {
      i = r->second;
      continue;
    }
    const char c = text_[i];
    if (opener(c)) {
      open.push_back(i);
    } else if (c == ')' || c == ']' || c == '}') {
      if (closing(text_[open.back()]) != c) break;
      known_[open.back()] = i;
      open.pop_back();
    }
    ++i;
  }
  for (size_t o : open) known_[o] = std::string_view::npos;
  return known_[pos];
}

}  // namespace tarv_code_extractors::cli
