// Small read-only helpers the type, method, route and data-context visitors
// share: string literal values, call arguments and member names.
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {

Node first_child_of_kind(Node n, std::string_view kind) {
  for (Node c : tarv_ts::all_children(n))
    if (c.kind() == kind) return c;
  return Node();
}

bool is_preproc_block(std::string_view kind) {
  return kind == "preproc_if" || kind == "preproc_elif" || kind == "preproc_else";
}

std::vector<Member> declaration_members(Node container, Node container_parent) {
  // Declarations written between `#if` and `#endif` are children of the
  // directive's node, and those of `#elif` and `#else` of the alternative
  // nested in it; every branch is read, whatever the symbols are. The
  // stack holds the members still to place, the next one on top.
  std::vector<Member> out, stack;
  auto push_children = [&stack](Node n, Place place) {
    size_t from = stack.size();
    for (Node c : named_children(n)) stack.push_back(Member{c, place});
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(from), stack.end());
  };
  push_children(container, Place{container, container_parent});
  while (!stack.empty()) {
    Member m = stack.back();
    stack.pop_back();
    if (is_preproc_block(m.node.kind())) push_children(m.node, Place{m.node, m.place.parent});
    else out.push_back(m);
  }
  return out;
}

std::optional<std::string> string_literal_text(Node n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  std::string_view kind = n.kind();
  if (kind == "string_literal" || kind == "raw_string_literal") {
    // Escapes are dropped, not decoded: only the plain content counts.
    std::string_view content = kind == "string_literal" ? "string_literal_content" : "raw_string_content";
    std::string out;
    for (Node c : named_children(n))
      if (c.kind() == content) out += text_of(c, src);
    return out;
  }
  if (kind == "verbatim_string_literal") {
    std::string_view t = text_of(n, src);
    if (t.size() > 1 && t.starts_with("@\"")) t.remove_prefix(2);
    if (t.ends_with('"')) t.remove_suffix(1);
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      out += t[i];
      if (t[i] == '"' && i + 1 < t.size() && t[i + 1] == '"') ++i;
    }
    return out;
  }
  return std::nullopt;
}

Node nth_arg_expr(Node call, bool second) {
  Node args = call.field("arguments");
  if (args.is_null()) return Node();
  bool skipped = !second;
  for (Node a : named_children(args)) {
    if (a.kind() != "argument") continue;
    if (!skipped) {
      skipped = true;
      continue;
    }
    Node name = a.field("name");
    for (Node c : named_children(a))
      if (name.is_null() || !(c == name)) return c;
    return Node();
  }
  return Node();
}

std::optional<std::string_view> member_name_view(Node member_access, std::string_view src) {
  Node name = member_access.field("name");
  if (name.is_null()) return std::nullopt;
  if (name.kind() == "generic_name") {
    Node id = first_named_child_of_kind(name, "identifier");
    if (id.is_null()) return std::nullopt;
    return text_of(id, src);
  }
  return text_of(name, src);
}

std::optional<std::string> member_name_text(Node member_access, std::string_view src) {
  auto v = member_name_view(member_access, src);
  if (!v) return std::nullopt;
  return std::string(*v);
}

}  // namespace tarv_parser_csharp
