#pragma once
// The TypeScript and JavaScript parser's entry: one file's text in, one parse
// record out. A .tsx or .jsx file is read with the TSX dialect of the grammar,
// whose node kinds are the plain grammar's and JSX; every other file (.ts,
// .js, the script text the Vue and Angular front ends hand over) with the
// plain grammar, where `<T>x` is a type assertion rather than an element.
// Syntax a grammar does not know becomes error nodes, which the walks skip.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "parsers/ts/src/languages.h"

namespace tarv_parser_typescript {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// The grammar a file is read with, from its path.
tarv_ts::Grammar grammar_for(std::string_view path);

ParseResult parse_file(std::string_view source, std::string_view path, std::string_view module_qname,
                       tarv_core::RepoId repo);

}  // namespace tarv_parser_typescript
