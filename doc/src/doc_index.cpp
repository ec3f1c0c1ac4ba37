#include "doc/src/doc_index.h"

#include <algorithm>

#include "doc/src/comments.h"

namespace tarv_doc {

const std::vector<tarv_ts::Node>& DocIndex::children_of(tarv_ts::Node parent) {
  auto [it, fresh] = children_.try_emplace(parent.raw().id);
  if (fresh) {
    tarv_ts::Kids kids = tarv_ts::all_children(parent);
    it->second.assign(kids.begin(), kids.end());
  }
  return it->second;
}

// The parent's first named child is read from its listed children, which
// are exactly those a cursor over the parent visits, in the same order; no
// cursor is built per declaration.
bool DocIndex::opens(tarv_ts::Node node, tarv_ts::Node parent) {
  if (parent.start_byte() == node.start_byte()) return true;
  for (const tarv_ts::Node& k : children_of(parent))
    if (k.is_named()) return node_id(k) == node_id(node);
  return false;
}

std::optional<std::vector<std::string>> DocIndex::lines(tarv_ts::Node node, tarv_ts::Node parent,
                                                        const std::function<bool(std::string_view)>* keep) {
  if (parent.is_null() || node.is_null()) return std::nullopt;
  const std::vector<tarv_ts::Node>& kids = children_of(parent);
  // Children are in source order; zero-width ones may share a start byte,
  // so the node is looked for among every child that starts where it does.
  uint32_t at = node.start_byte();
  auto first = std::lower_bound(kids.begin(), kids.end(), at,
                                [](const tarv_ts::Node& k, uint32_t b) { return k.start_byte() < b; });
  for (auto it = first; it != kids.end() && it->start_byte() == at; ++it)
    if (*it == node) return lines_before(kids, static_cast<size_t>(it - kids.begin()), source_, keep);
  return std::nullopt;
}

std::optional<std::vector<std::string>> DocIndex::lines_with_parent_rule(
    tarv_ts::Node node, tarv_ts::Node parent, tarv_ts::Node grandparent,
    const std::function<bool(std::string_view)>* keep) {
  if (auto own = lines(node, parent, keep)) return own;
  if (parent.is_null() || !opens(node, parent)) return std::nullopt;
  return lines(parent, grandparent, keep);
}

std::optional<std::string> DocIndex::leading_doc(tarv_ts::Node node, tarv_ts::Node parent,
                                                 tarv_ts::Node grandparent) {
  auto found = lines_with_parent_rule(node, parent, grandparent, nullptr);
  if (!found) return std::nullopt;
  return doc_text(*found);
}

std::optional<std::vector<std::string>> DocIndex::leading_doc_lines_where(
    tarv_ts::Node node, tarv_ts::Node parent, tarv_ts::Node grandparent,
    const std::function<bool(std::string_view)>& keep) {
  return lines_with_parent_rule(node, parent, grandparent, &keep);
}

}  // namespace tarv_doc
