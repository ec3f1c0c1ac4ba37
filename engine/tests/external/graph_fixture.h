#pragma once
// A hand-built merged graph of one repository for the external-evidence
// tests: nodes with kind, name, qname and POSITION rows, edges with
// evidence, and the repository's inputs rooted in a scratch directory.
#include <optional>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/evidence.h"
#include "engine/src/external/repo_inputs.h"
#include "graph/src/merged.h"
#include "testing/src/temp_tree.h"

namespace external_fixture {

using tarv_core::NodeId;

struct Graph {
  tarv_testing::TempTree tree;
  tarv_graph::merged::MergedGraph graph;
  tarv_engine::external::RepoInputs inputs;
  uint64_t next = 100;

  Graph() {
    inputs.root = tree.str();
    inputs.label = "demo";
    inputs.repo = tarv_core::RepoId{7};
    graph.repos.emplace_back();
    graph.repos[0].repo = inputs.repo;
  }

  tarv_graph::types::RepoGraph& repo() { return graph.repos[0]; }

  NodeId node(tarv_core::NodeKindId kind, const std::string& name, const std::string& qname, const std::string& file,
              std::optional<int64_t> start = std::nullopt, std::optional<int64_t> end = std::nullopt) {
    const NodeId id{next++};
    tarv_core::Node n{id, inputs.repo, tarv_core::Confidence::Strong, {}};
    if (!file.empty()) {
      std::string payload = "{\"file\":\"" + file + "\"";
      if (start) payload += ",\"start_line\":" + std::to_string(*start);
      if (end) payload += ",\"end_line\":" + std::to_string(*end);
      payload += "}";
      n.cells.push_back({tarv_code_domain::cell_type::POSITION, tarv_core::CellPayload::json(payload)});
    }
    repo().nodes.push_back(std::move(n));
    repo().nav.node_kinds[id] = kind;
    if (!name.empty()) repo().nav.node_names[id] = name;
    if (!qname.empty()) repo().nav.node_qnames[id] = qname;
    return id;
  }

  tarv_core::Node& at(NodeId id) {
    for (auto& n : repo().nodes)
      if (n.id == id) return n;
    return repo().nodes.front();
  }

  tarv_core::Edge& edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId c,
                        std::optional<tarv_code_domain::evidence::Evidence> ev = std::nullopt,
                        tarv_core::Confidence conf = tarv_core::Confidence::Strong) {
    tarv_core::Edge e{from, to, c, conf, {}};
    if (ev) e.cells.push_back(ev->to_cell());
    repo().edges.push_back(std::move(e));
    return repo().edges.back();
  }
};

}  // namespace external_fixture
