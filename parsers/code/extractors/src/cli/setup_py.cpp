// `console_scripts` entry points of a setup.py: as a dictionary key, a
// keyword argument, or an INI section inside a string.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/code_closers.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

constexpr std::string_view kWord = "console_scripts";
constexpr size_t kSetupLiteralLook = 4098;
constexpr size_t kSectionWindow = 16384;

std::optional<std::string> entry_point_name(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = tarv_core::unicode::trim(line.substr(0, eq));
  std::string_view value = tarv_core::unicode::trim(line.substr(eq + 1));
  if (name.empty() || name.size() > 64 || name[0] == '-' || name[0] == '.') return std::nullopt;
  for (char c : name)
    if (!(tarv_core::ascii::is_alnum(c) || c == '.' || c == '_' || c == '-')) return std::nullopt;
  if (value.empty() || value[0] == '=') return std::nullopt;
  return std::string(name);
}

// The text between the quotes of the literal that opens `text`.
std::optional<std::string_view> quoted_literal(std::string_view text) {
  if (text.size() < 2 || (text[0] != '"' && text[0] != '\'')) return std::nullopt;
  const size_t limit = std::min(text.size(), kSetupLiteralLook);
  for (size_t i = 1; i < limit; ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == text[0]) return text.substr(1, i - 1);
  }
  return std::nullopt;
}

void names_of_lines(std::string_view text, std::vector<std::string>& out) {
  for (std::string_view line : split_lines(text))
    if (auto n = entry_point_name(tarv_core::unicode::trim(line))) out.push_back(std::move(*n));
}

void read_value(std::string_view text, Ranges ranges, CodeClosers& closers, size_t i, std::vector<std::string>& out) {
  i = skip_blanks(text, i);
  if (i >= text.size()) return;
  const char c = text[i];
  if (c == '"' || c == '\'') {
    if (auto lit = quoted_literal(text.substr(i))) names_of_lines(*lit, out);
    return;
  }
  if (c != '[' && c != '(') return;
  auto inner = closers.balanced(i, kSectionWindow);
  if (!inner) return;
  size_t k = inner->first;
  while (k < inner->second) {
    const CodeMap::Range* r = range_holding(ranges, k);
    if (!r) {
      ++k;
      continue;
    }
    if (text[k] == '"' || text[k] == '\'') {
      std::string_view rest = text.substr(k, std::min(inner->second - k, kSetupLiteralLook));
      if (auto lit = quoted_literal(rest))
        if (auto n = entry_point_name(*lit)) out.push_back(std::move(*n));
    }
    k = r->second;
  }
}

}  // namespace

void scan_setup_py_console_scripts(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::script(text, 0);
  const Ranges ranges = map.ranges();
  CodeClosers closers(text, ranges);
  std::vector<std::string> names;
  for (size_t p = text.find(kWord); p != std::string_view::npos; p = text.find(kWord, p + kWord.size())) {
    const size_t after = p + kWord.size();
    const char before = p > 0 ? text[p - 1] : '\0';
    const char next = after < text.size() ? text[after] : '\0';
    if (p > 0 && after < text.size() && (before == '"' || before == '\'') && next == before) {
      const CodeMap::Range* r = range_holding(ranges, p - 1);
      if (r && r->first == p - 1 && r->second == after + 1) {
        size_t i = skip_blanks(text, after + 1);
        if (i < text.size() && text[i] == ':') read_value(text, ranges, closers, i + 1, names);
        continue;
      }
    }
    if (before == '[' && next == ']') {
      if (const CodeMap::Range* r = range_holding(ranges, p)) {
        const size_t end = std::min<size_t>(r->second, after + kSectionWindow);
        std::string_view body = text.substr(after + 1, end > after + 1 ? end - after - 1 : 0);
        for (std::string_view line : split_lines(body)) {
          line = tarv_core::unicode::trim(line);
          if (line.starts_with('[')) break;
          if (auto n = entry_point_name(line)) names.push_back(std::move(*n));
        }
        continue;
      }
    }
    if (in_ranges(ranges, p)) continue;
    if (p > 0 && is_ident_byte(before)) continue;
    if (after >= text.size() || is_ident_byte(next)) continue;
    size_t i = skip_blanks(text, after);
    if (i >= text.size() || text[i] != '=' || (i + 1 < text.size() && text[i + 1] == '=')) continue;
    read_value(text, ranges, closers, i + 1, names);
  }
  for (std::string& n : names) out.push_back({std::nullopt, 0, std::move(n), CliFramework::Manifest});
}

}  // namespace tarv_code_extractors::cli
