#pragma once
// Hand-built repository graphs for the merged-graph tests: nodes with their
// navigation entries, cells and edges, without going through a parse.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"

namespace tarv_graph::testing {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
using merged::MergedGraph;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::RepoId;

// A POSITION cell in the producers' compact form.
inline Cell pos(std::string_view file, uint32_t start = 0, uint32_t end = 0) {
  return {ct::POSITION,
          CellPayload::json(fmt::format(R"({{"file":"{}","start_line":{},"end_line":{}}})", file, start, end))};
}
inline Cell code(std::string text) { return {ct::CODE, CellPayload::text(std::move(text))}; }

class RepoBuilder {
 public:
  explicit RepoBuilder(uint64_t repo = 1) { g_.repo = RepoId{repo}; }

  NodeId add(tarv_core::NodeKindId kind, std::string_view qname, std::string_view name,
             std::optional<NodeId> parent = std::nullopt, std::vector<Cell> cells = {}) {
    NodeId id = NodeId::from_parts("code", g_.repo, kind, qname);
    return add_id(id, kind, qname, name, parent, std::move(cells));
  }
  NodeId add_id(NodeId id, tarv_core::NodeKindId kind, std::string_view qname, std::string_view name,
                std::optional<NodeId> parent = std::nullopt, std::vector<Cell> cells = {}) {
    g_.nodes.push_back({id, g_.repo, Confidence::Strong, std::move(cells)});
    g_.nav.record(id, name, qname, kind, parent);
    return id;
  }
  void edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat, Confidence conf = Confidence::Strong) {
    g_.edges.push_back({from, to, cat, conf, {}});
  }
  types::RepoGraph& graph() { return g_; }
  types::RepoGraph take() { return std::move(g_); }

 private:
  types::RepoGraph g_;
};

inline Edge edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat, Confidence conf = Confidence::Strong) {
  return {from, to, cat, conf, {}};
}

inline MergedGraph merge(std::vector<types::RepoGraph> repos, std::vector<Edge> cross = {}) {
  MergedGraph g;
  g.repos = std::move(repos);
  g.cross_edges = std::move(cross);
  return g;
}

}  // namespace tarv_graph::testing
