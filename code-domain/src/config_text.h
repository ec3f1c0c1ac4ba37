#pragma once
// Text rules of the overlay's checks: white space is Unicode White_Space,
// lengths count characters (code points), and values shown in messages use
// the quoted form.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarv_code_domain::tarv_config::text {

bool is_white_space(char32_t cp);
// `s` without White_Space at either end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
// Empty, or White_Space only.
bool is_blank(std::string_view s);
bool contains_white_space(std::string_view s);
bool is_valid_utf8(std::string_view s);
// Number of characters (code points).
size_t char_count(std::string_view s);
// Whether any character is below U+0020 or in U+007F..U+009F.
bool has_control(std::string_view s);

// The quoted form: double quotes around the text; `"` and `\` escaped with
// a backslash; \t \r \n \0; and \u{hex} for characters of the categories
// Cc, Cf, Co, Cn, Zl, Zp, Zs (except U+0020) and for Grapheme_Extend
// characters. Everything else appears as it is.
std::string quoted(std::string_view s);

}  // namespace tarv_code_domain::tarv_config::text
