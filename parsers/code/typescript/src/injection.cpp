// Dependency injection in classes: constructor parameters of decorated
// classes, and fields initialised through inject(...), which are only
// candidates until the file's imports confirm them.
#include <string>

#include "code-domain/src/di_stats.h"
#include "code-domain/src/edge_category.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/code/typescript/src/readers.h"
#include "parsers/code/typescript/src/shared_helpers.h"

namespace tarv_parser_typescript {

namespace edge_category = tarv_code_domain::edge_category;
namespace di_stats = tarv_code_domain::di_stats;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::ImportTarget;
using tarv_code_domain::UnresolvedRef;

absl::flat_hash_set<std::string> inject_import_bindings(const std::vector<tarv_code_domain::ImportStmt>& imports) {
  absl::flat_hash_set<std::string> out;
  for (const auto& imp : imports) {
    const auto* sym = std::get_if<ImportTarget::Symbol>(&imp.target.v);
    if (sym && sym->name == "inject") out.insert(sym->alias ? *sym->alias : std::string("inject"));
  }
  return out;
}

void inject_candidate_step(Node field, Node call, bool has_class_type, const ClassCtx& ctx, Acc& acc) {
  std::string_view src = ctx.source;
  Node f = call.field("function"), args = call.field("arguments");
  if (f.is_null() || f.kind() != "identifier" || args.is_null()) return;
  Node a = first_named_non_comment(args);
  if (a.is_null() || (a.kind() != "identifier" && a.kind() != "member_expression")) return;
  auto token = heritage_type_name(a, src);
  if (!token || *token == "undefined") return;
  std::optional<std::pair<std::string, std::string>> field_type;
  Node name = field.field("name");
  if (!has_class_type && !name.is_null()) {
    std::string field_name(text_of(name, src));
    if (Node targs = call.field("type_arguments"); !targs.is_null()) {
      if (targs.named_child_count() > 0) {
        if (auto t = class_type_name(named_children(targs).front(), src))
          field_type.emplace(std::move(field_name), std::string(*t));
      }
    } else {
      field_type.emplace(std::move(field_name), std::string(*token));
    }
  }
  acc.inject_fn_candidates.push_back(InjectFnCandidate{std::string(text_of(f, src)), std::string(*token),
                                                       std::move(field_type), ctx.class_id, ctx.module_id,
                                                       row_of(call)});
}

namespace {

bool one_of(std::string_view s, std::initializer_list<std::string_view> list) {
  for (std::string_view x : list)
    if (x == s) return true;
  return false;
}

bool is_parameter(Node p) { return p.kind() == "required_parameter" || p.kind() == "optional_parameter"; }

}  // namespace

void constructor_injection(Node body, const ClassCtx& ctx, Acc& acc) {
  std::string_view src = ctx.source;
  auto ctor = find_constructor(body, src);
  if (!ctor) return;
  Node params = ctor->field("parameters");
  if (params.is_null()) return;
  tarv_ts::Kids plist = named_children(params);

  bool nest = false, plain = false;
  for (Node d : ctx.decorators) {
    auto n = decorator_name(d, src);
    if (!n) continue;
    nest = nest || one_of(*n, {"Resolver", "WebSocketGateway", "Controller"});
    plain = plain || one_of(*n, {"Pipe", "Injectable", "Component", "Directive"});
  }
  di_stats::DiShape shape = di_stats::DiShape::TsCtor;
  if (nest) {
    shape = di_stats::DiShape::TsNestCtor;
  } else if (!plain) {
    bool by_parameter = false;
    for (Node p : plist) {
      tarv_ts::Cursor c(p);
      if (!c.goto_first_child()) continue;
      do {
        if (c.field_name() != "decorator") continue;
        auto n = decorator_name(c.node(), src);
        if (n && one_of(*n, {"Self", "Host", "Optional", "SkipSelf", "Inject"})) by_parameter = true;
      } while (!by_parameter && c.goto_next_sibling());
      if (by_parameter) break;
    }
    if (!by_parameter) return;
  }

  for (Node p : plist) {
    if (!is_parameter(p)) continue;
    Node type = p.field("type");
    if (type.is_null() || type.named_child_count() == 0) continue;
    Node t = named_children(type).front();
    if (t.kind() == "predefined_type") continue;
    // A union such as `Foo | null` is named by the class it stands for, as
    // its field type is: the union's whole text would never bind.
    std::optional<std::string_view> name;
    if (t.kind() == "union_type") name = class_type_name(t, src);
    if (!name) name = heritage_type_name(t, src);
    if (!name) continue;
    acc.unresolved.push_back(UnresolvedRef{ctx.class_id, ctx.module_id,
                                           CallQualifier{CallQualifier::Bare{std::string(*name)}},
                                           edge_category::INJECTS, row_of(p)});
    di_stats::add(shape);
  }
}

void constructor_field_types(Node body, const ClassCtx& ctx, Acc& acc) {
  std::string_view src = ctx.source;
  auto ctor = find_constructor(body, src);
  if (!ctor) return;
  Node params = ctor->field("parameters");
  if (params.is_null()) return;
  for (Node p : named_children(params)) {
    if (!is_parameter(p)) continue;
    Node pattern = p.field("pattern"), type = p.field("type");
    if (pattern.is_null() || pattern.kind() != "identifier" || type.is_null()) continue;
    if (auto t = annotated_class_type(type, src)) acc.nav.record_field_type(ctx.class_id, text_of(pattern, src), *t);
  }
}

}  // namespace tarv_parser_typescript
