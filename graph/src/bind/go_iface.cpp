#include "graph/src/bind/go_iface.h"

#include <algorithm>
#include <map>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::kind_of;
using tarv_code_domain::CallQualifier;

std::vector<std::string> DirImportGraph::start(std::string_view dir) const {
  auto it = dir_imports.find(types::key(dir));
  if (it == dir_imports.end()) return {};
  return {it->second.begin(), it->second.end()};
}

bool DirImportGraph::reaches(const std::vector<std::string>& starts, std::string_view target) {
  return reaches(starts, target, reach);
}

bool DirImportGraph::reaches(const std::vector<std::string>& starts, std::string_view target, Closures& reach) const {
  for (const auto& s : starts) {
    auto it = reach.find(s);
    if (it == reach.end()) {
      std::set<std::string> visited;
      std::vector<std::string> stack{s};
      while (!stack.empty()) {
        std::string d = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(d).second) continue;
        if (auto di = dir_imports.find(d); di != dir_imports.end())
          for (const auto& next : di->second) stack.push_back(next);
      }
      it = reach.emplace(s, std::move(visited)).first;
    }
    if (it->second.contains(std::string(target))) return true;
  }
  return false;
}

namespace {

bool under_dir(std::string_view qname, std::string_view dir) {
  return dir.empty() || qname == dir || (qname.starts_with(dir) && qname.substr(dir.size()).starts_with("::"));
}

}  // namespace

GoModuleScope::GoModuleScope(std::span<const std::string> module_dirs, const DirImportGraph& dirs,
                             const GoPackages& packages) {
  for (const auto& d : module_dirs) {
    std::string q;
    for (char ch : d) {
      if (ch == '/') q += "::";
      else q += ch;
    }
    dirs_.push_back(std::move(q));
  }
  if (dirs_.empty()) return;
  for (const auto& [dir, _] : packages.dirs) known_.emplace(dir, scan(dir));
  for (const auto& [from, targets] : dirs.dir_imports) {
    auto a = module_of(from);
    if (!a) continue;
    for (const auto& to : targets) {
      auto b = module_of(to);
      if (b && *a != *b) imports_.emplace(std::string(*a), std::string(*b));
    }
  }
}

std::optional<std::string_view> GoModuleScope::module_of(std::string_view package_dir) const {
  if (auto it = known_.find(types::key(package_dir)); it != known_.end()) return it->second;
  return scan(package_dir);
}

std::optional<std::string_view> GoModuleScope::scan(std::string_view package_dir) const {
  std::optional<std::string_view> best;
  for (const auto& d : dirs_)
    if (under_dir(package_dir, d) && (!best || d.size() > best->size())) best = d;
  return best;
}

bool GoModuleScope::admits(std::string_view type_dir, std::string_view iface_dir) const {
  if (dirs_.empty()) return true;
  auto t = module_of(type_dir);
  auto i = module_of(iface_dir);
  if (!t || !i || *t == *i) return true;
  return imports_.contains({std::string(*t), std::string(*i)});
}

namespace {

// What a type owns under one method name.
struct Have {
  std::optional<std::string> dir;
  std::optional<std::string> signature;
  uint8_t origin = 0;  // 0 own, 1 via struct, 2 via interface, 3 built-in error
};

// The package directory of a declaration whose parent is a file.
std::optional<std::string> package_dir_of(const tarv_code_domain::CodeNav& nav, NodeId node) {
  auto p = nav.parents.find(node);
  if (p == nav.parents.end() || kind_of(nav, p->second) != nk::MODULE) return std::nullopt;
  auto q = nav.node_qnames.find(p->second);
  if (q == nav.node_qnames.end()) return std::nullopt;
  size_t at = q->second.rfind("::");
  return at == std::string::npos ? std::string() : q->second.substr(0, at);
}

std::optional<std::string> sig_of(const tarv_code_domain::CodeNav& nav, NodeId method) {
  auto it = nav.method_sigs.find(method);
  if (it == nav.method_sigs.end()) return std::nullopt;
  return it->second;
}

bool is_bare_error(const CallQualifier& q) {
  const auto* b = std::get_if<CallQualifier::Bare>(&q.v);
  return b && b->name == "error";
}

struct ImplicitPair {
  NodeId implementor;
  NodeId interface;
  bool signature_checked = false;
  bool promoted = false;
  bool from_interface = false;
};

constexpr std::string_view kErrorSig = "()(string)";

}  // namespace

std::optional<ImplicitReport> emit_go_implicit_implements(RepoGraph& graph, const GoPackages& packages,
                                                          std::span<const std::string> module_dirs) {
  const auto& nav = graph.nav;
  std::vector<NodeId> interfaces;
  for (const auto& n : graph.nodes)
    if (kind_of(nav, n.id) == nk::INTERFACE) interfaces.push_back(n.id);
  if (interfaces.empty()) return std::nullopt;
  ImplicitReport report;

  DirImportGraph dig;
  for (const auto& [file, aliases] : packages.imports) {
    auto own = packages.dir_of.find(file);
    if (own == packages.dir_of.end()) continue;
    for (const auto& [alias, _] : aliases) {
      auto d = packages.imported_dir(graph, file, alias);
      if (!d) continue;
      std::string dir(*d);
      dig.file_imports[file].insert(dir);
      dig.dir_imports[own->second].insert(dir);
      dig.importers[dir].insert(own->second);
    }
  }

  const GoModuleScope modules(module_dirs, dig, packages);

  absl::flat_hash_map<NodeId, std::vector<NodeId>> embeds;
  absl::flat_hash_set<NodeId> opaque;
  {
    absl::flat_hash_set<std::pair<NodeId, NodeId>> seen;
    for (const auto& e : graph.edges) {
      if (e.category != ec::INHERITS_FROM || kind_of(nav, e.from) != nk::INTERFACE) continue;
      if (kind_of(nav, e.to) == nk::INTERFACE) {
        if (seen.insert({e.from, e.to}).second) embeds[e.from].push_back(e.to);
      } else {
        opaque.insert(e.from);
      }
    }
    report.embedded = seen.size();
  }
  absl::flat_hash_map<NodeId, std::vector<std::pair<std::string, std::string>>> extra_methods;
  for (const auto& r : graph.unresolved_refs) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::INTERFACE) continue;
    if (is_bare_error(r.qualifier)) {
      extra_methods[r.from].emplace_back("Error", std::string(kErrorSig));
    } else {
      opaque.insert(r.from);
    }
  }

  absl::flat_hash_map<NodeId, std::map<std::string, Have>> method_sets;
  {
    std::vector<std::pair<NodeId, const types::NameMap*>> owners;
    for (const auto& [type, members] : graph.symbols.type_members) {
      auto k = kind_of(nav, type);
      if (k == nk::CLASS || k == nk::STRUCT) owners.emplace_back(type, &members);
    }
    auto sets = tasks::map_indexed(owners.size(), 512, [&](size_t i) {
      auto dir = package_dir_of(nav, owners[i].first);
      std::map<std::string, Have> set;
      for (const auto& [name, m] : *owners[i].second) set[name] = Have{dir, sig_of(nav, m), 0};
      return set;
    });
    method_sets.reserve(owners.size());
    for (size_t i = 0; i < owners.size(); ++i) method_sets.emplace(owners[i].first, std::move(sets[i]));
  }
  for (const auto& [s, methods] : packages.promoted.methods) {
    auto& set = method_sets[s];
    for (const auto& [name, m] : methods) {
      if (set.contains(name)) continue;
      auto parent = nav.parents.find(m);
      std::optional<std::string> dir;
      uint8_t origin = 1;
      if (parent != nav.parents.end()) {
        dir = package_dir_of(nav, parent->second);
        if (kind_of(nav, parent->second) == nk::INTERFACE) origin = 2;
      }
      set[name] = Have{dir, sig_of(nav, m), origin};
    }
  }
  for (const auto& r : graph.unresolved_refs) {
    if (r.category != ec::INHERITS_FROM || kind_of(nav, r.from) != nk::STRUCT || !is_bare_error(r.qualifier)) continue;
    auto& set = method_sets[r.from];
    auto it = set.find("Error");
    if (it == set.end()) {
      set.emplace("Error", Have{std::nullopt, std::string(kErrorSig), 3});
    } else if (it->second.origin == 1 || it->second.origin == 2) {
      set.erase(it);
    }
  }
  absl::flat_hash_map<std::string, std::vector<NodeId>> name_index;
  for (const auto& [type, set] : method_sets)
    for (const auto& [name, _] : set) name_index[name].push_back(type);

  // Requirement key: (method name, package directory of an unexported name).
  using Key = std::pair<std::string, std::optional<std::string>>;
  auto key_less = [](const Key& a, const Key& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second < b.second;  // an absent directory sorts first
  };

  // Interfaces are matched in chunks on the pool, each chunk with its own
  // counters, pairs and import closures; the pairs are sorted below, so the
  // chunks' order does not show.
  struct Chunk {
    ImplicitReport report;
    std::vector<ImplicitPair> pairs;
    DirImportGraph::Closures reach;
  };
  auto match = [&](NodeId iface, Chunk& chunk) {
    ImplicitReport& report = chunk.report;
    std::vector<ImplicitPair>& pairs = chunk.pairs;
    std::map<Key, std::optional<std::string>, decltype(key_less)> req(key_less);
    bool open = false;
    absl::flat_hash_set<NodeId> visited;
    std::vector<NodeId> stack{iface};
    while (!stack.empty() && !open) {
      NodeId cur = stack.back();
      stack.pop_back();
      if (!visited.insert(cur).second) continue;
      if (opaque.contains(cur)) {
        open = true;
        break;
      }
      if (auto im = graph.symbols.interface_members.find(cur); im != graph.symbols.interface_members.end()) {
        for (const auto& [name, m] : im->second) {
          Key key{name, std::nullopt};
          if (!is_exported(name)) {
            auto dir = package_dir_of(nav, cur);
            if (!dir) {
              open = true;
              break;
            }
            key.second = std::move(dir);
          }
          if (!req.contains(key)) req.emplace(std::move(key), sig_of(nav, m));
        }
        if (open) break;
      }
      if (auto ex = extra_methods.find(cur); ex != extra_methods.end()) {
        for (const auto& [name, sig] : ex->second) {
          Key key{name, std::nullopt};
          if (!req.contains(key)) req.emplace(std::move(key), sig);
        }
      }
      if (auto em = embeds.find(cur); em != embeds.end())
        for (NodeId e : em->second) stack.push_back(e);
    }
    if (open) {
      ++report.open;
      return;
    }
    if (req.empty()) return;
    ++report.interfaces;

    const std::vector<NodeId>* rarest = nullptr;
    size_t best = SIZE_MAX;
    for (const auto& [key, _] : req) {
      auto it = name_index.find(key.first);
      size_t len = it == name_index.end() ? 0 : it->second.size();
      if (len < best) {
        best = len;
        rarest = it == name_index.end() ? nullptr : &it->second;
      }
    }
    if (!rarest) return;
    auto iside = packages.side(graph, iface);

    for (NodeId t : *rarest) {
      const auto& set = method_sets.at(t);
      bool names_ok = true;
      for (const auto& [key, _] : req) {
        auto h = set.find(key.first);
        if (h == set.end() || (key.second && h->second.dir != key.second)) {
          names_ok = false;
          break;
        }
      }
      if (!names_ok) continue;
      bool mismatch = false;
      bool checked = true;
      for (const auto& [key, sig] : req) {
        const Have& h = set.at(key.first);
        if (!sig || !h.signature) {
          checked = false;
        } else if (*sig != *h.signature) {
          mismatch = true;
          break;
        }
      }
      if (mismatch) {
        ++report.signature;
        continue;
      }
      auto tside = packages.side(graph, t);
      if (iside && tside && !modules.admits(tside->dir, iside->dir)) {
        ++report.other_module;
        continue;
      }
      if (iside && tside && (req.size() == 1 || iside->is_test || tside->is_test)) {
        bool accept = false;
        auto imports_dir = [&](NodeId file, std::string_view dir) {
          auto fi = dig.file_imports.find(file);
          return fi != dig.file_imports.end() && fi->second.contains(std::string(dir));
        };
        if (iside->dir == tside->dir) {
          accept = true;
        } else if (iside->is_test && tside->is_test) {
          ++report.test_side;
        } else if (tside->is_test) {
          accept = imports_dir(tside->module, iside->dir);
          if (!accept) ++report.test_side;
        } else if (iside->is_test) {
          accept = imports_dir(iside->module, tside->dir);
          if (!accept) ++report.test_side;
        } else {
          auto ti = dig.importers.find(types::key(tside->dir));
          auto ii = dig.importers.find(types::key(iside->dir));
          if (ti != dig.importers.end() && ii != dig.importers.end()) {
            for (const auto& d : ti->second)
              if (ii->second.contains(d)) {
                accept = true;
                break;
              }
          }
          if (!accept) accept = dig.reaches(dig.start(tside->dir), iside->dir, chunk.reach);
          if (!accept) accept = dig.reaches(dig.start(iside->dir), tside->dir, chunk.reach);
          if (!accept) ++report.one_method;
        }
        if (!accept) continue;
      }
      ImplicitPair pair{t, iface, checked, false, false};
      for (const auto& [key, _] : req) {
        uint8_t origin = set.at(key.first).origin;
        if (origin != 0) pair.promoted = true;
        if (origin == 2) pair.from_interface = true;
      }
      pairs.push_back(pair);
    }
  };
  constexpr size_t kChunk = 256;
  std::vector<Chunk> chunks((interfaces.size() + kChunk - 1) / kChunk);
  tasks::for_chunks(chunks.size(), 1, [&](size_t first, size_t last) {
    for (size_t c = first; c < last; ++c)
      for (size_t i = c * kChunk; i < std::min(interfaces.size(), (c + 1) * kChunk); ++i) match(interfaces[i], chunks[c]);
  });
  std::vector<ImplicitPair> pairs;
  for (auto& c : chunks) {
    report.interfaces += c.report.interfaces;
    report.open += c.report.open;
    report.signature += c.report.signature;
    report.test_side += c.report.test_side;
    report.one_method += c.report.one_method;
    report.other_module += c.report.other_module;
    pairs.insert(pairs.end(), c.pairs.begin(), c.pairs.end());
  }
  chunks.clear();

  std::sort(pairs.begin(), pairs.end(), [](const ImplicitPair& a, const ImplicitPair& b) {
    if (a.implementor != b.implementor) return a.implementor < b.implementor;
    return a.interface < b.interface;
  });
  absl::flat_hash_set<std::pair<NodeId, NodeId>> existing;
  for (const auto& e : graph.edges)
    if (e.category == ec::IMPLEMENTS) existing.insert({e.from, e.to});
  std::vector<ImplicitPair> kept;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0 && pairs[i].implementor == pairs[i - 1].implementor && pairs[i].interface == pairs[i - 1].interface)
      continue;
    if (existing.contains({pairs[i].implementor, pairs[i].interface})) continue;
    kept.push_back(pairs[i]);
  }

  tarv_core::Cell by_sig = calls::graph_evidence("graph:iface", "method_signature").to_cell();
  tarv_core::Cell by_set = calls::graph_evidence("graph:iface", "method_set").to_cell();
  absl::flat_hash_set<NodeId> types;
  for (const auto& p : kept) {
    types.insert(p.implementor);
    if (p.signature_checked) ++report.signature_checked;
    if (p.promoted) ++report.pairs;
    if (p.from_interface) ++report.from_interface;
    graph.edges.push_back(tarv_core::Edge{p.implementor, p.interface, ec::IMPLEMENTS, tarv_core::Confidence::Medium,
                                          {p.signature_checked ? by_sig : by_set}});
  }
  report.implements = kept.size();
  report.types = types.size();
  return report;
}

}  // namespace tarv_graph::build
