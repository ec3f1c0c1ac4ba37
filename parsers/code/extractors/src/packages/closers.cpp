#include "parsers/code/extractors/src/packages/closers.h"

#include <vector>

namespace tarv_code_extractors::packages {

size_t Closers::of(size_t at) {
  if (auto hit = known_.find(at); hit != known_.end()) return hit->second;
  std::vector<size_t> open{at};
  for (size_t i = at + 1; i < text_.size() && !open.empty(); ++i) {
    const char c = text_[i];
    if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      while (j < text_.size() && text_[j] != c) j += text_[j] == '\\' ? 2 : 1;
      i = j;
    } else if (c == open_) {
      open.push_back(i);
    } else if (c == close_) {
      known_[open.back()] = i;
      open.pop_back();
    }
  }
  for (size_t o : open) known_[o] = std::string_view::npos;
  return known_[at];
}

}  // namespace tarv_code_extractors::packages
