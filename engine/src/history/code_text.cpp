#include "engine/src/history/code_text.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::tests_for {

namespace {

// `s` without its Unicode white space.
std::string without_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    tarv_core::unicode::Decoded d = tarv_core::unicode::decode(s, i);
    if (!d.ok || !tarv_core::unicode::is_white_space(d.cp)) out.append(s.substr(i, d.len));
    i += d.len;
  }
  return out;
}

void remove_all(std::string& text, std::string_view part) {
  std::string out;
  size_t at = 0;
  while (true) {
    size_t hit = text.find(part, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    at = hit + part.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

namespace {

// How deep below a wanted node the nested texts are read.
constexpr int kNestingLevels = 8;

// A DEFINES edge to a node that another parent lists: a binder that moves a
// method to its type declared in another file (a Go method in a second file
// of the package, a C++ member defined out of line) takes it off the file's
// child list, while the method's text still lies in the file's text, which
// the file's DEFINES edge records.
bool file_nesting(const tarv_graph::view::GraphView& view, size_t graph, const tarv_core::Edge& e) {
  if (e.category != tarv_code_domain::edge_category::DEFINES || e.from == e.to) return false;
  const std::optional<tarv_core::NodeId> parent = view.parent_in(graph, e.to);
  return parent && *parent != e.from;
}

}  // namespace

CodeText::CodeText(const tarv_graph::merged::MergedGraph& graph) {
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      for (const tarv_core::Cell& c : n.cells())
        if (c.cell_type == tarv_code_domain::cell_type::CODE)
          if (auto t = tarv_code_domain::cells::text_of(c)) texts_[n.id()].push_back(*t);
      if (auto k = n.kind()) node_kinds[n.id()] = *k;
    }
    view.each_children_in(gi, [&](tarv_core::NodeId parent, std::span<const tarv_core::NodeId> kids) {
      children_[parent].insert(kids.begin(), kids.end());
    });
    for (const tarv_core::Edge& e : view.edges_of(gi))
      if (file_nesting(view, gi, e)) children_[e.from].insert(e.to);
  }
}

CodeText::CodeText(const tarv_graph::merged::MergedGraph& graph, std::span<const tarv_core::NodeId> ids) {
  const absl::flat_hash_set<tarv_core::NodeId> wanted(ids.begin(), ids.end());
  if (wanted.empty()) return;
  const tarv_graph::view::GraphView view(graph);
  // The children of the wanted nodes, then theirs, level by level: nesting
  // is shallow, and each level reads the child lists and edges once.
  absl::flat_hash_set<tarv_core::NodeId> read = wanted;
  absl::flat_hash_set<tarv_core::NodeId> level = wanted;
  for (int depth = 0; depth < kNestingLevels && !level.empty(); ++depth) {
    absl::flat_hash_set<tarv_core::NodeId> next;
    auto nest = [&](tarv_core::NodeId parent, tarv_core::NodeId kid) {
      children_[parent].insert(kid);
      if (read.insert(kid).second) next.insert(kid);
    };
    for (size_t gi = 0; gi < view.graph_count(); ++gi) {
      view.each_children_in(gi, [&](tarv_core::NodeId parent, std::span<const tarv_core::NodeId> kids) {
        if (!level.contains(parent)) return;
        for (tarv_core::NodeId kid : kids) nest(parent, kid);
      });
      for (const tarv_core::Edge& e : view.edges_of(gi))
        if (e.category == tarv_code_domain::edge_category::DEFINES && level.contains(e.from) &&
            file_nesting(view, gi, e))
          nest(e.from, e.to);
    }
    level = std::move(next);
  }
  for (size_t gi = 0; gi < view.graph_count(); ++gi)
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      if (!read.contains(n.id())) continue;
      for (const tarv_core::Cell& c : n.cells())
        if (c.cell_type == tarv_code_domain::cell_type::CODE)
          if (auto t = tarv_code_domain::cells::text_of(c)) texts_[n.id()].push_back(*t);
      if (wanted.contains(n.id()))
        if (auto k = n.kind()) node_kinds[n.id()] = *k;
    }
}

std::vector<std::string> CodeText::own_text(tarv_core::NodeId id) const {
  auto own = texts_.find(id);
  if (own == texts_.end()) return {};
  // Every node nested below, not only the direct children: a Go method's
  // parent is its receiver type, yet its text lies in the file's module.
  std::vector<std::string_view> nested;
  absl::flat_hash_set<tarv_core::NodeId> seen{id};
  std::vector<tarv_core::NodeId> todo{id};
  while (!todo.empty()) {
    const tarv_core::NodeId at = todo.back();
    todo.pop_back();
    auto kids = children_.find(at);
    if (kids == children_.end()) continue;
    for (tarv_core::NodeId kid : kids->second) {
      if (!seen.insert(kid).second) continue;
      todo.push_back(kid);
      if (auto t = texts_.find(kid); t != texts_.end())
        for (std::string_view s : t->second)
          if (!s.empty()) nested.push_back(s);
    }
  }
  std::sort(nested.begin(), nested.end(), [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
  nested.erase(std::unique(nested.begin(), nested.end()), nested.end());
  std::vector<std::string> out;
  for (std::string_view text : own->second) {
    std::string copy(text);
    for (std::string_view part : nested) remove_all(copy, part);
    out.push_back(without_space(copy));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarv_engine::tests_for
