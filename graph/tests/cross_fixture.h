#pragma once
// Renders the cross edges a resolver appended as one line each, so a test
// reads as a table of expected pairs:
// "<from qname> -> <to qname> <confidence> <rule or ->".
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "code-domain/src/evidence.h"
#include "graph/tests/merged_fixture.h"

namespace tarv_graph::testing {

inline std::string confidence_word(Confidence c) {
  switch (c) {
    case Confidence::Strong: return "strong";
    case Confidence::Medium: return "medium";
    case Confidence::Weak: return "weak";
  }
  return "?";
}

// Node ids are hashed from the repository too, so a qname is unambiguous
// only with its repository: "r<repo>:<qname>".
inline std::vector<std::string> render_cross(const MergedGraph& g, size_t from_index = 0) {
  absl::flat_hash_map<NodeId, std::string> names;
  for (const auto& r : g.repos)
    for (const auto& [id, q] : r.nav.node_qnames) names[id] = fmt::format("r{}:{}", r.repo.value, q);
  std::vector<std::string> out;
  for (size_t i = from_index; i < g.cross_edges.size(); ++i) {
    const Edge& e = g.cross_edges[i];
    auto ev = tarv_code_domain::evidence::Evidence::of(e);
    std::string rule = ev && ev->rule ? *ev->rule : "-";
    out.push_back(fmt::format("{} -> {} {} {}", names[e.from], names[e.to], confidence_word(e.confidence), rule));
  }
  return out;
}

}  // namespace tarv_graph::testing
