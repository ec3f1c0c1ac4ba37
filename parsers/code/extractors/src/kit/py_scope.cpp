#include "parsers/code/extractors/src/kit/py_scope.h"

namespace tarv_code_extractors::cli {

DefScope ScopeCursor::at(size_t at) {
  size_t start = at;
  while (start > 0 && text_[start - 1] != '\n') --start;
  while (next_ <= start && next_ < text_.size()) step();
  DefScope scope;
  for (const Header& h : open_) {
    if (h.def)
      scope = {DefScope::Function, {}, h.at};
    else if (scope.kind != DefScope::Function)
      scope = h.name.empty() ? DefScope{} : DefScope{DefScope::Class, h.name};
  }
  return scope;
}

void ScopeCursor::step() {
  const size_t b = next_;
  size_t end = text_.find('\n', b);
  if (end == std::string_view::npos) end = text_.size();
  next_ = end + 1;
  size_t f = b;
  while (f < end && (text_[f] == ' ' || text_[f] == '\t')) ++f;
  if (f == end || text_[f] == '\r' || text_[f] == '#' || in_ranges(ranges_, f)) return;
  const size_t indent = f - b;
  while (!open_.empty() && open_.back().indent >= indent) open_.pop_back();
  std::string_view word = ident_at(text_, f);
  if (word == "async") {
    f = skip_blanks(text_, f + word.size());
    word = ident_at(text_, f);
  }
  if (word == "def") open_.push_back({indent, true, {}, f});
  if (word == "class") open_.push_back({indent, false, ident_at(text_, skip_blanks(text_, f + word.size())), f});
}

}  // namespace tarv_code_extractors::cli
