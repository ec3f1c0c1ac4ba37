#pragma once
// Splitting text into views of it: at a separator, at any of a set of
// separator bytes, at ASCII white space, and into lines. Every part is a view
// into the text given, which must outlive the parts.
#include <string_view>
#include <vector>

namespace tarv_core::text {

// The parts of `s` between the occurrences of `sep`, empty parts kept: an
// empty text is one empty part and "a,,b" is three parts. An empty `sep`
// leaves `s` whole.
std::vector<std::string_view> split(std::string_view s, char sep);
std::vector<std::string_view> split(std::string_view s, std::string_view sep);
// As `split`, at every byte of `s` that is one of `seps`.
std::vector<std::string_view> split_any(std::string_view s, std::string_view seps);
// The runs of `s` between ASCII white space (' ', '\t', '\r', '\n'); no
// empty parts.
std::vector<std::string_view> split_words(std::string_view s);

// Whether a '\r' that ends the text without a newline after it is dropped
// from the last line as well.
enum class FinalCr { Keep, Drop };

// The lines of `text`, split at '\n' with a '\r' right before it dropped. A
// text that ends in a newline ends in an empty line, and an empty text is
// one empty line.
std::vector<std::string_view> lines_of(std::string_view text, FinalCr final_cr = FinalCr::Keep);
// As `lines_of` without the empty line after a final newline: "a\n" is one
// line, and an empty text none.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tarv_core::text
