#pragma once
// Small hand-made graphs for the change-history tests: nodes with a kind, a
// qname, a file and a line, history ATTN cells, and edges with pair counts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/attn.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"

namespace tarv_engine::history_fixture {

using tarv_core::NodeId;
using tarv_core::RepoId;

class GraphBuilder {
 public:
  explicit GraphBuilder(uint64_t repo = 1) { repo_(repo); }

  // Starts a further repository graph; later nodes and edges go there.
  GraphBuilder& repo_(uint64_t repo) {
    tarv_graph::types::RepoGraph g;
    g.repo = RepoId(repo);
    graph.repos.push_back(std::move(g));
    return *this;
  }

  // A node; `file` gives it a POSITION cell (0-based `row`).
  NodeId node(uint64_t id, tarv_core::NodeKindId kind, std::string_view qname,
              std::optional<std::string> file = std::nullopt, int64_t row = 0,
              std::optional<NodeId> parent = std::nullopt) {
    auto& g = graph.repos.back();
    tarv_core::Node n;
    n.id = NodeId(id);
    n.repo = g.repo;
    if (file) {
      tarv_code_domain::cells::Position p;
      p.file = file;
      p.start_line = row;
      p.end_line = row + 2;
      n.cells.push_back(tarv_code_domain::cells::to_cell(p));
    }
    g.nodes.push_back(std::move(n));
    std::string_view name = qname.substr(qname.rfind(':') == std::string_view::npos ? 0 : qname.rfind(':') + 1);
    g.nav.record(NodeId(id), name, qname, kind, parent);
    return NodeId(id);
  }

  NodeId module(uint64_t id, std::string_view file) {
    return node(id, tarv_code_domain::node_kind::MODULE, file, std::string(file));
  }

  tarv_core::Node& last() { return graph.repos.back().nodes.back(); }
  tarv_core::Node& find(NodeId id) {
    for (auto& g : graph.repos)
      for (auto& n : g.nodes)
        if (n.id == id) return n;
    return graph.repos.back().nodes.back();
  }

  void churn(NodeId id, uint32_t commits, uint64_t added = 0, uint64_t deleted = 0, int64_t last = 100) {
    tarv_code_domain::cells::ModuleAttn a{"git", commits, added, deleted, 1, last, 50, std::nullopt};
    find(id).cells.push_back(tarv_code_domain::cells::to_cell(a));
  }
  void blame(NodeId id, uint64_t span_changes, int64_t last) {
    tarv_code_domain::cells::SymbolAttn a{"git-blame", last, span_changes, std::nullopt};
    find(id).cells.push_back(tarv_code_domain::cells::to_cell(a));
  }

  tarv_core::Edge& edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat,
                        tarv_core::Confidence conf = tarv_core::Confidence::Strong) {
    tarv_core::Edge e{from, to, cat, conf, {}};
    graph.repos.back().edges.push_back(std::move(e));
    return graph.repos.back().edges.back();
  }
  void cochanges(NodeId a, NodeId b, uint32_t count) {
    edge(a, b, tarv_code_domain::edge_category::CO_CHANGES)
        .cells.push_back(tarv_code_domain::cells::to_cell(tarv_code_domain::cells::PairAttn{count, 0, 50}));
  }

  tarv_graph::merged::MergedGraph graph;
};

}  // namespace tarv_engine::history_fixture
