// Eloquent data access: model classes recognised before the walk, their
// entities, and the static query calls that name a model or a table.
#include <array>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
namespace ascii = tarv_core::ascii;

constexpr std::array<std::string_view, 4> kModelBases{
    "Illuminate\\Database\\Eloquent\\Model", "Illuminate\\Foundation\\Auth\\User",
    "Illuminate\\Database\\Eloquent\\Relations\\Pivot", "Illuminate\\Database\\Eloquent\\Relations\\MorphPivot"};

constexpr std::array<std::string_view, 49> kQueryWords{
    "where",         "whereIn",     "whereNotIn",     "whereNull",     "whereNotNull",   "whereBetween", "whereHas",
    "whereKey",      "orWhere",     "firstWhere",     "find",          "findOrFail",     "findMany",     "findOrNew",
    "first",         "firstOrFail", "firstOrCreate",  "firstOrNew",    "updateOrCreate", "all",          "get",
    "create",        "forceCreate", "insert",         "upsert",        "destroy",        "query",        "with",
    "withCount",     "withTrashed", "onlyTrashed",    "has",           "doesntHave",     "select",       "orderBy",
    "latest",        "oldest",      "paginate",       "simplePaginate", "cursorPaginate", "count",        "exists",
    "pluck",         "chunk",       "cursor",         "sum",           "max",            "min",          "avg"};

constexpr std::array<std::string_view, 15> kFacades{"Route", "DB",   "Cache", "Log",   "Auth",    "Config",  "Storage",
                                                    "Http",  "Mail", "Queue", "Event", "Gate",    "Session", "Schema",
                                                    "Validator"};

constexpr std::array<std::string_view, 3> kDbFacades{"DB", "Illuminate\\Support\\Facades\\DB",
                                                     "Illuminate\\Database\\Capsule\\Manager"};

template <size_t N>
bool in_ci(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words)
    if (ascii::iequals(x, w)) return true;
  return false;
}

std::string_view last_segment(std::string_view s) {
  size_t bs = s.rfind('\\');
  return bs == std::string_view::npos ? s : s.substr(bs + 1);
}

struct Entity {
  std::string qname;
  NodeId id;
};

Entity eloquent_entity(std::string_view name, FileCtx& f) {
  std::string q = "data_entity:sql:" + std::string(name);
  NodeId id = f.id(nk::DATA_ENTITY, q);
  return {std::move(q), id};
}

std::optional<std::string> db_table_target(Node call, std::string_view receiver, const PhpScope& scope,
                                           std::string_view src) {
  if (!in_ci(kDbFacades, scope.resolve(receiver))) return std::nullopt;
  Node arg = arg_expr(nth_arg(call.field(fields().arguments), 0));
  if (arg.is_null()) return std::nullopt;
  auto lit = php_literal_string(arg, src);
  if (!lit) return std::nullopt;
  std::string_view t = uc::trim(*lit);
  if (t.empty()) return std::nullopt;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (t.front() != '_' && !letter(t.front())) return std::nullopt;
  for (char c : t)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_') return std::nullopt;
  return std::string(t);
}

}  // namespace

void recognise_models(const std::vector<std::pair<Node, size_t>>& candidates, FileCtx& f) {
  for (const auto& [decl, scope_index] : candidates) {
    if (scope_index >= f.st.scopes.size()) continue;
    PhpScope& scope = f.st.scopes[scope_index];
    if (!first_named_of(decl, "abstract_modifier").is_null()) continue;
    Node base = first_named_of(decl, "base_clause");
    if (base.is_null()) continue;
    bool model = false;
    for (Node c : named_children(base)) {
      std::string_view t = uc::trim(text(c, f.src));
      if (ascii::iequals(last_segment(t), "Model") || in_ci(kModelBases, scope.resolve(t))) {
        model = true;
        break;
      }
    }
    if (!model) continue;
    f.st.model_classes.insert(decl.start_byte());
    if (Node name = decl.field(fields().name); !name.is_null()) scope.models.insert(ascii::lower(text(name, f.src)));
  }
}

void emit_model_entity(Node decl, NodeId class_id, FileCtx& f) {
  const Fields& fl = fields();
  std::string_view name = text(decl.field(fl.name), f.src);
  Entity e = eloquent_entity(name, f);
  std::optional<std::string> table;
  if (Node body = decl.field(fl.body); !body.is_null()) {
    bool decided = false;
    for (Node p : named_children(body)) {
      if (p.kind() != "property_declaration" || !first_named_of(p, "static_modifier").is_null()) continue;
      for (Node el : named_children(p)) {
        if (el.kind() != "property_element" || text(el.field(fl.name), f.src) != "$table") continue;
        decided = true;
        if (Node v = el.field(fl.default_value); !v.is_null())
          if (auto lit = php_literal_string(v, f.src)) {
            std::string_view t = uc::trim(*lit);
            if (!t.empty()) table = std::string(t);
          }
        break;
      }
      if (decided) break;
    }
  }
  ++f.st.models;
  std::optional<tarv_core::Cell> cell;
  if (table) {
    cell = tarv_code_domain::data_entity::table_cell(*table, "eloquent");
    ++f.st.table_cells;
  }
  if (f.st.entity_ids.insert(e.id).second) {
    f.st.entity_at.emplace(e.id, f.st.nodes.size());
    std::vector<tarv_core::Cell> cells;
    if (cell) cells.push_back(std::move(*cell));
    f.st.nodes.push_back(tarv_core::Node{e.id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
  } else if (cell) {
    f.st.nodes[f.st.entity_at.at(e.id)].cells.push_back(std::move(*cell));
  }
  f.st.nav.record(e.id, name, e.qname, nk::DATA_ENTITY, class_id);
  f.st.edges.push_back(tarv_core::Edge{class_id, e.id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
}

std::optional<std::string> eloquent_model_target(std::string_view receiver, const PhpScope& scope) {
  std::string resolved = scope.resolve(receiver);
  if (resolved.empty() || resolved.back() == '\\') return std::nullopt;
  size_t bs = resolved.rfind('\\');
  std::string short_name = bs == std::string::npos ? resolved : resolved.substr(bs + 1);
  std::string ns_part = "\\" + (bs == std::string::npos ? std::string() : resolved.substr(0, bs)) + "\\";
  bool explicit_ref = scope.is_explicit(receiver);
  if (ns_part.find("\\Models\\") != std::string::npos) {
    if (!in_ci(kFacades, short_name) || explicit_ref) return short_name;
  }
  if (explicit_ref) return std::nullopt;
  if (scope.models.contains(ascii::lower(receiver))) return std::string(receiver);
  return std::nullopt;
}

void query_site(Node call, NodeId caller, FileCtx& f) {
  const Fields& fl = fields();
  Node scope_node = call.field(fl.scope), name_node = call.field(fl.name);
  if (!(is(scope_node, "name") || is(scope_node, "relative_name") || is(scope_node, "qualified_name"))) return;
  if (!is(name_node, "name")) return;
  std::string_view receiver = uc::trim(text(scope_node, f.src));
  std::string_view method = text(name_node, f.src);
  const PhpScope& scope = f.scope_at(call.start_byte());
  std::optional<std::string> target;
  if (ascii::iequals(method, "table"))
    target = db_table_target(call, receiver, scope, f.src);
  else if (in_ci(kQueryWords, method))
    target = eloquent_model_target(receiver, scope);
  else
    return;
  if (!target) return;
  Entity e = eloquent_entity(*target, f);
  ++f.st.queries;
  if (f.st.entity_ids.insert(e.id).second) {
    f.st.entity_at.emplace(e.id, f.st.nodes.size());
    f.st.nodes.push_back(tarv_core::Node{e.id, f.repo, tarv_core::Confidence::Medium, {}});
    f.st.nav.record(e.id, *target, e.qname, nk::DATA_ENTITY, caller);
  }
  if (f.st.access_pairs.insert({caller, e.id}).second)
    f.st.edges.push_back(tarv_core::Edge{caller, e.id, ec::ACCESSES_DATA, tarv_core::Confidence::Medium, {}});
}

std::optional<std::string> php_literal_string(Node n, std::string_view src) {
  if (is(n, "string")) return php_string_inner(n, src);
  if (is(n, "encapsed_string")) {
    for (Node c : named_children(n))
      if (c.kind() != "string_content" && c.kind() != "escape_sequence") return std::nullopt;
    return php_encapsed_template(n, src);
  }
  return std::nullopt;
}

std::string php_string_inner(Node n, std::string_view src) {
  std::string out;
  for (Node c : named_children(n)) out += text(c, src);
  if (!out.empty()) return out;
  std::string_view t = text(n, src);
  while (!t.empty() && t.front() == '\'') t.remove_prefix(1);
  while (!t.empty() && t.back() == '\'') t.remove_suffix(1);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  return std::string(t);
}

std::string php_encapsed_template(Node n, std::string_view src) {
  std::string out;
  for (Node c : named_children(n)) {
    if (c.kind() == "string_content" || c.kind() == "escape_sequence")
      out += text(c, src);
    else
      out += kPlaceholder;
  }
  return out;
}

}  // namespace tarv_parser_php
