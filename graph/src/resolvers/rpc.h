#pragma once
// Links tRPC-style calls (a client calling a procedure of a typed router by
// its dotted path) to the procedures that serve them, by that path; a call
// with several candidate procedures is narrowed by the host it names.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class RpcStackResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
