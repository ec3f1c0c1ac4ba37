#include "graph/src/bind/go_build.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build.h"
#include "graph/src/build_tasks.h"
#include "graph/src/calls.h"
#include "graph/src/implements.h"
#include "graph/src/imports.h"
#include "graph/src/lookups.h"
#include "graph/src/receiver.h"
#include "graph/src/refs.h"

namespace tarv_graph::build {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using calls::graph_evidence;
using calls::kind_of;
using calls::push_edge_with;
using tarv_code_domain::CallQualifier;

namespace {

constexpr std::string_view kGoPackagesEmitter = "graph:go_packages";

std::string_view dir_part(std::string_view qname) {
  size_t at = qname.rfind("::");
  return at == std::string_view::npos ? std::string_view() : qname.substr(0, at);
}

// Methods a struct has through embedding, for method-level implements; only
// methods declared on a struct count.
class PromotedHook final : public InheritedMethodHook {
 public:
  PromotedHook(const RepoGraph& g, const GoPromoted& p) : g_(g), p_(p) {}
  std::optional<NodeId> method(NodeId type, std::string_view name) const override {
    auto m = p_.method(type, name);
    if (!m) return std::nullopt;
    auto parent = g_.nav.parents.find(*m);
    if (parent == g_.nav.parents.end() || kind_of(g_.nav, parent->second) != nk::STRUCT) return std::nullopt;
    return m;
  }

 private:
  const RepoGraph& g_;
  const GoPromoted& p_;
};

void set_parent(tarv_code_domain::CodeNav& nav, NodeId child, NodeId parent) { nav.parents.insert_or_assign(child, parent); }

// A method whose receiver type has no node in its own file (a named int,
// slice, map or function type) stays under the file, but a Go name written
// bare or after a package alias never calls a method: a conversion Kind(n)
// or the file's function Make is not the method Kind.Kind or CanonType.Make.
// The files' member maps leave such methods out, and where one hid a
// declaration of its name, that declaration takes its place again (the last
// of the name, as the maps are filled).
void drop_file_methods(RepoGraph& graph) {
  const auto& nav = graph.nav;
  std::vector<std::pair<NodeId, types::NameMap*>> files;
  files.reserve(graph.symbols.module_members.size());
  for (auto& [file, members] : graph.symbols.module_members) files.emplace_back(file, &members);
  tasks::for_chunks(files.size(), 256, [&](size_t begin, size_t end) {
    std::vector<std::string> gone;
    for (size_t i = begin; i < end; ++i) {
      types::NameMap& members = *files[i].second;
      gone.clear();
      for (const auto& [name, id] : members)
        if (kind_of(nav, id) == nk::METHOD) gone.emplace_back(name);
      if (gone.empty()) continue;
      for (const auto& name : gone) members.erase(name);
      auto kids = nav.children.find(files[i].first);
      if (kids == nav.children.end()) continue;
      for (NodeId kid : kids->second) {
        const auto k = kind_of(nav, kid);
        if (k == nk::METHOD || (k && calls::is_site_marker(*k))) continue;
        auto name = nav.node_names.find(kid);
        if (name == nav.node_names.end()) continue;
        if (std::find(gone.begin(), gone.end(), name.text()) != gone.end())
          members.insert_or_assign(std::string(name.text()), kid);
      }
    }
  });
}

// Runs `bind` beside `beside`. The binding runs on this thread and spreads
// over the pool from here, while `beside` is started on its own: a thread
// done with `beside` takes up binding, where one left waiting for a sibling
// task could not. Receiver-typed calls are counted per thread, and the
// binding counts its own on this one, the thread that builds the group.
void bind_beside(const std::function<void()>& bind, const std::function<void()>& beside) {
  if (!tasks::parallel()) {
    bind();
    beside();
    return;
  }
  tasks::Later later;
  later.start(beside);
  bind();
  later.join();
}

// The call sites of a build in compact form, split around the re-homed
// methods: the few inside one move out; the others keep their order.
struct SplitSites {
  tarv_code_domain::SiteList outside, inside;
};

// Reads only the parents, which nothing after the re-homing changes before
// the calls are bound: it may run beside the steps that make the call tables.
SplitSites split_sites(const RepoGraph& graph, tarv_code_domain::SiteList sites, const SplitReceivers& split) {
  SplitSites out;
  if (split.rehomed.empty()) {
    out.outside = std::move(sites);
    return out;
  }
  absl::flat_hash_set<NodeId> bound;
  for (const auto& r : split.rehomed) bound.insert(r.method);
  using tarv_code_domain::SiteList;
  constexpr uint8_t kBare = SiteList::kind_of<CallQualifier::Bare>();
  constexpr uint8_t kAttribute = SiteList::kind_of<CallQualifier::Attribute>();
  // Which sites move is read on the pool.
  std::vector<uint8_t> moves(sites.size(), 0);
  // A function's sites sit next to one another: its answer is kept for the
  // sites that follow it.
  tasks::for_chunks(sites.size(), 8192, [&](size_t begin, size_t end) {
    std::optional<std::pair<NodeId, bool>> last;
    auto it = sites.iterator_at(begin);
    for (size_t i = begin; i < end; ++i, ++it) {
      const SiteList::View s = *it;
      if (s.kind != kBare && s.kind != kAttribute) continue;
      if (!last || last->first != s.from) last.emplace(s.from, under_bound_method(graph.nav, bound, s.from));
      moves[i] = last->second;
    }
  });
  out.outside = calls::compact_sites(std::move(sites), moves, &out.inside);
  return out;
}

// Binds the calls in two groups around the re-homed methods, so that a call
// written inside one resolves against its own file's imports and package.
// Moving the re-homed methods changes only their parents: the package members
// and their homes stay, so both groups share one unique-name index, and the
// nodes stay, so both share one node index. The package model's tables and
// those indexes only read the graph: they are built side by side.
//
// The package model must be prepared over `names`, and `gate` indexed over
// the graph's nodes when binding runs on the pool.
//
// `beside` runs next to the first group: it may read anything but the edges,
// which that group appends to, and must change nothing the binding reads.
void resolve_go_calls(RepoGraph& graph, SplitSites sites, const SplitReceivers& split, GoPackages& packages,
                      calls::EvidenceTally& tally, calls::GlobalNames& names, const calls::BareFieldGate& gate,
                      const std::function<void()>& beside) {
  packages.begin_binding();
  bind_beside(
      [&] { calls::resolve_calls_with(graph, std::move(sites.outside), packages, tally, names, &gate); }, beside);
  if (split.rehomed.empty()) return;
  // The callers' scopes move with the parents; a name first asked for
  // meanwhile is placed as with the methods under their types.
  std::vector<std::pair<NodeId, NodeId>> under_types;
  under_types.reserve(split.rehomed.size());
  for (const auto& r : split.rehomed) under_types.emplace_back(r.method, r.strukt);
  names.hold_parents(under_types);
  for (const auto& r : split.rehomed) set_parent(graph.nav, r.method, r.file);
  packages.begin_binding();
  calls::resolve_calls_with(graph, std::move(sites.inside), packages, tally, names, &gate);
  for (const auto& r : split.rehomed) set_parent(graph.nav, r.method, r.strukt);
  names.hold_parents({});
}

}  // namespace

SplitReceivers rehome_split_receivers(RepoGraph& graph) {
  SplitReceivers out;
  auto& nav = graph.nav;
  // Types and candidate methods directly under a file, in node order. The
  // views point into the name and qname tables, which nothing below
  // changes: the scan allocates nothing per node.
  struct Seen {
    bool is_type = false;
    std::string_view dir, name;  // for a method, `name` is its receiver
    NodeId id, file;
  };
  auto seen = scan_in_order<Seen>(graph.nodes.size(), [&](size_t i, std::vector<Seen>& found) {
    prefetch_ahead(graph.nodes, i, nav.node_kinds, nav.parents);
    NodeId id = graph.nodes[i].id;
    auto k = kind_of(nav, id);
    if (k != nk::INTERFACE && k != nk::STRUCT && k != nk::METHOD) return;
    auto parent = nav.parents.find(id);
    if (parent == nav.parents.end() || kind_of(nav, parent->second) != nk::MODULE) return;
    auto fq = nav.node_qnames.find(parent->second);
    std::string_view file_qname = fq == nav.node_qnames.end() ? std::string_view() : std::string_view(fq.text());
    std::string_view dir = dir_part(file_qname);
    if (k == nk::INTERFACE || k == nk::STRUCT) {
      auto name = nav.node_names.find(id);
      if (name == nav.node_names.end()) return;
      found.push_back({true, dir, name.text(), id, parent->second});
      return;
    }
    auto q = nav.node_qnames.find(id);
    if (q == nav.node_qnames.end() || fq == nav.node_qnames.end()) return;
    std::string_view mq = q.text();
    // The method's qname must continue its file's qname with "::".
    if (!mq.starts_with(file_qname) || mq.substr(file_qname.size(), 2) != "::") return;
    std::string_view rest = mq.substr(file_qname.size() + 2);
    size_t sep = rest.find("::");
    if (sep == std::string_view::npos) return;
    std::string_view recv = rest.substr(0, sep), name = rest.substr(sep + 2);
    if (recv.empty() || name.empty() || name.find("::") != std::string_view::npos) return;
    found.push_back({false, dir, recv, id, parent->second});
  });
  // A receiver binds only to the one type of its name in its package: each
  // name keeps its first type and whether another one bears it too.
  struct Named {
    NodeId first;
    bool several = false;
  };
  size_t type_count = 0;
  for (const auto& s : seen) type_count += s.is_type;
  absl::flat_hash_map<std::pair<std::string_view, std::string_view>, Named> package_types;
  package_types.reserve(type_count);
  for (const auto& s : seen) {
    if (!s.is_type) continue;
    auto [it, fresh] = package_types.try_emplace({s.dir, s.name}, Named{s.id});
    if (!fresh && it->second.first != s.id) it->second.several = true;
  }
  // The type each method's receiver names is looked up on the pool; the
  // answers are taken in order.
  enum class Match : uint8_t { none, unmatched, ambiguous, bound };
  struct Answer {
    Match match = Match::none;
    NodeId strukt;
  };
  const auto answers = tasks::map_indexed(seen.size(), 4096, [&](size_t i) -> Answer {
    const Seen& c = seen[i];
    if (c.is_type) return {};
    auto it = package_types.find(std::make_pair(c.dir, c.name));
    if (it == package_types.end()) return {Match::unmatched, {}};
    if (it->second.several) return {Match::ambiguous, {}};
    if (kind_of(nav, it->second.first) != nk::STRUCT) return {Match::unmatched, {}};
    return {Match::bound, it->second.first};
  });
  for (size_t i = 0; i < seen.size(); ++i) {
    switch (answers[i].match) {
      case Match::none: break;
      case Match::unmatched: ++out.unmatched; break;
      case Match::ambiguous: ++out.ambiguous; break;
      case Match::bound: out.rehomed.push_back({seen[i].id, seen[i].file, answers[i].strukt}); break;
    }
  }
  for (const auto& r : out.rehomed) {
    set_parent(nav, r.method, r.strukt);
    if (auto ch = nav.children.find(r.file); ch != nav.children.end()) std::erase(ch->second, r.method);
    nav.children[r.strukt].push_back(r.method);
    push_edge_with(graph, r.strukt, r.method, ec::DEFINES, graph_evidence(kGoPackagesEmitter, "split_receiver"),
                   tarv_core::Confidence::Strong);
  }
  return out;
}

std::vector<UnresolvedRef> bind_package_type_handlers(RepoGraph& graph, const GoPackages& packages,
                                                      std::vector<UnresolvedRef> refs, HandlerStats& stats) {
  std::vector<UnresolvedRef> rest;
  rest.reserve(refs.size());
  std::optional<calls::SiteFiles> sites;  // for the handlers, once one binds
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  for (auto& ref : refs) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&ref.qualifier.v);
    if (!a || ref.category != ec::HANDLED_BY) {
      rest.push_back(std::move(ref));
      continue;
    }
    NodeId m = ref.from_module;
    bool is_alias = false;
    if (auto im = packages.imports.find(m); im != packages.imports.end() && im->second.contains(a->base)) is_alias = true;
    if (auto ib = sym.import_bindings.find(m); ib != sym.import_bindings.end() && ib->second.contains(a->base))
      is_alias = true;
    if (is_alias) {
      rest.push_back(std::move(ref));
      continue;
    }
    std::optional<NodeId> type;
    bool other_file = false;
    if (auto mm = sym.module_members.find(m); mm != sym.module_members.end()) {
      if (auto it = mm->second.find(a->base); it != mm->second.end() && kind_of(nav, it->second) == nk::STRUCT) {
        type = it->second;
        auto tm = sym.type_members.find(*type);
        if (tm != sym.type_members.end() && tm->second.contains(a->name)) {
          rest.push_back(std::move(ref));
          continue;
        }
      }
    }
    if (!type) {
      auto dir = packages.dir_of.find(m);
      if (dir == packages.dir_of.end()) {
        rest.push_back(std::move(ref));
        continue;
      }
      type = packages.unique_type_in(graph, dir->second, a->base, packages.test_files.contains(m));
      if (!type || kind_of(nav, *type) != nk::STRUCT) {
        rest.push_back(std::move(ref));
        continue;
      }
      other_file = true;
    }
    auto method = packages.method_on(graph, *type, a->name);
    bool ok = false;
    if (method) {
      auto parent = nav.parents.find(method->first);
      ok = parent != nav.parents.end() && kind_of(nav, parent->second) == nk::STRUCT;
    }
    if (!ok) {
      ++stats.unbound;
      rest.push_back(std::move(ref));
      continue;
    }
    if (!sites) sites = calls::SiteFiles::of(graph, refs);
    auto ev = sites->place(graph_evidence(kGoPackagesEmitter, "package_type_method"), ref);
    push_edge_with(graph, ref.from, method->first, ec::HANDLED_BY, ev, tarv_core::Confidence::Strong);
    ++stats.bound;
    if (other_file) ++stats.other_file;
    if (method->second) ++stats.promoted;
  }
  return rest;
}

std::vector<UnresolvedRef> bind_package_import_handlers(RepoGraph& graph, const GoPackages& packages,
                                                        std::vector<UnresolvedRef> refs) {
  std::vector<UnresolvedRef> rest;
  rest.reserve(refs.size());
  std::optional<calls::SiteFiles> sites;  // for the handlers, once one binds
  const auto& sym = graph.symbols;
  for (auto& ref : refs) {
    const auto* a = std::get_if<CallQualifier::Attribute>(&ref.qualifier.v);
    if (!a || ref.category != ec::HANDLED_BY || !is_exported(a->name)) {
      rest.push_back(std::move(ref));
      continue;
    }
    const NodeId m = ref.from_module;
    // What the file the import is bound to declares is the reference
    // binder's, as before.
    const auto ib = sym.import_bindings.find(m);
    const types::NameMap* bindings = ib == sym.import_bindings.end() ? nullptr : &ib->second;
    if (calls::resolve_attribute_target(graph, bindings, a->base, a->name, nullptr)) {
      rest.push_back(std::move(ref));
      continue;
    }
    const auto dir = packages.imported_dir(graph, m, a->base);
    std::optional<NodeId> target;
    if (dir) {
      const auto own = packages.dir_of.find(m);
      const bool same = own != packages.dir_of.end() && own->second == *dir;
      target = packages.unique_in(graph, *dir, a->name, m, same && packages.test_files.contains(m));
    }
    if (!target) {
      rest.push_back(std::move(ref));
      continue;
    }
    if (!sites) sites = calls::SiteFiles::of(graph, refs);
    auto ev = sites->place(graph_evidence(kGoPackagesEmitter, "package_import"), ref);
    push_edge_with(graph, ref.from, *target, ec::HANDLED_BY, ev, tarv_core::Confidence::Strong);
  }
  return rest;
}

namespace {

void count_typed_tables(const tarv_code_domain::CodeNav& nav, GoBuildReport& report) {
  report.return_types = nav.return_types.size();
  for (const auto& [scope, names] : nav.local_types) {
    if (kind_of(nav, scope) == nk::MODULE) {
      report.package_vars += names.size();
    } else {
      ++report.local_scopes;
      report.locals += names.size();
    }
  }
}

// Frees a table of one text table per owner: the owners' tables on the
// pool, then the outer one.
void release_per_owner(absl::flat_hash_map<NodeId, tarv_code_domain::TextMap>& table) {
  std::vector<tarv_code_domain::TextMap*> owned;
  owned.reserve(table.size());
  for (auto& [_, texts] : table) owned.push_back(&texts);
  tasks::for_chunks(owned.size(), 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) tarv_code_domain::TextMap().swap(*owned[i]);
  });
  std::remove_reference_t<decltype(table)>().swap(table);
}

// Frees the field, local and return types, side by side: only receiver
// typing reads them.
void release_typed_tables(tarv_code_domain::CodeNav& nav) {
  tasks::run_all([&] { release_per_owner(nav.field_types); }, [&] { release_per_owner(nav.local_types); },
                 [&] { decltype(nav.return_types)().swap(nav.return_types); });
}

}  // namespace

std::pair<RepoGraph, GoBuildReport> build_go_passes(RepoId repo, std::vector<FileParse> parses,
                                                    std::span<const std::string> module_dirs,
                                                    const GoKeptStore* kept, const GoTypedRelease* release_typed) {
  GoBuildReport report;
  auto t0 = std::chrono::steady_clock::now();
  auto step = [&](std::string_view name) {
    const auto now = std::chrono::steady_clock::now();
    report.step_ms.emplace_back(name, std::chrono::duration<double, std::milli>(now - t0).count());
    t0 = now;
  };
  Merged merged = merge_parses(repo, std::move(parses), SitesForm::Compact);
  RepoGraph& graph = merged.graph;
  step("merge");

  // Embedded-type references move out; the others close up in place, in
  // order. Which move reads only the kinds, which the re-homing leaves as
  // they are: the two run side by side.
  std::vector<UnresolvedRef> embed_refs;
  std::vector<UnresolvedRef> other_refs = std::move(merged.refs);
  tasks::run_all([&] { report.receivers_split = rehome_split_receivers(graph); }, [&] {
    size_t kept = 0;
    for (size_t i = 0; i < other_refs.size(); ++i) {
      auto& r = other_refs[i];
      auto k = kind_of(graph.nav, r.from);
      if (r.category == ec::INHERITS_FROM && (k == nk::INTERFACE || k == nk::STRUCT)) {
        embed_refs.push_back(std::move(r));
      } else {
        if (kept != i) other_refs[kept] = std::move(r);
        ++kept;
      }
    }
    other_refs.resize(kept);
  });
  // The embeds read only the navigation tables and the import statements,
  // and the split of the call sites only the parents; the symbol table's
  // halves read the navigation tables, the package model reads those and
  // the module map, and the unique-name index those and the member maps:
  // each fills tables of its own, so the embeds and the split each run
  // beside the symbol table, and the model and the index each follow its
  // own half.
  // The index is the longest of these and read only by the call tables on.
  // Of the member maps it reads only the module member table, and starts as
  // soon as that is whole: it goes on beside the type and interface maps and
  // the steps up to the call tables, none of which changes what it reads
  // (the imports add edges and import bindings), and is joined there beside
  // the directories' tables.
  //
  // One unique-name index serves the calls and the references: nothing
  // between them changes the member table, and the route mounts only rename
  // and add ROUTE nodes, which are never type-like; where the namesakes of a
  // name live is read again after them.
  GoEmbedBinds embeds;
  std::optional<GoPackages> built_packages;
  calls::GlobalNames names(graph);
  SplitSites sites;
  tasks::Later member_index;  // the unique-name index, joined by the call tables
  tasks::run_all(
      [&] {
        build_module_table(graph);
        built_packages.emplace(GoPackages::build(graph, merged.imports));
      },
      [&] {
        build_member_tables(graph, [&] {
          drop_file_methods(graph);
          member_index.start([&names] { names.index_members(); });
        });
      },
      [&] { embeds = bind_go_embeds(graph, embed_refs, merged.imports); },
      [&] { sites = split_sites(graph, std::move(merged.sites), report.receivers_split); });
  embed_refs.clear();
  step("symbols+embeds+packages");

  GoPackages& packages = *built_packages;
  report.dirs = packages.dirs.size();
  for (const auto& [_, files] : packages.dirs)
    if (files.size() >= 2) ++report.multi_file;

  // The imports append edges and fill the import bindings, which neither the
  // promoted members, nor the directories' tables (they read the member
  // table), nor the gate (the nodes) read: the four are made side by side,
  // each filling tables of its own.
  calls::BareFieldGate gate;  // its node index, when binding runs on the pool
  imports::GoImportCounts counts{};
  tasks::run_all([&] { packages.promoted = GoPromoted::build(graph, embeds.bound); },
                 [&] { counts = imports::resolve_imports_go(graph, merged.imports, packages); },
                 [&] { packages.prepare(graph, names, &member_index); },
                 [&] {
                   if (tasks::parallel()) gate.index(graph.nodes);
                 });
  report.dir_bound_imports = counts[0];
  report.root_imports = counts[1];
  report.root_bound = counts[2];
  // The import statements have served: the package model holds what call
  // binding asks of them, and the binding is when the build holds the most.
  decltype(merged.imports)().swap(merged.imports);
  step("promoted+imports+call_tables");

  calls::EvidenceTally tally;
  // The alias rewrites read the navigation and symbol tables and the
  // package model, none of which the calls change, and they change only
  // signatures, which nothing before the implicit interfaces reads: they
  // are worked out beside the calls and put in place where they were made.
  //
  // Handlers written Type.method may fall back on the repository's one type
  // declaring the method: that index reads the member table and the kinds,
  // which the calls leave as they are, so it is built beside them too, and
  // so are the typed tables counted for the report.
  const bool handler_attrs = std::any_of(other_refs.begin(), other_refs.end(), [](const UnresolvedRef& r) {
    return r.category == ec::HANDLED_BY && std::holds_alternative<CallQualifier::Attribute>(r.qualifier.v);
  });
  AliasRewrites alias;
  resolve_go_calls(graph, std::move(sites), report.receivers_split, packages, tally, names, gate, [&] {
    tasks::run_all([&] { alias = plan_go_alias_sigs(graph, packages); },
                   [&] {
                     if (handler_attrs) names.index_methods();
                   },
                   [&] { count_typed_tables(graph.nav, report); });
  });
  for (size_t i = 0; i < 4; ++i) report.receivers[i] = packages.receivers[i];
  report.typed_unbound = packages.typed_unbound;
  report.sibling_calls = packages.sibling_calls;
  report.embed_calls = packages.calls;
  report.field_hops = packages.field_hops;
  report.embed_ambiguous = packages.ambiguous;
  step("calls");

  report.mounts = go_mounts::bind(graph, other_refs);
  std::vector<UnresolvedRef> left = bind_package_type_handlers(graph, packages, std::move(other_refs), report.handlers);
  left = bind_package_import_handlers(graph, packages, std::move(left));
  // Only the mounts rename or add nodes (the handlers add edges), and they
  // leave the graph as it was when no route awaits a prefix.
  if (report.mounts.provisional > 0) names.relocate();
  calls::resolve_refs_with(graph, left, tally, names);
  step("refs");

  for (const auto& b : embeds.bound) {
    auto ev = graph_evidence(kGoPackagesEmitter, b.rule);
    ev.line = b.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    push_edge_with(graph, b.from, b.to, ec::INHERITS_FROM, ev, tarv_core::Confidence::Strong);
  }
  for (auto& r : embeds.unbound) graph.unresolved_refs.push_back(std::move(r));
  report.struct_embeds = embeds.struct_embeds;
  report.embed_structs = embeds.structs;
  report.embed_interfaces = embeds.interfaces;
  for (const auto& [_, m] : packages.promoted.methods) report.promoted_methods += m.size();
  for (const auto& [_, f] : packages.promoted.fields) report.promoted_fields += f.size();

  report.alias = apply_go_alias_sigs(graph, std::move(alias));
  step("alias");
  // Where a store holds the implements steps' output, their inputs are
  // digested and the store asked beside the release of the receiver
  // typing's tables, which neither reads; on a hit the kept edges are
  // appended in place of the steps. Otherwise the tables go beside the
  // implicit step; where the store holds nothing, the inputs are digested
  // beside it too, so that its output can be kept.
  std::optional<GoImplementsInputs> inputs;
  std::optional<GoImplementsOutput> reused;
  // The typed tables freed here, on the pool, and their pages handed back.
  auto free_typed_here = [&] {
    release_typed_tables(graph.nav);
    tasks::give_back_freed(graph.nodes.size());
  };
  // Where the caller takes the typed tables, they leave the graph whole and
  // are freed off the build's path, with `rest`. What else is freed by then
  // is handed back here, unless `caller_gives_back`: the caller's release
  // hands back the pages after its freeing, and a hand-back here would
  // stall the digest beside it.
  auto release = [&](std::shared_ptr<void> rest, bool caller_gives_back) {
    if (!release_typed) return free_typed_here();
    auto& nav = graph.nav;
    GoTypedTables typed{std::move(nav.field_types), std::move(nav.local_types), std::move(nav.return_types),
                        std::move(rest)};
    nav.field_types = {};
    nav.local_types = {};
    nav.return_types = {};
    (*release_typed)(std::move(typed));
    if (!caller_gives_back) tasks::give_back_freed(graph.nodes.size());
  };
  // The three models share nothing: they are freed side by side.
  auto free_models = [&] {
    tasks::run_all([&] { GoPackages model = std::move(packages); },
                   [&] { calls::GlobalNames index = std::move(names); },
                   [&] { GoEmbedBinds binds = std::move(embeds); });
    tasks::give_back_freed(graph.nodes.size());
  };
  const size_t first_edge = graph.edges.size();
  std::optional<GoKeptKey> edge_digest;
  if (kept) edge_digest = go_implements_edge_digest(graph);
  bool released = false;
  // Beside the digest the tables are freed here, even where the caller
  // would take them: a hit leaves the build only the append, so a freeing
  // and hand-back off its path would run on into the steps after the build
  // and slow every allocation they make, where the digest hides them.
  if (kept && kept->held()) {
    tasks::run_all(
        [&] {
          inputs = go_implements_inputs(graph, packages, module_dirs, *edge_digest);
          if (auto payload = kept->read(inputs->key)) reused = decode_go_implements(*payload, *inputs);
          if (!reused) return;
          // The package model has served once the inputs are digested: it
          // is freed beside the append of the kept edges, both steps' at
          // once.
          tasks::run_all([&] { append_go_implements(graph, *reused, 0, reused->edges.size()); },
                         [&] { GoPackages model = std::move(packages); });
        },
        // Neither the digest nor the steps read the name index or the
        // embeds: they go with the typed tables.
        [&] {
          tasks::run_all(free_typed_here, [&] {
            tasks::run_all([&] { calls::GlobalNames index = std::move(names); },
                           [&] { GoEmbedBinds binds = std::move(embeds); });
          });
        });
    released = true;
  }
  if (kept) report.implements_reused = reused.has_value();
  if (reused) {
    report.implicit = reused->implicit;
    step("implicit");
    calls::report_method_level_implements(graph, reused->method_pairs);
    step("method_implements");
    tally.report();
    return {std::move(merged.graph), std::move(report)};
  }
  // Neither implements step reads the name index or the embeds: where the
  // caller takes the typed tables, the two go with them before the steps
  // allocate, rather than beside the last one.
  bool models_left = true;
  if (released) {
    report.implicit = emit_go_implicit_implements(graph, packages, module_dirs);
  } else if (release_typed) {
    release(std::make_shared<std::pair<calls::GlobalNames, GoEmbedBinds>>(std::move(names), std::move(embeds)), true);
    models_left = false;
    tasks::run_all([&] { report.implicit = emit_go_implicit_implements(graph, packages, module_dirs); },
                   [&] {
                     if (edge_digest) inputs = go_implements_inputs(graph, packages, module_dirs, *edge_digest);
                   });
  } else {
    tasks::run_all([&] { report.implicit = emit_go_implicit_implements(graph, packages, module_dirs); },
                   [&] { release(nullptr, false); },
                   [&] {
                     if (edge_digest) inputs = go_implements_inputs(graph, packages, module_dirs, *edge_digest);
                   });
  }
  const size_t implicit_edges = graph.edges.size() - first_edge;
  step("implicit");
  // The last step reads only the graph and the promoted members: the package
  // model and the name index are freed beside it rather than after it, and
  // their pages handed back.
  const GoPromoted promoted = std::move(packages.promoted);
  PromotedHook hook(graph, promoted);
  size_t method_pairs = 0;
  tasks::run_all([&] { method_pairs = calls::emit_method_level_implements_with(graph, hook); },
                 [&] {
                   if (models_left) {
                     free_models();
                     return;
                   }
                   GoPackages model = std::move(packages);
                   tasks::give_back_freed(graph.nodes.size());
                 });
  if (report.implicit) report.implicit->method_pairs = method_pairs;
  if (inputs) {
    const std::span<const tarv_core::Edge> made(graph.edges.data() + first_edge, graph.edges.size() - first_edge);
    if (auto payload = encode_go_implements(*inputs, report.implicit, method_pairs, implicit_edges, made))
      kept->write(inputs->key, *payload);
  }
  step("method_implements");
  tally.report();
  return {std::move(merged.graph), std::move(report)};
}

std::string go_timing_line(const GoBuildReport& report) {
  std::string line = "[timing] go build:";
  for (const auto& [name, ms] : report.step_ms) line += fmt::format(" {}={:.1f}ms", name, ms);
  if (report.implements_reused) line += *report.implements_reused ? " implements=kept" : " implements=made";
  return line;
}

std::vector<std::string> go_report_lines(const RepoGraph& graph, const GoBuildReport& r) {
  std::vector<std::string> out;
  const auto& split = r.receivers_split;
  if (split.rehomed.size() + split.ambiguous + split.unmatched > 0)
    out.push_back(fmt::format("[go-recv] split-file methods bound: {} (ambiguous={} unmatched={})",
                              split.rehomed.size(), split.ambiguous, split.unmatched));
  const auto& m = r.mounts;
  if (m.provisional > 0)
    out.push_back(fmt::format(
        "[go-mounts] provisional={} mounted={} extra_mounts={} unmounted={} mount_args={} unbound_args={} "
        "field_mounts={} capped={}",
        m.provisional, m.mounted, m.extra_mounts, m.unmounted, m.mount_args, m.unbound_args, m.field_mounts,
        m.capped));
  const auto& h = r.handlers;
  if (h.bound + h.unbound > 0)
    out.push_back(fmt::format("[go-handlers] package-type handlers bound={} (other_file={} promoted={}) unbound={}",
                              h.bound, h.other_file, h.promoted, h.unbound));
  if (const auto& i = r.implicit) {
    out.push_back(fmt::format("[iface] go implicit implements: {} (interfaces={} types={} embedded={} open={})",
                              i->implements, i->interfaces, i->types, i->embedded, i->open));
    std::string filtered = fmt::format(
        "[iface] go implicit filtered: signature={} scope={} (one_method={} test_side={}) signature_checked={}",
        i->signature, i->one_method + i->test_side, i->one_method, i->test_side, i->signature_checked);
    if (i->other_module > 0) filtered += fmt::format(" other_module={}", i->other_module);
    out.push_back(std::move(filtered));
    out.push_back(fmt::format("[iface] go implicit promoted: pairs={} (from_interface={}) method_pairs={}", i->pairs,
                              i->from_interface, i->method_pairs));
  }
  if (r.dirs > 0)
    out.push_back(fmt::format("[go-package] dirs={} multi_file={} dir_bound_imports={} sibling_calls={}", r.dirs,
                              r.multi_file, r.dir_bound_imports, r.sibling_calls));
  if (r.root_imports > 0)
    out.push_back(fmt::format("[go-package] root-package imports={} bound={}", r.root_imports, r.root_bound));
  const auto& rc = r.receivers;
  out.push_back(fmt::format("[go-receivers] bound={} (return={} local={} package_var={} field_chain={}) typed_unbound={}",
                            rc[0] + rc[1] + rc[2] + rc[3], rc[0], rc[1], rc[2], rc[3], r.typed_unbound));
  if (r.struct_embeds > 0)
    out.push_back(fmt::format(
        "[go-embeds] struct embeds={} bound={} (struct={} interface={}) promoted methods={} fields={} ambiguous={} "
        "calls={} field_hops={}",
        r.struct_embeds, r.embed_structs + r.embed_interfaces, r.embed_structs, r.embed_interfaces,
        r.promoted_methods, r.promoted_fields, r.embed_ambiguous, r.embed_calls, r.field_hops));

  const auto& nav = graph.nav;
  out.push_back(fmt::format("[go-types] return_types={} local_scopes={} locals={} package_vars={}", r.return_types,
                            r.local_scopes, r.locals, r.package_vars));
  uint64_t methods = 0, with_sig = 0;
  for (const auto& [id, kind] : nav.node_kinds) {
    if (kind != nk::METHOD) continue;
    ++methods;
    if (nav.method_sigs.contains(id)) ++with_sig;
  }
  if (methods > 0) out.push_back(fmt::format("[go-sigs] methods={} with_signature={}", methods, with_sig));
  if (const auto& a = r.alias)
    out.push_back(fmt::format("[go-alias] {}: aliases={} packages={} sigs_rewritten={} (interface={}) ambiguous={} "
                              "shadowed={}",
                              a->label.empty() ? "<root>" : a->label, a->aliases, a->packages, a->sigs_rewritten,
                              a->interface, a->ambiguous, a->shadowed));
  return out;
}

RepoGraph build_go(RepoId repo, std::vector<FileParse> parses, std::span<const std::string> module_dirs) {
  auto [graph, report] = build_go_passes(repo, std::move(parses), module_dirs);
  for (const auto& line : go_report_lines(graph, report)) tarv_core::diag::line(line);
  return std::move(graph);
}

}  // namespace tarv_graph::build
