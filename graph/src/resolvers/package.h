#pragma once
// Links package dependencies that repositories share: equal qnames, across
// repositories only.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class PackageResolver : public CrossGraphResolver {
 public:
  void resolve(merged::MergedGraph& graph) const override;
};

}  // namespace tarv_graph::resolvers
