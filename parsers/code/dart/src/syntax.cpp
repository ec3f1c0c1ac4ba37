#include "parsers/code/dart/src/syntax.h"

#include "core/src/unicode.h"

namespace tarv_parser_dart {
bool is_comment(Node n) {
  std::string_view k = n.kind();
  return k == "comment" || k == "documentation_comment";
}

Kids comment_free_children(Node n) {
  Kids out;
  for (Node k : named_children(n))
    if (!is_comment(k)) out.push_back(k);
  return out;
}

std::optional<std::string> find_identifier(Node n, std::string_view src) {
  Node id = first_named_child_of_kind(n, "identifier");
  if (id.is_null()) return std::nullopt;
  return std::string(text_of(id, src));
}

Node first_descendant_of_kind(Node n, std::string_view kind) {
  Node found;
  tarv_ts::walk_preorder(n, [&](Node k) {
    if (!found.is_null()) return false;
    if (!k.is_named()) return false;
    if (k.kind() == kind) {
      found = k;
      return false;
    }
    return true;
  });
  return found;
}

Node first_descendant_of_kind(Node n, std::string_view kind, std::vector<Node>& above) {
  Node found;
  above.clear();
  tarv_ts::walk_preorder(n, [&](Node k, uint32_t depth) {
    if (!found.is_null()) return false;
    if (!k.is_named()) return false;
    above.resize(depth);
    if (k.kind() == kind) {
      found = k;
      return false;
    }
    above.push_back(k);
    return true;
  });
  if (found.is_null()) above.clear();
  return found;
}

Node sibling_body(Node n) {
  for (Node s = n.next_named_sibling(); !s.is_null(); s = s.next_named_sibling()) {
    if (is_comment(s)) continue;
    return s.kind() == "function_body" ? s : Node();
  }
  return Node();
}

Node sibling_body(const Kids& children, size_t i) {
  for (size_t j = i + 1; j < children.size(); ++j) {
    Node s = children[j];
    if (!s.is_named() || is_comment(s)) continue;
    return s.kind() == "function_body" ? s : Node();
  }
  return Node();
}

SelectorPart selector_part(Node selector, std::string_view src) {
  SelectorPart out;
  if (selector.is_null() || selector.named_child_count() == 0) return out;
  Node first = selector.named_child(0);
  std::string_view k = first.kind();
  if (k == "argument_part") {
    out.kind = SelectorPart::Kind::Args;
  } else if (k == "type_arguments") {
    out.kind = SelectorPart::Kind::TypeArgs;
  } else if (k == "unconditional_assignable_selector" || k == "conditional_assignable_selector") {
    if (first.child_count() == 0) return out;
    std::string_view dot = first.child(0).kind();
    if (dot != "." && dot != "?.") return out;
    if (first.named_child_count() == 0) return out;
    Node id = first.named_child(0);
    if (id.kind() != "identifier") return out;
    out.kind = SelectorPart::Kind::Member;
    out.name = text_of(id, src);
  }
  return out;
}

Node declarator_name(Node n) {
  if (n.is_null() || n.named_child_count() == 0) return Node();
  return n.named_child(0);
}

Node declarator_value(Node n) {
  bool after_eq = false;
  for (Node k : all_children(n)) {
    if (after_eq && k.is_named() && !is_comment(k)) return k;
    if (!k.is_named() && k.kind() == "=") after_eq = true;
  }
  return Node();
}

std::vector<ClassMember> class_members(Node body) {
  std::vector<ClassMember> out;
  Node pending_first;  // first annotation of the run being read
  Kids kids = named_children(body);
  for (size_t i = 0; i < kids.size(); ++i) {
    Node k = kids[i];
    std::string_view kind = k.kind();
    if (kind == "annotation") {
      if (pending_first.is_null()) pending_first = k;
      continue;
    }
    if (kind == "declaration") {
      out.push_back({pending_first.is_null() ? k : pending_first, k, {k}});
      pending_first = Node();
    } else if (kind == "method_signature") {
      ClassMember m{pending_first.is_null() ? k : pending_first, k, {k}};
      size_t j = i + 1;
      while (j < kids.size() && is_comment(kids[j])) ++j;
      if (j < kids.size() && kids[j].kind() == "function_body") {
        m.kids.push_back(kids[j]);
        m.last = kids[j];
        i = j;
      }
      out.push_back(std::move(m));
      pending_first = Node();
    } else if (!is_comment(k)) {
      pending_first = Node();
    }
  }
  return out;
}

std::optional<std::string_view> span_text(std::string_view src, uint32_t begin, uint32_t end) {
  if (begin > end || end > src.size()) return std::nullopt;
  std::string_view t = src.substr(begin, end - begin);
  if (!tarv_core::unicode::is_valid_utf8(t)) return std::nullopt;
  return t;
}

}  // namespace tarv_parser_dart
