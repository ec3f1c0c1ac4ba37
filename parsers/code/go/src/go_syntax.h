#pragma once
// Syntax helpers of the Go parser: the grammar's field ids (resolved once)
// and the Go-specific readers (pointer unwrapping, string literals). Child
// listings and node text are the shared ones of the tree-sitter layer.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parsers/ts/src/syntax.h"

namespace tarv_parser_go {

using tarv_ts::all_children;
using tarv_ts::field_children;
using tarv_ts::first_named_non_comment;
using tarv_ts::has_token;
using tarv_ts::Kids;
using tarv_ts::Node;
using tarv_ts::row_of;
using tarv_ts::text_of;

// Field ids of the Go grammar, looked up once per process.
struct GoFields {
  TSFieldId alias, arguments, body, element, field, function, index, key, left, length, name, operand,
      operator_, package, parameters, path, receiver, result, right, tag, type, type_arguments,
      type_parameters, value;
};
const GoFields& F();

// Symbols of the named node kinds the body walks test at every node, looked
// up once per process. A named node is of kind "x" exactly when its symbol
// is the one the grammar gives the named kind "x", so the walks compare one
// integer where `kind()` would measure and compare a string.
struct GoKinds {
  TSSymbol assignment_statement, call_expression, composite_literal, func_literal, literal_value, range_clause,
      receive_statement, short_var_declaration, type_switch_statement, var_spec;
  // Those the calls and the top-level declaration loop test.
  TSSymbol identifier, selector_expression, type_conversion_expression;
  TSSymbol const_declaration, const_spec, function_declaration, import_declaration, import_spec, import_spec_list,
      method_declaration, type_declaration, var_declaration, var_spec_list;
  // Those of parameters and receiver types.
  TSSymbol generic_type, parameter_declaration, parenthesized_type, pointer_type, type_elem, type_identifier,
      variadic_parameter_declaration;
};
const GoKinds& K();

inline bool is(Node n, std::string_view kind) { return !n.is_null() && n.kind() == kind; }

// Where the bytes '(', '{' and ':' stand in a file's text, in order: the
// body walks ask for the next of them after many places, and a walk that
// starts afresh (each function literal's, each package variable's) would
// otherwise read the text again up to the next one, which may stand at the
// end of the file.
class ByteIndex {
 public:
  explicit ByteIndex(std::string_view src);
  // The places of `byte`, or none when it is not one of the three or the
  // text is too long for 32-bit places.
  const std::vector<uint32_t>* places(char byte) const;

 private:
  bool usable_ = false;
  std::vector<uint32_t> parens_, braces_, colons_;
};

// The first occurrence of one byte in the source at or after an offset, for a
// walk whose nodes come in source order: one answer serves every later node
// that starts no further than it, so a walk reads the text once. With the
// file's `ByteIndex` another answer is looked up there.
class ByteFinder {
 public:
  ByteFinder(std::string_view src, char byte, const ByteIndex* index = nullptr)
      : src_(src), byte_(byte), places_(index ? index->places(byte) : nullptr) {}
  size_t at_or_after(size_t b) {
    if (b < from_ || b > at_) {
      from_ = b;
      at_ = places_ ? next_place(b) : src_.find(byte_, b);
    }
    return at_;
  }
  // Whether the byte occurs in [b, e).
  bool occurs_in(size_t b, size_t e) { return at_or_after(b) < e; }

 private:
  size_t next_place(size_t b) const;

  std::string_view src_;
  char byte_;
  const std::vector<uint32_t>* places_;
  size_t from_ = std::string_view::npos;
  size_t at_ = 0;
};

// The named children of `n` pushed last first onto `out`, for a walk whose
// next node is the last one pushed.
template <typename Stack>
void append_named_children_reversed(Node n, Stack& out) {
  if (tarv_ts::append_children(n, true, out, /*reversed=*/true)) return;
  Kids kids = tarv_ts::named_children(n);
  for (size_t i = kids.size(); i-- > 0;) out.push_back(kids[i]);
}

// `named_children`, under the name the Go walks use.
inline Kids named_kids(Node n) { return tarv_ts::named_children(n); }

// The named nodes of a function body in pre-order, the body first: the nodes
// every body walk of the parser visits. A function literal is listed but not
// entered; its body is walked on its own, later. Nor are string literals,
// nor expressions, types and literal values that can hold nothing the body
// walks look for (see `Enter` in go_syntax.cpp): their own node is listed,
// what stands under it is not. Several walks of one body read one listing
// instead of stepping a cursor over the tree each.
void list_body_nodes(Node body, std::string_view src, std::vector<Node>& out, const ByteIndex* index = nullptr);

// Whether the body listing enters a named node. The body walks look for
// statements, calls, function literals and composite literals with keyed
// elements, and each of these holds a '(' (a call's or a function literal's
// arguments; statements stand only in a function literal) or a '{' (a
// composite literal's value); a keyed element holds a ':'. So an expression,
// type or simple statement whose text holds no '(' and no '{' has nothing
// under it for them (the walks read such a statement's own parts in place),
// nor has a string literal. A literal value's keyed elements are read in
// place by its composite literal: it has something under it only when a '('
// stands in it, or a ':' and a '{' of a nested value. An argument list or a
// parenthesized expression opens with a '(' of its own, and a call holds one
// for its arguments: either has nothing under it when no other '(' and no
// '{' stands in it. A struct type holds expressions only in array lengths:
// it has nothing under them when no '(' and no '{' but its own stand in it.
// A node with a syntax error under it is always entered.
enum class Enter : uint8_t {
  Always,
  UnlessPlain,
  UnlessPlainValue,
  UnlessPlainInParens,
  UnlessPlainCall,
  UnlessPlainStruct,
  Never
};
// How the listing enters each node kind, by symbol.
const std::vector<Enter>& body_entering();

// The listing's test of whether a walk enters the named node `n` of kind
// `k` (function literals aside, which no walk enters). With
// `keyed_values` false the walk looks for no keyed element, so a literal
// value is entered only when a '(' stands in it.
class BodyEntry {
 public:
  explicit BodyEntry(std::string_view src, const ByteIndex* index = nullptr)
      : enter_(body_entering()), parens_(src, '(', index), braces_(src, '{', index), colons_(src, ':', index) {}
  // Inlined: the listing asks it at every named node.
  [[gnu::always_inline]] bool enters(Node n, TSSymbol k, bool keyed_values) {
    const Enter e = k < enter_.size() ? enter_[k] : Enter::Always;
    if (e == Enter::Always || n.has_error()) return true;
    if (e == Enter::Never) return false;
    const uint32_t b = n.start_byte(), end = n.end_byte();
    if (e == Enter::UnlessPlainInParens) return parens_.occurs_in(b + 1, end) || braces_.occurs_in(b, end);
    if (e == Enter::UnlessPlainCall) {
      const size_t open = parens_.at_or_after(b);
      return (open < end && parens_.occurs_in(open + 1, end)) || braces_.occurs_in(b, end);
    }
    if (e == Enter::UnlessPlainStruct) {
      if (parens_.occurs_in(b, end)) return true;
      const size_t open = braces_.at_or_after(b);
      return open < end && braces_.occurs_in(open + 1, end);
    }
    if (parens_.occurs_in(b, end)) return true;
    if (e == Enter::UnlessPlainValue)
      return keyed_values && colons_.occurs_in(b, end) && braces_.occurs_in(b + 1, end);
    return braces_.occurs_in(b, end);
  }

 private:
  const std::vector<Enter>& enter_;
  ByteFinder parens_, braces_, colons_;
};
// The same listing added after what `out` holds.
void append_body_nodes(Node body, std::string_view src, std::vector<Node>& out, const ByteIndex* index = nullptr);
using BodyNodes = std::span<const Node>;

// A call's function, and its operand and field when it is a selector
// (`x.f`): looked up once for the steps that read them at every call. A
// generic function called with one type argument (`New[int]()`) reads as an
// index expression; its function is the one instantiated (`call_callee`).
struct CallFunction {
  Node call;
  Node node;
  bool selector = false;
  Node operand, field;
};
CallFunction call_function(Node call, std::string_view src);
Node call_callee(Node call, std::string_view src);

// The first named child of `n` whose kind is `kind`, or a null node.
Node first_named_of_kind(Node n, std::string_view kind);
// The first named child, or a null node.
Node first_named(Node n);
// The i-th named child, or a null node.
Node nth_named(Node n, uint32_t i);

// Strips pointer types: *T and **T give T.
Node unwrap_pointer(Node n);

// The inner text of a Go string literal (quotes removed, escapes kept), or
// nothing for any other node.
std::optional<std::string_view> string_literal_text(Node n, std::string_view src);

}  // namespace tarv_parser_go
