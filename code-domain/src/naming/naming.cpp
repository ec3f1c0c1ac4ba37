#include "code-domain/src/naming/naming.h"

#include <algorithm>
#include <limits>

namespace tarv_code_domain {

namespace {

// The file stem as path libraries take it: no stem for "", "." and "..", the
// whole name when it has no '.' other than a leading one.
std::string_view file_stem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return name;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string dir_stem_qname(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return std::string(file_stem(p));
  std::string out;
  out.reserve(p.size() + 8);
  for (size_t i = 0; i < slash; ++i) {
    if (p[i] == '/') {
      out += "::";
    } else {
      out += p[i];
    }
  }
  out += "::";
  out += file_stem(std::string_view(p).substr(slash + 1));
  return out;
}

std::optional<std::string> bare_module_qname(std::string_view qname, std::string_view name) {
  if (name.empty()) return std::nullopt;
  size_t sep = qname.rfind("::");
  std::string_view last = sep == std::string_view::npos ? qname : qname.substr(sep + 2);
  if (last.size() < name.size() + 2 || last.substr(0, name.size()) != name || last[name.size()] != '.') {
    return std::nullopt;
  }
  std::string_view rest = last.substr(name.size() + 1);
  if (rest.find_first_of(".:") != std::string_view::npos) return std::nullopt;
  std::string out;
  if (sep != std::string_view::npos) {
    out = qname.substr(0, sep);
    out += "::";
  }
  out += name;
  return out;
}

uint32_t line_of(std::string_view text, size_t offset) {
  size_t n = std::count(text.begin(), text.begin() + std::min(offset, text.size()), '\n');
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(n);
}

}  // namespace tarv_code_domain
