#include "graph/src/calls.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <span>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/evidence.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "code-domain/src/repo/languages.h"
#include "core/src/ascii.h"
#include "core/src/split.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "code-domain/src/recv_stats.h"
#include "code-domain/src/site_list.h"
#include "graph/src/build_tasks.h"
#include "graph/src/implements.h"
#include "graph/src/jvm_calls.h"
#include "graph/src/receiver.h"
#include "graph/src/refs.h"

namespace tarv_graph::calls {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::CallSite;
using tarv_code_domain::SiteList;

namespace {

// The nearest PACKAGE above `caller`, whose members a plain call falls back
// on; none when there is none, or no navigation to walk.
std::optional<NodeId> enclosing_package(const RepoGraph& graph, NodeId caller) {
  const auto& nav = graph.nav;
  if (nav.parents.empty() || nav.node_kinds.empty()) return std::nullopt;
  NodeId cur = caller;
  for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) return std::nullopt;
    cur = p->second;
    if (kind_of(nav, cur) == nk::PACKAGE) return cur;
  }
  return std::nullopt;
}

// `bare_call_target`, with the caller's package found by `package()` once
// the import bindings and the home module have not answered.
template <typename Package>
std::optional<std::pair<NodeId, BindRule>> bare_target(const RepoGraph& graph, const types::NameMap* imports,
                                                       NodeId home, std::string_view name, Package&& package) {
  if (imports) {
    if (auto it = imports->find(types::key(name)); it != imports->end()) return std::make_pair(it->second, BindRule::import_binding);
  }
  const auto& members = graph.symbols.module_members;
  if (auto mm = members.find(home); mm != members.end()) {
    if (auto it = mm->second.find(types::key(name)); it != mm->second.end()) return std::make_pair(it->second, BindRule::module_symbol);
  }
  const std::optional<NodeId> pkg = package();
  if (!pkg) return std::nullopt;
  auto mm = members.find(*pkg);
  if (mm == members.end()) return std::nullopt;
  auto it = mm->second.find(types::key(name));
  if (it == mm->second.end()) return std::nullopt;
  return std::make_pair(it->second, BindRule::package_symbol);
}

}  // namespace

std::optional<std::pair<NodeId, BindRule>> bare_call_target(const RepoGraph& graph, const types::NameMap* imports,
                                                            NodeId home, NodeId caller, std::string_view name) {
  return bare_target(graph, imports, home, name, [&] { return enclosing_package(graph, caller); });
}

namespace {

// The counters of one run of consecutive sites; runs are summed in order.
struct SiteCounts {
  EnumHits enums;
  uint64_t package_base = 0;
  uint64_t iface_receiver = 0, iface_static = 0;
  BareFieldGate gate;
  ConstructedReceivers constructed;
  std::array<uint64_t, kBindRuleCount> rules{};
  uint64_t extra_hook = 0;
  uint64_t receiver_typed = 0;

  void add(const SiteCounts& o) {
    enums.owners.insert(enums.owners.end(), o.enums.owners.begin(), o.enums.owners.end());
    enums.self_method += o.enums.self_method;
    enums.attribute += o.enums.attribute;
    package_base += o.package_base;
    iface_receiver += o.iface_receiver;
    iface_static += o.iface_static;
    gate.add(o.gate);
    constructed.add(o.constructed);
    for (size_t i = 0; i < kBindRuleCount; ++i) rules[i] += o.rules[i];
    extra_hook += o.extra_hook;
    receiver_typed += o.receiver_typed;
  }
};

// The EVIDENCE cells of one run's edges: a bound site's record differs from
// the others of its rule only in its line, so each rule's is written once.
class RunEvidence {
 public:
  tarv_core::Cell of_rule(BindRule rule, uint32_t line) {
    auto& w = rules_[static_cast<size_t>(rule)];
    if (!w) w.emplace("graph:calls", word(rule));
    return w->at(line);
  }
  // A hook's answer, at the site's line. No two writers write alike: the
  // one that wrote the last answer is asked first, as a hook's answers
  // mostly come in runs of one rule.
  tarv_core::Cell of_hook(const Evidence& ev, uint32_t line) {
    if (last_ < hooks_.size() && hooks_[last_].writes(ev)) return hooks_[last_].at(line);
    for (size_t i = 0; i < hooks_.size(); ++i) {
      if (i == last_ || !hooks_[i].writes(ev)) continue;
      last_ = i;
      return hooks_[i].at(line);
    }
    last_ = hooks_.size();
    hooks_.emplace_back(ev.emitter, ev.rule, ev.file);
    return hooks_.back().at(line);
  }

 private:
  std::array<std::optional<tarv_code_domain::cells::SiteEvidence>, kBindRuleCount> rules_;
  std::vector<tarv_code_domain::cells::SiteEvidence> hooks_;
  size_t last_ = SIZE_MAX;  // the writer of the last hook answer
};

// One run of consecutive sites: its counters, the edges of its bound sites
// in site order, and which sites stayed unbound.
struct SiteRun {
  SiteCounts counts;
  RunEvidence evidence;
  std::vector<tarv_core::Edge> edges;
  std::vector<bool> unbound;
};

// The home module of the caller and its import bindings; its package is
// walked up to on the first plain call that needs it.
struct CallerHome {
  NodeId from;
  std::optional<NodeId> home{};
  const types::NameMap* imports = nullptr;
  const types::NameMap* own = nullptr;  // the caller's own, over `imports`
  bool package_known = false;
  std::optional<NodeId> package{};
  // The type the caller extends, when it is a Kotlin extension function.
  bool extends_known = false;
  std::optional<NodeId> extends{};
};

// The home of callers met one after another. A caller that is neither a
// home of its own nor a MODULE has its parent's home, and the callers of one
// file mostly share a parent: the last parent's home is kept.
class CallerHomes {
 public:
  explicit CallerHomes(const RepoGraph& graph) : graph_(graph) {}

  CallerHome of(NodeId from) {
    const auto& nav = graph_.nav;
    const auto& homes = graph_.symbols.home_modules;
    if (homes.contains(from) || kind_of(nav, from) == nk::MODULE || nav.parents.empty()) return walked(from);
    auto p = nav.parents.find(from);
    if (p == nav.parents.end()) return {.from = from};
    if (!known_ || parent_ != p->second) {
      known_ = true;
      parent_ = p->second;
      home_ = walked(p->second);
    }
    CallerHome out = home_;
    out.from = from;
    out.own = own_imports(graph_, from);
    return out;
  }

 private:
  // `node`'s home, walked up to, with its import bindings.
  CallerHome walked(NodeId node) const {
    CallerHome out{.from = node, .home = enclosing_home_module(graph_, node)};
    if (!out.home) return out;
    if (auto it = graph_.symbols.import_bindings.find(*out.home); it != graph_.symbols.import_bindings.end())
      out.imports = &it->second;
    return out;
  }

  const RepoGraph& graph_;
  bool known_ = false;  // whether `home_` is `parent_`'s
  NodeId parent_{};
  CallerHome home_{};
};

// Whether the PHP name that ends `text` is `qname` written in full, its
// "::" as `\`, with or without a leading `\`.
bool spells_qname(std::string_view text, std::string_view qname) {
  size_t start = text.size();
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '\\'; };
  while (start > 0 && part(text[start - 1])) --start;
  std::string_view written = text.substr(start);
  if (written.starts_with('\\')) written.remove_prefix(1);
  std::string spelled;
  spelled.reserve(qname.size());
  for (size_t i = 0; i < qname.size(); ++i) {
    if (qname.compare(i, 2, "::") == 0) {
      spelled += '\\';
      ++i;
    } else {
      spelled += qname[i];
    }
  }
  return tarv_core::ascii::iequals(written, spelled);
}

// Whether the caller's source writes `name` qualified other than as a static
// call's class (`new \MessageFormatter`, `\Vendor\Client $c`): the PHP parser
// keeps only the last segment of a parameter's type or a constructed class,
// so such a name is not the caller's namespace's. A name written in full as
// `same` spells it (a qname, `\` for each "::") is the class meant anyway.
bool php_writes_qualified(const RepoGraph& graph, NodeId caller, std::string_view name, BareFieldGate& gate,
                          std::string_view same = {}) {
  const tarv_core::Node* node = gate.record(graph.nodes, caller);
  if (!node) return false;
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const auto& c : node->cells) {
    if (c.cell_type != tarv_code_domain::cell_type::CODE) continue;
    std::optional<std::string_view> code = tarv_code_domain::cells::text_of(c);
    if (!code) continue;
    for (size_t at = code->find(name); at != std::string_view::npos; at = code->find(name, at + 1)) {
      const size_t end = at + name.size();
      // A segment followed by `\` is a namespace's (`\Ramsey\Uuid\Rfc4122`),
      // not the class written last.
      if (at == 0 || (*code)[at - 1] != '\\' || (end < code->size() && (word((*code)[end]) || (*code)[end] == '\\')))
        continue;
      // A static call keeps its qualified class (`Psr7\Utils::uriFor()`).
      const size_t next = code->find_first_not_of(" \t", end);
      if (next != std::string_view::npos && code->substr(next).starts_with("::")) continue;
      if (!same.empty() && spells_qname(code->substr(0, end), same)) continue;
      return true;
    }
  }
  return false;
}

// A PHP class named without a qualifier and without a `use`: PHP takes it
// from the namespace the call is written in, so it is the one class of the
// name whose file declares that namespace (the global namespace included).
template <typename Package>
std::optional<NodeId> php_namespace_type_target(const RepoGraph& graph, const CallSite& site,
                                                const CallQualifier::Attribute& a, const CallerHome& caller,
                                                GlobalNames& names, BareFieldGate& gate, Package&& package) {
  if (a.base.find('\\') != std::string::npos || a.base.front() == '$') return std::nullopt;
  if (const NearScope* near = names.near(); near && near->imports_name(*caller.home, a.base)) return std::nullopt;
  const auto& qnames = graph.nav.node_qnames;
  std::string_view own;
  if (const std::optional<NodeId> ns = package()) {
    if (auto pq = qnames.find(*ns); pq != qnames.end()) own = pq.text();
  } else {
    own = php_file_namespace(graph, *caller.home);
  }
  std::optional<NodeId> type = names.type_declared_in(a.base, own);
  if (!type || php_writes_qualified(graph, site.from, a.base, gate)) return std::nullopt;
  return type_method(graph, *type, a.name);
}

// The namespace a C# file declares with `namespace N;`: the file's types sit
// under the module rather than inside the namespace node, so no enclosing
// PACKAGE names it. Taken only when the caller's qname lies in it; a caller
// outside the file's namespace (a type in the global namespace beside a
// braced one) keeps none.
std::string_view csharp_file_namespace(const RepoGraph& graph, NodeId home, NodeId caller) {
  const std::string_view ns = php_file_namespace(graph, home);
  if (ns.empty()) return {};
  auto q = graph.nav.node_qnames.find(caller);
  if (q == graph.nav.node_qnames.end()) return {};
  const std::string_view own = q.text();
  if (own.size() <= ns.size() + 2 || !own.starts_with(ns) || own.substr(ns.size(), 2) != "::") return {};
  return ns;
}

// A JVM source directory's qname split at the source root of the standard
// layout, src/<set>/java (or kotlin, scala): the project directory before
// it and the package after it; none for a directory of another layout.
struct JvmSourceDir {
  std::string_view project;
  std::string_view package;
};
std::optional<JvmSourceDir> jvm_source_split(std::string_view dir) {
  std::vector<std::string_view> segs = tarv_core::text::split(dir, "::");
  for (size_t i = 0; i < segs.size(); ++i) {
    if (segs[i] != "src" || i + 2 >= segs.size()) continue;
    const std::string_view lang = segs[i + 2];
    if (lang != "java" && lang != "kotlin" && lang != "scala") continue;
    const size_t project_end = i == 0 ? 0 : static_cast<size_t>(segs[i].data() - dir.data()) - 2;
    const size_t package_at = static_cast<size_t>(lang.data() - dir.data()) + lang.size();
    return JvmSourceDir{dir.substr(0, project_end),
                        package_at + 2 <= dir.size() ? dir.substr(package_at + 2) : std::string_view()};
  }
  return std::nullopt;
}

const absl::flat_hash_set<std::string>* on_demand_paths_of(const NearScope* near, NodeId home) {
  if (!near) return nullptr;
  auto it = near->on_demand_paths.find(home);
  return it == near->on_demand_paths.end() || it->second.empty() ? nullptr : &it->second;
}

// Whether the qname scope `scope` is one of `paths` or ends with one: the
// package an on-demand import names, or the class whose member types it
// names. A module's qname begins with its source root.
bool in_on_demand_path(std::string_view scope, const absl::flat_hash_set<std::string>& paths) {
  if (paths.contains(types::key(scope))) return true;
  for (size_t at = scope.find("::"); at != std::string_view::npos; at = scope.find("::", at + 2))
    if (paths.contains(types::key(scope.substr(at + 2)))) return true;
  return false;
}

// The one type named `name` that the Java or Kotlin module `home` sees
// through its on-demand imports (`import a.b.*`, or `import static a.b.C.*;`
// for C's member types); none when several are so seen, or when a single-type
// import of the name, which shadows them, names a type outside the
// repository.
std::optional<NodeId> on_demand_type(GlobalNames& names, NodeId home, std::string_view name) {
  const NearScope* near = names.near();
  const auto* paths = on_demand_paths_of(near, home);
  if (!paths || near->imports_name(home, name)) return std::nullopt;
  return names.type_where(name, [&](std::string_view, std::string_view scope) { return in_on_demand_path(scope, *paths); });
}

// A call on a type named without an import: in Java, Kotlin and Scala a
// type of the caller's own package (a module beside the caller's), in C# one
// of the caller's namespace or of a namespace its file's `using`s name. A
// base that the caller imports, or that is one of its locals or fields, is
// no such name. Only a single type so placed answers. `package()` gives
// the caller's enclosing PACKAGE (a C# namespace). PHP takes such a type
// from the caller's own namespace.
template <typename Package>
std::optional<NodeId> package_type_target(const RepoGraph& graph, const CallSite& site,
                                          const CallQualifier::Attribute& a, const CallerHome& caller,
                                          const types::NameMap* seen, GlobalNames& names, BareFieldGate& gate,
                                          Package&& package) {
  if (a.base.empty() || a.name.empty() || (seen && seen->contains(types::key(a.base)))) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext) return std::nullopt;
  if (*ext == "php") return php_namespace_type_target(graph, site, a, caller, names, gate, package);
  const bool jvm = *ext == "java" || *ext == "kt" || *ext == "kts" || *ext == "scala";
  if (!jvm && *ext != "cs") return std::nullopt;
  if (local_type(graph, site.from, a.base) || field_type(graph, site.from, a.base)) return std::nullopt;
  const auto& qnames = graph.nav.node_qnames;
  std::optional<NodeId> type;
  if (jvm) {
    auto hq = qnames.find(*caller.home);
    if (hq == qnames.end()) return std::nullopt;
    const std::string_view dir = qname_parent(hq.text());
    type = names.type_where(a.base, [&](std::string_view module, std::string_view) { return qname_parent(module) == dir; });
    // A package spans its project's source sets: a test beside the code
    // it tests sees that code's types by their simple names.
    if (const auto own = *ext == "java" && !type ? jvm_source_split(dir) : std::nullopt)
      type = names.type_where(a.base, [&](std::string_view module, std::string_view) {
        const auto other = jvm_source_split(qname_parent(module));
        return other && other->project == own->project && other->package == own->package;
      });
    if (!type && (*ext == "java" || *ext == "kt")) type = on_demand_type(names, *caller.home, a.base);
  } else {
    std::string_view own;
    if (const std::optional<NodeId> ns = package()) {
      if (auto pq = qnames.find(*ns); pq != qnames.end()) own = pq.text();
    } else {
      own = csharp_file_namespace(graph, *caller.home, site.from);
    }
    const std::vector<std::string>* used = nullptr;
    if (const NearScope* near = names.near()) {
      if (auto it = near->named_paths.find(*caller.home); it != near->named_paths.end()) used = &it->second;
    }
    if (own.empty() && !used) return std::nullopt;
    type = names.type_where(a.base, [&](std::string_view, std::string_view scope) {
      if (!own.empty() && scope == own) return true;
      if (used)
        for (const auto& p : *used)
          if (scope == p) return true;
      return false;
    });
  }
  if (!type) return std::nullopt;
  return type_method(graph, *type, a.name);
}

// A PHP class named by a `use` whose path is its file's: the class that file
// declares, whatever alias the caller writes (`php_used_class`).
std::optional<NodeId> php_imported_class_target(const RepoGraph& graph, const CallSite& site,
                                                const CallQualifier::Attribute& a, const types::NameMap* seen,
                                                const CallerHome& caller, GlobalNames& names, BareFieldGate& gate) {
  if (!seen || a.name.empty() || !caller.home) return std::nullopt;
  auto bound = seen->find(types::key(a.base));
  if (bound == seen->end() || kind_of(graph.nav, bound->second) != nk::MODULE) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || *ext != "php") return std::nullopt;
  const std::optional<NodeId> type = php_used_class(graph, names.near(), *caller.home, bound->second);
  if (!type) return std::nullopt;
  // A parameter's type or a constructed class keeps only its last segment:
  // one the caller writes qualified may be another namespace's.
  auto file = graph.nav.node_qnames.find(bound->second);
  if (php_writes_qualified(graph, site.from, a.base, gate, file.text())) return std::nullopt;
  return type_method(graph, *type, a.name);
}

// A PHP class written qualified, as a static call keeps it: `\App\Http\Client`
// in full, `Psr7\Utils` through the namespace a `use` imports, `namespace\X`
// or any other under the caller's namespace. It is the one type of its last
// name whose file declares the namespace the rest spells.
template <typename Package>
std::optional<NodeId> php_qualified_class_target(const RepoGraph& graph, const CallSite& site,
                                                 const CallQualifier::Attribute& a, const CallerHome& caller,
                                                 GlobalNames& names, BareFieldGate& gate, Package&& package) {
  std::string_view written = a.base;
  if (a.name.empty() || written.find('\\') == std::string_view::npos || !caller.home) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || *ext != "php") return std::nullopt;
  auto own = [&]() -> std::string_view {
    if (const std::optional<NodeId> ns = package()) {
      auto pq = graph.nav.node_qnames.find(*ns);
      return pq == graph.nav.node_qnames.end() ? std::string_view() : pq.text();
    }
    return php_file_namespace(graph, *caller.home);
  };
  std::string fq;
  // `scope` ("::"-joined) and the segments of `rest`, joined with "::".
  auto append = [&fq](std::string_view scope, std::string_view rest) {
    fq.assign(scope);
    for (std::string_view piece : tarv_core::text::split(rest, "\\")) {
      if (piece.empty()) continue;
      if (!fq.empty()) fq += "::";
      fq += piece;
    }
  };
  constexpr std::string_view kNamespace = "namespace\\";
  if (written.front() == '\\') {
    append({}, written.substr(1));
  } else if (written.size() > kNamespace.size() && tarv_core::ascii::iequals(written.substr(0, kNamespace.size()), kNamespace)) {
    append(own(), written.substr(kNamespace.size()));
  } else {
    const size_t cut = written.find('\\');
    const NearScope* near = names.near();
    if (auto path = near ? near->imported_path(*caller.home, written.substr(0, cut)) : std::nullopt)
      append(*path, written.substr(cut + 1));
    else
      append(own(), written);
  }
  const size_t last = fq.rfind("::");
  if (last == std::string::npos || last + 2 == fq.size()) return std::nullopt;
  const std::string_view space = std::string_view(fq).substr(0, last);
  const std::string_view cls = std::string_view(fq).substr(last + 2);
  std::optional<NodeId> type = names.type_declared_in(cls, space);
  if (!type) return std::nullopt;
  return type_method(graph, *type, a.name);
}

// A PHP call `self::m()` or `static::m()`: the method `m` of the class the
// call is written in, as `$this->m()` names it. `parent::` is left alone.
std::optional<NodeId> php_own_class_target(const RepoGraph& graph, const CallSite& site,
                                           const CallQualifier::Attribute& a, BareFieldGate& gate) {
  if (a.base != "self" && a.base != "static") return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || *ext != "php") return std::nullopt;
  auto cls = enclosing_class_or_struct(graph.nav, site.from);
  if (!cls) return std::nullopt;
  auto tm = graph.symbols.type_members.find(*cls);
  if (tm == graph.symbols.type_members.end()) return std::nullopt;
  auto m = tm->second.find(types::key(a.name));
  if (m == tm->second.end()) return std::nullopt;
  return m->second;
}

// Whether a type around `caller` declares `name`: such a member wins over
// any import of the name.
bool declared_around(const RepoGraph& graph, NodeId caller, std::string_view name) {
  const auto& nav = graph.nav;
  const auto& sym = graph.symbols;
  NodeId cur = caller;
  for (size_t steps = 0; steps < nav.parents.size(); ++steps) {
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) break;
    cur = p->second;
    if (auto tm = sym.type_members.find(cur); tm != sym.type_members.end() && tm->second.contains(types::key(name)))
      return true;
    if (auto im = sym.interface_members.find(cur);
        im != sym.interface_members.end() && im->second.contains(types::key(name)))
      return true;
  }
  return false;
}

// A Java call of a plain name that no enclosing type declares: the method
// a static import (`import static a.b.C.m;`) binds that name to. A member
// of any enclosing type would win over the import, so none may declare it.
std::optional<NodeId> static_import_target(const RepoGraph& graph, const CallSite& site, std::string_view name,
                                           const types::NameMap* imports, BareFieldGate& gate) {
  if (!imports) return std::nullopt;
  auto it = imports->find(types::key(name));
  if (it == imports->end() || kind_of(graph.nav, it->second) != nk::METHOD) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || *ext != "java") return std::nullopt;
  if (declared_around(graph, site.from, name)) return std::nullopt;
  return it->second;
}

// How many on-demand imports a module may have for a plain call to be looked
// up among their classes; a real file names a handful.
constexpr size_t kMaxStaticOnDemand = 256;

// A Java call of a plain name that no enclosing type declares and no single
// static import names: the one method of that name of the classes the
// caller's module imports every static member of (`import static a.b.C.*;`).
std::optional<NodeId> static_on_demand_target(const RepoGraph& graph, const CallSite& site, std::string_view name,
                                              NodeId home, GlobalNames& names, BareFieldGate& gate) {
  const auto* paths = on_demand_paths_of(names.near(), home);
  if (!paths || name.empty() || paths->size() > kMaxStaticOnDemand) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || *ext != "java" || declared_around(graph, site.from, name)) return std::nullopt;
  std::optional<NodeId> found;
  for (const std::string& path : *paths) {
    const size_t sep = path.rfind("::");
    if (sep == std::string::npos) continue;
    const std::string_view cls = std::string_view(path).substr(sep + 2);
    const std::string_view package = std::string_view(path).substr(0, sep);
    if (cls.empty() || !tarv_core::ascii::is_upper(cls.front())) continue;
    const std::optional<NodeId> type =
        names.type_where(cls, [&](std::string_view, std::string_view scope) { return scope_is_package(scope, package); });
    if (!type) continue;
    std::optional<NodeId> hit;
    for (const auto* table : {&graph.symbols.type_members, &graph.symbols.interface_members})
      if (auto tm = table->find(*type); tm != table->end())
        if (auto m = tm->second.find(types::key(name)); m != tm->second.end() && kind_of(graph.nav, m->second) == nk::METHOD)
          hit = m->second;
    if (!hit) continue;
    if (found && *found != *hit) return std::nullopt;
    found = hit;
  }
  return found;
}

// Whether `caller` is a method of a class that, or a class around which,
// names a supertype: a plain call in it may reach an inherited member.
bool in_heir_class(const RepoGraph& graph, NodeId caller, const NearScope* near) {
  if (!near || near->heirs.empty() || kind_of(graph.nav, caller) != nk::METHOD) return false;
  auto p = graph.nav.parents.find(caller);
  if (p == graph.nav.parents.end() || kind_of(graph.nav, p->second) != nk::CLASS) return false;
  std::optional<NodeId> cls = p->second;
  for (int depth = 0; cls && depth < 16; ++depth) {
    if (near->heirs.contains(*cls)) return true;
    cls = enclosing_class_or_struct(graph.nav, *cls);
  }
  return false;
}

// A plain Kotlin call of a top-level function another file of the caller's
// package declares: such files share the package without an import. Only
// a single function so placed answers.
std::optional<NodeId> package_function_target(const RepoGraph& graph, const CallSite& site,
                                              const CallQualifier::Bare& b, const CallerHome& caller,
                                              GlobalNames& names, BareFieldGate& gate) {
  if (b.name.empty() || !caller.home) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || (*ext != "kt" && *ext != "kts")) return std::nullopt;
  const auto& qnames = graph.nav.node_qnames;
  auto hq = qnames.find(*caller.home);
  if (hq == qnames.end()) return std::nullopt;
  const std::string_view home = hq.text();
  const std::string_view dir = qname_parent(home);
  std::optional<NodeId> fn = names.function_where(
      b.name, [&](std::string_view module, std::string_view) { return module != home && qname_parent(module) == dir; });
  if (!fn || kind_of(graph.nav, *fn) != nk::FUNCTION) return std::nullopt;
  return fn;
}

// The method `name` of the type that `segs[next..]` name from `type`: each
// segment a class nested in the one before, else a static field whose type
// the class's own file names.
std::optional<NodeId> member_along(const RepoGraph& graph, std::optional<NodeId> type,
                                   const std::vector<std::string_view>& segs, size_t next, std::string_view name,
                                   GlobalNames& names) {
  for (size_t i = next; type && i < segs.size(); ++i) {
    if (auto inner = nested_child(graph, *type, segs[i])) {
      type = inner;
      continue;
    }
    auto f = graph.nav.field_types.find(*type);
    if (f == graph.nav.field_types.end()) return std::nullopt;
    auto t = f->second.find(segs[i]);
    if (t == f->second.end() || t->second.empty()) return std::nullopt;
    std::string_view text = t->second;
    bool is_path = false;
    if (auto named = package_path_type(graph, text, names, is_path); is_path) {
      type = named;
      continue;
    }
    if (auto n = graph.nav.node_names.find(*type); n != graph.nav.node_names.end() && n.text() == text) continue;
    std::optional<NodeId> named = nested_child(graph, *type, text);
    if (!named) {
      auto module = enclosing_module(graph.nav, *type);
      auto mq = module ? graph.nav.node_qnames.find(*module) : graph.nav.node_qnames.end();
      if (mq == graph.nav.node_qnames.end()) return std::nullopt;
      const std::string_view dir = qname_parent(mq.text());
      named = names.type_where(text, [&](std::string_view m, std::string_view) { return qname_parent(m) == dir; });
    }
    type = named;
  }
  if (!type) return std::nullopt;
  return type_method(graph, *type, name);
}

// The segments of a JVM receiver written as a dotted path of plain names,
// `a.b.C.Inner` or `C.FIELD`; none for any other receiver or file.
std::optional<std::vector<std::string_view>> jvm_receiver_path(const RepoGraph& graph, const CallSite& site,
                                                               std::string_view path, std::string_view name,
                                                               BareFieldGate& gate) {
  if (name.empty() || path.empty()) return std::nullopt;
  if (path.find_first_of("()[]<>!? \t\n\r/\"'") != std::string_view::npos) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || (*ext != "java" && *ext != "kt" && *ext != "kts")) return std::nullopt;
  std::vector<std::string_view> segs = tarv_core::text::split(path, '.');
  if (std::any_of(segs.begin(), segs.end(), [](std::string_view s) { return s.empty(); })) return std::nullopt;
  return segs;
}

// A Java or Kotlin call through a class named by its package path
// (`a.b.C.m()`, a nested `a.b.C.Inner.m()`, a static field `a.b.C.CONST.m()`,
// and in Kotlin an object's or a companion's member): the class is found as
// its import would find it, the one of that name whose package the path
// spells, without an import. The path begins lower-case, names no local or
// field of the caller, and its first capitalised segment is the class.
std::optional<NodeId> qualified_type_target(const RepoGraph& graph, const CallSite& site,
                                            const CallQualifier::ComplexReceiver& c, const types::NameMap* imports,
                                            GlobalNames& names, BareFieldGate& gate) {
  if (c.receiver.empty() || !tarv_core::ascii::is_lower(c.receiver.front())) return std::nullopt;
  const auto segs = jvm_receiver_path(graph, site, c.receiver, c.name, gate);
  if (!segs) return std::nullopt;
  size_t cls = 0;
  while (cls < segs->size() && !tarv_core::ascii::is_upper((*segs)[cls].front())) ++cls;
  if (cls == 0 || cls == segs->size()) return std::nullopt;
  const std::string_view first = segs->front();
  if ((imports && imports->contains(types::key(first))) || local_type(graph, site.from, first) ||
      field_type(graph, site.from, first))
    return std::nullopt;
  std::string package;
  for (size_t i = 0; i < cls; ++i) {
    if (i) package += "::";
    package += (*segs)[i];
  }
  std::optional<NodeId> type = names.type_where(
      (*segs)[cls], [&](std::string_view, std::string_view scope) { return scope_is_package(scope, package); });
  return member_along(graph, type, *segs, cls + 1, c.name, names);
}

// A Java or Kotlin call through a class nested in, or a static field of, a
// class named by its simple name (`Pet.Builder.aPet()`, `Pet.NONE.m()`):
// the class is the one a type around the caller nests, else the one its
// import or its file names, else the nearest of that name, as `new Pet()`
// finds it. A name that is a local or field of the caller is no class.
std::optional<NodeId> named_type_path_target(const RepoGraph& graph, const CallSite& site,
                                             const CallQualifier::ComplexReceiver& c, const CallerHome& caller,
                                             GlobalNames& names, BareFieldGate& gate) {
  if (c.receiver.empty() || !tarv_core::ascii::is_upper(c.receiver.front()) || !caller.home) return std::nullopt;
  const auto segs = jvm_receiver_path(graph, site, c.receiver, c.name, gate);
  if (!segs || segs->size() < 2) return std::nullopt;
  const std::string_view first = segs->front();
  if (local_type(graph, site.from, first) || field_type(graph, site.from, first)) return std::nullopt;
  std::optional<NodeId> type = nested_type(graph, site.from, first);
  if (!type) {
    const types::NameMap* members = nullptr;
    const auto& mm = graph.symbols.module_members;
    if (auto it = mm.find(*caller.home); it != mm.end()) members = &it->second;
    type = constructed_receiver_type(graph, *caller.home, first, imports_for(caller.own, caller.imports, first),
                                     members, names);
  }
  return member_along(graph, type, *segs, 1, c.name, names);
}

// What `module.name` is in Python: a member the module declares or a name
// it imports, else, in a package's __init__ module, the package's submodule
// or subpackage of that name.
std::optional<NodeId> python_module_attribute(const RepoGraph& graph, NodeId module, std::string_view name) {
  const auto& sym = graph.symbols;
  if (auto mm = sym.module_members.find(module); mm != sym.module_members.end())
    if (auto m = mm->second.find(types::key(name)); m != mm->second.end()) return m->second;
  if (auto ib = sym.import_bindings.find(module); ib != sym.import_bindings.end())
    if (auto m = ib->second.find(types::key(name)); m != ib->second.end()) return m->second;
  auto q = graph.nav.node_qnames.find(module);
  if (q == graph.nav.node_qnames.end()) return std::nullopt;
  constexpr std::string_view kInit = "__init__";
  std::string_view dir = q.text();
  if (dir == kInit) {
    dir = {};
  } else if (dir.ends_with(kInit) && dir.size() > kInit.size() + 2 && dir.substr(dir.size() - kInit.size() - 2, 2) == "::") {
    dir.remove_suffix(kInit.size() + 2);
  } else {
    return std::nullopt;
  }
  std::string sub = dir.empty() ? std::string(name) : fmt::format("{}::{}", dir, name);
  if (auto it = sym.modules.find(types::key(sub)); it != sym.modules.end()) return it->second;
  sub += "::__init__";
  if (auto it = sym.modules.find(types::key(sub)); it != sym.modules.end()) return it->second;
  return std::nullopt;
}

// A Python call through a dotted path that an import begins
// (`sqltypes.Float.__init__(self)`, `views.LoginView.as_view()`,
// `pkg.sub.mod.f()` after `import pkg.sub.mod`): each later name is what the
// module before it holds (`python_module_attribute`) or the class the class
// before it nests, and the callee is the function or class the last module
// holds, or the method or nested class of the last class. A first name the
// caller binds itself is no import.
std::optional<std::pair<NodeId, BindRule>> python_module_path_target(const RepoGraph& graph, const CallSite& site,
                                                                     const CallQualifier::ComplexReceiver& c,
                                                                     const CallerHome& caller, BareFieldGate& gate) {
  if (c.name.empty() || c.receiver.empty()) return std::nullopt;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || (*ext != "py" && *ext != "pyi")) return std::nullopt;
  const std::vector<std::string_view> segs = tarv_core::text::split(c.receiver, '.');
  for (std::string_view seg : segs)
    if (seg.empty() || !std::all_of(seg.begin(), seg.end(), [](char ch) {
          return ch == '_' || static_cast<unsigned char>(ch) >= 0x80 || std::isalnum(static_cast<unsigned char>(ch));
        }))
      return std::nullopt;
  if (segs.size() < 2 || local_type(graph, site.from, segs.front())) return std::nullopt;
  const auto base = attribute_base(graph, imports_for(caller.own, caller.imports, segs.front()), segs.front());
  if (!base) return std::nullopt;
  NodeId at = base->first;
  std::optional<tarv_core::NodeKindId> kind = base->second;
  for (size_t i = 1; i < segs.size(); ++i) {
    std::optional<NodeId> next;
    if (kind == nk::MODULE) next = python_module_attribute(graph, at, segs[i]);
    else if (kind == nk::CLASS) next = nested_child(graph, at, segs[i]);
    if (!next) return std::nullopt;
    at = *next;
    kind = kind_of(graph.nav, at);
  }
  if (kind == nk::MODULE) {
    const std::optional<NodeId> callee = python_module_attribute(graph, at, c.name);
    const auto k = callee ? kind_of(graph.nav, *callee) : std::nullopt;
    if (k != nk::FUNCTION && k != nk::CLASS) return std::nullopt;
    return std::pair(*callee, BindRule::attribute);
  }
  if (kind != nk::CLASS) return std::nullopt;
  const auto& tm = graph.symbols.type_members;
  if (auto members = tm.find(at); members != tm.end())
    if (auto m = members->second.find(types::key(c.name)); m != members->second.end())
      return std::pair(m->second, BindRule::qualified_type);
  if (auto inner = nested_child(graph, at, c.name)) return std::pair(*inner, BindRule::qualified_type);
  return std::nullopt;
}

// A Kotlin extension function's call on its receiver, written bare or on
// `this`: the member the receiver's type declares. It wins over a top-level
// function of the name, as every member of an implicit receiver does.
std::optional<NodeId> extension_this_target(const RepoGraph& graph, const CallSite& site, CallerHome& caller,
                                            GlobalNames& names, BareFieldGate& gate) {
  const NearScope* near = names.near();
  if (!near || near->extensions.empty() || !caller.home || !on_this(site)) return std::nullopt;
  if (!caller.extends_known) {
    caller.extends_known = true;
    const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
    if (ext && (*ext == "kt" || *ext == "kts"))
      if (auto t = extended_type(graph, site.from))
        caller.extends = receiver_type_node(graph, site.from, *caller.home, *t, names);
  }
  if (!caller.extends) return std::nullopt;
  return receiver_member(graph, *caller.extends, site.qualifier.name());
}

// Whether a Kotlin plain call that names the top-level function `fn` waits
// for the heritage clauses: made in a method of a class that names a
// supertype, or in an extension of such a class, it calls the member the
// class inherits where a supertype declares one, and the supertypes are
// bound only after the calls. The receiver step binds it then.
bool waits_for_heritage(const RepoGraph& graph, const CallSite& site, const CallerHome& caller, NodeId fn,
                        const NearScope* near, BareFieldGate& gate) {
  if (!near || near->heirs.empty() || kind_of(graph.nav, fn) != nk::FUNCTION) return false;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  if (!ext || (*ext != "kt" && *ext != "kts")) return false;
  if (caller.extends && near->heirs.contains(*caller.extends)) return true;
  if (kind_of(graph.nav, site.from) != nk::METHOD) return false;
  auto p = graph.nav.parents.find(site.from);
  return p != graph.nav.parents.end() && kind_of(graph.nav, p->second) == nk::CLASS &&
         near->heirs.contains(p->second);
}

// Whether a plain call names the caller's own parameter or local rather
// than a declaration, in a language whose recorded locals tell so: Go,
// Python, C, C++, TypeScript and JavaScript. Java and Ruby look a called name
// up among methods only, whatever locals share it; the Rust parser keeps no
// site for a call of a local in scope, and records every local of a function
// whatever its scope. The TypeScript parser records only the locals a call
// in their scope names, also for code that runs on behalf of a module or a
// field (a callback passed at the top level), and the locals a call is made
// on (`on_local`: `db.query()` with `db` a parameter) where they hide a name
// of the file; the other languages record locals of every kind.
bool calls_local(const RepoGraph& graph, const CallSite& site, const CallerHome& caller, std::string_view name,
                 BareFieldGate& gate, bool on_local = false) {
  const tarv_code_domain::TextMap* locals = function_locals(graph, site.from);
  const bool in_function = locals != nullptr;
  if (!in_function)
    if (auto it = graph.nav.local_types.find(site.from); it != graph.nav.local_types.end()) locals = &it->second;
  if (!shadowed_by_local(locals, name)) return false;
  // An import in the function's body binds the name too (`from .t import
  // C as cls` on one branch, `cls = self.cls` on another): it may be called.
  if (caller.own && caller.own->contains(types::key(name))) return false;
  const std::optional<std::string>& ext = gate.ext(graph.nodes, site.from);
  const auto* language = ext ? tarv_code_domain::languages::of_extension(*ext) : nullptr;
  if (!language) return false;
  if (language->group == "typescript") return true;
  return !on_local && in_function &&
         (language->word == "go" || language->word == "python" || language->word == "c_cpp");
}

// The top-level function or imported name a plain call binds to; none for
// a call of the caller's own function value.
template <typename Package>
std::optional<std::pair<NodeId, BindRule>> plain_target(const RepoGraph& graph, const CallSite& site,
                                                        const CallQualifier::Bare& b, const CallerHome& caller,
                                                        GlobalNames& names, BareFieldGate& gate, Package&& package) {
  if (calls_local(graph, site, caller, b.name, gate)) return std::nullopt;
  if (auto hit = bare_target(graph, imports_for(caller.own, caller.imports, b.name), *caller.home, b.name, package))
    return hit;
  if (auto callee = package_function_target(graph, site, b, caller, names, gate))
    return std::make_pair(*callee, BindRule::package_function);
  return std::nullopt;
}

// The CALLS edge for a bound site, or none; reads the graph only. `caller`
// is the site's own.
std::optional<tarv_core::Edge> bind_site(const RepoGraph& graph, const CallSite& site, CallerHome& caller,
                                         const CallHook& hook, GlobalNames& names, SiteCounts& counts,
                                         RunEvidence& evidence) {
  const auto& home = caller.home;
  if (!home) return std::nullopt;
  auto edge = [&](NodeId callee, tarv_core::Cell cell) {
    tarv_core::Edge e{site.from, callee, ec::CALLS, tarv_core::Confidence::Strong, {}};
    e.cells.push_back(std::move(cell));
    return std::optional<tarv_core::Edge>(std::move(e));
  };
  auto bind = [&](NodeId callee, BindRule rule) {
    ++counts.rules[static_cast<size_t>(rule)];
    return edge(callee, evidence.of_rule(rule, site.line));
  };
  const types::NameMap* imports = caller.imports;
  auto package = [&] {
    if (!caller.package_known) {
      caller.package = enclosing_package(graph, site.from);
      caller.package_known = true;
    }
    return caller.package;
  };
  if (auto callee = extension_this_target(graph, site, caller, names, counts.gate))
    return bind(*callee, BindRule::self_method);
  if (const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v)) {
    if (auto hit = plain_target(graph, site, *b, caller, names, counts.gate, package);
        hit && hook.plain_callee(graph, hit->first)) {
      if (waits_for_heritage(graph, site, caller, hit->first, names.near(), counts.gate)) return std::nullopt;
      return bind(hit->first, hit->second);
    }
  } else if (const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v)) {
    if (auto cls = enclosing_class_or_struct(graph.nav, site.from)) {
      auto tm = graph.symbols.type_members.find(*cls);
      if (tm != graph.symbols.type_members.end()) {
        if (auto m = tm->second.find(s->name); m != tm->second.end()) {
          if (kind_of(graph.nav, *cls) == nk::ENUM) {
            ++counts.enums.self_method;
            counts.enums.owners.push_back(*cls);
          }
          return bind(m->second, BindRule::self_method);
        }
      }
    }
    if (auto callee = static_import_target(graph, site, s->name, imports_for(caller.own, imports, s->name), counts.gate)) {
      // A method the caller's class, or a class around it, inherits wins
      // over the import too; heritage is known once references are bound.
      if (in_heir_class(graph, site.from, names.near())) return std::nullopt;
      return bind(*callee, BindRule::import_binding);
    }
    if (auto callee = static_on_demand_target(graph, site, s->name, *home, names, counts.gate)) {
      if (in_heir_class(graph, site.from, names.near())) return std::nullopt;
      return bind(*callee, BindRule::import_binding);
    }
  } else if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    if (auto callee = php_own_class_target(graph, site, *a, counts.gate)) return bind(*callee, BindRule::self_method);
    const types::NameMap* seen = imports_for(caller.own, imports, a->base);
    if (calls_local(graph, site, caller, a->base, counts.gate, true)) {
      // On a parameter or local: no import or declaration of its name.
    } else if (auto callee = resolve_attribute_target(graph, seen, a->base, a->name, names.near())) {
      if (auto base = attribute_base(graph, seen, a->base)) {
        if (base->second == nk::ENUM) {
          ++counts.enums.attribute;
          counts.enums.owners.push_back(base->first);
        } else if (base->second == nk::INTERFACE) {
          ++counts.iface_static;
        } else if (base->second == nk::PACKAGE) {
          ++counts.package_base;
        }
      }
      return bind(*callee, BindRule::attribute);
    }
    if (auto callee = php_imported_class_target(graph, site, *a, seen, caller, names, counts.gate)) {
      if (is_interface_method(graph.nav, *callee)) ++counts.iface_static;
      return bind(*callee, BindRule::attribute);
    }
    if (auto callee = php_qualified_class_target(graph, site, *a, caller, names, counts.gate, package))
      return bind(*callee, BindRule::qualified_type);
    // An Elixir module named in full (`MyApp.Repo.insert(x)`), aliased or not.
    if (a->base.find('.') != std::string::npos && names.near()) {
      if (auto module = names.near()->module_named(a->base)) {
        const auto& members = graph.symbols.module_members;
        if (auto mm = members.find(*module); mm != members.end())
          if (auto it = mm->second.find(types::key(a->name)); it != mm->second.end())
            return bind(it->second, BindRule::attribute);
      }
    }
  }
  bool typed = false;
  if (auto callee = resolve_via_receiver_type(graph, site, *home, counts.gate, counts.constructed, names, typed)) {
    if (is_interface_method(graph.nav, *callee)) ++counts.iface_receiver;
    if (typed) ++counts.receiver_typed;
    return bind(*callee, BindRule::receiver_type);
  }
  if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    const types::NameMap* seen = imports_for(caller.own, imports, a->base);
    if (auto callee = package_type_target(graph, site, *a, caller, seen, names, counts.gate, package))
      return bind(*callee, BindRule::package_type);
  }
  if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    if (auto callee = qualified_type_target(graph, site, *c, imports_for(caller.own, imports, c->receiver),
                                            names, counts.gate))
      return bind(*callee, BindRule::qualified_type);
    if (auto callee = named_type_path_target(graph, site, *c, caller, names, counts.gate))
      return bind(*callee, BindRule::qualified_type);
    if (auto hit = python_module_path_target(graph, site, *c, caller, counts.gate)) return bind(hit->first, hit->second);
  }
  if (auto answer = hook.resolve(graph, site)) {
    ++counts.extra_hook;
    return edge(answer->first, evidence.of_hook(answer->second, site.line));
  }
  return std::nullopt;
}

void bind_run(const RepoGraph& graph, std::span<const CallSite> sites, const CallHook& hook, GlobalNames& names,
              SiteRun& run) {
  run.unbound.assign(sites.size(), false);
  run.edges.reserve(sites.size());  // at most one edge per site
  // A function's sites sit next to one another: its home is found once.
  CallerHomes homes(graph);
  std::optional<CallerHome> caller;
  for (size_t i = 0; i < sites.size(); ++i) {
    if (!caller || caller->from != sites[i].from) caller = homes.of(sites[i].from);
    if (auto e = bind_site(graph, sites[i], *caller, hook, names, run.counts, run.evidence)) {
      run.edges.push_back(std::move(*e));
    } else {
      run.unbound[i] = true;
    }
  }
}

}  // namespace

std::optional<std::pair<NodeId, BindRule>> plain_call_target(const RepoGraph& graph, const CallSite& site,
                                                             GlobalNames& names, BareFieldGate& gate) {
  const auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
  if (!b) return std::nullopt;
  CallerHomes homes(graph);
  const CallerHome caller = homes.of(site.from);
  if (!caller.home) return std::nullopt;
  return plain_target(graph, site, *b, caller, names, gate, [&] { return enclosing_package(graph, site.from); });
}

std::optional<NodeId> static_import_call_target(const RepoGraph& graph, const CallSite& site, GlobalNames& names,
                                                BareFieldGate& gate) {
  const auto* s = std::get_if<CallQualifier::SelfMethod>(&site.qualifier.v);
  if (!s) return std::nullopt;
  CallerHomes homes(graph);
  const CallerHome caller = homes.of(site.from);
  if (!caller.home) return std::nullopt;
  if (auto hit = static_import_target(graph, site, s->name, imports_for(caller.own, caller.imports, s->name), gate))
    return hit;
  return static_on_demand_target(graph, site, s->name, *caller.home, names, gate);
}

void resolve_calls(RepoGraph& graph, std::vector<CallSite> calls, const CallHook& hook, EvidenceTally& tally,
                   const NearScope* near) {
  GlobalNames names(graph, near);
  resolve_calls_with(graph, std::move(calls), hook, tally, names);
}

namespace {

// Sites are bound, and made compact, in runs of this many.
constexpr size_t kRun = 4096;

// Runs of a list `count` long, a wave at a time from the last: `work(r)`
// for each run of a wave on the pool, then `behind(first)` with the first
// site of the wave once the whole wave is done.
template <typename Work, typename Behind>
void in_waves_from_last(size_t count, Work&& work, Behind&& behind) {
  const size_t runs = (count + kRun - 1) / kRun;
  const size_t wave = 4 * std::max<size_t>(1, tarv_core::pool::global().size());
  for (size_t end = runs; end > 0;) {
    const size_t begin = end > wave ? end - wave : 0;
    build::tasks::for_chunks(end - begin, 1, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k) work(begin + k);
    });
    behind(begin * kRun);
    end = begin;
  }
}

// The sites [0, n) in compact form, in runs of kRun sites on the pool, the
// ones `moves` marks going to `moved` instead: `visit(first, last, f)` calls
// `f(i, site, text_bytes)` for each site of [first, last) in order, and
// `behind(first)` may free what lies from `first` on once the runs there are
// made.
template <typename Visit, typename Behind>
SiteList compact_runs(size_t n, std::span<const uint8_t> moves, SiteList* moved, Visit&& visit, Behind&& behind) {
  SiteList out;
  out.open_parts((n + kRun - 1) / kRun);
  std::vector<SiteList> moved_parts(moved ? (n + kRun - 1) / kRun : 0);
  auto moves_at = [&](size_t i) { return moved && i < moves.size() && moves[i]; };
  in_waves_from_last(
      n,
      [&](size_t r) {
        const size_t first = r * kRun, last = std::min(n, first + kRun);
        size_t kept = 0, text = 0;
        visit(first, last, [&](size_t i, const auto&, size_t bytes) {
          if (moves_at(i)) return;
          ++kept;
          text += bytes;
        });
        SiteList part;
        part.reserve(kept, text);
        visit(first, last,
              [&](size_t i, const auto& site, size_t) { (moves_at(i) ? moved_parts[r] : part).push_back(site); });
        out.put_part(r, std::move(part));
      },
      behind);
  out.close_parts();
  for (SiteList& part : moved_parts) moved->append(std::move(part));
  return out;
}

// Visits sites read from a compact list.
auto visit_list(const SiteList& sites) {
  return [&sites](size_t first, size_t last, auto&& f) {
    auto it = sites.iterator_at(first);
    for (size_t i = first; i < last; ++i, ++it) {
      const SiteList::View v = *it;
      f(i, v, v.first.size() + v.second.size());
    }
  };
}

}  // namespace

SiteList compact_sites(std::vector<CallSite> sites, std::span<const uint8_t> moves, SiteList* moved) {
  // The list is shortened behind each wave and its pages handed back, so
  // that the sites are never held twice.
  SiteList out = compact_runs(
      sites.size(), moves, moved,
      [&](size_t first, size_t last, auto&& f) {
        for (size_t i = first; i < last; ++i) f(i, sites[i], SiteList::text_size(sites[i].qualifier));
      },
      [&](size_t first) {
        const size_t before = sites.size();
        sites.resize(std::min(before, first));
        build::tasks::give_back_pages(sites.data() + sites.size(), sites.data() + before);
      });
  std::vector<CallSite>().swap(sites);
  return out;
}

SiteList compact_sites(SiteList sites, std::span<const uint8_t> moves, SiteList* moved) {
  return compact_runs(sites.size(), moves, moved, visit_list(sites), [&](size_t first) { sites.truncate(first); });
}

SiteList compact_sites(std::span<std::vector<CallSite>* const> lists) {
  std::vector<size_t> at(lists.size() + 1, 0);
  for (size_t i = 0; i < lists.size(); ++i) at[i + 1] = at[i] + lists[i]->size();
  size_t freed = lists.size();  // the lists from here on are freed
  return compact_runs(
      at.back(), {}, nullptr,
      [&](size_t first, size_t last, auto&& f) {
        // The list holding site `first`, skipping the empty ones.
        size_t list = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), first) - at.begin()) - 1;
        for (size_t i = first; i < last; ++i) {
          while (i >= at[list + 1]) ++list;
          const CallSite& site = (*lists[list])[i - at[list]];
          f(i, site, SiteList::text_size(site.qualifier));
        }
      },
      [&](size_t first) {
        // The lists wholly from `first` on have served: they are freed on
        // the pool, the last ones first.
        const size_t from = static_cast<size_t>(std::lower_bound(at.begin(), at.end() - 1, first) - at.begin());
        build::tasks::for_chunks(freed - from, 64, [&](size_t begin, size_t end) {
          for (size_t k = from + begin; k < from + end; ++k) build::tasks::drop_now(*lists[k]);
        });
        freed = from;
      });
}

void resolve_calls_with(RepoGraph& graph, std::vector<CallSite> calls, const CallHook& hook, EvidenceTally& tally,
                        GlobalNames& names, const BareFieldGate* gate) {
  resolve_calls_with(graph, compact_sites(std::move(calls)), hook, tally, names, gate);
}

void resolve_calls_with(RepoGraph& graph, SiteList calls, const CallHook& hook, EvidenceTally& tally,
                        GlobalNames& names, const BareFieldGate* gate) {
  // Sites are bound in runs on the pool when the hook allows it (binding a
  // site only reads the graph), and the runs' edges appended in run order,
  // so the edges, the unbound list and every counter come out as if the
  // sites had been bound one after another.
  const size_t n = calls.size();
  const bool pooled = hook.concurrent() && n > kRun && build::tasks::parallel();
  std::vector<SiteRun> runs(pooled ? (n + kRun - 1) / kRun : 1);
  if (gate) runs[0].counts.gate = *gate;
  if (pooled) {
    build::tasks::run_all([&] { names.index_members(); }, [&] { runs[0].counts.gate.index(graph.nodes); });
    for (size_t r = 1; r < runs.size(); ++r) runs[r].counts.gate = runs[0].counts.gate;
  }

  // Each run's sites are made again for the binding to read; once bound,
  // the run gathers its unbound sites into a compact list of its own, and
  // the lists then join in run order. The runs are taken from the last, and
  // the list of sites is shortened behind each run as it is taken: fewer
  // sites are held the more edges the runs have made, and none once the
  // edges are appended, which is when a large group's build holds the most.
  std::vector<SiteList> left(runs.size());
  auto take = [&](size_t r) {
    const size_t first = pooled ? r * kRun : 0, count = pooled ? std::min(kRun, n - first) : n;
    std::vector<CallSite> sites;
    sites.reserve(count);
    auto it = calls.iterator_at(first);
    for (size_t i = 0; i < count; ++i, ++it) sites.push_back((*it).site());
    return sites;
  };
  auto bind_and_gather = [&](size_t r, const std::vector<CallSite>& sites) {
    auto& run = runs[r];
    const size_t count = sites.size();
    bind_run(graph, sites, hook, names, run);
    size_t unbound = 0, text = 0;
    for (size_t i = 0; i < count; ++i) {
      if (!run.unbound[i]) continue;
      ++unbound;
      text += SiteList::text_size(sites[i].qualifier);
    }
    left[r].reserve(unbound, text);
    for (size_t i = 0; i < count; ++i)
      if (run.unbound[i]) left[r].push_back(sites[i]);
    std::vector<bool>().swap(run.unbound);
  };
  if (pooled) {
    // Whichever thread is free takes the last run not yet taken, makes its
    // sites and shortens the list behind them under one lock, then binds
    // them: runs differ in length, and no thread waits for the others to
    // finish theirs.
    std::mutex taking;
    size_t untaken = runs.size();
    const size_t threads = std::min(runs.size(), tarv_core::pool::global().size());
    build::tasks::for_chunks(threads, 1, [&](size_t begin, size_t end) {
      for (size_t t = begin; t < end; ++t) {
        for (;;) {
          size_t r = 0;
          std::vector<CallSite> sites;
          {
            std::lock_guard lock(taking);
            if (untaken == 0) break;
            r = --untaken;
            sites = take(r);
            calls.truncate(r * kRun);
          }
          bind_and_gather(r, sites);
        }
      }
    });
  } else {
    bind_and_gather(0, take(0));
  }
  calls.clear();
  SiteCounts counts;
  SiteList unbound;
  for (size_t r = 0; r < runs.size(); ++r) {
    counts.add(runs[r].counts);
    unbound.append(std::move(left[r]));
  }

  // Each run's edges take their place at a known offset, so the runs move
  // theirs on the pool, a wave at a time: a wave's room is made (written)
  // only once the waves before it are freed, and each run's pages go back
  // to the system as it is moved rather than staying resident in the
  // allocator.
  std::vector<size_t> place(runs.size() + 1, graph.edges.size());
  for (size_t r = 0; r < runs.size(); ++r) place[r + 1] = place[r] + runs[r].edges.size();
  graph.edges.reserve(place.back());
  const size_t wave = 4 * std::max<size_t>(1, tarv_core::pool::global().size());
  for (size_t begin = 0; begin < runs.size(); begin += wave) {
    const size_t end = std::min(runs.size(), begin + wave);
    graph.edges.resize(place[end]);
    build::tasks::for_chunks(end - begin, 1, [&](size_t first, size_t last) {
      for (size_t k = first; k < last; ++k) {
        auto& run = runs[begin + k];
        std::move(run.edges.begin(), run.edges.end(),
                  graph.edges.begin() + static_cast<std::ptrdiff_t>(place[begin + k]));
        build::tasks::drop_now(run.edges);
        run = SiteRun{};
      }
    });
  }
  for (size_t i = 0; i < kBindRuleCount; ++i) tally.calls[i] += counts.rules[i];
  tally.extra_hook += counts.extra_hook;
  tarv_code_domain::recv_stats::add(counts.receiver_typed);

  graph.unresolved_calls.append(std::move(unbound));

  const EnumHits& enums = counts.enums;
  if (counts.package_base > 0)
    tarv_core::diag::linef("[resolve] package-base attribute calls bound: {}", counts.package_base);
  if (const uint64_t n = counts.rules[static_cast<size_t>(BindRule::package_type)]; n > 0)
    tarv_core::diag::linef("[resolve] calls on a type of the caller's package bound: {}", n);
  if (enums.self_method + enums.attribute > 0) {
    tarv_core::diag::linef("[resolve] enum-owned calls bound: self_method={} attribute={} ext={}", enums.self_method,
                           enums.attribute, enums.ext(graph));
  }
  if (counts.iface_receiver + counts.iface_static > 0) {
    tarv_core::diag::linef("[iface] interface-method calls bound: {} (receiver={} static={})",
                           counts.iface_receiver + counts.iface_static, counts.iface_receiver, counts.iface_static);
  }
  if (auto m = counts.gate.marker()) tarv_core::diag::line(*m);
  if (auto m = counts.constructed.marker()) tarv_core::diag::line(*m);
}

// ---- inherited calls -------------------------------------------------------

std::optional<std::string> InheritStats::marker() const {
  if (self_bound + super_bound + ambiguous + abstract_implements == 0) return std::nullopt;
  return fmt::format(
      "[ts-inherit] calls bound through superclasses: {} (self={} super={} ambiguous={}) abstract implements={}",
      self_bound + super_bound, self_bound, super_bound, ambiguous, abstract_implements);
}

void InheritStats::report() const {
  if (auto m = marker()) tarv_core::diag::line(*m);
}

SupertypeMap superclasses(const RepoGraph& graph) {
  SupertypeMap out;
  if (graph.edges.empty() || graph.nav.node_kinds.empty()) return out;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM) continue;
    if (kind_of(graph.nav, e.from) != nk::CLASS || kind_of(graph.nav, e.to) != nk::CLASS) continue;
    out[e.from].push_back(e.to);
  }
  for (auto& [cls, list] : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

MethodOrder::MethodOrder(const RepoGraph& graph) : supers_(superclasses(graph)) {
  if (graph.nav.node_kinds.empty()) return;
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM) continue;
    if (kind_of(graph.nav, e.from) != nk::CLASS || kind_of(graph.nav, e.to) != nk::CLASS) continue;
    auto& list = bases_[e.from];
    if (std::find(list.begin(), list.end(), e.to) == list.end()) list.push_back(e.to);
  }
}

const std::vector<NodeId>* MethodOrder::of(NodeId cls) { return linearize(cls, 0); }

const std::vector<NodeId>* MethodOrder::linearize(NodeId cls, int depth) {
  // As deep as the nearest-definer search goes.
  constexpr int kMaxDepth = 16;
  if (auto it = memo_.find(cls); it != memo_.end()) return it->second ? &*it->second : nullptr;
  if (depth > kMaxDepth || active_.contains(cls)) return nullptr;
  active_.insert(cls);
  std::optional<std::vector<NodeId>> order;
  std::vector<std::vector<NodeId>> seqs;
  bool known = true;
  if (auto b = bases_.find(cls); b != bases_.end()) {
    for (NodeId base : b->second) {
      const std::vector<NodeId>* l = linearize(base, depth + 1);
      if (!l) {
        known = false;
        break;
      }
      seqs.push_back(*l);
    }
    if (known) seqs.push_back(b->second);
  }
  if (known) {
    // The merge: the first head of a list that is in no list's tail, until
    // every list is taken; none left to take makes the order inconsistent.
    std::vector<size_t> at(seqs.size(), 0);
    order.emplace(1, cls);
    while (true) {
      std::optional<NodeId> next;
      bool left = false;
      for (size_t i = 0; i < seqs.size() && !next; ++i) {
        if (at[i] == seqs[i].size()) continue;
        left = true;
        const NodeId head = seqs[i][at[i]];
        bool in_tail = false;
        for (size_t j = 0; j < seqs.size() && !in_tail; ++j)
          in_tail = std::find(seqs[j].begin() + std::min(at[j] + 1, seqs[j].size()), seqs[j].end(), head) !=
                    seqs[j].end();
        if (!in_tail) next = head;
      }
      if (!left) break;
      if (!next) {
        order.reset();
        break;
      }
      order->push_back(*next);
      for (size_t i = 0; i < seqs.size(); ++i)
        if (at[i] < seqs[i].size() && seqs[i][at[i]] == *next) ++at[i];
    }
  }
  active_.erase(cls);
  // Every answer is kept, a failure too, so no class is ordered twice.
  auto [it, _] = memo_.insert_or_assign(cls, std::move(order));
  return it->second ? &*it->second : nullptr;
}

NearestDefiner MethodOrder::definer(const RepoGraph& graph, NodeId cls, std::string_view method) {
  const std::vector<NodeId>* order = of(cls);
  if (!order) return nearest_definer(graph, supers_, cls, method);
  for (size_t i = 1; i < order->size(); ++i) {
    auto tm = graph.symbols.type_members.find((*order)[i]);
    if (tm == graph.symbols.type_members.end()) continue;
    if (auto m = tm->second.find(types::key(method)); m != tm->second.end()) return {DefinerKind::Found, m->second};
  }
  return {};
}

void resolve_inherited_calls(RepoGraph& graph, InheritStats& stats, bool declared_order) {
  SupertypeMap supers = superclasses(graph);
  std::optional<MethodOrder> order;
  if (declared_order) order.emplace(graph);
  const SiteList pending = std::move(graph.unresolved_calls);
  SiteList kept;
  for (const auto site : pending) {
    const bool is_self = site.kind == 1;
    const bool is_super = site.kind == 2;
    if (!is_self && !is_super) {
      kept.push_back(site);
      continue;
    }
    auto cls = enclosing_class_or_struct(graph.nav, site.from);
    if (!cls || kind_of(graph.nav, *cls) != nk::CLASS) {
      kept.push_back(site);
      continue;
    }
    const std::string_view name = site.name();
    if (is_self) {
      auto tm = graph.symbols.type_members.find(*cls);
      if (tm != graph.symbols.type_members.end() && tm->second.contains(types::key(name))) {
        kept.push_back(site);
        continue;
      }
    }
    NearestDefiner d = order ? order->definer(graph, *cls, name) : nearest_definer(graph, supers, *cls, name);
    if (d.kind == DefinerKind::Found) {
      push_site_call(graph, site.from, d.method, "inherited_method", site.line);
      ++(is_super ? stats.super_bound : stats.self_bound);
      continue;
    }
    if (d.kind == DefinerKind::Ambiguous) ++stats.ambiguous;
    kept.push_back(site);
  }
  graph.unresolved_calls = std::move(kept);
}

namespace {

// The class whose method makes the call, when the caller is a method.
std::optional<NodeId> calling_class(const RepoGraph& graph, NodeId from) {
  if (kind_of(graph.nav, from) != nk::METHOD) return std::nullopt;
  auto cls = enclosing_class_or_struct(graph.nav, from);
  if (!cls || kind_of(graph.nav, *cls) != nk::CLASS) return std::nullopt;
  return cls;
}

}  // namespace

void implicit_self_calls(const RepoGraph& graph, std::vector<CallSite>& calls) {
  const auto& members = graph.symbols.type_members;
  if (members.empty()) return;
  for (auto& site : calls) {
    auto* b = std::get_if<CallQualifier::Bare>(&site.qualifier.v);
    if (!b) continue;
    auto cls = calling_class(graph, site.from);
    if (!cls) continue;
    auto tm = members.find(*cls);
    if (tm == members.end() || !tm->second.contains(b->name)) continue;
    CallQualifier::SelfMethod self{std::move(b->name)};
    site.qualifier.v = std::move(self);
  }
}

namespace {

// The constant path of a Ruby class or module: its qname less the qname of
// the file module declaring it (`Faraday::Utils`); none for the module itself.
std::optional<std::string_view> ruby_constant_path(const RepoGraph& graph, NodeId node) {
  const auto& qnames = graph.nav.node_qnames;
  auto module = enclosing_module(graph.nav, node);
  if (!module || *module == node) return std::nullopt;
  auto mq = qnames.find(*module);
  auto nq = qnames.find(node);
  if (mq == qnames.end() || nq == qnames.end()) return std::nullopt;
  std::string_view m = mq.text(), q = nq.text();
  if (q.size() <= m.size() + 2 || !q.starts_with(m) || q.substr(m.size(), 2) != "::") return std::nullopt;
  return q.substr(m.size() + 2);
}

// Whether a Ruby method's source defines it on self (`def self.build`).
bool ruby_singleton(const tarv_core::Node& node) {
  for (const auto& c : node.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::CODE) continue;
    std::optional<std::string_view> code = tarv_code_domain::cells::text_of(c);
    if (!code || !code->starts_with("def")) return false;
    std::string_view rest = code->substr(3);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    return rest.starts_with("self.");
  }
  return false;
}

}  // namespace

RubyOpenings ruby_openings(const RepoGraph& graph) {
  RubyOpenings opened;
  for (const auto& [id, kind] : graph.nav.node_kinds) {
    if (kind != nk::CLASS && kind != nk::PACKAGE) continue;
    if (auto path = ruby_constant_path(graph, id)) opened[std::string(*path)].push_back(id);
  }
  for (auto& [path, ids] : opened) std::sort(ids.begin(), ids.end());
  return opened;
}

namespace {

// Whether a method is written `def self.m`, its node record found through
// an index made on first use.
class RubySingletons {
 public:
  explicit RubySingletons(const RepoGraph& graph) : graph_(graph) {}
  bool operator()(NodeId method) {
    if (at_.empty())
      for (size_t i = 0; i < graph_.nodes.size(); ++i) at_.try_emplace(graph_.nodes[i].id, i);
    auto it = at_.find(method);
    return it != at_.end() && ruby_singleton(graph_.nodes[it->second]);
  }

 private:
  const RepoGraph& graph_;
  absl::flat_hash_map<NodeId, size_t> at_;
};

// Binds each leftover call that `callee_of` finds a method for, under
// `rule`, and keeps the others unbound in their order; answers the number
// bound.
template <typename CalleeOf>
uint64_t bind_leftover_calls(RepoGraph& graph, EvidenceTally& tally, BindRule rule, CalleeOf callee_of) {
  uint64_t bound = 0;
  const SiteList pending = std::move(graph.unresolved_calls);
  SiteList kept;
  for (const auto site : pending) {
    const std::optional<NodeId> callee = callee_of(site);
    if (!callee) {
      kept.push_back(site);
      continue;
    }
    push_site_call(graph, site.from, *callee, word(rule), site.line);
    ++tally.calls[static_cast<size_t>(rule)];
    ++bound;
  }
  graph.unresolved_calls = std::move(kept);
  return bound;
}

// The method `name` that the members of a Ruby class or module opening hold.
std::optional<NodeId> ruby_member(const RepoGraph& graph, NodeId owner, std::string_view name) {
  const auto& table = kind_of(graph.nav, owner) == nk::CLASS ? graph.symbols.type_members : graph.symbols.module_members;
  auto members = table.find(owner);
  if (members == table.end()) return std::nullopt;
  auto m = members->second.find(types::key(name));
  if (m == members->second.end() || kind_of(graph.nav, m->second) != nk::METHOD) return std::nullopt;
  return m->second;
}

// Leftover calls on a constant, as `resolve_ruby_scoped_calls` says.
uint64_t ruby_constant_calls(RepoGraph& graph, EvidenceTally& tally, const RubyOpenings& opened,
                             RubySingletons& singleton) {
  const auto& nav = graph.nav;
  // The one method `name` the openings of a constant declare that a call on
  // the constant reaches: a class's `def self.name`; a module's `def self.name`
  // or, as `extend self` and `module_function` make it, its `def name`, unless
  // that is the caller itself (whose `Mod.name` is then a `class << self`
  // method of the module, which is no node).
  //
  // A constant reopened in thousands of files is asked for by as many
  // calls: what its openings declare under a name is listed once, and a
  // call reads the list only up to a second method.
  struct Declared {
    NodeId method;
    bool unless_caller;  // a module's `def name`, which its own caller does not reach
  };
  absl::flat_hash_map<const std::vector<NodeId>*, absl::flat_hash_map<std::string, std::vector<Declared>>> declared;
  auto declared_of = [&](const std::vector<NodeId>& owners, std::string_view name) -> const std::vector<Declared>& {
    auto& by_name = declared[&owners];
    if (auto it = by_name.find(types::key(name)); it != by_name.end()) return it->second;
    std::vector<Declared> list;
    for (NodeId owner : owners) {
      const bool cls = kind_of(nav, owner) == nk::CLASS;
      const auto& table = cls ? graph.symbols.type_members : graph.symbols.module_members;
      auto members = table.find(owner);
      if (members == table.end()) continue;
      auto m = members->second.find(types::key(name));
      if (m == members->second.end()) continue;
      auto k = kind_of(nav, m->second);
      if (k != nk::METHOD && k != nk::FUNCTION) continue;
      const bool on_self = singleton(m->second);
      if (cls && !on_self) continue;
      list.push_back({m->second, !on_self});
    }
    return by_name.emplace(std::string(name), std::move(list)).first->second;
  };
  auto method_of = [&](const std::vector<NodeId>& owners, std::string_view name,
                       NodeId caller) -> std::optional<NodeId> {
    std::optional<NodeId> found;
    for (const Declared& d : declared_of(owners, name)) {
      if (d.unless_caller && d.method == caller) continue;
      if (found && *found != d.method) return std::nullopt;
      found = d.method;
    }
    return found;
  };
  constexpr uint8_t kAttribute = SiteList::kind_of<CallQualifier::Attribute>();
  return bind_leftover_calls(graph, tally, BindRule::package_type, [&](const auto& site) -> std::optional<NodeId> {
    const std::string_view base = site.first;
    if (site.kind != kAttribute || base.empty() || base.front() < 'A' || base.front() > 'Z' ||
        base.find("::") != std::string_view::npos) {
      return std::nullopt;
    }
    std::optional<NodeId> callee;
    auto try_scope = [&](std::string_view scope) {
      std::string path = scope.empty() ? std::string(base) : fmt::format("{}::{}", scope, base);
      auto it = opened.find(path);
      if (it == opened.end()) return false;
      callee = method_of(it->second, site.name(), site.from);
      return true;
    };
    bool decided = false;
    NodeId cur = site.from;
    for (size_t steps = 0; !decided && steps < nav.parents.size(); ++steps) {
      auto p = nav.parents.find(cur);
      if (p == nav.parents.end()) break;
      cur = p->second;
      auto k = kind_of(nav, cur);
      if (k == nk::MODULE) break;
      if (k != nk::CLASS && k != nk::PACKAGE) continue;
      if (auto scope = ruby_constant_path(graph, cur)) decided = try_scope(*scope);
    }
    if (!decided) try_scope({});
    return callee;
  });
}

// The openings of the class or module that a Ruby constant written in
// `scope` (`Base`, `Rack::Request`, `::Api::Client`) names, looked up as
// Ruby does: from `scope` and the classes and modules enclosing it, the
// innermost first, then at the top level; none when the repository has no
// such constant.
const std::vector<NodeId>* ruby_lookup(const RepoGraph& graph, const RubyOpenings& opened, NodeId scope,
                                       std::string_view text) {
  const auto& nav = graph.nav;
  const bool top = text.starts_with("::");
  if (top) text.remove_prefix(2);
  auto at = [&](std::string_view outer) -> const std::vector<NodeId>* {
    auto it = opened.find(outer.empty() ? std::string(text) : fmt::format("{}::{}", outer, text));
    return it == opened.end() ? nullptr : &it->second;
  };
  NodeId cur = scope;
  for (size_t steps = 0; !top && steps <= nav.parents.size(); ++steps) {
    auto k = kind_of(nav, cur);
    if (!k || *k == nk::MODULE) break;
    if (*k == nk::CLASS || *k == nk::PACKAGE)
      if (auto path = ruby_constant_path(graph, cur))
        if (const auto* found = at(*path)) return found;
    auto p = nav.parents.find(cur);
    if (p == nav.parents.end()) break;
    cur = p->second;
  }
  return at({});
}

}  // namespace

void bind_ruby_heritage(RepoGraph& graph, const RubyOpenings& opened,
                        std::vector<tarv_code_domain::UnresolvedRef>& refs, EvidenceTally& tally) {
  auto heritage = [](const tarv_code_domain::UnresolvedRef& r) {
    return r.category == ec::INHERITS_FROM && std::holds_alternative<CallQualifier::Bare>(r.qualifier.v);
  };
  if (std::none_of(refs.begin(), refs.end(), heritage)) return;
  std::vector<tarv_code_domain::UnresolvedRef> rest;
  for (auto& r : refs) {
    if (!heritage(r)) {
      rest.push_back(std::move(r));
      continue;
    }
    const auto& name = std::get<CallQualifier::Bare>(r.qualifier.v).name;
    const std::vector<NodeId>* found = ruby_lookup(graph, opened, r.from, name);
    // A class or module is never its own ancestor.
    if (!found || std::find(found->begin(), found->end(), r.from) != found->end()) {
      graph.unresolved_refs.push_back(std::move(r));
      continue;
    }
    // A constant reopened in many files is named by the opening that
    // declares the most, the first in id order among equals; calls through
    // it reach every opening.
    auto declared = [&](NodeId id) -> size_t {
      const auto& table =
          kind_of(graph.nav, id) == nk::CLASS ? graph.symbols.type_members : graph.symbols.module_members;
      auto m = table.find(id);
      return m == table.end() ? 0 : m->second.size();
    };
    NodeId to = found->front();
    for (NodeId id : *found)
      if (declared(id) > declared(to)) to = id;
    Evidence ev = graph_evidence("graph:refs", word(BindRule::qualified_type));
    ev.line = r.line;
    ev.basis = tarv_code_domain::evidence::Basis::site;
    push_edge(graph, r.from, to, ec::INHERITS_FROM, ev);
    ++tally.refs[static_cast<size_t>(BindRule::qualified_type)];
  }
  refs = std::move(rest);
}

namespace {

// Leftover calls on self or on a typed object reaching an ancestor, as
// `resolve_ruby_scoped_calls` says.
uint64_t ruby_inherited_calls(RepoGraph& graph, const RubyOpenings& opened, RubySingletons& singleton) {
  const auto& nav = graph.nav;
  // Constant path -> the paths its openings name as ancestors: the modules
  // they include, the last included first, then the superclass.
  absl::flat_hash_map<std::string_view, std::vector<std::string_view>> mixins, supers;
  absl::flat_hash_map<NodeId, std::string_view> path_of;
  for (const auto& [path, ids] : opened)
    for (NodeId id : ids) path_of.emplace(id, path);
  for (const auto& e : graph.edges) {
    if (e.category != ec::INHERITS_FROM) continue;
    auto from = path_of.find(e.from);
    auto to = path_of.find(e.to);
    if (from == path_of.end() || to == path_of.end()) continue;
    auto& list = (kind_of(nav, e.to) == nk::CLASS ? supers : mixins)[from->second];
    if (std::find(list.begin(), list.end(), to->second) == list.end()) list.push_back(to->second);
  }
  if (mixins.empty() && supers.empty()) return 0;
  // The ancestors of a path, nearest first, as Ruby orders them; made once
  // per path.
  absl::flat_hash_map<std::string_view, std::vector<std::string_view>> lines;
  auto ancestors = [&](std::string_view path) -> const std::vector<std::string_view>& {
    if (auto it = lines.find(path); it != lines.end()) return it->second;
    std::vector<std::string_view> out{path};
    auto add = [&](auto&& self, std::string_view p, int depth) -> void {
      if (depth > 16) return;
      if (auto m = mixins.find(p); m != mixins.end())
        for (auto it = m->second.rbegin(); it != m->second.rend(); ++it)
          if (std::find(out.begin(), out.end(), *it) == out.end()) {
            out.push_back(*it);
            self(self, *it, depth + 1);
          }
      if (auto s = supers.find(p); s != supers.end())
        for (std::string_view sp : s->second)
          if (std::find(out.begin(), out.end(), sp) == out.end()) {
            out.push_back(sp);
            self(self, sp, depth + 1);
          }
    };
    add(add, path, 0);
    return lines.emplace(path, std::move(out)).first->second;
  };
  // Class name -> the one constant path of the classes of that name; none
  // when two paths share the name, as typed calls find a class.
  absl::flat_hash_map<std::string_view, std::optional<std::string_view>> class_path;
  for (const auto& [path, ids] : opened) {
    if (std::none_of(ids.begin(), ids.end(), [&](NodeId id) { return kind_of(nav, id) == nk::CLASS; })) continue;
    const size_t sep = path.rfind("::");
    const std::string_view p(path);
    auto [it, fresh] = class_path.try_emplace(sep == std::string::npos ? p : p.substr(sep + 2), p);
    if (!fresh) it->second.reset();
  }
  constexpr uint8_t kBare = SiteList::kind_of<CallQualifier::Bare>();
  constexpr uint8_t kSelf = SiteList::kind_of<CallQualifier::SelfMethod>();
  constexpr uint8_t kAttribute = SiteList::kind_of<CallQualifier::Attribute>();
  constexpr uint8_t kComplex = SiteList::kind_of<CallQualifier::ComplexReceiver>();
  uint64_t bound = 0;
  const SiteList pending = std::move(graph.unresolved_calls);
  SiteList kept;
  for (const auto site : pending) {
    // The path whose ancestors are searched: the caller's class or module
    // for a call on self, the recorded type's class for a call on a local
    // (`c.fetch`) or an instance variable (`@client.fetch`).
    std::optional<std::string_view> start;
    bool on_self = false;
    if ((site.kind == kBare || site.kind == kSelf) && kind_of(nav, site.from) == nk::METHOD) {
      auto owner = nav.parents.find(site.from);
      auto path = owner == nav.parents.end() ? path_of.end() : path_of.find(owner->second);
      if (path != path_of.end()) start = path->second;
      // A `def self.m` reaches the singleton methods of its superclasses,
      // an instance method the instance methods of every ancestor.
      on_self = start && singleton(site.from);
    } else if (site.kind == kAttribute || site.kind == kComplex) {
      const std::string_view recv = site.first;
      const bool local = !recv.empty() && (recv.front() == '_' || tarv_core::ascii::is_lower(recv.front()));
      if ((site.kind == kAttribute && local) || (site.kind == kComplex && recv.starts_with("@")))
        if (auto type = receiver_type(graph, site.site()))
          if (auto it = class_path.find(*type); it != class_path.end()) start = it->second;
    }
    std::optional<NodeId> callee;
    if (start && (mixins.contains(*start) || supers.contains(*start))) {
      const std::vector<std::string_view>& line = ancestors(*start);
      for (size_t i = 1; i < line.size() && !callee; ++i) {
        bool two = false;
        for (NodeId other : opened.find(absl::string_view(line[i].data(), line[i].size()))->second) {
          if (on_self && kind_of(nav, other) != nk::CLASS) continue;
          auto m = ruby_member(graph, other, site.name());
          if (!m || singleton(*m) != on_self) continue;
          if (callee && *callee != *m) two = true;
          callee = m;
        }
        if (two) {  // a name two openings of one ancestor declare stays unbound
          callee.reset();
          break;
        }
      }
    }
    if (callee) {
      push_site_call(graph, site.from, *callee, "inherited_method", site.line);
      ++bound;
      continue;
    }
    kept.push_back(site);
  }
  graph.unresolved_calls = std::move(kept);
  return bound;
}

}  // namespace

void settle_ruby_local_types(RepoGraph& graph) {
  // Class name -> the constant paths of the classes of that name, made on
  // first use.
  absl::flat_hash_map<std::string, std::vector<std::string>> paths;
  bool made = false;
  auto ends_with_path = [](std::string_view outer, std::string_view inner) {
    return outer.ends_with(inner) &&
           (outer.size() == inner.size() || outer.substr(0, outer.size() - inner.size()).ends_with("::"));
  };
  // A local must name every class of its name; an instance variable, typed
  // by its class's name before, only some class of the repository.
  for (auto* table : {&graph.nav.local_types, &graph.nav.field_types}) {
    const bool every = table == &graph.nav.local_types;
    for (auto& [scope, vars] : *table) {
      for (auto it = vars.begin(); it != vars.end(); ++it) {
        const std::string type(it->second);
        if (type.find("::") == std::string::npos) continue;
        if (!made) {
          made = true;
          for (const auto& [id, kind] : graph.nav.node_kinds)
            if (kind == nk::CLASS)
              if (auto path = ruby_constant_path(graph, id)) {
                size_t sep = path->rfind("::");
                std::string_view name = sep == std::string_view::npos ? *path : path->substr(sep + 2);
                paths[std::string(name)].emplace_back(*path);
              }
        }
        // `::A::B` is looked up from the top level, `A::B` as it ends.
        const bool top = type.starts_with("::");
        const std::string_view path = top ? std::string_view(type).substr(2) : std::string_view(type);
        const size_t sep = path.rfind("::");
        const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 2);
        auto found = paths.find(std::string(name));
        auto has_path = [&](const std::string& p) { return top ? p == path : ends_with_path(p, path); };
        static const std::vector<std::string> kNone;
        const std::vector<std::string>& of_name = found == paths.end() ? kNone : found->second;
        const bool named = !of_name.empty() && !name.empty() &&
                           (every ? std::all_of(of_name.begin(), of_name.end(), has_path)
                                  : std::any_of(of_name.begin(), of_name.end(), has_path));
        vars.assign(it, named ? name : std::string_view());
      }
    }
  }
}

namespace {

// Leftover calls on self, as `resolve_ruby_scoped_calls` says.
uint64_t ruby_self_calls(RepoGraph& graph, EvidenceTally& tally, const RubyOpenings& opened,
                         RubySingletons& singleton) {
  const auto& nav = graph.nav;
  constexpr uint8_t kBare = SiteList::kind_of<CallQualifier::Bare>();
  constexpr uint8_t kSelf = SiteList::kind_of<CallQualifier::SelfMethod>();
  return bind_leftover_calls(graph, tally, BindRule::self_method, [&](const auto& site) -> std::optional<NodeId> {
    std::optional<NodeId> callee;
    if ((site.kind == kBare || site.kind == kSelf) && kind_of(nav, site.from) == nk::METHOD) {
      auto p = nav.parents.find(site.from);
      auto owner = p == nav.parents.end() ? std::nullopt : std::optional<NodeId>(p->second);
      auto ok = owner ? kind_of(nav, *owner) : std::nullopt;
      if (ok == nk::CLASS || ok == nk::PACKAGE) {
        const std::string_view name = site.name();
        // A module's own method, as a class's is bound as a self call.
        if (site.kind == kSelf && ok == nk::PACKAGE) callee = ruby_member(graph, *owner, name);
        // Else the one method of the name that the other openings declare,
        // of the caller's kind (`def self.m` or an instance method).
        auto path = callee ? std::nullopt : ruby_constant_path(graph, *owner);
        auto it = path ? opened.find(std::string(*path)) : opened.end();
        if (it != opened.end()) {
          const bool on_self = singleton(site.from);
          bool two = false;
          for (NodeId other : it->second) {
            if (other == *owner) continue;
            auto m = ruby_member(graph, other, name);
            if (!m || singleton(*m) != on_self) continue;
            if (callee && *callee != *m) two = true;
            callee = m;
          }
          if (two) callee.reset();
        }
      }
    }
    return callee;
  });
}

// Leftover calls on a typed object, as `resolve_ruby_scoped_calls` says.
uint64_t ruby_typed_calls(RepoGraph& graph, EvidenceTally& tally, const RubyOpenings& opened,
                          RubySingletons& singleton) {
  const auto& nav = graph.nav;
  // Class name -> the openings of the one constant path that classes of
  // that name have; none when two paths share the name.
  absl::flat_hash_map<std::string_view, const std::vector<NodeId>*> by_name;
  absl::flat_hash_set<std::string_view> shared;
  for (const auto& [path, ids] : opened) {
    if (!std::any_of(ids.begin(), ids.end(), [&](NodeId id) { return kind_of(nav, id) == nk::CLASS; })) continue;
    const size_t sep = path.rfind("::");
    const std::string_view name =
        sep == std::string::npos ? std::string_view(path) : std::string_view(path).substr(sep + 2);
    if (!by_name.try_emplace(name, &ids).second) shared.insert(name);
  }
  constexpr uint8_t kAttribute = SiteList::kind_of<CallQualifier::Attribute>();
  constexpr uint8_t kComplex = SiteList::kind_of<CallQualifier::ComplexReceiver>();
  return bind_leftover_calls(graph, tally, BindRule::receiver_type, [&](const auto& site) -> std::optional<NodeId> {
    // Only a local (`c.fetch`) or an instance variable (`@router.serve`) is
    // typed; a constant receiver is no object.
    const std::string_view recv = site.first;
    const bool local = !recv.empty() && (recv.front() == '_' || tarv_core::ascii::is_lower(recv.front()));
    const bool typed = (site.kind == kAttribute && local) || (site.kind == kComplex && recv.starts_with("@"));
    std::optional<NodeId> callee;
    if (typed) {
      if (auto type = receiver_type(graph, site.site()); type && !shared.contains(*type)) {
        if (auto it = by_name.find(*type); it != by_name.end()) {
          bool two = false;
          for (NodeId owner : *it->second) {
            if (kind_of(nav, owner) != nk::CLASS) continue;
            auto m = ruby_member(graph, owner, site.name());
            if (!m || singleton(*m)) continue;
            if (callee && *callee != *m) two = true;
            callee = m;
          }
          if (two) callee.reset();
        }
      }
    }
    return callee;
  });
}

}  // namespace

uint64_t resolve_ruby_scoped_calls(RepoGraph& graph, const RubyOpenings& opened, EvidenceTally& tally) {
  if (graph.unresolved_calls.empty()) return 0;
  RubySingletons singleton(graph);
  const uint64_t on_constants = opened.empty() ? 0 : ruby_constant_calls(graph, tally, opened, singleton);
  if (graph.unresolved_calls.empty()) return on_constants;
  const uint64_t on_self = ruby_self_calls(graph, tally, opened, singleton);
  if (graph.unresolved_calls.empty()) return on_constants + on_self;
  const uint64_t on_typed = ruby_typed_calls(graph, tally, opened, singleton);
  if (graph.unresolved_calls.empty()) return on_constants + on_self + on_typed;
  return on_constants + on_self + on_typed + ruby_inherited_calls(graph, opened, singleton);
}

namespace {

// The class a receiver names: its recorded local type (a field only through
// a local, as the bare-field gate would ask), or the class it constructs.
// A plain name that is no typed local may be a class itself (`Base.m()`),
// one the caller's module imports or declares: `named` tells so.
std::optional<NodeId> receiver_class(const RepoGraph& graph, const CallSite& site, NodeId home, GlobalNames& names,
                                     bool& named) {
  named = false;
  std::optional<std::string> text;
  if (const auto* a = std::get_if<CallQualifier::Attribute>(&site.qualifier.v)) {
    if (local_type(graph, site.from, a->base)) {
      text = receiver_type(graph, site);
    } else {
      text = a->base;
      named = true;
    }
  } else if (const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v)) {
    if (auto n = called_name(c->receiver)) text = std::string(*n);
    else text = receiver_type(graph, site);
  }
  if (!text || text->empty()) return std::nullopt;
  // A local holding what a call returns (`svc = make()`).
  if (!named) {
    if (auto t = call_result_type(graph, site.from, home, *text)) return t;
  }
  const auto& sym = graph.symbols;
  std::optional<NodeId> type;
  const types::NameMap* home_imports = nullptr;
  if (auto im = sym.import_bindings.find(home); im != sym.import_bindings.end()) home_imports = &im->second;
  bool imported = false;
  if (const types::NameMap* im = imports_for(own_imports(graph, site.from), home_imports, *text);
      im && im->contains(*text)) {
    imported = true;
    type = heritage_through_module(graph, im->find(*text)->second, *text);
  } else if (auto mm = sym.module_members.find(home); mm != sym.module_members.end() && mm->second.contains(*text)) {
    type = mm->second.find(*text)->second;
  } else if (!named && !names.imported_from_outside(home, *text)) {
    type = names.type_near(*text, home);
  }
  // Else a module-level instance of a class (`post_save = ModelSignal()`).
  if (named && !imported && (!type || kind_of(graph.nav, *type) != nk::CLASS)) {
    type = module_value_type(graph, home, *text, names);
    named = false;
  }
  if (!type || kind_of(graph.nav, *type) != nk::CLASS) return std::nullopt;
  return type;
}

// The class of a field the caller's class inherits, for a call on it
// (`self.stdout.write()` in a subclass of the class whose `__init__` sets
// `self.stdout = OutputWrapper(out)`): the type the nearest class along the
// method resolution order records for the field, read where that class is
// written. None when the caller's class records the field itself.
std::optional<NodeId> inherited_field_class(const RepoGraph& graph, MethodOrder& order, const CallSite& site,
                                            GlobalNames& names) {
  const auto* c = std::get_if<CallQualifier::ComplexReceiver>(&site.qualifier.v);
  if (!c || !c->receiver.starts_with("self.")) return std::nullopt;
  const std::string_view field = std::string_view(c->receiver).substr(5);
  if (field.empty() || field.find_first_of("()[].!? \t\n") != std::string_view::npos) return std::nullopt;
  const auto cls = enclosing_class_or_struct(graph.nav, site.from);
  if (!cls || kind_of(graph.nav, *cls) != nk::CLASS) return std::nullopt;
  const std::vector<NodeId>* mro = order.of(*cls);
  if (!mro) return std::nullopt;
  for (size_t i = 0; i < mro->size(); ++i) {
    const NodeId owner = (*mro)[i];
    auto fields = graph.nav.field_types.find(owner);
    if (fields == graph.nav.field_types.end()) continue;
    auto type = fields->second.find(field);
    if (type == fields->second.end()) continue;
    if (i == 0 || type->second.empty()) return std::nullopt;
    const auto home = enclosing_home_module(graph, owner);
    if (!home) return std::nullopt;
    const auto& sym = graph.symbols;
    const types::NameMap* imports = nullptr;
    if (auto im = sym.import_bindings.find(*home); im != sym.import_bindings.end()) imports = &im->second;
    const types::NameMap* members = nullptr;
    if (auto mm = sym.module_members.find(*home); mm != sym.module_members.end()) members = &mm->second;
    const auto found = named_receiver_type(graph, owner, *home, type->second, imports, members, names, false);
    if (!found || kind_of(graph.nav, *found) != nk::CLASS) return std::nullopt;
    return found;
  }
  return std::nullopt;
}

}  // namespace

uint64_t resolve_inherited_receivers(RepoGraph& graph, const NearScope* near) {
  if (graph.unresolved_calls.empty()) return 0;
  MethodOrder order(graph);
  GlobalNames names(graph, near);
  const SiteList pending = std::move(graph.unresolved_calls);
  SiteList kept;
  uint64_t bound = 0;
  for (const auto view : pending) {
    std::optional<NodeId> cls;
    bool named = false;
    bool inherited_field = false;
    if (view.two_texts())
      if (auto home = enclosing_home_module(graph, view.from)) {
        cls = receiver_class(graph, view.site(), *home, names, named);
        if (!cls && (cls = inherited_field_class(graph, order, view.site(), names))) inherited_field = true;
      }
    if (cls) {
      // A class named by the caller's module, or the class of an inherited
      // field, its own method first.
      if (named || inherited_field) {
        auto tm = graph.symbols.type_members.find(*cls);
        if (tm != graph.symbols.type_members.end())
          if (auto m = tm->second.find(types::key(view.name())); m != tm->second.end()) {
            push_site_call(graph, view.from, m->second,
                           word(inherited_field ? BindRule::receiver_type : BindRule::attribute), view.line);
            ++bound;
            continue;
          }
      }
      NearestDefiner d = order.definer(graph, *cls, view.name());
      if (d.kind == DefinerKind::Found) {
        push_site_call(graph, view.from, d.method, "inherited_method", view.line);
        ++bound;
        continue;
      }
    }
    kept.push_back(view);
  }
  graph.unresolved_calls = std::move(kept);
  return bound;
}

}  // namespace tarv_graph::calls
