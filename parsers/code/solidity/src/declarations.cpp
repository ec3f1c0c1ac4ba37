// Contracts, interfaces and libraries with their functions, events, state
// variables, structs and enums, and the heritage of each contract.
#include <array>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/solidity/src/steps.h"

namespace tarv_parser_solidity {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;

// Pushes one declaration node with its DEFINES edge and navigation record.
NodeId declare(Node decl, Place place, std::string_view name, std::string qname, NodeKindId kind, NodeId parent,
               FileCtx& f, Node redacted = Node()) {
  NodeId id = f.id(kind, qname);
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, place, f, redacted)});
  f.st.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, kind, parent);
  return id;
}

// "I" followed by an upper-case letter: the naming convention of interfaces.
bool looks_like_interface(std::string_view name) {
  if (name.size() < 2 || name[0] != 'I') return false;
  uc::Decoded d = uc::decode(name, 1);
  if (!d.ok) return false;
  if (d.cp < 0x80) return d.cp >= 'A' && d.cp <= 'Z';
  return d.cp >= 192 && uc::general_category(d.cp) == "Lu";
}

void heritage(Node decl, NodeId id, FileCtx& f) {
  for (Node spec : named_children(decl)) {
    if (spec.kind() != "inheritance_specifier") continue;
    Node ancestor = spec.field("ancestor");
    if (ancestor.is_null()) continue;
    std::string_view name;
    bool found = false;
    for (Node c : named_children(ancestor))
      if (c.kind() == "identifier") {
        name = text_of(c, f.src);
        found = true;
      }
    if (!found) {
      name = text_of(ancestor, f.src);
      if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
    }
    bool iface = f.st.interface_names.contains(std::string(name)) || looks_like_interface(name);
    f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{id, f.module_id,
                                                              CallQualifier{CallQualifier::Bare{std::string(name)}},
                                                              iface ? ec::IMPLEMENTS : ec::INHERITS_FROM,
                                                              ancestor.start_row()});
  }
}

bool is_literal_value(std::string_view k) {
  static constexpr std::array<std::string_view, 8> kLiterals{
      "true", "false", "string", "number_literal", "string_literal", "boolean_literal", "hex_string_literal",
      "unicode_string_literal"};
  for (std::string_view l : kLiterals)
    if (k == l) return true;
  return false;
}

void state_variable(Node decl, Place place, std::string_view contract_qname, NodeId contract, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, f.src);
  Node value = decl.field("value");
  Node v = unwrap(value);
  if (!v.is_null() && v.is_named() && is_literal_value(v.kind()) &&
      !f.docs->leading_doc_lines_where(decl, place.parent, place.grandparent,
                                       [&](std::string_view text) { return is_own_comment(place, text, f.src); }))
    return;
  Node redacted = !value.is_null() && tarv_code_domain::is_secret_name(name) ? value : Node();
  declare(decl, place, name, std::string(contract_qname) + "::" + std::string(name), nk::STATE_VAR, contract, f,
          redacted);
}

void named_decl(Node decl, Place place, std::string_view parent_qname, NodeId parent, NodeKindId kind, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, f.src);
  declare(decl, place, name, std::string(parent_qname) + "::" + std::string(name), kind, parent, f);
}

}  // namespace

void visit_struct_decl(Node decl, Place place, std::string_view parent_qname, NodeId parent, FileCtx& f) {
  named_decl(decl, place, parent_qname, parent, nk::STRUCT, f);
}

void visit_enum(Node decl, Place place, std::string_view parent_qname, NodeId parent, FileCtx& f) {
  named_decl(decl, place, parent_qname, parent, nk::ENUM, f);
}

void visit_contract(Node decl, Place place, NodeId parent, NodeKindId kind, FileCtx& f) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, f.src);
  std::string qname = std::string(f.file_qname) + "::" + std::string(name);
  NodeId id = declare(decl, place, name, qname, kind, parent, f);
  heritage(decl, id, f);

  Node body = decl.field("body");
  if (body.is_null()) return;
  Place member{body, decl};
  for (Node m : named_children(body)) {
    std::string_view k = m.kind();
    if (k == "comment") continue;
    if (k == "event_definition") {
      named_decl(m, member, qname, id, nk::EVENT_EMITTER, f);
    } else if (k == "enum_declaration") {
      visit_enum(m, member, qname, id, f);
    } else if (k == "struct_declaration") {
      visit_struct_decl(m, member, qname, id, f);
    } else if (k == "function_definition") {
      if (Node fn_name = m.field("name"); !fn_name.is_null()) {
        std::string_view fname = text_of(fn_name, f.src);
        NodeId fid = declare(m, member, fname, qname + "::" + std::string(fname), nk::METHOD, id, f);
        if (Node fbody = m.field("body"); !fbody.is_null()) {
          collect_calls_and_emits(fbody, fid, qname, kind == nk::PACKAGE, f);
        }
      }
    } else if (k == "state_variable_declaration") {
      state_variable(m, member, qname, id, f);
    }
    member.previous = m;
  }
}

}  // namespace tarv_parser_solidity
