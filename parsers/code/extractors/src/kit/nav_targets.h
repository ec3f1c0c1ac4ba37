#pragma once
// Navigation targets: the text that names where a router call, a location
// assignment or a link attribute sends the user, read as an absolute in-app
// path. Parts known only at run time become the placeholder "${...}"; a
// destination that cannot be read is Dynamic, one that is no in-app page
// (anchor, external URL, file) is Ignored. Also the lexical primitives every
// navigation scan shares: literals, one expression, top-level splits and
// comment masking. Raw text only, so the same code reads scripts, JSX,
// single-file components and Angular templates.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarv_code_extractors::nav_links {

// The placeholder of a path part known only at run time (three full stops;
// client endpoint paths use a different one).
inline constexpr std::string_view kRuntimePart = "${...}";

struct Target {
  enum class Kind { Path, Dynamic, Ignored };
  Kind kind = Kind::Dynamic;
  std::string path;  // Path only: absolute, normalised

  static Target Path(std::string p) { return {Kind::Path, std::move(p)}; }
  static Target Dynamic() { return {Kind::Dynamic, {}}; }
  static Target Ignored() { return {Kind::Ignored, {}}; }
  friend bool operator==(const Target&, const Target&) = default;
};

// The longest expression `read_expr` reads, and the window of a call's
// first argument.
inline constexpr size_t kExprWindow = 1024;

// Whether `c` continues an identifier for the preceding-byte tests: an ASCII
// letter or digit, `$`, `_` or any byte of a non-ASCII character.
constexpr bool is_ident_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '$' || u == '_' ||
         u >= 0x80;
}

constexpr bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
constexpr bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }
constexpr bool is_closer(char c) { return c == ')' || c == ']' || c == '}'; }

// The offset just past the literal whose opening quote is at `pos`, reading
// no further than `end`; template literals nest up to 32 deep.
size_t skip_lit(std::string_view text, size_t end, size_t pos, int depth);

// One trimmed expression from `pos`: it ends at a top-level closer, `,`, `;`
// or line feed. None when it runs 1024 bytes without ending.
std::optional<std::string_view> read_expr(std::string_view text, size_t end, size_t pos);

// The pieces between top-level `sep` bytes, untrimmed; always at least one.
std::vector<std::string_view> split_top(std::string_view text, char sep);

// The value text (untrimmed) of the first property of an object literal's
// inner text whose key, quotes stripped, is one of `keys`.
std::optional<std::string_view> property_value(std::string_view inner,
                                               std::initializer_list<std::string_view> keys);

// A text with its comments blanked (line feeds kept), so offsets and lines
// stay those of the original. Holds a copy only when something was masked.
class Masked {
 public:
  explicit Masked(std::string_view original) : original_(original) {}
  std::string_view view() const { return owns_ ? std::string_view(owned_) : original_; }
  void own(std::string text) {
    owned_ = std::move(text);
    owns_ = true;
  }

 private:
  std::string_view original_;
  std::string owned_;
  bool owns_ = false;
};
// Code mode: quoted literals are kept whole, `//` and `/* */` are comments.
// Both modes: `<!-- -->` is a comment.
Masked mask_comments(std::string_view text, bool code);

// Whether `text` is one whole literal; its content (escapes as written).
std::optional<std::string_view> complete_literal(std::string_view text);

// The targets of an expression, split at top-level conditionals and at
// `||` / `??`; callers pass depth 0.
std::vector<Target> targets_at(std::string_view expr, int depth = 0);
Target link_from_expr(std::string_view expr);
Target path_target(std::string_view text);
// Whether a path segment names a file (an extension with a letter).
bool is_asset_segment(std::string_view segment);

}  // namespace tarv_code_extractors::nav_links
