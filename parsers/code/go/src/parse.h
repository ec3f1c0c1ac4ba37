#pragma once
// Entry of the Go parser: one `.go` file to its FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"
#include "parsers/code/go/src/go_modules.h"

namespace tarv_parser_go {

using GoParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls; safe on any thread.
// `modules` is the repository's module table (read-only).
GoParseResult parse_file_with_modules(std::string_view source, std::string_view path, std::string_view file_qname,
                                      const GoModules& modules, tarv_core::RepoId repo);

// A single-file parse without module knowledge: every import is outside the
// repository.
GoParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                         tarv_core::RepoId repo);

}  // namespace tarv_parser_go
