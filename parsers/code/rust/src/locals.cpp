// The types of a body's parameters and bindings, for typing method-call
// receivers later. A binding whose type cannot be told is recorded with the
// empty type, so the binder still knows the name is a local.
#include <algorithm>

#include "core/src/unicode.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

using tarv_ts::text_of;
using SelfType = std::optional<std::string>;

// A type written with a path that ends in the impl's own type name
// (`conn::Builder` inside `impl Builder`), or in the name of another type
// the scope declares when the path cannot lead back there, names another
// type of that name, which the last segment cannot tell apart: the local is
// left untyped.
std::string unless_namesake(std::string t, bool by_path, std::string_view written, const SelfType& self_type,
                            const TypeScope& scope) {
  if (!by_path) return t;
  if (self_type && t == *self_type) return std::string();
  if (scope.types.contains(t) && !may_be_own(written, t, scope.qname)) return std::string();
  return t;
}

// Whether a path's text leads its last segment with a path of its own,
// generic arguments left out (`a::B`, not `B::<T>`).
bool has_qualifier(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0 && c == ':' && text[i + 1] == ':' && i + 2 < text.size() && text[i + 2] != '<') {
      return true;
    }
  }
  return false;
}

// A type parameter of the function or of its impl block (`x: T`, `let f =
// F::default()`) names no declared type, however a type of the crate is
// named: the local is left untyped.
using Generics = std::vector<std::string>;
std::string unless_generic(std::string t, const Generics& generics) {
  return std::find(generics.begin(), generics.end(), t) == generics.end() ? t : std::string();
}

bool is_nested_item(std::string_view k) {
  return k == "mod_item" || k == "impl_item" || k == "trait_item" || k == "function_item" || k == "function_type" ||
         k == "function_signature_item";
}

// The identifier a pattern binds when it is a plain name (`x`, `mut x`,
// `ref x`); null otherwise.
Node binding_node(Node pattern) {
  std::string_view k = pattern.kind();
  if (k == "identifier") return pattern;
  if (k == "mut_pattern" || k == "ref_pattern") {
    for (Node c : tarv_ts::named_children(pattern)) {
      if (c.kind() == "mutable_specifier") continue;
      return c.kind() == "identifier" ? c : Node();
    }
  }
  return Node();
}

std::optional<std::string> binding_ident(Node pattern, std::string_view src) {
  Node n = binding_node(pattern);
  if (n.is_null()) return std::nullopt;
  return std::string(text_of(n, src));
}

bool starts_lowercase(std::string_view s) {
  if (s.empty()) return false;
  if (s[0] == '_') return true;
  return tarv_core::unicode::general_category(tarv_core::unicode::decode(s, 0).cp) == "Ll";
}

void record_unknown_bindings(Node pattern, NodeId owner, const FileCtx& f, ParseAcc& acc) {
  std::vector<Node> stack{pattern};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "identifier" || k == "shorthand_field_identifier") {
      std::string_view t = text_of(n, f.src);
      if (starts_lowercase(t)) acc.nav.record_local_type(owner, t, "");
      continue;
    }
    if (k == "range_pattern" || k == "macro_invocation" || k == "scoped_identifier" || k == "closure_expression" ||
        k == "scoped_type_identifier")
      continue;
    tarv_ts::Cursor c(n);
    if (!c.goto_first_child()) continue;
    do {
      Node child = c.node();
      if (!child.is_named()) continue;
      TSFieldId field = c.field_id();
      if (field != 0 && (field == field_ids().type || field == field_ids().condition)) continue;
      if (field != 0 && field == field_ids().name && !(k == "field_pattern" && child.kind() == "shorthand_field_identifier"))
        continue;
      stack.push_back(child);
    } while (c.goto_next_sibling());
  }
}

void record_parameter(Node param, NodeId owner, const SelfType& self_type, const TypeScope& scope,
                      const Generics& generics, const FileCtx& f, ParseAcc& acc) {
  Node pattern = param.field(field_ids().pattern);
  if (pattern.is_null()) return;
  auto name = binding_ident(pattern, f.src);
  if (!name) {
    record_unknown_bindings(pattern, owner, f, acc);
    return;
  }
  Node type = param.field(field_ids().type);
  bool by_path = false;
  std::string t = type.is_null() ? "" : rust_type_name(type, f.src, self_type, &by_path).value_or("");
  std::string_view written = type.is_null() ? std::string_view() : text_of(type, f.src);
  acc.nav.record_local_type(owner, *name,
                            unless_generic(unless_namesake(std::move(t), by_path, written, self_type, scope), generics));
}

std::optional<std::string> self_field_alias(Node expr, std::string_view src) {
  if (expr.kind() != "field_expression") return std::nullopt;
  Node value = expr.field(field_ids().value), field = expr.field(field_ids().field);
  if (value.is_null() || value.kind() != "self" || field.is_null()) return std::nullopt;
  return "self." + std::string(text_of(field, src));
}

// The type an initialiser gives; wrappers (`&x`, `Arc::new(x)`) are
// unwrapped in a loop.
std::string init_type(Node expr, NodeId owner, const SelfType& self_type, const TypeScope& scope, const FileCtx& f,
                      const ParseAcc& acc) {
  for (Node e = expr; !e.is_null();) {
    std::string_view k = e.kind();
    if (k == "identifier") {
      auto it = acc.nav.local_types.find(owner);
      if (it == acc.nav.local_types.end()) return "";
      auto jt = it->second.find(text_of(e, f.src));
      return jt == it->second.end() ? "" : std::string(jt->second);
    }
    if (k == "reference_expression") {
      e = e.field(field_ids().value);
      continue;
    }
    if (k == "field_expression") return self_field_alias(e, f.src).value_or("");
    // The type a path names, `path` the text up to the type's name.
    auto named_by = [&](std::string_view path) -> std::string {
      if (in_standard_library(path)) return "";
      return unless_namesake(type_named(last_path_segment(path), self_type).value_or(""), has_qualifier(path),
                             path, self_type, scope);
    };
    if (k == "scoped_identifier") {
      auto vp = variant_path(e, f.src);
      return vp ? named_by(vp->first) : "";
    }
    if (k == "struct_expression") {
      Node name = e.field(field_ids().name);
      if (name.is_null()) return "";
      auto vp = variant_path(name, f.src);
      return named_by(vp ? std::string_view(vp->first) : text_of(name, f.src));
    }
    if (k == "call_expression") {
      Node fn = e.field(field_ids().function);
      if (!fn.is_null() && fn.kind() == "generic_function" && !fn.field(field_ids().function).is_null())
        fn = fn.field(field_ids().function);
      if (fn.is_null()) return "";
      if (fn.kind() == "field_expression") {
        if (text_of(fn.field(field_ids().field), f.src) != "clone") return "";
        return self_field_alias(fn.field(field_ids().value), f.src).value_or("");
      }
      if (fn.kind() != "scoped_identifier") return "";
      if (auto vp = variant_path(fn, f.src)) return named_by(vp->first);
      Node path = fn.field(field_ids().path), name = fn.field(field_ids().name);
      if (path.is_null() || name.is_null()) return "";
      std::string_view n = text_of(name, f.src);
      if (n != "new" && n != "from" && n != "default") return "";
      std::string base = last_path_segment(text_of(path, f.src));
      if (base == "Rc" || base == "Arc" || base == "Box" || base == "Cow") {
        e = e.field(field_ids().arguments).named_child(0);
        continue;
      }
      return named_by(text_of(path, f.src));
    }
    return "";
  }
  return "";
}

}  // namespace

void collect_local_types(Node fn, Node body, NodeId owner, const SelfType& self_type, const TypeScope& scope,
                         const FileCtx& f, ParseAcc& acc) {
  Generics generics;
  add_type_parameters(fn, f.src, generics);
  if (Node list = fn.parent(); !list.is_null() && list.kind() == "declaration_list")
    if (Node impl = list.parent(); !impl.is_null() && impl.kind() == "impl_item")
      add_type_parameters(impl, f.src, generics);
  // A value the body may call by name, in scope from `from` to the end of
  // `scope`.
  acc.local_values.clear();
  auto value = [&](Node pattern, Node scope, uint32_t from) {
    if (pattern.is_null() || scope.is_null()) return;
    if (Node name = binding_node(pattern); !name.is_null())
      acc.local_values.push_back({text_of(name, f.src), from, scope.end_byte()});
  };
  for (Node p : tarv_ts::named_children(fn.field(field_ids().parameters)))
    if (p.kind() == "parameter") {
      record_parameter(p, owner, self_type, scope, generics, f, acc);
      value(p.field(field_ids().pattern), body, body.start_byte());
    }

  // Source order, a node before its children, so a `let` is recorded
  // before the statements after it read its type.
  tarv_ts::walk_preorder(body, [&](Node n) {
    if (!n.is_named()) return false;
    std::string_view k = n.kind();
    if (n != body && is_nested_item(k)) return false;
    if (k == "for_expression") {
      if (Node inner = n.field(field_ids().body); !inner.is_null())
        value(n.field(field_ids().pattern), inner, inner.start_byte());
    } else if (k == "closure_expression") {
      if (Node inner = n.field(field_ids().body); !inner.is_null())
        for (Node c : tarv_ts::named_children(n.field(field_ids().parameters)))
          value(c.kind() == "parameter" ? c.field(field_ids().pattern) : c, inner, inner.start_byte());
    } else if (k == "let_declaration") {
      // In scope from the end of the statement to the end of its block.
      Node block = n.parent();
      value(n.field(field_ids().pattern), block.is_null() ? body : block, n.end_byte());
    }
    if (k == "parameter") {
      record_parameter(n, owner, self_type, scope, generics, f, acc);
    } else if (k == "match_arm" || k == "let_condition" || k == "for_expression") {
      if (Node p = n.field(field_ids().pattern); !p.is_null()) record_unknown_bindings(p, owner, f, acc);
    } else if (k == "closure_parameters") {
      for (Node c : tarv_ts::named_children(n))
        if (c.kind() != "parameter") record_unknown_bindings(c, owner, f, acc);
    } else if (k == "let_declaration") {
      if (Node pattern = n.field(field_ids().pattern); !pattern.is_null()) {
        if (auto name = binding_ident(pattern, f.src)) {
          std::string t;
          if (Node type = n.field(field_ids().type); !type.is_null()) {
            bool by_path = false;
            t = rust_type_name(type, f.src, self_type, &by_path).value_or("");
            t = unless_namesake(std::move(t), by_path, text_of(type, f.src), self_type, scope);
          } else if (Node value = n.field(field_ids().value); !value.is_null()) {
            t = init_type(value, owner, self_type, scope, f, acc);
          }
          acc.nav.record_local_type(owner, *name, unless_generic(std::move(t), generics));
        } else {
          record_unknown_bindings(pattern, owner, f, acc);
        }
      }
    }
    return true;
  });
  // Sorted by name and start, a call lies in a range of its name exactly
  // when the reach of the last range that starts at or before it passes it.
  auto& vals = acc.local_values;
  std::sort(vals.begin(), vals.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.from < b.from;
  });
  for (size_t i = 0; i < vals.size(); ++i)
    vals[i].reach = i > 0 && vals[i - 1].name == vals[i].name ? std::max(vals[i - 1].reach, vals[i].to) : vals[i].to;
}

bool is_local_value(const ParseAcc& acc, std::string_view name, uint32_t at) {
  const auto& vals = acc.local_values;
  // The last range of the name that starts at or before `at`.
  auto it = std::upper_bound(vals.begin(), vals.end(), std::make_pair(name, at), [](const auto& key, const auto& v) {
    return key.first != v.name ? key.first < v.name : key.second < v.from;
  });
  if (it == vals.begin() || (it - 1)->name != name) return false;
  return at < (it - 1)->reach;
}

}  // namespace tarv_parser_rust
