// The macros the grammar misreads, blanked in a copy of the source that is
// parsed in place of the file.
//
// Libraries put an export or attribute macro between `class` and the name
// (`class GTEST_API_ UnitTest {`) and open their namespaces with a macro on
// a line of its own (`ABSL_NAMESPACE_BEGIN`). The grammar cannot expand
// either: it reads the first as a function named by the class, the second
// as a function whose return type is the macro and whose body is the whole
// namespace, and every declaration inside is lost. Blanking those macros
// with spaces keeps every byte where it was, so the tree's positions hold
// for the original text, from which all names and cells are read.
//
// Two shapes are blanked:
// - in `class|struct|union MACRO… Name` followed by "{", ":" or `final`,
//   each all-capitals MACRO;
// - a line holding one all-capitals identifier, bare or (unindented)
//   invoked with its arguments, and nothing else but a line comment, and
//   no part of a directive; after the start of the file, a blank line, a
//   comment or directive, or a line ending in "{", "}" or ";"; unless the
//   next line goes on with an expression (a call chained with "." or
//   "->"), opens a body, or opens a parameter list (`HRESULT` above
//   `Run(int x)` is a return type).
// A name of all capitals (at least two characters) is a macro by the
// convention these libraries follow; a class named that way would need a
// second name after it, which is no C++.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/src/ascii.h"
#include "parsers/code/c_cpp/src/steps.h"

namespace tarv_parser_c_cpp {
namespace {

namespace ascii = tarv_core::ascii;

bool word_start(char c) { return ascii::is_alpha(c) || c == '_'; }
bool word_char(char c) { return ascii::is_alnum(c) || c == '_'; }

size_t word_end(std::string_view src, size_t i) {
  while (i < src.size() && word_char(src[i])) ++i;
  return i;
}

size_t skip_space(std::string_view src, size_t i) {
  while (i < src.size() && ascii::is_c_space(src[i])) ++i;
  return i;
}

bool macro_like(std::string_view word) {
  if (word.size() < 2 || ascii::is_digit(word[0]) || !ascii::has_upper(word)) return false;
  for (char c : word)
    if (!ascii::is_upper(c) && !ascii::is_digit(c) && c != '_') return false;
  return true;
}

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// The copy, made when the first span is blanked.
class Masker {
 public:
  explicit Masker(std::string_view src) : src_(src) {}
  void blank(Span s) {
    if (!out_) out_.emplace(src_);
    for (size_t i = s.begin; i < s.end; ++i) (*out_)[i] = ' ';
  }
  std::optional<std::string> take() { return std::move(out_); }

 private:
  std::string_view src_;
  std::optional<std::string> out_;
};

// The macros between a class key ending at `at` and the type's name.
void mask_type_head(std::string_view src, size_t at, Masker& m) {
  std::vector<Span> words;
  size_t i = at;
  for (;;) {
    size_t next = skip_space(src, i);
    if (next == i || next >= src.size() || !word_start(src[next])) break;
    i = word_end(src, next);
    words.push_back({next, i});
  }
  auto text = [&](Span s) { return src.substr(s.begin, s.end - s.begin); };
  size_t after = skip_space(src, i);
  if (!words.empty() && text(words.back()) == "final") {
    words.pop_back();
  } else if (after >= src.size() ||
             !(src[after] == '{' || (src[after] == ':' && (after + 1 == src.size() || src[after + 1] != ':')))) {
    return;
  }
  if (words.size() < 2) return;
  for (size_t w = 0; w + 1 < words.size(); ++w)
    if (!macro_like(text(words[w]))) return;
  for (size_t w = 0; w + 1 < words.size(); ++w) m.blank(words[w]);
}

void mask_type_heads(std::string_view src, Masker& m) {
  for (size_t i = 0; i < src.size();) {
    if (!word_start(src[i]) || (i > 0 && word_char(src[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = word_end(src, i);
    std::string_view word = src.substr(i, end - i);
    if (word == "class" || word == "struct" || word == "union") mask_type_head(src, end, m);
    i = end;
  }
}

// A line's text without its end of line and surrounding white space.
std::string_view trimmed(std::string_view line) { return ascii::trim_c_space(line); }

// Whether a lone macro may follow the line `t` (trimmed, not empty): it
// ends a declaration or a block, or it is a comment or a directive.
bool ends_declaration(std::string_view t) {
  if (t.starts_with("//") || t.starts_with("/*") || t.starts_with('*') || t.starts_with('#') || t.ends_with("*/"))
    return true;
  if (size_t comment = t.find("//"); comment != std::string_view::npos) t = trimmed(t.substr(0, comment));
  return !t.empty() && (t.back() == '{' || t.back() == '}' || t.back() == ';');
}

// Whether the line `t` (trimmed) starts with a name and a "(": a
// function's name under its return type, or a call.
bool opens_parameters(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && (t[i] == '*' || t[i] == '&' || ascii::is_space(t[i]))) ++i;
  size_t name = i;
  while (i < t.size() && (word_char(t[i]) || t[i] == ':' || t[i] == '~')) ++i;
  i = skip_space(t, i);
  return i < t.size() && t[i] == '(' && (i == 0 || name < i);
}

// The end of the balanced parentheses opening at `i`, on the line ending
// at `end`; nothing when they do not close there.
std::optional<size_t> group_end(std::string_view src, size_t i, size_t end) {
  size_t depth = 0;
  for (; i < end; ++i) {
    if (src[i] == '(') ++depth;
    else if (src[i] == ')' && --depth == 0) return i + 1;
  }
  return std::nullopt;
}

// The macro of a line that holds one macro, or one macro invoked with its
// arguments at the start of the line (`GTEST_IMPL_CMP_HELPER_(NE, !=)`),
// and at most a line comment after it: the span to blank.
std::optional<Span> lone_macro(std::string_view src, Span line) {
  size_t b = skip_space(src.substr(0, line.end), line.begin);
  if (b >= line.end || !word_start(src[b])) return std::nullopt;
  size_t e = std::min(word_end(src, b), line.end);
  if (!macro_like(src.substr(b, e - b))) return std::nullopt;
  if (e < line.end && src[e] == '(') {
    // Invoked, it stands at the start of its line, as at namespace level:
    // an indented one is a statement in a body.
    if (b != line.begin) return std::nullopt;
    auto close = group_end(src, e, line.end);
    if (!close) return std::nullopt;
    e = *close;
  }
  std::string_view rest = trimmed(src.substr(e, line.end - e));
  if (!rest.empty() && !rest.starts_with("//")) return std::nullopt;
  return Span{b, e};
}

// Whether a lone macro may stand before the line `t` (trimmed, not empty):
// a declaration, a directive, a comment or the end of a block, not the
// rest of an expression ("." or "->" chained onto a call) nor a function
// under its return type.
bool may_precede(std::string_view t) {
  char c = t.front();
  if (!(word_start(c) || c == '#' || c == '}' || c == '/' || c == '~' || c == '[')) return false;
  return !opens_parameters(t);
}

void mask_macro_lines(std::string_view src, Masker& m) {
  std::vector<Span> lines;
  for (size_t b = 0; b <= src.size();) {
    size_t nl = src.find('\n', b);
    size_t e = nl == std::string_view::npos ? src.size() : nl;
    lines.push_back({b, e});
    if (nl == std::string_view::npos) break;
    b = nl + 1;
  }
  auto text = [&](Span s) { return trimmed(src.substr(s.begin, s.end - s.begin)); };
  bool may_follow = true;
  bool directive = false;
  for (size_t l = 0; l < lines.size(); ++l) {
    std::string_view t = text(lines[l]);
    // A directive runs on over the lines its backslashes continue; what
    // stands there is the directive's text, which is never blanked.
    if (l == 0 || !text(lines[l - 1]).ends_with('\\')) directive = t.starts_with('#');
    if (t.empty()) continue;
    if (directive) {
      may_follow = true;
      continue;
    }
    if (auto macro = lone_macro(src, lines[l]); macro && may_follow) {
      size_t next = l + 1;
      while (next < lines.size() && text(lines[next]).empty()) ++next;
      if (next == lines.size() || lone_macro(src, lines[next]) || may_precede(text(lines[next]))) {
        m.blank(*macro);
        continue;
      }
    }
    may_follow = ends_declaration(t);
  }
}

}  // namespace

std::optional<std::string> mask_macros(std::string_view src) {
  Masker m(src);
  mask_type_heads(src, m);
  mask_macro_lines(src, m);
  return m.take();
}

}  // namespace tarv_parser_c_cpp
