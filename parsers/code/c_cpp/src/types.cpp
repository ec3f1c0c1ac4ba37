// Classes, structs, unions and enums; class bodies (nested types, field
// types, member templates); template parameters; and the name helpers the
// function rules share.
//
// Naming: a type in a header lives where every file that declares it can
// meet it: under its namespace path, or under the header's directory at the
// top level. A type in a source file is file-local (under the file qname).
#include <algorithm>
#include <array>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/c_cpp/src/steps.h"

namespace tarv_parser_c_cpp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_ts::text_of;

constexpr std::array<std::string_view, 28> kBuiltinTypes = {
    "int",      "void",     "bool",     "char",     "long",      "auto",     "short",
    "float",    "double",   "signed",   "size_t",   "int8_t",    "ssize_t",  "wchar_t",
    "char8_t",  "int16_t",  "int32_t",  "int64_t",  "uint8_t",   "unsigned", "intptr_t",
    "char16_t", "char32_t", "uint16_t", "uint32_t", "uint64_t",  "ptrdiff_t", "uintptr_t"};

bool is_type_spec(std::string_view k) {
  return k == "class_specifier" || k == "union_specifier" || k == "struct_specifier";
}

// What the type and enum rules share: the node, its edge, its record and the
// counters. Returns the type's qname, key and id, or nothing when the node
// records nothing.
struct Declared {
  std::string qname;
  std::string key;
  NodeId id;
  size_t depth = 0;
};

std::optional<Declared> declare(Walk& w, const Task& t, NodeKindId kind, bool is_union) {
  Node body = t.node.field(field_ids(t.node).body);
  Node name_node = t.node.field(field_ids(t.node).name);
  if (body.is_null() || name_node.is_null()) return std::nullopt;
  std::string name = type_name(name_node, w.f.src);
  if (name.empty()) return std::nullopt;
  const WalkScope& scope = w.scopes[t.scope];
  const ClassCtx* cls = w.cls(t.cls);
  Declared d;
  d.depth = (cls == nullptr ? scope.depth : cls->depth) + name_levels(name);
  if (!w.f.admits_depth(d.depth)) return std::nullopt;
  NodeId container;
  if (cls == nullptr) {
    d.qname = type_qname(w.f, scope, name);
    container = scope.container;
    d.key = join(scope.ns, name);
  } else {
    d.qname = join(cls->qname, name);
    container = cls->id;
    d.key = join(cls->key, name);
  }
  d.id = w.f.id(kind, d.qname);
  if (w.acc.push_node(tarv_core::Node{d.id, w.f.repo, tarv_core::Confidence::Strong, entity_cells(t.node, t.place, w.f)})) {
    w.acc.edges.push_back(tarv_core::Edge{container, d.id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
    w.acc.nav.record(d.id, name, d.qname, kind, container);
    if (cls == nullptr) {
      if (!w.f.header) w.acc.count(kFileLocal);
      else w.acc.count(scope.ns.empty() ? kHeaderDirectory : kHeaderNamespace);
      w.acc.count(kAnonNs, scope.in_anon_ns);
      w.acc.count(kExternC, scope.in_extern_c);
    } else {
      w.acc.count(kNested);
    }
    w.acc.count(kUnions, is_union);
  }
  return d;
}

// The name a template parameter declares, or nothing.
std::optional<std::string> template_param_name(Node p, std::string_view src) {
  if (Node n = p.field(field_ids(p).name); !n.is_null()) return std::string(text_of(n, src));
  for (Node c : tarv_ts::named_children(p))
    if (c.kind() == "type_identifier") return std::string(text_of(c, src));
  // `template <class> class TT`: the name stands on the inner type
  // parameter declaration.
  if (p.kind() == "template_template_parameter_declaration")
    for (Node c : tarv_ts::named_children(p))
      if (c.kind() != "template_parameter_list") return template_param_name(c, src);
  return std::nullopt;
}

}  // namespace

void visit_type(Walk& w, const Task& t) {
  auto d = declare(w, t, t.node.kind() == "class_specifier" ? nk::CLASS : nk::STRUCT,
                   t.node.kind() == "union_specifier");
  if (!d) return;
  w.acc.type_table.try_emplace(d->key, d->id, d->qname);
  int32_t cls = w.add_class(ClassCtx{d->qname, d->key, d->id, d->depth});
  w.schedule_children(t.node.field(field_ids(t.node).body), Place{t.node, t.place.parent}, Task::Op::Member, t.scope, cls);
}

void visit_enum(Walk& w, const Task& t) { declare(w, t, nk::ENUM, false); }

void visit_template(Walk& w, const Task& t) {
  size_t len = w.acc.template_params.size();
  for (Node p : tarv_ts::named_children(t.node.field(field_ids(t.node).parameters))) {
    std::string_view k = p.kind();
    if (k != "type_parameter_declaration" && k != "optional_type_parameter_declaration" &&
        k != "variadic_type_parameter_declaration" && k != "template_template_parameter_declaration")
      continue;
    if (auto name = template_param_name(p, w.f.src)) w.acc.template_params.push_back(std::move(*name));
  }
  w.acc.count(kTemplates);
  Place inner{t.node, t.place.parent};
  for (Node c : tarv_ts::named_children(t.node)) {
    std::string_view k = c.kind();
    if (t.cls >= 0) {
      if (k != "template_parameter_list") w.schedule(Task{Task::Op::Member, c, inner, t.scope, t.cls, 0});
    } else if (k == "declaration" || is_type_spec(k) || k == "function_definition" || k == "template_declaration") {
      w.schedule(Task{Task::Op::One, c, inner, t.scope, -1, 0});
    }
  }
  w.schedule(Task{Task::Op::Restore, Node(), Place{}, t.scope, t.cls, len});
}

void visit_member(Walk& w, const Task& t) {
  std::string_view k = t.node.kind();
  if (k == "enum_specifier") {
    visit_enum(w, t);
  } else if (is_type_spec(k)) {
    visit_type(w, t);
  } else if (k == "field_declaration") {
    visit_field(w, t);
  } else if (k == "function_definition") {
    visit_method(w, t);
  } else if (k == "template_declaration") {
    visit_template(w, t);
  } else if (is_preproc_block(k)) {
    if (auto live = live_branch(t.node, w.f.src)) {
      Place place = *live == t.node ? t.place : Place{t.node, t.place.parent};
      w.schedule_children(*live, place, Task::Op::Member, t.scope, t.cls);
    }
  }
}

void visit_field(Walk& w, const Task& t) {
  Node type = t.node.field(field_ids(t.node).type);
  if (type.is_null()) return;
  Task inline_type{Task::Op::Member, type, Place{t.node, t.place.parent}, t.scope, t.cls, 0};
  if (type.kind() == "enum_specifier") visit_enum(w, inline_type);
  else if (is_type_spec(type.kind())) visit_type(w, inline_type);
  auto st = simple_type(type, w.f.src, w.acc.template_params);
  if (!st) return;
  const ClassCtx* cls = w.cls(t.cls);
  if (cls == nullptr) return;
  for (Node d : declarators(t.node))
    if (auto name = declared_name(d, w.f.src)) w.acc.nav.record_field_type(cls->id, *name, *st);
}

std::string type_qname(const FileCtx& f, const WalkScope& scope, std::string_view name) {
  if (!f.header) return join(scope.qname, name);
  if (!scope.ns.empty()) return join(scope.ns, name);
  return join(f.dir_prefix, name);
}

std::string type_name(Node name_node, std::string_view src) {
  if (name_node.kind() == "template_type") return std::string(text_of(name_node.field(field_ids(name_node).name), src));
  return strip_template_args(text_of(name_node, src));
}

std::string strip_template_args(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  size_t op = text.find("operator");
  if (op == 0) return std::string(text);
  std::string_view head = op == std::string_view::npos ? text : text.substr(0, op);
  std::string out;
  out.reserve(text.size());
  int depth = 0;
  for (char c : head) {
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth == 0) return std::string(text);
      --depth;
    } else if (depth == 0) {
      out.push_back(c);
    }
  }
  if (depth > 0) return std::string(text);
  if (op != std::string_view::npos) out.append(text.substr(op));
  return out;
}

std::optional<std::string> simple_type(Node node, std::string_view src, const std::vector<std::string>& params) {
  // Names wrap names (`ns::vector<T>`); follow them in a loop.
  for (Node n = node; !n.is_null();) {
    std::string_view k = n.kind();
    if (k == "primitive_type" || k == "sized_type_specifier" || k == "placeholder_type_specifier")
      return std::nullopt;
    if (k == "type_identifier" || k == "identifier" || k == "namespace_identifier") {
      std::string_view t = tarv_core::unicode::trim(text_of(n, src));
      if (std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), t) != kBuiltinTypes.end()) return std::nullopt;
      if (std::find(params.begin(), params.end(), t) != params.end()) return std::string();
      return std::string(t);
    }
    if (k == "template_type" || k == "qualified_identifier" || k == "enum_specifier" || is_type_spec(k)) {
      n = n.field(field_ids(n).name);
      continue;
    }
    return std::string();
  }
  return std::nullopt;
}

std::optional<std::string> declared_name(Node declarator, std::string_view src) {
  for (Node n = declarator; !n.is_null();) {
    std::string_view k = n.kind();
    if (k == "identifier" || k == "field_identifier") return std::string(text_of(n, src));
    if (k == "init_declarator" || k == "pointer_declarator" || k == "array_declarator" ||
        k == "attributed_declarator") {
      Node d = n.field(field_ids(n).declarator);
      n = d.is_null() ? n.named_child(0) : d;
    } else if (k == "reference_declarator" || k == "parenthesized_declarator") {
      n = n.named_child(0);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> function_pointer_name(Node declarator, std::string_view src) {
  Node n = declarator;
  if (!n.is_null() && n.kind() == "init_declarator") n = n.field(field_ids(n).declarator);
  if (n.is_null() || n.kind() != "function_declarator") return std::nullopt;
  Node inner = n.field(field_ids(n).declarator);
  if (inner.is_null() || inner.kind() != "parenthesized_declarator") return std::nullopt;
  return declared_name(inner, src);
}

}  // namespace tarv_parser_c_cpp
