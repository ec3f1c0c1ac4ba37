// A grammar-free scanner of class declarations with their decorators and
// header text, parameterised by how a language writes decorators.
#include <algorithm>

#include "core/src/unicode.h"
#include "parsers/code/extractors/src/services/services.h"

namespace tarv_code_extractors::services {

namespace {

namespace uc = tarv_core::unicode;

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_alnum(char c) { return ascii_alpha(c) || (c >= '0' && c <= '9'); }

// The whitespace character starting at i (ASCII or Unicode), as its length.
size_t white_at(std::string_view t, size_t i) {
  if (i >= t.size()) return 0;
  const char c = t[i];
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') return 1;
  if (static_cast<unsigned char>(c) < 0x80) return 0;
  auto d = uc::decode(t, i);
  return d.ok && uc::is_white_space(d.cp) ? d.len : 0;
}

size_t skip_white(std::string_view t, size_t i) {
  while (size_t n = white_at(t, i)) i += n;
  return i;
}

// A letter or digit, ASCII or Unicode, whose character starts at i.
bool letter_or_digit_at(std::string_view t, size_t i, bool digits) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) return ascii_alpha(static_cast<char>(c)) || (digits && c >= '0' && c <= '9');
  auto d = uc::decode(t, i);
  if (!d.ok) return false;
  std::string_view cat = uc::general_category(d.cp);
  return cat.starts_with('L') || (digits && cat == "Nd");
}

// The character that ends just before `end`.
size_t prev_char_start(std::string_view t, size_t end) {
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Skips a quoted text at i in double or single quotes: a backslash skips the
// next byte, a line feed or the same quote ends it. Returns the position
// after it (the line feed itself is not consumed).
size_t skip_quote_line(std::string_view t, size_t i) {
  const char q = t[i];
  size_t j = i + 1;
  while (j < t.size()) {
    if (t[j] == '\\') {
      j += 2;
      continue;
    }
    if (t[j] == '\n') return j;
    if (t[j] == q) return j + 1;
    ++j;
  }
  return t.size();
}

std::string_view last_piece(std::string_view s, std::string_view seps) {
  while (!s.empty() && seps.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  size_t cut = s.find_last_of(seps);
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// What the line feeds of one header have already read: the line feeds of
// a blank run are asked about in turn, and each is answered without walking
// the run again, so a header costs time linear in its length.
struct HeaderLook {
  size_t read = 0;       // header bytes whose trailing white space is known
  size_t p_size = 0;     // their size without it
  size_t white_end = 0;  // where the last white-space run looked past ended
};

bool continues_header(std::string_view t, std::string_view header, size_t after_lf, HeaderLook& look) {
  static constexpr std::string_view kWords[] = {"extends", "implements", "with", "where"};
  // Only the bytes since the last look can move where the text before the
  // line feed ends.
  if (look.read == 0 || !uc::trim_end(header.substr(look.read)).empty()) look.p_size = uc::trim_end(header).size();
  look.read = header.size();
  std::string_view p = header.substr(0, look.p_size);
  if (p.ends_with(',') || p.ends_with(':')) return true;
  for (std::string_view w : kWords) {
    if (!p.ends_with(w)) continue;
    if (p.size() == w.size()) return true;
    size_t before = prev_char_start(p, p.size() - w.size());
    if (!letter_or_digit_at(p, before, true) && p[before] != '_') return true;
  }
  if (look.white_end < after_lf) look.white_end = skip_white(t, after_lf);
  const size_t n = look.white_end;
  if (n >= t.size()) return false;
  std::string_view rest = t.substr(n);
  if (rest[0] == '(' || rest[0] == ',' || rest[0] == ':') return true;
  for (std::string_view w : kWords)
    if (rest.starts_with(w) && white_at(rest, w.size()) > 0) return true;
  return false;
}

// The header from `start`: up to ';' or '{' at depth 0, or a line feed at
// depth 0 that no continuation rule carries over; at most 4096 bytes.
std::string_view scan_header(std::string_view t, size_t start, bool angle) {
  const size_t limit = std::min(t.size(), start + 4096);
  size_t depth = 0;
  HeaderLook look;
  size_t i = start;
  while (i < limit) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_quote_line(t, i);
      continue;
    }
    if (c == '(' || c == '[' || (angle && c == '<')) {
      ++depth;
    } else if (c == ')' || c == ']' || (angle && c == '>')) {
      if (depth > 0) --depth;
    } else if (depth == 0 && (c == ';' || c == '{')) {
      return t.substr(start, i - start);
    } else if (depth == 0 && c == '\n' && !continues_header(t, t.substr(start, i - start), i + 1, look)) {
      return t.substr(start, i - start);
    }
    ++i;
  }
  return uc::slice(t, start, std::min(i, limit));
}

// Splits an attribute list's content at top-level commas.
std::vector<std::string_view> split_items(std::string_view s) {
  std::vector<std::string_view> out;
  size_t depth = 0, start = 0, i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      i = skip_quote_line(s, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  out.push_back(s.substr(start));
  return out;
}

}  // namespace

namespace {

// Openers a search for a closer passed over, with the closer of each or
// npos, in text order.
using Noted = std::vector<std::pair<size_t, size_t>>;

// The closer of the bracket at `open`; when there is none and `noted` is
// given, it receives every opener met after `open` outside quotes. Every
// such opener closes where a search of its own would end, because the
// search from there reads the same text the same way.
std::optional<size_t> find_close(std::string_view t, size_t open, Noted* noted) {
  Noted met;
  std::vector<size_t> unmatched;  // indexes into `met`, one per level above 1
  size_t depth = 0;
  size_t i = open;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_quote_line(t, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      if (noted && i > open) {
        unmatched.push_back(met.size());
        met.emplace_back(i, std::string_view::npos);
      }
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth <= 1) return i;
      --depth;
      if (!unmatched.empty()) {
        met[unmatched.back()].second = i;
        unmatched.pop_back();
      }
    }
    ++i;
  }
  if (noted) *noted = std::move(met);
  return std::nullopt;
}

}  // namespace

std::optional<size_t> matching_close(std::string_view t, size_t open) { return find_close(t, open, nullptr); }

std::optional<std::string> parse_deco(std::string_view item) {
  std::string_view s = uc::trim(item);
  if (size_t colon = s.find(':'); colon != std::string_view::npos) {
    bool doubled = colon + 1 < s.size() && s[colon + 1] == ':';
    if (!doubled) {
      bool letters = true;
      for (size_t i = 0; i < colon;) {
        if (!letter_or_digit_at(s, i, false)) {
          letters = false;
          break;
        }
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : uc::decode(s, i).len;
      }
      if (letters) s = uc::trim_start(s.substr(colon + 1));
    }
  }
  size_t end = 0;
  while (end < s.size()) {
    const char c = s[end];
    if (c == '.' || c == '\\' || c == '_' || letter_or_digit_at(s, end, true)) {
      end += static_cast<unsigned char>(c) < 0x80 ? 1 : uc::decode(s, end).len;
      continue;
    }
    break;
  }
  std::string_view name = last_piece(s.substr(0, end), ".\\");
  if (name.size() > 9 && name.ends_with("Attribute")) name.remove_suffix(9);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::vector<ClassDecl> class_decls(std::string_view t, DecoratorSyntax syntax,
                                   std::span<const std::string_view> modifiers, bool angle) {
  std::vector<ClassDecl> out;
  std::vector<std::string> pending;
  size_t pos = 0;
  const size_t n = t.size();
  // A bracket that never closes is searched for once: the brackets after it
  // are answered from what that search noted.
  Noted noted;
  auto close_of = [&](size_t open) -> std::optional<size_t> {
    auto it = std::lower_bound(noted.begin(), noted.end(), std::pair<size_t, size_t>{open, 0});
    if (it != noted.end() && it->first == open)
      return it->second == std::string_view::npos ? std::nullopt : std::optional<size_t>(it->second);
    return find_close(t, open, &noted);
  };
  // The line end of the last segment, kept while later segments share it.
  size_t line_end = 0;
  bool line_known = false;
  while (pos < n) {
    const char c = t[pos];
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      ++pos;
      continue;
    }
    const size_t seg = pos;
    if (!line_known || seg > line_end) {
      size_t nl = t.find('\n', seg);
      line_end = nl == std::string_view::npos ? n : nl;
      line_known = true;
    }
    std::string_view rest = t.substr(seg);
    if (rest.starts_with("//")) {
      pos = line_end;
      continue;
    }
    std::optional<size_t> list_open;
    if (syntax == DecoratorSyntax::HashBracketed && c == '#') {
      if (!rest.starts_with("#[")) {
        pos = line_end;
        continue;
      }
      list_open = seg + 1;
    }
    if (!list_open && rest.starts_with("/*")) {
      size_t close = t.find("*/", seg);
      pos = close == std::string_view::npos ? n : close + 2;
      continue;
    }
    if (syntax == DecoratorSyntax::Bracketed && c == '[') list_open = seg;
    bool candidate = true;
    if (list_open) {
      auto close = close_of(*list_open);
      if (close) {
        for (std::string_view item : split_items(t.substr(*list_open + 1, *close - *list_open - 1)))
          if (auto name = parse_deco(item)) pending.push_back(std::move(*name));
        pos = *close + 1;
        candidate = false;
      }
    } else if (syntax == DecoratorSyntax::AtPrefixed && c == '@' && seg + 1 < n && ascii_alpha(t[seg + 1])) {
      size_t end = seg + 1;
      while (end < n && (ascii_alnum(t[end]) || t[end] == '_' || t[end] == '.')) ++end;
      std::string_view kept = last_piece(t.substr(seg + 1, end - seg - 1), ".");
      if (end < n && t[end] == '(') {
        if (auto close = close_of(end)) {
          pending.emplace_back(kept);
          pos = *close + 1;
          candidate = false;
        }
      } else {
        pending.emplace_back(kept);
        pos = end;
        candidate = false;
      }
    }
    if (!candidate) continue;

    std::vector<std::string> taken = std::move(pending);
    pending.clear();
    pos = line_end;
    size_t i = seg;
    for (bool stripped = true; stripped;) {
      stripped = false;
      for (std::string_view m : modifiers) {
        std::string_view line = t.substr(i, line_end - i);
        if (line.size() > m.size() && line.starts_with(m) && white_at(t, i + m.size()) > 0) {
          i = std::min(skip_white(t, i + m.size()), line_end);
          stripped = true;
          break;
        }
      }
    }
    if (!t.substr(i, line_end - i).starts_with("class") || white_at(t, i + 5) == 0) continue;
    i = std::min(skip_white(t, i + 5), line_end);
    size_t name_end = i;
    while (name_end < n && (ascii_alnum(t[name_end]) || t[name_end] == '_')) ++name_end;
    if (name_end == i || !(ascii_alpha(t[i]) || t[i] == '_')) continue;
    ClassDecl d;
    d.name = std::string(t.substr(i, name_end - i));
    d.decorators = std::move(taken);
    d.header = std::string(scan_header(t, name_end, angle));
    d.offset = seg;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> header_tokens(std::string_view h, bool angle) {
  std::vector<std::string> out;
  size_t depth = 0;
  size_t i = 0;
  while (i < h.size()) {
    const char c = h[i];
    if (c == '"' || c == '\'') {
      i = skip_quote_line(h, i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{' || (angle && c == '<')) {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || (angle && c == '>')) {
      if (depth > 0) --depth;
    } else if (depth == 0) {
      if (c == ',' || c == ':') {
        out.emplace_back(1, c);
      } else if (ascii_alpha(c) || c == '$' || c == '@' || c == '\\' || c == '_') {
        size_t j = i + 1;
        while (j < h.size() && (ascii_alnum(h[j]) || h[j] == '$' || h[j] == '.' || h[j] == '\\' || h[j] == '_')) ++j;
        out.emplace_back(h.substr(i, j - i));
        i = j;
        continue;
      }
    }
    ++i;
  }
  return out;
}

std::vector<std::string> words_after(std::span<const std::string> tokens, std::span<const std::string_view> keywords) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tokens.size()) {
    if (std::find(keywords.begin(), keywords.end(), tokens[i]) == keywords.end()) {
      ++i;
      continue;
    }
    size_t last = i;
    if (i + 1 < tokens.size()) {
      out.emplace_back(last_piece(tokens[i + 1], ".\\"));
      last = i + 1;
      while (last + 2 < tokens.size() && tokens[last + 1] == ",") {
        out.emplace_back(last_piece(tokens[last + 2], ".\\"));
        last += 2;
      }
    }
    i = last + 1;
  }
  return out;
}

std::vector<std::string> csharp_bases(std::span<const std::string> tokens) {
  std::vector<std::string> out;
  size_t colon = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] == "where") return out;
    if (tokens[i] == ":") {
      colon = i;
      break;
    }
  }
  for (size_t i = colon + 1; i < tokens.size(); ++i) {
    if (tokens[i] == "where") break;
    if (tokens[i] == "," || tokens[i] == ":") continue;
    out.emplace_back(last_piece(tokens[i], ".\\"));
  }
  return out;
}

}  // namespace tarv_code_extractors::services
