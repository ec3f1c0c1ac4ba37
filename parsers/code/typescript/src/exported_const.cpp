// Exported module-level constants worth a node of their own: documented ones,
// and undocumented ones whose value is more than a short literal.
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/top_level.h"

namespace tarv_parser_typescript {

namespace node_kind = tarv_code_domain::node_kind;
namespace edge_category = tarv_code_domain::edge_category;

void visit_exported_const(Node declaration, Place place, const FileCtx& file, Acc& acc) {
  if (!has_token(declaration, "const")) return;
  std::optional<std::string> doc = file.docs->leading_doc(declaration, place.parent, place.grandparent);
  for (Node d : named_children(declaration)) {
    if (d.kind() != "variable_declarator") continue;
    Node name_node = d.field("name");
    if (name_node.is_null() || name_node.kind() != "identifier") continue;
    Node value = d.field("value");
    bool keep;
    if (value.is_null()) {
      keep = doc.has_value();
    } else {
      std::string_view vk = value.kind();
      if (!function_value(value).is_null()) continue;
      if (doc) {
        keep = true;
      } else if (vk == "true" || vk == "false" || vk == "number") {
        keep = false;
      } else if (vk == "string") {
        keep = tarv_core::unicode::char_count(strip_string_quotes(text_of(value, file.src))) >= 32;
      } else {
        keep = true;
      }
    }
    if (!keep) continue;
    std::string_view name = text_of(name_node, file.src);
    std::string qname = std::string(file.file_qname) + "::" + std::string(name);
    NodeId id = NodeId::from_parts("code", file.repo, node_kind::STATE_VAR, qname);
    // The value of a secret-looking name is not recorded with its node.
    Node redacted = tarv_code_domain::is_secret_name(name) ? value : Node();
    acc.nodes.push_back(tarv_core::Node{id, file.repo, Confidence::Strong,
                                        tarv_doc::entity_cells(d, d, file.src, file.path, doc, redacted)});
    acc.edges.push_back(tarv_core::Edge{file.module_id, id, edge_category::DEFINES, Confidence::Strong, {}});
    acc.nav.record(id, name, qname, node_kind::STATE_VAR, file.module_id);
  }
}

}  // namespace tarv_parser_typescript
