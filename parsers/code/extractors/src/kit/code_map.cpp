#include "parsers/code/extractors/src/kit/code_map.h"

#include <algorithm>

#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// End of a literal closed by `q`, a backslash escaping the next byte; the
// text's end when it never closes.
size_t escaped_end(std::string_view t, size_t from, char q) {
  size_t i = from;
  while (i < t.size()) {
    if (t[i] == '\\') {
      i += 2;
      continue;
    }
    if (t[i] == q) return i + 1;
    ++i;
  }
  return t.size();
}

// End of a literal opened by three `q` at p.
size_t triple_end(std::string_view t, size_t p, char q) {
  if (p + 6 > t.size()) return t.size();
  const char closer[3] = {q, q, q};
  size_t at = t.find(std::string_view(closer, 3), p + 3);
  return at == std::string_view::npos ? t.size() : at + 3;
}

// End of a Python literal opened by three `q` at p. A backslash escapes the
// next byte here too (in raw literals it stays, but still keeps a quote from
// closing), so `\"` before the closing quotes belongs to the body.
size_t escaped_triple_end(std::string_view t, size_t p, char q) {
  for (size_t i = p + 3; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++i;
      continue;
    }
    if (t[i] == q && i + 2 < t.size() && t[i + 1] == q && t[i + 2] == q) return i + 3;
  }
  return t.size();
}

}  // namespace

std::optional<size_t> char_literal_end(std::string_view t, size_t p) {
  if (p + 1 >= t.size()) return std::nullopt;
  const unsigned char c = static_cast<unsigned char>(t[p + 1]);
  if (c == '\\') {
    size_t limit = std::min(p + 12, t.size());
    for (size_t i = p + 3; i < limit; ++i)
      if (t[i] == '\'') return i + 1;
    return std::nullopt;
  }
  if (c == '\'') return std::nullopt;
  if (c < 0x80) {
    if (p + 2 < t.size() && t[p + 2] == '\'') return p + 3;
    return std::nullopt;
  }
  size_t limit = std::min(p + 6, t.size());
  for (size_t i = p + 2; i < limit; ++i) {
    if (t[i] == '\'') return i + 1;
    if (static_cast<unsigned char>(t[i]) < 0x80) return std::nullopt;
  }
  return std::nullopt;
}

CodeMap CodeMap::new_(std::string_view t) {
  CodeMap m;
  size_t p = 0;
  const size_t n = t.size();
  while (p < n) {
    const char c = t[p];
    size_t end = 0;
    if (c == '"') {
      if (p + 2 < n && t[p + 1] == '"' && t[p + 2] == '"') {
        end = triple_end(t, p, '"');
      } else if ((p >= 1 && t[p - 1] == '@') || (p >= 2 && t[p - 2] == '@' && t[p - 1] == '$')) {
        // Verbatim: "" stands for one quote, a backslash is an ordinary byte.
        size_t i = p + 1;
        end = n;
        while (i < n) {
          if (t[i] == '"') {
            if (i + 1 < n && t[i + 1] == '"') {
              i += 2;
              continue;
            }
            end = i + 1;
            break;
          }
          ++i;
        }
      } else {
        end = escaped_end(t, p + 1, '"');
      }
    } else if (c == '\'') {
      if (auto e = char_literal_end(t, p)) end = *e;
    } else if (c == '/' && p + 1 < n && t[p + 1] == '/') {
      size_t nl = t.find('\n', p);
      end = nl == std::string_view::npos ? n : nl;
    } else if (c == '/' && p + 1 < n && t[p + 1] == '*') {
      size_t depth = 1;
      size_t i = p + 2;
      end = n;
      while (i < n) {
        if (t[i] == '/' && i + 1 < n && t[i + 1] == '*') {
          ++depth;
          i += 2;
        } else if (t[i] == '*' && i + 1 < n && t[i + 1] == '/') {
          i += 2;
          if (--depth == 0) {
            end = i;
            break;
          }
        } else {
          ++i;
        }
      }
    } else if (c == 'r') {
      bool opener = p == 0 || !is_word_byte(t[p - 1]) ||
                    (t[p - 1] == 'b' && (p == 1 || !is_word_byte(t[p - 2])));
      if (opener) {
        size_t i = p + 1;
        while (i < n && t[i] == '#') ++i;
        if (i < n && t[i] == '"') {
          const size_t hashes = i - p - 1;
          end = n;
          for (size_t j = i + 1; j < n; ++j) {
            if (t[j] != '"') continue;
            size_t k = j + 1;
            while (k < n && k - j - 1 < hashes && t[k] == '#') ++k;
            if (k - j - 1 == hashes) {
              end = k;
              break;
            }
          }
        }
      }
    }
    if (end > p) {
      m.ranges_.emplace_back(p, end);
      p = end;
    } else {
      ++p;
    }
  }
  return m;
}

namespace {

// The terminator a heredoc opener at p names, and where the opener ends;
// nothing when p opens no heredoc.
std::optional<std::pair<std::string_view, size_t>> heredoc_opener(std::string_view t, size_t p, uint8_t dialect) {
  size_t i;
  if (dialect == 1 && t.substr(p, 3) == "<<~")
    i = p + 3;
  else if (dialect == 1 && t.substr(p, 3) == "<<-")
    i = p + 3;
  else if (dialect == 2 && t.substr(p, 3) == "<<<") {
    i = p + 3;
    while (i < t.size() && is_blank(t[i])) ++i;
  } else {
    return std::nullopt;
  }
  char quote = 0;
  if (i < t.size() && (t[i] == '"' || t[i] == '\'' || t[i] == '`')) quote = t[i++];
  if (i >= t.size() || !is_ident_start(t[i])) return std::nullopt;
  const size_t start = i;
  while (i < t.size() && is_word_byte(t[i])) ++i;
  std::string_view ident = t.substr(start, i - start);
  if (quote) {
    if (i >= t.size() || t[i] != quote) return std::nullopt;
    ++i;
  }
  return std::pair(ident, i);
}

// The end of a heredoc body that starts at `body`: the end of its
// terminator line (line feed excluded), or the text's end.
size_t heredoc_end(std::string_view t, size_t body, std::string_view term) {
  size_t line = body;
  while (line < t.size()) {
    size_t nl = t.find('\n', line);
    size_t end = nl == std::string_view::npos ? t.size() : nl;
    size_t i = line;
    while (i < end && is_blank(t[i])) ++i;
    if (t.substr(i, term.size()) == term && (i + term.size() >= t.size() || !is_word_byte(t[i + term.size()])))
      return end;
    if (nl == std::string_view::npos) break;
    line = nl + 1;
  }
  return t.size();
}

// The end of a Ruby `=begin` block: the end of the line that holds "\n=end".
size_t begin_block_end(std::string_view t, size_t p) {
  size_t at = t.find("\n=end", p);
  if (at == std::string_view::npos) return t.size();
  size_t nl = t.find('\n', at + 1);
  return nl == std::string_view::npos ? t.size() : nl;
}

}  // namespace

CodeMap CodeMap::script(std::string_view t, uint8_t dialect) {
  CodeMap m;
  size_t p = 0;
  const size_t n = t.size();
  std::string_view pending;  // the terminator of a heredoc whose body starts at the next line
  while (p < n) {
    const char c = t[p];
    size_t end = 0;
    size_t start = p;
    if (c == '\n' && !pending.empty()) {
      start = p + 1;
      end = heredoc_end(t, start, pending);
      pending = {};
      if (end <= start) {
        ++p;
        continue;
      }
    } else if (dialect == 1 && c == '=' && (p == 0 || t[p - 1] == '\n') && t.substr(p, 6) == "=begin") {
      end = begin_block_end(t, p);
    } else if (c == '"' || c == '\'') {
      if (dialect == 0 && p + 2 < n && t[p + 1] == c && t[p + 2] == c)
        end = escaped_triple_end(t, p, c);
      else
        end = escaped_end(t, p + 1, c);
    } else if (c == '#' && !(dialect == 2 && p + 1 < n && t[p + 1] == '[')) {
      size_t nl = t.find('\n', p);
      end = nl == std::string_view::npos ? n : nl;
    } else if (dialect == 2 && c == '/' && p + 1 < n && (t[p + 1] == '/' || t[p + 1] == '*')) {
      if (t[p + 1] == '/') {
        size_t nl = t.find('\n', p);
        end = nl == std::string_view::npos ? n : nl;
      } else {
        size_t close = t.find("*/", p + 2);
        end = close == std::string_view::npos ? n : close + 2;
      }
    } else if (c == '<' && dialect != 0) {
      if (auto opener = heredoc_opener(t, p, dialect)) {
        pending = opener->first;
        p = opener->second;
        continue;
      }
    }
    if (end > start) {
      m.ranges_.emplace_back(start, end);
      p = end;
    } else {
      ++p;
    }
  }
  return m;
}

const CodeMap::Range* CodeMap::range_at(uint64_t offset) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                             [](uint64_t off, const Range& r) { return off < r.first; });
  if (it == ranges_.begin()) return nullptr;
  --it;
  return offset < it->second ? &*it : nullptr;
}

}  // namespace tarv_code_extractors::cli
