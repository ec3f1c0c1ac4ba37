#include "doc/src/comments.h"

#include <array>

#include "core/src/unicode.h"

namespace tarv_doc {

namespace uc = tarv_core::unicode;

namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Kinds a doc comment may stand behind: attributes, decorators, annotations
// and modifiers written between the comment and the declaration.
bool is_passed_over(std::string_view kind) {
  return contains(kind, "attribute") || contains(kind, "decorator") || contains(kind, "annotation") ||
         contains(kind, "modifier");
}

// Up to 64 siblings before `node`, nearest first. One cursor pass over the
// parent keeps the last 64 in a ring: stepping back with prev_sibling would
// rescan the parent's children at every step.
size_t siblings_before(tarv_ts::Node node, std::array<tarv_ts::Node, kMaxDocSiblings>& out) {
  tarv_ts::Node parent = node.parent();
  if (parent.is_null()) return 0;
  std::array<tarv_ts::Node, kMaxDocSiblings> ring;
  size_t seen = 0;
  bool found = false;
  tarv_ts::Cursor c(parent);
  if (c.goto_first_child()) {
    do {
      tarv_ts::Node n = c.node();
      if (n == node) {
        found = true;
        break;
      }
      ring[seen % kMaxDocSiblings] = n;
      ++seen;
    } while (c.goto_next_sibling());
  }
  size_t count = 0;
  if (found) {
    for (size_t i = seen; i > 0 && count < kMaxDocSiblings; --i) out[count++] = ring[(i - 1) % kMaxDocSiblings];
  } else {
    for (tarv_ts::Node sib = node.prev_sibling(); !sib.is_null() && count < kMaxDocSiblings; sib = sib.prev_sibling())
      out[count++] = sib;
  }
  return count;
}

// The raw comment texts before `node`, in source order.
std::vector<std::string_view> comments_before(tarv_ts::Node node, std::string_view source,
                                              const std::function<bool(std::string_view)>* keep) {
  std::array<tarv_ts::Node, kMaxDocSiblings> sibs;
  size_t n = siblings_before(node, sibs);
  std::vector<std::string_view> found;
  for (size_t i = 0; i < n; ++i) {
    std::string_view kind = sibs[i].kind();
    if (contains(kind, "comment")) {
      std::string_view text = sibs[i].text(source);
      if (uc::is_valid_utf8(text) && (!keep || (*keep)(text))) found.push_back(text);
    } else if (!is_passed_over(kind)) {
      break;
    }
  }
  return {found.rbegin(), found.rend()};
}

std::optional<std::vector<std::string>> walk_lines(tarv_ts::Node node, std::string_view source,
                                                   const std::function<bool(std::string_view)>* keep) {
  auto texts = comments_before(node, source, keep);
  if (texts.empty()) return std::nullopt;
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined += '\n';
    joined += texts[i];
  }
  return clean_lines(joined);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ' ';
    out += lines[i];
  }
  return out;
}

bool opens_parent(tarv_ts::Node node, tarv_ts::Node parent) {
  return parent.start_byte() == node.start_byte() || first_named_child_is(parent, node_id(node));
}

// One comment line without its marker; empty when nothing is left.
std::string_view clean_line(std::string_view line) {
  std::string_view t = uc::trim(line);
  if (t.empty()) return t;
  if (t.front() == ';') {
    while (!t.empty() && t.front() == ';') t.remove_prefix(1);
    return uc::trim(t);
  }
  static constexpr std::array<std::string_view, 7> kMarkers{"///", "//!", "//", "/**", "/*", "*/", "*"};
  for (auto m : kMarkers) {
    if (starts_with(t, m)) {
      t.remove_prefix(m.size());
      break;
    }
  }
  if (starts_with(t, "# ")) t.remove_prefix(2);
  t = uc::trim(t);
  while (ends_with(t, "*/")) t.remove_suffix(2);
  return uc::trim(t);
}

bool is_dropped(std::string_view joined) {
  std::string low(joined);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> kLicence{
      "copyright", "spdx-license", "licensed under", "all rights reserved", "permission is hereby granted"};
  for (auto w : kLicence)
    if (contains(low, w)) return true;
  static constexpr std::array<std::string_view, 4> kNotes{"todo", "fixme", "xxx", "hack"};
  for (auto w : kNotes)
    if (starts_with(low, w)) return true;
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> clean_lines(std::string_view text) {
  std::vector<std::string> kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view cleaned = clean_line(line);
    if (!cleaned.empty()) kept.emplace_back(cleaned);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string joined = join_lines(kept);
  if (uc::trim(joined).empty() || is_dropped(uc::trim(joined))) return std::nullopt;
  return kept;
}

std::string cap_doc(std::string_view text) {
  std::string_view t = uc::trim(text);
  if (t.size() > kMaxDocBytes) t = uc::trim_end(uc::truncate_bytes(t, kMaxDocBytes));
  return std::string(t);
}

bool first_named_child_is(tarv_ts::Node parent, uintptr_t id) {
  tarv_ts::Cursor c(parent);
  if (!c.goto_first_child()) return false;
  do {
    tarv_ts::Node n = c.node();
    if (n.is_named()) return node_id(n) == id;
  } while (c.goto_next_sibling());
  return false;
}

std::optional<std::string> collect_from(tarv_ts::Node node, std::string_view source) {
  auto lines = walk_lines(node, source, nullptr);
  if (!lines) return std::nullopt;
  return cap_doc(join_lines(*lines));
}

std::optional<std::string> leading_doc(tarv_ts::Node node, std::string_view source) {
  if (auto doc = collect_from(node, source)) return doc;
  tarv_ts::Node parent = node.parent();
  if (parent.is_null() || !opens_parent(node, parent)) return std::nullopt;
  return collect_from(parent, source);
}

std::optional<std::vector<std::string>> leading_doc_lines_where(
    tarv_ts::Node node, std::string_view source, const std::function<bool(std::string_view)>& keep) {
  if (auto lines = walk_lines(node, source, &keep)) return lines;
  tarv_ts::Node parent = node.parent();
  if (parent.is_null() || !opens_parent(node, parent)) return std::nullopt;
  return walk_lines(parent, source, &keep);
}

}  // namespace tarv_doc
