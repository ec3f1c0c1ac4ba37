// Type declarations: their nodes, heritage, field types and constants, the
// attributes written on a declaration, and the hand-offs to the method,
// route, injection and data-context visitors.
#include <algorithm>
#include <array>

#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
using tarv_code_domain::di_stats::DiShape;

std::optional<NodeKindId> type_kind(std::string_view kind) {
  if (kind == "class_declaration" || kind == "record_declaration") return nk::CLASS;
  if (kind == "struct_declaration") return nk::STRUCT;
  if (kind == "interface_declaration") return nk::INTERFACE;
  if (kind == "enum_declaration") return nk::ENUM;
  return std::nullopt;
}

bool is_type_decl_kind(std::string_view k) { return type_kind(k).has_value(); }

// Letters and digits of any script, or '_'; `letter_first` also asks the
// first character not to be a digit.
bool is_word(std::string_view s, bool letter_first) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size();) {
    uc::Decoded d = uc::decode(s, i);
    if (!d.ok) return false;
    std::string_view cat = uc::general_category(d.cp);
    bool letter = d.cp == U'_' || (!cat.empty() && cat[0] == 'L');
    bool digit = cat == "Nd";
    bool bad = (i == 0 && letter_first) ? !letter : !(letter || digit);
    if (bad) return false;
    i += d.len;
  }
  return true;
}

std::string_view cut_at(std::string_view s, char c) {
  size_t p = s.find(c);
  return p == std::string_view::npos ? s : s.substr(0, p);
}

std::string_view after_last(std::string_view s, std::string_view any_of) {
  size_t p = s.find_last_of(any_of);
  return p == std::string_view::npos ? s : s.substr(p + 1);
}

// The value nodes of the declarators of a field that bind secret-looking
// names.
std::vector<Node> secret_values(Node field_decl, std::string_view src) {
  std::vector<Node> out;
  for (Node vd : named_children(field_decl)) {
    if (vd.kind() != "variable_declaration") continue;
    for (Node d : named_children(vd)) {
      if (d.kind() != "variable_declarator") continue;
      Node name = d.field("name");
      if (name.is_null() || !tarv_code_domain::is_secret_name(text_of(name, src))) continue;
      for (Node c : named_children(d))
        if (!(c == name) && c.kind() != "bracketed_argument_list") out.push_back(c);
    }
  }
  return out;
}

bool is_plain_literal(std::string_view k) {
  static constexpr std::array<std::string_view, 8> kLiterals{
      "integer_literal",    "real_literal",      "string_literal",  "verbatim_string_literal",
      "raw_string_literal", "character_literal", "boolean_literal", "null_literal"};
  for (std::string_view l : kLiterals)
    if (k == l) return true;
  return false;
}

void constant_rule(Node field, Place place, std::string_view type_qname, NodeId type_id, FileCtx& f) {
  // The modifiers decide, not words inside the field's names, type or value
  // (`_constraints`, `IStaticFiles`).
  bool is_const = false, is_static = false, is_readonly = false;
  for (Node c : tarv_ts::all_children(field)) {
    if (c.kind() != "modifier") continue;
    std::string_view m = text_of(c, f.src);
    is_const = is_const || m == "const";
    is_static = is_static || m == "static";
    is_readonly = is_readonly || m == "readonly";
  }
  if (!is_const && !(is_static && is_readonly)) return;
  bool documented = f.docs->leading_doc(field, place.parent, place.grandparent).has_value();
  std::vector<Node> secrets;
  bool secrets_read = false;
  for (Node vd : named_children(field)) {
    if (vd.kind() != "variable_declaration") continue;
    for (Node d : named_children(vd)) {
      if (d.kind() != "variable_declarator") continue;
      Node name_node = d.field("name");
      if (name_node.is_null()) continue;
      if (!documented) {
        bool literal = false;
        for (Node c : named_children(d)) literal = literal || is_plain_literal(c.kind());
        if (literal) continue;
      }
      if (!secrets_read) {
        secrets = secret_values(field, f.src);
        secrets_read = true;
      }
      std::string_view name = text_of(name_node, f.src);
      std::string qname = std::string(type_qname) + "::" + std::string(name);
      NodeId id = f.id(nk::STATE_VAR, qname);
      f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong,
                                            entity_cells(field, place, f, secrets)});
      f.acc.edges.push_back(tarv_core::Edge{type_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
      f.acc.nav.record(id, name, qname, nk::STATE_VAR, type_id);
    }
  }
}

void heritage(Node decl, NodeId id, FileCtx& f) {
  Node bases = first_child_of_kind(decl, "base_list");
  if (bases.is_null()) return;
  for (Node b : named_children(bases)) {
    if (b.kind() == "argument_list") continue;
    // `record Admin(string Name) : User(Name)`: the base is the type, not
    // the constructor call written with it.
    Node entry = b.kind() == "primary_constructor_base_type" ? b.field("type") : b;
    if (entry.is_null()) continue;
    std::string_view t = uc::trim(cut_at(text_of(entry, f.src), '<'));
    std::string_view name = uc::trim(after_last(t, "."));
    if (name.empty()) continue;
    bool iface = name.size() > 1 && name[0] == 'I' && name[1] >= 'A' && name[1] <= 'Z';
    f.acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{
        id, f.module_id, CallQualifier{CallQualifier::Bare{std::string(name)}},
        iface ? ec::IMPLEMENTS : ec::INHERITS_FROM, b.start_row()});
  }
}

}  // namespace

std::vector<tarv_core::Cell> entity_cells(Node decl, Place place, FileCtx& f, std::span<const Node> redacted) {
  auto cells = tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(decl, place.parent, place.grandparent));
  if (redacted.empty() || cells.empty() || tarv_code_domain::cells::stored_text(cells[0]).value_or("").empty())
    return cells;
  // Replace each secret value's bytes, left to right, by the redaction mark.
  std::vector<Node> values(redacted.begin(), redacted.end());
  std::sort(values.begin(), values.end(), [](Node a, Node b) { return a.start_byte() < b.start_byte(); });
  std::string_view code = text_of(decl, f.src);
  uint32_t base = decl.start_byte(), at = 0;
  std::string out;
  for (Node v : values) {
    uint32_t b = v.start_byte() - base, e = v.end_byte() - base;
    if (v.start_byte() < base || e > code.size() || b < at) continue;
    out.append(code.substr(at, b - at)).append(tarv_code_domain::kRedacted);
    at = e;
  }
  out.append(code.substr(at));
  tarv_code_domain::cells::set_text(cells[0], std::move(out));
  return cells;
}

std::optional<std::string> attr_string_arg(Node attr, std::string_view src) {
  Node args = first_child_of_kind(attr, "attribute_argument_list");
  if (args.is_null()) return std::nullopt;
  // Positional arguments only: `Name = "x"` sets a property, not the
  // template. `template: "x"` passes a constructor parameter by its name,
  // so it counts as the positional argument it stands for.
  for (Node a : named_children(args)) {
    if (a.kind() != "attribute_argument") continue;
    if (Node name = a.field("name"); !name.is_null() && !is(name.next_sibling(), ":")) continue;
    for (Node c : named_children(a))
      if (auto text = string_literal_text(c, src)) return text;
  }
  return std::nullopt;
}

std::vector<AttrEntry> own_attribute_nodes(Node n, std::string_view src) {
  std::vector<AttrEntry> out;
  for (Node list : tarv_ts::all_children(n)) {
    if (list.kind() != "attribute_list") continue;
    for (Node attr : named_children(list)) {
      if (attr.kind() != "attribute") continue;
      Node name_node = attr.field("name");
      if (name_node.is_null()) continue;
      std::string_view name = uc::trim(cut_at(text_of(name_node, src), '<'));
      name = uc::trim(after_last(after_last(name, "."), ":"));
      if (name.size() > 9 && name.ends_with("Attribute")) name.remove_suffix(9);
      out.push_back(AttrEntry{std::string(name), attr_string_arg(attr, src), attr});
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> own_attributes(Node n, std::string_view src) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  for (auto& a : own_attribute_nodes(n, src)) out.emplace_back(std::move(a.name), std::move(a.arg));
  return out;
}

std::optional<std::string> field_type_name(Node type, std::string_view src) {
  auto name = injectable_type_name(type, src);
  if (!name || !is_word(*name, false)) return std::nullopt;
  return name;
}

std::optional<std::string> simple_type_name(std::string_view text) {
  std::string_view t = uc::trim(cut_at(text, '<'));
  while (t.ends_with('?')) t.remove_suffix(1);
  t = uc::trim(after_last(t, ".:"));
  if (!is_word(t, true)) return std::nullopt;
  return std::string(t);
}

bool is_db_context(Node base_list, std::string_view src) {
  for (Node b : named_children(base_list)) {
    if (b.kind() == "argument_list") continue;
    Node t = b.kind() == "primary_constructor_base_type" ? b.field("type") : b;
    if (t.is_null()) continue;
    auto name = simple_type_name(text_of(t, src));
    if (name && name->size() >= 9 && name->ends_with("DbContext")) return true;
  }
  return false;
}

void collect_field_types(Node member, NodeId owner, FileCtx& f) {
  if (member.kind() == "property_declaration") {
    Node type = member.field("type"), name = member.field("name");
    if (type.is_null() || name.is_null()) return;
    if (auto t = field_type_name(type, f.src)) f.acc.nav.record_field_type(owner, text_of(name, f.src), *t);
  } else if (member.kind() == "field_declaration") {
    for (Node vd : named_children(member)) {
      if (vd.kind() != "variable_declaration") continue;
      Node type = vd.field("type");
      if (type.is_null()) continue;
      auto t = field_type_name(type, f.src);
      if (!t) continue;
      for (Node d : named_children(vd)) {
        if (d.kind() != "variable_declarator") continue;
        if (Node name = d.field("name"); !name.is_null()) f.acc.nav.record_field_type(owner, text_of(name, f.src), *t);
      }
    }
  }
}

std::string_view decl_header(Node decl, std::string_view src) {
  std::string_view text = text_of(decl, src);
  Node body = decl.field("body");
  if (body.is_null() || body.start_byte() < decl.start_byte()) return text;
  return text.substr(0, std::min<size_t>(text.size(), body.start_byte() - decl.start_byte()));
}

bool visit_type_decl(Node decl, Place place, std::string_view scope, NodeId parent, FileCtx& f, size_t depth) {
  Node name_node = decl.field("name");
  if (name_node.is_null()) return false;
  auto kind = type_kind(decl.kind());
  if (!kind || !f.admits_depth(depth)) return false;
  std::string_view name = text_of(name_node, f.src);
  std::string qname = scope.empty() ? std::string(name) : std::string(scope) + "::" + std::string(name);
  NodeId id = f.id(*kind, qname);
  f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(decl, place, f)});
  f.acc.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  f.acc.nav.record(id, name, qname, *kind, parent);

  heritage(decl, id, f);
  if (decl.kind() == "class_declaration") {
    Node bases = first_child_of_kind(decl, "base_list");
    if (!bases.is_null() && is_db_context(bases, f.src)) emit_efcore_entities(decl, id, f);
  }
  bool di = is_di_candidate(name, decl_header(decl, f.src));

  if (Node params = first_named_child_of_kind(decl, "parameter_list"); !params.is_null()) {
    for (Node p : named_children(params)) {
      if (p.kind() != "parameter") continue;
      Node type = p.field("type"), pname = p.field("name");
      if (type.is_null() || pname.is_null()) continue;
      if (auto t = field_type_name(type, f.src)) f.acc.nav.record_field_type(id, text_of(pname, f.src), *t);
    }
    if (di) emit_param_injects(params, id, DiShape::CsharpPrimaryCtor, false, f);
  }

  std::string prefix = type_route(decl, name, id, f);

  Node body = decl.field("body");
  if (body.is_null()) return true;
  bool is_interface = decl.kind() == "interface_declaration";
  TypeCtx type{qname, id, name, prefix, is_interface};
  uint64_t routes = 0;
  for (const Member& member : declaration_members(body, decl)) {
    Node m = member.node;
    const Place& member_place = member.place;
    std::string_view k = m.kind();
    if (is_type_decl_kind(k)) {
      visit_type_decl(m, member_place, qname, id, f, depth + 1);
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      routes += visit_method(m, member_place, type, f);
      if (k == "constructor_declaration" && di)
        if (Node params = m.field("parameters"); !params.is_null())
          emit_param_injects(params, id, DiShape::CsharpCtor, false, f);
    } else if (k == "field_declaration") {
      collect_field_types(m, id, f);
      constant_rule(m, member_place, qname, id, f);
    } else if (k == "property_declaration") {
      if (!is_interface) collect_field_types(m, id, f);
    }
  }
  if (routes > 0) report_type_routes(routes, prefix, f);
  return true;
}

}  // namespace tarv_parser_csharp
