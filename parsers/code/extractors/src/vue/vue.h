#pragma once
// Vue building blocks named by their line shapes: the single-file component
// by its file name, `const X = defineComponent(` components and `useX`
// composables, as COMPONENT and COMPOSABLE nodes under the file's module.
#include <optional>
#include <string_view>

#include "parsers/code/extractors/src/kit/ui_nodes.h"

namespace tarv_code_extractors::vue {

using react::UiNodes;

UiNodes extract_vue_nodes(std::string_view text, std::string_view path, std::string_view module_qname,
                          tarv_core::NodeId module, tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::vue
