#pragma once
// Entry of the PHP parser: one `.php` file to its FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_php {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls but the debug
// switches; safe on any thread.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

// `TARV_QNAME_DEBUG` and `TARV_PHP_DEBUG`, each read once per process.
bool qname_debug();
bool bind_debug_enabled();

}  // namespace tarv_parser_php
