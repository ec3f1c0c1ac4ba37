#pragma once
// The data entities one extractor run finds in one file. Every (flavor,
// name) pair gets one DATA_ENTITY node, tied to the file's module by an
// ACCESSES_DATA edge; names that are noise (stop words, numbers, punctuation)
// are refused. The node carries no cells: its qname "data_entity:<flavor>:
// <name>" is the only record of flavor and name, so the same pair in two
// files of a repository is one node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/code_nav.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_code_extractors::data_entities {

enum class DataEntityFlavor : uint8_t { Sql = 0, Nosql = 1, Graph = 2 };
std::string_view flavor_word(DataEntityFlavor f);

// One reference of an entity: its node, the byte offset in the file, and
// the mode 0 read, 1 write, 2 none.
struct AccessSite {
  tarv_core::NodeId entity;
  size_t at = 0;
  uint8_t mode = 2;
  friend bool operator==(const AccessSite&, const AccessSite&) = default;
};

bool is_noise_entity_name(std::string_view name);

class EntitySink {
 public:
  EntitySink(tarv_core::NodeId module, tarv_core::RepoId repo) : module_(module), repo_(repo) {}

  // The entity's id, or none for a noise name. Only the first emission of a
  // pair adds a node, an edge and a navigation record.
  std::optional<tarv_core::NodeId> emit(DataEntityFlavor flavor, std::string_view name);

  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<AccessSite> sites;               // filled by the caller
  std::vector<tarv_core::NodeId> declared;     // filled by the caller, without repeats
  tarv_code_domain::CodeNav nav;

 private:
  absl::flat_hash_set<std::pair<uint8_t, std::string>> seen_;
  tarv_core::NodeId module_;
  tarv_core::RepoId repo_;
};

}  // namespace tarv_code_extractors::data_entities
