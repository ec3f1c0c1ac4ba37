#pragma once
// Angular classes by their framework role: `@Component`, `@Injectable`,
// `@Directive` and `@Pipe` classes, and undecorated `...Guard` classes,
// become COMPONENT, SERVICE, DIRECTIVE, PIPE and GUARD nodes under the
// file's module. Raw text: the decorator's argument list is skipped by
// bracket counting and the class header read from the lines after it.
#include <optional>
#include <string_view>

#include "parsers/code/extractors/src/kit/ui_nodes.h"

namespace tarv_code_extractors::angular {

using react::UiNodes;

UiNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                              tarv_core::RepoId repo);

// The class a header line declares (`export default abstract class X`).
std::optional<std::string_view> extract_class_name(std::string_view line);

}  // namespace tarv_code_extractors::angular
