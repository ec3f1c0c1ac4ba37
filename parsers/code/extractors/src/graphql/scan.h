#pragma once
// The small lexical scanners the GraphQL extractors share. Schemas, resolvers
// and operations are found by reading text, not by parsing it, so each
// extractor needs only a few exact readers: C# string literals and the
// tokens to step over in C#, the body of a string or template literal, the
// value bound to a name, and identifier tests. Every scanner is a single
// forward pass over bytes that never reads at or past its limit and answers
// none when the text does not have the expected shape.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "parsers/code/extractors/src/kit/word_bytes.h"

namespace tarv_code_extractors::graphql {

// The 0-based line index as an anchor line, saturating at 2^32 - 1.
constexpr uint32_t line_u32(size_t index) {
  return index > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(index);
}

// A body range of a literal: start and end, end exclusive.
using Range = std::pair<size_t, size_t>;

// The Unicode Alphabetic property; the numeric categories Nd, Nl and No.
bool is_alphabetic(char32_t cp);
bool is_numeric(char32_t cp);

// Unicode identifier: an Alphabetic character or "_", then Alphabetic,
// numeric or "_" characters.
bool is_ident(std::string_view s);
// The leading run of Unicode alphanumeric and "_" characters of a trimmed
// SDL line.
std::string_view sdl_field_name(std::string_view line);
// The decoded body of a double-quoted string whose opening quote is just
// before `start`, and the offset after its closing quote.
std::optional<std::pair<std::string, size_t>> escaped_string(std::string_view text, size_t limit, size_t start);
// One C# string literal at `start` (its "$"/"@" prefix or first quote): its
// value (absent for an interpolated literal) and the offset after it.
std::optional<std::pair<std::optional<std::string>, size_t>> cs_literal(std::string_view text, size_t limit,
                                                                       size_t start);
// The offset of the "*" of the first "*/" at or after `start`.
std::optional<size_t> find_close(std::string_view text, size_t limit, size_t start);
// Where a C# string, character literal or comment beginning at `pos` ends.
std::optional<size_t> cs_skip_opaque(std::string_view text, size_t limit, size_t pos);
// The content range of the string or template literal opened at `pos`.
std::optional<Range> literal_body(std::string_view text, size_t limit, size_t pos);
// The next significant byte after whitespace and at most one block comment.
size_t skip_block_comment(std::string_view text, size_t limit, size_t pos);
// Where the value bound to a name ending just before `pos` begins.
std::optional<size_t> binding_value(std::string_view text, size_t limit, size_t pos);

}  // namespace tarv_code_extractors::graphql
