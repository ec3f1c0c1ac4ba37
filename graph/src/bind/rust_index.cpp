// The crate and module index: crate roots, the module tree in qname space,
// crate items by name and methods declared away from their type.
#include <algorithm>

#include "graph/src/bind/rust_paths.h"
#include "graph/src/bind/rust_util.h"

namespace tarv_graph::rust_paths {

using namespace detail;

std::vector<NodeId> sorted_ids(std::vector<std::pair<std::string, NodeId>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NodeId> out;
  out.reserve(pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].second == pairs[i - 1].second) continue;
    out.push_back(pairs[i].second);
  }
  return out;
}

RustIndex RustIndex::build(const RepoGraph& graph, std::span<const RustCrate> crates) {
  RustIndex ix;
  ix.node_index.reserve(graph.nodes.size());
  for (size_t i = 0; i < graph.nodes.size(); ++i) ix.node_index.emplace(graph.nodes[i].id, i);

  std::vector<const RustCrate*> order;
  order.reserve(crates.size());
  for (const auto& c : crates) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const RustCrate* a, const RustCrate* b) {
    if (a->root_qname != b->root_qname) return a->root_qname < b->root_qname;
    return a->name < b->name;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    const RustCrate& c = *order[k];
    if (c.lib) ix.roots.try_emplace(*c.lib, k);
    for (const auto& r : c.bins) ix.roots.try_emplace(r, k);
    ix.packages.push_back(Package{c.name, c.root_qname, c.lib, {}});
    ix.dir_packages_.try_emplace(c.root_qname, k);
    ix.name_packages_[c.name].push_back(k);
  }
  for (size_t k = 0; k < order.size(); ++k) {
    const RustCrate& c = *order[k];
    absl::flat_hash_map<std::string, std::vector<std::string>> dirs;
    auto add = [&](const std::string& r) { dirs[ix.children_prefix(r)].push_back(r); };
    if (c.lib) add(*c.lib);
    for (const auto& r : c.bins) add(r);
    for (auto& [_, list] : dirs) {
      std::sort(list.begin(), list.end());
      list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    ix.packages[k].root_dirs = std::move(dirs);
  }

  // Items of each crate's file modules, by short name.
  std::vector<std::pair<std::string_view, NodeId>> modules;
  modules.reserve(graph.symbols.modules.size());
  for (const auto& [q, id] : graph.symbols.modules) modules.emplace_back(q, id);
  std::sort(modules.begin(), modules.end());
  absl::flat_hash_map<std::string, absl::flat_hash_map<std::string, std::vector<std::pair<std::string, NodeId>>>>
      items;
  for (const auto& [q, id] : modules) {
    CrateRoot root = ix.crate_root(graph, q);
    if (root.kind != CrateRoot::Kind::Root) continue;
    auto ch = graph.nav.children.find(id);
    if (ch == graph.nav.children.end()) continue;
    auto& by_name = items[root.root];
    for (NodeId child : ch->second) {
      auto k = kind(graph, child);
      if (!k || !(*k == nk::CLASS || *k == nk::FUNCTION || *k == nk::INTERFACE || *k == nk::STRUCT || *k == nk::ENUM))
        continue;
      const std::optional<std::string_view> name = short_name(graph, child);
      const std::optional<std::string_view> cq = qname(graph, child);
      if (!name || !cq) continue;
      by_name[std::string(*name)].emplace_back(*cq, child);
    }
  }
  for (auto& [root, by_name] : items) {
    auto& out = ix.crate_items[root];
    for (auto& [name, list] : by_name) out.emplace(name, sorted_ids(std::move(list)));
  }

  // Methods whose impl block lies away from their type: parented by a module.
  for (const auto& [id, k] : graph.nav.node_kinds) {
    if (k != nk::METHOD) continue;
    auto p = parent(graph, id);
    if (!p || !is_module_kind(kind(graph, *p))) continue;
    const std::optional<std::string_view> pq = qname(graph, *p);
    const std::optional<std::string_view> mq = qname(graph, id);
    if (!pq || !mq) continue;
    std::string_view m = *mq;
    if (m.size() < pq->size() + 2 || !m.starts_with(*pq) || m.substr(pq->size(), 2) != "::") continue;
    std::string_view rest = m.substr(pq->size() + 2);
    size_t sep = rest.find("::");
    if (sep == std::string_view::npos) continue;
    std::string_view type = rest.substr(0, sep), method = rest.substr(sep + 2);
    if (method.find("::") != std::string_view::npos) continue;
    ix.elsewhere_methods[{std::string(type), std::string(method)}].push_back(
        ElsewhereMethod{std::string(*mq), id, ix.covering(*pq)});
  }
  for (auto& [_, list] : ix.elsewhere_methods) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.qname < b.qname; });
    list.erase(std::unique(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.id == b.id; }),
               list.end());
  }
  // File modules by children prefix and name.
  for (const auto& [q, id] : graph.symbols.modules) {
    std::string_view base = q;
    if (base == "mod" || base.ends_with("::mod")) {
      base.remove_suffix(base == "mod" ? 3 : 5);
      ix.child_modules_[std::string(parent_of(base))].try_emplace(std::string(last_segment(base)), id);
    }
  }
  for (const auto& [q, id] : graph.symbols.modules)
    ix.child_modules_[std::string(parent_of(q))].insert_or_assign(std::string(last_segment(q)), id);
  static const types::NameMap kNoChildren;
  for (const auto& [id, k] : graph.nav.node_kinds) {
    if (k != nk::MODULE) continue;
    const std::optional<std::string_view> own = qname(graph, id);
    if (!own) continue;
    auto it = ix.child_modules_.find(ix.children_prefix(*own));
    ix.children_of_[id] = it == ix.child_modules_.end() ? &kNoChildren : &it->second;
    for (const auto& [name, _] : *ix.children_of_[id]) ix.suppliers_[types::key(name)].push_back(id);
  }
  for (const auto& [scope, members] : graph.symbols.module_members)
    for (const auto& [name, _] : members) ix.suppliers_[types::key(name)].push_back(scope);

  // Inline modules by container and name; the smallest qname wins, the
  // earliest child on equal qnames.
  for (const auto& [container, children] : graph.nav.children) {
    for (NodeId c : children) {
      if (!has_kind(graph, c, nk::PACKAGE)) continue;
      const std::optional<std::string_view> n = short_name(graph, c);
      const std::optional<std::string_view> cq = qname(graph, c);
      if (!n || !cq) continue;
      ix.suppliers_[std::string(*n)].push_back(container);
      auto [it, fresh] = ix.inline_modules_.try_emplace(std::make_pair(container, std::string(*n)), c);
      if (!fresh && *cq < *qname(graph, it->second)) it->second = c;
    }
  }
  ix.crate_count = crates.size();
  return ix;
}

std::vector<NodeId> RustIndex::crate_types(const RepoGraph& graph, NodeId module, std::string_view name) const {
  std::vector<NodeId> out;
  const std::optional<std::string_view> q = qname(graph, module);
  if (!q) return out;
  CrateRoot root = crate_root(graph, *q);
  if (root.kind != CrateRoot::Kind::Root) return out;
  auto by_root = crate_items.find(root.root);
  if (by_root == crate_items.end()) return out;
  auto it = by_root->second.find(types::key(name));
  if (it == by_root->second.end()) return out;
  for (NodeId id : it->second)
    if (is_type_kind(kind(graph, id))) out.push_back(id);
  return out;
}

std::optional<NodeId> RustIndex::elsewhere(std::string_view type, std::string_view method,
                                           std::optional<size_t> crate) const {
  auto it = elsewhere_methods.find(std::make_pair(std::string(type), std::string(method)));
  if (it == elsewhere_methods.end()) return std::nullopt;
  std::optional<NodeId> found;
  for (const auto& e : it->second) {
    if (e.crate != crate) continue;
    if (found) return std::nullopt;
    found = e.id;
  }
  return found;
}

// ---- the module tree --------------------------------------------------------

bool RustIndex::is_root(std::string_view q) const {
  if (roots.contains(types::key(q))) return true;
  if (covering(q)) return false;
  std::string_view last = last_segment(q);
  return last == "main" || last == "lib";
}

std::string RustIndex::children_prefix(std::string_view q) const {
  if (last_segment(q) == "mod" || is_root(q)) return std::string(parent_of(q));
  return std::string(q);
}

std::optional<size_t> RustIndex::covering(std::string_view q) const {
  if (dir_packages_.empty()) return std::nullopt;
  // A directory covers q when it is a proper "::"-prefix of q: try them
  // longest first, then the repository root.
  for (size_t at = q.rfind("::"); at != std::string_view::npos && at > 0; at = q.rfind("::", at - 1)) {
    auto it = dir_packages_.find(types::key(q.substr(0, at)));
    if (it != dir_packages_.end()) return it->second;
  }
  auto root = dir_packages_.find(types::key(std::string_view()));
  if (root != dir_packages_.end()) return root->second;
  return std::nullopt;
}

CrateRoot RustIndex::crate_root(const RepoGraph& graph, std::string_view q) const {
  if (is_root(q)) return {CrateRoot::Kind::Root, std::string(q)};
  std::string_view d = module_dir(q);
  if (auto k = covering(q)) {
    const Package& p = packages[*k];
    while (true) {
      auto it = p.root_dirs.find(types::key(d));
      if (it != p.root_dirs.end()) {
        const auto& list = it->second;
        if (p.lib && std::find(list.begin(), list.end(), *p.lib) != list.end())
          return {CrateRoot::Kind::Root, *p.lib};
        if (list.size() == 1) return {CrateRoot::Kind::Root, list.front()};
        return {CrateRoot::Kind::Undetermined, {}};
      }
      if (d.size() <= p.dir.size()) return {CrateRoot::Kind::Undetermined, {}};
      d = parent_of(d);
    }
  }
  while (true) {
    for (std::string_view file : {std::string_view("lib"), std::string_view("main")}) {
      std::string cand = join(d, file);
      if (module_named(graph, cand)) return {CrateRoot::Kind::Root, std::move(cand)};
    }
    if (d.empty()) return {CrateRoot::Kind::NoRootFile, {}};
    d = parent_of(d);
  }
}

std::optional<Pos> RustIndex::parent_pos(const RepoGraph& graph, NodeId m) const {
  if (has_kind(graph, m, nk::PACKAGE)) {
    auto p = parent(graph, m);
    if (!p) return std::nullopt;
    auto e = enclosing(graph, *p, true);
    if (!e) return std::nullopt;
    return Pos::module(*e);
  }
  const std::optional<std::string_view> qp = qname(graph, m);
  if (!qp) return std::nullopt;
  std::string_view q = *qp;
  if (is_root(q)) return std::nullopt;
  std::string_view d = module_dir(q);
  CrateRoot r = crate_root(graph, q);
  if (r.kind == CrateRoot::Kind::Root && r.root != q && children_prefix(r.root) == d) {
    auto id = module_named(graph, r.root);
    if (!id) return std::nullopt;
    return Pos::module(*id);
  }
  if (r.kind == CrateRoot::Kind::NoRootFile && d.empty()) return Pos::top();
  std::string with_mod = join(d, "mod");
  for (int i = 0; i < 2; ++i) {
    std::string_view cand = i == 0 ? std::string_view(with_mod) : d;
    if (i == 1 && d.empty()) break;
    if (children_prefix(cand) != d) continue;
    if (auto id = module_named(graph, cand)) return Pos::module(*id);
  }
  return std::nullopt;
}

std::optional<Pos> RustIndex::child_pos(const RepoGraph& graph, const Pos& pos, std::string_view name) const {
  if (std::holds_alternative<Pos::Item>(pos.v) || std::holds_alternative<Pos::TypeName>(pos.v)) return std::nullopt;
  if (std::holds_alternative<Pos::TopLevel>(pos.v)) return child_module(graph, "", name);
  NodeId m = *pos.module_id();
  auto k = kind(graph, m);
  if (!k) return std::nullopt;
  if (*k == nk::MODULE) {
    std::optional<Pos> hit;
    auto table = children_of_.find(m);
    if (table != children_of_.end() && name.find("::") == std::string_view::npos && !name.empty()) {
      auto it = table->second->find(types::key(name));
      if (it != table->second->end()) hit = Pos::module(it->second);
    } else {
      const std::optional<std::string_view> q = qname(graph, m);
      if (!q) return std::nullopt;
      hit = child_module(graph, children_prefix(*q), name);
    }
    // A crate root keeps its children in its own directory, so the child
    // named after the root's own file (benches/bytes.rs naming `bytes`) would
    // be the root itself. No module is its own child: only `name/mod.rs` is
    // left, and without it the name goes on to the later rules (the crate).
    if (hit && hit->module_id() && *hit->module_id() == m) {
      hit.reset();
      if (const std::optional<std::string_view> q = qname(graph, m))
        if (auto id = module_named(graph, join(*q, "mod"))) hit = Pos::module(*id);
    }
    // Another target's root beside this one (benches/bytes.rs beside
    // benches/bytes_mut.rs) is a child only through a `mod` item naming it.
    // Under the name of a package with a library the path means that crate:
    // the compiler refuses a `use` of a name both could take.
    if (hit && hit->module_id() && names_library(name))
      if (const std::optional<std::string_view> q = qname(graph, *hit->module_id()); q && roots.contains(types::key(*q)))
        hit.reset();
    if (hit) return hit;
  }
  auto it = inline_modules_.find(std::make_pair(m, std::string(name)));
  if (it == inline_modules_.end()) return std::nullopt;
  return Pos::module(it->second);
}

bool RustIndex::names_library(std::string_view name) const {
  auto named = name_packages_.find(types::key(name));
  if (named == name_packages_.end()) return false;
  return std::any_of(named->second.begin(), named->second.end(), [&](size_t i) { return packages[i].lib.has_value(); });
}

std::optional<Pos> RustIndex::child_module(const RepoGraph& graph, std::string_view prefix,
                                           std::string_view name) const {
  std::string cand = join(prefix, name);
  if (auto id = module_named(graph, cand)) return Pos::module(*id);
  if (auto id = module_named(graph, join(cand, "mod"))) return Pos::module(*id);
  return std::nullopt;
}

std::optional<NodeId> enclosing(const RepoGraph& graph, NodeId n, bool allow_inline) {
  NodeId x = n;
  for (size_t step = 0; step < kMaxDepth; ++step) {
    auto k = kind(graph, x);
    if (k && (*k == nk::MODULE || (allow_inline && *k == nk::PACKAGE))) return x;
    auto p = parent(graph, x);
    if (!p) return std::nullopt;
    x = *p;
  }
  return std::nullopt;
}

std::optional<size_t> RustIndex::crate_of(const RepoGraph& graph, NodeId fm) const {
  const std::optional<std::string_view> q = qname(graph, fm);
  if (!q) return std::nullopt;
  return covering(*q);
}

}  // namespace tarv_graph::rust_paths
