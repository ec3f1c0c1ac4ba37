#include "code-domain/src/naming/naming.h"

#include <algorithm>
#include <cstdint>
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

namespace {

thread_local LineScope* current_scope = nullptr;

// Below this size a count from the start costs less than the table.
constexpr size_t kTableBytes = 8192;

}  // namespace

LineScope::LineScope(std::string_view text) : text_(text), saved_(current_scope) { current_scope = this; }

LineScope::~LineScope() { current_scope = saved_; }

size_t LineScope::feeds_before(size_t end) {
  if (!built_) {
    for (size_t i = text_.find('\n'); i != std::string_view::npos; i = text_.find('\n', i + 1)) feeds_.push_back(i);
    built_ = true;
  }
  return static_cast<size_t>(std::lower_bound(feeds_.begin(), feeds_.end(), end) - feeds_.begin());
}

uint32_t line_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t n = 0;
  LineScope* scope = current_scope;
  const auto at = reinterpret_cast<uintptr_t>(text.data());
  const auto base = scope ? reinterpret_cast<uintptr_t>(scope->text_.data()) : 0;
  if (scope && offset > 0 && scope->text_.size() >= kTableBytes && at >= base &&
      at + text.size() <= base + scope->text_.size()) {
    const size_t from = at - base;
    n = scope->feeds_before(from + offset) - scope->feeds_before(from);
  } else {
    n = static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
  }
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(n);
}

}  // namespace tarv_code_domain
