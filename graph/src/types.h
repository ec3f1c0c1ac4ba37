#pragma once
// The graph of one language group of one repository, as the binders build it:
// the merged parses, their navigation index, the symbol table the binders
// consult, and the call sites and references no binder could settle yet.
//
// Plain records on purpose: every binder reads and writes the fields it
// needs, one at a time on the group's build thread. A node's kind, name,
// qname and parent live in `nav`; an id without a kind there matches no kind
// test anywhere in the build.
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <absl/strings/string_view.h>

#include "code-domain/src/code_nav.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/site_list.h"
#include "core/src/edge.h"
#include "core/src/node.h"
#include "core/src/node_id.h"

namespace tarv_graph::types {

using tarv_core::NodeId;
using tarv_core::RepoId;

// The key form for looking a text up in a map keyed by std::string.
inline absl::string_view key(std::string_view s) { return absl::string_view(s.data(), s.size()); }

// Short name -> declaration, per scope.
using NameMap = absl::flat_hash_map<std::string, NodeId>;

// The name index. There is deliberately no repository-wide short-name map:
// the few lookups that need one build it for the length of their run.
struct SymbolTable {
  // Module qname (and the unambiguous extension-less alias) -> MODULE id.
  absl::flat_hash_map<std::string, NodeId> modules;
  // MODULE or PACKAGE id -> child name -> child, any kind.
  absl::flat_hash_map<NodeId, NameMap> module_members;
  // CLASS, STRUCT or ENUM id -> METHOD name -> method.
  absl::flat_hash_map<NodeId, NameMap> type_members;
  // INTERFACE id -> METHOD name -> method; only interfaces with methods.
  absl::flat_hash_map<NodeId, NameMap> interface_members;
  // Importing MODULE id -> local name -> the node the import bound. A
  // FUNCTION or METHOD has a table of its own for the imports made in its
  // body (Python's), read over its module's.
  absl::flat_hash_map<NodeId, NameMap> import_bindings;
  // Declaration under a package shared by several files -> its file's MODULE.
  // Build time only: stores keep the other maps and restore this one empty.
  absl::flat_hash_map<NodeId, NodeId> home_modules;

  friend bool operator==(const SymbolTable&, const SymbolTable&) = default;
};

struct RepoGraph {
  RepoId repo;
  // At most one record per id, in order of first appearance.
  std::vector<tarv_core::Node> nodes;
  // Parser edges in file order, then whatever the binders append; repeats allowed.
  std::vector<tarv_core::Edge> edges;
  tarv_code_domain::CodeNav nav;
  SymbolTable symbols;
  tarv_code_domain::SiteList unresolved_calls;
  std::vector<tarv_code_domain::UnresolvedRef> unresolved_refs;
  // Members read through an accessor (TS get/set, Kotlin custom getters).
  absl::flat_hash_set<NodeId> accessors;

  friend bool operator==(const RepoGraph&, const RepoGraph&) = default;
};

// Why a build driver gave no graph. The drivers of this component always
// succeed; the variant exists for drivers that can refuse a group.
struct GraphError {
  struct ModuleQnameCollision {
    std::string qname;
    friend bool operator==(const ModuleQnameCollision&, const ModuleQnameCollision&) = default;
  };
  ModuleQnameCollision v;

  // "module qname collision: <qname>".
  std::string display() const { return "module qname collision: " + v.qname; }
  friend bool operator==(const GraphError&, const GraphError&) = default;
};

}  // namespace tarv_graph::types
