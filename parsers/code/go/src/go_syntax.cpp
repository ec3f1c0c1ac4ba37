#include "parsers/code/go/src/go_syntax.h"

#include <algorithm>
#include <cstdint>

#include <absl/container/inlined_vector.h>

#include "parsers/code/go/src/type_refs.h"

namespace tarv_parser_go {
namespace {

TSFieldId fid(const char* name) { return tarv_ts::field_id(tarv_ts::Grammar::Go, name); }

TSSymbol named_symbol(std::string_view kind) {
  return ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Go), kind.data(),
                                     static_cast<uint32_t>(kind.size()), true);
}

}  // namespace

const GoFields& F() {
  static const GoFields f{fid("alias"),    fid("arguments"),  fid("body"),       fid("element"),
                          fid("field"),    fid("function"),   fid("index"),      fid("key"),        fid("left"),
                          fid("length"),   fid("name"),       fid("operand"),    fid("operator"),
                          fid("package"),  fid("parameters"), fid("path"),       fid("receiver"),
                          fid("result"),   fid("right"),      fid("tag"),        fid("type"),
                          fid("type_arguments"), fid("type_parameters"), fid("value")};
  return f;
}

const GoKinds& K() {
  static const GoKinds k{named_symbol("assignment_statement"),  named_symbol("call_expression"),
                         named_symbol("composite_literal"),     named_symbol("func_literal"),
                         named_symbol("literal_value"),         named_symbol("range_clause"),
                         named_symbol("receive_statement"),     named_symbol("short_var_declaration"),
                         named_symbol("type_switch_statement"), named_symbol("var_spec"),
                         named_symbol("identifier"),            named_symbol("selector_expression"),
                         named_symbol("type_conversion_expression"),
                         named_symbol("const_declaration"),     named_symbol("const_spec"),
                         named_symbol("function_declaration"),  named_symbol("import_declaration"),
                         named_symbol("import_spec"),           named_symbol("import_spec_list"),
                         named_symbol("method_declaration"),    named_symbol("type_declaration"),
                         named_symbol("var_declaration"),       named_symbol("var_spec_list"),
                         named_symbol("generic_type"),          named_symbol("parameter_declaration"),
                         named_symbol("parenthesized_type"),    named_symbol("pointer_type"),
                         named_symbol("type_elem"),             named_symbol("type_identifier"),
                         named_symbol("variadic_parameter_declaration")};
  return k;
}

const std::vector<Enter>& body_entering() {
  static const std::vector<Enter> table = [] {
    std::vector<Enter> t(ts_language_symbol_count(tarv_ts::language(tarv_ts::Grammar::Go)), Enter::Always);
    auto set = [&](std::string_view kind, Enter e) {
      const TSSymbol s = named_symbol(kind);
      if (s != 0 && s < t.size()) t[s] = e;
    };
    for (std::string_view kind :
         {"binary_expression", "unary_expression", "selector_expression", "index_expression", "slice_expression",
          "type_instantiation_expression", "expression_list", "literal_element", "keyed_element", "array_type",
          "channel_type", "generic_type", "map_type", "negated_type", "pointer_type", "qualified_type",
          "slice_type", "type_arguments",
          // Statements that hold only expressions.
          "short_var_declaration", "assignment_statement", "var_spec", "range_clause", "expression_statement",
          "return_statement", "inc_statement", "dec_statement", "send_statement", "go_statement",
          "defer_statement", "break_statement", "continue_statement", "goto_statement"})
      set(kind, Enter::UnlessPlain);
    set("call_expression", Enter::UnlessPlainCall);
    set("struct_type", Enter::UnlessPlainStruct);
    set("literal_value", Enter::UnlessPlainValue);
    set("argument_list", Enter::UnlessPlainInParens);
    set("parenthesized_expression", Enter::UnlessPlainInParens);
    set("interpreted_string_literal", Enter::Never);
    set("raw_string_literal", Enter::Never);
    return t;
  }();
  return table;
}

ByteIndex::ByteIndex(std::string_view src) : usable_(src.size() < UINT32_MAX) {
  if (!usable_) return;
  for (size_t i = 0; i < src.size(); ++i) {
    const char c = src[i];
    if (c == '(') parens_.push_back(static_cast<uint32_t>(i));
    else if (c == '{') braces_.push_back(static_cast<uint32_t>(i));
    else if (c == ':') colons_.push_back(static_cast<uint32_t>(i));
  }
}

const std::vector<uint32_t>* ByteIndex::places(char byte) const {
  if (!usable_) return nullptr;
  if (byte == '(') return &parens_;
  if (byte == '{') return &braces_;
  if (byte == ':') return &colons_;
  return nullptr;
}

size_t ByteFinder::next_place(size_t b) const {
  auto it = std::lower_bound(places_->begin(), places_->end(), b);
  return it == places_->end() ? std::string_view::npos : size_t{*it};
}

void list_body_nodes(Node body, std::string_view src, std::vector<Node>& out, const ByteIndex* index) {
  out.clear();
  append_body_nodes(body, src, out, index);
}

void append_body_nodes(Node body, std::string_view src, std::vector<Node>& out, const ByteIndex* index) {
  if (body.is_null() || !body.is_named()) return;
  const TSSymbol literal = K().func_literal;
  BodyEntry entry(src, index);
  // The nodes still to list, the next on top: the walk is in pre-order, so
  // the entry tests come in source order as they would on a cursor.
  absl::InlinedVector<Node, 64> pending{body};
  while (!pending.empty()) {
    const Node n = pending.back();
    pending.pop_back();
    out.push_back(n);
    const TSSymbol k = n.symbol();
    if (k == literal || !entry.enters(n, k, true)) continue;
    append_named_children_reversed(n, pending);
  }
}

Node call_callee(Node call, std::string_view src) {
  Node fn = call.field(F().function);
  if (!is(fn, "index_expression")) return fn;
  Node op = fn.field(F().operand);
  if (op.is_null() || (op.symbol() != K().identifier && op.symbol() != K().selector_expression)) return fn;
  return is_type_argument(fn.field(F().index), src) ? op : fn;
}

CallFunction call_function(Node call, std::string_view src) {
  CallFunction out;
  out.call = call;
  out.node = call_callee(call, src);
  out.selector = !out.node.is_null() && out.node.symbol() == K().selector_expression;
  if (out.selector) {
    out.operand = out.node.field(F().operand);
    out.field = out.node.field(F().field);
  }
  return out;
}

Node first_named_of_kind(Node n, std::string_view kind) { return tarv_ts::first_named_child_of_kind(n, kind); }

Node first_named(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

Node nth_named(Node n, uint32_t i) {
  if (n.is_null() || n.named_child_count() <= i) return Node();
  return n.named_child(i);
}

Node unwrap_pointer(Node n) {
  const TSSymbol pointer = K().pointer_type;
  while (!n.is_null() && n.symbol() == pointer && n.named_child_count() > 0) n = n.named_child(0);
  return n;
}

std::optional<std::string_view> string_literal_text(Node n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  std::string_view k = n.kind();
  char q;
  if (k == "interpreted_string_literal") q = '"';
  else if (k == "raw_string_literal") q = '`';
  else return std::nullopt;
  std::string_view t = text_of(n, src);
  if (t.size() < 2 || t.front() != q || t.back() != q) return std::nullopt;
  return t.substr(1, t.size() - 2);
}

}  // namespace tarv_parser_go
