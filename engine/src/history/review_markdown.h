#pragma once
// The text helpers of the review's markdown report: every value the report
// shows goes through one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_engine::review {

using Blocks = std::vector<std::string>;

// Line breaks as spaces.
std::string flat(std::string_view s);
// Escaped for markdown: emphasis, code, table, HTML and link characters.
std::string text(std::string_view s);
// A code span fenced past its longest backtick run; an em dash when empty.
std::string code(std::string_view s);
// "file:line", escaped; an em dash without a file.
std::string at(const std::optional<std::string>& file, const std::optional<int64_t>& line);
// "_(x)_", or "_(none)_" without a text.
std::string none(const std::optional<std::string>& x);
// First character upper-cased, a full stop at the end, escaped.
std::string sentence(std::string_view s);
// The blocks joined by blank lines, with a final line feed.
std::string finish(const Blocks& blocks);

}  // namespace tarv_engine::review
