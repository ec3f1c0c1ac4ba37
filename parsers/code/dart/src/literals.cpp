// URL-shaped string constants and literal getters, recorded on the module
// node so that client calls written against a constant can be resolved.
#include <utility>

#include "core/src/unicode.h"

#include "parsers/code/dart/src/secrets.h"
#include "parsers/code/dart/src/steps.h"

namespace tarv_parser_dart {
namespace {

// "${…}": the marker for a part only known at run time.
constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";

bool is_opener(std::string_view k) {
  return k == "'" || k == "\"" || k == "'''" || k == "\"\"\"" || k == "r'" || k == "r\"" || k == "r'''" ||
         k == "r\"\"\"";
}

using Entry = std::pair<std::string, std::string>;

std::vector<Entry> const_literals(Node list, std::string_view src) {
  std::vector<Entry> out;
  for (Node d : named_children(list)) {
    if (d.kind() != "static_final_declaration") continue;
    Node name = declarator_name(d), value = declarator_value(d);
    if (name.is_null() || !is(value, "string_literal")) continue;
    auto v = url_shaped(dart_string_path(value, src));
    if (!v) continue;
    out.emplace_back(std::string(text_of(name, src)), std::move(*v));
  }
  return out;
}

// The return statements under `n`, nested functions and classes left out.
void collect_returns(Node n, std::vector<Node>& out) {
  std::vector<Node> stack;
  Kids kids = named_children(n);
  for (size_t i = kids.size(); i-- > 0;) stack.push_back(kids[i]);
  while (!stack.empty()) {
    Node k = stack.back();
    stack.pop_back();
    std::string_view kind = k.kind();
    if (kind == "return_statement") {
      out.push_back(k);
      continue;
    }
    if (kind == "function_body" || kind == "function_expression" || kind == "local_function_declaration" ||
        kind == "class_definition")
      continue;
    Kids sub = named_children(k);
    for (size_t i = sub.size(); i-- > 0;) stack.push_back(sub[i]);
  }
}

std::optional<Entry> getter_literal(Node getter, Node body, std::string_view src) {
  Node name = getter.field("name");
  if (name.is_null() || body.is_null()) return std::nullopt;
  Kids kids = comment_free_children(body);
  if (kids.empty()) return std::nullopt;
  Node cand = kids[0];
  if (cand.kind() == "block") {
    std::vector<Node> rets;
    collect_returns(cand, rets);
    if (rets.size() != 1) return std::nullopt;
    Kids rk = comment_free_children(rets[0]);
    if (rk.size() != 1) return std::nullopt;
    cand = rk[0];
  }
  if (cand.kind() != "string_literal") return std::nullopt;
  auto v = url_shaped(dart_string_path(cand, src));
  if (!v) return std::nullopt;
  return Entry{std::string(text_of(name, src)), std::move(*v)};
}

}  // namespace

std::string dart_string_path(Node literal, std::string_view src) {
  std::string out;
  std::string_view closer;  // empty while outside a quote pair
  uint32_t cursor = 0;
  auto gap = [&](uint32_t end) {
    if (end > cursor && end <= src.size()) out.append(src.substr(cursor, end - cursor));
  };
  for (Node k : all_children(literal)) {
    std::string_view kind = k.kind();
    if (closer.empty()) {
      if (!k.is_named() && is_opener(kind)) {
        closer = kind.front() == 'r' ? kind.substr(1) : kind;
        cursor = k.end_byte();
      }
      continue;
    }
    if (k.is_named()) {
      gap(k.start_byte());
      if (kind == "template_substitution") out.append(kPlaceholder);
      cursor = k.end_byte();
    } else if (kind == closer) {
      gap(k.start_byte());
      closer = {};
    }
  }
  if (!tarv_core::unicode::is_valid_utf8(out)) out.clear();
  if (!out.empty()) return out;
  std::string_view t = text_of(literal, src);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  return std::string(t);
}

std::optional<std::string> url_shaped(std::string text) {
  if (text.find("://") != std::string::npos || (!text.empty() && text.front() == '/')) return text;
  return std::nullopt;
}

uint64_t literal_pass(FileCtx& f) {
  std::vector<Entry> entries;
  Kids all = all_children(f.root);
  for (size_t i = 0; i < all.size(); ++i) {
    Node c = all[i];
    if (!c.is_named()) continue;
    std::string_view kind = c.kind();
    if (kind == "getter_signature") {
      if (auto e = getter_literal(c, sibling_body(all, i), f.src)) entries.push_back(std::move(*e));
    } else if (kind == "static_final_declaration_list") {
      for (auto& e : const_literals(c, f.src)) entries.push_back(std::move(e));
    } else if (kind == "class_definition" || kind == "mixin_declaration" || kind == "enum_declaration" ||
               kind == "extension_declaration" || kind == "extension_type_declaration") {
      auto name = decl_name(c, f.src);
      Node body = kind == "mixin_declaration" ? first_named_child_of_kind(c, "class_body") : c.field("body");
      if (kind != "mixin_declaration" && c.field("name").is_null()) continue;
      if (!name || body.is_null()) continue;
      std::vector<Entry> own;
      for (const ClassMember& m : f.members_of(body)) {
        Node holder = m.kids[0];
        if (holder.kind() == "declaration") {
          for (Node l : named_children(holder))
            if (l.kind() == "static_final_declaration_list")
              for (auto& e : const_literals(l, f.src)) own.push_back(std::move(e));
        } else {
          Node g = first_named_child_of_kind(holder, "getter_signature");
          if (g.is_null()) continue;
          Node body_node = m.kids.size() > 1 ? m.kids[1] : Node();
          if (auto e = getter_literal(g, body_node, f.src)) own.push_back(std::move(*e));
        }
      }
      for (auto& [member, value] : own) entries.emplace_back(*name + "." + member, std::move(value));
    }
  }
  for (auto& [name, value] : entries) {
    std::string v = recorded_value(name, value);
    f.st.nav.record_fact(f.module_id, NavFact::ValueLiteral{name, std::move(v)});
  }
  return entries.size();
}

}  // namespace tarv_parser_dart
