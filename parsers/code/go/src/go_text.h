#pragma once
// Small text predicates the Go parser needs on raw source bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tarv_parser_go {

// `s` without Unicode White_Space at either end.
std::string_view trim_ws(std::string_view s);

// Appends `s` to `out` with every White_Space character removed.
void append_without_ws(std::string& out, std::string_view s);

}  // namespace tarv_parser_go
