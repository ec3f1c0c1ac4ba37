#pragma once
// C and C++ member functions defined outside their class. The parser hangs a
// definition `R Owner::m(...) { ... }` whose owner it cannot see in the same
// file under the file's module or namespace as a provisional METHOD; this
// pass moves it under its class, or makes it a FUNCTION when the owner is a
// namespace or cannot be told, renaming what changes identity. Also the C++
// name helpers the scope model shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/file_parse.h"
#include "graph/src/types.h"

namespace tarv_graph::build {

using tarv_core::NodeId;
using types::RepoGraph;

// One decision about one provisional member.
struct Placement {
  std::optional<NodeId> cls;     // the class it moves under; none for a FUNCTION
  std::vector<NodeId> modules;   // module and namespace containers listing it
  std::string qname;             // after the pass
  std::string name;              // after the pass
  NodeId id;                     // before the pass
  NodeId container;              // where the definition stands
  NodeId parent;                 // after the pass
  tarv_core::NodeKindId kind;    // METHOD under a class, FUNCTION otherwise
};

struct OutOfLineStats {
  uint64_t bound = 0, by_name = 0, renamed = 0, namespace_fns = 0, ambiguous = 0, unbound = 0;

  // "[cpp-members] ..."; none when nothing was decided.
  std::optional<std::string> marker() const;
  void report() const;
};

// Member moved under a class (its id after the pass) -> the container its
// definition stands in.
using MemberMap = absl::flat_hash_map<NodeId, NodeId>;

struct OutOfLine {
  MemberMap members;
  OutOfLineStats stats;
};

// Runs before the symbol table. Renamed members stay the callers and sources
// of `calls` and `refs`.
OutOfLine bind_out_of_line(RepoGraph& graph, std::vector<tarv_code_domain::CallSite>& calls,
                           std::vector<tarv_code_domain::UnresolvedRef>& refs);

// The C++ name of a type or namespace node (net::Outer::Inner): the names of
// the node and its CLASS, STRUCT and PACKAGE ancestors; empty for other kinds.
std::string cpp_name(const RepoGraph& graph, NodeId id);
// `name`, or prefix::name.
std::string cpp_join(std::string_view prefix, std::string_view name);
// Lookup order of a scope, innermost first: a::b::c, a::b, a, "".
std::vector<std::string> cpp_ns_prefixes(std::string_view scope);

}  // namespace tarv_graph::build
