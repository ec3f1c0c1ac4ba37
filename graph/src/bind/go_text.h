#pragma once
// Character classes of Go identifiers as the binders read them: letters and
// digits by their Unicode properties, so a receiver or alias written with
// non-ASCII names splits the same way the source does.
#include <cstddef>
#include <string_view>

namespace tarv_graph::build::go_text {

bool is_alpha(char32_t cp);    // ASCII letter or Unicode Alphabetic
bool is_numeric(char32_t cp);  // ASCII digit or a Unicode number (Nd, Nl, No)
bool is_upper(char32_t cp);    // Unicode Uppercase
inline bool is_word(char32_t cp) { return cp == '_' || is_alpha(cp) || is_numeric(cp); }

// The first character of `s` (U+FFFD for a bad sequence) and its length.
char32_t first_char(std::string_view s, size_t at, size_t* len);

}  // namespace tarv_graph::build::go_text
