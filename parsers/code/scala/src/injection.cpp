// Dependency injection: the types a class, object, trait or function receives
// through an injected constructor, a context parameter list or macwire.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/di_stats.h"
#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"
#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;

namespace {

// Values, collections and runtime plumbing: never a dependency.
constexpr std::array<std::string_view, 30> kNeverInjected = {
    "Int",    "Long",    "Short",      "Byte",  "Double",     "Float",         "Boolean",  "Char",
    "String", "Unit",    "Any",        "AnyRef", "AnyVal",    "Nothing",       "BigInt",   "BigDecimal",
    "Option", "Seq",     "List",       "Map",   "Set",        "Vector",        "Array",    "Either",
    "Try",    "Future",  "ExecutionContext", "ClassTag", "TypeTag", "Ordering",
};

// Class names that mark a class as a wired service.
constexpr std::array<std::string_view, 9> kServiceSuffixes = {
    "Service", "Controller", "Repository", "Handler", "Manager", "Module", "Component", "Dao", "Client",
};

bool has_child_kind(Syn node, std::string_view kind) {
  for (Syn c : tarv_ts::all_children(node))
    if (c.kind() == kind) return true;
  return false;
}

TSFieldId field(std::string_view name) { return tarv_ts::field_id(tarv_ts::Grammar::Scala, name); }

std::string_view after_last_dot(std::string_view s) {
  size_t dot = s.rfind('.');
  return dot == std::string_view::npos ? s : s.substr(dot + 1);
}

}  // namespace

std::optional<std::string> scala_injectable_type_name(Syn type, std::string_view source) {
  // A generic wrapper names its outer type (Provider[Foo] is Provider);
  // the loop only unwraps nested generic types.
  while (!type.is_null() && type.kind() == "generic_type") type = type.field("type");
  if (type.is_null()) return std::nullopt;
  std::string_view name;
  std::string_view k = type.kind();
  if (k == "stable_type_identifier") {
    name = after_last_dot(tarv_ts::text_of(type, source));
  } else if (k == "type_identifier") {
    name = tarv_ts::text_of(type, source);
  } else {
    return std::nullopt;
  }
  name = uc::trim(name);
  if (name.empty() || std::find(kNeverInjected.begin(), kNeverInjected.end(), name) != kNeverInjected.end())
    return std::nullopt;
  return std::string(name);
}

void push_inject(Syn type, const ExcludedNames& excluded, NodeId from, const FileCtx& f, ScalaParseState& st) {
  std::optional<std::string> name = scala_injectable_type_name(type, f.src);
  if (!name) return;
  if (excluded.contains(*name)) return;
  if (!st.injected.emplace(from, *name).second) return;
  st.unresolved.push_back(tarv_code_domain::UnresolvedRef{
      from, f.module_id, tarv_code_domain::CallQualifier::Bare{std::move(*name)}, ec::INJECTS, tarv_ts::row_of(type)});
  tarv_code_domain::di_stats::add(tarv_code_domain::di_stats::DiShape::ScalaCtor);
}

void emit_param_list(Syn list, const ExcludedNames& excluded, NodeId from, const FileCtx& f, ScalaParseState& st) {
  for (Syn p : tarv_ts::named_children(list)) {
    std::string_view k = p.kind();
    if (k != "parameter" && k != "class_parameter") continue;
    if (Syn t = p.field("type"); !t.is_null()) push_inject(t, excluded, from, f, st);
  }
}

bool is_context_param_list(Syn list) {
  for (Syn c : tarv_ts::all_children(list))
    if (c.kind() == "using" || c.kind() == "implicit") return true;
  return false;
}

void emit_constructor_injects(Syn type_node, std::string_view name, NodeId type_id, const FileCtx& f,
                              ScalaParseState& st) {
  static const TSFieldId kArguments = field("arguments");
  static const TSFieldId kClassParameters = field("class_parameters");
  std::vector<std::string> params = type_param_names(type_node.field("type_parameters"), f.src);
  ExcludedNames excluded(params.begin(), params.end());
  bool case_class = has_child_kind(type_node, "case");
  bool inject_seen = false;
  for (Syn c : tarv_ts::all_children(type_node)) {
    if (c.kind() != "annotation") continue;
    if (after_last_dot(tarv_ts::text_of(c.field("name"), f.src)) != "Inject") continue;
    inject_seen = true;
    // `@Inject()(a: A, b: B)` reads as annotation arguments holding ascriptions.
    for (Syn args : tarv_ts::field_children(c, kArguments))
      for (Syn a : tarv_ts::named_children(args))
        if (a.kind() == "ascription_expression" && a.named_child_count() > 0)
          push_inject(a.named_child(a.named_child_count() - 1), excluded, type_id, f, st);
  }
  bool service = !case_class && std::any_of(kServiceSuffixes.begin(), kServiceSuffixes.end(),
                                            [&](std::string_view s) { return name.ends_with(s); });
  bool injected = inject_seen || service;
  for (Syn list : tarv_ts::field_children(type_node, kClassParameters))
    if (injected || is_context_param_list(list)) emit_param_list(list, excluded, type_id, f, st);
}

void emit_context_param_injects(Syn def, NodeId from, const FileCtx& f, ScalaParseState& st) {
  static const TSFieldId kParameters = field("parameters");
  tarv_ts::Kids lists = tarv_ts::field_children(def, kParameters);
  ExcludedNames excluded;
  for (Syn l : lists)
    if (l.kind() == "type_parameters")
      for (std::string& n : type_param_names(l, f.src)) excluded.insert(std::move(n));
  for (Syn l : lists)
    if (l.kind() == "parameters" && is_context_param_list(l)) emit_param_list(l, excluded, from, f, st);
}

void wire_check(Syn definition, NodeId type_id, const FileCtx& f, ScalaParseState& st) {
  Syn value = definition.field("value");
  if (value.is_null() || value.kind() != "generic_function") return;
  if (tarv_ts::text_of(value.field("function"), f.src) != "wire") return;
  Syn args = value.field("type_arguments");
  if (args.is_null() || args.named_child_count() == 0) return;
  push_inject(args.named_child(0), {}, type_id, f, st);
}

}  // namespace tarv_parser_scala
