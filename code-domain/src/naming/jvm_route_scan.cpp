#include "code-domain/src/naming/jvm_route_scan.h"

#include <array>
#include <string>

namespace tarv_code_domain::jvm_route_scan {

namespace {

constexpr std::array<std::string_view, 7> kVerbs = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
constexpr std::array<std::string_view, 7> kBlockPatterns = {"get(\"",   "post(\"", "put(\"",    "patch(\"",
                                                            "delete(\"", "head(\"", "options(\""};
constexpr std::array<std::string_view, 7> kUpperPatterns = {".GET(\"",    ".POST(\"", ".PUT(\"",    ".PATCH(\"",
                                                            ".DELETE(\"", ".HEAD(\"", ".OPTIONS(\""};
constexpr std::array<std::string_view, 7> kLowerPatterns = {".get(\"",    ".post(\"", ".put(\"",    ".patch(\"",
                                                            ".delete(\"", ".head(\"", ".options(\""};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_boundary_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

// Whether the text after a closing quote satisfies the table's follow rule.
bool follows(std::string_view rest, Table table) {
  size_t i = 0;
  switch (table) {
    case Table::VerbBlock:
      while (i < rest.size() && (is_space(rest[i]) || rest[i] == ')')) ++i;
      return i < rest.size() && rest[i] == '{';
    case Table::LowerMethod:
      while (i < rest.size() && is_space(rest[i])) ++i;
      return i < rest.size() && rest[i] == ',';
    case Table::UpperMethod:
      return true;
  }
  return false;
}

}  // namespace

std::vector<Hit> hits(std::string_view text, Table table) {
  const auto& patterns = table == Table::VerbBlock     ? kBlockPatterns
                         : table == Table::UpperMethod ? kUpperPatterns
                                                       : kLowerPatterns;
  std::vector<Hit> out;
  for (size_t v = 0; v < patterns.size(); ++v) {
    std::string_view pat = patterns[v];
    size_t from = 0;
    for (;;) {
      size_t at = text.find(pat, from);
      if (at == std::string_view::npos) break;
      size_t start = at + pat.size();
      if (table == Table::VerbBlock && at > 0 && is_boundary_char(text[at - 1])) {
        from = start;
        continue;
      }
      size_t i = start;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) break;  // no closing quote: this pattern is done
      std::string_view literal = text.substr(start, i - start);
      from = i + 1;
      if (literal.empty() || literal.front() != '/') continue;
      if (!follows(text.substr(i + 1), table)) continue;
      out.push_back({kVerbs[v], literal});
    }
  }
  return out;
}

}  // namespace tarv_code_domain::jvm_route_scan
