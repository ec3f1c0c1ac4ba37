#include "core/src/url_mask.h"

#include <algorithm>

namespace tarv_core {

namespace {

// A port, or a placeholder standing for one (`${PORT}`, `{port}`, `%d`).
bool port_like(std::string_view word) {
  if (word.empty()) return false;
  bool digits = true;
  for (char c : word) digits = digits && c >= '0' && c <= '9';
  return digits || word.front() == '%' || word.find_first_of("${}<>") != std::string_view::npos;
}

}  // namespace

std::optional<size_t> url_userinfo_end(std::string_view rest) {
  static constexpr std::string_view kUrlEnd = "\"'` \t\r\n";
  static constexpr std::string_view kAuthorityEnd = "/?#\"'` \t\r\n";
  const size_t auth_end = std::min(rest.find_first_of(kAuthorityEnd), rest.size());
  const std::string_view authority = rest.substr(0, auth_end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return std::nullopt;
    return at;
  }
  if (auth_end == rest.size() || kUrlEnd.find(rest[auth_end]) != std::string_view::npos || authority.starts_with('['))
    return std::nullopt;
  const size_t colon = authority.find(':');
  if (colon == std::string_view::npos || port_like(authority.substr(colon + 1))) return std::nullopt;
  // Each search stops at the next URL, so a text of many URLs is read once.
  // That URL's "://" may begin with the authority's last ':' ("h:w;b://").
  std::string_view tail = rest.substr(0, rest.find("://", auth_end - 1));
  tail = tail.substr(std::min(auth_end, tail.size()));
  tail = tail.substr(0, tail.find_first_of(kUrlEnd));
  const size_t at = tail.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  // The host after that '@' may hold more of the password ("u:p/w@x@host"):
  // the user information ends at the host's last '@', as it does above.
  const std::string_view through_host = tail.substr(0, tail.find_first_of(kAuthorityEnd, at + 1));
  return auth_end + through_host.rfind('@');
}

size_t url_path_start(std::string_view url, size_t from) {
  if (from > url.size()) return std::string_view::npos;
  return url.find('/', from + url_userinfo_end(url.substr(from)).value_or(0));
}

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    size_t start = sep + 3;
    if (std::optional<size_t> at = url_userinfo_end(text.substr(start))) {
      out.append(text.substr(copied, start - copied));
      out += "***";
      copied = start + *at;
    }
    // The authority may end at the slashes of the next URL's "://" (two URLs
    // joined by `;` or `,`), so the next search starts inside this one.
    from = start;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

namespace {

bool ends_query(char c) {
  return c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '`' ||
         c == '<' || c == '>';
}

}  // namespace

std::string mask_secret_query_values(std::string_view text, bool (*is_secret)(std::string_view name)) {
  std::string out;
  size_t copied = 0;
  // A fragment may carry parameters as a query does (a token handed back
  // as `#access_token=...`); it ends where a '?' starts a query.
  size_t at = text.find_first_of("?#");
  while (at != std::string_view::npos) {
    const bool fragment = text[at] == '#';
    auto ends = [&](char c) { return ends_query(c) || (fragment && c == '?'); };
    size_t i = at + 1;
    // One parameter per turn, from `i` to the next '&' or the query's end.
    while (i < text.size() && !ends(text[i])) {
      size_t end = i;
      while (end < text.size() && text[end] != '&' && !ends(text[end])) ++end;
      const std::string_view param = text.substr(i, end - i);
      const size_t eq = param.find('=');
      if (eq != std::string_view::npos && eq > 0) {
        const std::string_view value = param.substr(eq + 1);
        const bool reference = !value.empty() && (value[0] == '$' || value[0] == '{' || value[0] == ':');
        if (!value.empty() && value != "***" && !reference && is_secret(param.substr(0, eq))) {
          out.append(text.substr(copied, i + eq + 1 - copied));
          out += "***";
          copied = end;
        }
      }
      i = end < text.size() && text[end] == '&' ? end + 1 : end;
    }
    at = text.find_first_of("?#", i);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarv_core
