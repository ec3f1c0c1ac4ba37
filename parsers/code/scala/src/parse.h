#pragma once
// Entry of the Scala parser: one `.scala` file to its FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_scala {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls; safe on any thread.
// `file_qname` names the file's MODULE node; top-level types are named under
// the file qname without its last segment (the directory), whatever the
// file's `package` clause says. `path` only appears in cells and diagnostics.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

}  // namespace tarv_parser_scala
