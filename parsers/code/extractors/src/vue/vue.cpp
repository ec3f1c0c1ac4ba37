#include "parsers/code/extractors/src/vue/vue.h"

#include <string>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"

namespace tarv_code_extractors::vue {

namespace {

namespace nk = tarv_code_domain::node_kind;

// The component a `.vue` path names: its file name without the extension.
std::optional<std::string> file_component(std::string_view path) {
  if (!path.ends_with(".vue")) return std::nullopt;
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  const size_t slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  if (name.size() <= 4 || !name.ends_with(".vue")) return std::nullopt;
  name.resize(name.size() - 4);
  return name;
}

}  // namespace

UiNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                          tarv_core::NodeId module, tarv_core::RepoId repo) {
  UiNodes out;
  const std::optional<std::string> file = file_component(path);
  if (file) react::emit_named(out, {*file}, nk::COMPONENT, module_qname, module, repo);
  const std::vector<std::string_view> lines = react::lines_of(text);
  std::vector<std::string_view> declared;
  for (std::string_view raw : lines) {
    std::string_view line = raw;
    while (!line.empty() && tarv_core::ascii::is_space(line.front())) line.remove_prefix(1);
    std::optional<std::string_view> name;
    if (line.starts_with("export const "))
      name = react::take_ident(line.substr(13));
    else if (line.starts_with("const "))
      name = react::take_ident(line.substr(6));
    if (name && raw.find("defineComponent(") != std::string_view::npos) declared.push_back(*name);
  }
  react::emit_named(out, std::move(declared), nk::COMPONENT, module_qname, module, repo);
  std::vector<std::string_view> composables;
  for (std::string_view raw : lines)
    if (auto name = react::use_candidate(raw)) composables.push_back(*name);
  react::emit_named(out, std::move(composables), nk::COMPOSABLE, module_qname, module, repo);
  return out;
}

}  // namespace tarv_code_extractors::vue
