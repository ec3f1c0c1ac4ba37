// The declaration walk: classes, modules, methods and top-level functions,
// `require` imports, and the body-level call sites.
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;

// `doc_at` is the node whose leading comments document `decl`;
// `parent_node` and `grandparent` are its parent and grandparent.
NodeId emit_decl(Node decl, Node doc_at, Node parent_node, Node grandparent, NodeKindId kind, std::string_view name,
                 std::string_view qname, NodeId parent, tarv_core::EdgeCategoryId cat, FileCtx& f) {
  NodeId id = f.id(kind, qname);
  f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong,
                                       entity_cells(decl, doc_at, parent_node, grandparent, f)});
  f.st.edges.push_back(tarv_core::Edge{parent, id, cat, tarv_core::Confidence::Strong, {}});
  f.st.nav.record(id, name, qname, kind, parent);
  return id;
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// The slash path of a `require_relative` target: `spec` taken from the
// requiring file's directory, "." and ".." folded and a written ".rb"
// dropped, as a root path like a plain `require`'s. A path that climbs
// above the root stays as written, and so names no file.
std::string relative_require(std::string_view file_qname, std::string_view spec) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t sep = file_qname.find("::", at);
    if (sep == std::string_view::npos) break;  // the last piece is the file itself
    parts.push_back(file_qname.substr(at, sep - at));
    at = sep + 2;
  }
  for (size_t at = 0; at <= spec.size();) {
    size_t sep = spec.find('/', at);
    if (sep == std::string_view::npos) sep = spec.size();
    std::string_view piece = spec.substr(at, sep - at);
    at = sep + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (parts.empty()) return std::string(spec);
      parts.pop_back();
      continue;
    }
    parts.push_back(piece);
  }
  if (!parts.empty() && parts.back().size() > 3 && parts.back().ends_with(".rb")) parts.back().remove_suffix(3);
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

void require_imports(Node call, FileCtx& f) {
  const Fields& fl = fields();
  std::string_view method = text_of(call.field(fl.method), f.src);
  if (method != "require" && method != "require_relative") return;
  Node args = call.field(fl.arguments);
  if (args.is_null()) return;
  const bool relative = method == "require_relative";
  for (Node a : named_children(args)) {
    if (a.kind() != "string") continue;
    std::string_view spec = trim_quotes(text_of(a, f.src));
    // `require 'mail/parser.rb'` loads what `require 'mail/parser'` does.
    if (!relative && spec.size() > 3 && spec.ends_with(".rb")) spec.remove_suffix(3);
    std::string path = relative ? relative_require(f.file_qname, spec) : std::string(spec);
    f.st.imports.push_back(tarv_code_domain::ImportStmt{
        std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::move(path), std::nullopt},
        line32(call.start_row())});
  }
}

// A reference to the class or module a constant names (`Base`,
// `Rack::Request`), for the graph build to look up as Ruby does; a value
// (`Struct.new(:a)`, `self`) names none.
void heritage_ref(Node constant, NodeId from, FileCtx& f) {
  if (constant.is_null() || (constant.kind() != "constant" && constant.kind() != "scope_resolution")) return;
  std::string_view name = text_of(constant, f.src);
  if (name.empty()) return;
  f.st.unresolved.push_back(tarv_code_domain::UnresolvedRef{from, f.module_id, CallQualifier::Bare{std::string(name)},
                                                            ec::INHERITS_FROM, line32(constant.start_row())});
}

// `include M` and `prepend M` in a class or module body put M among its
// ancestors.
void mixin_refs(Node call, NodeId owner, FileCtx& f) {
  const Fields& fl = fields();
  if (!call.field(fl.receiver).is_null()) return;
  std::string_view method = text_of(call.field(fl.method), f.src);
  if (method != "include" && method != "prepend") return;
  auto k = f.st.nav.node_kinds.find(owner);
  if (k == f.st.nav.node_kinds.end() || (k->second != nk::CLASS && k->second != nk::PACKAGE)) return;
  if (Node args = call.field(fl.arguments); !args.is_null())
    for (Node a : named_children(args)) heritage_ref(a, owner, f);
}

// One body being walked: its children, the next one to visit, and the
// declaration that encloses them.
struct Frame {
  Kids children;
  size_t next = 0;
  Node body;
  Node grandparent;
  std::string qname;
  NodeId id;
};

}  // namespace

const Fields& fields() {
  static const Fields f = [] {
    auto id = [](std::string_view n) { return tarv_ts::field_id(tarv_ts::Grammar::Ruby, n); };
    return Fields{id("arguments"), id("block"),    id("body"),       id("key"),      id("left"),
                  id("method"),    id("name"),     id("operator"),   id("parameters"), id("receiver"),
                  id("right"),     id("superclass"), id("value")};
  }();
  return f;
}

std::vector<tarv_core::Cell> entity_cells(Node decl, Node doc_at, Node parent, Node grandparent, FileCtx& f) {
  return tarv_doc::entity_cells(decl, decl, f.src, f.path, f.docs->leading_doc(doc_at, parent, grandparent));
}

void visit_body(Node body, std::string_view parent_qname, NodeId parent, FileCtx& f) {
  const Fields& fl = fields();
  std::vector<Frame> stack;
  stack.push_back(Frame{named_children(body), 0, body, Node(), std::string(parent_qname), parent});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    Node c = top.children[top.next++];
    Node frame_body = top.body;
    NodeId frame_id = top.id;
    std::string_view k = c.kind();
    if (k == "call") {
      require_imports(c, f);
      mixin_refs(c, frame_id, f);
      // A statement of its own, never an assignment's target.
      collect_call(c, frame_id, false, false, f);
      // `private def x`, `module_function def y`, `private_class_method def
      // self.z`: a `def` given as an argument still defines its method.
      // The comment above the call documents its first such `def`; a later
      // one takes the comments written before it inside the argument list.
      if (Node args = c.field(fl.arguments); !args.is_null()) {
        bool first = true;
        for (Node a : named_children(args)) {
          if (a.kind() != "method" && a.kind() != "singleton_method") continue;
          if (first)
            visit_method(a, c, frame_body, top.grandparent, frame_id, f);
          else
            visit_method(a, a, args, c, frame_id, f);
          first = false;
        }
      }
    } else if (k == "class" || k == "module") {
      Node name_node = c.field(fl.name);
      if (name_node.is_null() || !f.admits_depth(stack.size())) continue;
      std::string_view name = text_of(name_node, f.src);
      std::string qname = top.qname + "::" + std::string(name);
      bool is_class = k == "class";
      NodeId id = emit_decl(c, c, frame_body, top.grandparent, is_class ? nk::CLASS : nk::PACKAGE, name, qname,
                            frame_id, is_class ? ec::DEFINES : ec::CONTAINS, f);
      if (is_class) {
        if (Node super = c.field(fl.superclass); !super.is_null() && super.named_child_count() > 0)
          heritage_ref(super.named_child(0), id, f);
        model_class(c, name, id, f);
      }
      if (Node inner = c.field(fl.body); !inner.is_null())
        stack.push_back(Frame{named_children(inner), 0, inner, c, std::move(qname), id});
    } else if (k == "method" || k == "singleton_method") {
      visit_method(c, c, frame_body, top.grandparent, frame_id, f);
    }
  }
}

void visit_method(Node decl, Node doc_at, Node parent_node, Node grandparent, NodeId parent, FileCtx& f) {
  const Fields& fl = fields();
  Node name_node = decl.field(fl.name);
  if (name_node.is_null()) return;
  std::optional<NodeKindId> parent_kind;
  if (auto it = f.st.nav.node_kinds.find(parent); it != f.st.nav.node_kinds.end()) parent_kind = it->second;
  NodeKindId kind = parent_kind == nk::MODULE ? nk::FUNCTION : nk::METHOD;
  std::string_view name = text_of(name_node, f.src);
  std::string qname = std::string(f.st.nav.node_qnames.at(parent)) + "::" + std::string(name);
  NodeId id = emit_decl(decl, doc_at, parent_node, grandparent, kind, name, qname, parent, ec::DEFINES, f);
  bool instance = decl.kind() == "method";
  Node body = decl.field(fl.body);
  if (body.is_null()) return;
  BodyNodes nodes = body_nodes(body);
  walk_calls(nodes, id, instance, f);
  walk_clients(nodes, id, f);
  walk_local_types(decl, nodes, id, f);
  if (instance && parent_kind == nk::CLASS) walk_field_types(decl, nodes, parent, f);
}

}  // namespace tarv_parser_ruby
