#pragma once
// The path a route decorator names and the joining of a controller's prefix
// with a handler's path (`@Controller("users")` with `@Get(":id")` gives
// "/users/:id"), shared by the route scans and the OpenAPI annotation
// extractor; also the quoted-string steps they read with.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarv_code_extractors::ts_routes {

// A double quote, single quote or backtick.
bool is_quote(char c);
// One past the closing quote of the quoted string at `at` (a backslash
// skipping the next byte); nothing when it never closes.
std::optional<size_t> skip_string(std::string_view t, size_t at);
// The content of the quoted string (with escapes) at the start of `s`.
std::optional<std::string_view> leading_string(std::string_view s);

// The first quoted argument of the decorator call on `line`; nothing when the
// call closes first.
std::optional<std::string> extract_decorator_string(std::string_view line);
// "/<prefix>/<path>" with the slashes around each part dropped.
std::string combine_nest_paths(std::string_view prefix, std::string_view path);

}  // namespace tarv_code_extractors::ts_routes
