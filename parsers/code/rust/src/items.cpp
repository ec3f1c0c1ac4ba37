// The item walk: modules, types, impl blocks, functions, consts and statics,
// and the type-name helpers the body steps share.
//
// Types of a scope are declared before its impl blocks are read, so an impl
// written above its struct still hangs its methods off the STRUCT node.
// Inline modules nest as deep as the file does; the walk keeps one frame per
// open module on a heap stack instead of recursing.
#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <array>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/entity_cells.h"
#include "doc/src/position.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using tarv_ts::text_of;

constexpr tarv_core::Confidence kStrong = tarv_core::Confidence::Strong;

std::string join(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 2 + b.size());
  out.append(a).append("::").append(b);
  return out;
}

std::string_view before_angle(std::string_view text) { return text.substr(0, text.find('<')); }

std::vector<tarv_core::Cell> cells_of(Node node, Node parent, Node grandparent, const FileCtx& f,
                                      Node redacted = Node()) {
  return tarv_doc::entity_cells(node, node, f.src, f.path, f.docs->leading_doc(node, parent, grandparent), redacted);
}

// Declares one item: node, edge from its scope, navigation record.
void declare(NodeId id, std::vector<tarv_core::Cell> cells, NodeId parent, std::string_view name,
             std::string_view qname, NodeKindId kind, tarv_core::EdgeCategoryId edge, const FileCtx& f, ParseAcc& acc) {
  acc.nodes.push_back(tarv_core::Node{id, f.repo, kStrong, std::move(cells)});
  acc.edges.push_back(tarv_core::Edge{parent, id, edge, kStrong, {}});
  acc.nav.record(id, name, qname, kind, parent);
}

void process_body(Node fn, Node body, NodeId owner, std::string_view owner_qname,
                  const std::optional<std::string>& self_type, const TypeScope& scope, const FileCtx& f,
                  ParseAcc& acc) {
  collect_local_types(fn, body, owner, self_type, scope, f, acc);
  collect_calls_in(body, owner, owner_qname, f, acc);
}

// The names of the types a scope declares, whatever their order, sorted.
using ScopeNames = std::vector<std::string_view>;

std::string_view last_segment_of(std::string_view q) {
  const size_t at = q.rfind("::");
  return at == std::string_view::npos ? q : q.substr(at + 2);
}

bool ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// A path through `self::`, `crate::` or `super::` (which a re-export can
// take back), or through the scope's own module name (`store::Ptr` inside
// store.rs), may lead to the scope's own type.
bool may_be_own(std::string_view written, std::string_view name, std::string_view scope_qname) {
  std::string_view module = last_segment_of(scope_qname);
  if (module == "mod" && scope_qname.size() > 5)
    module = last_segment_of(scope_qname.substr(0, scope_qname.size() - 5));
  for (size_t at = written.find(name); at != std::string_view::npos; at = written.find(name, at + 1)) {
    const size_t end = at + name.size();
    if (at < 2 || written.substr(at - 2, 2) != "::" || (end < written.size() && ident_byte(written[end]))) continue;
    size_t b = at - 2;
    while (b > 0 && ident_byte(written[b - 1])) --b;
    const std::string_view before = written.substr(b, at - 2 - b);
    return before == "self" || before == "crate" || before == "super" || before == module;
  }
  return false;
}

namespace {

void visit_type(Node node, Node parent, Node grandparent, const ItemScope& scope, const ScopeNames& declared,
                ScopeTypes& types, const FileCtx& f, ParseAcc& acc) {
  Node name_node = node.field(field_ids().name);
  if (name_node.is_null()) return;
  std::string_view name = text_of(name_node, f.src);
  std::string_view k = node.kind();
  NodeKindId kind = k == "struct_item" ? nk::STRUCT : k == "enum_item" ? nk::ENUM : nk::INTERFACE;
  std::string qname = join(scope.qname, name);
  NodeId id = f.id(kind, qname);
  types.insert_or_assign(std::string(name), id);
  declare(id, cells_of(node, parent, grandparent, f), scope.id, name, qname, kind, ec::DEFINES, f, acc);
  Node body = node.field(field_ids().body);
  if (body.is_null()) return;
  if (kind == nk::STRUCT && body.kind() == "field_declaration_list") {
    std::vector<std::string> generics;
    add_type_parameters(node, f.src, generics);
    for (Node fd : tarv_ts::named_children(body)) {
      if (fd.kind() != "field_declaration") continue;
      Node fname = fd.field(field_ids().name), ftype = fd.field(field_ids().type);
      if (fname.is_null() || ftype.is_null()) continue;
      // A struct cannot hold itself: a field whose type is a path ending in
      // the struct's own name (`inner: h2::Protocol` in `Protocol`) names
      // another type of that name, which the last segment cannot tell
      // apart, and is left untyped; so is one ending in the name of another
      // type of the scope (`conn::Builder` beside this file's `Builder`)
      // unless the path may lead back here, and a field of one of the
      // struct's type parameters.
      bool by_path = false;
      auto t = rust_type_name(ftype, f.src, std::nullopt, &by_path);
      if (!t || std::find(generics.begin(), generics.end(), *t) != generics.end()) continue;
      if (by_path && (*t == name || (std::binary_search(declared.begin(), declared.end(), std::string_view(*t)) &&
                                     !may_be_own(text_of(ftype, f.src), *t, scope.qname))))
        continue;
      acc.nav.record_field_type(id, text_of(fname, f.src), *t);
    }
  } else if (kind == nk::ENUM) {
    for (Node v : tarv_ts::named_children(body)) {
      if (v.kind() != "enum_variant") continue;
      Node vname = v.field(field_ids().name);
      if (vname.is_null()) continue;
      std::string_view vn = text_of(vname, f.src);
      std::string vq = join(qname, vn);
      declare(f.id(nk::ATTRIBUTE, vq), cells_of(v, body, node, f), id, vn, vq, nk::ATTRIBUTE, ec::HAS_ATTRIBUTE, f,
              acc);
    }
  }
}

void visit_impl(Node node, const ItemScope& scope, const ScopeTypes& types, const FileCtx& f, ParseAcc& acc) {
  Node type = node.field(field_ids().type);
  if (type.is_null()) return;
  std::string t(before_angle(text_of(type, f.src)));
  auto owner_it = types.find(t);
  NodeId owner = owner_it == types.end() ? scope.id : owner_it->second;
  std::optional<std::string> self_type = rust_type_name(type, f.src, std::nullopt);
  // Only a type of the scope implements: an impl for a type declared
  // elsewhere (`impl<T: Read> Read for Box<T>`, `impl Tr for &Foo`) hangs its
  // methods off the scope, which implements nothing.
  if (Node tr = node.field(field_ids().trait); !tr.is_null() && owner_it != types.end()) {
    if (auto it = types.find(std::string(before_angle(text_of(tr, f.src)))); it != types.end())
      acc.edges.push_back(tarv_core::Edge{owner, it->second, ec::IMPLEMENTS, kStrong, {}});
  }
  Node body = node.field(field_ids().body);
  if (body.is_null()) return;
  std::string prefix = join(scope.qname, t);
  for (Node m : tarv_ts::named_children(body)) {
    if (m.kind() != "function_item") continue;
    Node mname = m.field(field_ids().name);
    if (mname.is_null()) continue;
    std::string_view name = text_of(mname, f.src);
    std::string qname = join(prefix, name);
    NodeId id = f.id(nk::METHOD, qname);
    declare(id, cells_of(m, body, node, f), owner, name, qname, nk::METHOD, ec::DEFINES, f, acc);
    if (Node b = m.field(field_ids().body); !b.is_null()) process_body(m, b, id, qname, self_type, TypeScope{types, scope.qname}, f, acc);
  }
}

bool is_plain_literal(std::string_view kind) {
  return kind == "float_literal" || kind == "string_literal" || kind == "integer_literal" ||
         kind == "boolean_literal";
}

// The function an attribute decorates: the next item after the attributes
// and comments that follow it, and the index of that item.
struct Decorated {
  std::optional<NodeId> function;
  size_t at = 0;
};
Decorated decorated_function(const tarv_ts::Kids& kids, size_t i, const ItemScope& scope, const FileCtx& f) {
  for (size_t j = i + 1; j < kids.size(); ++j) {
    std::string_view k = kids[j].kind();
    if (k == "attribute_item" || k == "line_comment" || k == "block_comment") continue;
    if (k != "function_item") return {std::nullopt, j};
    Node name = kids[j].field(field_ids().name);
    if (name.is_null()) return {std::nullopt, j};
    return {f.id(nk::FUNCTION, join(scope.qname, text_of(name, f.src))), j};
  }
  return {std::nullopt, kids.size()};
}

// One open scope of the item walk.
struct Frame {
  ItemScope scope;
  Node node;    // the root or a module's body
  Node parent;  // its parent (null for the root)
  tarv_ts::Kids kids;
  size_t next = 0;
  ScopeTypes types;
  // What the run of attributes being walked decorates: every attribute of
  // the run decorates the same item.
  Decorated decorated;
};

void open_frame(std::vector<Frame>& frames, ItemScope scope, Node node, Node parent, const FileCtx& f,
                ParseAcc& acc) {
  Frame fr{std::move(scope), node, parent, tarv_ts::named_children(node), 0, {}, {}};
  auto is_type = [](std::string_view k) { return k == "struct_item" || k == "enum_item" || k == "trait_item"; };
  ScopeNames declared;
  for (Node c : fr.kids) {
    if (!is_type(c.kind())) continue;
    if (Node n = c.field(field_ids().name); !n.is_null()) declared.push_back(text_of(n, f.src));
  }
  std::sort(declared.begin(), declared.end());
  for (Node c : fr.kids)
    if (is_type(c.kind())) visit_type(c, node, parent, fr.scope, declared, fr.types, f, acc);
  frames.push_back(std::move(fr));
}

}  // namespace

void visit_items(Node root, const ItemScope& file_scope, const FileCtx& f, ParseAcc& acc) {
  std::vector<Frame> frames;
  open_frame(frames, file_scope, root, Node(), f, acc);
  while (!frames.empty()) {
    Frame& fr = frames.back();
    if (fr.next >= fr.kids.size()) {
      frames.pop_back();
      continue;
    }
    size_t i = fr.next++;
    Node c = fr.kids[i];
    std::string_view k = c.kind();
    if (k == "mod_item") {
      Node name = c.field(field_ids().name), body = c.field(field_ids().body);
      if (name.is_null() || body.is_null() || !f.admits_depth(frames.size())) continue;
      std::string_view n = text_of(name, f.src);
      std::string qname = join(fr.scope.qname, n);
      NodeId id = f.id(nk::PACKAGE, qname);
      std::vector<tarv_core::Cell> cells;
      cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(c, f.path))});
      if (auto doc = f.docs->leading_doc(c, fr.node, fr.parent))
        cells.push_back({ct::DOC, tarv_core::CellPayload::text(std::move(*doc))});
      declare(id, std::move(cells), fr.scope.id, n, qname, nk::PACKAGE, ec::CONTAINS, f, acc);
      // `fr` dangles once a frame is pushed.
      open_frame(frames, ItemScope{std::move(qname), id}, body, c, f, acc);
    } else if (k == "impl_item") {
      visit_impl(c, fr.scope, fr.types, f, acc);
    } else if (k == "const_item" || k == "static_item") {
      Node name = c.field(field_ids().name);
      if (name.is_null()) continue;
      Node value = c.field(field_ids().value);
      auto doc = f.docs->leading_doc(c, fr.node, fr.parent);
      if (!doc && !value.is_null() && is_plain_literal(value.kind())) continue;
      std::string_view n = text_of(name, f.src);
      std::string qname = join(fr.scope.qname, n);
      Node redacted = tarv_code_domain::is_secret_name(n) ? value : Node();
      declare(f.id(nk::STATE_VAR, qname),
              tarv_doc::entity_cells(c, c, f.src, f.path, std::move(doc), redacted), fr.scope.id, n, qname,
              nk::STATE_VAR, ec::DEFINES, f, acc);
    } else if (k == "function_item") {
      Node name = c.field(field_ids().name);
      if (name.is_null()) continue;
      std::string_view n = text_of(name, f.src);
      std::string qname = join(fr.scope.qname, n);
      NodeId id = f.id(nk::FUNCTION, qname);
      declare(id, cells_of(c, fr.node, fr.parent, f), fr.scope.id, n, qname, nk::FUNCTION, ec::DEFINES, f, acc);
      if (Node body = c.field(field_ids().body); !body.is_null()) process_body(c, body, id, qname, std::nullopt, TypeScope{fr.types, fr.scope.qname}, f, acc);
    } else if (k == "attribute_item") {
      if (i >= fr.decorated.at) fr.decorated = decorated_function(fr.kids, i, fr.scope, f);
      attribute_route(c, fr.decorated.function.value_or(fr.scope.id), f, acc);
    } else if (k == "use_declaration") {
      if (Node arg = c.field(field_ids().argument); !arg.is_null()) walk_use_tree(arg, "", fr.scope.qname, f, acc);
    }
  }
}

std::string last_path_segment(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  int depth = 0;
  for (char c : text) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  std::string_view v = kept;
  while (v.ends_with(':')) v.remove_suffix(1);
  size_t cut = v.rfind("::");
  if (cut != std::string_view::npos) v = v.substr(cut + 2);
  return std::string(tarv_core::unicode::trim(v));
}

std::optional<std::string> type_named(std::string_view name, const std::optional<std::string>& self_type) {
  if (name.empty()) return std::nullopt;
  if (name == "Self") return self_type;
  static constexpr std::array<std::string_view, 9> kContainers = {
      "Vec", "Mutex", "Option", "Result", "RwLock", "HashMap", "HashSet", "RefCell", "BTreeMap"};
  for (std::string_view c : kContainers)
    if (name == c) return std::nullopt;
  auto first = tarv_core::unicode::decode(name, 0);
  if (tarv_core::unicode::general_category(first.cp) != "Lu") return std::nullopt;
  return std::string(name);
}

void add_type_parameters(Node item, std::string_view src, std::vector<std::string>& names) {
  for (Node p : tarv_ts::named_children(item.field(field_ids().type_parameters))) {
    if (p.kind() != "type_parameter") continue;
    if (Node n = p.field(field_ids().name); !n.is_null()) names.emplace_back(text_of(n, src));
  }
}

bool in_standard_library(std::string_view path) {
  while (path.starts_with("::")) path.remove_prefix(2);
  const std::string_view head = path.substr(0, path.find("::"));
  return head == "std" || head == "core" || head == "alloc";
}

std::optional<std::string> rust_type_name(Node type, std::string_view src, const std::optional<std::string>& self_type,
                                          bool* by_path) {
  if (by_path) *by_path = false;
  // References and smart pointers wrap the name; unwrap them in a loop.
  for (Node n = type; !n.is_null();) {
    std::string_view k = n.kind();
    if (k == "type_identifier") return type_named(text_of(n, src), self_type);
    if (k == "scoped_type_identifier") {
      Node name = n.field(field_ids().name);
      if (name.is_null() || in_standard_library(text_of(n, src))) return std::nullopt;
      if (by_path) *by_path = true;
      return type_named(text_of(name, src), self_type);
    }
    if (k == "reference_type") {
      n = n.field(field_ids().type);
      continue;
    }
    if (k == "generic_type") {
      Node base = n.field(field_ids().type);
      if (base.is_null()) return std::nullopt;
      std::string b = last_path_segment(text_of(base, src));
      if (b != "Rc" && b != "Arc" && b != "Box" && b != "Cow") {
        if (in_standard_library(text_of(base, src))) return std::nullopt;
        if (by_path) *by_path = base.kind() == "scoped_type_identifier";
        return type_named(b, self_type);
      }
      Node next;
      for (Node a : tarv_ts::named_children(n.field(field_ids().type_arguments)))
        if (a.kind() != "lifetime" && a.kind() != "type_binding") {
          next = a;
          break;
        }
      n = next;
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tarv_parser_rust
