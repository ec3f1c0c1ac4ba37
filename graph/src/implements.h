#pragma once
// Method-level IMPLEMENTS edges: which concrete method implements which
// interface method (from the type-level IMPLEMENTS edges), and which method
// overrides an abstract method of a superclass.
#include <cstddef>

#include "graph/src/calls.h"
#include "graph/src/hooks.h"
#include "graph/src/types.h"

namespace tarv_graph::calls {

// Same-named methods of implementing types and their interfaces; `hook`
// supplies methods a type has without declaring them. Answers the number of
// edges appended; prints the "[iface] method-level implements" line when any.
size_t emit_method_level_implements_with(RepoGraph& graph, const InheritedMethodHook& hook);
size_t emit_method_level_implements(RepoGraph& graph);
// The "[iface] method-level implements" line for `appended` edges, when any.
void report_method_level_implements(const RepoGraph& graph, size_t appended);
// Concrete methods overriding a superclass method marked abstract.
void emit_abstract_implements(RepoGraph& graph, InheritStats& stats);
// True for a method whose parent is an INTERFACE.
bool is_interface_method(const tarv_code_domain::CodeNav& nav, NodeId method);

}  // namespace tarv_graph::calls
