#include "parsers/code/extractors/src/kit/trpc_scan.h"

#include <algorithm>

#include "core/src/ascii.h"

namespace tarv_code_extractors::trpc {

bool ident_start(char c) { return tarv_core::ascii::is_alpha(c) || c == '_' || c == '$'; }
bool ident_byte(char c) { return ident_start(c) || tarv_core::ascii::is_digit(c); }

size_t ident_end(std::string_view text, size_t pos) {
  if (pos >= text.size() || !ident_start(text[pos])) return pos;
  size_t i = pos + 1;
  while (i < text.size() && ident_byte(text[i])) ++i;
  return i;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view text, size_t pos) {
  while (pos < text.size() && is_space(text[pos])) ++pos;
  return pos;
}

Scan::Scan(std::string_view text) : text_(text), mask_(text.size(), kCode) {
  size_t i = 0;
  auto mark = [&](size_t from, size_t to, uint8_t kind) {
    std::fill(mask_.begin() + static_cast<std::ptrdiff_t>(from), mask_.begin() + static_cast<std::ptrdiff_t>(to), kind);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
      const size_t end = j < text.size() && text[j] == c ? j + 1 : std::min(j, text.size());
      mark(i, end, kString);
      i = end;
    } else if (c == '`') {
      size_t j = i + 1;
      while (j < text.size() && text[j] != '`') j += text[j] == '\\' ? 2 : 1;
      const size_t end = std::min(j + 1, text.size());
      mark(i, end, kString);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const size_t close = text.find("*/", i + 2);
      const size_t end = close == std::string_view::npos ? text.size() : close + 2;
      mark(i, end, kComment);
      i = end;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const size_t nl = text.find('\n', i);
      const size_t end = nl == std::string_view::npos ? text.size() : nl;
      mark(i, end, kComment);
      i = end;
    } else {
      ++i;
    }
  }
}

std::optional<size_t> Scan::close_of(size_t start) const {
  int64_t depth = 0;
  for (size_t i = start; i < text_.size(); ++i) {
    if (!is_code(i)) continue;
    const char c = text_[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

Closers::Closers(const Scan& scan) {
  const std::string_view text = scan.text();
  std::vector<size_t> open;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!scan.is_code(i)) continue;
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      open.push_back(i);
    } else if ((c == ')' || c == ']' || c == '}') && !open.empty()) {
      close_[open.back()] = i;
      open.pop_back();
    }
  }
}

std::optional<size_t> Closers::of(size_t opener) const {
  const auto it = close_.find(opener);
  return it == close_.end() ? std::nullopt : std::optional<size_t>(it->second);
}

std::vector<std::pair<char, size_t>> Scan::text_mapped(size_t start, size_t end) const {
  std::vector<std::pair<char, size_t>> out;
  end = std::min(end, text_.size());
  for (size_t i = start; i < end; ++i)
    if (mask_[i] != kComment) out.emplace_back(text_[i], i);
  return out;
}

}  // namespace tarv_code_extractors::trpc
