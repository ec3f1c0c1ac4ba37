#include "core/src/url_mask.h"

namespace tarv_core {

std::string mask_url_credentials(std::string_view text) {
  std::string out;
  size_t copied = 0;
  size_t from = 0;
  for (;;) {
    size_t sep = text.find("://", from);
    if (sep == std::string_view::npos) break;
    size_t start = sep + 3;
    size_t end = text.find_first_of("/?#\"'` \t\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    size_t at = text.substr(start, end - start).rfind('@');
    if (at != std::string_view::npos && at > 0) {
      out.append(text.substr(copied, start - copied));
      out += "***";
      copied = start + at;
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
  size_t at = text.find('?');
  while (at != std::string_view::npos) {
    size_t i = at + 1;
    // One parameter per turn, from `i` to the next '&' or the query's end.
    while (i < text.size() && !ends_query(text[i])) {
      size_t end = i;
      while (end < text.size() && text[end] != '&' && !ends_query(text[end])) ++end;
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
    at = text.find('?', i);
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarv_core
