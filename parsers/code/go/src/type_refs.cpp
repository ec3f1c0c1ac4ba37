#include "parsers/code/go/src/type_refs.h"

#include <algorithm>
#include <array>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "code-domain/src/file_parse.h"

namespace tarv_parser_go {
namespace {

bool in_list(std::string_view name, TypeParams list) { return is_type_param(list, name); }

}  // namespace

std::vector<std::string> sorted_type_params(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool is_type_param(TypeParams sorted, std::string_view name) {
  return std::binary_search(sorted.begin(), sorted.end(), name, std::less<>());
}

bool is_predeclared_type(std::string_view name) {
  static constexpr std::array<std::string_view, 22> k{
      "any",   "bool",  "byte",  "comparable", "complex64", "complex128", "error",  "float32",
      "float64", "int", "int8",  "int16",      "int32",     "int64",      "rune",   "string",
      "uint",  "uint8", "uint16", "uint32",    "uint64",    "uintptr"};
  return std::find(k.begin(), k.end(), name) != k.end();
}

bool is_untyped_builtin(std::string_view name) {
  static constexpr std::array<std::string_view, 17> k{"append", "cap",   "clear", "close", "complex", "copy",
                                                      "delete", "imag",  "len",   "make",  "max",     "min",
                                                      "panic",  "print", "println", "real", "recover"};
  return std::find(k.begin(), k.end(), name) != k.end();
}

bool is_type_argument(Node n, std::string_view src) {
  for (;;) {
    if (n.is_null()) return false;
    const std::string_view k = n.kind();
    if (k == "identifier" || k == "type_identifier") {
      const std::string_view t = text_of(n, src);
      return is_predeclared_type(t) || (!t.empty() && t[0] >= 'A' && t[0] <= 'Z');
    }
    if (k == "selector_expression" || k == "qualified_type") {
      Node p = n.field(k == "qualified_type" ? F().package : F().operand);
      if (!is(p, "identifier") && !is(p, "package_identifier")) return false;
      n = n.field(k == "qualified_type" ? F().name : F().field);
      const std::string_view t = text_of(n, src);
      return !t.empty() && t[0] >= 'A' && t[0] <= 'Z';
    }
    if (k == "unary_expression") {
      Node op = n.field(F().operator_);
      if (op.is_null() || op.kind() != "*") return false;
      n = n.field(F().operand);
    } else if (k == "pointer_type" || k == "type_elem" || k == "parenthesized_type") {
      n = first_named(n);
    } else if (k == "type_arguments") {
      // Every argument must read as a type.
      if (n.named_child_count() == 0) return false;
      for (Node a : named_kids(n))
        if (!is_type_argument(a, src)) return false;
      return true;
    } else {
      return k == "generic_type" || k == "slice_type" || k == "array_type" || k == "map_type" ||
             k == "channel_type" || k == "function_type" || k == "struct_type" || k == "interface_type";
    }
  }
}

std::optional<std::string> go_type_ref(Node n, std::string_view src) {
  for (;;) {
    while (is(n, "pointer_type") && n.named_child_count() > 0) n = n.named_child(0);
    if (!is(n, "parenthesized_type")) break;
    n = first_named(n);
    if (n.is_null()) return std::nullopt;
  }
  if (is(n, "generic_type")) {
    n = n.field(F().type);
    if (n.is_null()) return std::nullopt;
  }
  if (is(n, "qualified_type")) {
    Node p = n.field(F().package), nm = n.field(F().name);
    if (p.is_null() || nm.is_null()) return std::nullopt;
    std::string_view pt = text_of(p, src), nt = text_of(nm, src);
    if (pt.empty() || nt.empty()) return std::nullopt;
    std::string r(pt);
    r.push_back('.');
    r.append(nt);
    return r;
  }
  if (is(n, "type_identifier")) {
    std::string_view t = text_of(n, src);
    if (t.empty() || is_predeclared_type(t)) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::string> type_expr_ref(Node n, std::string_view src, TypeParams type_params) {
  if (is(n, "selector_expression")) {
    Node op = n.field(F().operand), fl = n.field(F().field);
    if (!is(op, "identifier") || fl.is_null()) return std::nullopt;
    std::string r(text_of(op, src));
    r.push_back('.');
    r.append(text_of(fl, src));
    return r;
  }
  if (is(n, "identifier")) {
    std::string_view t = text_of(n, src);
    if (t.empty() || is_predeclared_type(t) || in_list(t, type_params)) return std::nullopt;
    return std::string(t);
  }
  auto r = go_type_ref(n, src);
  if (r && in_list(*r, type_params)) return std::nullopt;
  return r;
}

std::optional<std::string> chain_text(Node n, std::string_view src, std::optional<std::string_view> receiver) {
  // Walk down to the base while collecting the suffixes; long builder chains
  // cost a vector, not call depth, and most chains fit in place.
  absl::InlinedVector<std::string_view, 8> suffix;  // in reverse order; "()" or a field name (with a marker)
  absl::InlinedVector<bool, 8> is_call;
  for (;;) {
    // Every step adds at least two bytes: a chain this deep is longer than
    // any receiver a site keeps, and walking it for each of its calls would
    // cost the square of its length.
    if (n.is_null() || suffix.size() > tarv_code_domain::kMaxReceiverBytes / 2) return std::nullopt;
    std::string_view k = n.kind();
    if (k == "identifier") break;
    if (k == "call_expression") {
      suffix.emplace_back();
      is_call.push_back(true);
      n = call_callee(n, src);
    } else if (k == "selector_expression") {
      std::string_view f = text_of(n.field(F().field), src);
      if (f.empty()) return std::nullopt;
      suffix.push_back(f);
      is_call.push_back(false);
      n = n.field(F().operand);
    } else if (k == "parenthesized_expression") {
      n = first_named_non_comment(n);
    } else {
      return std::nullopt;
    }
  }
  std::string_view base = text_of(n, src);
  std::string out;
  if (receiver && base == *receiver) out = "self";
  else if (base.empty()) return std::nullopt;
  else out = std::string(base);
  for (size_t i = suffix.size(); i-- > 0;) {
    if (is_call[i]) out.append("()");
    else {
      out.push_back('.');
      out.append(suffix[i]);
    }
  }
  return out;
}

std::string go_value_type(Node n, std::string_view src, std::optional<std::string_view> receiver,
                          TypeParams type_params) {
  for (;;) {
    if (n.is_null()) return {};
    std::string_view k = n.kind();
    if (k == "call_expression") {
      Node fn = n.field(F().function);
      if (is(fn, "identifier")) {
        std::string_view name = text_of(fn, src);
        if (name == "new") {
          Node a = first_named(n.field(F().arguments));
          if (a.is_null()) return {};
          return type_expr_ref(a, src, type_params).value_or(std::string());
        }
        if (is_untyped_builtin(name)) return {};
      }
      return chain_text(n, src, receiver).value_or(std::string());
    }
    if (k == "unary_expression") {
      Node op = n.field(F().operator_), operand = n.field(F().operand);
      if (!op.is_null() && op.kind() == "&" && is(operand, "composite_literal")) {
        n = operand;
        continue;
      }
      return {};
    }
    if (k == "composite_literal" || k == "type_assertion_expression") {
      Node ty = n.field(F().type);
      if (ty.is_null()) return {};
      auto r = go_type_ref(ty, src);
      if (!r || in_list(*r, type_params)) return {};
      return *r;
    }
    if (k == "selector_expression") {
      auto c = chain_text(n, src, receiver);
      if (!c || !c->starts_with("self.")) return {};
      std::string_view rest = std::string_view(*c).substr(5);
      if (rest.empty() || rest.find('.') != std::string_view::npos) return {};
      return *c;
    }
    if (k == "parenthesized_expression") {
      n = first_named_non_comment(n);
      continue;
    }
    return {};
  }
}

}  // namespace tarv_parser_go
