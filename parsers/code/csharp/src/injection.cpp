// Injection sites: constructor, primary-constructor and `[FromServices]`
// parameters become INJECTS references to the injected type's name, bound
// by the repository graph build.
#include <array>

#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"
#include "parsers/code/csharp/src/steps.h"

namespace tarv_parser_csharp {
namespace {

namespace uc = tarv_core::unicode;

// Value types and primitives no container hands out.
constexpr std::array<std::string_view, 31> kExcluded{
    "int",    "uint",   "long",   "byte",   "bool",    "char",    "void",    "Char",     "Byte",    "Guid",   "ulong",
    "short",  "sbyte",  "float",  "Int32",  "Int64",   "ushort",  "double",  "string",   "object",  "UInt32", "UInt64",
    "String", "Double", "Single", "Object", "decimal", "Boolean", "Decimal", "DateTime", "TimeSpan"};

constexpr std::array<std::string_view, 9> kCandidateSuffixes{"Controller", "Service", "Repository",
                                                             "Handler",    "Manager", "Provider",
                                                             "Factory",    "Middleware", "Worker"};

constexpr std::array<std::string_view, 4> kCandidateMarkers{"[ApiController]", "[Controller]", "[Service",
                                                            "[Injectable"};

}  // namespace

bool is_di_candidate(std::string_view type_name, std::string_view header) {
  for (std::string_view s : kCandidateSuffixes)
    if (type_name.ends_with(s)) return true;
  for (std::string_view m : kCandidateMarkers)
    if (header.find(m) != std::string_view::npos) return true;
  return false;
}

std::optional<std::string> injectable_type_name(Node type, std::string_view src) {
  if (type.is_null() || type.kind() == "predefined_type") return std::nullopt;
  std::string_view t = text_of(type, src);
  t = uc::trim(t.substr(0, t.find('<')));
  if (size_t dot = t.rfind('.'); dot != std::string_view::npos) t = t.substr(dot + 1);
  t = uc::trim(t);
  while (t.ends_with('?')) t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  for (std::string_view x : kExcluded)
    if (t == x) return std::nullopt;
  return std::string(t);
}

void emit_param_injects(Node params, NodeId owner, tarv_code_domain::di_stats::DiShape shape, bool marker_filter,
                        FileCtx& f) {
  for (Node p : named_children(params)) {
    if (p.kind() != "parameter") continue;
    if (marker_filter) {
      bool marked = false;
      for (const auto& a : own_attribute_nodes(p, f.src))
        marked = marked || a.name == "FromServices" || a.name == "FromKeyedServices";
      if (!marked) continue;
    }
    Node type = p.field("type");
    if (type.is_null()) continue;
    auto name = injectable_type_name(type, f.src);
    if (!name) continue;
    f.acc.unresolved.push_back(tarv_code_domain::UnresolvedRef{owner, f.module_id,
                                                               CallQualifier{CallQualifier::Bare{std::move(*name)}},
                                                               tarv_code_domain::edge_category::INJECTS, type.start_row()});
    tarv_code_domain::di_stats::COUNTS[static_cast<size_t>(shape)].fetch_add(1, std::memory_order_seq_cst);
  }
}

}  // namespace tarv_parser_csharp
