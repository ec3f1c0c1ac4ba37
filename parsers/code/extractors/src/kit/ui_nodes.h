#pragma once
// What the UI extractors share: the node list they fill, identifier
// reading, the `useX` hook shape and the sorted, once-only emission of named
// nodes under a file's module.
#include <initializer_list>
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

// The line without its leading white space.
std::string_view strip_leading_space(std::string_view line);
bool contains(std::string_view text, std::string_view needle);
// The name after the first of `prefixes` that starts the line.
std::optional<std::string_view> after_prefix(std::string_view line, std::initializer_list<std::string_view> prefixes);
bool starts_with_any(std::string_view line, std::initializer_list<std::string_view> prefixes);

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
