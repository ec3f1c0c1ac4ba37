#pragma once
// React building blocks named by their line shapes: capitalised functions
// and arrow functions of files with JSX become COMPONENT nodes, `useX`
// functions HOOK nodes, under the file's module. No syntax tree: prefix
// tests on each line's start.
#include <string_view>

#include "core/src/node_id.h"
#include "parsers/code/extractors/src/kit/ui_nodes.h"

namespace tarv_code_extractors::react {

UiNodes extract_react_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                            tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::react
