#pragma once
// Configuration keys: environment variables, secrets, feature flags and
// hierarchical settings, as read in code and as defined by `.env` files,
// Dockerfiles, YAML deployment descriptors and .NET settings files. Every
// fact becomes one CONFIG_KEY node per distinct key ("config:<flavor>:<key>")
// joined to the file's module by a READS_CONFIG or DEFINES_CONFIG edge, so a
// read in one file and its definition in another meet on one node, and the
// configuration resolver pairs equal keys across repositories.
//
// One builder turns every reader's facts into nodes and value cells, so the
// privacy rule lives in one place: the value of a secret-looking key, a
// credential-bearing connection string or the user information of a URL is
// never stored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/src/json_reader.h"
#include "parsers/code/extractors/src/kit/config_nodes.h"

namespace tarv_code_extractors::config {

// ---- Definitions from files -------------------------------------------------

// A definition's value: trimmed, one pair of surrounding quotes removed or
// else an inline " #" comment cut; nothing when empty.
std::optional<std::string> clean_value(std::string_view raw);

// `.env` and `.env.*` files: `KEY=value` and `export KEY=value` lines.
ConfigNodes extract_dotenv_defs(std::string_view text, NodeId module, RepoId repo);
// Dockerfile `ENV` instructions, both the `k=v ...` and the `k v` forms.
ConfigNodes extract_dockerfile_defs(std::string_view text, NodeId module, RepoId repo);

// Kubernetes container `env:` lists and secret references, compose
// `environment:` blocks, Secret manifests and Flipt flag lists.
ConfigNodes extract_yaml_env_defs(std::string_view text, NodeId module, RepoId repo);

// Whether the path names a .NET settings file (`appsettings*.json`).
bool is_dotnet_settings_path(std::string_view path);
// Every leaf of a .NET settings file as a colon-joined setting; prints
// "[config] settings file=...".
// Appends the (path, leaf text) pairs of `value` under `prefix`; object
// members in byte order of their names.
void flatten_settings(const tarv_core::json::Value& value, const std::string& prefix,
                      std::vector<std::pair<std::string, std::optional<std::string>>>& out);
ConfigNodes extract_settings_json_defs(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// ---- Reads in code ------------------------------------------------------------

// Every needle a configuration read starts with, and the words that turn on
// the .NET scan: a file holding none of them has no read.
std::vector<std::string_view> read_needles();

// Environment reads of every common language and .NET configuration reads.
ConfigNodes extract_config_reads(std::string_view text, std::string_view path, NodeId module, RepoId repo);

// (key, offset of the needle) for every needle followed by a quoted literal.
std::vector<std::pair<std::string, size_t>> capture_first_string_arg(std::string_view text, std::string_view needle);
// The `"literal"` (optionally `@"literal"`) at `pos` after white space, when
// `closer` (one of the bytes given) follows it: (literal, offset after it).
std::optional<std::pair<std::string, size_t>> csharp_literal_arg(std::string_view text, size_t pos,
                                                                 std::string_view closers);
// Whether the receiver that ends before `n` is a configuration object, and
// the section prefix its chain of GetSection calls names.
struct Receiver {
  std::optional<std::string> prefix;
  size_t start = 0;
};
std::optional<Receiver> dotnet_receiver(std::string_view text, size_t n, bool strict, int depth);
std::string join_setting(const std::optional<std::string>& prefix, std::string_view segment);

}  // namespace tarv_code_extractors::config
