#include "parsers/code/swift/src/syntax.h"

#include <algorithm>

#include "core/src/unicode.h"

namespace tarv_parser_swift {

SliceText::SliceText(std::string_view src) : src_(src) {
  for (size_t i = 0; i < src.size();) {
    std::optional<tarv_core::unicode::Utf8Error> err = tarv_core::unicode::validate_utf8(src.substr(i));
    if (!err) break;
    size_t at = i + err->valid_up_to;
    size_t end = err->error_len ? at + err->error_len : src.size();
    bad_.emplace_back(static_cast<uint32_t>(at), static_cast<uint32_t>(end));
    i = end;
  }
}

size_t SliceText::first_bad_after(uint32_t i) const {
  return std::upper_bound(bad_.begin(), bad_.end(), i, [](uint32_t v, const auto& r) { return v < r.second; }) -
         bad_.begin();
}

bool SliceText::inside_character(uint32_t i) const {
  if (i >= src_.size() || tarv_core::unicode::is_char_boundary(src_, i)) return false;
  size_t k = first_bad_after(i);
  return k == bad_.size() || bad_[k].first > i;
}

std::string_view SliceText::slice(uint32_t begin, uint32_t end) const {
  if (begin > end || end > src_.size()) return {};
  if (begin == end) return src_.substr(begin, 0);
  if (inside_character(begin) || inside_character(end)) return {};
  size_t k = first_bad_after(begin);
  if (k < bad_.size() && bad_[k].first < end) return {};
  return src_.substr(begin, end - begin);
}

std::string_view name_text(Node n, std::string_view src) {
  std::string_view t = text_of(n, src);
  if (t.size() > 2 && t.front() == '`' && t.back() == '`') t = t.substr(1, t.size() - 2);
  return t;
}

FieldKids all_children_with_fields(Node n) {
  FieldKids out;
  if (n.is_null()) return out;
  tarv_ts::Cursor c(n);
  if (!c.goto_first_child()) return out;
  do out.push_back({c.node(), c.field_name()});
  while (c.goto_next_sibling());
  return out;
}

Node first_named(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

}  // namespace tarv_parser_swift
