#pragma once
// Vue single-file components: the first script block goes to the TypeScript
// parser; the template, the styles and any further script block are not read.
#include <string_view>

#include "parsers/code/typescript/src/parse.h"

namespace tarv_parser_vue {

// Where the script text lies in the component: the bytes between the '>' of
// the first "<script" tag and the next "</script>", or the whole source when
// either is missing.
struct ScriptBlock {
  size_t begin = 0;
  size_t end = 0;
};
ScriptBlock script_block(std::string_view source);

tarv_parser_typescript::ParseResult parse_file(std::string_view source, std::string_view path,
                                               std::string_view module_qname, tarv_core::RepoId repo);

}  // namespace tarv_parser_vue
