#pragma once
// Entry of the Dart parser: one `.dart` file to its FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_dart {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls but the debug switch;
// safe on any thread.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

// The Dart debug switch (`TARV_DART_DEBUG`), read once per process.
bool dart_debug_enabled();

}  // namespace tarv_parser_dart
