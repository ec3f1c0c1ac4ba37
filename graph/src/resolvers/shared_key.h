#pragma once
// The shape the configuration, cron, package and infrastructure resolvers
// share: nodes of one kind whose full qnames are equal name one shared thing,
// and every two of them in different repositories become one "shares" edge.
#include <cstddef>
#include <string_view>
#include <vector>

#include "core/src/edge.h"
#include "core/src/ids.h"
#include "graph/src/merged.h"

namespace tarv_graph::resolvers {

// Appends to `out` one `category` edge per cross-repository pair of `kind`
// nodes with equal qnames (earlier member to later, the weaker confidence, no
// cells). A non-empty `unnamed` is a qname that stands for "no name of its
// own" (every repository may hold one); its nodes are never paired.
// Returns the number of edges appended.
size_t pair_shared_keys(const merged::MergedGraph& graph, tarv_core::NodeKindId kind,
                        tarv_core::EdgeCategoryId category, std::vector<tarv_core::Edge>& out,
                        std::string_view unnamed = {});

}  // namespace tarv_graph::resolvers
