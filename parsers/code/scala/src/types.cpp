// Classes, objects and traits with their members, and top-level functions.
#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::UnresolvedRef;

namespace {

TSFieldId type_field(std::string_view name) { return tarv_ts::field_id(tarv_ts::Grammar::Scala, name); }

void push_node(NodeId id, std::vector<tarv_core::Cell> cells, const FileCtx& f, ScalaParseState& st) {
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
}

void push_defines(NodeId from, NodeId to, ScalaParseState& st) {
  st.edges.push_back(tarv_core::Edge{from, to, ec::DEFINES, tarv_core::Confidence::Strong, {}});
}

// The simple name a supertype is written with: type arguments and the
// qualifier dropped.
std::string_view supertype_name(std::string_view text) {
  if (size_t b = text.find('['); b != std::string_view::npos) text = text.substr(0, b);
  text = uc::trim(text);
  if (size_t cut = text.find_last_of(".:"); cut != std::string_view::npos) text = text.substr(cut + 1);
  return uc::trim(text);
}

void emit_supertypes(Syn node, NodeId type_id, const FileCtx& f, ScalaParseState& st) {
  static const TSFieldId kType = type_field("type");
  Syn extend = node.field("extend");
  if (extend.is_null()) return;
  bool first = true;
  for (Syn t : tarv_ts::field_children(extend, kType)) {
    std::string_view name = supertype_name(tarv_ts::text_of(t, f.src));
    if (name.empty()) continue;
    st.unresolved.push_back(UnresolvedRef{type_id, f.module_id, CallQualifier::Bare{std::string(name)},
                                          first ? ec::INHERITS_FROM : ec::IMPLEMENTS, tarv_ts::row_of(t)});
    first = false;
  }
}

// A `def` inside a type body, or at the top of the file.
void visit_function(Syn def, Syn parent, Syn grandparent, std::string_view owner_qname, NodeId owner,
                    NodeKindId kind, BareAs bare, const FileCtx& f, ScalaParseState& st) {
  Syn name_node = def.field("name");
  if (name_node.is_null()) return;
  std::string_view name = tarv_ts::text_of(name_node, f.src);
  std::string qname = std::string(owner_qname) + "::" + std::string(name);
  NodeId id = f.id(kind, qname);
  push_node(id, entity_cells(def, parent, grandparent, f), f, st);
  push_defines(owner, id, st);
  st.nav.record(id, name, qname, kind, owner);
  emit_context_param_injects(def, id, f, st);
  if (Syn body = def.field("body"); !body.is_null()) {
    collect_calls_in(body, id, bare, f, st);
    st.clients += collect_client_endpoints_in(body, id, f, st);
  }
}

// A type whose body is being walked.
struct Frame {
  std::string qname;
  NodeId id;
  Syn type_node;
  Syn body;
  tarv_ts::Kids members;
  size_t next = 0;
};

// Records the type itself (node, edge, supertypes, constructor injection)
// and returns the frame of its body, or nothing when it has no name.
std::optional<Frame> record_type(Syn node, Syn parent_syn, Syn grandparent_syn, std::string_view scope,
                                 NodeId parent, NodeKindId kind, const FileCtx& f, ScalaParseState& st) {
  Syn name_node = node.field("name");
  if (name_node.is_null()) return std::nullopt;
  std::string_view name = tarv_ts::text_of(name_node, f.src);
  Frame fr;
  fr.qname = join_qname(scope, name);
  fr.id = f.id(kind, fr.qname);
  fr.type_node = node;
  push_node(fr.id, entity_cells(node, parent_syn, grandparent_syn, f), f, st);
  push_defines(parent, fr.id, st);
  st.nav.record(fr.id, name, fr.qname, kind, parent);
  emit_supertypes(node, fr.id, f, st);
  emit_constructor_injects(node, name, fr.id, f, st);
  fr.body = node.field("body");
  if (!fr.body.is_null()) fr.members = tarv_ts::named_children(fr.body);
  return fr;
}

}  // namespace

std::string join_qname(std::string_view scope, std::string_view name) {
  if (scope.empty()) return std::string(name);
  std::string out;
  out.reserve(scope.size() + 2 + name.size());
  out.append(scope).append("::").append(name);
  return out;
}

std::vector<tarv_core::Cell> entity_cells(Syn node, Syn parent, Syn grandparent, const FileCtx& f) {
  return tarv_doc::entity_cells(node, node, f.src, f.path, f.docs->leading_doc(node, parent, grandparent));
}

std::vector<std::string> type_param_names(Syn type_parameters, std::string_view source) {
  static const TSFieldId kName = type_field("name");
  std::vector<std::string> out;
  if (type_parameters.is_null()) return out;
  for (Syn n : tarv_ts::field_children(type_parameters, kName)) out.emplace_back(tarv_ts::text_of(n, source));
  return out;
}

bool visit_type_def(Syn node, Syn parent_syn, const FileCtx& f, std::string_view scope, NodeId parent,
                    NodeKindId kind, ScalaParseState& st) {
  std::optional<Frame> top = record_type(node, parent_syn, Syn(), scope, parent, kind, f, st);
  if (!top) return false;
  // Members are taken in source order and a nested type's body is finished
  // before its outer body goes on, as a recursive walk would, but the depth
  // lives on the heap.
  std::vector<Frame> stack;
  stack.push_back(std::move(*top));
  while (!stack.empty()) {
    Frame& fr = stack.back();
    if (fr.next >= fr.members.size()) {
      stack.pop_back();
      continue;
    }
    Syn m = fr.members[fr.next++];
    std::string_view k = m.kind();
    if (k == "function_definition") {
      visit_function(m, fr.body, fr.type_node, fr.qname, fr.id, nk::METHOD, BareAs::SelfMethod, f, st);
    } else if (k == "val_definition" || k == "var_definition") {
      wire_check(m, fr.id, f, st);
    } else if (k == "class_definition" || k == "object_definition" || k == "trait_definition") {
      if (!f.admits_depth(stack.size() + 1)) continue;
      NodeKindId nested = k == "trait_definition" ? nk::INTERFACE : nk::CLASS;
      std::string scope_q = fr.qname;
      NodeId owner = fr.id;
      Syn body = fr.body, type_node = fr.type_node;
      std::optional<Frame> inner = record_type(m, body, type_node, scope_q, owner, nested, f, st);
      if (inner) stack.push_back(std::move(*inner));  // invalidates `fr`
    }
  }
  return true;
}

void visit_top_function(Syn node, Syn root, const FileCtx& f, ScalaParseState& st) {
  visit_function(node, root, Syn(), f.file_qname, f.module_id, nk::FUNCTION, BareAs::Bare, f, st);
}

}  // namespace tarv_parser_scala
