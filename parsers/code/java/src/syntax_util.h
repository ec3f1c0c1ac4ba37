#pragma once
// Small readers over the syntax tree that the steps of the Java parser share,
// beside the common child and text helpers of the tree-sitter layer.
#include <cstdint>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/ascii.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_java {

inline std::string_view text(tarv_ts::Node n, std::string_view src) { return n ? n.text(src) : std::string_view(); }

using tarv_ts::named_children;
using tarv_ts::row_of;

inline bool is_comment(tarv_ts::Node n) { return n.kind() == "line_comment" || n.kind() == "block_comment"; }

inline std::string_view trim(std::string_view s) { return tarv_core::ascii::trim_c_space(s); }

// The text after the last occurrence of any of `seps`.
inline std::string_view last_piece(std::string_view s, std::string_view seps) {
  size_t p = s.find_last_of(seps);
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

inline bool is_ascii_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `n` is the child of `parent` stored under `field`.
inline bool is_field_child(tarv_ts::Node parent, std::string_view field, tarv_ts::Node n) {
  tarv_ts::Node f = parent.field(field);
  return f && f == n;
}

// The declarators of a field or local variable declaration.
inline tarv_ts::Kids declarators(tarv_ts::Node field) {
  static const TSFieldId declarator = tarv_ts::field_id(tarv_ts::Grammar::Java, "declarator");
  return tarv_ts::field_children(field, declarator);
}

}  // namespace tarv_parser_java
