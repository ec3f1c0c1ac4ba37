#pragma once
// React building blocks named by their line shapes: capitalised functions
// and arrow functions of files with JSX become COMPONENT nodes, `useX`
// functions HOOK nodes, under the file's module. No syntax tree: prefix
// tests on each line's start.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "core/src/split.h"

namespace tarv_code_extractors::react {

// UI nodes of one file and their entries, parented to the module.
struct UiNodes {
  std::vector<tarv_core::Node> nodes;
  tarv_code_domain::CodeNav nav;
};

UiNodes extract_react_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                            tarv_core::RepoId repo);

// The leading run of ASCII letters, digits, `_` and `$`.
std::optional<std::string_view> take_ident(std::string_view text);

using tarv_core::text::lines_of;

// A `useX` function or arrow declared on `line`: `export function `,
// `function `, or an `export const ` / `const ` line with `=>`.
std::optional<std::string_view> use_candidate(std::string_view line);

// Appends one node per name (sorted, once) of `kind`, qnamed under the
// module and recorded with the module as parent.
void emit_named(UiNodes& out, std::vector<std::string_view> names, tarv_core::NodeKindId kind,
                std::string_view module_qname, tarv_core::NodeId module, tarv_core::RepoId repo);

}  // namespace tarv_code_extractors::react
