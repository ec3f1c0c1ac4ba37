#pragma once
// Editing TOML text without disturbing it.
//
// The overlay file is written by people and by agents, and an edit must
// keep every comment, blank line and layout choice it does not touch. The
// reader (toml.h) already keeps the text whole and knows where every
// statement, key and value sits, so an edit here is a splice of the text at
// the one place it changes, after which the text is read again: rendering is
// the text itself, a document that was never edited renders byte for byte as
// it was read, and the value tree and spans always describe the current text.
//
// The decor of the format is read from the spans: the comment and blank
// lines above a table header or a key line (its prefix), and around each
// array element the text after the previous comma or bracket (its prefix)
// and the text up to its own comma (its suffix). Lines that follow a table's
// last key belong to whatever comes next, as the prefix of the next header.
//
// Node indices are only valid until the next edit; look tables up again
// after each one.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/src/result.h"
#include "core/src/toml.h"

namespace tarv_core::toml {

class EditDoc {
 public:
  // Reads `text` (a byte-order mark, if any, already dropped by the caller).
  static Result<EditDoc, Error> parse(std::string_view text);

  const Document& doc() const { return doc_; }
  const Node& root() const { return doc_.root(); }
  const Node& node(NodeIndex i) const { return doc_.node(i); }
  // The rendered document.
  const std::string& text() const { return doc_.text; }
  std::string_view slice(Span s) const { return std::string_view(doc_.text).substr(s.start, s.end - s.start); }

  // The place of a table in the order of the headers: a number that grows
  // with each header of the text; 0 for the root and for tables that have
  // no header of their own (made by a dotted key or on the way to a deeper
  // header, and inline tables).
  size_t position(NodeIndex table) const;
  // The comment and blank lines directly above a table's header; empty
  // for a table without a header.
  std::string_view header_prefix(NodeIndex table) const;
  // The comment and blank lines directly above the line of `key` in
  // `table` (the root or a table with a header), or none when the key is
  // not written on a line of its own in that table.
  std::optional<std::string_view> key_prefix(NodeIndex table, std::string_view key) const;
  // The line (or lines) of `key` in `table`: indentation, key, value and
  // what follows it up to and including the line feed.
  std::optional<std::string_view> key_line(NodeIndex table, std::string_view key) const;
  // A table with its header, keys and sub-tables, without the lines above
  // the header and without the comment lines after its last key.
  std::string_view table_text(NodeIndex table) const;

  // Decor of one array element.
  struct ElementDecor {
    Span prefix;  // after the previous comma or the opening bracket
    Span suffix;  // after the element, up to its comma (empty for a last element without one)
  };
  std::vector<ElementDecor> element_decor(NodeIndex array) const;
  bool trailing_comma(NodeIndex array) const;
  // The text between the last comma (or last element, or the opening
  // bracket) and the closing bracket.
  std::string_view array_trailing(NodeIndex array) const;

  // ---- edits: each returns the reason it was refused, or nothing. ----

  // Adds `prefix` and `line` (a key line, ending in a line feed) after the
  // last key of `table`, which must be a table with a header.
  std::optional<std::string> append_key(NodeIndex table, std::string_view prefix, std::string_view line);
  // Adds `block` (complete lines) directly after table `after` with its
  // keys and sub-tables, or after the last table of the text (comment and
  // blank lines that end the text stay last).
  std::optional<std::string> insert_table(std::optional<NodeIndex> after, std::string_view block);
  // Appends an element written as `prefix` + `value` after the last one.
  // An empty array's inner text is replaced by `prefix`, `value` and
  // `empty_tail`, ahead of the comment lines it holds. A `prefix` that starts a new line puts the element on the
  // line after the last element's, so what ends that line (a comment on
  // the element) stays there.
  std::optional<std::string> append_element(NodeIndex array, std::string_view prefix, std::string_view value,
                                            std::string_view empty_tail = "");
  // Appends each (prefix, value) as `append_element` would, one after
  // another; to an array with elements, whose prefixes all start a line or
  // none does, in one edit that reads the text back once.
  std::optional<std::string> append_elements(NodeIndex array,
                                             std::span<const std::pair<std::string, std::string>> elements);
  // Removes element `index` with its prefix and the comma before it. An
  // element on a line of its own goes with its whole line and the comment
  // lines above it; the comment that ends the line before stays there.
  std::optional<std::string> remove_element(NodeIndex array, size_t index);
  // Removes the elements at `indices` as `remove_element` does, one after
  // another from the last; in one edit when each is on a line of its own.
  std::optional<std::string> remove_elements(NodeIndex array, std::vector<size_t> indices);
  // Removes a key written on its own line in `table`, with the comment and
  // blank lines above it.
  std::optional<std::string> remove_key(NodeIndex table, std::string_view key);
  // Removes entry `index` of an array of tables, with the comment and
  // blank lines above its header.
  std::optional<std::string> remove_array_table(NodeIndex array, size_t index);
  // Removes every (array, index) entry as `remove_array_table` does, in one
  // edit: the text is read again once, however many entries go.
  std::optional<std::string> remove_array_tables(std::span<const std::pair<NodeIndex, size_t>> entries);

 private:
  Document doc_;
  // Per node, 1 + the statement of its first header (0: none); per
  // (table, key span), the statement of its key line, sorted. Made again
  // after every edit, so that finding a header or a key line does not scan
  // the document.
  std::vector<size_t> header_of_;
  std::vector<std::tuple<NodeIndex, size_t, size_t, size_t>> key_lines_;
  void index();

  std::optional<size_t> header_statement(NodeIndex table) const;
  std::optional<size_t> key_statement(NodeIndex table, std::string_view key) const;
  size_t prefix_start(size_t statement) const;
  size_t keys_end(size_t header) const;
  size_t table_end(NodeIndex table, size_t header) const;
  size_t skip_trivia(size_t pos, size_t end) const;
  std::optional<size_t> own_line_end(NodeIndex array, size_t index) const;
  std::optional<size_t> own_line_end(NodeIndex array, size_t index, const std::vector<ElementDecor>& decor) const;
  std::optional<std::string> splice(size_t start, size_t end, std::string_view with);
  // Cuts the spans out of the text at once (a span inside another counts
  // once) and reads the rest back; `overlap` when two spans overlap.
  std::optional<std::string> cut(std::vector<Span> cuts, std::string_view overlap);
};

}  // namespace tarv_core::toml
