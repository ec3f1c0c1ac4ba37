// Type declarations and extensions: one node per qname, the cells of every
// declaration and extension of it merged in, members walked for each.
#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/swift/src/steps.h"

namespace tarv_parser_swift {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;

}  // namespace

std::string join(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string out(scope);
  out += "::";
  out += name;
  return out;
}

NodeKindId swift_type_kind(Node decl) {
  tarv_ts::Cursor c(decl);
  if (c.goto_first_child()) {
    do {
      Node k = c.node();
      if (k.is_named()) continue;
      std::string_view kind = k.kind();
      if (kind == "enum") return nk::ENUM;
      if (kind == "struct") return nk::STRUCT;
      if (kind == "protocol") return nk::INTERFACE;
      if (kind == "actor") return nk::CLASS;
    } while (c.goto_next_sibling());
  }
  return nk::CLASS;
}

bool is_file_private(Node decl, std::string_view src) {
  for (Node m : named_children(decl)) {
    if (m.kind() != "modifiers") continue;
    for (Node v : named_children(m)) {
      if (v.kind() != "visibility_modifier") continue;
      std::string_view t = tarv_core::unicode::trim(text_of(v, src));
      if (t == "private" || t == "fileprivate") return true;
    }
  }
  return false;
}

bool is_extension(Node decl) { return is(decl.field("declaration_kind"), "extension"); }

std::string extended_name(Node decl, std::string_view src) {
  Node name = decl.field("name");
  if (!is(name, "user_type")) return std::string(name_text(name, src));
  std::string out;
  for (Node part : named_children(name)) {
    if (part.kind() != "type_identifier") continue;
    if (!out.empty()) out += "::";
    out += name_text(part, src);
  }
  return out;
}

std::vector<tarv_core::Cell> entity_cells(Node decl, Node parent, Node grandparent, FileCtx& f) {
  return tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(decl, parent, grandparent));
}

void push_or_merge(FileCtx& f, NodeId id, std::vector<tarv_core::Cell> cells, bool first, bool append) {
  if (first) {
    f.st.first_node.try_emplace(id, f.st.nodes.size());
    f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
    return;
  }
  auto it = f.st.first_node.find(id);
  if (it == f.st.first_node.end()) return;
  if (append) {
    auto& have = f.st.nodes[it->second].cells;
    for (auto& c : cells) have.push_back(std::move(c));
  } else {
    f.st.cells_in_front[id].push_back(std::move(cells));
  }
}

void place_front_cells(FileCtx& f) {
  for (auto& [id, groups] : f.st.cells_in_front) {
    auto& have = f.st.nodes[f.st.first_node.at(id)].cells;
    size_t total = have.size();
    for (const auto& g : groups) total += g.size();
    std::vector<tarv_core::Cell> out;
    out.reserve(total);
    for (size_t i = groups.size(); i-- > 0;)
      for (auto& c : groups[i]) out.push_back(std::move(c));
    for (auto& c : have) out.push_back(std::move(c));
    have = std::move(out);
  }
  f.st.cells_in_front.clear();
}

bool visit_type(Node decl, std::string_view scope, NodeId parent, NodeKindId kind, FileCtx& f) {
  // Nested types are walked with an explicit stack of open bodies, so the
  // records keep source order however deep the types nest.
  struct Frame {
    Kids kids;
    size_t next = 0;
    Owner owner;
    bool protocol = false;
  };
  std::vector<Frame> open;
  auto enter = [&](Node d, Node d_parent, Node d_grandparent, std::string_view sc, NodeId par, NodeKindId k) {
    Node name_node = d.field("name");
    if (name_node.is_null()) return false;
    std::string written = is_extension(d) ? extended_name(d, f.src) : std::string(name_text(name_node, f.src));
    std::string qname = join(sc, written);
    size_t last = written.rfind("::");
    std::string_view name = last == std::string::npos ? std::string_view(written) : std::string_view(written).substr(last + 2);
    NodeId id = f.id(k, qname);
    bool first = f.st.seen_type_ids.insert(id).second;
    push_or_merge(f, id, entity_cells(d, d_parent, d_grandparent, f), first, is_extension(d));
    if (first) {
      f.st.edges.push_back(tarv_core::Edge{par, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
      f.st.nav.record(id, name, qname, k, par);
    }
    for (Node b : named_children(d))
      if (b.kind().ends_with("_body")) {
        open.push_back(Frame{named_children(b), 0, Owner{std::move(qname), id, b, d}, b.kind() == "protocol_body"});
        break;
      }
    return true;
  };
  if (!enter(decl, f.root, Node(), scope, parent, kind)) return false;
  while (!open.empty()) {
    Frame& fr = open.back();
    if (fr.next == fr.kids.size()) {
      open.pop_back();
      continue;
    }
    Node c = fr.kids[fr.next++];
    bool protocol = fr.protocol;
    Owner owner = fr.owner;  // `fr` may move when a nested body opens
    std::string_view k = c.kind();
    if (k == "init_declaration" && !protocol) {
      ++f.st.init;
      visit_member(c, "init", c.field("body"), owner, f);
    } else if (k == "deinit_declaration" && !protocol) {
      ++f.st.deinit;
      visit_member(c, "deinit", c.field("body"), owner, f);
    } else if (k == "subscript_declaration" && !protocol) {
      ++f.st.subscript;
      visit_member(c, "subscript", first_named_child_of_kind(c, "computed_property"), owner, f);
    } else if (k == "function_declaration") {
      method_rule(c, owner, f);
    } else if (k == "property_declaration" && !protocol) {
      property_rule(c, owner, f);
    } else if (k == "class_declaration" && f.admits_depth(open.size() + 1)) {
      enter(c, owner.body, owner.decl, owner.qname, owner.id, swift_type_kind(c));
    }
  }
  return true;
}

}  // namespace tarv_parser_swift
