#pragma once
// The line and quote conventions shared by the readers of manifests and
// configuration files: they read TOML, YAML, .env and requirement files as
// plain lines without a full parser, so a malformed file yields fewer facts,
// never an error.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/split.h"

namespace tarv_code_extractors::cli {

// The pieces between line feeds, one carriage return before a line feed
// removed; a final line feed starts no further, empty line.
using tarv_core::text::split_lines;

// `text` without every leading and trailing double or single quote.
std::string_view trim_quotes(std::string_view text);

// (key, value) of one trimmed `key = value` line; the value is returned as
// written (quotes, inline tables and comments stay in it).
std::optional<std::pair<std::string_view, std::string_view>> toml_key_value(std::string_view line);

// The normalised name of a single-bracket table header line ("[ a . 'b' ]"
// gives "a.b"); nothing for "[[...]]" or a header without "]".
std::optional<std::string> toml_table_header(std::string_view line);

}  // namespace tarv_code_extractors::cli
