// C# commands: System.CommandLine command objects and Spectre.Console.Cli
// configurator calls.
#include <algorithm>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/naming/naming.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/cli/site_lines.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

using tarv_code_domain::CallQualifier;

std::optional<CallQualifier> set_handler_target(std::string_view text, const CodeMap& map,
                                                const std::vector<size_t>& positions, std::string_view var) {
  for (size_t p : positions) {
    if (!map.is_code(p)) continue;
    size_t i = p + var.size();
    std::string_view rest = text.substr(i);
    if (rest.starts_with(".SetHandler("))
      i += 12;
    else if (rest.starts_with(".SetAction("))
      i += 11;
    else
      continue;
    i = skip_trivia(text, i);
    std::vector<std::string_view> segs;
    for (;;) {
      std::string_view id = ident_at(text, i);
      if (id.empty()) break;
      segs.push_back(id);
      i += id.size();
      if (i + 1 < text.size() && text[i] == '.' && is_ident_start(text[i + 1])) {
        ++i;
        continue;
      }
      break;
    }
    if (segs.empty()) continue;
    i = skip_trivia(text, i);
    if (i >= text.size() || (text[i] != ',' && text[i] != ')')) continue;
    return callable_qualifier(segs);
  }
  return std::nullopt;
}

// The words followed by `.SetHandler(` or `.SetAction(`, each with the
// positions `word_positions` gives it that are so followed, found in one
// pass over the text rather than one pass per command variable.
absl::flat_hash_map<std::string_view, std::vector<size_t>> handler_receivers(std::string_view text) {
  absl::flat_hash_map<std::string_view, std::vector<size_t>> out;
  each_code_position(text, [&](size_t i) {
    const char c = text[i];
    if (!is_ident_byte(c) || (i > 0 && (is_ident_byte(text[i - 1]) || text[i - 1] == '.'))) return i + 1;
    size_t e = i;
    while (e < text.size() && is_ident_byte(text[e])) ++e;
    const std::string_view rest = text.substr(e);
    if (rest.starts_with(".SetHandler(") || rest.starts_with(".SetAction(")) out[text.substr(i, e - i)].push_back(i);
    return e;
  });
  return out;
}

void system_commandline(std::string_view text, const CodeMap& map, SiteLines& lines, std::vector<CliDecl>& out) {
  std::optional<absl::flat_hash_map<std::string_view, std::vector<size_t>>> receivers;
  for (size_t p : word_positions(text, "new")) {
    if (!map.is_code(p)) continue;
    size_t i = skip_trivia(text, p + 3);
    if (ident_at(text, i) != "Command") continue;
    i = skip_trivia(text, i + 7);
    if (i >= text.size() || text[i] != '(') continue;
    i = skip_trivia(text, i + 1);
    if (text.size() - i >= 5 && text.substr(i, 5) == "name:") i = skip_trivia(text, i + 5);
    auto name = extract_quoted(text.substr(i));
    if (!name) continue;
    std::optional<CallQualifier> handler;
    if (auto var = assigned_variable(text, p)) {
      if (!receivers) receivers.emplace(handler_receivers(text));
      if (auto at = receivers->find(*var); at != receivers->end())
        handler = set_handler_target(text, map, at->second, *var);
    }
    CliDecl d{std::move(handler), 0, std::move(*name), CliFramework::Syscmd};
    if (d.handler) d.line = lines(p);
    out.push_back(std::move(d));
  }
}

void spectre(std::string_view text, const CodeMap& map, SiteLines& lines, std::vector<CliDecl>& out) {
  static constexpr std::pair<std::string_view, bool> kNeedles[] = {{".AddCommand", true}, {".AddBranch", false}};
  for (const auto& [needle, command] : kNeedles) {
    for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) {
      if (!map.is_code(at)) continue;
      size_t i = at + needle.size();
      std::string type;
      if (i < text.size() && text[i] == '<') {
        // The type argument closes within 128 bytes of its `<`.
        size_t close = text.substr(0, std::min(text.size(), i + 129)).find('>', i);
        if (close == std::string_view::npos) continue;
        std::string_view inner = text.substr(i + 1, close - i - 1);
        while (!inner.empty() && is_blank(inner.front())) inner.remove_prefix(1);
        while (!inner.empty() && is_blank(inner.back())) inner.remove_suffix(1);
        if (inner.empty() ||
            !std::all_of(inner.begin(), inner.end(), [](char c) { return is_ident_byte(c) || c == '.'; }))
          continue;
        size_t dot = inner.rfind('.');
        type = std::string(dot == std::string_view::npos ? inner : inner.substr(dot + 1));
        i = close + 1;
      } else if (command) {
        continue;
      }
      i = skip_trivia(text, i);
      if (i >= text.size() || text[i] != '(') continue;
      i = skip_trivia(text, i + 1);
      auto name = extract_quoted(text.substr(i));
      if (!name) continue;
      CliDecl d{std::nullopt, 0, std::move(*name), CliFramework::Spectre};
      if (command) {
        d.handler = CallQualifier{CallQualifier::Bare{std::move(type)}};
        d.line = lines(at);
      }
      out.push_back(std::move(d));
    }
  }
}

}  // namespace

void scan_dotnet(std::string_view text, std::vector<CliDecl>& out) {
  const CodeMap map = CodeMap::new_(text);
  SiteLines lines(text);
  if (text.find("System.CommandLine") != std::string_view::npos) system_commandline(text, map, lines, out);
  if (text.find("Spectre.Console.Cli") != std::string_view::npos) spectre(text, map, lines, out);
}

}  // namespace tarv_code_extractors::cli
