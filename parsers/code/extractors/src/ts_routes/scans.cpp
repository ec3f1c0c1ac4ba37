// Route files (Next.js, SvelteKit) and the handler-less route scans (NestJS
// decorators, route objects, Bun route tables).
#include <algorithm>

#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/decorator_paths.h"
#include "parsers/code/extractors/src/ts_routes/ts_routes.h"

namespace tarv_code_extractors::ts_routes {

namespace {

using tarv_core::unicode::trim;

bool is_ident_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '$' || c == '_';
}

// Line indexes of increasing offsets, counted incrementally.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  uint32_t at(size_t offset) {
    offset = std::min(offset, text_.size());
    if (offset < pos_) {
      pos_ = 0;
      line_ = 0;
    }
    line_ += static_cast<uint64_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                              text_.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
    pos_ = offset;
    return line_ > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(line_);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 0;
};

// The closer matching the opener at `open`, counting only that pair and
// skipping quoted strings; nothing when it does not lie before `limit`.
std::optional<size_t> match_pair(std::string_view t, size_t open, char opener, char closer,
                                 size_t limit = std::string_view::npos) {
  limit = std::min(limit, t.size());
  size_t depth = 0;
  size_t i = open;
  while (i < limit) {
    const char c = t[i];
    if (is_quote(c)) {
      auto end = skip_string(t, i);
      if (!end) return std::nullopt;
      i = *end;
      continue;
    }
    if (c == opener) {
      ++depth;
    } else if (c == closer) {
      if (--depth == 0) return i;
    }
    ++i;
  }
  return std::nullopt;
}

std::string_view skip_space(std::string_view s) {
  while (!s.empty() && tarv_core::ascii::is_space(s.front())) s.remove_prefix(1);
  return s;
}

// The quoted value after the first occurrence of `key` in `body`.
std::optional<std::string_view> keyed_string(std::string_view body, std::string_view key) {
  size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  return leading_string(skip_space(body.substr(at + key.size())));
}

constexpr std::string_view kPathKeys[] = {"path:", "'path':", "\"path\":"};
constexpr std::string_view kMethodKeys[] = {"method:", "'method':", "\"method\":"};

bool accepted_object_path(std::string_view p) {
  if (p.empty() || p.size() > 256 || p[0] != '/') return false;
  for (unsigned char c : p)
    if (c <= 32 || c == 127 || c == '"' || c == '\'' || c == '`' || c == '(' || c == ')' || c == ',' || c == ';')
      return false;
  return true;
}

// The ')' closing each call written as `marker(`, counting only parentheses
// and skipping quoted strings from the call's '('. A search that finds no
// closer passes over the later calls of the same marker too: it notes where
// each of those that it met outside a string closes, or that it never
// closes, and a later question about one of them is answered from the note,
// so text with many unclosed calls is not walked to its end once per call.
class CallCloser {
 public:
  CallCloser(std::string_view text, std::string_view marker) : t_(text), marker_(marker) {}

  std::optional<size_t> close(size_t open) {
    auto it = std::lower_bound(noted_.begin(), noted_.end(), std::pair<size_t, size_t>{open, 0});
    if (it != noted_.end() && it->first == open)
      return it->second == kOpen ? std::nullopt : std::optional<size_t>(it->second);
    return search(open);
  }

 private:
  static constexpr size_t kOpen = std::string_view::npos;

  std::optional<size_t> search(size_t open) {
    std::vector<std::pair<size_t, size_t>> met;  // (open, close) in text order
    std::vector<std::pair<size_t, size_t>> stack;  // (index in met, depth before its '(')
    size_t depth = 0;
    size_t i = open;
    while (i < t_.size()) {
      const char c = t_[i];
      if (is_quote(c)) {
        auto end = skip_string(t_, i);
        if (!end) break;
        i = *end;
        continue;
      }
      if (c == '(') {
        if (i > open && i >= marker_.size() && t_.substr(i - marker_.size(), marker_.size()) == marker_) {
          stack.emplace_back(met.size(), depth);
          met.emplace_back(i, kOpen);
        }
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return i;
        if (!stack.empty() && stack.back().second == depth) {
          met[stack.back().first].second = i;
          stack.pop_back();
        }
      }
      ++i;
    }
    noted_ = std::move(met);
    return std::nullopt;
  }

  std::string_view t_;
  std::string_view marker_;  // the text before the call's '('
  std::vector<std::pair<size_t, size_t>> noted_;  // of the last search without a closer
};

}  // namespace

// ---- Route files -------------------------------------------------------------

std::string nextjs_params_to_colon(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out.push_back(text[i++]);
      continue;
    }
    // An optional segment, [[...slug]] or [[lang]], is a parameter like
    // its single-bracket form.
    const size_t end = i + 1 < text.size() && text[i + 1] == '[' ? text.find("]]", i + 2) : std::string_view::npos;
    if (end != std::string_view::npos) {
      std::string_view inner = text.substr(i + 2, end - i - 2);
      i = end + 2;
      while (inner.starts_with("...")) inner.remove_prefix(3);
      while (inner.starts_with("..")) inner.remove_prefix(2);
      out.push_back(':');
      out.append(inner);
      continue;
    }
    size_t close = text.find(']', i + 1);
    std::string_view inner =
        text.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
    i = close == std::string_view::npos ? text.size() : close + 1;
    while (inner.starts_with("...")) inner.remove_prefix(3);
    while (inner.starts_with("..")) inner.remove_prefix(2);
    out.push_back(':');
    out.append(inner);
  }
  return out;
}

namespace {

std::string slashes(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

// The text after the first occurrence of `marker`, up to its next one.
std::string_view after_marker(std::string_view p, size_t at, std::string_view marker) {
  std::string_view rest = p.substr(at + marker.size());
  size_t again = rest.find(marker);
  return again == std::string_view::npos ? rest : rest.substr(0, again);
}

}  // namespace

std::optional<std::string> next_api_path(std::string_view file_path) {
  const std::string p = slashes(file_path);
  if (size_t at = p.find("pages/api/"); at != std::string::npos) {
    std::string_view rest = after_marker(p, at, "pages/api/");
    bool stripped = false;
    for (std::string_view ext : {".tsx", ".ts", ".jsx", ".js"}) {
      if (rest.ends_with(ext)) {
        rest.remove_suffix(ext.size());
        stripped = true;
        break;
      }
    }
    if (!stripped) return std::nullopt;
    if (rest.size() >= 6 && rest.ends_with("/index")) rest.remove_suffix(6);
    return "/api/" + nextjs_params_to_colon(rest);
  }
  if (size_t at = p.find("app/api/"); at != std::string::npos) {
    std::string_view rest = after_marker(p, at, "app/api/");
    if (rest.size() < 9) return std::nullopt;
    for (std::string_view end : {"/route.ts", "/route.tsx", "/route.js", "/route.jsx"}) {
      if (rest.ends_with(end)) {
        rest.remove_suffix(end.size());
        return "/api/" + nextjs_params_to_colon(rest);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> svelte_server_path(std::string_view file_path) {
  const std::string p = slashes(file_path);
  if (p.size() < 10 || !(p.ends_with("+server.ts") || p.ends_with("+server.js"))) return std::nullopt;
  size_t start;
  if (size_t at = p.find("src/routes/"); at != std::string::npos)
    start = at + 11;
  else if (size_t at2 = p.find("routes/"); at2 != std::string::npos)
    start = at2 + 7;
  else
    return std::nullopt;
  const size_t end = p.size() - 10;
  if (start > end) return std::nullopt;
  std::string_view part = std::string_view(p).substr(start, end - start);
  while (part.ends_with('/')) part.remove_suffix(1);
  std::string r = nextjs_params_to_colon(part);
  return r.empty() ? std::string("/") : "/" + r;
}

std::vector<std::pair<std::string, uint32_t>> nextjs_methods_from_source(std::string_view source) {
  std::vector<std::pair<std::string, uint32_t>> out;
  LineCounter lines(source);
  std::vector<std::pair<size_t, std::string>> found;
  for (std::string_view m : {"GET", "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "HEAD"}) {
    size_t best = std::string_view::npos;
    for (std::string_view lead : {"export async function ", "export function ", "export const "}) {
      std::string needle = std::string(lead) + std::string(m);
      best = std::min(best, source.find(needle));
    }
    if (best != std::string_view::npos) found.emplace_back(best, std::string(m));
  }
  for (auto& [at, m] : found) out.emplace_back(std::move(m), LineCounter(source).at(at));
  if (out.empty()) {
    if (size_t at = source.find("export default"); at != std::string_view::npos) out.emplace_back("any", lines.at(at));
  }
  return out;
}

std::vector<RouteHit> route_file_routes(std::string_view file_path, std::string_view source) {
  std::vector<RouteHit> out;
  std::optional<std::vector<std::pair<std::string, uint32_t>>> methods;
  for (auto path : {next_api_path(file_path), svelte_server_path(file_path)}) {
    if (!path) continue;
    if (!methods) methods = nextjs_methods_from_source(source);
    for (const auto& [m, line] : *methods) out.push_back(RouteHit{*path, m, line});
  }
  return out;
}

// ---- Decorators ---------------------------------------------------------------

std::vector<RouteHit> scan_decorator_routes(std::string_view source) {
  static constexpr std::pair<std::string_view, std::string_view> kDecorators[] = {
      {"@Get(", "get"},   {"@Post(", "post"}, {"@Put(", "put"},         {"@Patch(", "patch"},
      {"@Delete(", "delete"}, {"@Head(", "head"}, {"@Options(", "options"}, {"@All(", "all"}};
  std::vector<RouteHit> out;
  std::string prefix;
  uint32_t n = 0;
  size_t start = 0;
  while (start <= source.size()) {
    size_t nl = source.find('\n', start);
    size_t stop = nl == std::string_view::npos ? source.size() : nl;
    std::string_view line = trim(source.substr(start, stop - start));
    if (line.size() >= 12 && line.starts_with("@Controller(")) {
      prefix = extract_decorator_string(line).value_or(std::string());
    } else if (line.size() >= 5) {
      for (const auto& [deco, word] : kDecorators) {
        if (!line.starts_with(deco)) continue;
        out.push_back(RouteHit{combine_nest_paths(prefix, extract_decorator_string(line).value_or(std::string())),
                               std::string(word), n});
        break;
      }
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
    if (n < UINT32_MAX) ++n;
  }
  return out;
}

// ---- Route objects --------------------------------------------------------------

std::optional<std::string> canonical_http_method(std::string_view text) {
  text = trim(text);
  using tarv_core::ascii::iequals;
  for (std::string_view m : {"get", "post", "put", "delete", "patch", "options", "head"})
    if (iequals(text, m)) return std::string(m);
  if (iequals(text, "any") || iequals(text, "all") || text == "*") return std::string("all");
  return std::nullopt;
}

std::vector<std::string> obj_method_field(std::string_view body) {
  for (std::string_view key : kMethodKeys) {
    size_t at = body.find(key);
    if (at == std::string_view::npos) continue;
    std::string_view v = skip_space(body.substr(at + key.size()));
    if (v.starts_with('[')) {
      std::vector<std::string> out;
      size_t open = static_cast<size_t>(v.data() - body.data());
      auto close = match_pair(body, open, '[', ']');
      if (!close) return out;
      std::string_view inner = body.substr(open + 1, *close - open - 1);
      size_t from = 0;
      while (from <= inner.size()) {
        size_t comma = inner.find(',', from);
        std::string_view piece = inner.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        piece = trim(piece);
        while (!piece.empty() && is_quote(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && is_quote(piece.back())) piece.remove_suffix(1);
        if (auto m = canonical_http_method(piece)) out.push_back(std::move(*m));
        if (comma == std::string_view::npos) break;
        from = comma + 1;
      }
      return out;
    }
    if (!v.empty() && is_quote(v[0])) {
      size_t close = v.find(v[0], 1);
      std::string_view word = v.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
      if (auto m = canonical_http_method(word)) return {std::move(*m)};
    }
  }
  return {};
}

std::vector<RouteHit> scan_route_objects(std::string_view source) {
  std::vector<RouteHit> out;
  LineCounter lines(source);
  CallCloser calls(source, ".route");
  size_t pos = 0;
  while (true) {
    size_t at = source.find(".route(", pos);
    if (at == std::string_view::npos) break;
    const size_t open = at + 6;
    auto close = calls.close(open);
    if (!close) {
      pos = open + 1;
      continue;
    }
    size_t i = open + 1;
    while (i < *close) {
      if (source[i] != '{') {
        if (is_quote(source[i])) {
          auto end = skip_string(source, i);
          i = end ? *end : *close;
          continue;
        }
        ++i;
        continue;
      }
      // An object that does not close inside the call ends its reading.
      auto brace = match_pair(source, i, '{', '}', *close);
      if (!brace) break;
      std::string_view body = source.substr(i + 1, *brace - i - 1);
      std::optional<std::string_view> path;
      for (std::string_view key : kPathKeys)
        if ((path = keyed_string(body, key))) break;
      if (path && accepted_object_path(*path)) {
        auto methods = obj_method_field(body);
        const uint32_t line = methods.empty() ? 0 : lines.at(i);
        for (auto& m : methods) out.push_back(RouteHit{std::string(*path), std::move(m), line});
      }
      i = *brace + 1;
    }
    pos = *close + 1;
  }
  return out;
}

// ---- Bun route tables -----------------------------------------------------------

std::vector<RouteHit> scan_bun_routes(std::string_view source) {
  static constexpr std::string_view kNames[] = {"GET:", "POST:", "PUT:", "PATCH:", "DELETE:", "HEAD:", "OPTIONS:"};
  std::vector<RouteHit> out;
  LineCounter lines(source);
  CallCloser calls(source, "Bun.serve");
  size_t pos = 0;
  while (true) {
    size_t at = source.find("Bun.serve(", pos);
    if (at == std::string_view::npos) break;
    const size_t open = at + 9;
    auto close = calls.close(open);
    if (!close) {
      pos = open + 1;
      continue;
    }
    pos = *close + 1;
    size_t obj = open + 1;
    while (obj < *close && tarv_core::unicode::is_white_space(static_cast<unsigned char>(source[obj]))) ++obj;
    if (obj >= *close || source[obj] != '{' || *close - obj <= 1) continue;
    // The options object, and every object inside it, closes inside the
    // call: a brace that does not is not searched for to the end of the text.
    auto obj_end = match_pair(source, obj, '{', '}', *close);
    if (!obj_end) continue;
    // "routes:" at depth 0 of the options object.
    std::optional<size_t> key;
    size_t depth = 0;
    for (size_t i = obj + 1; i < *obj_end;) {
      const char c = source[i];
      if (is_quote(c)) {
        auto end = skip_string(source, i);
        i = end ? *end : *obj_end;
        continue;
      }
      if (c == '(' || c == '[' || c == '{') {
        ++depth;
      } else if (c == ')' || c == ']' || c == '}') {
        if (depth > 0) --depth;
      } else if (depth == 0 && source.substr(i).starts_with("routes:") &&
                 (i == obj + 1 || !is_ident_byte(source[i - 1]))) {
        key = i;
        break;
      }
      ++i;
    }
    if (!key) continue;
    size_t r = *key + 7;
    while (r < *obj_end && tarv_core::ascii::is_space(source[r])) ++r;
    if (r >= *obj_end || source[r] != '{' || r + 1 >= source.size()) continue;
    auto routes_end = match_pair(source, r, '{', '}', *obj_end);
    if (!routes_end) continue;
    size_t i = r + 1;
    while (i < *routes_end) {
      if (!is_quote(source[i])) {
        ++i;
        continue;
      }
      const size_t quote = i;
      auto end = skip_string(source, i);
      if (!end || *end > *routes_end) break;
      std::string_view content = source.substr(quote + 1, *end - quote - 2);
      size_t j = *end;
      while (j < *routes_end && (source[j] == ' ' || source[j] == '\t')) ++j;
      if (content.empty() || content[0] != '/' || j >= *routes_end || source[j] != ':') {
        i = *end;
        continue;
      }
      ++j;
      while (j < *routes_end && (source[j] == ' ' || source[j] == '\t' || source[j] == '\n')) ++j;
      const uint32_t line = lines.at(quote);
      if (j < *routes_end && source[j] == '{') {
        auto mend = match_pair(source, j, '{', '}', *routes_end);
        if (!mend) break;
        for (size_t k = j + 1; k < *mend; ++k) {
          if (k > j + 1 && is_ident_byte(source[k - 1])) continue;
          for (std::string_view name : kNames) {
            if (!source.substr(k, *mend - k).starts_with(name)) continue;
            out.push_back(RouteHit{std::string(content), *canonical_http_method(name.substr(0, name.size() - 1)), line});
            break;
          }
        }
        i = *mend + 1;
      } else {
        out.push_back(RouteHit{std::string(content), "any", line});
        i = j;
      }
    }
  }
  return out;
}

}  // namespace tarv_code_extractors::ts_routes
