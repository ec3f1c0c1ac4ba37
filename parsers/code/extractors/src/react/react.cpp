#include "parsers/code/extractors/src/react/react.h"

#include <algorithm>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"

namespace tarv_code_extractors::react {

namespace {

namespace nk = tarv_code_domain::node_kind;

// Function declarations that may be components; server components are
// declared `async`.
const std::initializer_list<std::string_view> kFunctionPrefixes{
    "export default function ",       "export function ",       "function ",
    "export default async function ", "export async function ", "async function "};

bool capitalised(std::optional<std::string_view> name) {
  return name && tarv_core::ascii::is_upper(name->front());
}

}  // namespace

UiNodes extract_react_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                            tarv_core::RepoId repo) {
  UiNodes out;
  const std::vector<std::string_view> lines = lines_of(text);
  if (contains(text, "</") || contains(text, "/>")) {
    std::vector<std::string_view> components;
    for (std::string_view raw : lines) {
      const std::string_view line = strip_leading_space(raw);
      std::optional<std::string_view> name;
      if (starts_with_any(line, kFunctionPrefixes)) {
        name = after_prefix(line, kFunctionPrefixes);
      } else if (starts_with_any(line, {"export const ", "const "})) {
        name = after_prefix(line, {"export const ", "const "});
        if (!(contains(raw, "=>") || contains(raw, "React.FC") || contains(raw, ": FC"))) name.reset();
      }
      if (capitalised(name)) components.push_back(*name);
    }
    emit_named(out, std::move(components), nk::COMPONENT, module_qname, module, repo);
  }
  std::vector<std::string_view> hooks;
  for (std::string_view raw : lines)
    if (auto name = use_candidate(raw)) hooks.push_back(*name);
  emit_named(out, std::move(hooks), nk::HOOK, module_qname, module, repo);
  return out;
}

}  // namespace tarv_code_extractors::react
