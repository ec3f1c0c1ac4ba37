#include "graph/src/resolvers/http_path.h"

#include <cstdlib>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"

namespace tarv_graph::resolvers::http {

namespace {

std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<FoldKind> fold_kind(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.size() >= 3 && s.front() == '<') {
    if (s.back() == '>' && s != "<unresolved>") return FoldKind::angle;
    return std::nullopt;
  }
  if (s.size() >= 3 && s.front() == '[') {
    if (s.back() == ']') return FoldKind::bracket;
    return std::nullopt;
  }
  if (s.front() == '*' && s.size() >= 2) {
    if (s[1] != '_' && !tarv_core::ascii::is_alpha(s[1])) return std::nullopt;
    for (size_t i = 2; i < s.size(); ++i)
      if (!tarv_core::ascii::is_alnum(s[i]) && s[i] != '_') return std::nullopt;
    return FoldKind::star;
  }
  return std::nullopt;
}

CatchAll catchall_of(std::string_view s) {
  if (s == "*" || s == "**" || fold_kind(s) == FoldKind::star) return CatchAll::any;
  if (s.size() >= 8 && s.starts_with("[[...") && s.ends_with("]]")) return CatchAll::any;
  if (s.size() >= 6 && s.starts_with("[...") && s.ends_with("]")) return CatchAll::nonempty;
  if (s.size() >= 7 && s.starts_with("<path:") && s.ends_with(">")) return CatchAll::nonempty;
  if (s.size() >= 3 && s.front() == ':') {
    if (s.back() == '*') return CatchAll::any;
    if (s.back() == '+') return CatchAll::nonempty;
    return CatchAll::none;
  }
  if (s.size() < 3 || s.front() != '{' || s.back() != '}') return CatchAll::none;
  const std::string_view inner = s.substr(1, s.size() - 2);
  if (inner.front() == '*' || (inner.size() > 3 && inner.ends_with("..."))) return CatchAll::any;
  const size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return CatchAll::none;
  // A pattern that may cross slashes (gorilla mux, JAX-RS) or the path
  // converter of Starlette.
  const std::string_view rule = tarv_core::unicode::trim(inner.substr(colon + 1));
  if (rule == ".*" || rule == "path") return CatchAll::any;
  if (rule == ".+") return CatchAll::nonempty;
  return CatchAll::none;
}

std::string normalise_segment(std::string_view s) {
  bool placeholder = (!s.empty() && s.front() == ':') ||
                     (s.size() >= 2 && s.front() == '{' && s.back() == '}') ||
                     s.find("${") != std::string_view::npos || fold_kind(s).has_value();
  return placeholder ? std::string("{}") : std::string(s);
}

std::string normalise_http_path(std::string_view path) {
  std::string_view rest = trim_slashes(tarv_core::unicode::trim(path));
  if (rest.empty()) return "/";
  std::string out;
  out.reserve(rest.size() + 1);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    if (!piece.empty()) {
      out += '/';
      out += normalise_segment(piece);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out.empty() ? "/" : out;
}

std::vector<std::string> api_prefixes() {
  const char* raw = std::getenv("TARV_API_PREFIXES");
  if (raw != nullptr) {
    std::string_view value(raw);
    if (tarv_core::unicode::is_valid_utf8(value) && !tarv_core::unicode::trim(value).empty()) {
      std::vector<std::string> out;
      while (true) {
        size_t comma = value.find(',');
        std::string_view piece = trim_slashes(tarv_core::unicode::trim(value.substr(0, comma)));
        if (!piece.empty()) {
          out.push_back(tarv_core::ascii::lower(piece));
        }
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
      }
      return out;
    }
  }
  return {"protected", "api", "public", "internal", "v1", "v2", "v3"};
}

std::vector<std::string> strip_api_prefixes(std::string_view path, const std::vector<std::string>& prefixes) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string_view> segs;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) segs.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  std::vector<std::string> out;
  if (segs.size() < 2 || prefixes.empty()) return out;
  for (size_t p = 1; p <= 2 && p < segs.size(); ++p) {
    bool is_prefix = false;
    for (const auto& pre : prefixes)
      if (segs[p - 1] == pre) is_prefix = true;
    if (!is_prefix) break;
    std::string v;
    for (size_t i = p; i < segs.size(); ++i) {
      v += '/';
      v += segs[i];
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> parse_endpoint_qname(std::string_view qname) {
  std::string_view head = tarv_code_domain::endpoint::split_owner(qname).route;
  constexpr std::string_view kPrefix = "endpoint:";
  if (head.size() <= 8 || !head.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = head.substr(kPrefix.size());
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::make_pair(tarv_core::unicode::to_upper(rest.substr(0, colon)), std::string(rest.substr(colon + 1)));
}

std::vector<std::string_view> path_segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace tarv_graph::resolvers::http
