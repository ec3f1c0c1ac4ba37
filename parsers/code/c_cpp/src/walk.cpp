// The declaration walk: namespaces, linkage blocks, preprocessor branches
// and includes here; types, functions and declarations in their own files.
#include <algorithm>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/c_cpp/src/steps.h"

namespace tarv_parser_c_cpp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_ts::text_of;

void visit_namespace(Walk& w, const Task& t) {
  const WalkScope& scope = w.scopes[t.scope];
  Node body = t.node.field(field_ids(t.node).body);
  Node name_node = t.node.field(field_ids(t.node).name);
  if (name_node.is_null()) {
    if (body.is_null()) return;
    WalkScope inner = scope;
    inner.in_anon_ns = true;
    w.schedule_children(body, Place{t.node, t.place.parent}, Task::Op::One, w.add_scope(std::move(inner)), -1);
    return;
  }
  std::string_view name = text_of(name_node, w.f.src);
  const size_t depth = scope.depth + name_levels(name);
  if (!w.f.admits_depth(depth)) return;
  std::string qname = join(scope.qname, name);
  NodeId id = w.f.id(nk::PACKAGE, qname);
  if (w.acc.push_node(tarv_core::Node{id, w.f.repo, tarv_core::Confidence::Strong, entity_cells(t.node, t.place, w.f)})) {
    w.acc.edges.push_back(tarv_core::Edge{scope.container, id, ec::CONTAINS, tarv_core::Confidence::Strong, {}});
    w.acc.nav.record(id, name, qname, nk::PACKAGE, scope.container);
  }
  if (body.is_null()) return;
  WalkScope inner{qname, join(scope.ns, name), id, scope.in_anon_ns, scope.in_extern_c, depth};
  w.schedule_children(body, Place{t.node, t.place.parent}, Task::Op::One, w.add_scope(std::move(inner)), -1);
}

void visit_linkage(Walk& w, const Task& t) {
  Node body = t.node.field(field_ids(t.node).body);
  if (body.is_null()) return;
  std::string_view value = text_of(t.node.field(field_ids(t.node).value), w.f.src);
  while (value.starts_with('"')) value.remove_prefix(1);
  while (value.ends_with('"')) value.remove_suffix(1);
  WalkScope inner = w.scopes[t.scope];
  inner.in_extern_c = inner.in_extern_c || value == "C";
  uint32_t s = w.add_scope(std::move(inner));
  if (body.kind() == "declaration_list") {
    w.schedule_children(body, Place{t.node, t.place.parent}, Task::Op::One, s, -1);
  } else {
    w.schedule(Task{Task::Op::One, body, Place{t.node, t.place.parent}, s, -1, 0});
  }
}

void visit_include(Walk& w, const Task& t) {
  Node path_node = t.node.field(field_ids(t.node).path);
  std::string_view text = text_of(path_node, w.f.src);
  if (text.empty()) return;
  std::string path;
  if (text.starts_with('"')) {
    while (text.starts_with('"')) text.remove_prefix(1);
    while (text.ends_with('"')) text.remove_suffix(1);
    path = text;
  } else {
    if (path_node.kind() != "system_lib_string" || text.size() < 2 || !text.starts_with('<') || !text.ends_with('>'))
      return;
    if (tarv_core::unicode::is_blank(text.substr(1, text.size() - 2))) return;
    path = text;
  }
  w.acc.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(w.f.file_qname), tarv_code_domain::ImportTarget::Module{std::move(path), std::nullopt},
      t.node.start_row()});
}

}  // namespace

void Walk::schedule_children(Node node, Place place, Task::Op op, uint32_t scope, int32_t cls) {
  Place inner{node, place.parent};
  for (Node c : tarv_ts::named_children(node)) schedule(Task{op, c, inner, scope, cls, 0});
}

void Walk::run(Node root, WalkScope root_scope) {
  uint32_t s = add_scope(std::move(root_scope));
  schedule_children(root, Place{}, Task::Op::One, s, -1);
  for (;;) {
    // What the last rule scheduled goes on top, first task topmost.
    stack_.insert(stack_.end(), pending_.rbegin(), pending_.rend());
    pending_.clear();
    if (stack_.empty()) return;
    Task t = stack_.back();
    stack_.pop_back();
    switch (t.op) {
      case Task::Op::One: visit_one(*this, t); break;
      case Task::Op::Member: visit_member(*this, t); break;
      case Task::Op::Restore: acc.template_params.resize(std::min(acc.template_params.size(), t.restore)); break;
      case Task::Op::DeclFacts: declaration_facts(*this, t); break;
    }
  }
}

void visit_one(Walk& w, const Task& t) {
  std::string_view k = t.node.kind();
  if (k == "declaration") {
    visit_declaration(w, t);
  } else if (k == "enum_specifier") {
    visit_enum(w, t);
  } else if (k == "class_specifier" || k == "union_specifier" || k == "struct_specifier") {
    visit_type(w, t);
  } else if (k == "preproc_include") {
    visit_include(w, t);
  } else if (k == "using_declaration") {
    record_using(t.node, w.f.src, w.scopes[t.scope].ns, w.acc);
  } else if (k == "function_definition") {
    visit_function(w, t);
  } else if (k == "namespace_definition") {
    visit_namespace(w, t);
  } else if (k == "template_declaration") {
    visit_template(w, t);
  } else if (k == "linkage_specification") {
    visit_linkage(w, t);
  } else if (is_preproc_block(k)) {
    if (auto live = live_branch(t.node, w.f.src)) {
      Place place = *live == t.node ? t.place : Place{t.node, t.place.parent};
      w.schedule_children(*live, place, Task::Op::One, t.scope, -1);
    }
  }
}

bool is_preproc_block(std::string_view kind) {
  return kind == "preproc_if" || kind == "preproc_ifdef" || kind == "preproc_else" || kind == "preproc_elif" ||
         kind == "preproc_elifdef";
}

std::optional<Node> live_branch(Node node, std::string_view src) {
  if (node.kind() != "preproc_if") return node;
  if (tarv_core::unicode::trim(text_of(node.field(field_ids(node).condition), src)) != "0") return node;
  Node alt = node.field(field_ids(node).alternative);
  if (alt.is_null()) return std::nullopt;
  return alt;
}

std::string join(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  std::string out;
  out.reserve(prefix.size() + 2 + name.size());
  out.append(prefix).append("::").append(name);
  return out;
}

size_t name_levels(std::string_view name) {
  size_t levels = 1;
  for (size_t at = name.find("::"); at != std::string_view::npos; at = name.find("::", at + 2)) ++levels;
  return levels;
}

tarv_ts::Kids declarators(Node node) { return tarv_ts::field_children(node, field_ids(node).declarator); }

std::vector<tarv_core::Cell> entity_cells(Node node, Place place, const FileCtx& f) {
  return tarv_doc::entity_cells(node, node, f.src, f.path,
                                f.docs->leading_doc(node, place.parent, place.grandparent));
}

bool Acc::push_node(tarv_core::Node node) {
  auto [it, fresh] = node_index.try_emplace(node.id, nodes.size());
  if (!fresh) {
    auto& cells = nodes[it->second].cells;
    cells.insert(cells.end(), std::make_move_iterator(node.cells.begin()), std::make_move_iterator(node.cells.end()));
    return false;
  }
  nodes.push_back(std::move(node));
  return true;
}

bool Acc::fact(tarv_code_domain::NavFact f) {
  auto it = nav.facts.find(module_id);
  size_t before = it == nav.facts.end() ? 0 : it->second.size();
  nav.record_fact(module_id, std::move(f));
  return nav.facts[module_id].size() > before;
}

}  // namespace tarv_parser_c_cpp
