#pragma once
// Entry of the Clojure parser: one `.clj`, `.cljs` or `.cljc` file to its
// FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_clojure {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls; safe on any thread.
// Definitions are named under `file_qname`; the file's own ns form plays no
// part in naming. `path` only appears in cells and diagnostics.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

}  // namespace tarv_parser_clojure
