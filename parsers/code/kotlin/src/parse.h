#pragma once
// Entry of the Kotlin parser: one `.kt` file to its FileParse, and the
// per-repository summary the engine prints once all Kotlin files of a
// repository are parsed.
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/node_id.h"

namespace tarv_parser_kotlin {

using ParseResult = std::variant<tarv_code_domain::FileParse, tarv_code_domain::ParseError>;

// Safe on any thread. Keeps nothing between calls except the process-wide
// summary counters that `trace` prints and clears.
ParseResult parse_file(std::string_view source, std::string_view path, std::string_view file_qname,
                       tarv_core::RepoId repo);

// `parse_file`, also appending to `losses` one text per declaration the
// grammar could not read while the rest of the file was kept: "line <n>:
// class <name> not read: the grammar could not read its declaration" (1-based
// line; "object" or "interface" in place of "class" as the keyword says).
ParseResult parse_file_noting_losses(std::string_view source, std::string_view path, std::string_view file_qname,
                                     tarv_core::RepoId repo, std::vector<std::string>& losses);

// Prints the seven "[kotlin...]" summary lines on standard error for the
// parses of one repository (`repo` is its label) and clears the counters.
void trace(std::span<const tarv_code_domain::FileParse> parses, std::string_view repo);

}  // namespace tarv_parser_kotlin
