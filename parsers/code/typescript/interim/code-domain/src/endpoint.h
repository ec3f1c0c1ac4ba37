#pragma once
// Interim stand-in until the shared endpoint naming lands.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/src/unicode.h"

namespace tarv_code_domain::endpoint {

inline std::string abs_path(std::string_view p) {
  p = tarv_core::unicode::trim(p);
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  return "/" + std::string(p);
}
inline bool is_canonical_http_path(std::string_view p) {
  return p.empty() || p == "<unresolved>" || p.front() == '/' || p.starts_with("${");
}
inline std::string canonical_http_path(std::string_view p) {
  return is_canonical_http_path(p) ? std::string(p) : abs_path(p);
}
inline std::string endpoint_qname(std::string_view verb, std::string_view path) {
  return "endpoint:" + std::string(verb) + ":" + canonical_http_path(path);
}
inline std::string_view cut_query(std::string_view u) {
  size_t i = u.find_first_of("?#");
  return i == std::string_view::npos ? u : u.substr(0, i);
}
inline std::optional<std::pair<std::string_view, std::string_view>> split_authority(std::string_view u) {
  size_t i = u.find("://");
  if (i == std::string_view::npos) return std::nullopt;
  if (i > 0 && u.substr(0, i).find('/') != std::string_view::npos) return std::nullopt;
  std::string_view rest = u.substr(i + 3);
  size_t s = rest.find('/');
  if (s == std::string_view::npos) return std::make_pair(rest, std::string_view("/"));
  return std::make_pair(rest.substr(0, s), rest.substr(s));
}
inline std::pair<std::string, bool> normalise_client_path(std::string_view p) {
  if (p.empty() || p == "<unresolved>") return {std::string(p), false};
  std::string_view cut = cut_query(p);
  std::string_view path = cut;
  if (auto a = split_authority(cut)) path = a->second;
  if (path.empty()) return {std::string(p), false};
  return {std::string(path), path != p};
}

}  // namespace tarv_code_domain::endpoint
