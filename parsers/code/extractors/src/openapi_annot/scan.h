#pragma once
// The text layer of the annotated-operation extractor: string literals and
// comments, argument tokens with their bracket depth, annotations and their
// arguments, swaggo comment lines, and the three ways a source file is cut
// into units (the annotations stacked above one declaration): annotation
// blocks (Java, C#, TypeScript), Go doc-comment blocks and rswag spec blocks.
//
// All of it looks at single bytes and treats only ASCII as letters, digits
// and punctuation; lines are 0-based rows. Pure functions of their text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarv_code_extractors::openapi_annot {

// One token of an annotation's argument text.
struct Tok {
  enum class Kind : uint8_t { Str, Ident, Punct };
  Kind kind = Kind::Punct;
  std::string text;  // Str: the decoded content; Ident: the run; Punct: one byte

  bool is(Kind k, std::string_view t) const { return kind == k && text == t; }
};

// Tokens with the number of brackets open at each.
using Toks = std::vector<std::pair<int32_t, Tok>>;

struct Annot {
  std::string name;     // simple name: after the last "."
  std::string args;     // between the parentheses
  std::string generic;  // between angle brackets after the name
  std::string text;     // the whole annotation source
};

// A route an annotation unit is tied to.
struct Key {
  std::string method;
  std::string path;
  std::string raw_path;  // as written, before a base path was joined in
  uint32_t line = 0;
};

struct Unit {
  std::vector<Annot> annots;
  // Present for Go and Ruby units, which declare their own routes.
  std::optional<std::vector<Key>> routes;
  uint32_t line = 0;
};

// The end of the string literal or comment starting at `pos`, or nothing.
std::optional<size_t> skip_lexeme(std::string_view text, size_t pos);
Toks tokens(std::string_view text);
// Annotations after "@" (at depth 0 unless `any_depth`), or in bracket mode
// the C# attributes named after "[" or "," inside square brackets.
std::vector<Annot> annotations(std::string_view text, bool bracket_mode, bool any_depth);
// One "// @Key value" line.
std::optional<Annot> swag_line(std::string_view line);
// Control characters replaced by spaces.
std::string comment_text(std::string_view text);
// The non-empty string after "name:" or "name=" at `depth`.
std::optional<std::string> named_str(const Toks& toks, std::string_view name, int32_t depth);
// The third token of the first "name:"/"name=" window, at `depth` (any depth
// when none is given).
const Tok* window(const Toks& toks, std::string_view name, std::optional<int32_t> depth);

std::vector<Unit> annotation_blocks(std::string_view source, bool csharp);
std::vector<Unit> go_blocks(std::string_view source);
std::vector<Unit> rswag_blocks(std::string_view source);

}  // namespace tarv_code_extractors::openapi_annot
