#pragma once
// Where a source text's comments and string literals lie. Text scanners find
// their facts by searching for needles; a needle inside a comment or a
// literal is not code. The map is a sorted array of byte ranges built in one
// left-to-right pass, so a lookup is a binary search and costs nothing to
// allocate.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::cli {

class CodeMap {
 public:
  // [start, end) byte ranges, ascending by start, never overlapping or empty.
  using Range = std::pair<uint64_t, uint64_t>;

  CodeMap() = default;

  // C-family syntax as written in Rust, Java, Kotlin and C#: line and nested
  // block comments, plain, triple-quoted, verbatim and raw strings, and
  // character literals (a lone quote before a name is a lifetime, no literal).
  static CodeMap new_(std::string_view text);

  // Hash-comment scripting syntax. Dialect 0 is Python: '#' comments, single
  // and double quoted strings with backslash escapes, triple-quoted strings.
  // Dialect 1 is Ruby (`<<~`/`<<-` heredocs, `=begin` ... `=end` blocks),
  // dialect 2 PHP (`<<<` heredocs and nowdocs, `//` and `/* */` comments,
  // `#[` attributes left as code).
  static CodeMap script(std::string_view text, uint8_t dialect);

  const std::vector<Range>& ranges() const { return ranges_; }

  // The range holding `offset`, if any.
  const Range* range_at(uint64_t offset) const;
  // Whether `offset` lies outside every range; an offset equal to a range's
  // end is code.
  bool is_code(uint64_t offset) const { return range_at(offset) == nullptr; }

 private:
  std::vector<Range> ranges_;
};

// The end (one past the closing quote) of the character literal whose
// opening single quote is at `p`, or nothing when the quote opens none (a
// lifetime, a generic parameter, two adjacent quotes).
std::optional<size_t> char_literal_end(std::string_view text, size_t p);

}  // namespace tarv_code_extractors::cli
