#include "parsers/code/extractors/src/next_pages/next_pages.h"

#include <set>
#include <vector>

#include "code-domain/src/naming/naming.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_code_extractors::next_pages {

namespace {

namespace uc = tarv_core::unicode;

constexpr size_t kExportWindow = 512;

bool is_ident_char(char32_t cp) {
  if (cp == '_' || cp == '$') return true;
  if (cp < 0x80) return tarv_core::ascii::is_alnum(static_cast<char>(cp));
  const std::string_view cat = uc::general_category(cp);
  return !cat.empty() && (cat.front() == 'L' || cat.front() == 'N');
}

bool ident_char_at(std::string_view text, size_t i) {
  const uc::Decoded d = uc::decode(text, i);
  return d.ok && is_ident_char(d.cp);
}

// The identifier characters at the start of `text`, in bytes.
size_t ident_len(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uc::Decoded d = uc::decode(text, i);
    if (!d.ok || !is_ident_char(d.cp)) break;
    i += d.len;
  }
  return i;
}

bool word_bounded(std::string_view text, size_t offset, size_t length) {
  if (offset > 0 && ident_char_at(text, uc::floor_char_boundary(text, offset - 1))) return false;
  return offset + length >= text.size() || !ident_char_at(text, offset + length);
}

std::optional<std::string_view> ident_at(std::string_view text) {
  const size_t len = ident_len(text);
  if (len == 0 || tarv_core::ascii::is_digit(text.front())) return std::nullopt;
  return text.substr(0, len);
}

template <typename Visit>
void each_word(std::string_view text, std::string_view word, Visit&& visit) {
  for (size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size()))
    if (word_bounded(text, at, word.size()) && visit(at)) return;
}

bool is_space_byte(char c) { return tarv_core::ascii::is_space(c) || c == '\f' || c == '\v'; }

// Strings and comments blanked, line feeds kept.
std::string masked(std::string_view text) {
  std::string out(text);
  const size_t n = out.size();
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k)
      if (out[k] != '\n') out[k] = ' ';
  };
  size_t i = 0;
  while (i < n) {
    const char c = out[i];
    if (c == '/' && i + 1 < n && out[i + 1] == '/') {
      size_t e = out.find('\n', i);
      if (e == std::string::npos) e = n;
      blank(i, e);
      i = e;
    } else if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      size_t e = out.find("*/", i + 2);
      e = e == std::string::npos ? n : e + 2;
      blank(i, e);
      i = e;
    } else if (c == '"' || c == '\'' || c == '`') {
      size_t j = i + 1;
      while (j < n && out[j] != c && !(c != '`' && out[j] == '\n')) j += out[j] == '\\' ? 2 : 1;
      j = std::min(j, n);
      blank(i + 1, j);
      i = j < n && out[j] == c ? j + 1 : j;
    } else {
      ++i;
    }
  }
  return out;
}

bool is_name_char_segment(std::string_view name) {
  if (name.empty()) return false;
  size_t i = 0;
  while (i < name.size()) {
    const uc::Decoded d = uc::decode(name, i);
    if (!d.ok) return false;
    const bool ok = d.cp == '$' || d.cp == '-' || d.cp == '_' ||
                    (d.cp < 0x80 ? tarv_core::ascii::is_alnum(static_cast<char>(d.cp))
                                 : (uc::general_category(d.cp).starts_with('L') ||
                                    uc::general_category(d.cp).starts_with('N')));
    if (!ok) return false;
    i += d.len;
  }
  return true;
}

bool has_forbidden_char(std::string_view seg) {
  size_t i = 0;
  while (i < seg.size()) {
    const uc::Decoded d = uc::decode(seg, i);
    const char32_t cp = d.cp;
    if (uc::is_white_space(cp) || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '#' ||
        cp == '\'' || cp == '?' || cp == '`')
      return true;
    i += d.len;
  }
  return false;
}

std::optional<PageRoute> build_route(const std::vector<std::string_view>& segments, bool app_router) {
  PageRoute r;
  r.app_router = app_router;
  std::string path;
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view seg = segments[i];
    if (has_forbidden_char(seg)) return std::nullopt;
    path.push_back('/');
    if (seg.find('[') == std::string_view::npos && seg.find(']') == std::string_view::npos) {
      path += seg;
      continue;
    }
    std::optional<std::string_view> catch_name;
    if (seg.starts_with("[[...") && seg.ends_with("]]") && seg.size() >= 7)
      catch_name = seg.substr(5, seg.size() - 7);
    else if (seg.starts_with("[...") && seg.ends_with("]") && seg.size() >= 5)
      catch_name = seg.substr(4, seg.size() - 5);
    if (catch_name) {
      if (i + 1 != segments.size() || !is_name_char_segment(*catch_name)) return std::nullopt;
      path += seg;
      r.catchall = true;
      continue;
    }
    if (seg.size() >= 3 && seg.front() == '[' && seg.back() == ']' && is_name_char_segment(seg.substr(1, seg.size() - 2))) {
      path.push_back(':');
      path += seg.substr(1, seg.size() - 2);
      continue;
    }
    return std::nullopt;
  }
  r.path = path.empty() ? std::string("/") : path;
  return r;
}

std::vector<std::string_view> dir_segments(std::string_view dir) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= dir.size()) {
    size_t slash = dir.find('/', start);
    if (slash == std::string_view::npos) slash = dir.size();
    out.push_back(dir.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<PageRoute> pages_route(std::string_view dir, std::string_view file) {
  auto stem = page_stem(file);
  if (!stem) return std::nullopt;
  std::vector<std::string_view> segs;
  if (!dir.empty())
    for (std::string_view s : dir_segments(dir))
      if (!s.empty()) segs.push_back(s);
  if (!segs.empty() && segs.front() == "api") return std::nullopt;
  if (dir.empty() && tarv_core::ascii::is_one_of(*stem, {"api", "_app", "_error", "_document", "_middleware"}))
    return std::nullopt;
  if (*stem == "_middleware") return std::nullopt;
  if (*stem != "index") segs.push_back(*stem);
  return build_route(segs, false);
}

std::optional<PageRoute> app_route(std::string_view dir, std::string_view file) {
  auto stem = page_stem(file);
  if (!stem || *stem != "page") return std::nullopt;
  std::vector<std::string_view> segs;
  if (!dir.empty()) {
    for (std::string_view s : dir_segments(dir)) {
      if (s.empty()) continue;
      if (s.starts_with("(.")) return std::nullopt;
      if (s.starts_with('(') && s.ends_with(')')) continue;
      if (s.starts_with('@')) continue;
      if (s.starts_with('_')) return std::nullopt;
      segs.push_back(s);
    }
  }
  return build_route(segs, true);
}

// The default export named by an expression (`withAuth(Page)`), when
// exactly one declared capitalised identifier appears in it.
std::optional<std::string> expression_export(std::string_view masked_text, std::string_view expr) {
  if (expr.find("=>") != std::string_view::npos || expr.empty() || expr.front() == '[' || expr.front() == '{' ||
      expr.front() == '(' || expr.front() == '<')
    return std::nullopt;
  std::set<std::string_view> candidates;
  size_t i = 0;
  char prev_nonblank = 0;
  while (i < expr.size()) {
    const size_t len = ident_len(expr.substr(i));
    if (len == 0) {
      if (!is_space_byte(expr[i])) prev_nonblank = expr[i];
      ++i;
      continue;
    }
    const std::string_view word = expr.substr(i, len);
    if (!tarv_core::ascii::is_digit(word.front()) && prev_nonblank != '.' &&
        tarv_core::ascii::is_upper(word.front()) && declared_in(masked_text, word))
      candidates.insert(word);
    prev_nonblank = word.back();
    i += len;
  }
  if (candidates.size() != 1) return std::nullopt;
  return std::string(*candidates.begin());
}

std::string_view export_expression(std::string_view rest) {
  int depth = 0;
  size_t i = 0;
  const size_t limit = std::min(rest.size(), kExportWindow);
  for (; i < limit; ++i) {
    const char c = rest[i];
    if (c == ';') break;
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    if (c == '\n' && depth == 0) break;
  }
  return uc::trim(uc::truncate_bytes(rest, i));
}

}  // namespace

std::optional<std::string_view> page_stem(std::string_view file_name) {
  if (file_name.ends_with(".d.ts")) return std::nullopt;
  std::string_view stem;
  bool matched = false;
  for (std::string_view ext : {".tsx", ".jsx", ".ts", ".js"}) {
    if (file_name.ends_with(ext)) {
      stem = file_name.substr(0, file_name.size() - ext.size());
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  if (stem.ends_with(".test") || stem.ends_with(".spec") || (stem.size() > 7 && stem.ends_with(".stories")))
    return std::nullopt;
  return stem;
}

std::optional<PageRoute> page_route(std::string_view rel) {
  if (rel.starts_with("src/")) rel.remove_prefix(4);
  std::string_view rest;
  bool app = false;
  if (rel.starts_with("pages/") && rel.size() > 5) {
    rest = rel.substr(6);
  } else if (rel.starts_with("app/")) {
    rest = rel.substr(4);
    app = true;
  } else {
    return std::nullopt;
  }
  const size_t slash = rest.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  const std::string_view file = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  return app ? app_route(dir, file) : pages_route(dir, file);
}

bool declared_in(std::string_view text, std::string_view name) {
  bool found = false;
  for (std::string_view kw : {"function", "class", "const", "let", "var"}) {
    each_word(text, kw, [&](size_t at) {
      size_t i = at + kw.size();
      while (i < text.size() && (is_space_byte(text[i]) || text[i] == '*')) ++i;
      auto id = ident_at(text.substr(i));
      found = id && *id == name;
      return found;
    });
    if (found) return true;
  }
  return false;
}

std::optional<DefaultExport> default_export(std::string_view text) {
  const std::string m = masked(text);
  const std::string_view code = m;
  std::optional<DefaultExport> answer;
  each_word(code, "export", [&](size_t at) {
    const std::string_view after = uc::trim_start(code.substr(at + 6));
    const uint32_t line = tarv_code_domain::line_of(text, at);
    if (after.starts_with("default") && after.size() > 7 && uc::is_white_space(uc::decode(after, 7).cp)) {
      std::string_view rest = uc::trim(after.substr(7));
      if (rest.starts_with("async") && rest.size() > 5 && uc::is_white_space(uc::decode(rest, 5).cp))
        rest = uc::trim_start(rest.substr(5));
      std::optional<std::string> name;
      if (rest.starts_with("function")) {
        size_t i = 8;
        while (i < rest.size() && (is_space_byte(rest[i]) || rest[i] == '*')) ++i;
        if (auto id = ident_at(rest.substr(i))) name = std::string(*id);
      } else if (rest.starts_with("class") && rest.size() > 5 && uc::is_white_space(uc::decode(rest, 5).cp)) {
        // An anonymous class (`class extends Base`) has no name to give.
        auto id = ident_at(uc::trim_start(rest.substr(5)));
        if (id && *id != "extends" && *id != "implements") name = std::string(*id);
      } else {
        name = expression_export(code, export_expression(rest));
      }
      if (name) answer = DefaultExport{std::move(*name), line};
      return true;
    }
    if (after.starts_with('{')) {
      const size_t close = after.find('}');
      const std::string_view list = after.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      size_t start = 0;
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        const std::string_view spec = list.substr(start, comma - start);
        start = comma + 1;
        std::vector<std::string_view> words;
        size_t i = 0;
        while (i < spec.size()) {
          while (i < spec.size() && is_space_byte(spec[i])) ++i;
          const size_t w = i;
          while (i < spec.size() && !is_space_byte(spec[i])) ++i;
          if (i > w) words.push_back(spec.substr(w, i - w));
        }
        if (words.size() != 3 || words[1] != "as" || words[2] != "default") continue;
        auto id = ident_at(words[0]);
        if (!id || id->size() != words[0].size()) continue;
        if (declared_in(code, *id)) answer = DefaultExport{std::string(*id), line};
        return true;
      }
    }
    return false;
  });
  return answer;
}

std::optional<PageGraft> graft_page(std::string_view rel, std::string_view text, tarv_core::NodeId module,
                                    tarv_core::RepoId repo) {
  auto route = page_route(rel);
  if (!route) return std::nullopt;
  auto exported = default_export(text);
  nav_routes::RouteRecord record;
  record.path = route->path;
  if (exported) {
    record.handler = exported->name;
    record.line = exported->line;
  }
  record.catchall = route->catchall;
  PageGraft graft{*route, nav_routes::emit_nav_routes({record}, module, repo)};
  return graft;
}

}  // namespace tarv_code_extractors::next_pages
