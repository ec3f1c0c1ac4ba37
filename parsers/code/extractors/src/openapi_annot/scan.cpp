// Literals, tokens, annotations and the segmentation of source into units.
#include "parsers/code/extractors/src/openapi_annot/scan.h"

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/contract_nodes.h"

namespace tarv_code_extractors::openapi_annot {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;

namespace {

bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }
bool is_ws(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ident(char c) { return ascii::is_alnum(c) || c == '$' || c == '.' || c == '_'; }
bool opens(char c) { return c == '(' || c == '[' || c == '{'; }
bool closes(char c) { return c == ')' || c == ']' || c == '}'; }

// The lines of a text with their start offsets; a carriage return before a
// line feed is dropped when `strip_cr`.
struct Line {
  std::string_view text;
  size_t start = 0;
  size_t end = 0;  // after the line feed
};

std::vector<Line> split_lines(std::string_view text, bool strip_cr) {
  std::vector<Line> out;
  size_t start = 0;
  for (;;) {
    const size_t nl = text.find('\n', start);
    const bool last = nl == std::string_view::npos;
    std::string_view t = text.substr(start, last ? std::string_view::npos : nl - start);
    if (strip_cr && !last && t.ends_with('\r')) t.remove_suffix(1);
    out.push_back(Line{t, start, last ? text.size() : nl + 1});
    if (last) break;
    start = nl + 1;
  }
  return out;
}

// A string literal's content decoded: "\x" gives x ("\n", "\r", "\t" a
// space), control characters become spaces.
std::string decode_str(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char n = raw[++i];
    if (n == 'n' || n == 'r' || n == 't') {
      out.push_back(' ');
      continue;
    }
    // The whole escaped character, however many bytes it takes.
    size_t end = i + 1;
    while (end < raw.size() && !uni::is_char_boundary(raw, end)) ++end;
    out.append(raw.substr(i, end - i));
    i = end - 1;
  }
  return comment_text(out);
}

// The offset after the bracket closing the one at `open`, literals and
// comments skipped; nothing when the text ends first.
std::optional<size_t> closing_bracket(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t p = open; p < text.size();) {
    if (auto e = skip_lexeme(text, p)) {
      p = *e;
      continue;
    }
    if (opens(text[p])) ++depth;
    else if (closes(text[p]) && --depth == 0) return p;
    ++p;
  }
  return std::nullopt;
}

std::string_view slice(std::string_view text, size_t a, size_t b) {
  if (a > b || b > text.size() || !uni::is_char_boundary(text, a) || !uni::is_char_boundary(text, b)) return {};
  return text.substr(a, b - a);
}

}  // namespace

std::optional<size_t> skip_lexeme(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  const char c = text[pos];
  if (pos + 1 == text.size()) return is_quote(c) ? std::optional<size_t>(text.size()) : std::nullopt;
  if (is_quote(c)) {
    for (size_t i = pos + 1; i < text.size(); ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == c) return i + 1;
    }
    return text.size();
  }
  if (c == '/' && text[pos + 1] == '*') {
    const size_t close = text.find("*/", pos + 2);
    return close == std::string_view::npos ? text.size() : close + 2;
  }
  if (c == '/' && text[pos + 1] == '/') {
    const size_t nl = text.find('\n', pos);
    return nl == std::string_view::npos ? text.size() : nl;
  }
  return std::nullopt;
}

std::string comment_text(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    if (c < 0x20 || c == 0x7F) {
      out[i] = ' ';
    } else if (c == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      out.replace(i, 2, " ");
    }
  }
  return out;
}

Toks tokens(std::string_view text) {
  Toks out;
  int32_t depth = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (auto e = skip_lexeme(text, pos)) {
      if (is_quote(c)) {
        const size_t a = pos + 1, b = *e - 1;
        out.emplace_back(depth, Tok{Tok::Kind::Str, b > a ? decode_str(slice(text, a, b)) : std::string()});
      }
      pos = *e;
    } else if (is_ident(c)) {
      const size_t s = pos;
      while (pos < text.size() && is_ident(text[pos])) ++pos;
      out.emplace_back(depth, Tok{Tok::Kind::Ident, std::string(text.substr(s, pos - s))});
    } else if (is_ws(c)) {
      ++pos;
    } else if (opens(c)) {
      out.emplace_back(depth++, Tok{Tok::Kind::Punct, std::string(1, c)});
      ++pos;
    } else if (closes(c)) {
      out.emplace_back(--depth, Tok{Tok::Kind::Punct, std::string(1, c)});
      ++pos;
    } else {
      out.emplace_back(depth, Tok{Tok::Kind::Punct, std::string(1, c)});
      ++pos;
    }
  }
  return out;
}

std::vector<Annot> annotations(std::string_view text, bool bracket_mode, bool any_depth) {
  std::vector<Annot> out;
  int depth = 0;
  char prev = '\n';
  for (size_t pos = 0; pos < text.size();) {
    if (auto e = skip_lexeme(text, pos)) {
      pos = *e;
      prev = '"';
      continue;
    }
    const char c = text[pos];
    size_t s = pos, n = pos;
    bool start = false;
    if (bracket_mode) {
      start = depth == 1 && (prev == '[' || prev == ',') && ascii::is_alpha(c);
    } else if (c == '@') {
      if (depth != 0 && !any_depth) {
        ++pos;
        prev = '@';
        continue;
      }
      start = true;
      n = pos + 1;
    }
    if (!start) {
      if (!is_ws(c)) {
        if (opens(c)) ++depth;
        else if (closes(c) && depth > 0) --depth;
        prev = c;
      }
      ++pos;
      continue;
    }
    size_t p = n;
    while (p < text.size() && is_ident(text[p])) ++p;
    const std::string_view full = text.substr(n, p - n);
    const size_t dot = full.rfind('.');
    Annot a;
    a.name = std::string(dot == std::string_view::npos ? full : full.substr(dot + 1));
    size_t end = p;
    while (p < text.size() && is_ws(text[p])) ++p;
    if (p < text.size() && text[p] == '<') {
      int nest = 0;
      size_t q = p;
      for (; q < text.size(); ++q) {
        if (text[q] == '<') ++nest;
        else if (text[q] == '>' && --nest == 0) break;
      }
      if (q < text.size()) {
        a.generic = std::string(slice(text, p + 1, q));
        p = q + 1;
        while (p < text.size() && is_ws(text[p])) ++p;
      }
    }
    if (p < text.size() && text[p] == '(') {
      const std::optional<size_t> close = closing_bracket(text, p);
      a.args = std::string(slice(text, p + 1, close.value_or(text.size())));
      end = close ? *close + 1 : text.size();
    }
    if (!a.name.empty()) {
      a.text = std::string(slice(text, s, end));
      out.push_back(std::move(a));
    }
    pos = std::max(end, s + 1);
    prev = ')';
  }
  return out;
}

std::optional<Annot> swag_line(std::string_view line) {
  const std::string_view t = uni::trim(line);
  if (!t.starts_with("//")) return std::nullopt;
  const std::string_view rest = uni::trim_start(t.substr(2));
  if (rest.empty() || rest[0] != '@') return std::nullopt;
  size_t k = 1;
  while (k < rest.size() && (ascii::is_alnum(rest[k]) || rest[k] == '-' || rest[k] == '.' || rest[k] == '_')) ++k;
  if (k == 1) return std::nullopt;
  return Annot{std::string(rest.substr(1, k - 1)), std::string(uni::trim(rest.substr(k))), {}, std::string(rest)};
}

const Tok* window(const Toks& toks, std::string_view name, std::optional<int32_t> depth) {
  for (size_t i = 0; i + 2 < toks.size(); ++i) {
    if (!toks[i].second.is(Tok::Kind::Ident, name) || (depth && toks[i].first != *depth)) continue;
    const Tok& sep = toks[i + 1].second;
    if (sep.is(Tok::Kind::Punct, ":") || sep.is(Tok::Kind::Punct, "=")) return &toks[i + 2].second;
  }
  return nullptr;
}

std::optional<std::string> named_str(const Toks& toks, std::string_view name, int32_t depth) {
  const Tok* t = window(toks, name, depth);
  if (!t || t->kind != Tok::Kind::Str || t->text.empty()) return std::nullopt;
  return t->text;
}

std::vector<Unit> annotation_blocks(std::string_view source, bool csharp) {
  std::vector<Unit> out;
  const char marker = csharp ? '[' : '@';
  struct Open {
    size_t start = 0, end = 0;
    uint32_t line = 0;
  };
  std::optional<Open> block;
  int d = 0;
  auto close = [&] {
    if (!block) return;
    out.push_back(Unit{annotations(slice(source, block->start, block->end), csharp, false), std::nullopt, block->line});
    block.reset();
  };
  const std::vector<Line> lines = split_lines(source, false);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    if (d < 1) {
      const std::string_view t = uni::trim(l.text);
      if (t.empty() || t.starts_with("//")) continue;
      if (t[0] != marker) {
        close();
        continue;
      }
    }
    if (!block) block = Open{l.start, l.end, static_cast<uint32_t>(i)};
    for (size_t p = 0; p < l.text.size();) {
      if (auto e = skip_lexeme(l.text, p)) {
        p = *e;
        continue;
      }
      const char c = l.text[p++];
      if (c == '(' || c == '[') ++d;
      else if ((c == ')' || c == ']') && d > 0) --d;
    }
    block->end = l.end;
  }
  close();
  return out;
}

std::vector<Unit> go_blocks(std::string_view source) {
  const std::vector<Line> lines = split_lines(source, true);
  std::string base;
  for (const Line& l : lines)
    if (auto a = swag_line(l.text); a && ascii::iequals(a->name, "basepath")) {
      base = contracts::fold_server_base(a->args);
      break;
    }
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::vector<Unit> out;
  std::optional<Unit> block;
  auto close = [&] {
    if (block && !block->annots.empty()) out.push_back(std::move(*block));
    block.reset();
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!uni::trim_start(lines[i].text).starts_with("//")) {
      close();
      continue;
    }
    if (!block) block = Unit{{}, std::vector<Key>{}, static_cast<uint32_t>(i)};
    std::optional<Annot> a = swag_line(lines[i].text);
    if (!a) continue;
    if (ascii::iequals(a->name, "router")) {
      std::vector<std::string_view> words;
      for (std::string_view rest = a->args; !rest.empty();) {
        rest = uni::trim_start(rest);
        size_t e = 0;
        while (e < rest.size() && !uni::is_white_space(static_cast<unsigned char>(rest[e]))) ++e;
        if (e) words.push_back(rest.substr(0, e));
        rest.remove_prefix(e);
      }
      if (words.size() >= 2 && words[0].starts_with('/') && words[1].size() >= 2 && words[1].front() == '[' &&
          words[1].back() == ']') {
        const std::string m = ascii::lower(words[1].substr(1, words[1].size() - 2));
        if (contracts::is_route_verb(m)) {
          std::string path = base.empty() ? std::string(words[0]) : base + "/" + std::string(words[0].substr(1));
          if (!path.starts_with('/')) path.insert(path.begin(), '/');
          block->routes->push_back(Key{ascii::upper(m), std::move(path), std::string(words[0]), static_cast<uint32_t>(i)});
        }
      }
    }
    block->annots.push_back(std::move(*a));
  }
  close();
  return out;
}

std::vector<Unit> rswag_blocks(std::string_view source) {
  std::vector<Unit> out;
  struct Path {
    std::string text;
    long indent = 0;
  };
  std::optional<Path> path;
  std::optional<Unit> unit;
  long unit_indent = 0;
  const std::vector<Line> lines = split_lines(source, true);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view lead = uni::trim_start(lines[i].text);
    const std::string_view t = uni::trim_end(lead);
    if (t.empty() || t[0] == '#') continue;
    const long indent = static_cast<long>(lines[i].text.size() - lead.size());
    if (unit && unit_indent >= indent) {
      out.push_back(std::move(*unit));
      unit.reset();
    }
    if (path && path->indent >= indent) path.reset();
    size_t w = 0;
    while (w < t.size() && (ascii::is_alnum(t[w]) || t[w] == '_')) ++w;
    if (w == 0 || ascii::is_digit(t[0])) continue;
    if (w < t.size() && t[w] != ' ' && t[w] != '\t' && t[w] != '(') continue;
    const std::string_view word = t.substr(0, w), rest = t.substr(w);
    const uint32_t line = static_cast<uint32_t>(i);
    if (unit) {
      if (word == "response" || word == "operationId")
        unit->annots.push_back(Annot{std::string(word), std::string(rest), {}, std::string(t)});
      continue;
    }
    const Toks toks = tokens(rest);
    bool has_do = false;
    for (const auto& [depth, tok] : toks) has_do |= depth == 0 && tok.is(Tok::Kind::Ident, "do");
    if (!has_do) continue;
    if (word == "path") {
      size_t k = 0;
      while (k < toks.size() && toks[k].second.is(Tok::Kind::Punct, "(")) ++k;
      if (k < toks.size() && toks[k].second.kind == Tok::Kind::Str && toks[k].second.text.starts_with('/'))
        path = Path{toks[k].second.text, indent};
    } else if (contracts::is_route_verb(word) && path) {
      unit = Unit{{Annot{std::string(word), std::string(rest), {}, std::string(t)}},
                  std::vector<Key>{Key{ascii::upper(word), path->text, path->text, line}},
                  line};
      unit_indent = indent;
    }
  }
  if (unit) out.push_back(std::move(*unit));
  return out;
}

}  // namespace tarv_code_extractors::openapi_annot
