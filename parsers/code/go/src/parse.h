#pragma once
// Entry of the Go parser: one `.go` file to its FileParse.
#include <span>
#include <string_view>
#include <utility>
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

// The repository's module table, loaded from its go.mod files. `files` are
// the walked files as (repository-relative path, text); every file that is
// not a go.mod, and every go.mod without a module line, is passed over.
GoModules load_modules(std::span<const std::pair<std::string_view, std::string_view>> files);

// A single-file parse without module knowledge: every import is outside the
// repository.
GoParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                         tarv_core::RepoId repo);

}  // namespace tarv_parser_go
