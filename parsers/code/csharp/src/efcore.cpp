// EF Core data contexts: the entities a context maps, from its DbSet<T>
// properties and its OnModelCreating configuration, each with the table it
// is stored in.
#include <algorithm>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;

struct ModelWalk {
  std::vector<std::string> configured;                      // T met in Entity<T>(), in order
  std::vector<std::pair<std::string, std::string>> tables;  // T -> table, first wins

  void configure(const std::string& t) {
    if (std::find(configured.begin(), configured.end(), t) == configured.end()) configured.push_back(t);
  }
  const std::string* table_of(std::string_view t) const {
    for (const auto& [k, v] : tables)
      if (k == t) return &v;
    return nullptr;
  }
};

// A visited node and the index of its parent among the visited nodes, so a
// `ToTable` call can climb to the lambda that names its builder without
// asking the tree for parents.
struct Visited {
  Node node;
  size_t parent;
};
constexpr size_t kNoParent = static_cast<size_t>(-1);

std::optional<std::string> model_of_to_table(Node member, const std::vector<Visited>& seen, size_t at,
                                             std::string_view src) {
  Node m = member;
  for (;;) {
    Node expr = m.field("expression");
    if (expr.is_null()) return std::nullopt;
    if (expr.kind() == "invocation_expression") {
      if (auto t = entity_builder_model(expr, src)) return t;
      Node fn = expr.field("function");
      if (!is(fn, "member_access_expression")) return std::nullopt;
      m = fn;
      continue;
    }
    if (expr.kind() != "identifier") return std::nullopt;
    std::string_view v = text_of(expr, src);
    // Climb from the ToTable invocation; the walk's root is the method body.
    for (size_t i = seen[at].parent; i != kNoParent && seen[i].parent != kNoParent; i = seen[i].parent) {
      Node n = seen[i].node;
      if (n.kind() != "lambda_expression") continue;
      auto names = lambda_param_names(n, src);
      if (std::find(names.begin(), names.end(), v) == names.end()) continue;
      size_t a = seen[i].parent;
      if (a == kNoParent || seen[a].node.kind() != "argument") return std::nullopt;
      size_t l = seen[a].parent;
      if (l == kNoParent || seen[l].node.kind() != "argument_list") return std::nullopt;
      size_t c = seen[l].parent;
      if (c == kNoParent || seen[c].node.kind() != "invocation_expression") return std::nullopt;
      return entity_builder_model(seen[c].node, src);
    }
    return std::nullopt;
  }
}

void model_walk(Node body, ModelWalk& w, std::string_view src) {
  std::vector<Visited> seen;
  seen.reserve(256);
  std::vector<Visited> stack{{body, kNoParent}};
  while (!stack.empty()) {
    Visited v = stack.back();
    stack.pop_back();
    size_t at = seen.size();
    seen.push_back(v);
    Kids kids = named_children(v.node);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, at});
    Node n = v.node;
    if (n.kind() != "invocation_expression") continue;
    if (auto t = entity_builder_model(n, src)) w.configure(*t);
    Node fn = n.field("function");
    if (!is(fn, "member_access_expression")) continue;
    std::string_view member = text_of(fn.field("name"), src);
    if (member != "ToTable" && member != "ToView") continue;
    auto table = string_literal_text(nth_arg_expr(n, false), src);
    if (!table) continue;
    std::string_view trimmed = uc::trim(*table);
    if (trimmed.empty()) continue;
    auto model = model_of_to_table(fn, seen, at, src);
    if (model && !w.table_of(*model)) w.tables.emplace_back(*model, std::string(trimmed));
  }
}

absl::flat_hash_map<std::string, std::string> table_attributes(Node root, std::string_view src) {
  absl::flat_hash_map<std::string, std::string> out;
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    bool container = k == "compilation_unit" || k == "declaration_list" || k == "namespace_declaration" ||
                     k == "file_scoped_namespace_declaration";
    bool type = k == "class_declaration" || k == "record_declaration";
    if (!container && !type) continue;
    if (type) {
      for (const auto& [name, arg] : own_attributes(n, src)) {
        if (name != "Table" || !arg) continue;
        std::string_view t = uc::trim(*arg);
        Node type_name = n.field("name");
        if (!t.empty() && !type_name.is_null()) out.try_emplace(std::string(text_of(type_name, src)), std::string(t));
        break;
      }
    }
    for (Node c : named_children(n)) stack.push_back(c);
  }
  return out;
}

// A DbSet property's type with qualifiers and nullability taken off.
Node unwrap_property_type(Node t) {
  for (;;) {
    if (is(t, "alias_qualified_name") || is(t, "qualified_name")) t = t.field("name");
    else if (is(t, "nullable_type")) t = t.field("type");
    else return t;
  }
}

}  // namespace

std::optional<std::string> generic_first_arg(Node n, std::string_view base, std::string_view src) {
  if (!is(n, "generic_name")) return std::nullopt;
  Node id = first_named_child_of_kind(n, "identifier");
  if (id.is_null() || text_of(id, src) != base) return std::nullopt;
  Node args = first_named_child_of_kind(n, "type_argument_list");
  if (args.is_null() || args.named_child_count() == 0) return std::nullopt;
  return simple_type_name(text_of(args.named_child(0), src));
}

std::optional<std::string> entity_builder_model(Node invocation, std::string_view src) {
  Node fn = invocation.field("function");
  if (!is(fn, "member_access_expression")) return std::nullopt;
  return generic_first_arg(fn.field("name"), "Entity", src);
}

std::vector<std::string> lambda_param_names(Node lambda, std::string_view src) {
  std::vector<std::string> out;
  Node params = lambda.field("parameters");
  if (params.is_null()) return out;
  if (params.kind() == "implicit_parameter") {
    out.emplace_back(text_of(params, src));
    return out;
  }
  for (Node p : named_children(params))
    if (p.kind() == "parameter")
      if (Node name = p.field("name"); !name.is_null()) out.emplace_back(text_of(name, src));
  return out;
}

void emit_efcore_entities(Node cls, NodeId context, FileCtx& f) {
  Node body = cls.field("body");
  if (body.is_null()) return;
  ++f.acc.efcore_contexts;

  std::vector<std::pair<std::string, std::string>> dbsets;  // (T, property name)
  ModelWalk model;
  for (Node m : named_children(body)) {
    if (m.kind() == "method_declaration" && text_of(m.field("name"), f.src) == "OnModelCreating") {
      if (Node mb = m.field("body"); !mb.is_null()) model_walk(mb, model, f.src);
    } else if (m.kind() == "property_declaration") {
      auto t = generic_first_arg(unwrap_property_type(m.field("type")), "DbSet", f.src);
      std::string_view prop = text_of(m.field("name"), f.src);
      if (!t || prop.empty()) continue;
      if (std::none_of(dbsets.begin(), dbsets.end(), [&](const auto& d) { return d.first == *t; }))
        dbsets.emplace_back(*t, std::string(prop));
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> entities;
  for (auto& [t, prop] : dbsets) entities.emplace_back(t, prop);
  for (const std::string& t : model.configured)
    if (std::none_of(entities.begin(), entities.end(), [&](const auto& e) { return e.first == t; }))
      entities.emplace_back(t, std::nullopt);
  if (entities.empty()) return;

  if (!f.acc.table_attr_cache) f.acc.table_attr_cache = table_attributes(f.root, f.src);
  const auto& attrs = *f.acc.table_attr_cache;

  for (const auto& [t, prop] : entities) {
    std::string qname = "data_entity:sql:" + t;
    NodeId id = f.id(nk::DATA_ENTITY, qname);
    if (f.acc.seen_entity_ids.insert(id).second) {
      std::string table;
      if (const std::string* to = model.table_of(t)) {
        table = *to;
        ++f.acc.efcore_to_table;
      } else if (auto it = attrs.find(t); it != attrs.end()) {
        table = it->second;
        ++f.acc.efcore_table_attr;
      } else if (prop) {
        table = *prop;
        ++f.acc.efcore_dbset_name;
      } else {
        table = t;
        ++f.acc.efcore_type_name;
      }
      ++f.acc.efcore_entities;
      std::vector<tarv_core::Cell> cells;
      cells.push_back(tarv_code_domain::data_entity::table_cell(table, "efcore"));
      f.acc.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
      f.acc.nav.record(id, t, qname, nk::DATA_ENTITY, context);
    }
    f.acc.edges.push_back(tarv_core::Edge{context, id, ec::ACCESSES_DATA, tarv_core::Confidence::Strong, {}});
  }
}

}  // namespace tarv_parser_csharp
