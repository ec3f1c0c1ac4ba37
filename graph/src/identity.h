#pragma once
// Stable node identity: a second, looser name for a declaration that
// survives the edits that change its NodeId (a rename of its file, package or
// module, a move to another directory).
//
// A NodeId hashes repository, kind and qname, so any of those edits gives a
// new id. An Identity keeps only what such edits leave alone: the kind, the
// base name of the file, the chain of short names below the enclosing module,
// and a hash of the whitespace-normalised code. Cells written from outside
// carry it as a one-line hint, and `IdentityIndex::rebind` uses the hint to
// find the node again when its qname no longer names exactly one node. Ties
// are never broken by position: several equally good nodes stay candidates.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/src/cell.h"
#include "core/src/ids.h"
#include "core/src/node.h"
#include "core/src/node_id.h"
#include "graph/src/merged.h"
#include "graph/src/types.h"

namespace tarv_graph::identity {

using tarv_core::NodeId;
using tarv_core::NodeKindId;

// How a match that is not exact was made; stored as 0, 1, 2.
enum class MoveTier : uint8_t { Declared = 0, Identical = 1, SameName = 2 };

// "declared", "identical", "same-name".
std::string_view tier_word(MoveTier tier);

struct Identity {
  NodeKindId kind;
  std::string file_name;      // base name of the node's file
  uint64_t content_hash = 0;  // 0: no hash
  std::string scope_path;     // short names below the module, outermost first, "::"-joined

  // "v1|<kind>|<file name>|<16 lower-case hex>|<scope path>", with "%" and
  // "|" inside the texts written "%25" and "%7C".
  std::string hint() const;
  // The identity a hint encodes; none for any malformed text.
  static std::optional<Identity> parse_hint(std::string_view text);

  friend bool operator==(const Identity&, const Identity&) = default;
};

// The identity of a node, formed in the first repository graph whose kind
// table holds it; none when it cannot be formed.
std::optional<Identity> identity_of(const merged::MergedGraph& graph, NodeId id);

struct Unique {
  NodeId id;
  friend bool operator==(const Unique&, const Unique&) = default;
};
struct Rekeyed {
  NodeId id;
  MoveTier tier;
  friend bool operator==(const Rekeyed&, const Rekeyed&) = default;
};
struct Candidates {
  std::vector<NodeId> ids;
  friend bool operator==(const Candidates&, const Candidates&) = default;
};
struct NotFound {
  friend bool operator==(const NotFound&, const NotFound&) = default;
};
using RebindOutcome = std::variant<Unique, Rekeyed, Candidates, NotFound>;

// Every node's identity and qname, built once per batch of cell writes.
struct IdentityIndex {
  std::map<std::tuple<NodeKindId, std::string, std::string>, std::vector<NodeId>> by_identity;
  std::map<std::pair<NodeKindId, uint64_t>, std::vector<NodeId>> by_content;  // non-zero hashes only
  std::map<std::string, std::vector<std::pair<NodeKindId, NodeId>>, std::less<>> by_qname;

  // With `only_repo`, only the repository graphs of that repository are
  // indexed: a hint then finds its node among that repository's alone, and
  // namesakes in the other repositories of the graph cannot hide it.
  static IdentityIndex build(const merged::MergedGraph& graph,
                             std::optional<tarv_core::RepoId> only_repo = std::nullopt);
  // The node a (qname, kind, hint) address names now.
  RebindOutcome rebind(std::string_view qname, std::optional<NodeKindId> kind,
                       std::optional<std::string_view> hint) const;
};

// ---- helpers shared with move detection -----------------------------------

// The decoded `file` of the first POSITION cell (text or JSON) that yields
// one; an empty value ends the search with none.
std::optional<std::string> position_file(std::span<const tarv_core::Cell> cells);
// Id -> the first node of that id.
absl::flat_hash_map<NodeId, const tarv_core::Node*> node_map(std::span<const tarv_core::Node> nodes);
// Ascending by value, repeats removed.
void sort_ids(std::vector<NodeId>& ids);
// A hint field with "%25" and "%7C" undone; none for any other "%".
std::optional<std::string> unescape(std::string_view field);
// The text after the last "/" or "\".
std::string_view base_name(std::string_view path);
// The hash of a node's first CODE cell (0 when there is none).
uint64_t content_hash(std::span<const tarv_core::Cell> cells);

// What one repository graph says of a node: its kind, enclosing module,
// scope path, full position file and content hash.
struct Placement {
  NodeKindId kind;
  NodeId module;
  std::string scope_path;
  std::string file;
  uint64_t content_hash = 0;
};
// Without `hash` the placement's content hash is left 0 (hashing a node's
// text costs more than the rest of its placement).
std::optional<Placement> place_in(const types::RepoGraph& graph,
                                  const absl::flat_hash_map<NodeId, const tarv_core::Node*>& nodes, NodeId id,
                                  bool hash = true);

}  // namespace tarv_graph::identity
