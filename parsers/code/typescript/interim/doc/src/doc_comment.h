#pragma once
// Interim stand-in until the shared doc-comment and position helpers land.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_writer.h"
#include "core/src/unicode.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_doc {

inline std::string position_json_span(tarv_ts::Node first, tarv_ts::Node last, std::string_view path) {
  std::string out = "{\"file\":";
  tarv_core::json::append_string(out, path);
  out += ",\"start_line\":" + std::to_string(first.start_row());
  out += ",\"end_line\":" + std::to_string(last.end_row()) + "}";
  return out;
}
inline std::string position_json(tarv_ts::Node n, std::string_view path) { return position_json_span(n, n, path); }

inline std::string cap_doc(std::string_view t) {
  t = tarv_core::unicode::trim(t);
  if (t.size() > 500) t = tarv_core::unicode::trim_end(tarv_core::unicode::truncate_bytes(t, 500));
  return std::string(t);
}

inline std::optional<std::vector<std::string>> clean_lines(std::string_view text) {
  std::vector<std::string> kept;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view l = tarv_core::unicode::trim(line);
    if (l.empty()) continue;
    if (l.front() == ';') {
      while (!l.empty() && l.front() == ';') l.remove_prefix(1);
      l = tarv_core::unicode::trim(l);
    } else {
      for (std::string_view m : {"///", "//!", "//", "/**", "/*", "*/", "*"}) {
        if (l.starts_with(m)) { l.remove_prefix(m.size()); break; }
      }
      if (l.starts_with("# ")) l.remove_prefix(2);
      l = tarv_core::unicode::trim(l);
      while (l.ends_with("*/")) l.remove_suffix(2);
      l = tarv_core::unicode::trim(l);
    }
    if (!l.empty()) kept.emplace_back(l);
  }
  std::string joined;
  for (auto& k : kept) { if (!joined.empty()) joined += ' '; joined += k; }
  std::string_view j = tarv_core::unicode::trim(joined);
  if (j.empty()) return std::nullopt;
  std::string low(j);
  for (auto& c : low) if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view bad : {"copyright", "spdx-license", "licensed under", "all rights reserved", "permission is hereby granted"})
    if (low.find(bad) != std::string::npos) return std::nullopt;
  for (std::string_view p : {"todo", "fixme", "xxx", "hack"})
    if (low.starts_with(p)) return std::nullopt;
  return kept;
}

inline std::optional<std::string> collect_from(tarv_ts::Node node, std::string_view source) {
  std::vector<std::string_view> got;
  tarv_ts::Node s = node.prev_sibling();
  for (int i = 0; i < 64 && !s.is_null(); ++i, s = s.prev_sibling()) {
    std::string_view k = s.kind();
    if (k.find("comment") != std::string_view::npos) {
      std::string_view t = s.text(source);
      if (tarv_core::unicode::is_valid_utf8(t)) got.push_back(t);
      continue;
    }
    if (k.find("attribute") != std::string_view::npos || k.find("decorator") != std::string_view::npos ||
        k.find("annotation") != std::string_view::npos || k.find("modifier") != std::string_view::npos)
      continue;
    break;
  }
  if (got.empty()) return std::nullopt;
  std::string joined;
  for (auto it = got.rbegin(); it != got.rend(); ++it) { if (!joined.empty()) joined += '\n'; joined += *it; }
  auto lines = clean_lines(joined);
  if (!lines) return std::nullopt;
  std::string out;
  for (auto& l : *lines) { if (!out.empty()) out += ' '; out += l; }
  return cap_doc(out);
}

inline std::optional<std::string> leading_doc(tarv_ts::Node node, std::string_view source) {
  if (auto d = collect_from(node, source)) return d;
  tarv_ts::Node p = node.parent();
  if (p.is_null()) return std::nullopt;
  bool first = p.named_child_count() > 0 && p.named_child(0) == node;
  if (p.start_byte() == node.start_byte() || first) return collect_from(p, source);
  return std::nullopt;
}

}  // namespace tarv_doc
