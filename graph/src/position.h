#pragma once
// The one reader of a node's POSITION file. Paths in POSITION payloads are
// JSON strings, so the reader decodes their escapes: a path written as
// "a\\b.ts" or with a quote in it comes back as the file it names.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/src/cell.h"

namespace tarv_graph {

// The decoded "file" of the first POSITION cell whose JSON payload holds the
// producers' compact `"file":"` form; none when no such cell exists.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);

// The `file` of one POSITION payload, decoded from its JSON string. Only the
// first quoted "file" in the text is looked at: it must be a key (blanks may
// surround the colon) whose value is a string. `\b \f \n \r \t` give their
// control characters, `\uXXXX` a scalar value (a surrogate is unreadable),
// a backslash before any other character that character. None when the key,
// the colon or the string is missing, unterminated or badly escaped.
std::optional<std::string> payload_file(std::string_view payload);

// One string value of a JSON text, read without parsing the whole text: the
// first occurrence of the quoted key that is followed by a colon and a string
// (a value that happens to read like the key is passed over), decoded as
// above. None when no occurrence qualifies, or the first qualifying string is
// unclosed or badly escaped.
std::optional<std::string> json_string_field(std::string_view text, std::string_view key);

// The producers' compact form only: the string after the first `"file":"`,
// decoded as above; none without that exact text.
std::optional<std::string> compact_payload_file(std::string_view payload);

// The extension of a file path: the text after the last "." of its last
// "/"-separated segment; none without a dot there.
std::optional<std::string_view> file_ext(std::string_view file);

}  // namespace tarv_graph
