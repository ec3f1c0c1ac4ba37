#pragma once
// Links data-transfer and schema types of the same name in different
// repositories (a server's class 'UserResponse' and its client's interface
// 'UserResponse') with SHARES_SCHEMA edges. A type qualifies when its qname
// holds a schema word; only types directly under a module, or under a
// package directly under a module, are looked at.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class SharedSchemaResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
