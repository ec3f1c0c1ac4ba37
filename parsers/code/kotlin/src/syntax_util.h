#pragma once
// Small readers over the Kotlin syntax tree.
// TODO(shared): move to the shared syntax helpers once they land.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/unicode.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_kotlin {

// A node's text; empty when its bytes are not valid UTF-8.
inline std::string_view text_of(tarv_ts::Node n, std::string_view src) {
  if (!n) return {};
  std::string_view t = n.text(src);
  return tarv_core::unicode::is_valid_utf8(t) ? t : std::string_view();
}

inline std::vector<tarv_ts::Node> named_children(tarv_ts::Node n) {
  std::vector<tarv_ts::Node> out;
  if (!n) return out;
  uint32_t c = n.named_child_count();
  out.reserve(c);
  for (uint32_t i = 0; i < c; ++i) out.push_back(n.named_child(i));
  return out;
}

// The first named child whose kind is one of `kinds`.
inline tarv_ts::Node named_child_of_kind(tarv_ts::Node n, std::initializer_list<std::string_view> kinds) {
  if (!n) return {};
  for (uint32_t i = 0, c = n.named_child_count(); i < c; ++i) {
    tarv_ts::Node ch = n.named_child(i);
    for (auto k : kinds)
      if (ch.kind() == k) return ch;
  }
  return {};
}

// Whether `n` has an anonymous child of kind `token`.
inline bool has_token(tarv_ts::Node n, std::string_view token) {
  if (!n) return false;
  for (uint32_t i = 0, c = n.child_count(); i < c; ++i) {
    tarv_ts::Node ch = n.child(i);
    if (!ch.is_named() && ch.kind() == token) return true;
  }
  return false;
}

inline uint32_t row_of(tarv_ts::Node n) { return tarv_code_domain::clamp_line(n.start_row()); }

inline uintptr_t syn_id(tarv_ts::Node n) { return reinterpret_cast<uintptr_t>(n.raw().id); }

inline std::string_view trim_ws(std::string_view s) { return tarv_core::unicode::trim(s); }

}  // namespace tarv_parser_kotlin
