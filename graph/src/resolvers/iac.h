#pragma once
// Links infrastructure resources that repositories share (equal qnames,
// across repositories only) and reports how many resources came from
// Terraform files and how many from other manifests.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class IacResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
