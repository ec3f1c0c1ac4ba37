#pragma once
// Links message types (protobuf, Avro) declared under the same qualified name
// in different repositories with SHARES_SCHEMA edges.
#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class MessageSchemaResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

}  // namespace tarv_graph::resolvers
