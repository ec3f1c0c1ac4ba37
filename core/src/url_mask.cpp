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
    from = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

}  // namespace tarv_core
