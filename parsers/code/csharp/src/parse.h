#pragma once
// Entry of the C# parser: one `.cs` file to its FileParse.
#include <string_view>
#include <variant>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_csharp {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Pure: reads no file and keeps nothing between calls but the debug
// switches and the process-wide injection counters; safe on any thread.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

// `TARV_CSHARP_DEBUG` and `TARV_QNAME_DEBUG`, each read once per process.
bool csharp_debug();
bool qname_debug();

}  // namespace tarv_parser_csharp
