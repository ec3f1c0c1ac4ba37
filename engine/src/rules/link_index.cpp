// The file link index: a bounded search from the nodes of one file to the
// nodes of another that crosses only fileless nodes.
#include "engine/src/rules/link_index.h"

#include <algorithm>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "core/src/json_reader.h"
#include "code-domain/src/edge_category.h"

namespace tarv_engine::gaps {

using tarv_core::NodeId;
namespace ec = tarv_code_domain::edge_category;

std::string_view link_word(LinkClass c) {
  switch (c) {
    case LinkClass::Direct: return "direct";
    case LinkClass::Bridged: return "bridged";
    case LinkClass::Unlinked: break;
  }
  return "none";
}

const std::vector<NodeId>& FileIndex::nodes_in(tarv_core::RepoId repo, const std::string& file) const {
  static const std::vector<NodeId> kNone;
  auto it = file_nodes.find(std::make_pair(repo, file));
  return it == file_nodes.end() ? kNone : it->second;
}

bool FileIndex::has_file(NodeId id) const {
  auto it = node_files.find(id);
  return it != node_files.end() && !it->second.second.empty();
}

LinkIndex LinkIndex::build(const tarv_graph::merged::MergedGraph& graph) {
  LinkIndex x;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.from == e.to || e.category == ec::DEFINES || e.category == ec::CONTAINS || e.category == ec::CO_CHANGES)
      continue;
    x.adjacency[e.from].push_back(e.to);
    x.adjacency[e.to].push_back(e.from);
  }
  for (const auto& g : graph.repos) {
    for (const tarv_core::Node& n : g.nodes) {
      if (x.files.node_files.contains(n.id)) continue;
      std::vector<std::string> files;
      for (const tarv_core::Cell& c : n.cells) {
        if (c.cell_type != tarv_code_domain::cell_type::POSITION) continue;
        auto text = tarv_code_domain::cells::stored_text(c);
        if (!text) continue;
        auto doc = tarv_core::json::parse(*text);
        if (!doc.ok() || !doc->is_object()) continue;
        const tarv_core::json::Value* v = doc->find("file");
        const std::string* file = v ? v->as_string() : nullptr;
        if (!file || file->empty()) continue;
        if (std::find(files.begin(), files.end(), *file) == files.end()) files.push_back(*file);
      }
      for (const std::string& f : files) x.files.file_nodes[{g.repo, f}].push_back(n.id);
      x.files.node_files.emplace(n.id, std::make_pair(g.repo, std::move(files)));
    }
  }
  return x;
}

LinkClass LinkIndex::link(tarv_core::RepoId repo, const std::string& a, const std::string& b) const {
  const auto& target_list = files.nodes_in(repo, b);
  absl::flat_hash_set<NodeId> targets(target_list.begin(), target_list.end());
  const auto& sources = files.nodes_in(repo, a);
  for (NodeId s : sources)
    if (targets.contains(s)) return LinkClass::Direct;
  absl::flat_hash_set<NodeId> visited(sources.begin(), sources.end());
  std::vector<NodeId> frontier(sources.begin(), sources.end());
  for (int level = 1; level <= 3 && !frontier.empty(); ++level) {
    std::vector<NodeId> next;
    for (NodeId n : frontier) {
      auto it = adjacency.find(n);
      if (it == adjacency.end()) continue;
      for (NodeId m : it->second) {
        if (targets.contains(m)) return level == 1 ? LinkClass::Direct : LinkClass::Bridged;
        if (level < 3 && !files.has_file(m) && visited.insert(m).second) next.push_back(m);
      }
    }
    frontier = std::move(next);
  }
  return LinkClass::Unlinked;
}

}  // namespace tarv_engine::gaps
