#include "graph/src/bind/go_packages.h"

#include <algorithm>
#include <atomic>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/naming.h"
#include "code-domain/src/node_kind.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/bind/go_text.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::enclosing_class_or_struct;
using calls::enclosing_module;
using calls::graph_evidence;
using calls::kind_of;
using calls::shadowed_by_local;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::ImportTarget;

namespace {

std::string_view before_last(std::string_view s, std::string_view sep) {
  size_t at = s.rfind(sep);
  return at == std::string_view::npos ? std::string_view() : s.substr(0, at);
}

std::string_view after_last(std::string_view s, std::string_view sep) {
  size_t at = s.rfind(sep);
  return at == std::string_view::npos ? s : s.substr(at + sep.size());
}

const types::NameMap* members_of(const RepoGraph& g, NodeId module) {
  auto it = g.symbols.module_members.find(module);
  return it == g.symbols.module_members.end() ? nullptr : &it->second;
}

}  // namespace

std::optional<std::string_view> go_import_alias(const ImportTarget::Module& m) {
  if (m.alias && (*m.alias == "." || *m.alias == "_")) return std::nullopt;
  // The repository's root package has the empty path and always its alias:
  // the import binds that alias to the root directory, whose key is empty.
  if (m.path.empty()) return m.alias && !m.alias->empty() ? std::optional<std::string_view>(*m.alias) : std::nullopt;
  if (!m.alias) return after_last(m.path, "::");
  return std::string_view(*m.alias);
}

bool is_exported(std::string_view name) {
  if (name.empty()) return false;
  size_t len = 0;
  return go_text::is_upper(go_text::first_char(name, 0, &len));
}

std::string_view rule_word(ReceiverSource s) {
  switch (s) {
    case ReceiverSource::Return: return "receiver_return";
    case ReceiverSource::Local: return "receiver_local";
    case ReceiverSource::PackageVar: return "receiver_package_var";
    case ReceiverSource::FieldChain: return "receiver_field_chain";
  }
  return "";
}

// ---- the model -------------------------------------------------------------

namespace {

// The methods left under their file once split-file receivers are re-homed
// are those of named types that have no node: a method's qname is its
// file's, the receiver type's name and its own name. What is entered does
// not depend on the order the methods are met in.
void collect_named_types(const RepoGraph& graph, GoPackages& p) {
  const auto& nav = graph.nav;
  for (const auto& [id, kind] : nav.node_kinds) {
    if (kind != nk::METHOD) continue;
    auto parent = nav.parents.find(id);
    if (parent == nav.parents.end() || kind_of(nav, parent->second) != nk::MODULE) continue;
    if (p.test_files.contains(parent->second)) continue;
    auto dir = p.dir_of.find(parent->second);
    auto q = nav.node_qnames.find(id);
    if (dir == p.dir_of.end() || q == nav.node_qnames.end()) continue;
    const std::string_view owner = before_last(q.text(), "::");
    const std::string_view type = after_last(owner, "::");
    const std::string_view name = after_last(q.text(), "::");
    if (type.empty() || name.empty() || owner.size() == type.size()) continue;
    auto& dirs = p.named_types[types::key(type)];
    auto t = std::find_if(dirs.begin(), dirs.end(), [&](const auto& d) { return d.first == dir->second; });
    if (t == dirs.end()) {
      const std::string key = dir->second + "::" + std::string(type);
      dirs.emplace_back(dir->second, NodeId::from_parts("go-named-type", graph.repo, nk::METHOD, key));
      t = dirs.end() - 1;
    }
    // A name two methods share (files of other build constraints) is none.
    auto [m, fresh] = p.named_methods[t->second].try_emplace(std::string(name), id);
    if (!fresh && m->second != id) m->second = std::nullopt;
  }
}

}  // namespace

GoPackages GoPackages::build(const RepoGraph& graph, const std::vector<ImportStmt>& stmts) {
  GoPackages p;
  const auto& nav = graph.nav;
  // The directories, the import aliases and the files' declarations each
  // read the graph alone and fill tables of their own: they are made side
  // by side, each in the order it would have on one thread.
  auto directories = [&] {
    // Each file's key (its qname less the extension) views the module table.
    std::vector<std::pair<std::string_view, NodeId>> files;
    files.reserve(graph.symbols.modules.size());
    for (const auto& [qname, id] : graph.symbols.modules) {
      auto q = nav.node_qnames.find(id);
      if (q == nav.node_qnames.end() || q.text() != qname) continue;
      std::optional<std::string_view> key;
      if (auto n = nav.node_names.find(id); n != nav.node_names.end()) key = calls::bare_module_view(qname, n.text());
      files.emplace_back(key ? *key : std::string_view(qname), id);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second.value < b.second.value;
    });
    p.dir_of.reserve(files.size());
    for (const auto& [key, id] : files) {
      const std::string_view dir = before_last(key, "::");
      std::string_view stem = after_last(key, "::");
      auto d = p.dirs.find(types::key(dir));
      if (d == p.dirs.end()) d = p.dirs.try_emplace(std::string(dir)).first;
      d->second.push_back(id);
      p.dir_of.insert_or_assign(id, d->first);
      if (stem.size() >= 5 && stem.ends_with("_test")) {
        p.test_files.insert(id);
      } else if (!dir.empty() && after_last(dir, "::") == stem) {
        p.primary_file.insert_or_assign(d->first, id);
      }
    }
  };
  auto aliases = [&] {
    // The statements of one file come one after another: its alias table is
    // looked up once for them, and kept while no other file's is added.
    std::string_view last_from;
    GoImports* last = nullptr;
    for (const auto& st : stmts) {
      const auto* m = std::get_if<ImportTarget::Module>(&st.target.v);
      if (!m) continue;
      const std::optional<std::string_view> alias = go_import_alias(*m);
      if (!alias) {
        // A dot import of a repository package brings its exported names
        // into the file.
        if (m->alias && *m->alias == "." && !m->outside)
          if (auto file = graph.symbols.modules.find(st.from_module); file != graph.symbols.modules.end())
            p.dot_imports[file->second].push_back(m->path);
        continue;
      }
      if (!last || st.from_module != last_from) {
        last = nullptr;
        auto file = graph.symbols.modules.find(st.from_module);
        if (file == graph.symbols.modules.end()) continue;
        last_from = st.from_module;
        last = &p.imports[file->second];
      }
      last->insert_or_assign(std::string(*alias), GoImport{m->path, m->outside});
    }
  };
  // File DEFINES edges, read on the pool; a later edge of a node wins.
  auto declarations = [&] {
    auto defines = scan_in_order<std::pair<NodeId, NodeId>>(
        graph.edges.size(), [&](size_t i, std::vector<std::pair<NodeId, NodeId>>& out) {
          const auto& e = graph.edges[i];
          if (e.category != ec::DEFINES || kind_of(nav, e.from) != nk::MODULE) return;
          out.emplace_back(e.to, e.from);
        });
    p.file_of.reserve(defines.size());
    for (const auto& [to, from] : defines) p.file_of.insert_or_assign(to, from);
  };
  // The named types read the directories alone.
  tasks::run_all(
      [&] {
        directories();
        collect_named_types(graph, p);
      },
      aliases, declarations);
  return p;
}

GoPromoted GoPromoted::build(const RepoGraph& graph, const std::vector<GoEmbedBind>& bound) {
  GoPromoted out;
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  std::map<NodeId, std::vector<NodeId>> embeds;
  for (const auto& b : bound) embeds[b.from].push_back(b.to);
  for (auto& [from, list] : embeds) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  auto embeds_of = [&](NodeId t) -> const std::vector<NodeId>* {
    auto it = embeds.find(t);
    return it == embeds.end() ? nullptr : &it->second;
  };

  // A name's sources at one depth: a method node, or the type declaring a field.
  struct Source {
    bool field = false;
    NodeId id;
  };
  for (const auto& [s, direct] : embeds) {
    const auto ks = kind_of(nav, s);
    const bool iface = ks == nk::INTERFACE;
    if (ks != nk::STRUCT && !iface) continue;
    std::set<std::string> own;
    if (iface) {
      if (auto im = sym.interface_members.find(s); im != sym.interface_members.end())
        for (const auto& [name, _] : im->second) own.emplace(name);
    } else {
      if (auto tm = sym.type_members.find(s); tm != sym.type_members.end())
        for (const auto& [name, _] : tm->second) own.emplace(name);
      if (auto ft = nav.field_types.find(s); ft != nav.field_types.end())
        for (const auto& [name, _] : ft->second) own.emplace(name);
    }
    absl::flat_hash_set<NodeId> visited{s};
    std::vector<NodeId> frontier = direct;
    Names methods, fields;
    // Each pass is one embedding depth.
    for (size_t depth = 1; !frontier.empty() && depth <= kMaxEmbedDepth; ++depth) {
      std::map<std::string, std::vector<Source>> found;
      std::vector<NodeId> next;
      for (NodeId t : frontier) {
        if (!visited.insert(t).second) continue;
        auto kt = kind_of(nav, t);
        // An interface embeds only interfaces' methods.
        if (kt == nk::STRUCT && !iface) {
          if (auto tm = sym.type_members.find(t); tm != sym.type_members.end())
            for (const auto& [name, m] : tm->second) found[std::string(name)].push_back({false, m});
          if (auto ft = nav.field_types.find(t); ft != nav.field_types.end())
            for (const auto& [name, _] : ft->second) found[std::string(name)].push_back({true, t});
          if (const auto* more = embeds_of(t)) next.insert(next.end(), more->begin(), more->end());
        } else if (kt == nk::INTERFACE) {
          // The interfaces it embeds, level by level, as deep as the
          // struct's own embedding may still go.
          absl::flat_hash_set<NodeId> seen{t};
          std::vector<NodeId> level{t}, below;
          for (size_t at = depth; !level.empty(); ++at) {
            below.clear();
            for (NodeId i : level) {
              if (auto im = sym.interface_members.find(i); im != sym.interface_members.end())
                for (const auto& [name, m] : im->second) found[std::string(name)].push_back({false, m});
              if (const auto* more = embeds_of(i); more && at < kMaxEmbedDepth)
                for (NodeId e : *more)
                  if (kind_of(nav, e) == nk::INTERFACE && seen.insert(e).second) below.push_back(e);
            }
            level.swap(below);
          }
        }
      }
      for (auto& [name, sources] : found) {
        if (!own.insert(name).second) continue;
        if (sources.size() != 1) continue;
        (sources[0].field ? fields : methods).emplace(name, sources[0].id);
      }
      frontier = std::move(next);
    }
    if (iface) {
      if (!methods.empty()) out.interface_methods.emplace(s, std::move(methods));
      continue;
    }
    if (!methods.empty()) out.methods.emplace(s, std::move(methods));
    if (!fields.empty()) out.fields.emplace(s, std::move(fields));
  }
  return out;
}

std::optional<NodeId> GoPromoted::method(NodeId type, std::string_view name) const {
  auto it = methods.find(type);
  if (it == methods.end()) {
    it = interface_methods.find(type);
    if (it == interface_methods.end()) return std::nullopt;
  }
  auto m = it->second.find(name);
  if (m == it->second.end()) return std::nullopt;
  return m->second;
}

// ---- lookups ----------------------------------------------------------------

const std::string* GoPackages::dir_entry(NodeId module) const {
  auto it = dir_of.find(module);
  return it == dir_of.end() ? nullptr : &it->second;
}

std::optional<NodeId> GoPackages::file_scope(const RepoGraph& graph, NodeId node) const {
  if (auto f = file_of.find(node); f != file_of.end()) return f->second;
  return enclosing_module(graph.nav, node);
}

const GoImports* GoPackages::aliases_of(NodeId module) const {
  auto it = imports.find(module);
  return it == imports.end() ? nullptr : &it->second;
}

const tarv_code_domain::TextMap* GoPackages::locals_of(const RepoGraph& graph, const ReceiverContext& ctx) {
  if (ctx.known) return ctx.locals;
  auto it = graph.nav.local_types.find(ctx.caller);
  return it == graph.nav.local_types.end() ? nullptr : &it->second;
}

std::optional<std::string_view> GoPackages::imported_dir(const RepoGraph& graph, NodeId module,
                                                         std::string_view alias) const {
  return imported_dir_in(graph, module, aliases_of(module), alias);
}

std::optional<std::string_view> GoPackages::imported_dir_in(const RepoGraph& graph, NodeId module,
                                                            const GoImports* aliases, std::string_view alias) const {
  if (!aliases) return std::nullopt;
  auto entry = aliases->find(types::key(alias));
  if (entry == aliases->end() || entry->second.outside) return std::nullopt;
  const std::string& path = entry->second.path;
  if (auto d = dirs.find(path); d != dirs.end()) return std::string_view(d->first);
  auto bindings = graph.symbols.import_bindings.find(module);
  if (bindings == graph.symbols.import_bindings.end()) return std::nullopt;
  auto bound = bindings->second.find(types::key(alias));
  if (bound == bindings->second.end()) return std::nullopt;
  if (kind_of(graph.nav, bound->second) != nk::MODULE) return std::nullopt;
  if (auto q = graph.nav.node_qnames.find(bound->second); q != graph.nav.node_qnames.end() && q.text() == path)
    return std::nullopt;
  const std::string* d = dir_entry(bound->second);
  if (!d) return std::nullopt;
  return std::string_view(*d);
}

void GoPackages::prepare(const RepoGraph& graph, calls::GlobalNames& names, tasks::Later* indexing) {
  if (prepared_) {
    if (indexing) indexing->join();
    return;
  }
  // Each directory's table reads only the member table: they are made on the
  // pool, beside the name index that answers the unique types.
  std::vector<const std::pair<const std::string, std::vector<NodeId>>*> missing, missing_vars;
  for (const auto& entry : dirs) {
    if (!dir_names_.contains(entry.first)) missing.push_back(&entry);
    if (!dir_vars_.contains(entry.first)) missing_vars.push_back(&entry);
  }
  std::vector<DirNames> tables;
  std::vector<DirVars> var_tables;
  tasks::run_all(
      [&] {
        tables = tasks::map_indexed(missing.size(), 64,
                                    [&](size_t i) { return collect_names(graph, missing[i]->second); });
      },
      [&] {
        var_tables = tasks::map_indexed(missing_vars.size(), 64,
                                        [&](size_t i) { return collect_vars(graph, missing_vars[i]->second); });
      },
      [&] {
        if (indexing) indexing->join();
        names.index_members();
      });
  names_ = &names;
  dir_names_.reserve(dir_names_.size() + missing.size());
  for (size_t i = 0; i < missing.size(); ++i) dir_names_.emplace(missing[i]->first, std::move(tables[i]));
  dir_vars_.reserve(dir_vars_.size() + missing_vars.size());
  for (size_t i = 0; i < missing_vars.size(); ++i) dir_vars_.emplace(missing_vars[i]->first, std::move(var_tables[i]));
  prepared_ = true;
}

GoPackages::CallerScope GoPackages::caller_scope(const RepoGraph& graph, NodeId from, const CallerScope* last) const {
  CallerScope scope;
  scope.module = enclosing_module(graph.nav, from);
  if (scope.module && last && last->module == scope.module) {
    // The callers of one file come one after another: its answers are the
    // last caller's.
    scope.test = last->test;
    scope.dir = last->dir;
    scope.aliases = last->aliases;
    scope.names = last->names;
  } else if (scope.module) {
    scope.test = test_files.contains(*scope.module);
    scope.dir = dir_entry(*scope.module);
    scope.aliases = aliases_of(*scope.module);
    // Before the model is prepared a directory's table may be made, and the
    // others moved, at any lookup: then none is kept.
    if (prepared_ && scope.dir) scope.names = names_in(graph, *scope.dir);
  }
  return scope;
}

namespace {

// Bindings are numbered across every model, so a thread's kept scope is
// never taken for one of another binding.
std::atomic<uint64_t> binding_count{0};

}  // namespace

void GoPackages::begin_binding() { binding_ = binding_count.fetch_add(1, std::memory_order_relaxed) + 1; }

GoPackages::CallerScope GoPackages::full_scope(const RepoGraph& graph, NodeId from) const {
  struct Kept {
    uint64_t binding = 0;
    NodeId from;
    CallerScope scope;
  };
  thread_local Kept kept;
  const bool same_binding = binding_ != 0 && kept.binding == binding_;
  if (same_binding && kept.from == from) return kept.scope;
  CallerScope scope = caller_scope(graph, from, same_binding ? &kept.scope : nullptr);
  chain_scope(graph, from, scope);
  if (binding_ != 0) kept = {binding_, from, scope};
  return scope;
}

void GoPackages::chain_scope(const RepoGraph& graph, NodeId from, CallerScope& scope) const {
  scope.in_function = kind_of(graph.nav, from) != nk::MODULE;
  if (scope.in_function) {
    if (auto it = graph.nav.local_types.find(from); it != graph.nav.local_types.end()) scope.locals = &it->second;
  }
  // `file_scope`, with the file above already found.
  if (auto f = file_of.find(from); f != file_of.end()) {
    scope.chain_module = f->second;
    if (f->second == scope.module) {
      scope.chain_dir = scope.dir;
      scope.chain_test = scope.test;
      scope.chain_aliases = scope.aliases;
    } else {
      scope.chain_dir = dir_entry(f->second);
      scope.chain_test = test_files.contains(f->second);
      scope.chain_aliases = aliases_of(f->second);
    }
  } else {
    scope.chain_module = scope.module;
    scope.chain_dir = scope.dir;
    scope.chain_test = scope.test;
    scope.chain_aliases = scope.aliases;
  }
}

namespace {

// A directory's table from `cache`, made by `collect` from its files on the
// first lookup before the model is prepared; none for an unknown directory.
template <typename Table, typename Collect>
const Table* dir_table(absl::flat_hash_map<std::string, Table>& cache,
                       const absl::flat_hash_map<std::string, std::vector<NodeId>>& dirs, bool prepared,
                       std::string_view dir, Collect&& collect) {
  if (auto it = cache.find(types::key(dir)); it != cache.end()) return &it->second;
  if (prepared) return nullptr;  // every directory has its table
  auto d = dirs.find(types::key(dir));
  if (d == dirs.end()) return nullptr;
  return &cache.emplace(std::string(dir), collect(d->second)).first->second;
}

}  // namespace

const GoPackages::DirNames* GoPackages::names_in(const RepoGraph& graph, std::string_view dir) const {
  return dir_table(dir_names_, dirs, prepared_, dir,
                   [&](const std::vector<NodeId>& files) { return collect_names(graph, files); });
}

const GoPackages::DirVars* GoPackages::vars_in(const RepoGraph& graph, std::string_view dir) const {
  return dir_table(dir_vars_, dirs, prepared_, dir,
                   [&](const std::vector<NodeId>& files) { return collect_vars(graph, files); });
}

GoPackages::DirVars GoPackages::collect_vars(const RepoGraph& graph, const std::vector<NodeId>& files) {
  DirVars vars;
  const auto& locals = graph.nav.local_types;
  for (NodeId file : files) {
    auto t = locals.find(file);
    if (t == locals.end()) continue;
    for (const auto& [name, text] : t->second) vars[name].emplace_back(file, text);
  }
  return vars;
}

GoPackages::DirNames GoPackages::collect_names(const RepoGraph& graph, const std::vector<NodeId>& files) {
  DirNames names;
  // Each file's members are looked up once, then the table sized for them.
  thread_local std::vector<std::pair<NodeId, const types::NameMap*>> tables;
  tables.clear();
  size_t total = 0;
  for (NodeId file : files) {
    if (const auto* members = members_of(graph, file)) {
      tables.emplace_back(file, members);
      total += members->size();
    }
  }
  names.reserve(total);
  for (const auto& [file, members] : tables)
    for (const auto& [name, node] : *members) names[std::string_view(name)].emplace_back(file, node);
  return names;
}

std::optional<NodeId> GoPackages::unique_in(const RepoGraph& graph, std::string_view dir, std::string_view name,
                                            NodeId caller, bool see_tests) const {
  if (name == "_" || name == "init") return std::nullopt;
  return unique_among(graph, names_in(graph, dir), name, caller, see_tests);
}

std::optional<NodeId> GoPackages::unique_among(const RepoGraph& graph, const DirNames* names, std::string_view name,
                                               NodeId caller, bool see_tests) const {
  if (name == "_" || name == "init") return std::nullopt;
  if (!names) return std::nullopt;
  auto entries = names->find(name);
  if (entries == names->end()) return std::nullopt;
  std::optional<NodeId> found;
  for (const auto& [file, node] : entries->second) {
    if (file == caller) continue;
    if (!see_tests && test_files.contains(file)) continue;
    if (kind_of(graph.nav, node) == nk::METHOD) continue;
    if (found && *found != node) return std::nullopt;
    found = node;
  }
  return found;
}

PackageTarget GoPackages::import_target(std::string_view path, NodeId importer) const {
  auto d = dirs.find(types::key(path));
  if (d == dirs.end()) return {};
  if (auto p = primary_file.find(types::key(path)); p != primary_file.end() && p->second != importer)
    return {PackageTarget::Kind::Found, p->second};
  for (NodeId f : d->second)
    if (f != importer && !test_files.contains(f)) return {PackageTarget::Kind::Found, f};
  for (NodeId f : d->second)
    if (f != importer) return {PackageTarget::Kind::Found, f};
  return {PackageTarget::Kind::OnlyImporter, {}};
}

std::optional<PackageSide> GoPackages::side(const RepoGraph& graph, NodeId node) const {
  auto module = file_scope(graph, node);
  if (!module) return std::nullopt;
  return file_side(*module);
}

std::optional<PackageSide> GoPackages::file_side(NodeId module) const {
  const std::string* d = dir_entry(module);
  if (!d) return std::nullopt;
  return PackageSide{*d, module, test_files.contains(module)};
}

std::optional<AliasScope> GoPackages::alias_scope(const RepoGraph& graph, NodeId module) const {
  const std::string* d = dir_entry(module);
  if (!d) return std::nullopt;
  AliasScope scope{*d, {}, test_files.contains(module)};
  if (auto file = imports.find(module); file != imports.end()) {
    for (const auto& [alias, _] : file->second)
      if (auto dir = imported_dir(graph, module, alias)) scope.imported_dirs.emplace(*dir);
  }
  return scope;
}

// ---- the call hook -----------------------------------------------------------

namespace {

// The type a receiver written as a type assertion names: T for x.(T) or
// x.(*T), pkg.T for x.(pkg.T); none for any other receiver, and for an
// unnamed type such as interface{ Close() }.
std::optional<std::string_view> asserted_type(std::string_view receiver) {
  if (!receiver.ends_with(')')) return std::nullopt;
  const size_t open = receiver.rfind(".(");
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  std::string_view type = receiver.substr(open + 2, receiver.size() - open - 3);
  if (type.starts_with('*')) type.remove_prefix(1);
  auto segs = receiver_segments(type);
  if (!segs || segs->size() > 2) return std::nullopt;
  for (const Segment& s : *segs)
    if (s.called) return std::nullopt;
  return type;
}

// The type a receiver written as a composite literal names: T for T{...},
// (T{...}) or (&T{...}), pkg.T for pkg.T{...}, List for List[int]{}; none
// for any other receiver, and for a literal of an unnamed type such as
// []T{} or map[K]V{}.
std::optional<std::string_view> literal_type(std::string_view receiver) {
  auto trim = [](std::string_view t) {
    constexpr std::string_view space = " \t\r\n";
    const size_t b = t.find_first_not_of(space);
    return b == std::string_view::npos ? std::string_view() : t.substr(b, t.find_last_not_of(space) - b + 1);
  };
  receiver = trim(receiver);
  while (receiver.size() >= 2 && receiver.front() == '(' && receiver.back() == ')')
    receiver = trim(receiver.substr(1, receiver.size() - 2));
  if (receiver.starts_with('&')) receiver.remove_prefix(1);
  if (!receiver.ends_with('}')) return std::nullopt;
  std::string_view type = receiver.substr(0, receiver.find('{'));
  if (const size_t args = type.find('['); args != std::string_view::npos) {
    if (!type.ends_with(']')) return std::nullopt;
    type = type.substr(0, args);
  }
  auto segs = receiver_segments(type);
  if (!segs || segs->size() > 2) return std::nullopt;
  for (const Segment& s : *segs)
    if (s.called) return std::nullopt;
  return type;
}

}  // namespace

std::optional<NodeId> GoPackages::asserted_type_node(const RepoGraph& graph, std::string_view type, NodeId module,
                                                     const GoImports* aliases, std::string_view viewer_dir,
                                                     bool viewer_test) const {
  // Written at the site, the name is the file's own: a bare name is a type
  // of its package, pkg.T one of the package the file imports as pkg.
  std::optional<std::string_view> dir;
  std::string_view name = type;
  if (const size_t dot = type.find('.'); dot != std::string_view::npos) {
    dir = imported_dir_in(graph, module, aliases, type.substr(0, dot));
    name = type.substr(dot + 1);
  } else if (const std::string* own = dir_entry(module)) {
    dir = *own;
  }
  if (!dir) return std::nullopt;
  return unique_type_in(graph, *dir, name, viewer_test && *dir == viewer_dir);
}

std::optional<NodeId> GoPackages::dot_imported(const RepoGraph& graph, NodeId module, std::string_view dir,
                                               bool caller_test, std::string_view name) const {
  if (dot_imports.empty() || !is_exported(name)) return std::nullopt;
  auto paths = dot_imports.find(module);
  if (paths == dot_imports.end()) return std::nullopt;
  std::optional<NodeId> found;
  for (const std::string& path : paths->second) {
    auto d = dirs.find(path);
    if (d == dirs.end()) continue;
    auto hit = unique_in(graph, d->first, name, module, caller_test && d->first == dir);
    if (!hit) continue;
    if (found && *found != *hit) return std::nullopt;
    found = hit;
  }
  return found;
}

std::optional<NodeId> GoPackages::own_named_type(const RepoGraph& graph, NodeId method,
                                                 const CallerScope& scope) const {
  const auto& nav = graph.nav;
  if (!scope.module || !scope.dir || kind_of(nav, method) != nk::METHOD) return std::nullopt;
  auto parent = nav.parents.find(method);
  auto q = nav.node_qnames.find(method), fq = nav.node_qnames.find(*scope.module);
  if (parent == nav.parents.end() || parent->second != *scope.module || q == nav.node_qnames.end() ||
      fq == nav.node_qnames.end())
    return std::nullopt;
  const std::string_view owner = before_last(q.text(), "::");
  if (before_last(owner, "::") != fq.text()) return std::nullopt;
  return unique_type_in(graph, *scope.dir, after_last(owner, "::"), scope.test);
}

std::optional<HookAnswer> GoPackages::resolve(const RepoGraph& graph, const CallSite& site) const {
  const auto& nav = graph.nav;
  auto answer = [](NodeId target, std::string_view rule) {
    return std::optional<HookAnswer>(HookAnswer{target, graph_evidence("graph:go_packages", rule)});
  };
  const CallerScope scope = full_scope(graph, site.from);
  if (const auto& caller_module = scope.module) {
    bool caller_test = scope.test;
    const std::string* caller_dir = scope.dir;
    if (const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v)) {
      if (!caller_dir || shadowed_by_local(scope.locals, b->name)) return std::nullopt;
      const DirNames* names = scope.names ? scope.names : names_in(graph, *caller_dir);
      if (auto hit = unique_among(graph, names, b->name, *caller_module, caller_test)) {
        ++sibling_calls;
        return answer(*hit, "package_sibling");
      }
      auto hit = dot_imported(graph, *caller_module, *caller_dir, caller_test, b->name);
      if (!hit) return std::nullopt;
      ++sibling_calls;
      return answer(*hit, "package_import");
    }
    if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
      if (is_exported(a->name)) {
        if (auto dir = imported_dir_in(graph, *caller_module, scope.aliases, a->base)) {
          bool same = caller_dir && *caller_dir == *dir;
          if (auto hit = unique_in(graph, *dir, a->name, *caller_module, caller_test && same)) {
            ++sibling_calls;
            return answer(*hit, "package_import");
          }
        }
      }
    }
  }

  // Receiver chains.
  std::string_view receiver, name;
  if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    receiver = a->base;
    name = a->name;
  } else if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    receiver = c->receiver;
    name = c->name;
  }
  if (std::holds_alternative<CallQualifier::Attribute>(site.qualifier.v) ||
      std::holds_alternative<CallQualifier::ComplexReceiver>(site.qualifier.v)) {
    auto segs = receiver_segments(receiver);
    const auto& chain_module = scope.chain_module;
    const std::string* viewer_dir = scope.chain_dir;
    if (segs && !name.empty() && chain_module && viewer_dir) {
      // The caller's tables were looked up with its scope, once for its sites.
      ReceiverContext ctx{scope.in_function, site.from,    *viewer_dir,         *chain_module, scope.chain_test,
                          true,              scope.locals, scope.chain_aliases, viewer_dir};
      ChainNotes notes;
      auto typed = chain_type(graph, ctx, *segs, 0, notes);
      std::optional<std::pair<NodeId, bool>> method;
      if (typed) method = method_on(graph, typed->first, name);
      if (typed && method) {
        ++receivers[static_cast<size_t>(typed->second)];
        if (method->second) ++calls;
        if (notes.field_hop) ++field_hops;
        return answer(method->first, rule_word(typed->second));
      }
      if (notes.typed) ++typed_unbound;
    } else if (!name.empty() && chain_module && viewer_dir) {
      // A type written at the call: an assertion `x.(T)` or a literal `T{}`.
      std::optional<std::string_view> written = asserted_type(receiver);
      const char* rule = "receiver_assertion";
      if (!written) {
        written = literal_type(receiver);
        rule = "receiver_literal";
      }
      if (written)
        if (auto type = asserted_type_node(graph, *written, *chain_module, scope.chain_aliases, *viewer_dir,
                                           scope.chain_test))
          if (auto method = method_on(graph, *type, name)) {
            if (method->second) ++calls;
            return answer(method->first, rule);
          }
    }
  }

  if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v)) {
    auto owner = enclosing_class_or_struct(nav, site.from);
    if (!owner) {
      // A method of a named type that is no struct (type Chain []Handler)
      // stays under its file, its qname naming the type: the receiver's
      // methods are that type's.
      auto type = own_named_type(graph, site.from, scope);
      auto m = type ? method_on(graph, *type, s->name) : std::nullopt;
      if (!m) return std::nullopt;
      ++receivers[static_cast<size_t>(ReceiverSource::FieldChain)];
      return answer(m->first, rule_word(ReceiverSource::FieldChain));
    }
    if (kind_of(nav, *owner) != nk::STRUCT) return std::nullopt;
    auto m = promoted.method(*owner, s->name);
    if (!m) return std::nullopt;
    ++calls;
    return answer(*m, "promoted_self");
  }
  return std::nullopt;
}

}  // namespace tarv_graph::build
