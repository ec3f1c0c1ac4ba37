// The include directives of one CMakeLists.txt: a small lexer for the CMake
// language, a command scan and the keyword filter. Nothing is evaluated.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "engine/src/pipeline/languages/c_includes.h"

namespace tarv_engine::build::c_includes {

namespace {

enum class TokKind : uint8_t { Unquoted, Quoted, Open, Close };

struct CmakeTok {
  TokKind kind;
  std::string text;
};

// Byte length of the white-space character at `i`, or 0.
size_t space_at(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return tarv_core::unicode::is_white_space(c) ? 1 : 0;
  auto d = tarv_core::unicode::decode(s, i);
  return d.ok && tarv_core::unicode::is_white_space(d.cp) ? d.len : 0;
}

// The body of a bracket argument or comment whose '[' is at `i`; on success
// `i` stands after the closing bracket (or at the end of an unclosed one).
std::optional<std::string> bracket_body(std::string_view s, size_t& i) {
  size_t j = i + 1;
  size_t level = 0;
  while (j < s.size() && s[j] == '=') ++j, ++level;
  if (j >= s.size() || s[j] != '[') return std::nullopt;
  ++j;
  std::string close = "]" + std::string(level, '=') + "]";
  size_t end = s.find(close, j);
  if (end == std::string_view::npos) {
    i = s.size();
    return std::string(s.substr(j));
  }
  i = end + close.size();
  return std::string(s.substr(j, end - j));
}

// An unquoted argument from `i`; the character that ends it is not consumed.
std::string unquoted(std::string_view s, size_t& i) {
  size_t start = i;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"' || c == '#' || c == '(' || c == ')' || space_at(s, i) > 0) break;
    ++i;
  }
  return std::string(s.substr(start, i - start));
}

std::vector<CmakeTok> lex(std::string_view s) {
  std::vector<CmakeTok> toks;
  size_t i = 0;
  while (i < s.size()) {
    if (size_t w = space_at(s, i)) {
      i += w;
      continue;
    }
    char c = s[i];
    if (c == '"') {
      std::string text;
      ++i;
      while (i < s.size() && s[i] != '"') {
        if (s[i] == '\\') {
          ++i;
          if (i < s.size()) text += s[i++];
          continue;
        }
        text += s[i++];
      }
      if (i < s.size()) ++i;
      toks.push_back({TokKind::Quoted, std::move(text)});
    } else if (c == '#') {
      size_t at = i + 1;
      if (at < s.size() && s[at] == '[' && bracket_body(s, at)) {
        i = at;
        continue;
      }
      size_t nl = s.find('\n', i);
      i = nl == std::string_view::npos ? s.size() : nl + 1;
    } else if (c == '(') {
      toks.push_back({TokKind::Open, {}});
      ++i;
    } else if (c == ')') {
      toks.push_back({TokKind::Close, {}});
      ++i;
    } else if (c == '[') {
      size_t at = i;
      if (auto body = bracket_body(s, at)) {
        toks.push_back({TokKind::Quoted, std::move(*body)});
        i = at;
      } else {
        toks.push_back({TokKind::Unquoted, unquoted(s, i)});  // begins with the '['
      }
    } else {
      toks.push_back({TokKind::Unquoted, unquoted(s, i)});
    }
  }
  return toks;
}

bool is_keyword(std::string_view a) {
  return tarv_core::ascii::is_one_of(a, {"AFTER", "BEFORE", "SYSTEM", "PUBLIC", "PRIVATE", "INTERFACE"});
}

}  // namespace

std::vector<std::string> cmake_include_args(std::string_view text) {
  std::vector<CmakeTok> toks = lex(text);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < toks.size()) {
    if (toks[i].kind != TokKind::Unquoted || i + 1 >= toks.size() || toks[i + 1].kind != TokKind::Open) {
      ++i;
      continue;
    }
    const std::string name = tarv_core::ascii::lower(toks[i].text);
    std::vector<std::string*> args;
    size_t depth = 1;
    size_t j = i + 2;
    for (; j < toks.size(); ++j) {
      CmakeTok& t = toks[j];
      if (t.kind == TokKind::Open) {
        ++depth;
      } else if (t.kind == TokKind::Close) {
        if (depth == 1) break;
        --depth;
      } else if (depth == 1) {
        args.push_back(&t.text);
      }
    }
    size_t first = name == "include_directories" ? 0 : name == "target_include_directories" ? 1 : args.size();
    for (size_t k = first; k < args.size(); ++k)
      if (!is_keyword(*args[k])) out.push_back(std::move(*args[k]));
    i = j + 1;
  }
  return out;
}

}  // namespace tarv_engine::build::c_includes
