// Executables declared by pyproject.toml script tables, package.json "bin"
// and Cargo.toml [[bin]] tables.
#include <map>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/src/ascii.h"
#include "core/src/json_reader.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/cli/cli.h"
#include "parsers/code/extractors/src/kit/manifest_text.h"
#include "parsers/code/extractors/src/kit/text_scan.h"

namespace tarv_code_extractors::cli {

namespace {

bool is_command_name(std::string_view n) {
  if (n.empty() || n.size() > 64 || n[0] == '-' || n[0] == '.') return false;
  for (char c : n)
    if (!(tarv_core::ascii::is_alnum(c) || c == '-' || c == '.' || c == '_')) return false;
  return true;
}

// Brace depth change of `text`, quotes respected, a `#` ending the scan.
void scan_braces(std::string_view text, int& depth) {
  char quote = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (quote == '"' && c == '\\')
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    else if (c == '#') return;
    else if (c == '{') ++depth;
    else if (c == '}' && depth > 0) --depth;
  }
}

void pyproject_names(std::string_view text, std::vector<std::string>& out) {
  bool scripts = false;
  int depth = 0;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = tarv_core::unicode::trim(raw);
    if (depth > 0) {
      scan_braces(line, depth);
      continue;
    }
    if (line.starts_with('[')) {
      auto h = toml_table_header(line);
      scripts = h && (*h == "project.scripts" || *h == "project.gui-scripts" || *h == "tool.poetry.scripts");
      continue;
    }
    if (!scripts) continue;
    if (auto kv = toml_key_value(line)) {
      out.emplace_back(kv->first);
      scan_braces(kv->second, depth);
    }
  }
}

void cargo_names(std::string_view text, std::vector<std::string>& out) {
  bool bin = false;
  for (std::string_view raw : split_lines(text)) {
    std::string_view line = tarv_core::unicode::trim(raw);
    if (line.starts_with("[[")) {
      size_t close = line.find("]]", 2);
      bin = close != std::string_view::npos && tarv_core::unicode::trim(line.substr(2, close - 2)) == "bin";
    } else if (line.starts_with('[')) {
      bin = false;
    } else if (bin) {
      if (auto kv = toml_key_value(line); kv && kv->first == "name")
        if (auto name = extract_quoted(kv->second)) out.push_back(std::move(*name));
    }
  }
}

void npm_names(std::string_view text, std::vector<std::string>& out) {
  text = tarv_core::unicode::drop_bom(text);  // as npm reads it
  auto doc = tarv_core::json::parse(text);
  if (!doc.ok() || !doc.value().is_object()) return;
  const tarv_core::json::Value* bin = doc.value().find("bin");
  if (!bin) return;
  if (bin->is_string()) {
    const tarv_core::json::Value* name = doc.value().find("name");
    if (!name || !name->is_string()) return;
    std::string_view n = name->text;
    if (n.starts_with('@'))
      if (size_t slash = n.find('/'); slash != std::string_view::npos) n = n.substr(slash + 1);
    out.emplace_back(n);
  } else if (bin->is_object()) {
    std::map<std::string_view, bool> names;  // byte order
    for (const auto& m : bin->members) names.emplace(m.key, true);
    for (const auto& [n, _] : names) out.emplace_back(n);
  }
}

}  // namespace

std::optional<ManifestForm> manifest_form_of_path(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "pyproject.toml") return ManifestForm::Pyproject;
  if (name == "package.json") return ManifestForm::Npm;
  if (name == "Cargo.toml") return ManifestForm::Cargo;
  return std::nullopt;
}

CliNodes extract_manifest_binaries(std::string_view text, std::string_view path, NodeId module, RepoId repo) {
  CliNodes out;
  auto form = manifest_form_of_path(path);
  if (!form) return out;
  std::vector<std::string> names;
  switch (*form) {
    case ManifestForm::Pyproject: pyproject_names(text, names); break;
    case ManifestForm::Npm: npm_names(text, names); break;
    case ManifestForm::Cargo: cargo_names(text, names); break;
    case ManifestForm::Setup: break;
  }
  absl::flat_hash_set<std::string> seen;
  for (const std::string& n : names) {
    if (!is_command_name(n) || !seen.insert(n).second) continue;
    add_cli_command(out.nodes, out.nav, n, module, repo);
  }
  if (!out.nodes.empty()) out.frameworks.emplace_back(CliFramework::Manifest, out.nodes.size());
  return out;
}

std::optional<std::string> manifest_marker(std::string_view path, const CliNodes& nodes) {
  auto form = manifest_form_of_path(path);
  if (!form) return std::nullopt;
  auto f = std::find_if(nodes.frameworks.begin(), nodes.frameworks.end(),
                        [](const auto& p) { return p.first == CliFramework::Manifest; });
  if (f == nodes.frameworks.end() || f->second == 0) return std::nullopt;
  const uint64_t n = f->second;
  auto field = [&](ManifestForm m) { return *form == m ? n : 0; };
  return fmt::format("[cli-decl] manifest bins={} (pyproject={} setup=0 npm={} cargo={}) path={}", n,
                     field(ManifestForm::Pyproject), field(ManifestForm::Npm), field(ManifestForm::Cargo), path);
}

}  // namespace tarv_code_extractors::cli
