#pragma once
// Hand-built merged graphs for the pass tests: nodes with a kind, a name, a
// qname and optionally a file, added to one repository graph at a time.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"

namespace tarv_engine::testing_passes {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_graph::merged::MergedGraph;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

inline Cell position_cell(std::string_view file, uint32_t line = 0) {
  return Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"start_line\":" +
                                              std::to_string(line) + ",\"end_line\":" + std::to_string(line) + "}")};
}

struct GraphBuilder {
  MergedGraph g;

  size_t repo(uint64_t id = 1) {
    g.repos.emplace_back();
    g.repos.back().repo = tarv_core::RepoId(id);
    return g.repos.size() - 1;
  }

  // Adds a node to the last repository graph; `file` gives it a POSITION cell.
  NodeId node(tarv_core::NodeKindId kind, std::string_view name, std::string_view qname,
              std::optional<std::string> file = std::nullopt, std::optional<NodeId> parent = std::nullopt,
              Confidence conf = Confidence::Strong) {
    if (g.repos.empty()) repo();
    auto& r = g.repos.back();
    NodeId id = NodeId::from_parts("code", r.repo, kind, qname);
    tarv_core::Node n{id, r.repo, conf, {}};
    if (file) n.cells.push_back(position_cell(*file));
    r.nodes.push_back(std::move(n));
    r.nav.record(id, name, qname, kind, parent);
    return id;
  }

  tarv_core::Node& at(NodeId id) {
    for (auto& r : g.repos)
      for (auto& n : r.nodes)
        if (n.id == id) return n;
    throw std::runtime_error("no such node");
  }

  static Edge edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat, std::optional<std::string> emitter = {}) {
    Edge e{from, to, cat, Confidence::Strong, {}};
    if (emitter) e.cells.push_back(tarv_code_domain::evidence::Evidence(*emitter).to_cell());
    return e;
  }
};

inline std::optional<tarv_code_domain::evidence::Evidence> evidence_of(const Edge& e) {
  return tarv_code_domain::evidence::Evidence::of(e);
}

}  // namespace tarv_engine::testing_passes
