#pragma once
// Router mount prefixes of Go routes. A route registered on a router group
// that arrived as a parameter or sits in a struct field cannot know its full
// path inside one file, so the parser marks it with where the prefix must
// come from. Here known prefixes flow from callers to parameters and from
// field stores to field uses until nothing changes (bounded in rounds and
// in prefixes per slot), and every marked route is renamed to its full path,
// one route node per prefix it is reachable under.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"

namespace tarv_graph::go_mounts {

using tarv_code_domain::Mount;
using tarv_core::NodeId;
using types::RepoGraph;

// A place a router value flows through: parameter `index` of `function`, or
// field `field` of the struct type written `owner`.
struct Slot {
  bool is_field = false;
  NodeId function;
  uint32_t index = 0;
  std::string owner;
  std::string field;
  friend auto operator<=>(const Slot&, const Slot&) = default;
  friend bool operator==(const Slot&, const Slot&) = default;
};

struct Flow {
  Slot to;
  Mount from;
};

using Prefixes = std::map<Slot, std::set<std::string>>;
using Functions = std::map<std::string, NodeId>;

struct MountStats {
  uint64_t provisional = 0, mounted = 0, extra_mounts = 0, unmounted = 0, mount_args = 0, unbound_args = 0,
           field_mounts = 0, capped = 0;
};

inline constexpr size_t kMaxPrefixes = 32;
inline constexpr size_t kMaxRounds = 16;

std::optional<Slot> slot_of(const Mount& mount, const Functions& functions);
// The prefixes a mount stands for now.
std::set<std::string> resolve(const Mount& mount, const Prefixes& prefixes, const Functions& functions);
// One propagation pass; answers the slots that gained a prefix.
std::set<Slot> round(Prefixes& prefixes, const std::vector<Flow>& flows, const Functions& functions,
                     std::set<Slot>& capped);

// Node id -> its index in the list; a later repeat wins.
absl::flat_hash_map<NodeId, size_t> position_map(const std::vector<tarv_core::Node>& nodes);

// Resolves every marked route of the graph; `refs` are the references the
// Go build holds back (re-keyed and copied along with the routes).
MountStats bind(RepoGraph& graph, std::vector<tarv_code_domain::UnresolvedRef>& refs);

}  // namespace tarv_graph::go_mounts
