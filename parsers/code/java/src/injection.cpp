// Stereotypes, dependency injection and data entities.
#include <algorithm>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/naming/jvm.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace jvm = tarv_code_domain::jvm;
using tarv_code_domain::di_stats::DiShape;
using tarv_core::Confidence;

namespace {

bool has_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (has_annotation(text, n)) return true;
  return false;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_bean_type(Syn node, std::string_view src) {
  auto mods = modifiers_text(node, src);
  return mods && has_any(*mods, {"@Service", "@Component", "@RestController", "@Controller", "@Repository",
                                 "@Configuration", "@Named", "@Singleton"});
}

Lombok lombok_mode(Syn node, std::string_view src, bool is_bean) {
  bool all = false, required = false;
  for (const auto& [name, ann] : own_annotation_nodes(node, src)) {
    if (name != "AllArgsConstructor" && name != "RequiredArgsConstructor") continue;
    bool qualifies = is_bean;
    if (!qualifies) {
      Syn args = ann.field("arguments");
      std::string_view t = text(args, src);
      qualifies = args && t.find("onConstructor") != std::string_view::npos &&
                  has_any(t, {"@Autowired", "@Inject", "@Resource"});
    }
    if (!qualifies) continue;
    if (name == "AllArgsConstructor") all = true;
    else required = true;
  }
  return all ? Lombok::AllArgs : required ? Lombok::RequiredArgs : Lombok::None;
}

std::optional<std::string_view> injectable_type_name(Syn type, std::string_view src) {
  // Wrappers unwrap to their single type argument; the loop stands for the
  // rule applied to that argument.
  for (Syn t = type; t;) {
    std::string_view k = t.kind();
    if (k == "type_identifier") {
      std::string_view name = text(t, src);
      if (jvm::is_non_injectable_type(name)) return std::nullopt;
      return name;
    }
    if (k == "scoped_type_identifier") {
      std::string_view name = trim(last_piece(text(t, src), "."));
      if (name.empty() || jvm::is_non_injectable_type(name)) return std::nullopt;
      return name;
    }
    if (k != "generic_type" || t.named_child_count() == 0) return std::nullopt;
    std::string_view base = trim(last_piece(text(t.named_child(0), src), "."));
    static constexpr std::string_view wrappers[] = {"Lazy",     "Provider",      "Optional",
                                                    "Instance", "ObjectFactory", "ObjectProvider"};
    bool wrapper = false;
    for (auto w : wrappers) wrapper = wrapper || base == w;
    if (!wrapper) return std::nullopt;
    Syn args;
    for (Syn ch : named_children(t))
      if (ch.kind() == "type_arguments") {
        args = ch;
        break;
      }
    if (!args || args.named_child_count() != 1) return std::nullopt;
    t = args.named_child(0);
  }
  return std::nullopt;
}

void push_inject_ref(NodeId from, NodeId module, std::string_view type_name, DiShape shape, uint32_t line,
                     Acc& acc) {
  if (!acc.inject_seen.emplace(from, std::string(type_name)).second) return;
  tarv_code_domain::di_stats::add(shape);
  acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{
      from, module, tarv_code_domain::CallQualifier::Bare{std::string(type_name)}, ec::INJECTS, line});
}

void emit_params_as_injects(Syn params, const FileCtx& f, NodeId owner, DiShape shape, Acc& acc) {
  for (Syn p : named_children(params)) {
    if (p.kind() != "formal_parameter") continue;
    Syn type = p.field("type");
    if (!type) continue;
    if (auto t = injectable_type_name(type, f.src)) push_inject_ref(owner, f.module_id, *t, shape, row_of(type), acc);
  }
}

void field_injection(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  auto mods = modifiers_text(field, f.src);
  if (!mods || !has_any(*mods, {"@Autowired", "@Inject", "@Resource"})) return;
  Syn type = field.field("type");
  if (!type) return;
  if (auto t = injectable_type_name(type, f.src))
    push_inject_ref(ctx.owner_id, ctx.module_id, *t, DiShape::JavaField, row_of(type), acc);
}

void lombok_field_injection(Syn field, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  if (ctx.lombok == Lombok::None || has_modifier(field, "static")) return;
  bool final = has_modifier(field, "final");
  bool required = final;
  if (!required)
    for (const auto& [name, ann] : own_annotation_nodes(field, f.src))
      if (ascii_iequals(name, "nonnull")) required = true;
  for (Syn d : declarators(field)) {
    Syn name = d.field("name");
    if (!name || text(name, f.src).starts_with("$")) continue;
    bool has_init = static_cast<bool>(d.field("value"));
    bool taken = ctx.lombok == Lombok::AllArgs ? !(final && has_init) : (required && !has_init);
    if (!taken) continue;
    Syn type = field.field("type");
    if (type)
      if (auto t = injectable_type_name(type, f.src))
        push_inject_ref(ctx.owner_id, ctx.module_id, *t, DiShape::JavaLombok, row_of(type), acc);
    return;
  }
}

void constructor_injection(Syn ctor, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  const std::string mods = modifiers_text(ctor, f.src).value_or("");
  DiShape shape;
  if (has_annotation(mods, "@Inject")) shape = DiShape::JavaJsr330;
  else if (ctx.is_bean || has_any(mods, {"@Autowired", "@Resource"})) shape = DiShape::JavaCtor;
  else return;
  if (Syn params = ctor.field("parameters")) emit_params_as_injects(params, f, ctx.owner_id, shape, acc);
}

namespace {

std::optional<std::string_view> declared_table(Syn node, std::string_view src) {
  for (const auto& [name, ann] : own_annotation_nodes(node, src)) {
    std::optional<std::string_view> v;
    if (name == "Document") v = ann_path(ann, {"collection", "value"}, src);
    else if (name == "Table") v = ann_path(ann, {"name"}, src);
    else continue;
    if (!v) continue;
    std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// The names of the type parameters a declaration itself declares
// (`interface BaseRepo<T, ID>`): a repository base over T names no entity.
std::vector<std::string_view> own_type_parameters(Syn node, std::string_view src) {
  std::vector<std::string_view> out;
  Syn params = node.field("type_parameters");
  if (!params) return out;
  for (Syn p : named_children(params)) {
    if (p.kind() != "type_parameter") continue;
    for (Syn c : named_children(p))
      if (c.kind() == "type_identifier" || c.kind() == "identifier") {
        out.push_back(text(c, src));
        break;
      }
  }
  return out;
}

void repository_access(Syn node, NodeId type_id, const FileCtx& f, Acc& acc) {
  const std::vector<std::string_view> type_params = own_type_parameters(node, f.src);
  std::vector<Syn> stack;
  for (Syn ch : named_children(node)) {
    std::string_view k = ch.kind();
    if (k != "superclass" && k != "super_interfaces" && k != "extends_interfaces") continue;
    stack.push_back(ch);
    while (!stack.empty()) {
      Syn n = stack.back();
      stack.pop_back();
      if (n.kind() == "generic_type") {
        Syn base, args;
        for (Syn c : named_children(n)) {
          if (!base && (c.kind() == "type_identifier" || c.kind() == "scoped_type_identifier")) base = c;
          if (!args && c.kind() == "type_arguments") args = c;
        }
        auto flavor = base ? jvm::repository_flavor(trim(last_piece(text(base, f.src), ".:"))) : std::nullopt;
        if (flavor && args) {
          for (Syn a : named_children(args)) {
            std::string_view t = text(a, f.src);
            size_t lt = t.find('<');
            if (lt != std::string_view::npos) t = t.substr(0, lt);
            std::string_view entity = trim(last_piece(t, ".:"));
            if (entity.empty()) continue;
            if (std::find(type_params.begin(), type_params.end(), entity) != type_params.end()) break;
            acc.edges.push_back(tarv_core::Edge{
                type_id, NodeId::from_parts("code", f.repo, nk::DATA_ENTITY, jvm::data_entity_qname(*flavor, entity)),
                ec::ACCESSES_DATA, Confidence::Medium, {}});
            break;
          }
        }
      }
      // Depth-first in source order: children pushed last-first.
      {
        auto kids = named_children(n);
        for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
      }
    }
  }
}

}  // namespace

void data_entity_and_repository(Syn node, std::string_view name, NodeId type_id, const FileCtx& f, Acc& acc) {
  if (auto mods = modifiers_text(node, f.src)) {
    std::string_view flavor = has_annotation(*mods, "@Document") ? "nosql"
                              : has_annotation(*mods, "@Entity") ? "sql"
                                                                  : "";
    if (!flavor.empty()) {
      auto table = declared_table(node, f.src);
      ++acc.n.entities;
      std::string qname = jvm::data_entity_qname(flavor, name);
      NodeId id = NodeId::from_parts("code", f.repo, nk::DATA_ENTITY, qname);
      std::vector<tarv_core::Cell> cells;
      cells.push_back({tarv_code_domain::cell_type::CODE, tarv_core::CellPayload::text(name)});
      if (table) {
        cells.push_back(tarv_code_domain::data_entity::table_cell(*table, "jpa"));
        ++acc.n.table_cells;
      }
      acc.nodes.push_back(tarv_core::Node{id, f.repo, Confidence::Strong, std::move(cells)});
      acc.edges.push_back(tarv_core::Edge{type_id, id, ec::DEFINES, Confidence::Strong, {}});
      acc.nav.record(id, name, qname, nk::DATA_ENTITY, type_id);
    }
  }
  repository_access(node, type_id, f, acc);
}

}  // namespace tarv_parser_java
