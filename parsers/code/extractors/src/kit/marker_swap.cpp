#include "parsers/code/extractors/src/kit/marker_swap.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/naming/imports.h"

namespace tarv_code_extractors::marker_swap {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_core::Edge;
using tarv_core::NodeId;

namespace {

template <typename T, typename Pred>
size_t first_index(const std::vector<T>& list, Pred pred) {
  auto it = std::find_if(list.begin(), list.end(), pred);
  return static_cast<size_t>(it - list.begin());
}

}  // namespace

std::optional<tarv_core::Cell> imports_cell(const tarv_code_domain::FileParse& record, std::string_view language) {
  tarv_code_domain::FileParse scratch;
  scratch.imports = record.imports;
  scratch.nodes.push_back(tarv_core::Node{});
  tarv_code_domain::attach_imports_cell(scratch, language);
  tarv_core::Node last = std::move(scratch.nodes.back());
  if (last.cells.empty()) return std::nullopt;
  return last.cells.back();
}

void swap(tarv_code_domain::FileParse& record, NodeId module, std::string_view language,
          const absl::flat_hash_set<NodeId>& markers, NewSites fresh, std::string_view path, const Rebind& rebind) {
  auto is_marker = [&](NodeId id) { return markers.contains(id); };
  auto& nodes = record.nodes;
  auto& edges = record.edges;
  auto& nav = record.nav;

  // Removal of the markers.
  const bool had_imports = std::any_of(nodes.begin(), nodes.end(), [&](const tarv_core::Node& n) {
    return is_marker(n.id) && n.cell(ct::IMPORTS) != nullptr;
  });
  const size_t node_pos = first_index(nodes, [&](const tarv_core::Node& n) { return is_marker(n.id); });
  std::erase_if(nodes, [&](const tarv_core::Node& n) { return is_marker(n.id); });
  auto module_contains = [&](const Edge& e) { return e.from == module && e.category == ec::CONTAINS && is_marker(e.to); };
  const size_t contains_pos = first_index(edges, module_contains);
  std::erase_if(edges, module_contains);
  for (NodeId id : markers) {
    nav.node_names.erase(id);
    nav.node_qnames.erase(id);
    nav.node_kinds.erase(id);
    nav.parents.erase(id);
  }
  size_t child_pos = 0;
  if (auto kids = nav.children.find(module); kids != nav.children.end()) {
    child_pos = first_index(kids->second, is_marker);
    std::erase_if(kids->second, is_marker);
  }

  // Preparation.
  absl::flat_hash_set<NodeId> fresh_ids;
  for (const auto& n : fresh.nodes) fresh_ids.insert(n.id);
  absl::flat_hash_set<NodeId> gone;
  for (NodeId id : markers)
    if (!fresh_ids.contains(id)) gone.insert(id);
  std::optional<tarv_core::Cell> imports = had_imports ? imports_cell(record, language) : std::nullopt;

  // Insertion of the new sites.
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(std::min(node_pos, nodes.size())),
               std::make_move_iterator(fresh.nodes.begin()), std::make_move_iterator(fresh.nodes.end()));
  edges.insert(edges.begin() + static_cast<std::ptrdiff_t>(std::min(contains_pos, edges.size())),
               std::make_move_iterator(fresh.edges.begin()), std::make_move_iterator(fresh.edges.end()));
  for (auto& n : fresh.navs) {
    for (const auto& [id, v] : n.node_names) nav.node_names.insert_or_assign(id, v);
    for (const auto& [id, v] : n.node_qnames) nav.node_qnames.insert_or_assign(id, v);
    for (auto& [id, v] : n.node_kinds) nav.node_kinds.insert_or_assign(id, v);
    for (auto& [id, v] : n.parents) nav.parents.insert_or_assign(id, v);
    // Child lists in parent order, so the record never depends on map order.
    std::vector<NodeId> parents;
    for (const auto& [parent, _] : n.children) parents.push_back(parent);
    std::sort(parents.begin(), parents.end());
    for (NodeId parent : parents) {
      auto& kids = n.children[parent];
      auto& list = nav.children[parent];
      if (parent == module) {
        const size_t at = std::min(child_pos, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), kids.begin(), kids.end());
        child_pos = at + kids.size();
      } else {
        list.insert(list.end(), kids.begin(), kids.end());
      }
    }
  }

  // Repair of the edges.
  auto owner_edge = [&](const Edge& e) {
    return (e.category == ec::USES && is_marker(e.to)) || (e.category == ec::HANDLED_BY && is_marker(e.from));
  };
  const size_t owner_pos = first_index(edges, owner_edge);
  std::erase_if(edges, owner_edge);
  std::erase_if(edges, [&](const Edge& e) { return gone.contains(e.from) || gone.contains(e.to); });
  std::erase_if(record.unresolved, [&](const tarv_code_domain::UnresolvedRef& r) { return gone.contains(r.from); });
  const size_t before = edges.size();
  const auto folded = tarv_code_domain::evidence::Evidence("extractor:anchor").with_rule("const_fold");
  anchor::attach(record, path, module, fresh.anchors, &folded);
  if (rebind) rebind(record);
  if (imports)
    for (auto& n : nodes)
      if (fresh_ids.contains(n.id)) n.cells.push_back(*imports);
  std::vector<Edge> cut(std::make_move_iterator(edges.begin() + static_cast<std::ptrdiff_t>(before)),
                        std::make_move_iterator(edges.end()));
  edges.resize(before);
  tarv_code_domain::evidence::stamp_missing_with(cut, folded);
  edges.insert(edges.begin() + static_cast<std::ptrdiff_t>(std::min(owner_pos, edges.size())),
               std::make_move_iterator(cut.begin()), std::make_move_iterator(cut.end()));
}

}  // namespace tarv_code_extractors::marker_swap
