#pragma once
// The one builder of configuration nodes that every configuration reader
// shares: a fact's key shape, qname and node, its value cell and the
// privacy rule that withholds a secret's value.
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
// withhold `*_PASS`, `*_PWD`, `*_KEY`, `*_PAT` (a personal access token),
// `PASS` and `*AUTH*` (but `AUTHOR*`) names.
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

}  // namespace tarv_code_extractors::config
