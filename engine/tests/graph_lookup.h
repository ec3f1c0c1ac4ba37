#pragma once
// Finding nodes and edges of a built graph in build tests: by qname across
// the repository graphs, and by their ends and category.
#include <string_view>
#include <vector>

#include "graph/src/merged.h"

namespace tarv_engine::testing_lookup {

// One node found in one repository graph (a node shared by several language
// graphs is found once per graph).
struct Found {
  const tarv_graph::types::RepoGraph* repo = nullptr;
  tarv_core::NodeId id;
};

inline std::vector<Found> with_qname(const tarv_graph::merged::MergedGraph& g, std::string_view qname) {
  std::vector<Found> out;
  for (const auto& repo : g.repos)
    for (const auto& [id, q] : repo.nav.node_qnames)
      if (q == qname) out.push_back({&repo, id});
  return out;
}

inline const tarv_core::Node* node_of(const Found& f) {
  for (const auto& n : f.repo->nodes)
    if (n.id == f.id) return &n;
  return nullptr;
}

inline std::vector<const tarv_core::Edge*> edges(const tarv_graph::merged::MergedGraph& g, tarv_core::NodeId from,
                                                 tarv_core::NodeId to, tarv_core::EdgeCategoryId cat) {
  std::vector<const tarv_core::Edge*> out;
  for (const auto& e : g.all_edges())
    if (e.from == from && e.to == to && e.category == cat) out.push_back(&e);
  return out;
}

}  // namespace tarv_engine::testing_lookup
