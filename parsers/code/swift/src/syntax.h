#pragma once
// The tree helpers the Swift passes read the syntax tree through.
#include <absl/container/inlined_vector.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_swift {

using tarv_ts::first_named_child_of_kind;
using tarv_ts::Kids;
using tarv_ts::named_children;
using tarv_ts::Node;
using tarv_ts::text_of;

struct FieldChild {
  Node node;
  std::string_view field;  // empty when the child has no field name
};
using FieldKids = absl::InlinedVector<FieldChild, 8>;

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }

// Node texts read without going over them again. A call chain holds each
// receiver in the next one, so checking every receiver's bytes for UTF-8
// costs the square of the chain's length; after one pass that notes where
// the file's bad sequences lie, a slice is checked at its two ends and
// against those notes. A slice reads as the empty text exactly when
// `text_of` would give it so.
class SliceText {
 public:
  explicit SliceText(std::string_view src);
  // The bytes [begin, end), or the empty text when they are not valid UTF-8
  // (or do not lie in the text).
  std::string_view slice(uint32_t begin, uint32_t end) const;
  std::string_view of(Node n) const { return n.is_null() ? std::string_view() : slice(n.start_byte(), n.end_byte()); }

 private:
  // Whether the byte at `i` sits inside a valid character, after its first byte.
  bool inside_character(uint32_t i) const;
  // The index of the first bad run that ends after `i`.
  size_t first_bad_after(uint32_t i) const;

  std::string_view src_;
  std::vector<std::pair<uint32_t, uint32_t>> bad_;  // [begin, end) of each bad sequence, in order
};

// The text of a name, without the backticks that let a keyword stand as one
// (`is`, `default`): the name is the word between them.
std::string_view name_text(Node n, std::string_view src);

// Every child, named or not, with its field name.
FieldKids all_children_with_fields(Node n);
// The first named child, or a null node.
Node first_named(Node n);

}  // namespace tarv_parser_swift
