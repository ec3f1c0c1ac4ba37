#pragma once
// Small qname and navigation helpers shared by the Rust binders.
#include <optional>
#include <string>
#include <string_view>

#include "code-domain/src/node_kind.h"
#include "graph/src/types.h"

namespace tarv_graph::rust_paths::detail {

namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using types::RepoGraph;

// The text after the last "::", or all of it.
inline std::string_view last_segment(std::string_view q) {
  size_t at = q.rfind("::");
  return at == std::string_view::npos ? q : q.substr(at + 2);
}

// The text before the last "::", or empty.
inline std::string_view parent_of(std::string_view q) {
  size_t at = q.rfind("::");
  return at == std::string_view::npos ? std::string_view() : q.substr(0, at);
}

// The directory a module file lies in: `a::b::mod` and `a::b` both give `a`.
inline std::string_view module_dir(std::string_view q) {
  std::string_view base = q;
  if (base == "mod")
    base = {};
  else if (base.ends_with("::mod"))
    base.remove_suffix(5);
  return parent_of(base);
}

// q1 "::" name, or name alone when q1 is empty.
inline std::string join(std::string_view q1, std::string_view name) {
  std::string out;
  out.reserve(q1.size() + 2 + name.size());
  if (!q1.empty()) {
    out.append(q1);
    out.append("::");
  }
  out.append(name);
  return out;
}

inline std::optional<NodeKindId> kind(const RepoGraph& g, NodeId id) {
  auto it = g.nav.node_kinds.find(id);
  if (it == g.nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

inline bool has_kind(const RepoGraph& g, NodeId id, NodeKindId k) {
  auto it = g.nav.node_kinds.find(id);
  return it != g.nav.node_kinds.end() && it->second == k;
}

inline std::optional<std::string_view> qname(const RepoGraph& g, NodeId id) { return g.nav.node_qnames.find_text(id); }

inline std::optional<std::string_view> short_name(const RepoGraph& g, NodeId id) {
  return g.nav.node_names.find_text(id);
}

inline std::optional<NodeId> parent(const RepoGraph& g, NodeId id) {
  auto it = g.nav.parents.find(id);
  if (it == g.nav.parents.end()) return std::nullopt;
  return it->second;
}

inline std::optional<NodeId> module_named(const RepoGraph& g, std::string_view q) {
  auto it = g.symbols.modules.find(types::key(q));
  if (it == g.symbols.modules.end()) return std::nullopt;
  return it->second;
}

// The scope's direct member of that name in the symbol table.
inline std::optional<NodeId> member(const RepoGraph& g, NodeId scope, std::string_view name) {
  auto mm = g.symbols.module_members.find(scope);
  if (mm == g.symbols.module_members.end()) return std::nullopt;
  auto it = mm->second.find(types::key(name));
  if (it == mm->second.end()) return std::nullopt;
  return it->second;
}

inline bool is_type_kind(std::optional<NodeKindId> k) {
  return k && (*k == nk::CLASS || *k == nk::INTERFACE || *k == nk::STRUCT || *k == nk::ENUM);
}

inline bool is_module_kind(std::optional<NodeKindId> k) { return k && (*k == nk::MODULE || *k == nk::PACKAGE); }

// Kinds a path segment may stop at: modules and types.
inline bool is_path_kind(std::optional<NodeKindId> k) { return is_module_kind(k) || is_type_kind(k); }

// Bound on parent-chain walks, against a malformed (cyclic) parent map.
inline constexpr size_t kMaxDepth = 4096;

}  // namespace tarv_graph::rust_paths::detail
