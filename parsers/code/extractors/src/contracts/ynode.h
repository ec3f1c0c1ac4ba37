#pragma once
// The value tree of a contract document, and the two readers that build it.
//
// JSON and YAML contracts end up in the same tree, so the operation and
// body-field code reads both formats alike. Maps keep every entry in document
// order, repeated keys included, because the field code takes the first
// occurrence while a generic JSON reader would keep the last. Scalars keep
// their text together with a small type word rather than a parsed value: the
// field lists only ever print it.
//
// The YAML reader understands the subset API documents use (block maps and
// lists by indentation, flow collections, plain and quoted scalars, comments,
// anchors and tags) and never fails: what lies outside the subset is left out
// line by line. Nesting is bounded (65 levels of blocks or flow collections),
// so neither reading nor destroying a tree recurses without bound.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::contracts {

struct YEntry;

struct YNode {
  enum class Tag : unsigned char { Map, List, Scalar };

  Tag tag = Tag::Scalar;
  std::vector<YEntry> entries;  // Map: document order, duplicates kept
  std::vector<YNode> items;     // List
  std::string text;             // Scalar
  // Scalar: one of "string", "integer", "number", "boolean", "null".
  std::string_view scalar_type = "null";

  static YNode null();
  static YNode scalar(std::string text, std::string_view type);
  static YNode map();
  static YNode list();

  bool is_map() const { return tag == Tag::Map; }
  bool is_list() const { return tag == Tag::List; }
  bool is_scalar() const { return tag == Tag::Scalar; }
  bool is_nonempty_map() const { return is_map() && !entries.empty(); }

  // The value of the first entry named `key` (byte for byte); null on a
  // list, a scalar or a map without it.
  const YNode* get(std::string_view key) const;
};

struct YEntry {
  std::string key;
  YNode value;
};

// Defined once YEntry is complete: building a YNode builds its entry list.
inline YNode YNode::null() { return YNode{}; }
inline YNode YNode::scalar(std::string text, std::string_view type) {
  YNode n;
  n.text = std::move(text);
  n.scalar_type = type;
  return n;
}
inline YNode YNode::map() {
  YNode n;
  n.tag = Tag::Map;
  return n;
}
inline YNode YNode::list() {
  YNode n;
  n.tag = Tag::List;
  return n;
}

// ---- YAML ---------------------------------------------------------------------

// One significant line: trimmed text and the byte count of its indentation.
struct YLine {
  std::string_view text;
  long indent = 0;
};

// Reading state over one document's significant lines.
struct YamlScan {
  std::vector<YLine> lines;
  size_t pos = 0;

  YNode block(long parent, int depth);
  YNode list(long ind, int depth);
  std::optional<YNode> value(std::string_view text, long ind, int depth, bool same_indent_list);

 private:
  bool deeper_than(long ind) const { return pos < lines.size() && lines[pos].indent > ind; }
  void skip_deeper(long ind) {
    while (deeper_than(ind)) ++pos;
  }
};

// The whole reader: the document's root value, the null scalar when empty.
YNode yaml_document(std::string_view text);

std::optional<YNode> inline_value(std::string_view text);
std::optional<YNode> flow_value(std::string_view text, size_t& pos, int depth);
std::optional<YNode> flow_quoted(std::string_view text, size_t& pos);
YNode plain_scalar(std::string_view text);

// Views into the argument.
std::string_view strip_props(std::string_view text);
std::string_view strip_comment(std::string_view text);
std::optional<std::pair<std::string_view, std::string_view>> split_key(std::string_view text);
// "-" alone, or "-" followed by a space or a tab.
bool is_list_item(std::string_view text);

// ---- JSON ---------------------------------------------------------------------

// Reads a JSON text (leading byte-order marks skipped) into the tree: every
// object member kept in order, numbers as integer or plain decimal text.
// Nothing on a syntax error or nesting of 128 levels.
std::optional<YNode> json_document(std::string_view text);

}  // namespace tarv_code_extractors::contracts
