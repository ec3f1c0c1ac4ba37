#include "engine/src/pipeline/grafts/rekey.h"

#include <algorithm>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"

namespace tarv_engine::rekey {

using tarv_core::NodeId;

namespace {

// The navigation half of `rekey_node`: `name` and `kind` are those of `old`
// before the move.
void rekey_nav(tarv_code_domain::CodeNav& nav, NodeId old, NodeId new_id, std::string_view new_qname) {
  std::optional<std::string> name;
  std::optional<tarv_core::NodeKindId> kind;
  if (auto it = nav.node_names.find(old); it != nav.node_names.end()) name = it.text();
  if (auto it = nav.node_kinds.find(old); it != nav.node_kinds.end()) kind = it->second;
  rewrite_node_id(nav, old, new_id);
  nav.node_qnames.insert_or_assign(new_id, std::string(new_qname));
  if (name) nav.node_names.try_emplace(new_id, std::move(*name));
  if (kind) nav.node_kinds.try_emplace(new_id, *kind);
}

}  // namespace

void rekey_node(tarv_code_domain::FileParse& parse, NodeId old, NodeId new_id, std::string_view new_qname) {
  if (old == new_id) return;
  auto& nodes = parse.nodes;
  auto is_old = [&](const tarv_core::Node& n) { return n.id == old; };
  if (std::none_of(nodes.begin(), nodes.end(), is_old)) return;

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

  rekey_nav(parse.nav, old, new_id, new_qname);
}

void rekey_nodes(tarv_code_domain::FileParse& parse, std::span<const Rekey> moves) {
  // Moves that neither collide nor chain commute over the node list and the
  // references, so those are rewritten at once; otherwise one at a time.
  absl::flat_hash_map<NodeId, NodeId> to;
  absl::flat_hash_set<NodeId> targets;
  bool independent = true;
  for (const Rekey& m : moves)
    if (m.old != m.new_id)
      independent = independent && to.try_emplace(m.old, m.new_id).second && targets.insert(m.new_id).second;
  for (NodeId t : targets) independent = independent && !to.contains(t);
  if (!independent) {
    for (const Rekey& m : moves) rekey_node(parse, m.old, m.new_id, m.new_qname);
    return;
  }

  // Only moves whose old id names a node of the record happen.
  absl::flat_hash_map<NodeId, NodeId> live;
  for (const auto& n : parse.nodes)
    if (auto m = to.find(n.id); m != to.end()) live.insert(*m);
  to = std::move(live);
  if (to.empty()) return;

  // The first node already holding a new id takes the cells of the nodes it
  // replaces; the others are renamed in place.
  auto& nodes = parse.nodes;
  absl::flat_hash_map<NodeId, size_t> survivor;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (targets.contains(nodes[i].id)) survivor.try_emplace(nodes[i].id, i);
  bool merged = false;
  for (auto& n : nodes) {
    auto m = to.find(n.id);
    if (m == to.end()) continue;
    if (auto s = survivor.find(m->second); s != survivor.end()) {
      for (auto& c : n.cells) nodes[s->second].cells.push_back(std::move(c));
      merged = true;
    } else {
      n.id = m->second;
    }
  }
  if (merged) std::erase_if(nodes, [&](const tarv_core::Node& n) { return to.contains(n.id); });

  auto follow = [&](NodeId& id) {
    if (auto m = to.find(id); m != to.end()) id = m->second;
  };
  for (auto& e : parse.edges) {
    follow(e.from);
    follow(e.to);
  }
  for (auto& c : parse.calls) follow(c.from);
  for (auto& u : parse.unresolved) {
    follow(u.from);
    follow(u.from_module);
  }
  for (const auto& [old, new_id] : to)
    if (parse.accessors.erase(old)) parse.accessors.insert(new_id);

  for (const Rekey& m : moves)
    if (m.old != m.new_id && to.contains(m.old)) rekey_nav(parse.nav, m.old, m.new_id, m.new_qname);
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
