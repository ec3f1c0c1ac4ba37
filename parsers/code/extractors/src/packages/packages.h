#pragma once
// Dependencies declared in package manifests (package.json, composer.json,
// Cargo.toml, pyproject.toml, requirements.txt, go.mod, Gemfile): one
// PACKAGE_DEP node per declared package ("package:<ecosystem>:<name>") with a
// DEPENDS_ON edge from the manifest's module. Versions are not recorded; the
// package resolver pairs equal qnames across repositories, so two services
// that depend on one package meet through it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "parsers/code/extractors/src/packages/closers.h"

namespace tarv_code_extractors::packages {

using tarv_core::NodeId;
using tarv_core::RepoId;

struct PackageNodes {
  std::vector<tarv_core::Node> nodes;  // one per distinct dependency, first met first
  std::vector<tarv_core::Edge> edges;  // one DEPENDS_ON per node
  tarv_code_domain::CodeNav nav;
};

// Whether the path's last component is one of the seven manifest names.
bool is_manifest_path(std::string_view path);

// The dependencies a manifest declares; empty for any other file name.
PackageNodes extract_for_path(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// ---- Text readers ---------------------------------------------------------

// One single-bracket TOML table: its trimmed header name and its raw body
// lines, each followed by a line feed.
struct TomlSection {
  std::string name;
  std::string body;
};

std::vector<TomlSection> parse_toml_sections(std::string_view text);
// The keys assigned in a section body, in line order.
std::vector<std::string> toml_table_keys(std::string_view body);
// The string elements of the array assigned to `field` ("field = [...]").
std::optional<std::vector<std::string>> read_toml_array_field(std::string_view body, std::string_view field);
// The same for many fields of one body: the assignments are found through
// one index of the keys that begin its lines and the arrays through one
// bracket walk, so a table of thousands of extras is read once.
class TomlArrays {
 public:
  explicit TomlArrays(std::string_view body);
  std::optional<std::vector<std::string>> field(std::string_view field);

 private:
  // The offset after `field =` at its first line start, or npos.
  size_t assignment(std::string_view field);
  std::string_view body_;
  Closers closers_;
  std::optional<absl::flat_hash_map<std::string_view, size_t>> keys_;
};
// The member names of the JSON object whose inside is `text`.
std::vector<std::string> extract_top_level_string_keys(std::string_view text);
// The distribution name at the front of a requirement specifier.
std::optional<std::string> pep508_package_name(std::string_view spec);

}  // namespace tarv_code_extractors::packages
