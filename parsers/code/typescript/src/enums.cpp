// Enum declarations: one ENUM node and one ATTRIBUTE node per member, indexed
// so that member reads elsewhere in the file can be bound. Initialisers are
// not evaluated; they only lie inside the member's span.
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/top_level.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;

void visit_enum(Node node, Place place, const FileCtx& file, Acc& acc) {
  Node name_node = node.field("name");
  if (name_node.is_null()) return;
  std::string name(text_of(name_node, file.src));
  std::string qname = std::string(file.file_qname) + "::" + name;
  NodeId enum_id;
  if (auto it = acc.enums.find(name); it != acc.enums.end()) {
    enum_id = it->second;
  } else {
    enum_id = NodeId::from_parts("code", file.repo, node_kind::ENUM, qname);
    acc.nodes.push_back(tarv_core::Node{enum_id, file.repo, Confidence::Strong,
                                        build_cells_from(node, std::nullopt, place, file)});
    acc.edges.push_back(tarv_core::Edge{file.module_id, enum_id, edge_category::DEFINES, Confidence::Strong, {}});
    acc.nav.record(enum_id, name, qname, node_kind::ENUM, file.module_id);
    acc.enums.emplace(name, enum_id);
  }
  Node body = node.field("body");
  if (body.is_null()) return;
  for (Node child : named_children(body)) {
    Node name_of = child;
    if (child.kind() == "enum_assignment") {
      name_of = child.field("name");
      if (name_of.is_null()) continue;
    }
    std::string member;
    if (name_of.kind() == "string") {
      member = strip_string_quotes(text_of(name_of, file.src));
    } else if (name_of.kind() == "property_identifier") {
      member = std::string(text_of(name_of, file.src));
    } else {
      continue;
    }
    if (member.empty()) continue;
    auto key = std::make_pair(name, member);
    if (acc.enum_members.contains(key)) continue;
    std::string member_qname = qname + "::" + member;
    NodeId id = NodeId::from_parts("code", file.repo, node_kind::ATTRIBUTE, member_qname);
    acc.nodes.push_back(tarv_core::Node{id, file.repo, Confidence::Strong,
                                        build_cells_from(child, std::nullopt, Place{body, node}, file)});
    acc.edges.push_back(tarv_core::Edge{enum_id, id, edge_category::HAS_ATTRIBUTE, Confidence::Strong, {}});
    acc.nav.record(id, member, member_qname, node_kind::ATTRIBUTE, enum_id);
    acc.enum_members.emplace(std::move(key), id);
  }
}

}  // namespace tarv_parser_typescript
