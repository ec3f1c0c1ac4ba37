#include "parsers/code/extractors/src/kit/ui_nodes.h"

#include <algorithm>

#include "core/src/ascii.h"

namespace tarv_code_extractors::react {

std::string_view strip_leading_space(std::string_view line) {
  while (!line.empty() && tarv_core::ascii::is_space(line.front())) line.remove_prefix(1);
  return line;
}

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The name after the first of `prefixes` that starts the line.
std::optional<std::string_view> after_prefix(std::string_view line, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (line.starts_with(p)) return take_ident(line.substr(p.size()));
  return std::nullopt;
}

bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return line.starts_with(p); });
}

std::optional<std::string_view> take_ident(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (tarv_core::ascii::is_alnum(text[i]) || text[i] == '_' || text[i] == '$')) ++i;
  if (i == 0) return std::nullopt;
  return text.substr(0, i);
}

std::optional<std::string_view> use_candidate(std::string_view raw) {
  const std::string_view line = strip_leading_space(raw);
  std::optional<std::string_view> name;
  if (starts_with_any(line, {"export function ", "function "}))
    name = after_prefix(line, {"export function ", "function "});
  else if (starts_with_any(line, {"export const ", "const "}) && contains(raw, "=>"))
    name = after_prefix(line, {"export const ", "const "});
  if (!name || name->size() < 4 || !name->starts_with("use") || !tarv_core::ascii::is_upper((*name)[3]))
    return std::nullopt;
  return name;
}

void emit_named(UiNodes& out, std::vector<std::string_view> names, tarv_core::NodeKindId kind,
                std::string_view module_qname, tarv_core::NodeId module, tarv_core::RepoId repo) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string_view name : names) {
    const std::string qname = std::string(module_qname) + "::" + std::string(name);
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, kind, qname);
    out.nodes.push_back(tarv_core::Node{id, repo, tarv_core::Confidence::Medium, {}});
    out.nav.record(id, name, qname, kind, module);
  }
}

}  // namespace tarv_code_extractors::react
