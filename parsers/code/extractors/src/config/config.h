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

#include "code-domain/src/code_nav.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/edge.h"
#include "core/src/ids.h"
#include "core/src/json_reader.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::config {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The family of a key; the tag is its byte value.
enum class Flavor : uint8_t { Env = 0, Secret = 1, Flag = 2, Setting = 3 };

// Whether a fact reads or defines its key; the edge category is
// READS_CONFIG plus the tag.
enum class Side : uint8_t { Read = 0, Define = 1 };

// One configuration fact.
struct ConfigDef {
  std::string key;                   // for settings the colon-joined path
  std::optional<std::string> value;  // definitions only
  std::string source;                // a fixed word of the producer ("dotenv", "vault", ...); empty for reads
  Flavor flavor = Flavor::Env;
};

struct ConfigNodes {
  std::vector<tarv_core::Node> nodes;  // CONFIG_KEY nodes, one per qname
  std::vector<tarv_core::Edge> edges;  // from the module
  std::vector<std::pair<NodeId, size_t>> anchors;  // (node, byte offset) of each accepted read
  tarv_code_domain::CodeNav nav;
};

// "env", "secret", "flag" or "setting".
std::string_view flavor_word(Flavor flavor);
// "config:<word>:<key>"; a secret's name is "<source>/<key>".
std::string qname(Flavor flavor, const ConfigDef& def);
// The node's display name: the key, or "<source>/<key>" for a secret.
std::string display_name(Flavor flavor, const ConfigDef& def);
// Whether the key has the shape of its flavor.
bool accepts(Flavor flavor, const ConfigDef& def);

// The node id a def's qname gives in `repo`.
NodeId node_id(RepoId repo, const ConfigDef& def);

// The one secret-name test of the system; environment definitions also
// withhold `*_PASS`, `*_PWD`, `*_KEY`, `PASS` and `*AUTH*` (but `AUTHOR*`)
// names.
using tarv_code_domain::is_secret_name;
bool is_secret_env_name(std::string_view name);

// `"` and `\` escaped, every character below U+0020 turned into a space,
// everything else copied: the text of a JSON string without its quotes.
std::string escape_json(std::string_view text);

// Builds nodes, value cells, edges and navigation facts from facts that may
// mix reads and definitions. An environment definition named with "__"
// also defines the .NET setting of the same path. Prints "[config]
// defined=..." when environment definitions created nodes.
// `counts`, when given, receives how many nodes carry a value cell and how
// many of those cells are withheld or cut.
struct CellCounts {
  size_t valued = 0;
  size_t redacted = 0;
};
ConfigNodes build_sided(std::vector<std::pair<ConfigDef, Side>> pairs, NodeId module, RepoId repo,
                        CellCounts* counts = nullptr);
ConfigNodes build_nodes(std::vector<ConfigDef> defs, Side side, NodeId module, RepoId repo,
                        CellCounts* counts = nullptr);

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
