#pragma once
// Links client GraphQL operations to the server resolvers that answer them.
// Both sides are reduced by one key function, `gql_key`, which folds naming
// styles (GetUserQuery, useGetUserQuery, get_user) and rejects names that say
// nothing about the field (client library calls, framework and type words).
#include <optional>
#include <string>
#include <string_view>

#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class GraphQLStackResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

std::optional<std::string> gql_key(std::string_view name);

}  // namespace tarv_graph::resolvers
