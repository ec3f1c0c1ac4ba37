#include "doc/src/comments.h"

#include <algorithm>
#include <array>

#include "core/src/ascii.h"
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

// Whether the comment starting at byte `at` of `source` opens its line: only
// blanks (or a byte order mark at the file's start) stand before it. The
// look back stops at the first byte that is not a blank, so it costs at
// most the blank run.
bool opens_its_line(std::string_view source, size_t at) {
  size_t i = std::min(at, source.size());
  while (i > 0 && source[i - 1] != '\n' && tarv_core::ascii::is_c_space(source[i - 1])) --i;
  return i == 0 || source[i - 1] == '\n' || (i == 3 && starts_with(source, "\xEF\xBB\xBF"));
}

// The children of `node`'s parent and `node`'s place among them.
struct Siblings {
  tarv_ts::Kids kids;
  size_t index = 0;
};

std::optional<Siblings> siblings_of(tarv_ts::Node node) {
  tarv_ts::Node parent = node.parent();
  if (parent.is_null()) return std::nullopt;
  Siblings s{tarv_ts::all_children(parent), 0};
  for (; s.index < s.kids.size(); ++s.index)
    if (s.kids[s.index] == node) return s;
  return std::nullopt;
}

std::optional<std::vector<std::string>> walk_lines(tarv_ts::Node node, std::string_view source,
                                                   const std::function<bool(std::string_view)>* keep) {
  auto sibs = siblings_of(node);
  if (!sibs) return std::nullopt;
  return lines_before(sibs->kids, sibs->index, source, keep);
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ' ';
    out += lines[i];
  }
  return out;
}

// One comment line without its marker; empty when nothing is left.
std::string_view clean_line(std::string_view line) {
  std::string_view t = uc::trim(line);
  if (t.empty()) return t;
  if (t.front() == ';') {
    while (!t.empty() && t.front() == ';') t.remove_prefix(1);
    return uc::trim(t);
  }
  // "/*!" (Doxygen, Qt, Rust inner block docs) is the block twin of "//!".
  static constexpr std::array<std::string_view, 8> kMarkers{"///", "//!", "//", "/**", "/*!", "/*", "*/", "*"};
  for (auto m : kMarkers) {
    if (starts_with(t, m)) {
      t.remove_prefix(m.size());
      break;
    }
  }
  if (starts_with(t, "# ")) t.remove_prefix(2);
  t = uc::trim(t);
  while (ends_with(t, "*/")) t.remove_suffix(2);
  t = uc::trim(t);
  // A line of nothing but comment characters ('#', '##', '//////', '*****')
  // is an empty line, an opener or a rule of its block, as a bare '//' is:
  // it holds no text.
  if (t.find_first_not_of("/*#") == std::string_view::npos) return {};
  return t;
}

bool is_dropped(std::string_view joined) {
  std::string low = tarv_core::ascii::lower(joined);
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

bool opens_parent(tarv_ts::Node node, tarv_ts::Node parent) {
  return parent.start_byte() == node.start_byte() || first_named_child_is(parent, node_id(node));
}

std::optional<std::vector<std::string>> lines_before(std::span<const tarv_ts::Node> siblings, size_t index,
                                                     std::string_view source,
                                                     const std::function<bool(std::string_view)>* keep) {
  // The comments found, nearest first. Only the first `count` entries are
  // written: most declarations have no comment, and filling all 64 slots
  // up front would cost them more than the walk.
  struct Piece {
    const char* data;
    size_t size;
  };
  std::array<Piece, kMaxDocSiblings> found;
  size_t count = 0, bytes = 0;
  // A comment after code on its line (`x = 1; // note`, `#endif // os`)
  // belongs to that code, unless the declaration follows it on that line
  // (`{ /** d */ int x; }`); such a comment is passed over, not gathered.
  const uint32_t decl_row = index < siblings.size() ? siblings[index].start_row() : 0;
  for (size_t seen = 0; index > 0 && index <= siblings.size() && seen < kMaxDocSiblings; ++seen) {
    tarv_ts::Node s = siblings[--index];
    std::string_view kind = s.kind();
    if (contains(kind, "comment")) {
      std::string_view text = s.text(source);
      bool written_for_decl = opens_its_line(source, s.start_byte()) || s.end_row() == decl_row;
      if (written_for_decl && uc::is_valid_utf8(text) && (!keep || (*keep)(text))) {
        found[count++] = {text.data(), text.size()};
        bytes += text.size() + 1;
      }
    } else if (!is_passed_over(kind)) {
      break;
    }
  }
  if (count == 0) return std::nullopt;
  std::string joined;
  joined.reserve(bytes);
  for (size_t i = count; i-- > 0;) {
    joined.append(found[i].data, found[i].size);
    if (i) joined += '\n';
  }
  return clean_lines(joined);
}

std::string doc_text(const std::vector<std::string>& lines) { return cap_doc(join_lines(lines)); }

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

std::string one_line_doc(std::string_view text) {
  std::string words;
  words.reserve(text.size());
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    uc::Decoded d = uc::decode(text, i);
    if (d.ok && uc::is_white_space(d.cp)) {
      gap = !words.empty();
    } else {
      if (gap) words += ' ';
      gap = false;
      words.append(text.substr(i, d.len));
    }
    i += d.len;
  }
  return cap_doc(words);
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
  return doc_text(*lines);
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
