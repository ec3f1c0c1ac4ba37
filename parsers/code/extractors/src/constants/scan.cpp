// The constant declaration scanner: one pass over a file's lines, no tree.
#include <algorithm>
#include <span>

#include "core/src/ascii.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/constants/constants.h"

namespace tarv_code_extractors::constants {

namespace {

using tarv_core::ascii::is_one_of;
using tarv_core::unicode::trim;
using tarv_core::unicode::trim_start;

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

using tarv_core::text::split_words;

// A quoted value right at the start of `right` (after white space) whose
// tail ends the statement.
std::optional<std::string_view> value_of(std::string_view right) {
  auto q = quoted(trim_start(right));
  if (!q || !terminal(q->rest)) return std::nullopt;
  return q->value;
}

bool is_ts_family(std::string_view lang) { return is_one_of(lang, {"typescript", "vue", "react", "angular"}); }

// The general form: a declaration, '=', a quoted value.
bool general_form(std::string_view line, std::string_view lang, ConstTable& t) {
  auto a = split_assign(line);
  if (!a) return false;
  auto name = decl_name(a->left, lang);
  if (!name) return false;
  auto value = value_of(a->right);
  if (!value || is_secret_name(*name) || !accept_value(*value)) return false;
  t.insert(*name, *value);
  return true;
}

// The name before a single ':' (a type annotation) of a left side.
std::string_view before_annotation(std::string_view left) {
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != ':') continue;
    bool doubled = (i + 1 < left.size() && left[i + 1] == ':') || (i > 0 && left[i - 1] == ':');
    if (!doubled) return left.substr(0, i);
  }
  return left;
}

bool go_block_opener(std::string_view line) {
  std::string_view rest;
  if (line.starts_with("var"))
    rest = line.substr(3);
  else if (line.starts_with("const"))
    rest = line.substr(5);
  else
    return false;
  rest = trim_start(rest);
  if (!rest.starts_with('(')) return false;
  rest = trim(rest.substr(1));
  return rest.empty() || rest.starts_with("//");
}

void scan_go_line(std::string_view line, bool& in_block, ConstTable& t) {
  if (in_block) {
    if (line.starts_with(')')) {
      in_block = false;
      return;
    }
    auto a = split_assign(line);
    if (!a) return;
    auto words = split_words(a->left);
    if (words.empty() || words.size() > 2 || !valid_name(words[0])) return;
    if (auto v = value_of(a->right)) t.insert(words[0], *v);
    return;
  }
  if (go_block_opener(line)) {
    in_block = true;
    return;
  }
  if (size_t op = line.find(":="); op != std::string_view::npos) {
    std::string_view name = trim(line.substr(0, op));
    if (valid_name(name)) {
      if (auto v = value_of(line.substr(op + 2))) {
        t.insert(name, *v);
        return;
      }
    }
  }
  general_form(line, "go", t);
}

void scan_python_line(std::string_view raw, std::string_view line, ConstTable& t) {
  if (raw.empty() || raw.front() == ' ' || raw.front() == '\t') return;
  auto a = split_assign(line);
  if (!a) return;
  std::string_view name = trim(before_annotation(a->left));
  if (!screaming(name)) return;
  if (auto v = value_of(a->right)) t.insert(name, *v);
}

void scan_ruby_line(std::string_view line, ConstTable& t) {
  auto a = split_assign(line);
  if (!a) return;
  std::string_view name = trim(a->left);
  if (!screaming(name)) return;
  if (auto v = value_of(a->right)) t.insert(name, *v);
}

void scan_elixir_line(std::string_view line, ConstTable& t) {
  if (!line.starts_with('@')) return;
  size_t end = 1;
  while (end < line.size() && is_word_byte(line[end])) ++end;
  std::string_view attr = line.substr(1, end - 1);
  if (attr.empty() || end >= line.size() || (line[end] != ' ' && line[end] != '\t')) return;
  if (is_one_of(attr, {"moduledoc", "doc", "typedoc", "type", "typep", "spec", "callback", "opaque", "impl",
                       "behaviour", "derive", "deprecated", "since", "external_resource", "compile", "dialyzer"}))
    return;
  if (auto v = value_of(line.substr(end))) t.insert(attr, *v);
}

bool php_define(std::string_view line, ConstTable& t) {
  if (!line.starts_with("define")) return false;
  std::string_view rest = trim_start(line.substr(6));
  if (!rest.starts_with('(')) return false;
  auto name = quoted(trim_start(rest.substr(1)));
  if (!name || !valid_name(name->value)) return false;
  rest = trim_start(name->rest);
  if (!rest.starts_with(',')) return false;
  auto value = quoted(trim_start(rest.substr(1)));
  if (!value) return false;
  rest = trim_start(value->rest);
  if (!rest.starts_with(')') || !terminal(rest.substr(1))) return false;
  if (is_secret_name(name->value) || !accept_value(value->value)) return false;
  t.insert(name->value, value->value);
  return true;
}

bool c_define(std::string_view line, ConstTable& t) {
  if (!line.starts_with('#')) return false;
  std::string_view rest = skip_blanks(line.substr(1));
  if (!rest.starts_with("define")) return false;
  rest = rest.substr(6);
  if (rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return false;
  rest = skip_blanks(rest);
  size_t end = 0;
  while (end < rest.size() && is_word_byte(rest[end])) ++end;
  std::string_view name = rest.substr(0, end);
  rest = rest.substr(end);
  if (!valid_name(name) || rest.empty() || (rest.front() != ' ' && rest.front() != '\t')) return false;
  auto v = value_of(rest);
  if (!v || is_secret_name(name) || !accept_value(*v)) return false;
  t.insert(name, *v);
  return true;
}

// The opening line of an object literal bound to a declared name.
void open_object(std::string_view line, std::string_view lang, ObjectStack& stack, ConstTable& t) {
  auto a = split_assign(line);
  if (!a) return;
  std::string_view right = trim_start(a->right);
  if (!right.starts_with('{')) return;
  auto name = decl_name(a->left, lang);
  if (!name) return;
  stack.push_back(std::move(*name));
  scan_object(right.substr(1), stack, t);
}

}  // namespace

std::optional<Assign> split_assign(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  if (eq > 0 && std::string_view("!%&*+-./:<=>?^|").find(line[eq - 1]) != std::string_view::npos)
    return std::nullopt;
  if (eq + 1 < line.size() && (line[eq + 1] == '=' || line[eq + 1] == '>' || line[eq + 1] == '~'))
    return std::nullopt;
  return Assign{line.substr(0, eq), line.substr(eq + 1)};
}

std::optional<Quoted> quoted(std::string_view text) {
  if (text.empty() || (text[0] != '"' && text[0] != '\'' && text[0] != '`')) return std::nullopt;
  size_t close = text.find(text[0], 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(1, close - 1);
  if (value.find('\\') != std::string_view::npos) return std::nullopt;
  return Quoted{value, text.substr(close + 1)};
}

bool terminal(std::string_view rest) {
  std::string_view s = trim_start(rest);
  if (s.starts_with("as const")) s.remove_prefix(8);
  if (s.starts_with(".freeze")) s.remove_prefix(7);
  s = trim_start(s);
  if (s.starts_with(';')) s.remove_prefix(1);
  s = trim(s);
  return s.empty() || s.starts_with("//") || s.starts_with("/*") || s.starts_with('#');
}

std::optional<std::string> decl_name(std::string_view left, std::string_view lang) {
  left = before_annotation(left);
  auto words = split_words(left);
  std::string_view name;
  std::span<const std::string_view> mods;
  if (lang == "go") {
    if ((words.size() != 2 && words.size() != 3) || (words[0] != "var" && words[0] != "const")) return std::nullopt;
    name = words[1];
    mods = std::span<const std::string_view>(words.data(), 1);
  } else {
    if (words.size() < 2) return std::nullopt;
    name = words.back();
    mods = std::span<const std::string_view>(words.data(), words.size() - 1);
  }
  bool keyword = false;
  for (std::string_view m : mods) {
    if (is_one_of(m, {"return", "if",     "else",   "elif",   "for",  "while", "case",  "when", "yield",
                      "await",  "throw",  "not",    "and",    "or",   "in",    "is",    "echo", "print",
                      "new",    "typeof", "delete", "type",   "unless", "until", "do",  "then", "with",
                      "assert", "del",    "raise",  "from",   "import", "using", "alias"}))
      return std::nullopt;
    if (m != "pub(crate)" && m != "pub(super)") {
      bool has_alnum = false;
      for (char c : m) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        has_alnum |= alnum;
        if (!alnum && std::string_view("_.<>,?*&[]:").find(c) == std::string_view::npos) return std::nullopt;
      }
      if (!has_alnum) return std::nullopt;
    }
    keyword |= is_one_of(m, {"let", "var", "val", "pub", "const", "final", "static", "export", "public", "private",
                             "readonly", "internal", "protected", "pub(crate)", "pub(super)"});
  }
  if (is_one_of(lang, {"typescript", "vue", "react", "angular", "php", "rust", "swift", "scala"}) && !keyword)
    return std::nullopt;
  while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.remove_prefix(1);
  if (name.ends_with("[]")) name.remove_suffix(2);
  if (!valid_name(name)) return std::nullopt;
  return std::string(name);
}

void scan_object(std::string_view line, ObjectStack& stack, ConstTable& t) {
  bool key_pos = true;
  size_t i = 0;
  const size_t n = line.size();
  // Skips the quoted text at i; false when it is left open.
  auto skip_quoted = [&](size_t& at) {
    const char q = line[at];
    for (size_t j = at + 1; j < n; ++j) {
      if (line[j] == '\\') {
        ++j;
        continue;
      }
      if (line[j] == q) {
        at = j + 1;
        return true;
      }
    }
    return false;
  };
  while (i < n) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && line[i + 1] == '/') return;
    if (c == '(' || c == '[' || c == '{') {
      if (stack.size() >= 32) {
        stack.clear();
        return;
      }
      stack.emplace_back(std::nullopt);
      key_pos = true;
      ++i;
      continue;
    }
    if (c == ',') {
      key_pos = true;
      ++i;
      continue;
    }
    if (c == ')' || c == ']' || c == '}') {
      if (!stack.empty()) stack.pop_back();
      key_pos = false;
      ++i;
      if (stack.empty()) return;
      continue;
    }
    const bool quote = c == '"' || c == '\'' || c == '`';
    if (key_pos) {
      std::string_view key;
      size_t after = i;
      if (quote) {
        if (!skip_quoted(after)) return;
        key = line.substr(i + 1, after - i - 2);
      } else {
        while (after < n && is_word_byte(line[after])) ++after;
        key = line.substr(i, after - i);
      }
      key_pos = false;
      if (after == i) {  // no key here
        ++i;
        continue;
      }
      size_t colon = after;
      while (colon < n && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
      if (colon < n && line[colon] == ':' && !(colon + 1 < n && line[colon + 1] == ':') && valid_name(key)) {
        size_t v = colon + 1;
        while (v < n && (line[v] == ' ' || line[v] == '\t')) ++v;
        if (v < n && line[v] == '{') {
          // A member object nests like any bracket: past the cap the object
          // is dropped, so member paths never grow with the nesting.
          if (stack.size() >= 32) {
            stack.clear();
            return;
          }
          stack.emplace_back(std::string(key));
          key_pos = true;
          i = v + 1;
          continue;
        }
        if (auto q = quoted(line.substr(v))) {
          std::string_view rest = trim_start(q->rest);
          if (rest.empty() || rest.starts_with(',') || rest.starts_with('}') || rest.starts_with("//")) {
            bool unnamed = std::any_of(stack.begin(), stack.end(), [](const auto& e) { return !e.has_value(); });
            if (!unnamed) {
              std::string path;
              for (const auto& e : stack) {
                path += *e;
                path += '.';
              }
              path += key;
              // A member of a secret-looking object (`SECRETS.stripe`) is a
              // secret under its bare key too.
              if (!is_secret_name(path)) {
                t.insert(path, q->value);
                t.insert(key, q->value);
              }
            }
            i = static_cast<size_t>(q->rest.data() - line.data());
            continue;
          }
        }
        i = v;
        continue;
      }
      i = after;
      continue;
    }
    if (quote) {
      size_t at = i;
      if (!skip_quoted(at)) return;
      i = at;
      continue;
    }
    ++i;
  }
}

ConstTable ConstTable::scan_file(std::string_view text, std::string_view lang) {
  ConstTable t;
  if (is_one_of(lang, {"proto", "clojure", "terraform"})) return t;
  ObjectStack stack;
  bool go_block = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view raw = text.substr(start, stop - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    start = stop + 1;
    std::string_view line = trim(raw);
    if (!stack.empty()) {
      scan_object(line, stack, t);
    } else if (lang == "go") {
      scan_go_line(line, go_block, t);
    } else if (lang == "python") {
      scan_python_line(raw, line, t);
    } else if (lang == "ruby") {
      scan_ruby_line(line, t);
    } else if (lang == "elixir") {
      scan_elixir_line(line, t);
    } else if (lang == "php") {
      if (!php_define(line, t)) general_form(line, lang, t);
    } else if (lang == "c_cpp") {
      if (!c_define(line, t)) general_form(line, lang, t);
    } else if (is_ts_family(lang)) {
      if (!general_form(line, lang, t)) open_object(line, lang, stack, t);
    } else {
      general_form(line, lang, t);
    }
    if (nl == std::string_view::npos) break;
  }
  t.files_ = t.values_.empty() ? 0 : 1;
  return t;
}

}  // namespace tarv_code_extractors::constants
