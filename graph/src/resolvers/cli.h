#pragma once
// Joins the places where code starts a process to the commands repositories
// define: by the executable's name, and by every plain word of the recorded
// argument lists as a possible subcommand.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class CliInvocationResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
