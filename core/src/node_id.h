#pragma once
// Node and repository identifiers.
//
// A node's id is computed, never allocated: XXH64 (seed 0) over its domain,
// repository, kind and qualified name. The same declaration therefore gets the
// same id in every build, process and machine, which is what lets the parse
// cache, the layout files and multi-repository merges keep ids across runs.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/src/ids.h"

namespace tarv_core {

// Id of a repository, hashed from the canonical identity text of its root.
struct RepoId {
  uint64_t value = 0;

  constexpr RepoId() = default;
  constexpr explicit RepoId(uint64_t v) : value(v) {}

  // XXH64, seed 0, of `canonical` with nothing added.
  static RepoId from_canonical(std::string_view canonical);

  friend constexpr bool operator==(RepoId, RepoId) = default;
  friend constexpr auto operator<=>(RepoId, RepoId) = default;
  template <typename H>
  friend H AbslHashValue(H h, RepoId id) {
    return H::combine(std::move(h), id.value);
  }
};

// Id of a node. Kind and name are not stored with the node: the repository
// graph keeps the id-to-kind and id-to-qname tables.
struct NodeId {
  uint64_t value = 0;

  constexpr NodeId() = default;
  constexpr explicit NodeId(uint64_t v) : value(v) {}

  // XXH64, seed 0, of: domain, 0xFF, repo (8 bytes LE), 0xFF, kind (4 bytes
  // LE), 0xFF, qname. The pieces are fed to one streaming state on the stack;
  // nothing is joined or allocated. Producers pass the domain "code".
  static NodeId from_parts(std::string_view domain, RepoId repo, NodeKindId kind, std::string_view qname);

  friend constexpr bool operator==(NodeId, NodeId) = default;
  friend constexpr auto operator<=>(NodeId, NodeId) = default;
  template <typename H>
  friend H AbslHashValue(H h, NodeId id) {
    return H::combine(std::move(h), id.value);
  }
};

// "NodeId(42)": the form error messages show ids in.
std::string debug_text(NodeId id);

}  // namespace tarv_core

template <>
struct std::hash<tarv_core::NodeId> {
  size_t operator()(tarv_core::NodeId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
template <>
struct std::hash<tarv_core::RepoId> {
  size_t operator()(tarv_core::RepoId id) const noexcept { return std::hash<uint64_t>{}(id.value); }
};
