#pragma once
// The TypeScript and JavaScript parser's entry: one file's text in, one parse
// record out. The plain TypeScript grammar (not the TSX dialect) serves .ts,
// .js, .jsx and .tsx files and the script text the Vue, Angular and React
// front ends hand over; syntax it does not know becomes error nodes, which
// the walks skip.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_typescript {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view module_qname,
                       tarv_core::RepoId repo);

}  // namespace tarv_parser_typescript
