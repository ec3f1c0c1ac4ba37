// The resolvers a source file declares: the code-first scan and the schema
// literals, merged so that each name gives one node at its lowest line.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/src/diag.h"
#include "parsers/code/extractors/src/graphql/code_first.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/sdl.h"

namespace tarv_code_extractors::graphql {

std::vector<std::string> resolver_debug_lines(const DecoratorScan& code_first, const EmbeddedSdl& sdl,
                                              std::string_view language) {
  std::vector<std::string> out;
  if (code_first.needles != 0)
    out.push_back(fmt::format("[graphql-decorators] lang={} import={} roots={} fields={} rejected lang={} import={} "
                              "position={}",
                              language, import_word(code_first.framework), fmt::join(code_first.roots, ","),
                              code_first.fields, code_first.rejected_lang, code_first.rejected_import,
                              code_first.rejected_position));
  if (sdl.literals == 0 && sdl.unmarked_roots == 0) return out;
  std::vector<std::string_view> roots;
  uint64_t fields = 0;
  for (const SdlHit& h : sdl.hits) {
    if (!h.is_root)
      ++fields;
    else if (std::find(roots.begin(), roots.end(), h.name) == roots.end())
      roots.push_back(h.name);
  }
  out.push_back(fmt::format("[graphql-sdl-code] literals={} roots={} fields={} unmarked_roots={}", sdl.literals,
                            fmt::join(roots, ","), fields, sdl.unmarked_roots));
  return out;
}

bool graphql_debug() {
  static const bool on = tarv_core::diag::debug_switch("GRAPHQL", tarv_core::diag::SwitchRule::NotZero);
  return on;
}

GraphqlNodes extract_graphql_resolver_nodes(std::string_view text, std::string_view language,
                                            tarv_core::NodeId module_id, tarv_core::RepoId repo) {
  DecoratorScan code_first = decorator_scan(text, language);
  EmbeddedSdl sdl = embedded_sdl(text);
  if (graphql_debug())
    for (const std::string& line : resolver_debug_lines(code_first, sdl, language)) tarv_core::diag::line(line);
  std::vector<NameLine> merged = std::move(code_first.hits);
  for (SdlHit& h : sdl.hits) merged.emplace_back(std::move(h.name), h.line);
  std::stable_sort(merged.begin(), merged.end(), [](const NameLine& a, const NameLine& b) { return a.second < b.second; });
  return resolver_nodes(merged, module_id, repo);
}

}  // namespace tarv_code_extractors::graphql
