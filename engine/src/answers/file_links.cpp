#include "engine/src/answers/file_links.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/edge_category.h"
#include "graph/src/view.h"

namespace tarv_engine::cochange {

namespace {

namespace ec = tarv_code_domain::edge_category;
using tarv_core::NodeId;

// A bridge is at most two fileless nodes long.
constexpr int kMaxLevel = 3;

}  // namespace

std::string_view link_word(LinkClass c) {
  switch (c) {
    case LinkClass::Direct: return "direct";
    case LinkClass::Bridged: return "bridged";
    case LinkClass::Unlinked: break;
  }
  return "none";
}

FileLinks FileLinks::build(const tarv_graph::merged::MergedGraph& graph) {
  FileLinks out;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.from == e.to || e.category == ec::DEFINES || e.category == ec::CONTAINS || e.category == ec::CO_CHANGES)
      continue;
    out.adjacency[e.from].push_back(e.to);
    out.adjacency[e.to].push_back(e.from);
  }
  const tarv_graph::view::GraphView view(graph);
  for (const tarv_graph::view::NodeRef n : view.nodes()) {
    if (out.node_files.contains(n.id())) continue;
    const tarv_core::RepoId repo = view.repo_of(n.graph());
    std::vector<std::string> files;
    for (const tarv_core::Cell& c : n.cells()) {
      if (c.cell_type != tarv_code_domain::cell_type::POSITION || c.payload.is_bytes()) continue;
      auto file = tarv_code_domain::cells::position_file(c);
      if (!file || file->empty()) continue;
      if (std::find(files.begin(), files.end(), *file) == files.end()) files.push_back(std::move(*file));
    }
    for (const std::string& f : files) out.file_nodes[{repo, f}].push_back(n.id());
    out.node_files.emplace(n.id(), std::make_pair(repo, std::move(files)));
  }
  return out;
}

LinkClass FileLinks::link(tarv_core::RepoId repo, const std::string& a, const std::string& b) const {
  static const std::vector<NodeId> kNone;
  auto nodes_in = [&](const std::string& f) -> const std::vector<NodeId>& {
    auto it = file_nodes.find(std::make_pair(repo, f));
    return it == file_nodes.end() ? kNone : it->second;
  };
  const auto& sources = nodes_in(a);
  const auto& target_list = nodes_in(b);
  absl::flat_hash_set<NodeId> targets(target_list.begin(), target_list.end());
  for (NodeId s : sources)
    if (targets.contains(s)) return LinkClass::Direct;
  auto fileless = [&](NodeId id) {
    auto it = node_files.find(id);
    return it == node_files.end() || it->second.second.empty();
  };
  absl::flat_hash_set<NodeId> visited(sources.begin(), sources.end());
  std::vector<NodeId> frontier(sources.begin(), sources.end());
  for (int level = 1; level <= kMaxLevel && !frontier.empty(); ++level) {
    std::vector<NodeId> next;
    for (NodeId at : frontier) {
      auto adj = adjacency.find(at);
      if (adj == adjacency.end()) continue;
      for (NodeId nb : adj->second) {
        if (targets.contains(nb)) return level == 1 ? LinkClass::Direct : LinkClass::Bridged;
        if (level < kMaxLevel && fileless(nb) && visited.insert(nb).second) next.push_back(nb);
      }
    }
    frontier = std::move(next);
  }
  return LinkClass::Unlinked;
}

}  // namespace tarv_engine::cochange
