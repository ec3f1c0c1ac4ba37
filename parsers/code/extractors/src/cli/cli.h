#pragma once
// Command-line programs: the commands a source file declares with the
// common CLI frameworks (cobra, clap, commander, Symfony and Laravel
// consoles, picocli, Thor, System.CommandLine, Spectre.Console.Cli, click,
// typer, argparse, setup.py entry points), the executables manifests
// declare, and the processes code starts. A declared command becomes a
// CLI_COMMAND node "cli:<name>" with a reference to its handler; a started
// program a CLI_INVOCATION node "cli_invoke:<bin>" whose argv cell lists the
// argument lists seen, so the CLI resolver pairs a script that runs
// `mytool sync` with the command's handler.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::cli {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The framework that declared a command; the order is the order of the
// diagnostic items.
enum class CliFramework : uint8_t {
  Click,
  Typer,
  Cobra,
  Clap,
  Commander,
  Picocli,
  Syscmd,
  Spectre,
  Argparse,
  Thor,
  Symfony,
  Laravel,
  Manifest,
};
std::string_view display_name(CliFramework f);

// One declaration found by a framework reader.
struct CliDecl {
  std::optional<tarv_code_domain::CallQualifier> handler;
  uint32_t line = 0;  // of the declaration site; meaningful with a handler
  std::string name;
  CliFramework framework = CliFramework::Manifest;
};

struct CliNodes {
  std::vector<tarv_core::Node> nodes;  // first appearance of each name
  std::vector<tarv_code_domain::UnresolvedRef> handler_refs;
  std::vector<std::pair<CliFramework, uint64_t>> frameworks;  // nodes made per framework, by framework
  tarv_code_domain::CodeNav nav;
};

// The commands a source file declares; `language` is the parser's word.
CliNodes extract_cli_command_nodes(std::string_view text, std::string_view language, NodeId module, RepoId repo);
// "[cli-decl] <lang>=<fw>:<n>,... handler_refs=<n> path=<path>", or nothing.
std::optional<std::string> decl_marker(std::string_view language, const CliNodes& nodes, std::string_view path);

// Appends the CLI_COMMAND node of `name` and records it under `parent`.
NodeId add_cli_command(std::vector<tarv_core::Node>& nodes, tarv_code_domain::CodeNav& nav, std::string_view name,
                       NodeId parent, RepoId repo);
// 1 to 64 bytes, no white space, none of `"$'\{}`.
bool valid_cli_name(std::string_view name);

// Per-line name extractors.
std::optional<std::string> extract_cobra_command_name(std::string_view line);
std::optional<std::string> extract_commander_command_name(std::string_view line);
std::optional<std::string> extract_clap_command_name(std::string_view line);

// ---- Framework scans (each appends its declarations) ----------------------
void scan_symfony_laravel(std::string_view text, std::vector<CliDecl>& out);
void scan_thor(std::string_view text, std::vector<CliDecl>& out);
void scan_dotnet(std::string_view text, std::vector<CliDecl>& out);
void scan_picocli(std::string_view text, std::vector<CliDecl>& out);
void scan_setup_py_console_scripts(std::string_view text, std::vector<CliDecl>& out);
void scan_python(std::string_view text, std::vector<CliDecl>& out);
void scan_clap(std::string_view text, std::vector<CliDecl>& out);

// The dispatch needles, for the build's pre-filter.
std::vector<std::string_view> decl_needles();

// ---- Invocations ------------------------------------------------------------

// Every program a file starts, by its process-spawn calls.
CliNodes extract_cli_invocation_nodes(std::string_view text, NodeId module, RepoId repo);
// The argv cell of a CLI_INVOCATION node: a CODE cell whose JSON payload is
// {"bin":<bin>,"argv":[[arg,...],...]}.
tarv_core::Cell argv_cell(std::string_view bin, const std::vector<std::vector<std::string>>& tails);
// The spawn needles, for the build's pre-filter.
std::vector<std::string_view> invocation_needles();

// ---- Manifest binaries ------------------------------------------------------

enum class ManifestForm : uint8_t { Pyproject, Setup, Npm, Cargo };
std::optional<ManifestForm> manifest_form_of_path(std::string_view path);
// The executables a pyproject.toml, package.json or Cargo.toml declares.
CliNodes extract_manifest_binaries(std::string_view text, std::string_view path, NodeId module, RepoId repo);
// "[cli-decl] manifest bins=<n> (pyproject=.. setup=0 npm=.. cargo=..) path=<path>", or nothing.
std::optional<std::string> manifest_marker(std::string_view path, const CliNodes& nodes);

}  // namespace tarv_code_extractors::cli
