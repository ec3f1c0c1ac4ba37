#pragma once
// Move detection between two builds of the same repositories. A moved or
// renamed file makes every declaration in it look deleted on one side and
// added on the other, because qnames (and so ids) contain the path. This
// pairs vanished modules of the prior build with new modules of the current
// one, in three tiers of falling certainty (renames version control declared,
// identical content, same base name with most declarations kept), and then
// the declarations inside each pair whose qnames changed. Ambiguity is never
// settled by guessing: modules that several candidates fit stay unpaired.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/src/ids.h"
#include "core/src/node_id.h"
#include "graph/src/identity.h"
#include "graph/src/types.h"

namespace tarv_graph::identity {

using tarv_core::RepoId;

// One module (file) node of a build.
struct ModuleInfo {
  std::string qname;
  std::string file;  // full position file
  RepoId repo;
  NodeId id;
  uint64_t content_hash = 0;
  // (kind, scope path) -> the module's other nodes under that key.
  std::map<std::pair<NodeKindId, std::string>, std::vector<std::pair<NodeId, std::string>>> declarations;
};

struct FileMove {
  std::string from;
  std::string to;
  MoveTier tier;
  friend bool operator==(const FileMove&, const FileMove&) = default;
  friend auto operator<=>(const FileMove&, const FileMove&) = default;
};

struct NodeMove {
  std::string from_qname;
  std::string to_qname;
  NodeId from_id;
  NodeId to_id;
  NodeKindId kind;
  MoveTier tier;
  friend bool operator==(const NodeMove&, const NodeMove&) = default;
};

struct MoveMap {
  std::vector<FileMove> files;  // sorted, no repeats
  std::vector<NodeMove> nodes;  // by from_qname, kind, to_qname, from_id
  uint64_t rejected = 0;        // same-name pairs that kept too few declarations
};

// (repository, kind, qname) of every node that has a qname and a kind; the
// qnames are views of the graphs' own, which must outlive the set.
using NodeTriples = absl::flat_hash_set<std::tuple<RepoId, NodeKindId, std::string_view>>;

struct CollectedModules {
  std::vector<ModuleInfo> modules;  // by repo, file, qname
  NodeTriples triples;
};

// Pairs moved files and the declarations in them; prints the "[moves]" line.
MoveMap detect_moves_with(std::span<const types::RepoGraph> prior, std::span<const types::RepoGraph> current,
                          std::span<const std::pair<std::string, std::string>> declared_renames);

CollectedModules collect_modules(std::span<const types::RepoGraph> repos);

// Unpaired modules by (repository, key): the content hash in decimal for
// Identical (hash 0 left out), the file's base name for SameName.
std::map<std::pair<RepoId, std::string>, std::vector<size_t>> group(std::span<const ModuleInfo> modules,
                                                                    const std::vector<bool>& paired, MoveTier tier);

// The one unpaired module meeting `condition`; none when none or several do.
std::optional<size_t> unique(std::span<const ModuleInfo> modules, const std::vector<bool>& paired,
                             const std::function<bool(const ModuleInfo&)>& condition);

// Trimmed, backslashes as "/", every leading "./" removed.
std::string norm_path(std::string_view path);

}  // namespace tarv_graph::identity
