// Ruby Thor commands: public methods after a `desc`, and `subcommand`
// registrations, in classes whose parent is Thor.
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/site_lines.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

using tarv_code_domain::CallQualifier;

constexpr size_t kThorLiteralLook = 4098;

struct Line {
  size_t start;
  std::string_view text;  // trailing white space removed
};

size_t indent_of(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

// (content, rest) of the first string literal of `text`.
std::optional<std::pair<std::string_view, std::string_view>> ruby_first_string(std::string_view text) {
  size_t i = skip_blanks(text, 0);
  if (i < text.size() && text[i] == '(') i = skip_blanks(text, i + 1);
  if (i + 1 >= text.size() || (text[i] != '"' && text[i] != '\'')) return std::nullopt;
  const char q = text[i];
  const size_t limit = std::min(text.size(), i + kThorLiteralLook);
  for (size_t k = i + 1; k < limit; ++k) {
    if (text[k] == '\\') {
      ++k;
      continue;
    }
    if (text[k] == q) return std::pair(text.substr(i + 1, k - i - 1), text.substr(k + 1));
  }
  return std::nullopt;
}

// The class name of a `class X < Thor` line.
std::optional<std::string_view> thor_class(std::string_view line) {
  std::string_view t = line.substr(indent_of(line));
  if (!t.starts_with("class") || t.size() < 6 || (t[5] != ' ' && t[5] != '\t')) return std::nullopt;
  size_t lt = t.find('<');
  if (lt == std::string_view::npos) return std::nullopt;
  size_t i = skip_blanks(t, lt + 1);
  if (t.substr(i, 2) == "::") i += 2;
  if (t.substr(i, 4) != "Thor") return std::nullopt;
  if (i + 4 < t.size() && (is_ident_byte(t[i + 4]) || t[i + 4] == ':')) return std::nullopt;
  std::string_view name = tarv_core::unicode::trim(t.substr(5, lt - 5));
  size_t sep = name.rfind("::");
  if (sep != std::string_view::npos) name = name.substr(sep + 2);
  if (name.empty() || !tarv_core::ascii::is_upper(name[0])) return std::nullopt;
  for (char c : name)
    if (!is_ident_byte(c)) return std::nullopt;
  return name;
}

void read_members(Ranges ranges, const std::vector<Line>& lines, size_t class_line,
                  std::string_view cls, SiteLines& site_lines, std::vector<CliDecl>& out) {
  const size_t class_indent = indent_of(lines[class_line].text);
  std::optional<std::string> pending;
  bool hidden = false;
  std::optional<size_t> member_indent;
  for (size_t k = class_line + 1; k < lines.size(); ++k) {
    std::string_view line = lines[k].text;
    const size_t ind = indent_of(line);
    if (ind >= line.size()) continue;
    if (in_ranges(ranges, lines[k].start + ind)) continue;
    if (ind <= class_indent) return;
    if (member_indent && *member_indent != ind) continue;
    std::string_view t = line.substr(ind);
    std::string_view word = ident_at(t, 0);
    std::string_view rest = tarv_core::unicode::trim_start(t.substr(word.size()));
    bool handled = true;
    if (word == "desc") {
      if (!rest.starts_with(':') && !rest.starts_with('=')) {
        pending.reset();
        if (auto lit = ruby_first_string(rest)) {
          std::string_view c = tarv_core::unicode::trim(lit->first);
          size_t w = 0;
          while (w < c.size() && !is_blank(c[w])) ++w;
          if (w > 0) pending = std::string(c.substr(0, w));
        }
      }
    } else if ((word == "private" || word == "protected") && rest.empty()) {
      hidden = true;
    } else if (word == "public") {
      if (rest.empty()) hidden = false;
    } else if (word == "no_commands") {
      pending.reset();
    } else if (word == "def") {
      std::string_view name = ident_at(rest, 0);
      const char next = name.size() < rest.size() ? rest[name.size()] : '\0';
      const bool plain = !name.empty() && next != '!' && next != '.' && next != '=' && next != '?' &&
                         name != "initialize" && !hidden;
      if (plain && !pending) {
        handled = false;
      } else if (plain) {
        std::string dashed = *pending;
        for (char& c : dashed)
          if (c == '-') c = '_';
        std::string command = dashed == name ? *pending : std::string(name);
        if (valid_cli_name(command))
          out.push_back({CallQualifier{CallQualifier::Attribute{std::string(cls), std::string(name)}},
                         site_lines(lines[k].start), std::move(command), CliFramework::Thor});
        pending.reset();
      }
    } else if (word == "subcommand") {
      if (auto lit = ruby_first_string(rest); lit && valid_cli_name(lit->first)) {
        std::string_view after = lit->second;
        size_t i = skip_blanks(after, 0);
        std::optional<CallQualifier> handler;
        if (i < after.size() && after[i] == ',') {
          i = skip_blanks(after, i + 1);
          size_t j = i;
          while (j < after.size() && (is_ident_byte(after[j]) || after[j] == ':')) ++j;
          std::string_view path = after.substr(i, j - i);
          size_t sep = path.rfind("::");
          std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 2);
          if (!last.empty()) handler = CallQualifier{CallQualifier::Bare{std::string(last)}};
        }
        CliDecl d{std::move(handler), 0, std::string(lit->first), CliFramework::Thor};
        if (d.handler) d.line = site_lines(lines[k].start);
        out.push_back(std::move(d));
      }
    }
    if (handled && !member_indent) member_indent = ind;
  }
}

}  // namespace

void scan_thor(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::script(text, 1);
  const Ranges ranges = map.ranges();
  std::vector<Line> lines;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view l = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    lines.push_back({start, tarv_core::unicode::trim_end(l)});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  SiteLines site_lines(text);
  for (size_t k = 0; k < lines.size(); ++k) {
    const size_t ind = indent_of(lines[k].text);
    if (ind >= lines[k].text.size() || in_ranges(ranges, lines[k].start + ind)) continue;
    if (auto cls = thor_class(lines[k].text)) read_members(ranges, lines, k, *cls, site_lines, out);
  }
}

}  // namespace tarv_code_extractors::cli
