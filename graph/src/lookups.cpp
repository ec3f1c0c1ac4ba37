#include "graph/src/lookups.h"

#include <algorithm>
#include <functional>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/binding_words.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "graph/src/build_tasks.h"
#include "graph/src/position.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace binding_words = tarv_code_domain::binding_words;

std::string_view qname_parent(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? std::string_view() : qname.substr(0, sep);
}
using tarv_core::NodeKindId;

std::string_view word(BindRule r) {
  static constexpr std::array<std::string_view, kBindRuleCount> kWords{
      "import_binding", "module_symbol",  "package_symbol",       "attribute",   "self_method",
      "receiver_type",  binding_words::kGlobalUniqueRule, "enum_member", binding_words::kGlobalUniqueMethodRule,
      "type_method",    "package_type",  "package_function", "extension_function",
      "qualified_type"};
  return kWords[static_cast<size_t>(r)];
}

std::optional<std::string> EvidenceTally::marker() const {
  uint64_t sum = extra_hook;
  for (size_t i = 0; i < kBindRuleCount; ++i) sum += calls[i];
  if (sum == 0) return std::nullopt;
  return fmt::format(
      "[evidence-graph] calls import_binding={} module_symbol={} package_symbol={} attribute={} self_method={} "
      "receiver_type={} extra_hook={} refs global_unique={} enum_member={}",
      calls[0], calls[1], calls[2], calls[3], calls[4], calls[5], extra_hook, refs[6], refs[7]);
}

void EvidenceTally::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

std::optional<NodeKindId> kind_of(const CodeNav& nav, NodeId id) {
  auto it = nav.node_kinds.find(id);
  if (it == nav.node_kinds.end()) return std::nullopt;
  return it->second;
}

bool is_type_like(NodeKindId k) { return k == nk::CLASS || k == nk::INTERFACE || k == nk::STRUCT || k == nk::ENUM; }

bool is_site_marker(NodeKindId k) {
  switch (k.value) {
    case nk::ENDPOINT.value:
    case nk::GRPC_CLIENT.value:
    case nk::QUEUE_CONSUMER.value:
    case nk::QUEUE_PRODUCER.value:
    case nk::GRAPHQL_RESOLVER.value:
    case nk::GRAPHQL_OPERATION.value:
    case nk::WS_HANDLER.value:
    case nk::WS_CLIENT.value:
    case nk::EVENT_HANDLER.value:
    case nk::EVENT_EMITTER.value:
    case nk::CLI_COMMAND.value:
    case nk::CLI_INVOCATION.value:
    case nk::DATABASE.value:
    case nk::CACHE.value:
    case nk::BLOB_STORE.value:
    case nk::SEARCH_INDEX.value:
    case nk::EMAIL_SERVICE.value:
    case nk::CRON_JOB.value:
    case nk::CONFIG_KEY.value:
    case nk::INFRA_RESOURCE.value:
    case nk::PACKAGE_DEP.value:
    case nk::GRPC_SERVER.value:
    case nk::RPC_PROCEDURE.value:
    case nk::RPC_CALL.value: return true;
    default: return false;
  }
}

namespace {

// Orders texts as their lower-cased forms order, so that the texts
// `ascii::iequals` takes for one sit side by side.
bool folded_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(tarv_core::ascii::lower(x)) < static_cast<unsigned char>(tarv_core::ascii::lower(y));
  });
}

std::optional<NodeId> parent_of(const CodeNav& nav, NodeId id) {
  auto it = nav.parents.find(id);
  if (it == nav.parents.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Parent walks stop after as many steps as the parent table has entries, so a
// cyclic table ends them with no answer.
std::optional<NodeId> enclosing_module(const CodeNav& nav, NodeId node) {
  NodeId cur = node;
  for (size_t steps = 0;; ++steps) {
    if (kind_of(nav, cur) == nk::MODULE) return cur;
    if (steps >= nav.parents.size()) return std::nullopt;
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
  }
}

std::optional<NodeId> enclosing_class_or_struct(const CodeNav& nav, NodeId node) {
  if (nav.node_kinds.empty()) return std::nullopt;
  NodeId cur = node;
  for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
    auto p = parent_of(nav, cur);
    if (!p) return std::nullopt;
    cur = *p;
    auto k = kind_of(nav, cur);
    if (k == nk::CLASS || k == nk::STRUCT || k == nk::ENUM) return cur;
  }
  return std::nullopt;
}

namespace {

// The walk of `enclosing_home_module`, with each parent as `parent` gives it.
template <typename ParentOf>
std::optional<NodeId> home_module_walk(const RepoGraph& graph, NodeId node, const ParentOf& parent) {
  const auto& nav = graph.nav;
  const auto& homes = graph.symbols.home_modules;
  NodeId cur = node;
  for (size_t steps = 0;; ++steps) {
    if (auto h = homes.find(cur); h != homes.end()) return h->second;
    auto k = kind_of(nav, cur);
    if (k == nk::MODULE) return cur;
    if (nav.parents.empty()) return std::nullopt;
    auto p = parent(cur);
    if (!p) return std::nullopt;
    if (steps == nav.parents.size()) return std::nullopt;
    cur = *p;
  }
}

}  // namespace

std::optional<NodeId> enclosing_home_module(const RepoGraph& graph, NodeId node) {
  return home_module_walk(graph, node, [&](NodeId id) { return parent_of(graph.nav, id); });
}

const types::NameMap* own_imports(const RepoGraph& graph, NodeId caller) {
  const auto& bindings = graph.symbols.import_bindings;
  NodeId cur = caller;
  for (size_t steps = 0; steps <= graph.nav.parents.size(); ++steps) {
    const auto k = kind_of(graph.nav, cur);
    if (k != nk::FUNCTION && k != nk::METHOD) return nullptr;
    if (auto it = bindings.find(cur); it != bindings.end()) return &it->second;
    auto p = parent_of(graph.nav, cur);
    if (!p) return nullptr;
    cur = *p;
  }
  return nullptr;
}

const tarv_code_domain::TextMap* function_locals(const RepoGraph& graph, NodeId caller) {
  const auto k = kind_of(graph.nav, caller);
  if (k != nk::FUNCTION && k != nk::METHOD) return nullptr;
  auto it = graph.nav.local_types.find(caller);
  return it == graph.nav.local_types.end() ? nullptr : &it->second;
}

bool shadowed_by_local(const tarv_code_domain::TextMap* locals, std::string_view name) {
  if (!locals) return false;
  auto type = locals->find_text(name);
  if (!type) return false;
  return !(type->size() == name.size() + 2 && type->starts_with(name) && type->ends_with("()"));
}

namespace {

std::string_view last_segment(std::string_view qname) {
  size_t sep = qname.rfind("::");
  return sep == std::string_view::npos ? qname : qname.substr(sep + 2);
}

template <typename Accept>
std::optional<NodeId> unique_member(const RepoGraph& graph, std::string_view name, Accept accept) {
  std::optional<NodeId> found;
  for (const auto& [owner, members] : graph.symbols.module_members) {
    auto it = members.find(types::key(name));
    if (it == members.end() || !accept(it->second)) continue;
    if (!found) found = it->second;
    else if (*found != it->second) return std::nullopt;
  }
  return found;
}

}  // namespace

std::optional<std::string_view> bare_module_view(std::string_view qname, std::string_view name) {
  if (name.empty()) return std::nullopt;
  size_t sep = qname.rfind("::");
  const size_t start = sep == std::string_view::npos ? 0 : sep + 2;
  std::string_view last = qname.substr(start);
  if (last.size() < name.size() + 2 || last.substr(0, name.size()) != name || last[name.size()] != '.')
    return std::nullopt;
  if (last.substr(name.size() + 1).find_first_of(".:") != std::string_view::npos) return std::nullopt;
  // The directory part, "::" and the name: the qname up to the name's end.
  return qname.substr(0, start + name.size());
}

std::optional<NodeId> unique_global_module(const RepoGraph& graph, std::string_view name) {
  std::optional<NodeId> found;
  for (const auto& [qname, id] : graph.symbols.modules) {
    if (last_segment(qname) != name) continue;
    if (!found) found = id;
    else if (*found != id) return std::nullopt;
  }
  return found;
}

std::optional<NodeId> unique_global_type(const RepoGraph& graph, std::string_view name) {
  return unique_member(graph, name, [&](NodeId id) {
    auto k = kind_of(graph.nav, id);
    return k && is_type_like(*k);
  });
}

std::optional<NodeId> unique_global_function(const RepoGraph& graph, std::string_view name) {
  return unique_member(graph, name, [](NodeId) { return true; });
}

namespace {

// Whether the "::"-joined `outer` is `inner` or ends with "::" + `inner`.
bool ends_with_segments(std::string_view outer, std::string_view inner) {
  if (inner.empty() || !outer.ends_with(inner)) return false;
  return outer.size() == inner.size() || outer.substr(0, outer.size() - inner.size()).ends_with("::");
}

bool under_dir(std::string_view qname, std::string_view dir) {
  return dir.empty() || qname == dir || (qname.starts_with(dir) && qname.substr(dir.size()).starts_with("::"));
}

std::string dots_to_colons(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' || s[i] == '/') out += "::";
    else out += s[i];
  }
  return out;
}

// Appends `value` to `list` unless it holds it: a scan while the list is
// short, then a lookup in the set `seen()` gives, filled with the list's
// entries on first use, so that a module of thousands of imports does not
// cost their square.
template <typename Seen>
void push_new(std::vector<std::string>& list, std::string value, Seen&& seen) {
  constexpr size_t kScanned = 32;
  if (list.size() < kScanned) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
    return;
  }
  absl::flat_hash_set<std::string>& set = seen();
  if (set.empty()) set.insert(list.begin(), list.end());
  if (set.insert(value).second) list.push_back(std::move(value));
}

}  // namespace

NearScope NearScope::of(const RepoGraph& graph, std::span<const std::string> dirs,
                        std::span<const tarv_code_domain::ImportStmt> imports) {
  NearScope out;
  for (const auto& d : dirs) out.project_dirs.push_back(dots_to_colons(d));
  for (size_t i = 0; i < out.project_dirs.size(); ++i) out.project_index.try_emplace(out.project_dirs[i], i);
  for (const auto& st : imports) {
    auto m = graph.symbols.modules.find(types::key(st.from_module));
    if (m != graph.symbols.modules.end()) out.add(m->second, st);
  }
  return out;
}

void NearScope::add(NodeId module, const tarv_code_domain::ImportStmt& st) {
  std::string pkg;
  if (const auto* mod = std::get_if<tarv_code_domain::ImportTarget::Module>(&st.target.v)) {
    pkg = dots_to_colons(mod->path);
  } else {
    const auto& sym = std::get<tarv_code_domain::ImportTarget::Symbol>(st.target.v);
    if (sym.level != 0) return;  // relative imports name files, found by path already
    pkg = dots_to_colons(sym.module);
  }
  if (pkg.empty()) return;
  push_new(imported_packages[module], std::move(pkg), [&]() -> auto& { return long_package_lists[module]; });
}

void NearScope::add_named_paths(const RepoGraph& graph, std::span<const tarv_code_domain::ImportStmt> imports) {
  absl::flat_hash_map<NodeId, absl::flat_hash_set<std::string>> long_lists;
  for (const auto& st : imports) {
    auto m = graph.symbols.modules.find(types::key(st.from_module));
    if (m == graph.symbols.modules.end()) continue;
    std::string path;
    if (const auto* mod = std::get_if<tarv_code_domain::ImportTarget::Module>(&st.target.v)) {
      path = dots_to_colons(mod->path);
      if (mod->alias && !mod->alias->empty()) imported_names[m->second].insert_or_assign(*mod->alias, path);
      else if (!mod->path.empty()) imported_names[m->second].insert_or_assign(mod->path, path);
      if (!path.empty() && !(mod->alias && !mod->alias->empty())) on_demand_paths[m->second].insert(path);
    } else {
      const auto& sym = std::get<tarv_code_domain::ImportTarget::Symbol>(st.target.v);
      if (sym.level != 0 || sym.name.empty()) continue;
      path = sym.module.empty() ? sym.name : dots_to_colons(sym.module) + "::" + sym.name;
      imported_names[m->second].insert_or_assign(sym.alias && !sym.alias->empty() ? *sym.alias : sym.name, path);
    }
    if (path.empty()) continue;
    push_new(named_paths[m->second], std::move(path), [&]() -> auto& { return long_lists[m->second]; });
  }
}

namespace {

std::string extension_key(std::string_view type, std::string_view name) {
  std::string key;
  key.reserve(type.size() + 1 + name.size());
  key.append(type).append(1, '\n').append(name);
  return key;
}

}  // namespace

void NearScope::add_extensions(const RepoGraph& graph) {
  for (const auto& node : graph.nodes) {
    auto f = graph.nav.facts.find(node.id);
    if (f == graph.nav.facts.end()) continue;
    auto n = graph.nav.node_names.find(node.id);
    if (n == graph.nav.node_names.end()) continue;
    for (const auto& fact : f->second) {
      const auto* e = std::get_if<tarv_code_domain::NavFact::ExtensionOf>(&fact.v);
      if (!e || e->name.empty()) continue;
      auto& list = extensions[extension_key(e->name, n.text())];
      if (std::find(list.begin(), list.end(), node.id) == list.end()) list.push_back(node.id);
    }
  }
}

const std::vector<NodeId>* NearScope::extensions_of(std::string_view type, std::string_view name) const {
  if (extensions.empty()) return nullptr;
  auto it = extensions.find(extension_key(type, name));
  return it == extensions.end() ? nullptr : &it->second;
}

void NearScope::add_heirs(const RepoGraph& graph, std::span<const tarv_code_domain::UnresolvedRef> refs) {
  namespace ec = tarv_code_domain::edge_category;
  auto heritage = [](tarv_core::EdgeCategoryId c) { return c == ec::INHERITS_FROM || c == ec::IMPLEMENTS; };
  for (const auto& r : refs)
    if (heritage(r.category)) heirs.insert(r.from);
  for (const auto& e : graph.edges)
    if (heritage(e.category)) heirs.insert(e.from);
  // The classes whose companion objects declare members, and the types
  // nested in them, whose plain calls reach those members.
  absl::flat_hash_set<NodeId> companions;
  for (const auto& [id, facts] : graph.nav.facts)
    for (const auto& fact : facts) {
      if (std::holds_alternative<tarv_code_domain::NavFact::InnerClass>(fact.v)) heirs.insert(id);
      if (std::holds_alternative<tarv_code_domain::NavFact::CompanionMember>(fact.v))
        if (auto p = graph.nav.parents.find(id); p != graph.nav.parents.end()) companions.insert(p->second);
    }
  if (companions.empty()) return;
  for (const auto& [id, parent] : graph.nav.parents) {
    auto k = kind_of(graph.nav, id);
    if (!k || !is_type_like(*k)) continue;
    std::optional<NodeId> cur = enclosing_class_or_struct(graph.nav, id);
    for (int depth = 0; cur && depth < 16; ++depth) {
      if (companions.contains(*cur)) {
        heirs.insert(id);
        break;
      }
      cur = enclosing_class_or_struct(graph.nav, *cur);
    }
  }
}

void NearScope::add_csharp_scopes(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  for (const auto& node : graph.nodes) {
    if (kind_of(nav, node.id) != tarv_code_domain::node_kind::MODULE) continue;
    auto file = tarv_graph::position_file(node.cells);
    if (!file || !file->ends_with(".cs")) continue;
    std::vector<std::string> scopes;
    auto add = [&](std::string_view ns) {
      if (!ns.empty() && std::find(scopes.begin(), scopes.end(), ns) == scopes.end()) scopes.emplace_back(ns);
    };
    if (auto kids = nav.children.find(node.id); kids != nav.children.end())
      for (NodeId kid : kids->second) {
        if (kind_of(nav, kid) != tarv_code_domain::node_kind::PACKAGE) continue;
        auto q = nav.node_qnames.find(kid);
        if (q == nav.node_qnames.end()) continue;
        for (std::string_view ns = q.text(); !ns.empty(); ns = qname_parent(ns)) add(ns);
      }
    if (auto used = named_paths.find(node.id); used != named_paths.end())
      for (const std::string& ns : used->second) add(ns);
    if (!scopes.empty()) csharp_scopes.insert_or_assign(node.id, std::move(scopes));
  }
}

void NearScope::add_module_names(const RepoGraph& graph) {
  const auto& nav = graph.nav;
  for (const auto& node : graph.nodes) {
    if (kind_of(nav, node.id) != tarv_code_domain::node_kind::PACKAGE) continue;
    auto file = tarv_graph::position_file(node.cells);
    if (!file || !(file->ends_with(".ex") || file->ends_with(".exs"))) continue;
    auto module = enclosing_module(nav, node.id);
    if (!module) continue;
    auto q = nav.node_qnames.find(node.id);
    auto mq = nav.node_qnames.find(*module);
    if (q == nav.node_qnames.end() || mq == nav.node_qnames.end()) continue;
    std::string_view own = q.text(), in = mq.text();
    if (own.size() <= in.size() + 2 || !own.starts_with(in) || own.substr(in.size(), 2) != "::") continue;
    // A module nested in another is named by both names, dot-joined.
    std::string name;
    std::string_view rest = own.substr(in.size() + 2);
    for (size_t sep; (sep = rest.find("::")) != std::string_view::npos; rest.remove_prefix(sep + 2))
      name.append(rest.substr(0, sep)).append(1, '.');
    name.append(rest);
    auto [it, fresh] = module_names.try_emplace(std::move(name), node.id);
    if (!fresh && it->second != node.id) it->second.reset();
  }
}

std::optional<NodeId> NearScope::module_named(std::string_view name) const {
  if (module_names.empty()) return std::nullopt;
  auto it = module_names.find(types::key(name));
  return it == module_names.end() ? std::nullopt : it->second;
}

std::optional<std::string_view> NearScope::project_of(std::string_view module_qname) const {
  if (!project_index.empty()) {
    // The qname itself, then each prefix before a "::", longest first.
    auto dir = [&](std::string_view d) -> std::optional<std::string_view> {
      auto it = project_index.find(types::key(d));
      if (it == project_index.end()) return std::nullopt;
      return std::string_view(project_dirs[it->second]);
    };
    if (auto d = dir(module_qname)) return d;
    for (size_t at = module_qname.rfind("::"); at != std::string_view::npos;
         at = at == 0 ? std::string_view::npos : module_qname.rfind("::", at - 1))
      if (auto d = dir(module_qname.substr(0, at))) return d;
    return dir({});
  }
  std::optional<std::string_view> best;
  for (const auto& d : project_dirs)
    if (under_dir(module_qname, d) && (!best || d.size() > best->size())) best = d;
  return best;
}

size_t GlobalNames::Index::shard_of(std::string_view name) { return std::hash<std::string_view>{}(name) % kShards; }

const GlobalNames::Unique* GlobalNames::Index::find(std::string_view name) const {
  const Shard& shard = shards[shard_of(name)];
  auto it = shard.names.find(name);
  return it == shard.names.end() ? nullptr : &it->second;
}

void GlobalNames::Index::Shard::add(std::string_view name, NodeId id) {
  auto [it, fresh] = names.try_emplace(name, Unique{id});
  Unique& u = it->second;
  if (fresh || u.id == id) return;
  if (!u.ambiguous) {
    u.ambiguous = true;
    u.namesakes = static_cast<uint32_t>(namesakes.size());
    namesakes.push_back({name, u.id, {}, {}, {}, {}, {}, {}, {}, {}, {}});
  }
  namesakes[u.namesakes].others.push_back(id);
}

void GlobalNames::Index::Shard::fit() {
  names.rehash(0);
  namesakes.shrink_to_fit();
}

void GlobalNames::Index::Shard::mark(std::string_view name, NodeId id) {
  auto [it, fresh] = names.try_emplace(name, Unique{id});
  if (!fresh) it->second.ambiguous = true;
}

std::optional<NodeId> GlobalNames::nearest(const Index& index, std::string_view name, NodeId from,
                                           std::span<const std::string> packages, bool only_packages) const {
  const Unique* found = index.find(name);
  if (!found) return std::nullopt;
  const Unique& u = *found;
  if (!u.ambiguous) return u.id;
  const Namesakes& sakes = index.namesakes(name, u);
  const std::vector<Place>& places = places_of(sakes);
  auto from_home = enclosing_home_module(graph_, from);
  if (!from_home) return std::nullopt;
  auto fq = graph_.nav.node_qnames.find(*from_home);
  if (fq == graph_.nav.node_qnames.end()) return std::nullopt;
  const std::optional<std::string_view> from_q = std::string_view(fq.text());

  using Candidate = Place;
  // The candidates left: every place of the name until a step keeps some,
  // then the ones it kept, read where the index holds them.
  using Kept = absl::InlinedVector<const Candidate*, 16>;
  Kept set;
  bool every = true;

  // Each step keeps the candidates it accepts when there are any; one left
  // is the answer.
  // `among`, when given, holds the indexes of the only places that can be
  // accepted while every place is a candidate.
  auto narrow = [&](auto accept, std::span<const uint32_t> among = {}) -> std::optional<NodeId> {
    Kept kept;
    auto take = [&](const Candidate& c) {
      if (accept(c)) kept.push_back(&c);
    };
    if (every && !among.empty()) {
      for (uint32_t i : among) take(places[i]);
    } else if (every) {
      for (const Candidate& c : places) take(c);
    } else {
      for (const Candidate* c : set) take(*c);
    }
    if (kept.size() == 1) return kept.front()->id;
    if (!kept.empty()) {
      set = std::move(kept);
      every = false;
    }
    return std::nullopt;
  };
  auto in_any = [](const Candidate& c, std::span<const std::string> pkgs) {
    for (const auto& p : pkgs)
      if (ends_with_segments(c.scope, p)) return true;
    return false;
  };
  // With the places indexed: those whose scope ends with the segments of
  // `package`, added to `among`; then a list made distinct, in place order.
  auto ending_with = [&](std::string_view package, std::vector<uint32_t>& among) {
    const auto& tails = sakes.by_scope_tail;
    auto lo = std::lower_bound(tails.begin(), tails.end(), package,
                               [](const auto& t, std::string_view v) { return t.first < v; });
    for (; lo != tails.end() && lo->first == package; ++lo) among.push_back(lo->second);
  };
  auto in_place_order = [](std::vector<uint32_t>& among) {
    std::sort(among.begin(), among.end());
    among.erase(std::unique(among.begin(), among.end()), among.end());
  };
  // A package the reference's own import statement names comes first.
  if (!packages.empty()) {
    auto in_named = [&](const Candidate& c) {
      if (in_any(c, packages)) return true;
      if (c.declared.empty()) return false;
      for (const auto& p : packages)
        if (tarv_core::ascii::iequals(c.declared, p)) return true;
      return false;
    };
    if (every && !sakes.by_dir.empty()) {
      // The places whose scope ends with a named package or whose file
      // declares one, in place order.
      std::vector<uint32_t> among;
      for (const auto& p : packages) {
        ending_with(p, among);
        const auto& by = sakes.by_declared_place;
        auto at = std::lower_bound(by.begin(), by.end(), std::string_view(p),
                                   [&](uint32_t i, std::string_view v) { return folded_less(places[i].declared, v); });
        for (; at != by.end() && tarv_core::ascii::iequals(places[*at].declared, p); ++at) among.push_back(*at);
      }
      in_place_order(among);
      if (!among.empty())
        if (auto hit = narrow(in_named, among)) return hit;
    } else if (auto hit = narrow(in_named)) {
      return hit;
    }
    if (only_packages && every) return std::nullopt;
  }
  // A C# file sees the types of its namespaces and of those its `using`s
  // name, wherever their files lie.
  if (near_) {
    if (auto cs = near_->csharp_scopes.find(*from_home); cs != near_->csharp_scopes.end())
      for (const std::string& ns : cs->second)
        if (auto hit = narrow([&](const Candidate& c) { return c.space == ns; })) return hit;
  }
  const std::string_view from_dir = qname_parent(*from_q);
  auto in_dir = [&](const Candidate& c) { return c.dir == from_dir; };
  if (every && !sakes.by_dir.empty()) {
    const auto lo = std::lower_bound(sakes.by_dir.begin(), sakes.by_dir.end(), from_dir,
                                     [&](uint32_t i, std::string_view d) { return places[i].dir < d; });
    const auto hi = std::upper_bound(lo, sakes.by_dir.end(), from_dir,
                                     [&](std::string_view d, uint32_t i) { return d < places[i].dir; });
    if (lo != hi)
      if (auto hit = narrow(in_dir, std::span<const uint32_t>(&*lo, static_cast<size_t>(hi - lo)))) return hit;
  } else if (auto hit = narrow(in_dir)) {
    return hit;
  }
  if (near_) {
    auto ip = near_->imported_packages.find(*from_home);
    if (ip != near_->imported_packages.end()) {
      auto imported = [&](const Candidate& c) { return in_any(c, ip->second); };
      if (every && !sakes.by_dir.empty()) {
        // The places whose scope ends with an imported package, in place order.
        std::vector<uint32_t> among;
        for (const auto& p : ip->second) ending_with(p, among);
        in_place_order(among);
        if (!among.empty())
          if (auto hit = narrow(imported, among)) return hit;
      } else if (auto hit = narrow(imported)) {
        return hit;
      }
    }
  }
  if (near_) {
    if (auto root = near_->project_of(*from_q)) {
      auto in_root = [&](const Candidate& c) { return c.project == root; };
      if (every && !sakes.by_dir.empty()) {
        const auto& by = sakes.by_project;
        const auto lo = std::lower_bound(by.begin(), by.end(), *root,
                                         [&](uint32_t i, std::string_view d) { return *places[i].project < d; });
        const auto hi = std::upper_bound(lo, by.end(), *root,
                                         [&](std::string_view d, uint32_t i) { return d < *places[i].project; });
        if (lo != hi)
          if (auto hit = narrow(in_root, std::span<const uint32_t>(&*lo, static_cast<size_t>(hi - lo)))) return hit;
      } else if (auto hit = narrow(in_root)) {
        return hit;
      }
    }
  }
  return std::nullopt;
}

const std::vector<GlobalNames::Place>& GlobalNames::places_of(const Namesakes& n) const {
  if (!n.located.done.load(std::memory_order_acquire)) {
    std::lock_guard lock(*locating_);
    if (!n.located.done.load(std::memory_order_relaxed)) {
      locate(n);
      n.located.done.store(true, std::memory_order_release);
    }
  }
  return n.places;
}

std::optional<NodeId> GlobalNames::home_of(NodeId id) const {
  if (held_parents_.empty()) return enclosing_home_module(graph_, id);
  return home_module_walk(graph_, id, [&](NodeId at) -> std::optional<NodeId> {
    if (auto held = held_parents_.find(at); held != held_parents_.end()) return held->second;
    return parent_of(graph_.nav, at);
  });
}

void GlobalNames::hold_parents(std::span<const std::pair<NodeId, NodeId>> held) {
  held_parents_.clear();
  for (const auto& [node, parent] : held) held_parents_.insert_or_assign(node, parent);
}

void GlobalNames::locate(const Namesakes& n) const {
  // The thread's own list, kept across names.
  thread_local std::vector<NodeId> ids;
  ids.assign(1, n.first);
  ids.insert(ids.end(), n.others.begin(), n.others.end());
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  n.places.clear();
  n.places.reserve(ids.size());
  for (NodeId id : ids)
    if (auto p = place_of(id)) n.places.push_back(*p);
  n.by_dir.clear();
  n.by_project.clear();
  n.by_scope_tail.clear();
  n.by_declared_place.clear();
  constexpr size_t kIndexed = 32;
  if (n.places.size() < kIndexed) return;
  const auto& places = n.places;
  n.by_dir.resize(places.size());
  for (uint32_t i = 0; i < n.by_dir.size(); ++i) n.by_dir[i] = i;
  std::stable_sort(n.by_dir.begin(), n.by_dir.end(),
                   [&](uint32_t a, uint32_t b) { return places[a].dir < places[b].dir; });
  for (uint32_t i = 0; i < places.size(); ++i) {
    if (places[i].project) n.by_project.push_back(i);
    if (!places[i].declared.empty()) n.by_declared_place.push_back(i);
    const std::string_view scope = places[i].scope;
    if (scope.empty()) continue;
    n.by_scope_tail.emplace_back(scope, i);
    for (size_t at = scope.find("::"); at != std::string_view::npos; at = scope.find("::", at + 1))
      if (at + 2 < scope.size()) n.by_scope_tail.emplace_back(scope.substr(at + 2), i);
  }
  std::stable_sort(n.by_project.begin(), n.by_project.end(),
                   [&](uint32_t a, uint32_t b) { return *places[a].project < *places[b].project; });
  std::sort(n.by_scope_tail.begin(), n.by_scope_tail.end());
  n.by_scope_tail.erase(std::unique(n.by_scope_tail.begin(), n.by_scope_tail.end()), n.by_scope_tail.end());
  std::stable_sort(n.by_declared_place.begin(), n.by_declared_place.end(),
                   [&](uint32_t a, uint32_t b) { return folded_less(places[a].declared, places[b].declared); });
}

std::optional<GlobalNames::Place> GlobalNames::place_of(NodeId id) const {
  const auto& nav = graph_.nav;
  const auto& qnames = nav.node_qnames;
  auto home = home_of(id);
  if (!home) return std::nullopt;
  auto m = qnames.find(*home);
  auto q = qnames.find(id);
  if (m == qnames.end() || q == qnames.end()) return std::nullopt;
  std::string_view declared;
  const auto k = kind_of(nav, id);
  if (k != nk::PACKAGE && k != nk::MODULE) {
    if (auto kids = nav.children.find(*home); kids != nav.children.end())
      for (NodeId kid : kids->second)
        if (kind_of(nav, kid) == nk::PACKAGE) {
          if (auto pq = qnames.find(kid); pq != qnames.end()) declared = pq.text();
          break;
        }
  }
  std::string_view space = declared;
  if (!declared.empty())
    if (auto p = parent_of(nav, id); p && kind_of(nav, *p) == nk::PACKAGE)
      if (auto pq = qnames.find(*p); pq != qnames.end()) space = pq.text();
  std::optional<std::string_view> project;
  if (near_ && !near_->project_dirs.empty()) project = near_->project_of(m.text());
  return Place{id, m.text(), qname_parent(q.text()), declared, space, qname_parent(m.text()), project};
}

std::optional<NodeId> GlobalNames::type_where(
    std::string_view name, absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept) {
  if (!types_) build_members();
  return unique_where(*types_, name, accept);
}

std::optional<NodeId> GlobalNames::type_declared_in(std::string_view name, std::string_view ns) {
  if (!types_) build_members();
  const Unique* u = types_->find(name);
  if (!u) return std::nullopt;
  if (!u->ambiguous) {
    auto p = place_of(u->id);
    if (p && tarv_core::ascii::iequals(p->space, ns)) return u->id;
    return std::nullopt;
  }
  const Namesakes& n = types_->namesakes(name, *u);
  if (!n.grouped.done.load(std::memory_order_acquire)) {
    const std::vector<Place>& places = places_of(n);
    std::lock_guard lock(*locating_);
    if (!n.grouped.done.load(std::memory_order_relaxed)) {
      n.by_declared.clear();
      n.by_declared.reserve(places.size());
      for (const Place& p : places) n.by_declared.emplace_back(tarv_core::ascii::lower(p.space), p.id);
      std::sort(n.by_declared.begin(), n.by_declared.end());
      n.grouped.done.store(true, std::memory_order_release);
    }
  }
  const std::string key = tarv_core::ascii::lower(ns);
  auto at = std::lower_bound(n.by_declared.begin(), n.by_declared.end(), key,
                             [](const auto& entry, const std::string& k) { return entry.first < k; });
  if (at == n.by_declared.end() || at->first != key) return std::nullopt;
  // Sorted by id within a namespace: one more entry there is another type.
  auto next = std::next(at);
  if (next != n.by_declared.end() && next->first == key && next->second != at->second) return std::nullopt;
  return at->second;
}

std::optional<NodeId> GlobalNames::function_where(
    std::string_view name, absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept) {
  if (!functions_) build_members();
  return unique_where(*functions_, name, accept);
}

std::optional<NodeId> GlobalNames::unique_where(
    const Index& index, std::string_view name,
    absl::FunctionRef<bool(std::string_view module, std::string_view scope)> accept) {
  const Unique* u = index.find(name);
  if (!u) return std::nullopt;
  if (!u->ambiguous) {
    auto p = place_of(u->id);
    if (p && accept(p->module, p->scope)) return u->id;
    return std::nullopt;
  }
  std::optional<NodeId> found;
  for (const Place& p : places_of(index.namesakes(name, *u))) {
    if (!accept(p.module, p.scope)) continue;
    if (found && *found != p.id) return std::nullopt;
    found = p.id;
  }
  return found;
}

std::optional<NodeId> GlobalNames::type_near(std::string_view name, NodeId from, std::span<const std::string> packages) {
  if (!types_) build_members();
  return nearest(*types_, name, from, packages, false);
}

std::optional<NodeId> GlobalNames::function_near(std::string_view name, NodeId from,
                                                 std::span<const std::string> packages, bool only_packages) {
  if (!functions_) build_members();
  return nearest(*functions_, name, from, packages, only_packages);
}

std::optional<NodeId> GlobalNames::answer(const Index& index, std::string_view name) {
  const Unique* u = index.find(name);
  if (!u || u->ambiguous) return std::nullopt;
  return u->id;
}

template <typename Entry, typename Make>
std::vector<std::array<std::vector<Entry>, GlobalNames::Index::kShards>> GlobalNames::sorted_runs(
    const std::vector<const types::NameMap*>& owners, const Make& make) {
  constexpr size_t kRun = 256;
  std::vector<std::array<std::vector<Entry>, Index::kShards>> runs((owners.size() + kRun - 1) / kRun);
  build::tasks::for_chunks(runs.size(), 1, [&](size_t first, size_t last) {
    for (size_t r = first; r < last; ++r) {
      const size_t end = std::min(owners.size(), (r + 1) * kRun);
      for (size_t o = r * kRun; o < end; ++o)
        for (const auto& [name, id] : *owners[o]) runs[r][Index::shard_of(name)].push_back(make(name, id));
    }
  });
  return runs;
}

void GlobalNames::build_members() {
  types_.emplace();
  functions_.emplace();
  // One pass over the member table visits the owners in this order.
  std::vector<const types::NameMap*> owners;
  owners.reserve(graph_.symbols.module_members.size());
  for (const auto& [owner, members] : graph_.symbols.module_members) owners.push_back(&members);
  // Runs of owners sort their names into the shards, in visiting order...
  struct Entry {
    std::string_view name;
    NodeId id;
    bool type_like;
  };
  const auto runs = sorted_runs<Entry>(owners, [&](std::string_view name, NodeId id) {
    auto k = kind_of(graph_.nav, id);
    return Entry{name, id, k && is_type_like(*k)};
  });
  // ...and each shard takes them run by run, so that a name's first id and
  // its namesakes come in the order of that one pass.
  build::tasks::for_chunks(Index::kShards, 1, [&](size_t first, size_t last) {
    for (size_t s = first; s < last; ++s) {
      Index::Shard& functions = functions_->shards[s];
      Index::Shard& types = types_->shards[s];
      // Sized for every entry the shard takes, so that it never grows.
      size_t entries = 0, type_entries = 0;
      for (const auto& run : runs) {
        entries += run[s].size();
        for (const Entry& e : run[s]) type_entries += e.type_like;
      }
      functions.names.reserve(entries);
      types.names.reserve(type_entries);
      for (const auto& run : runs) {
        for (const Entry& e : run[s]) {
          functions.add(e.name, e.id);
          if (e.type_like) types.add(e.name, e.id);
        }
      }
      functions.fit();
      types.fit();
    }
  });
}

void GlobalNames::relocate() {
  if (!types_) return;
  for (Index* index : {&*functions_, &*types_})
    for (Index::Shard& shard : index->shards)
      for (Namesakes& n : shard.namesakes) {
        n.places.clear();
        n.located.done.store(false, std::memory_order_relaxed);
        n.by_declared.clear();
        n.grouped.done.store(false, std::memory_order_relaxed);
      }
}

std::optional<NodeId> GlobalNames::module(std::string_view name) {
  if (!modules_) {
    modules_.emplace();
    for (const auto& [qname, id] : graph_.symbols.modules) {
      const std::string_view name = last_segment(qname);
      modules_->shards[Index::shard_of(name)].add(name, id);
    }
  }
  return answer(*modules_, name);
}

void GlobalNames::index_members() {
  if (!types_) build_members();
}

std::optional<NodeId> GlobalNames::type(std::string_view name) {
  if (!types_) build_members();
  return answer(*types_, name);
}

std::optional<NodeId> GlobalNames::function(std::string_view name) {
  if (!functions_) build_members();
  return answer(*functions_, name);
}

void GlobalNames::build_methods() {
  // Keyed per declaring type: a second type with the method makes it
  // ambiguous even when both map the name to one method id. A name's answer
  // is the one type's method or none, whatever order the types come in.
  methods_.emplace();
  const bool kinds = !graph_.nav.node_kinds.empty();
  std::vector<const types::NameMap*> owners;
  owners.reserve(graph_.symbols.type_members.size());
  for (const auto& [type, methods] : graph_.symbols.type_members)
    if (!kinds || kind_of(graph_.nav, type) != nk::ENUM) owners.push_back(&methods);
  // Runs of types sort their methods into the shards; each shard then takes
  // its own on the pool.
  struct Entry {
    std::string_view name;
    NodeId id;
  };
  const auto runs =
      sorted_runs<Entry>(owners, [](std::string_view name, NodeId id) { return Entry{name, id}; });
  build::tasks::for_chunks(Index::kShards, 1, [&](size_t first, size_t last) {
    for (size_t s = first; s < last; ++s) {
      Index::Shard& shard = methods_->shards[s];
      size_t entries = 0;
      for (const auto& run : runs) entries += run[s].size();
      shard.names.reserve(entries);
      for (const auto& run : runs)
        for (const Entry& e : run[s]) shard.mark(e.name, e.id);
      shard.fit();
    }
  });
}

void GlobalNames::index_methods() {
  if (!methods_) build_methods();
}

std::optional<NodeId> GlobalNames::type_method(std::string_view name) {
  if (!methods_) build_methods();
  return answer(*methods_, name);
}

NearestDefiner nearest_definer(const RepoGraph& graph, const SupertypeMap& supertypes, NodeId cls,
                               std::string_view method) {
  absl::flat_hash_set<NodeId> visited{cls};
  std::vector<NodeId> level;
  if (auto it = supertypes.find(cls); it != supertypes.end()) level = it->second;
  for (int depth = 0; depth < 16; ++depth) {
    if (level.empty()) return {};
    std::vector<NodeId> fresh;
    for (NodeId id : level)
      if (visited.insert(id).second) fresh.push_back(id);
    if (fresh.empty()) return {};
    std::vector<NodeId> hits;
    for (NodeId id : fresh) {
      auto tm = graph.symbols.type_members.find(id);
      if (tm == graph.symbols.type_members.end()) continue;
      auto m = tm->second.find(types::key(method));
      if (m != tm->second.end()) hits.push_back(m->second);
    }
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    if (hits.size() == 1) return {DefinerKind::Found, hits.front()};
    if (hits.size() > 1) return {DefinerKind::Ambiguous, {}};
    std::vector<NodeId> next;
    for (NodeId id : fresh) {
      auto it = supertypes.find(id);
      if (it == supertypes.end()) continue;
      for (NodeId s : it->second)
        if (!visited.contains(s)) next.push_back(s);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    level = std::move(next);
  }
  return {};
}

std::optional<std::string> position_file(const tarv_core::Node& node) { return tarv_graph::position_file(node.cells); }

std::string lowest_qname_ext(const RepoGraph& graph, const std::vector<NodeId>& ids) {
  std::optional<std::string_view> best;
  NodeId best_id;
  for (NodeId id : ids) {
    auto q = graph.nav.node_qnames.find_text(id);
    if (!q) continue;
    if (!best || *q < *best) {
      best = q;
      best_id = id;
    }
  }
  if (!best) return "?";
  for (const auto& n : graph.nodes) {
    if (n.id != best_id) continue;
    auto file = position_file(n);
    if (!file) return "?";
    auto ext = file_ext(*file);
    return ext ? std::string(*ext) : "?";
  }
  return "?";
}

SiteFiles SiteFiles::of(const RepoGraph& graph) {
  SiteFiles out;
  for (const auto& n : graph.nodes) {
    if (out.files_.contains(n.id)) continue;
    if (auto loc = tarv_code_domain::evidence::locate(n.cells)) out.files_.emplace(n.id, std::move(loc->file));
  }
  return out;
}

SiteFiles SiteFiles::of(const RepoGraph& graph, std::span<const tarv_code_domain::UnresolvedRef> refs) {
  SiteFiles out;
  if (refs.empty()) return out;
  absl::flat_hash_set<NodeId> wanted;
  wanted.reserve(refs.size());
  for (const auto& r : refs) {
    wanted.insert(r.from_module);
    wanted.insert(r.from);
  }
  for (const auto& n : graph.nodes) {
    if (!wanted.contains(n.id) || out.files_.contains(n.id)) continue;
    if (auto loc = tarv_code_domain::evidence::locate(n.cells)) out.files_.emplace(n.id, std::move(loc->file));
  }
  return out;
}

const std::string* SiteFiles::file(NodeId id) const {
  auto it = files_.find(id);
  return it == files_.end() ? nullptr : &it->second;
}

Evidence SiteFiles::place(Evidence ev, const tarv_code_domain::UnresolvedRef& ref) const {
  ev.line = ref.line;
  ev.basis = tarv_code_domain::evidence::Basis::site;
  if (const std::string* f = file(ref.from_module)) ev.file = *f;
  else if (const std::string* f2 = file(ref.from)) ev.file = *f2;
  return ev;
}

Evidence graph_evidence(std::string_view emitter, std::string_view rule) {
  Evidence ev{std::string(emitter)};
  ev.rule = std::string(rule);
  return ev;
}

void push_edge(RepoGraph& graph, NodeId from, NodeId to, tarv_core::EdgeCategoryId category, const Evidence& ev) {
  push_edge_with(graph, from, to, category, ev, tarv_core::Confidence::Strong);
}

void push_site_call(RepoGraph& graph, NodeId from, NodeId to, std::string_view rule, uint32_t line) {
  Evidence ev = graph_evidence("graph:calls", rule);
  ev.line = line;
  ev.basis = tarv_code_domain::evidence::Basis::site;
  push_edge(graph, from, to, tarv_code_domain::edge_category::CALLS, ev);
}

void push_edge_with(RepoGraph& graph, NodeId from, NodeId to, tarv_core::EdgeCategoryId category,
                    const Evidence& ev, tarv_core::Confidence confidence) {
  tarv_core::Edge& e = graph.edges.emplace_back(tarv_core::Edge{from, to, category, confidence, {}});
  tarv_code_domain::evidence::attach(e.cells, ev);
}

}  // namespace tarv_graph::calls
