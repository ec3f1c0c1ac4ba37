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
// Five shapes are blanked:
// - in `class|struct|union MACRO… Name` followed by "{", ":" or `final`,
//   each all-capitals MACRO; the name may carry a specialisation's
//   arguments (`class API Matcher<int> {`), and comments may stand before
//   the "{" or ":"; all-capitals words after a name that is not one stand
//   for `final` and are blanked too (`class API Map U_FINAL : Base {`);
// - after a function's parameter list and its qualifiers, each
//   all-capitals MACRO, bare or invoked (`void Lock() LOCK_FUNCTION(mu) {`),
//   that stands before the body, a ";", an "=" or a constructor's ":"; the
//   grammar reads the last macro as the function's name and the real name
//   as an error, so functions annotated alike merge into one;
// - a line holding one all-capitals identifier, bare or invoked with its
//   arguments, and nothing else but a line comment, and no part of a
//   directive; an invoked one unindented, or standing among declarations
//   (in a class body or a namespace, not a function body), where a ";" may
//   also close it; after the start of the file, a blank line, a comment or
//   directive, an access specifier, or a line ending in "{", "}" or ";";
//   unless the next line goes on with an expression (a call chained with
//   "." or "->"), opens a body, or opens a parameter list (`HRESULT` above
//   `Run(int x)` is a return type);
// - the block comments inside a #define continued over several lines,
//   which the grammar takes for the end of the definition;
// - explicit instantiations among declarations (`extern template class
//   Pool<int>;`), which declare nothing the graph records and which the
//   grammar cannot read.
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
  // Line breaks stay, so every row of the tree is the file's.
  void blank(Span s) {
    if (!out_) out_.emplace(src_);
    for (size_t i = s.begin; i < s.end; ++i)
      if (src_[i] != '\n' && src_[i] != '\r') (*out_)[i] = ' ';
  }
  std::optional<std::string> take() { return std::move(out_); }

 private:
  std::string_view src_;
  std::optional<std::string> out_;
};

// White space and comments from `i` on.
size_t skip_space_and_comments(std::string_view src, size_t i) {
  for (;;) {
    i = skip_space(src, i);
    if (src.substr(i).starts_with("//")) {
      size_t nl = src.find('\n', i);
      i = nl == std::string_view::npos ? src.size() : nl;
    } else if (src.substr(i).starts_with("/*")) {
      size_t close = src.find("*/", i + 2);
      i = close == std::string_view::npos ? src.size() : close + 2;
    } else {
      return i;
    }
  }
}

// A specialisation's arguments are short; a "<" that does not close within
// this many bytes opens none.
constexpr size_t kTemplateArgs = 1024;

// The most words a class head holds between its key and "{" or ":": the
// macros, the name and `final`.
constexpr size_t kHeadWords = 8;

// The end of the template argument list opening at `i`, balanced and
// without a body or a statement's end inside; nothing otherwise.
std::optional<size_t> template_args_end(std::string_view src, size_t i) {
  size_t depth = 0;
  for (size_t end = std::min(src.size(), i + kTemplateArgs); i < end; ++i) {
    char c = src[i];
    if (c == '<') ++depth;
    else if (c == '>' && --depth == 0) return i + 1;
    else if (c == ';' || c == '{' || c == '}') return std::nullopt;
  }
  return std::nullopt;
}

// The macros between a class key ending at `at` and the type's name; the
// name may carry a specialisation's arguments (`class API Matcher<int> {`).
void mask_type_head(std::string_view src, size_t at, Masker& m) {
  std::vector<Span> words;
  size_t i = at;
  for (;;) {
    size_t next = skip_space(src, i);
    if (next == i || next >= src.size() || !word_start(src[next])) break;
    // A head is a few words; a longer run is no class head, and stopping
    // keeps a run of class keys from being walked once per key.
    if (words.size() == kHeadWords) return;
    i = word_end(src, next);
    words.push_back({next, i});
  }
  auto text = [&](Span s) { return src.substr(s.begin, s.end - s.begin); };
  auto macros_before_name = [&](size_t name) {
    if (name < 1) return false;
    for (size_t w = 0; w < name; ++w)
      if (!macro_like(text(words[w]))) return false;
    return true;
  };
  auto opens_type = [&](size_t k) {
    return k < src.size() && (src[k] == '{' || (src[k] == ':' && (k + 1 == src.size() || src[k + 1] != ':')));
  };
  size_t after = skip_space(src, i);
  if (after < src.size() && src[after] == '<') {
    if (words.empty() || !macros_before_name(words.size() - 1)) return;
    auto close = template_args_end(src, after);
    if (!close) return;
    after = skip_space_and_comments(src, *close);
    if (size_t e = word_end(src, after); src.substr(after, e - after) == "final") after = skip_space_and_comments(src, e);
    if (!opens_type(after)) return;
  } else if (!words.empty() && text(words.back()) == "final") {
    words.pop_back();
  } else if (!opens_type(skip_space_and_comments(src, after))) {
    return;
  }
  if (words.empty()) return;
  size_t name = words.size() - 1;
  size_t plain = name;
  while (plain > 0 && macro_like(text(words[plain]))) --plain;
  const bool trailing = plain < name && !macro_like(text(words[plain]));
  if (trailing) name = plain;
  if (!(trailing && name == 0) && !macros_before_name(name)) return;
  for (size_t w = 0; w < words.size(); ++w)
    if (w != name) m.blank(words[w]);
}

// A class head a conditional splits (`class` on its own line, then `#if`,
// an `alignas(...)` or a macro, `#endif`, and the name before "{"): the
// grammar reads no directive inside a head and loses the type and all that
// encloses it. The conditional lines between the key ending at `at` and the
// "{" are blanked, so that every branch's words stay in the head. A key
// before `scanned`, where an earlier head's scan went, is not scanned again.
void mask_head_directives(std::string_view src, size_t at, Masker& m, size_t& scanned) {
  size_t i = skip_space(src, at);
  if (at < scanned || i >= src.size() || src[i] != '#' || src.substr(at, i - at).find('\n') == std::string_view::npos)
    return;
  const size_t limit = std::min(src.size(), at + kTemplateArgs);
  std::vector<Span> directives;
  for (size_t k = at; k < limit; scanned = k) {
    char c = src[k];
    if (c == '{') {
      if (directives.empty()) return;
      for (Span d : directives) m.blank(d);
      return;
    }
    if (c == ';' || c == '}') return;
    size_t line = k;
    if (c == '#')
      while (line > 0 && (src[line - 1] == ' ' || src[line - 1] == '\t')) --line;
    if (c == '#' && (line == 0 || src[line - 1] == '\n')) {
      size_t word = skip_space(src, k + 1);
      std::string_view kw = src.substr(word, word_end(src, word) - word);
      if (kw != "if" && kw != "ifdef" && kw != "ifndef" && kw != "elif" && kw != "else" && kw != "endif") return;
      size_t end = k;
      while (end < src.size() && src[end] != '\n') end += src[end] == '\\' && end + 1 < src.size() ? 2 : 1;
      directives.push_back({k, end});
      k = end;
      continue;
    }
    ++k;
  }
}

void mask_type_heads(std::string_view src, Masker& m) {
  size_t scanned = 0;
  for (size_t i = 0; i < src.size();) {
    if (!word_start(src[i]) || (i > 0 && word_char(src[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = word_end(src, i);
    std::string_view word = src.substr(i, end - i);
    if (word == "class" || word == "struct" || word == "union") {
      mask_type_head(src, end, m);
      mask_head_directives(src, end, m, scanned);
    }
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
  if (t == "public:" || t == "protected:" || t == "private:") return true;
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
// arguments (`GTEST_IMPL_CMP_HELPER_(NE, !=)`), and at most a line comment
// after it: the span to blank. An invoked one stands at the start of its
// line or, indented, among declarations (`declarations`: the line lies in
// a class body or a namespace): elsewhere it is a statement in a body.
// Among declarations, a ";" may close the invocation.
std::optional<Span> lone_macro(std::string_view src, Span line, bool declarations) {
  size_t b = skip_space(src.substr(0, line.end), line.begin);
  if (b >= line.end || !word_start(src[b])) return std::nullopt;
  size_t e = std::min(word_end(src, b), line.end);
  if (!macro_like(src.substr(b, e - b))) return std::nullopt;
  if (e < line.end && src[e] == '(') {
    if (b != line.begin && !declarations) return std::nullopt;
    auto close = group_end(src, e, line.end);
    if (!close) return std::nullopt;
    e = *close;
    // Among declarations it may end in a ";" (`DEFINE_DEFAULT(void, );`),
    // which the grammar reads as a prototype of the macro, or worse.
    if (size_t semi = skip_space(src.substr(0, line.end), e); declarations && semi < line.end && src[semi] == ';')
      e = semi + 1;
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

// Whether the quote at `at` follows a number (a digit separator, 1'000)
// rather than opening a character literal (`u8'a'`, `L'x'`).
bool number_before(std::string_view src, size_t at) {
  if (at == 0 || !ascii::is_alnum(src[at - 1])) return false;
  size_t i = at;
  while (i > 0 && (ascii::is_alnum(src[i - 1]) || src[i - 1] == '_' || src[i - 1] == '\'')) --i;
  return i < at && ascii::is_digit(src[i]);
}

// The end of the raw string literal whose quote is at `at`
// (`R"delim( … )delim"`, with an encoding prefix or none); nothing when
// the quote opens no raw string.
std::optional<size_t> raw_string_end(std::string_view src, size_t at) {
  if (src[at] != '"' || at == 0 || src[at - 1] != 'R') return std::nullopt;
  size_t word = at - 1;
  while (word > 0 && word_char(src[word - 1])) --word;
  std::string_view prefix = src.substr(word, at - 1 - word);
  if (!(prefix.empty() || prefix == "u8" || prefix == "u" || prefix == "U" || prefix == "L")) return std::nullopt;
  constexpr size_t kDelimiter = 16;
  size_t paren = src.find('(', at + 1);
  if (paren == std::string_view::npos || paren - at - 1 > kDelimiter) return std::nullopt;
  std::string close = ")" + std::string(src.substr(at + 1, paren - at - 1)) + "\"";
  size_t end = src.find(close, paren + 1);
  return end == std::string_view::npos ? src.size() : end + close.size();
}

// Steps over what is not code at `i`: white space, a directive with the
// lines its backslashes continue, a comment or a literal. Returns where the
// code goes on, or nothing when code starts at `i`. `line_start` says
// whether only white space stands before `i` on its line, and is kept up.
std::optional<size_t> skip_non_code(std::string_view src, size_t i, bool& line_start) {
  const size_t n = src.size();
  const char c = src[i];
  if (c == '\n') {
    line_start = true;
    return i + 1;
  }
  if (ascii::is_c_space(c)) return i + 1;
  if (line_start && c == '#') {
    while (i < n && src[i] != '\n') i += src[i] == '\\' && i + 1 < n ? 2 : 1;
    return i;
  }
  line_start = false;
  const char next = i + 1 < n ? src[i + 1] : '\0';
  if (c == '/' && next == '/') {
    while (i < n && src[i] != '\n') ++i;
    return i;
  }
  if (c == '/' && next == '*') {
    size_t close = src.find("*/", i + 2);
    return close == std::string_view::npos ? n : close + 2;
  }
  if (auto raw = raw_string_end(src, i)) return *raw;
  if (c == '"' || (c == '\'' && !number_before(src, i))) {
    ++i;
    while (i < n && src[i] != c && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
    if (i < n && src[i] == c) ++i;
    return i;
  }
  return std::nullopt;
}

// For each line, whether it starts among declarations: at file level, in a
// namespace or linkage block, or in a class body, rather than in a
// function body, an initialiser or an enum. A block is a class body when
// the text before its "{" names a class key (not after `enum`) with no
// parenthesis or "=" after the key; a namespace when that text names
// `namespace` or `extern` (a macro line may stand before it) and holds no
// parenthesis or "=".
std::vector<bool> declaration_lines(std::string_view src, const std::vector<Span>& lines) {
  enum class Block : uint8_t { Declarations, Other };
  std::vector<Block> open;
  std::vector<bool> out(lines.size(), true);
  size_t l = 0;
  std::string_view last;
  bool key = false, after_key = false, paren = false, ns = false;
  auto reset = [&] {
    last = {};
    key = after_key = paren = ns = false;
  };
  bool line_start = true;
  size_t n = src.size();
  for (size_t i = 0; i < n;) {
    while (l + 1 < lines.size() && lines[l + 1].begin <= i) out[++l] = open.empty() || open.back() == Block::Declarations;
    if (auto skipped = skip_non_code(src, i, line_start)) {
      i = *skipped;
      continue;
    }
    const char c = src[i];
    if (word_start(c) && (i == 0 || !word_char(src[i - 1]))) {
      size_t e = word_end(src, i);
      std::string_view w = src.substr(i, e - i);
      if (w == "namespace" || w == "extern") ns = true;
      if ((w == "class" || w == "struct" || w == "union") && last != "enum") {
        key = true;
        after_key = false;
      }
      last = w;
      i = e;
    } else {
      if (c == '{') {
        open.push_back((ns && !paren) || (key && !after_key) ? Block::Declarations : Block::Other);
        reset();
      } else if (c == '}') {
        if (!open.empty()) open.pop_back();
        reset();
      } else if (c == ';') {
        reset();
      } else if (c == '(' || c == ')' || c == '=') {
        paren = true;
        after_key = after_key || key;
      }
      ++i;
    }
  }
  return out;
}

// An explicit instantiation starting the line `line`
// (`extern template class Pool<uint8_t>;`, `template void f<int>(int);`):
// the span from its first word to its ";". The grammar reads none of them
// and, behind an `extern`, loses the declarations that follow. A
// `template` followed by "<" opens a template declaration; one that
// reaches a brace before its ";" is no instantiation.
std::optional<Span> explicit_instantiation(std::string_view src, Span line) {
  size_t b = skip_space(src.substr(0, line.end), line.begin);
  size_t e = word_end(src, b);
  size_t kw = b;
  if (src.substr(b, e - b) == "extern") {
    kw = skip_space(src, e);
    e = word_end(src, kw);
  }
  if (src.substr(kw, e - kw) != "template") return std::nullopt;
  size_t next = skip_space(src, e);
  if (next == e || next >= src.size() || !word_start(src[next])) return std::nullopt;
  for (size_t i = next, end = std::min(src.size(), next + kTemplateArgs); i < end; ++i) {
    if (src[i] == ';') return Span{b, i + 1};
    if (src[i] == '{' || src[i] == '}' || src[i] == '#') return std::nullopt;
  }
  return std::nullopt;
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
  const std::vector<bool> declarations = declaration_lines(src, lines);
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
    if (auto inst = explicit_instantiation(src, lines[l]); inst && may_follow && declarations[l]) {
      m.blank(*inst);
      while (l + 1 < lines.size() && lines[l + 1].begin < inst->end) ++l;
      may_follow = true;
      continue;
    }
    if (auto macro = lone_macro(src, lines[l], declarations[l]); macro && may_follow) {
      size_t next = l + 1;
      while (next < lines.size() && text(lines[next]).empty()) ++next;
      if (next == lines.size() || lone_macro(src, lines[next], declarations[next]) ||
          may_precede(text(lines[next]))) {
        m.blank(*macro);
        continue;
      }
    }
    may_follow = ends_declaration(t);
  }
}

// ---- Annotations after a parameter list ---------------------------------------

// Words before a parenthesised group that make it no parameter list: a
// statement's condition, an operator's operand, an attribute.
bool takes_group(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "if",       "while",    "for",      "switch",        "return",   "sizeof",   "catch",   "decltype",
      "alignof",  "alignas",  "noexcept", "static_assert", "throw",    "defined",  "typeid",  "new",
      "delete",   "case",     "requires", "co_await",      "co_yield", "co_return", "_Alignof", "_Generic",
      "_Static_assert", "__attribute__", "__declspec", "asm", "__asm__", "and", "or", "not",
      "constexpr", "consteval", "volatile", "typeof", "__typeof__"};
  for (std::string_view k : kWords)
    if (w == k) return true;
  return false;
}

// Whether the "(" at `open` opens a function's parameter list: a name
// stands before it that is no keyword taking a group and no macro, or an
// operator's name does (`operator==`, `operator()`).
bool opens_function_params(std::string_view src, size_t open) {
  size_t end = open;
  while (end > 0 && ascii::is_c_space(src[end - 1])) --end;
  size_t i = end;
  while (i > 0 && word_char(src[i - 1])) --i;
  if (i < end) {
    std::string_view word = src.substr(i, end - i);
    if (word == "operator") return false;  // the `()` of `operator()` itself
    return !ascii::is_digit(word[0]) && !takes_group(word) && !macro_like(word);
  }
  size_t j = end;
  if (j >= 2 && (src.substr(j - 2, 2) == "()" || src.substr(j - 2, 2) == "[]")) {
    j -= 2;
  } else {
    while (j > 0 && std::string_view("=!<>+-*/%^&|~,").find(src[j - 1]) != std::string_view::npos) --j;
  }
  if (j == end) return false;
  while (j > 0 && ascii::is_c_space(src[j - 1])) --j;
  return j >= 8 && src.substr(j - 8, 8) == "operator" && (j == 8 || !word_char(src[j - 9]));
}

// Annotation arguments are short; a group that does not close within this
// many bytes is no annotation's.
constexpr size_t kAnnotationArgs = 1024;

// The all-capitals macros after the ")" that ends at `at`, among the
// qualifiers of a function (const, volatile, noexcept, throw, override,
// final, attributes), when a body, a ";", an "=" or a
// constructor's ":" follows them: the spans to blank. Nothing otherwise.
std::vector<Span> trailing_macros(std::string_view src, size_t at) {
  std::vector<Span> macros;
  size_t i = at;
  for (;;) {
    i = skip_space(src, i);
    if (i >= src.size()) return {};
    if (!word_start(src[i])) break;
    size_t e = word_end(src, i);
    std::string_view w = src.substr(i, e - i);
    if (w == "const" || w == "volatile" || w == "override" || w == "final") {
      i = e;
      continue;
    }
    bool macro = macro_like(w);
    if (!macro && w != "noexcept" && w != "throw" && w != "__attribute__") break;
    size_t end = e;
    if (size_t open = skip_space(src, e); open < src.size() && src[open] == '(') {
      auto close = group_end(src, open, std::min(src.size(), open + kAnnotationArgs));
      if (!close) return {};
      end = *close;
    }
    if (macro) macros.push_back({i, end});
    i = end;
  }
  if (macros.empty()) return {};
  char c = src[i];
  bool follows = c == '{' || c == ';' || c == '=' || (c == ':' && (i + 1 == src.size() || src[i + 1] != ':')) ||
                 src.substr(i, word_end(src, i) - i) == "try";
  return follows ? macros : std::vector<Span>{};
}

// One pass over the code, directives, comments and literals left out,
// matching parentheses: after each group that is a parameter list, the
// annotation macros are blanked.
void mask_trailing_annotations(std::string_view src, Masker& m) {
  std::vector<size_t> opens;
  bool line_start = true;
  size_t n = src.size();
  for (size_t i = 0; i < n;) {
    if (auto skipped = skip_non_code(src, i, line_start)) {
      i = *skipped;
      continue;
    }
    if (src[i] == '(') {
      opens.push_back(i);
    } else if (src[i] == ')' && !opens.empty()) {
      size_t open = opens.back();
      opens.pop_back();
      if (opens_function_params(src, open))
        for (Span s : trailing_macros(src, i + 1)) m.blank(s);
    }
    ++i;
  }
}

// ---- Comments in macro definitions -----------------------------------------------

// The block comments inside a #define continued over several lines. The
// grammar ends the definition at a comment that follows its first token
// (`ARX(a) \` over `/* Rearrange */ \`), and reads the rest of its lines
// as code at namespace level, which can swallow the declarations after it.
void mask_define_comments(std::string_view src, Masker& m) {
  size_t n = src.size();
  for (size_t i = 0; i < n;) {
    size_t nl = src.find('\n', i);
    size_t line_end = nl == std::string_view::npos ? n : nl;
    std::string_view t = trimmed(src.substr(i, line_end - i));
    size_t next = line_end == n ? n : line_end + 1;
    if (!t.starts_with('#') || !trimmed(t.substr(1)).starts_with("define") || !t.ends_with('\\')) {
      i = next;
      continue;
    }
    // The directive: this line and the lines its backslashes continue.
    size_t end = line_end;
    while (end < n && trimmed(src.substr(i, end - i)).ends_with('\\')) {
      size_t e = src.find('\n', end + 1);
      end = e == std::string_view::npos ? n : e;
    }
    for (size_t k = i; k < end;) {
      char c = src[k];
      char after = k + 1 < end ? src[k + 1] : '\0';
      if (c == '/' && after == '*') {
        size_t close = src.substr(0, end).find("*/", k + 2);
        if (close == std::string_view::npos) break;
        m.blank({k, close + 2});
        k = close + 2;
      } else if (c == '/' && after == '/') {
        break;
      } else if (c == '"' || (c == '\'' && !number_before(src, k))) {
        ++k;
        while (k < end && src[k] != c && src[k] != '\n') k += src[k] == '\\' ? 2 : 1;
        ++k;
      } else {
        ++k;
      }
    }
    i = end == n ? n : end + 1;
  }
}

}  // namespace

std::optional<std::string> mask_macros(std::string_view src) {
  Masker m(src);
  mask_type_heads(src, m);
  mask_macro_lines(src, m);
  mask_trailing_annotations(src, m);
  mask_define_comments(src, m);
  return m.take();
}

}  // namespace tarv_parser_c_cpp
