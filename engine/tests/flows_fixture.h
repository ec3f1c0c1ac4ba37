#pragma once
// Small hand-built merged graphs for the flow tests: numbered nodes with a
// kind, a name, a qname and optionally a file, in one or several repository
// graphs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/merged.h"

namespace tarv_engine::flows_testing {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::NodeId;
using tarv_core::NodeKindId;
using tarv_graph::merged::MergedGraph;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;

inline Cell pos(std::string_view file, int64_t row = 0) {
  return Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"start_line\":" +
                                              std::to_string(row) + ",\"end_line\":" + std::to_string(row) + "}")};
}

inline Cell origin(std::string_view json) { return Cell{ct::ORIGIN, CellPayload::json(std::string(json))}; }

struct Fixture {
  MergedGraph m;

  // Starts a new repository graph; later nodes and edges go into it.
  Fixture& repo(uint64_t id) {
    m.repos.emplace_back();
    m.repos.back().repo = tarv_core::RepoId(id);
    return *this;
  }

  NodeId node(uint64_t id, NodeKindId kind, std::string_view name, std::string_view qname,
              std::optional<std::string> file = std::nullopt, std::vector<Cell> cells = {}) {
    if (m.repos.empty()) repo(1);
    auto& r = m.repos.back();
    NodeId n(id);
    if (file) cells.insert(cells.begin(), pos(*file, static_cast<int64_t>(id)));
    r.nodes.push_back(tarv_core::Node{n, r.repo, Confidence::Strong, std::move(cells)});
    r.nav.node_names[n] = std::string(name);
    r.nav.node_qnames[n] = std::string(qname);
    r.nav.node_kinds[n] = kind;
    return n;
  }
  NodeId fn(uint64_t id, std::string_view name, std::optional<std::string> file = std::nullopt) {
    return node(id, nk::FUNCTION, name, name, std::move(file));
  }

  Fixture& edge(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat = ec::CALLS,
                Confidence conf = Confidence::Strong) {
    if (m.repos.empty()) repo(1);
    m.repos.back().edges.push_back(Edge{NodeId(from), NodeId(to), cat, conf, {}});
    return *this;
  }
  Fixture& cross(uint64_t from, uint64_t to, tarv_core::EdgeCategoryId cat = ec::CALLS,
                 Confidence conf = Confidence::Strong) {
    m.cross_edges.push_back(Edge{NodeId(from), NodeId(to), cat, conf, {}});
    return *this;
  }
};

}  // namespace tarv_engine::flows_testing
