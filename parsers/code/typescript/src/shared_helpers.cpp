#include "parsers/code/typescript/src/shared_helpers.h"

#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"

namespace tarv_parser_typescript {

using tarv_core::Cell;

std::vector<Cell> build_cells_from(Node node, std::optional<Node> start, Place place, const FileCtx& file) {
  return tarv_doc::entity_cells(start ? *start : node, node, file.src, file.path,
                                file.docs->leading_doc(node, place.parent, place.grandparent));
}

std::vector<Cell> build_cells_from(Node member, std::optional<Node> start, const ClassCtx& ctx) {
  return tarv_doc::entity_cells(start ? *start : member, member, ctx.source, ctx.path,
                                ctx.docs->leading_doc(member, ctx.body, ctx.class_node));
}

std::string strip_string_quotes(std::string_view t) {
  t = tarv_core::unicode::trim(t);
  if (t.size() >= 2) {
    char q = t.front();
    if ((q == '\'' || q == '"' || q == '`') && t.back() == q) t = t.substr(1, t.size() - 2);
  }
  return std::string(t);
}

std::optional<std::string_view> heritage_type_name(Node node, std::string_view source) {
  if (node.kind() == "comment") return std::nullopt;
  Node n = node;
  if (node.kind() == "generic_type") {
    Node name = node.field("name");
    if (!name.is_null()) n = name;
  }
  std::string_view t = tarv_core::unicode::trim(text_of(n, source));
  if (t.empty()) return std::nullopt;
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  if (size_t lt = t.find('<'); lt != std::string_view::npos) t = t.substr(0, lt);
  t = tarv_core::unicode::trim(t);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<tarv_code_domain::CallQualifier> heritage_qualifier(Node node, std::string_view source) {
  using tarv_code_domain::CallQualifier;
  auto name = heritage_type_name(node, source);
  if (!name) return std::nullopt;
  Node n = node;
  if (node.kind() == "generic_type") {
    Node inner = node.field("name");
    if (!inner.is_null()) n = inner;
  }
  std::string_view k = n.kind();
  Node base;
  if (k == "member_expression") base = n.field("object");
  else if (k == "nested_type_identifier") base = n.field("module");
  if (!base.is_null() && base.kind() == "identifier")
    return CallQualifier{CallQualifier::Attribute{std::string(text_of(base, source)), std::string(*name)}};
  return CallQualifier{CallQualifier::Bare{std::string(*name)}};
}

void record_callable(NodeId id, Node node, Acc& acc) {
  size_t count = 0;
  if (Node params = node.field("parameters"); !params.is_null()) {
    for (Node p : named_children(params))
      if (p.kind() != "comment") ++count;
  } else if (!node.field("parameter").is_null()) {
    count = 1;
  }
  size_t& slot = acc.param_counts[id];
  if (count > slot) slot = count;
}

}  // namespace tarv_parser_typescript
