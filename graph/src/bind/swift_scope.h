#pragma once
// Swift module types: a module is a directory of files whose top-level
// types see each other without imports, and a type is often spread over a
// declaration and extensions in several files. The repository's top-level
// types are grouped by (directory, name) so calls can bind to an
// initialiser, a static member or a member of any extension.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/evidence.h"
#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"

namespace tarv_graph::swift_scope {

using tarv_code_domain::CallSite;
using tarv_code_domain::evidence::Evidence;
using tarv_core::NodeId;
using types::RepoGraph;

struct TypeGroup {
  std::optional<NodeId> decl;     // the one declaring node, if exactly one
  std::vector<NodeId> containers;  // declaration, extensions, protocols; node order
};

// The first of enum, class, actor, struct, protocol, extension a CODE text
// declares with, skipping attributes' arguments and string literals; empty
// when none comes before the body.
std::string_view declaration_keyword(std::string_view code);

class SwiftModuleTypes {
 public:
  static SwiftModuleTypes build(const RepoGraph& graph);

  // The directory of the caller's module; none without a module or qname.
  static std::optional<std::string> caller_dir(const RepoGraph& graph, NodeId caller);
  // The one METHOD `name` among the containers' members.
  static std::optional<NodeId> member(const RepoGraph& graph, const std::vector<NodeId>& containers,
                                      std::string_view name);
  // A method of any part of the type enclosing the caller.
  std::optional<NodeId> extension_member_of(const RepoGraph& graph, NodeId caller, std::string_view name) const;
  const TypeGroup* group(std::string_view dir, std::string_view name) const;
  // Whether `target` is an extension of a type its module declares
  // elsewhere: a call of the type's name builds that declaration instead.
  bool stands_for_declared(NodeId target) const;

  std::optional<std::pair<NodeId, Evidence>> resolve(const RepoGraph& graph, const CallSite& site);
  // "[swift-scope] implicit_self=... extension_member=...".
  std::string marker(uint64_t implicit_self) const;

  absl::flat_hash_map<NodeId, std::pair<std::string, std::string>> ids;
  std::map<std::string, std::map<std::string, TypeGroup, std::less<>>, std::less<>> modules;
  uint64_t same_module_static = 0, same_module_type = 0, extension_member = 0;
};

// Bare calls inside a type to its own methods or its extensions' methods
// become self calls. Returns how many were rewritten.
uint64_t implicit_self(const RepoGraph& graph, const SwiftModuleTypes& types, std::vector<CallSite>& calls);

}  // namespace tarv_graph::swift_scope
