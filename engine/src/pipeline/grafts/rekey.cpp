#include "engine/src/pipeline/grafts/rekey.h"

#include <algorithm>
#include <optional>
#include <string>

namespace tarv_engine::rekey {

using tarv_core::NodeId;

void rekey_node(tarv_code_domain::FileParse& parse, NodeId old, NodeId new_id, std::string_view new_qname) {
  if (old == new_id) return;
  auto& nodes = parse.nodes;
  auto is_old = [&](const tarv_core::Node& n) { return n.id == old; };
  if (std::none_of(nodes.begin(), nodes.end(), is_old)) return;

  auto& nav = parse.nav;
  std::optional<std::string> name;
  std::optional<tarv_core::NodeKindId> kind;
  if (auto it = nav.node_names.find(old); it != nav.node_names.end()) name = it.text();
  if (auto it = nav.node_kinds.find(old); it != nav.node_kinds.end()) kind = it->second;

  auto survivor = std::find_if(nodes.begin(), nodes.end(), [&](const tarv_core::Node& n) { return n.id == new_id; });
  if (survivor != nodes.end()) {
    const size_t keep = static_cast<size_t>(survivor - nodes.begin());
    for (auto& n : nodes)
      if (n.id == old)
        for (auto& c : n.cells) nodes[keep].cells.push_back(std::move(c));
    std::erase_if(nodes, is_old);
  } else {
    for (auto& n : nodes)
      if (n.id == old) n.id = new_id;
  }

  for (auto& e : parse.edges) {
    if (e.from == old) e.from = new_id;
    if (e.to == old) e.to = new_id;
  }
  for (auto& c : parse.calls)
    if (c.from == old) c.from = new_id;
  for (auto& u : parse.unresolved) {
    if (u.from == old) u.from = new_id;
    if (u.from_module == old) u.from_module = new_id;
  }
  if (parse.accessors.erase(old)) parse.accessors.insert(new_id);

  rewrite_node_id(nav, old, new_id);
  nav.node_qnames.insert_or_assign(new_id, std::string(new_qname));
  if (name) nav.node_names.try_emplace(new_id, std::move(*name));
  if (kind) nav.node_kinds.try_emplace(new_id, *kind);
}

void rewrite_node_id(tarv_code_domain::CodeNav& nav, NodeId old, NodeId new_id) {
  nav.node_names.erase(old);
  nav.node_qnames.erase(old);
  nav.node_kinds.erase(old);

  if (auto p = nav.parents.find(old); p != nav.parents.end()) {
    const NodeId parent = p->second;
    nav.parents.erase(p);
    if (nav.parents.try_emplace(new_id, parent).second) {
      auto& siblings = nav.children[parent];
      const size_t at = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), old) - siblings.begin());
      std::erase(siblings, old);
      if (std::find(siblings.begin(), siblings.end(), new_id) == siblings.end())
        siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(std::min(at, siblings.size())), new_id);
    } else if (auto s = nav.children.find(parent); s != nav.children.end()) {
      std::erase(s->second, old);
    }
  }

  if (auto c = nav.children.find(old); c != nav.children.end()) {
    std::vector<NodeId> kids = std::move(c->second);
    nav.children.erase(c);
    for (NodeId kid : kids)
      if (auto kp = nav.parents.find(kid); kp != nav.parents.end() && kp->second == old) kp->second = new_id;
    auto& mine = nav.children[new_id];
    for (NodeId kid : kids)
      if (std::find(mine.begin(), mine.end(), kid) == mine.end()) mine.push_back(kid);
  }
}

}  // namespace tarv_engine::rekey
