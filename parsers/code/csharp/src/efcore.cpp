// EF Core data contexts: the entities a context maps, from its DbSet<T>
// properties and its OnModelCreating configuration, each with the table it
// is stored in.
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
  std::vector<std::string> configured;                   // T met in Entity<T>(), in order
  absl::flat_hash_set<std::string> configured_set;       // the same, for lookups
  absl::flat_hash_map<std::string, std::string> tables;  // T -> table, first wins

  void configure(const std::string& t) {
    if (configured_set.insert(t).second) configured.push_back(t);
  }
  const std::string* table_of(const std::string& t) const {
    auto it = tables.find(t);
    return it == tables.end() ? nullptr : &it->second;
  }
};

// A visited node and the index of its parent among the visited nodes, so a
// `ToTable` call can check the call around the lambda that names its
// builder without asking the tree for parents.
struct Visited {
  Node node;
  size_t parent;
};
constexpr size_t kNoParent = static_cast<size_t>(-1);

// Where the model walk stands: the nodes met so far, the lambdas around the
// current node by the names they bind (innermost last), and the model each
// call of a builder chain configures. A `ToTable` call looks up its builder's
// lambda and its chain's answer here rather than climbing and descending
// again, so a file of deep lambdas or long chains is walked in linear time.
struct ModelScope {
  std::vector<Visited> seen;
  absl::flat_hash_map<std::string, std::vector<size_t>> binders;
  absl::flat_hash_map<const void*, std::optional<std::string>> chain_models;
};

// The model the lambda binding `v` nearest the current node configures: it
// must be the argument of an `Entity<T>(...)` call.
std::optional<std::string> model_of_builder(std::string_view v, const ModelScope& s, std::string_view src) {
  auto b = s.binders.find(std::string(v));
  if (b == s.binders.end() || b->second.empty()) return std::nullopt;
  size_t a = s.seen[b->second.back()].parent;
  if (a == kNoParent || s.seen[a].node.kind() != "argument") return std::nullopt;
  size_t l = s.seen[a].parent;
  if (l == kNoParent || s.seen[l].node.kind() != "argument_list") return std::nullopt;
  size_t c = s.seen[l].parent;
  if (c == kNoParent || s.seen[c].node.kind() != "invocation_expression") return std::nullopt;
  return entity_builder_model(s.seen[c].node, src);
}

// The model a `ToTable` member access configures, down its receiver chain.
// Every call passed on the way has the same answer (no lambda stands between
// the calls of one chain), so each is remembered.
std::optional<std::string> model_of_to_table(Node member, ModelScope& s, std::string_view src) {
  std::vector<const void*> passed;
  std::optional<std::string> model;
  for (Node m = member;;) {
    Node expr = m.field("expression");
    if (is(expr, "invocation_expression")) {
      if (auto known = s.chain_models.find(expr.raw().id); known != s.chain_models.end()) {
        model = known->second;
        break;
      }
      passed.push_back(expr.raw().id);
      if ((model = entity_builder_model(expr, src))) break;
      Node fn = expr.field("function");
      if (!is(fn, "member_access_expression")) break;
      m = fn;
      continue;
    }
    if (is(expr, "identifier")) model = model_of_builder(text_of(expr, src), s, src);
    break;
  }
  for (const void* id : passed) s.chain_models.try_emplace(id, model);
  return model;
}

void model_walk(Node body, ModelWalk& w, std::string_view src) {
  ModelScope s;
  s.seen.reserve(256);
  // A frame with `leave` set closes the scope of the lambda `seen[parent]`
  // once its subtree is done.
  struct Frame {
    Node node;
    size_t parent;
    bool leave;
  };
  std::vector<Frame> stack{{body, kNoParent, false}};
  while (!stack.empty()) {
    Frame fr = stack.back();
    stack.pop_back();
    if (fr.leave) {
      for (const std::string& name : lambda_param_names(s.seen[fr.parent].node, src)) s.binders[name].pop_back();
      continue;
    }
    size_t at = s.seen.size();
    s.seen.push_back({fr.node, fr.parent});
    Node n = fr.node;
    // The root is the method body, never a lambda: a builder is only looked
    // for below it.
    if (at != 0 && n.kind() == "lambda_expression") {
      for (std::string& name : lambda_param_names(n, src)) s.binders[std::move(name)].push_back(at);
      stack.push_back({n, at, true});
    }
    Kids kids = named_children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back({*it, at, false});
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
    if (auto model = model_of_to_table(fn, s, src)) w.tables.try_emplace(std::move(*model), trimmed);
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
                     k == "file_scoped_namespace_declaration" || is_preproc_block(k);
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

  // The entities in order: DbSet properties first, then the models only
  // OnModelCreating names; `listed` keeps the lookups constant for contexts
  // with thousands of sets.
  std::vector<std::pair<std::string, std::optional<std::string>>> entities;  // (T, DbSet property name)
  absl::flat_hash_set<std::string> listed;
  ModelWalk model;
  for (const Member& member : declaration_members(body, cls)) {
    Node m = member.node;
    if (m.kind() == "method_declaration" && text_of(m.field("name"), f.src) == "OnModelCreating") {
      if (Node mb = m.field("body"); !mb.is_null()) model_walk(mb, model, f.src);
    } else if (m.kind() == "property_declaration") {
      auto t = generic_first_arg(unwrap_property_type(m.field("type")), "DbSet", f.src);
      std::string_view prop = text_of(m.field("name"), f.src);
      if (!t || prop.empty()) continue;
      if (listed.insert(*t).second) entities.emplace_back(std::move(*t), std::string(prop));
    }
  }
  for (const std::string& t : model.configured)
    if (listed.insert(t).second) entities.emplace_back(t, std::nullopt);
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
