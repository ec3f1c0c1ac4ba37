#pragma once
// Links configuration keys that repositories share: equal qnames, across
// repositories only.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class ConfigResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
