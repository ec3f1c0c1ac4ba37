#pragma once
// React files (.tsx, .jsx) are parsed as they stand by the TypeScript parser,
// which reads them with the TSX dialect of its grammar.
#include "parsers/code/typescript/src/parse.h"

namespace tarv_parser_react {

tarv_parser_typescript::ParseResult parse_file(std::string_view source, std::string_view path,
                                               std::string_view module_qname, tarv_core::RepoId repo);

}  // namespace tarv_parser_react
