#pragma once
// Finds repositories that touch the same stored data: data entities named
// alike (by identical qname, or by a canonical name that folds naming styles:
// 'OrderItems', 'order-items' and 'dbo.[order_item]' all become
// 'order_item'), and data sources with identical qnames. Names that too many
// repositories share say nothing and are skipped.
#include <string>
#include <string_view>

#include "graph/src/resolvers/resolver.h"

namespace tarv_graph::resolvers {

class DbResolver : public CrossGraphResolver {
 public:
  void collect(const merged::MergedGraph& graph, ResolverOutput& out) const override;
};

// The last word of a name in its singular form ("categories" -> "category",
// "boxes" -> "box", "items" -> "item"; "status" stays).
std::string singularise(std::string_view word);
// The folded form two naming styles of one entity share.
std::string canonical_entity_name(std::string_view name);

}  // namespace tarv_graph::resolvers
