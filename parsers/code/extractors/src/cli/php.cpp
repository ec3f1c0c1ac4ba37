// PHP console commands for the Symfony console and Laravel Artisan.
#include <algorithm>
#include <span>

#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/code_closers.h"
#include "parsers/code/extractors/src/cli/site_lines.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

using tarv_code_domain::CallQualifier;

constexpr size_t kWindow = 2048;
constexpr size_t kPhpBodyWindow = 262144;
constexpr size_t kLiteralLook = 4098;

struct PhpClass {
  std::string_view name;
  size_t body_start = 0;
  size_t body_end = 0;
  bool extends_command = false;
};

// The declarations found, by site, and the lines of their sites.
struct Found {
  explicit Found(std::string_view text) : lines(text) {}
  std::vector<std::pair<size_t, CliDecl>> decls;
  SiteLines lines;
};

void emit(size_t site, CliFramework fw, std::string_view value, bool split,
          std::optional<std::string_view> cls, Found& out) {
  auto one = [&](std::string_view name) {
    if (!valid_cli_name(name)) return;
    CliDecl d{std::nullopt, 0, std::string(name), fw};
    if (cls) {
      d.handler = CallQualifier{CallQualifier::Bare{std::string(*cls)}};
      d.line = out.lines(site);
    }
    out.decls.emplace_back(site, std::move(d));
  };
  if (!split) return one(value);
  for (size_t i = 0;;) {
    size_t bar = value.find('|', i);
    one(value.substr(i, bar == std::string_view::npos ? bar : bar - i));
    if (bar == std::string_view::npos) break;
    i = bar + 1;
  }
}

std::vector<PhpClass> classes(std::string_view text, Ranges ranges) {
  std::vector<PhpClass> out;
  CodeClosers bodies(text, ranges);
  for (size_t p : code_words(text, ranges, 0, text.size(), "class")) {
    if (p >= 2 && text.substr(p - 2, 2) == "::") continue;
    std::string_view name = ident_at(text, skip_blanks(text, p + 5));
    if (name.empty()) continue;
    const size_t name_end = static_cast<size_t>(name.data() - text.data()) + name.size();
    const size_t window_end = std::min(text.size(), name_end + kWindow);
    size_t brace = std::string_view::npos;
    for (size_t i = name_end; i < window_end; ++i)
      if (text[i] == '{' && !in_ranges(ranges, i)) {
        brace = i;
        break;
      }
    if (brace == std::string_view::npos) continue;
    PhpClass c{name, brace + 1, text.size(), false};
    auto ext = code_words(text, ranges, name_end, brace, "extends");
    if (!ext.empty()) {
      size_t i = skip_blanks(text, ext[0] + 7);
      size_t j = i;
      while (j < brace && (is_ident_byte(text[j]) || text[j] == '\\')) ++j;
      std::string_view parent = text.substr(i, j - i);
      size_t bs = parent.rfind('\\');
      if (bs != std::string_view::npos) parent = parent.substr(bs + 1);
      c.extends_command = parent.size() >= 7 && parent.ends_with("Command");
    }
    if (auto body = bodies.balanced(brace, kPhpBodyWindow)) c.body_end = body->second;
    out.push_back(c);
  }
  return out;
}

// The class an attribute at `bracket` stands on, across further attributes,
// comments and modifiers.
std::optional<std::string_view> attributed_class(std::string_view text, Ranges ranges, size_t bracket) {
  auto attr = balanced_code(text, ranges, bracket, kWindow);
  if (!attr) return std::nullopt;
  size_t i = attr->second + 1;
  for (int step = 0; step < 16; ++step) {
    for (;;) {
      size_t j = skip_blanks(text, i);
      if (const CodeMap::Range* r = range_holding(ranges, j)) {
        i = r->second;
        continue;
      }
      i = j;
      break;
    }
    if (text.substr(i, 2) == "#[") {
      auto next = balanced_code(text, ranges, i + 1, kWindow);
      if (!next) return std::nullopt;
      i = next->second + 1;
      continue;
    }
    std::string_view word = ident_at(text, i);
    if (word == "final" || word == "abstract" || word == "readonly") {
      i += word.size();
      continue;
    }
    if (word == "class") {
      size_t k = i + 5;
      if (k >= text.size() || !is_blank(text[k])) return std::nullopt;
      std::string_view name = ident_at(text, skip_blanks(text, k));
      if (name.empty()) return std::nullopt;
      return name;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

void as_command(std::string_view text, Ranges ranges, Found& out) {
  // The start of the name run before the previous occurrence: a run that
  // reaches it goes on to the same start, so one long run of namespaced
  // names is walked back over once.
  size_t prev = std::string_view::npos, prev_start = 0;
  for (size_t p : code_words(text, ranges, 0, text.size(), "AsCommand")) {
    size_t s = p;
    while (s > 0 && (is_ident_byte(text[s - 1]) || text[s - 1] == '\\')) {
      if (s == prev) {
        s = prev_start;
        break;
      }
      --s;
    }
    prev = p;
    prev_start = s;
    if (s < 2 || text.substr(s - 2, 2) != "#[") continue;
    size_t open = skip_blanks(text, p + 9);
    if (open >= text.size() || text[open] != '(') continue;
    auto args = balanced_code(text, ranges, open, kWindow);
    if (!args) continue;
    auto name = first_positional_str(text, args->first, args->second);
    if (!name) name = kwarg_str(text, ranges, args->first, args->second, "name", ':');
    if (!name) continue;
    emit(p, CliFramework::Symfony, *name, true, attributed_class(text, ranges, s - 1), out);
  }
}

// Whether the call at `p` is made on `$this`, the arrow standing directly
// before it or, in a fluent chain, after white space: `$this\n  ->setName(`.
bool on_this(std::string_view text, size_t p) {
  if (p < 2 || text.substr(p - 2, 2) != "->") return false;
  size_t end = p - 2;
  while (end > 0 && is_blank(text[end - 1])) --end;
  return end >= 5 && text.substr(end - 5, 5) == "$this";
}

constexpr std::pair<std::string_view, CliFramework> kProps[] = {
    {"$defaultName", CliFramework::Symfony}, {"$signature", CliFramework::Laravel}, {"$name", CliFramework::Laravel}};

// Where the property needles and the word setName stand in the whole text,
// found once: class bodies that never close overlap, and each command class
// then takes the sites inside its own body rather than searching it again.
struct BodySites {
  BodySites(std::string_view text, Ranges ranges) : set_name(code_words(text, ranges, 0, text.size(), "setName")) {
    for (size_t k = 0; k < std::size(kProps); ++k) {
      const std::string_view needle = kProps[k].first;
      for (size_t p = text.find(needle); p != std::string_view::npos; p = text.find(needle, p + needle.size()))
        props[k].push_back(p);
    }
  }
  // The sites of `sites` that lie wholly inside [start, end).
  static std::span<const size_t> within(const std::vector<size_t>& sites, size_t start, size_t end, size_t len) {
    if (end < start + len) return {};
    auto from = std::lower_bound(sites.begin(), sites.end(), start);
    return {from, std::upper_bound(from, sites.end(), end - len)};
  }
  std::vector<size_t> props[std::size(kProps)];
  std::vector<size_t> set_name;
};

void properties(std::string_view text, Ranges ranges, const PhpClass& c, const BodySites& sites, Found& out) {
  static constexpr std::string_view kModifiers[] = {"var", "public", "static", "string", "private", "protected"};
  const std::string_view body = text.substr(0, c.body_end);
  for (size_t k = 0; k < std::size(kProps); ++k) {
    const auto& [needle, fw] = kProps[k];
    for (size_t p : BodySites::within(sites.props[k], c.body_start, c.body_end, needle.size())) {
      if (in_ranges(ranges, p)) continue;
      size_t b = p;
      while (b > 0 && is_blank(text[b - 1])) --b;
      size_t w = b;
      while (w > 0 && is_ident_byte(text[w - 1])) --w;
      std::string_view word = text.substr(w, b - w);
      if (std::find(std::begin(kModifiers), std::end(kModifiers), word) == std::end(kModifiers)) continue;
      size_t i = p + needle.size();
      if (i < body.size() && is_ident_byte(body[i])) continue;
      i = skip_blanks(body, i);
      if (i + 1 >= body.size() || body[i] != '=' || body[i + 1] == '=' || body[i + 1] == '>') continue;
      i = skip_blanks(body, i + 1);
      if (i >= body.size() || (body[i] != '\'' && body[i] != '"')) continue;
      const char q = body[i];
      std::optional<size_t> close;
      for (size_t k = i + 1; k < std::min(body.size(), i + kLiteralLook); ++k) {
        if (body[k] == '\\') {
          ++k;
          continue;
        }
        if (body[k] == q) {
          close = k;
          break;
        }
      }
      if (!close) continue;
      std::string_view value = body.substr(i + 1, *close - i - 1);
      if (needle == "$signature") {
        size_t s = 0;
        while (s < value.size() && is_blank(value[s])) ++s;
        value = value.substr(s);
        size_t cut = 0;
        while (cut < value.size() && !is_blank(value[cut]) && value[cut] != '{') ++cut;
        value = value.substr(0, cut);
      }
      emit(p, fw, value, needle == "$defaultName", c.name, out);
    }
  }
  for (size_t p : BodySites::within(sites.set_name, c.body_start, c.body_end, 7)) {
    if (!on_this(text, p)) continue;
    size_t open = skip_blanks(text, p + 7);
    if (open >= text.size() || text[open] != '(') continue;
    auto args = balanced_code(text, ranges, open, kWindow);
    if (!args) continue;
    size_t i = skip_blanks(text, args->first);
    auto lit = extract_quoted(text.substr(i, args->second - i));
    if (!lit) continue;
    size_t after = skip_blanks(text, i + lit->size() + 2);
    if (after < args->second && text[after] != ',') continue;
    emit(p, CliFramework::Symfony, *lit, true, c.name, out);
  }
}

}  // namespace

void scan_symfony_laravel(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::script(text, 2);
  const Ranges ranges = map.ranges();
  const std::vector<PhpClass> found = classes(text, ranges);
  Found found_decls(text);
  as_command(text, ranges, found_decls);
  std::optional<BodySites> sites;
  for (const PhpClass& c : found) {
    if (!c.extends_command) continue;
    if (!sites) sites.emplace(text, ranges);
    properties(text, ranges, c, *sites, found_decls);
  }
  auto& decls = found_decls.decls;
  std::stable_sort(decls.begin(), decls.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [site, d] : decls) out.push_back(std::move(d));
}

}  // namespace tarv_code_extractors::cli
