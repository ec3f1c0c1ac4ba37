// The CLI command extractor: dispatch by language, the per-line name
// extractors, and the emission of nodes and handler references.
#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

namespace nk = tarv_code_domain::node_kind;
using NameFn = std::optional<std::string> (*)(std::string_view);

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

void per_line(std::string_view text, NameFn fn, CliFramework framework, std::vector<CliDecl>& out) {
  absl::flat_hash_set<std::string> seen;
  for (std::string_view line : split_lines(text)) {
    auto name = fn(tarv_core::unicode::trim(line));
    if (!name || !seen.insert(*name).second) continue;
    out.push_back({std::nullopt, 0, std::move(*name), framework});
  }
}

std::vector<CliDecl> declarations(std::string_view text, std::string_view lang) {
  std::vector<CliDecl> decls;
  if (lang == "go") {
    if (has(text, "cobra.Command")) per_line(text, &extract_cobra_command_name, CliFramework::Cobra, decls);
  } else if (lang == "rust") {
    if (has(text, "#[command(name")) per_line(text, &extract_clap_command_name, CliFramework::Clap, decls);
    if (has(text, "clap")) scan_clap(text, decls);
  } else if (lang == "vue" || lang == "react" || lang == "angular" || lang == "typescript") {
    if (has(text, ".command(")) per_line(text, &extract_commander_command_name, CliFramework::Commander, decls);
  } else if (lang == "php") {
    if (has(text, "Command")) scan_symfony_laravel(text, decls);
  } else if (lang == "java" || lang == "kotlin") {
    if (has(text, "picocli")) scan_picocli(text, decls);
  } else if (lang == "ruby") {
    if (has(text, "Thor")) scan_thor(text, decls);
  } else if (lang == "csharp") {
    if (has(text, "System.CommandLine") || has(text, "Spectre.Console.Cli")) scan_dotnet(text, decls);
  } else if (lang == "python") {
    if (has(text, ".command") || has(text, "add_typer") || has(text, "argparse")) scan_python(text, decls);
    if (has(text, "console_scripts")) scan_setup_py_console_scripts(text, decls);
  }
  return decls;
}

}  // namespace

std::string_view display_name(CliFramework f) {
  static constexpr std::string_view kNames[] = {"click",  "typer",    "cobra",  "clap",    "commander",
                                                "picocli", "syscmd",  "spectre", "argparse", "thor",
                                                "symfony", "laravel", "manifest"};
  return kNames[static_cast<size_t>(f)];
}

std::vector<std::string_view> decl_needles() {
  return {"cobra.Command", "#[command(name", "clap", ".command(", "Command", "picocli", "Thor",
          "System.CommandLine", "Spectre.Console.Cli", ".command", "add_typer", "argparse", "console_scripts"};
}

bool valid_cli_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || tarv_core::unicode::contains_white_space(name)) return false;
  return name.find_first_of("\"$'\\{}") == std::string_view::npos;
}

NodeId add_cli_command(std::vector<tarv_core::Node>& nodes, tarv_code_domain::CodeNav& nav, std::string_view name,
                       NodeId parent, RepoId repo) {
  std::string qname = "cli:" + std::string(name);
  NodeId id = NodeId::from_parts("code", repo, nk::CLI_COMMAND, qname);
  nodes.push_back({id, repo, tarv_core::Confidence::Strong, {}});
  nav.record(id, name, qname, nk::CLI_COMMAND, parent);
  return id;
}

std::optional<std::string> extract_cobra_command_name(std::string_view line) {
  if (!has(line, "cobra.Command")) return std::nullopt;
  size_t use = line.find("Use:");
  if (use == std::string_view::npos) return std::nullopt;
  return extract_quoted(tarv_core::unicode::trim_start(line.substr(use + 4)));
}

std::optional<std::string> extract_commander_command_name(std::string_view line) {
  size_t at = line.find(".command(");
  if (at == std::string_view::npos) return std::nullopt;
  return extract_quoted(tarv_core::unicode::trim_start(line.substr(at + 9)));
}

CliNodes extract_cli_command_nodes(std::string_view text, std::string_view language, NodeId module, RepoId repo) {
  CliNodes out;
  std::vector<CliDecl> decls = declarations(text, language);
  if (decls.empty()) return out;
  absl::flat_hash_map<std::string, NodeId> ids;
  struct Pending {
    tarv_code_domain::CallQualifier handler;
    NodeId id;
    uint32_t line;
  };
  std::vector<Pending> pending;
  for (CliDecl& d : decls) {
    NodeId id;
    if (auto hit = ids.find(d.name); hit != ids.end()) {
      id = hit->second;
    } else {
      id = add_cli_command(out.nodes, out.nav, d.name, module, repo);
      ids.emplace(d.name, id);
      auto f = std::find_if(out.frameworks.begin(), out.frameworks.end(),
                            [&](const auto& p) { return p.first == d.framework; });
      if (f == out.frameworks.end())
        out.frameworks.emplace_back(d.framework, 1);
      else
        ++f->second;
    }
    if (d.handler) pending.push_back({std::move(*d.handler), id, d.line});
  }
  // The handlers already tied to each command, so a file of thousands of
  // commands compares a handler only with those of its own command.
  absl::flat_hash_map<NodeId, std::vector<const tarv_code_domain::CallQualifier*>> emitted;
  for (const Pending& p : pending) {
    if (auto* bare = std::get_if<tarv_code_domain::CallQualifier::Bare>(&p.handler.v); bare && ids.contains(bare->name))
      continue;
    std::vector<const tarv_code_domain::CallQualifier*>& of_command = emitted[p.id];
    if (std::any_of(of_command.begin(), of_command.end(), [&](const auto* e) { return *e == p.handler; })) continue;
    of_command.push_back(&p.handler);
    out.handler_refs.push_back({p.id, module, p.handler, tarv_code_domain::edge_category::HANDLED_BY, p.line});
  }
  std::stable_sort(out.frameworks.begin(), out.frameworks.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::optional<std::string> decl_marker(std::string_view language, const CliNodes& nodes, std::string_view path) {
  if (nodes.frameworks.empty()) return std::nullopt;
  if (language == "python" && nodes.frameworks.size() == 1 && nodes.frameworks[0].first == CliFramework::Manifest) {
    const uint64_t n = nodes.frameworks[0].second;
    return fmt::format("[cli-decl] manifest bins={} (pyproject=0 setup={} npm=0 cargo=0) path={}", n, n, path);
  }
  std::string items;
  for (const auto& [f, count] : nodes.frameworks) {
    if (!items.empty()) items.push_back(',');
    items += fmt::format("{}:{}", display_name(f), count);
  }
  return fmt::format("[cli-decl] {}={} handler_refs={} path={}", language, items, nodes.handler_refs.size(), path);
}

}  // namespace tarv_code_extractors::cli
