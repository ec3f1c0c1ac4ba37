#include "parsers/code/extractors/src/angular/angular.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"

namespace tarv_code_extractors::angular {

namespace {

namespace nk = tarv_code_domain::node_kind;

constexpr std::array<std::pair<std::string_view, tarv_core::NodeKindId>, 4> kDecorators{{
    {"@Component(", nk::COMPONENT},
    {"@Injectable(", nk::SERVICE},
    {"@Directive(", nk::DIRECTIVE},
    {"@Pipe(", nk::PIPE},
}};

std::string_view strip_leading_space(std::string_view line) {
  while (!line.empty() && tarv_core::ascii::is_space(line.front())) line.remove_prefix(1);
  return line;
}

// The offset of the `)` closing the argument list that opens before
// `from`; npos when the text ends first.
size_t closing_paren(std::string_view text, size_t from) {
  int depth = 1;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      for (++i; i < text.size() && text[i] != c; ++i)
        if (text[i] == '\\') ++i;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// The class declared on the lines after a decorator, skipping blank lines,
// comments, closers and further decorators.
std::optional<std::string_view> class_after(std::string_view rest) {
  for (std::string_view raw : react::lines_of(rest)) {
    const std::string_view line = strip_leading_space(raw);
    if (line.empty() || line.starts_with("//") || line.starts_with("/*") || line.front() == ')' ||
        line.front() == '*')
      continue;
    if (auto name = extract_class_name(line)) return name;
    if (line.front() != '@') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> extract_class_name(std::string_view line) {
  for (std::string_view word : {"export ", "default ", "abstract "})
    while (line.starts_with(word)) line.remove_prefix(word.size());
  if (!line.starts_with("class ")) return std::nullopt;
  line.remove_prefix(6);
  size_t i = 0;
  while (i < line.size() && (tarv_core::ascii::is_alnum(line[i]) || line[i] == '$' || line[i] == '_')) ++i;
  // An anonymous class (`class extends Base`) has no name.
  if (i == 0 || line.substr(0, i) == "extends" || line.substr(0, i) == "implements") return std::nullopt;
  return line.substr(0, i);
}

UiNodes extract_angular_nodes(std::string_view text, std::string_view module_qname, tarv_core::NodeId module,
                              tarv_core::RepoId repo) {
  std::vector<std::pair<std::string_view, tarv_core::NodeKindId>> found;
  for (const auto& [decorator, kind] : kDecorators) {
    size_t at = text.find(decorator);
    while (at != std::string_view::npos) {
      const size_t close = closing_paren(text, at + decorator.size());
      if (close == std::string_view::npos) {
        at = text.find(decorator, at + decorator.size());
        continue;
      }
      if (auto name = class_after(text.substr(close + 1))) found.emplace_back(*name, kind);
      at = text.find(decorator, close + 1);
    }
  }
  for (std::string_view raw : react::lines_of(text)) {
    auto name = extract_class_name(strip_leading_space(raw));
    if (!name || name->size() < 5 || !name->ends_with("Guard")) continue;
    const bool known = std::any_of(found.begin(), found.end(), [&](const auto& f) { return f.first == *name; });
    if (!known) found.emplace_back(*name, nk::GUARD);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.value < b.second.value;
  });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  UiNodes out;
  for (const auto& [name, kind] : found) react::emit_named(out, {name}, kind, module_qname, module, repo);
  return out;
}

}  // namespace tarv_code_extractors::angular
